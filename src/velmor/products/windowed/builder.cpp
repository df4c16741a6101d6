/*
 * Turns the loaded hours of one input family into a finished map field with its style, title and
 * list of hours. Two routes lead there: build_windowed_product makes a single product, while the
 * two pass classes fold many products over a range of points, after which the finish_ functions
 * wrap the values. Both routes take hours, units and descriptions from the same plans, so a
 * product reads the same either way. The passes follow raw pointers without checks, so the
 * matching _inputs_whole function must hold for each product first. Values stay double until the
 * last step narrows them to float.
 */
#include "velmor/products/windowed/builder.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "velmor/calc/grids/window.hpp"
#include "velmor/products/direct/styles.hpp"
#include "velmor/products/windowed/reductions.hpp"
#include "velmor/render/color/color.hpp"

namespace velmor::products {
namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kKnotsPerMs = 1.9438445;
constexpr double kZeroCelsiusK = 273.15;

// What a family rule hands to the common frame.
struct Reduced {
  // Empty while the frame is only planned; the reduction fills it.
  std::vector<double> values;
  std::vector<std::uint16_t> hours;
  std::string description;
  // None for the precipitation total and the run maxima, whose span grows with the forecast hour.
  std::optional<std::uint16_t> window_hours;
  const char* units = "";
};
using Step = std::expected<Reduced, std::string>;

// Both ends are included, and first > last gives an empty list, as hour_span(1, 0) does for F000.
// The counter is wider than the stored hours, so a last hour of 65535 would still end the loop.
std::vector<std::uint16_t> hour_span(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint16_t> out;
  for (std::uint32_t h = first; h <= last; ++h) out.push_back(static_cast<std::uint16_t>(h));
  return out;
}

// The pointer reaches into the list and lives no longer than it. The first field of that length
// wins if there are several.
const WindowField* field_of_window(const WindowFieldList& list, std::uint32_t window) {
  for (const WindowField& f : list.fields) {
    if (f.window_hours == window) return &f;
  }
  return nullptr;
}

// Runs one of the calc folds over the whole grid and turns its error into display text, so callers
// deal with one error type.
std::expected<std::vector<double>, std::string> reduce(
    std::expected<std::vector<double>, calc::CalcError> (*op)(std::size_t, std::size_t, calc::WindowFields),
    const core::LatLonGrid& grid, const WindowViews& views) {
  auto r = op(grid.nx(), grid.ny(), views);
  if (!r) return std::unexpected(calc_error_text(r.error()));
  return std::move(*r);
}

// The unit change after the reduction, in double: millimetres to inches, m/s to knots.
enum class Finish : std::uint8_t { None, Inches, Knots };

// A missing value (NaN) passes through each branch unchanged. For example, 50.8 mm becomes 2 in,
// and 10 m/s becomes 19.438445 kt.
inline double finished(Finish f, double v) {
  switch (f) {
    case Finish::Inches:
      return v / kMmPerInch;
    case Finish::Knots:
      return v * kKnotsPerMs;
    case Finish::None:
      break;
  }
  return v;
}

// What a precipitation, updraft-helicity or 10 m wind product is made of: its frame, and the
// one field it copies (direct) or the hourly fields it sums or takes the maximum of.
struct HourlyPlan {
  Reduced frame;
  // Borrowed from the input's hour map, as are the views below: the plan holds no field data, so
  // the map must outlive it. Null means that the views are to be folded.
  const std::vector<double>* direct = nullptr;
  WindowViews views;
  bool sum = false;
  Finish finish = Finish::None;
};
using PlanStep = std::expected<HourlyPlan, std::string>;

// Hour F must be loaded even when the product ends up as a sum, because its list decides which way
// is taken. A list that failed to load ends the plan with its own error and is not replaced by a
// sum over other hours.
PlanStep plan_precipitation(const WindowedBuildInput& in, std::uint16_t n, bool total) {
  const std::uint16_t h = in.forecast_hour;
  const auto it = in.apcp->find(h);
  if (it == in.apcp->end()) return std::unexpected(fmt::format("missing APCP fetch for F{:03}", h));
  if (!it->second) return std::unexpected(it->second.error());
  // The total looks for a field that spans the whole run: at F018 it wants an 18-hour window.
  const std::uint32_t window = total ? h : n;
  HourlyPlan plan;
  plan.finish = Finish::Inches;
  Reduced& out = plan.frame;
  out.units = "in";
  if (!total) out.window_hours = n;
  if (const WindowField* direct = field_of_window(*it->second, window)) {
    plan.direct = &direct->values;
    out.hours = {h};
    out.description = fmt::format("direct APCP {}h accumulation", window);
  } else {
    // The window ends at F, so its first hour is F + 1 - n: F012 with n = 6 sums F007 to F012. The
    // arithmetic is unsigned and relies on F being at least n.
    out.hours = total ? hour_span(1, h) : hour_span(static_cast<std::uint32_t>(h) + 1 - n, h);
    auto views = collect_apcp_hour_increments(*in.apcp, out.hours);
    if (!views) return std::unexpected(std::move(views.error()));
    plan.views = std::move(*views);
    plan.sum = true;
    out.description = total ? std::string("sum of all available hourly APCP increments")
                            : fmt::format("sum of {} hourly APCP increments", n);
  }
  return plan;
}

// The 1-hour field of hour h as it is, or the maximum of the listed hours' 1-hour fields.
using Collector = std::expected<WindowViews, std::string> (*)(const WindowListHours&, std::span<const std::uint16_t>);
// The two message arguments are format strings with one placeholder for the hour. They arrive as
// plain pointers, hence fmt::runtime, and a malformed one would show only when the error is
// formatted. The direct case fails if hour F has no 1-hour field; it does not try the collector
// instead.
PlanStep plan_hourly_maximum(const WindowedBuildInput& in, const WindowListHours& map, Collector collect, bool direct,
                             std::vector<std::uint16_t> hours, const char* missing_hour, const char* missing_field) {
  HourlyPlan plan;
  if (direct) {
    const std::uint16_t h = in.forecast_hour;
    const auto it = map.find(h);
    if (it == map.end()) return std::unexpected(fmt::format(fmt::runtime(missing_hour), h));
    if (!it->second) return std::unexpected(it->second.error());
    const WindowField* one = field_of_window(*it->second, 1);
    if (one == nullptr) return std::unexpected(fmt::format(fmt::runtime(missing_field), h));
    plan.direct = &one->values;
  } else {
    auto views = collect(map, hours);
    if (!views) return std::unexpected(std::move(views.error()));
    plan.views = std::move(*views);
  }
  // Moved only now, since the collector above still reads the list.
  plan.frame.hours = std::move(hours);
  return plan;
}

PlanStep plan_updraft_helicity(const WindowedBuildInput& in) {
  const std::uint16_t h = in.forecast_hour;
  std::vector<std::uint16_t> hours;
  const char* description = "";
  std::optional<std::uint16_t> window;
  switch (in.kind) {
    case WindowedProduct::Uh25km1h:
      hours = {h};
      description = "direct native 1-hour UH max";
      window = 1;
      break;
    case WindowedProduct::Uh25km3h:
      // The subtraction is unsigned, so the guard keeps it from wrapping near the start of the
      // run: F005 gives hours 3 to 5, F001 gives hours 0 and 1.
      hours = hour_span(h >= 2 ? h - 2u : 0u, h);
      description = "max of native hourly UH maxima across trailing 3 hours";
      window = 3;
      break;
    default:
      // The run starts at F001, not at F000.
      hours = hour_span(1, h);
      description = "run max of native hourly UH maxima";
      break;
  }
  auto out =
      plan_hourly_maximum(in, *in.uh, collect_uh_hour_maxima, in.kind == WindowedProduct::Uh25km1h, std::move(hours),
                          "missing native UH fetch for F{:03}", "native UH F{:03} missing 1-hour max field");
  // On failure the plan holds no frame to fill in, so the error goes back as it came.
  if (!out) return out;
  out->frame.description = description;
  out->frame.window_hours = window;
  out->frame.units = "m^2/s^2";
  return out;
}

PlanStep plan_wind(const WindowedBuildInput& in) {
  const std::uint16_t h = in.forecast_hour;
  std::vector<std::uint16_t> hours;
  std::string description;
  std::optional<std::uint16_t> window;
  switch (in.kind) {
    case WindowedProduct::Wind10m1hMax:
      hours = {h};
      description = "direct native 1-hour 10 m wind max";
      window = 1;
      break;
    case WindowedProduct::Wind10mRunMax:
      hours = hour_span(1, h);
      description = "run max of native hourly 10 m wind maxima";
      break;
    // These windows are fixed parts of the run and do not move with the forecast hour: 1 to 24, 25
    // to 48, or 1 to 48 for the remaining kind. The length counts both ends, so 25 to 48 gives 48
    // - 25 + 1 = 24 hours.
    default: {
      const bool second_day = in.kind == WindowedProduct::Wind10m24to48hMax;
      const std::uint16_t first = second_day ? 25 : 1;
      const std::uint16_t last = in.kind == WindowedProduct::Wind10m0to24hMax ? 24 : 48;
      hours = hour_span(first, last);
      description = fmt::format("max of native hourly 10 m wind maxima across F{:03}-F{:03}", first, last);
      window = static_cast<std::uint16_t>(last - first + 1);
      break;
    }
  }
  auto out = plan_hourly_maximum(in, *in.wind, collect_wind_hour_maxima, in.kind == WindowedProduct::Wind10m1hMax,
                                 std::move(hours), "missing native 10 m wind max fetch for F{:03}",
                                 "native 10 m wind F{:03} missing 1-hour max field");
  if (!out) return out;
  // The fields stay in m/s through the fold. A positive factor does not change which hour is
  // largest, so converting the result once is enough.
  out->finish = Finish::Knots;
  out->frame.description = std::move(description);
  out->frame.window_hours = window;
  out->frame.units = "kt";
  return out;
}

// The plan of a product of the three hourly families.
PlanStep plan_hourly(const WindowedBuildInput& in) {
  // The last case takes whatever is neither precipitation nor updraft helicity, so a 2 m statistic
  // must be turned away before this call; reduce_product and foldable_plan both do that.
  switch (windowed_product_family(in.kind)) {
    case WindowedInputFamily::Apcp:
      switch (in.kind) {
        case WindowedProduct::Qpf1h:
          return plan_precipitation(in, 1, false);
        case WindowedProduct::Qpf6h:
          return plan_precipitation(in, 6, false);
        case WindowedProduct::Qpf12h:
          return plan_precipitation(in, 12, false);
        case WindowedProduct::Qpf24h:
          return plan_precipitation(in, 24, false);
        // What is left in this family is the total, whose window is the forecast hour itself.
        default:
          return plan_precipitation(in, in.forecast_hour, true);
      }
    case WindowedInputFamily::Uh25:
      return plan_updraft_helicity(in);
    default:
      return plan_wind(in);
  }
}

// Carries out the plan for one product: copy or fold, then change the unit in place.
Step reduce_hourly(const WindowedBuildInput& in) {
  auto plan = plan_hourly(in);
  if (!plan) return std::unexpected(std::move(plan.error()));
  Reduced out = std::move(plan->frame);
  // The field is copied, not moved, because it belongs to the input's hour map, which other
  // products may still read.
  if (plan->direct != nullptr) {
    out.values = *plan->direct;
  } else {
    auto folded = reduce(plan->sum ? calc::window_sum : calc::window_max, *in.grid, plan->views);
    if (!folded) return std::unexpected(std::move(folded.error()));
    out.values = std::move(*folded);
  }
  if (plan->finish != Finish::None) {
    for (double& v : out.values) v = finished(plan->finish, v);
  }
  return out;
}

// ---- 2 m statistics -------------------------------------------------------------------------

constexpr std::array<const char*, 4> kUnits = {"degC", "%", "degC", "hPa"};
// Indexed by SurfaceStatistic::quantity, as kUnits is: 0 temperature, 1 relative humidity, 2
// dewpoint, 3 vapor pressure deficit. The switches in snapshot_values, hour_whole,
// windowed_product_style and the pass rely on the same numbers, so a new quantity has to be added
// to all of them.
constexpr std::array<const char*, 4> kVariableText = {"2 m temperature", "2 m relative humidity", "2 m dewpoint",
                                                      "2 m vapor pressure deficit"};
// Indexed by SurfaceStatistic::statistic; the range (2) needs both extremes.
constexpr std::array<const char*, 3> kStatisticText = {"max", "min", "max-min range"};
// Indexed by SurfaceStatistic::window: first day, second day, both days.
constexpr std::array<const char*, 3> kWindowLabel = {"F001-F024", "F025-F048", "F001-F048"};

// The per-hour values of one quantity, converted.
std::expected<std::vector<double>, std::string> snapshot_values(std::uint8_t quantity, std::uint16_t hour,
                                                                const HrrrSurfaceSnapshotDecode& s) {
  const auto celsius = [](const std::vector<double>& k) {
    std::vector<double> out(k.size());
    for (std::size_t i = 0; i < k.size(); ++i) out[i] = k[i] - kZeroCelsiusK;
    return out;
  };
  switch (quantity) {
    case 0:
      if (!s.temperature_2m) return std::unexpected(fmt::format("native F{:03} missing 2 m temperature field", hour));
      return celsius(*s.temperature_2m);
    case 1: {
      if (!s.relative_humidity_2m) {
        return std::unexpected(fmt::format("native F{:03} missing 2 m relative humidity field", hour));
      }
      std::vector<double> out = *s.relative_humidity_2m;
      for (double& v : out) v = std::clamp(v, 0.0, 100.0);  // NaN stays NaN
      return out;
    }
    case 2:
      if (!s.dewpoint_2m) return std::unexpected(fmt::format("native F{:03} missing 2 m dewpoint field", hour));
      return celsius(*s.dewpoint_2m);
    default:
      break;
  }
  // From here on the quantity is vapor pressure deficit. Temperature is required; the moisture
  // comes from relative humidity if the hour has it, else from dewpoint.
  if (!s.temperature_2m) {
    return std::unexpected(fmt::format("native F{:03} missing 2 m temperature field for VPD", hour));
  }
  const std::vector<double>& t = *s.temperature_2m;
  std::vector<double> out(t.size());
  if (s.relative_humidity_2m) {
    const std::vector<double>& rh = *s.relative_humidity_2m;
    // The loop below indexes both fields by the temperature's length. A humidity field of another
    // length is an error, not a reason to fall back on dewpoint.
    if (rh.size() != t.size()) {
      return std::unexpected(
          fmt::format("native F{:03} VPD length mismatch: temperature has {}, RH has {}", hour, t.size(), rh.size()));
    }
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double es = windowed_saturation_vapor_pressure_hpa(t[i] - kZeroCelsiusK);
      // The deficit is the unsaturated share of the saturation pressure: 25 % humidity at es = 20
      // hPa gives 0.75 * 20 = 15 hPa. The clamp makes humidity above 100 % count as saturated, so
      // the deficit cannot go below 0.
      out[i] = (1.0 - std::clamp(rh[i] / 100.0, 0.0, 1.0)) * es;
    }
    return out;
  }
  if (s.dewpoint_2m) {
    const std::vector<double>& td = *s.dewpoint_2m;
    if (td.size() != t.size()) {
      return std::unexpected(fmt::format("native F{:03} VPD length mismatch: temperature has {}, dewpoint has {}", hour,
                                         t.size(), td.size()));
    }
    for (std::size_t i = 0; i < t.size(); ++i) {
      // Saturation pressure at the dewpoint is the actual vapor pressure, so the difference is the
      // deficit. A dewpoint above the temperature would make it negative, and the lower bound
      // turns that into 0.
      const double d = windowed_saturation_vapor_pressure_hpa(t[i] - kZeroCelsiusK) -
                       windowed_saturation_vapor_pressure_hpa(td[i] - kZeroCelsiusK);
      // A missing input stays missing, as in the relative-humidity form.
      out[i] = std::isnan(d) ? d : std::max(d, 0.0);
    }
    return out;
  }
  return std::unexpected(fmt::format("native F{:03} missing 2 m RH/dewpoint field for VPD", hour));
}

// Everything of a 2 m statistic product but its values.
Reduced surface_frame(const SurfaceStatistic& s) {
  Reduced out;
  // The hours depend on the window alone, not on the forecast hour of the request.
  out.hours = s.window == 1 ? hour_span(25, 48) : hour_span(1, s.window == 0 ? 24 : 48);
  out.window_hours = s.window == 2 ? 48 : 24;
  out.units = kUnits[s.quantity];
  out.description = fmt::format("pointwise {} of hourly {} snapshots across {}", kStatisticText[s.statistic],
                                kVariableText[s.quantity], kWindowLabel[s.window]);
  return out;
}

// Converts each hour into its own vector first and folds afterwards, so up to 48 full grids of
// doubles are held at once. The first hour that is absent, failed or lacks the quantity ends the
// product: no statistic is made from part of its window.
Step surface_statistic(const WindowedBuildInput& in, const SurfaceStatistic& s) {
  Reduced out = surface_frame(s);
  std::vector<std::vector<double>> per_hour;
  per_hour.reserve(out.hours.size());
  for (std::uint16_t hour : out.hours) {
    const auto it = in.snapshot->find(hour);
    if (it == in.snapshot->end()) {
      return std::unexpected(fmt::format("missing native surface snapshot fetch for F{:03}", hour));
    }
    if (!it->second) return std::unexpected(it->second.error());
    auto values = snapshot_values(s.quantity, hour, *it->second);
    if (!values) return std::unexpected(std::move(values.error()));
    per_hour.push_back(std::move(*values));
  }
  // The views borrow the vectors in per_hour, which must stay untouched until both folds are done.
  const WindowViews views(per_hour.begin(), per_hour.end());
  const std::size_t nx = in.grid->nx(), ny = in.grid->ny();
  // The maximum is computed for the maximum and the range, the minimum for the minimum and the
  // range.
  if (s.statistic != 1) {
    auto max = calc::window_max(nx, ny, views);
    if (!max) return std::unexpected(calc_error_text(max.error()));
    out.values = std::move(*max);
  }
  if (s.statistic != 0) {
    auto min = calc::window_min(nx, ny, views);
    if (!min) return std::unexpected(window_min_error_text(min.error()));
    if (s.statistic == 1) {
      out.values = std::move(*min);
    } else {
      // For a range out.values already holds the maxima: 31 and a minimum of 18 leave 13. The
      // Celsius offset cancels out in the difference.
      for (std::size_t i = 0; i < out.values.size(); ++i) out.values[i] -= (*min)[i];
    }
  }
  return out;
}

Step reduce_product(const WindowedBuildInput& in) {
  if (windowed_product_family(in.kind) != WindowedInputFamily::SurfaceSnapshot) return reduce_hourly(in);
  // The dereference relies on surface_statistic_of knowing each product of the snapshot family.
  return surface_statistic(in, *surface_statistic_of(in.kind));
}

render::ColorScale scale(std::vector<double> levels, std::vector<render::Rgba> colors, render::Extend extend) {
  return render::ColorScale{std::nullopt, std::move(levels), std::move(colors), extend};
}

render::ColorScale vpd_scale(std::size_t levels) {
  static constexpr std::array<std::string_view, 15> kColors = {"#185a91", "#2781ac", "#43a4b8", "#6ebea8", "#9ad38e",
                                                               "#c4e27e", "#e5e87e", "#f7db76", "#f8c366", "#f0a355",
                                                               "#e28248", "#cf6441", "#b84a3d", "#9d353c", "#80253f"};
  std::vector<render::Rgba> colors;
  for (std::string_view c : kColors) colors.push_back(render::parse_hex_color(c));
  // Neither the deficit nor its range can be negative, so the scale is extended at the upper end
  // only.
  return scale(stepped_levels(0.0, 2.0, levels), std::move(colors), render::Extend::Max);
}

}  // namespace

// Takes degrees Celsius, so callers subtract 273.15 first. It gives 6.112 hPa at 0 degrees and
// about 23.4 hPa at 20; a NaN temperature gives NaN.
double windowed_saturation_vapor_pressure_hpa(double t_c) { return 6.112 * std::exp(17.67 * t_c / (t_c + 243.5)); }

// Depends on the product alone and not on its values, so maps of the same product share their
// colours from hour to hour. Levels are in the units after conversion, such as knots for wind and
// degrees Celsius for temperature.
WindowedFieldStyle windowed_product_style(WindowedProduct product) {
  using render::Extend;
  switch (windowed_product_family(product)) {
    case WindowedInputFamily::Apcp:
      return qpf_color_scale();
    case WindowedInputFamily::Uh25:
      return render::ScalePreset::Uh;
    case WindowedInputFamily::Wind10mMax:
      return scale(stepped_levels(10.0, 1.0, 61), render::palette_colors(render::ColormapId::Winds), Extend::Both);
    case WindowedInputFamily::SurfaceSnapshot:
      break;
  }
  const SurfaceStatistic s = *surface_statistic_of(product);
  const bool range = s.statistic == 2;
  switch (s.quantity) {
    case 0:
      // Temperature and dewpoint ranges share one scale, since both are differences in degrees.
      if (range) return range_color_scale();
      return scale(stepped_levels(-50.0, 0.5, 202), render::temperature_palette(std::pair(-40.0, 120.0), 201),
                   Extend::Both);
    case 1:
      // A range starts at 0 by definition, so only its upper end is extended.
      return render::color_scale_from_palette(render::ColormapId::Rh, stepped_levels(0.0, 1.0, 102),
                                              range ? Extend::Max : Extend::Both, std::nullopt);
    case 2: {
      if (range) return range_color_scale();
      std::vector<double> levels = stepped_levels(-40.0, 1.0, 72);
      // The bin colours are computed from the levels and must therefore exist before the levels
      // are moved into the scale.
      std::vector<render::Rgba> colors = render::temperature_bin_colors(levels);
      return scale(std::move(levels), std::move(colors), Extend::Both);
    }
    default:
      return vpd_scale(range ? 17 : 22);
  }
}

namespace {

// The product around its f32 values.
WindowedBuildOutcome finish(const WindowedBuildInput& in, Reduced reduced, std::vector<float> values,
                            std::chrono::steady_clock::time_point start) {
  // The field constructor has the last word on whether the values fit the grid, and its error
  // becomes an ordinary failed outcome. Success and failure both carry in.index, which ties the
  // outcome to its request.
  auto field = render::new_map_field(windowed_product_slug(in.kind), reduced.units, *in.grid, std::move(values));
  if (!field) return WindowedBuildFailed{in.index, field.error().message(), in.kind};
  BuiltWindowedProduct product{windowed_product_style(in.kind), std::move(*field),
                               windowed_product_title(in.kind), std::move(reduced.description),
                               std::move(reduced.hours),        reduced.window_hours};
  return WindowedBuilt{in.index, std::move(product), core::elapsed_ms(start), in.kind};
}

}  // namespace

// Builds one product from start to end on the calling thread, including the products that are
// copied directly and those whose inputs are incomplete and need an error text.
WindowedBuildOutcome build_windowed_product(const WindowedBuildInput& in) {
  const auto start = std::chrono::steady_clock::now();
  Step reduced = reduce_product(in);
  if (!reduced) return WindowedBuildFailed{in.index, std::move(reduced.error()), in.kind};
  std::vector<float> values(reduced->values.size());
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(reduced->values[i]);
  // Only the frame is needed from here on; finish takes the narrowed values separately.
  reduced->values = {};
  return finish(in, std::move(*reduced), std::move(values), start);
}

// ---- 2 m statistics of a batch in one pass -------------------------------------------------

namespace {

// Splits the zero-based hours of the pass into days: index 23 (F024) is still day 0, index 24
// (F025) is day 1.
constexpr std::size_t kDayHours = 24;
// Points handled at a time. With four quantities and two days, each table of extremes in the pass
// is 4 * 2 * 512 = 4096 doubles, or 32 KiB, whatever the grid size.
constexpr std::size_t kBlock = 512;

// Whether hour h's snapshot holds what quantity q reads, n values each, so that the pass makes
// exactly what snapshot_values would.
bool hour_whole(const SnapshotHours& snapshot, std::uint16_t h, std::uint8_t q, std::size_t n) {
  const auto it = snapshot.find(h);
  if (it == snapshot.end() || !it->second) return false;
  const HrrrSurfaceSnapshotDecode& s = *it->second;
  const auto whole = [n](const std::optional<std::vector<double>>& v) { return v && v->size() == n; };
  switch (q) {
    case 0:
      return whole(s.temperature_2m);
    case 1:
      return whole(s.relative_humidity_2m);
    case 2:
      return whole(s.dewpoint_2m);
    default:
      if (!whole(s.temperature_2m)) return false;
      // If humidity is present its length decides, even when a whole dewpoint field exists,
      // because the conversion also picks by presence alone.
      return s.relative_humidity_2m ? whole(s.relative_humidity_2m) : whole(s.dewpoint_2m);
  }
}

// The running extreme of window_extreme: NaN is missing, ties keep the earlier value.
// Written without branches (and over blocks of a fixed length below) so that they vectorize.
inline double take_max(double acc, double x) {
  // Comparisons with NaN are false, so the accumulator being NaN needs its own test: NaN then 3
  // gives 3, 3 then NaN stays 3, and a point missing in each hour stays NaN.
  return (int(!std::isnan(x)) & (int(std::isnan(acc)) | int(x > acc))) ? x : acc;
}
inline double take_min(double acc, double x) {
  return (int(!std::isnan(x)) & (int(std::isnan(acc)) | int(x < acc))) ? x : acc;
}
inline double clamp(double v, double lo, double hi) { return v < lo ? lo : (hi < v ? hi : v); }  // as std::clamp

}  // namespace

// The precondition of SurfaceStatisticPass for one product. A product that fails it can still go
// through build_windowed_product, which names the missing hour or field.
bool surface_statistic_inputs_whole(const WindowedBuildInput& in) {
  const std::optional<SurfaceStatistic> s = surface_statistic_of(in.kind);
  if (!s || in.grid == nullptr || in.snapshot == nullptr) return false;
  const std::size_t n = in.grid->nx() * in.grid->ny();
  // The zero test comes first, so nx is not 0 in the division. Dividing back then catches a
  // product nx * ny that wrapped around.
  if (n == 0 || n / in.grid->nx() != in.grid->ny()) return false;
  for (std::uint16_t h : surface_frame(*s).hours) {
    if (!hour_whole(*in.snapshot, h, s->quantity, n)) return false;
  }
  return true;
}

// Works out which extremes the products need and collects one set of field pointers per hour. The
// pointers borrow from the snapshot map, which has to outlive the pass.
SurfaceStatisticPass::SurfaceStatisticPass(const SnapshotHours& snapshot, std::span<const WindowedProduct> kinds,
                                           std::size_t cells)
    : kinds_(kinds.begin(), kinds.end()), cells_(cells) {
  for (WindowedProduct k : kinds_) {
    const SurfaceStatistic s = *surface_statistic_of(k);
    Need& need = needs_[s.quantity];
    const bool max = s.statistic != 1, min = s.statistic != 0;
    for (std::size_t day = 0; day < 2; ++day) {
      // Window 2 marks both days; windows 0 and 1 mark the day of the same number. A product over
      // both days thus adds no work to a pass that already has both single days.
      if (s.window != 2 && s.window != day) continue;
      need.max[day] = need.max[day] || max;
      need.min[day] = need.min[day] || min;
    }
  }
  for (std::size_t h = 0; h < hours_.size(); ++h) {
    const auto it = snapshot.find(static_cast<std::uint16_t>(h + 1));
    // A failed or absent hour is passed over without an error. That is valid only for a day and
    // quantity that no product of the pass needs.
    if (it == snapshot.end() || !it->second) continue;
    const HrrrSurfaceSnapshotDecode& s = *it->second;
    Hour& hour = hours_[h];
    if (s.temperature_2m) hour.t = s.temperature_2m->data();
    if (s.relative_humidity_2m) hour.rh = s.relative_humidity_2m->data();
    if (s.dewpoint_2m) hour.td = s.dewpoint_2m->data();
  }
}

// out[k] belongs to the k-th product and is indexed by grid point, not relative to begin. The call
// writes only points begin to end - 1 and keeps its scratch tables local, so calls on disjoint
// ranges do not touch each other's results. begin must not exceed end.
void SurfaceStatisticPass::run(std::size_t begin, std::size_t end, std::span<const std::span<float>> out) const {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // [quantity][day][point]: the running extremes of each day of one block of points.
  std::vector<double> maxima(4 * 2 * kBlock), minima(4 * 2 * kBlock), values(kBlock);
  // `count` is kBlock as a constant for every whole block, so the loops have a fixed length.
  const auto block = [&](std::size_t b0, auto count) {
    const std::size_t m = count;
    double* __restrict v = values.data();
    // The tables are reused from block to block, so they are reset to missing before the first
    // hour is folded.
    std::fill(maxima.begin(), maxima.end(), kNaN);
    std::fill(minima.begin(), minima.end(), kNaN);
    for (std::size_t h = 0; h < hours_.size(); ++h) {
      const std::size_t day = h / kDayHours;
      const double* __restrict t = hours_[h].t ? hours_[h].t + b0 : nullptr;
      const double* __restrict rh = hours_[h].rh ? hours_[h].rh + b0 : nullptr;
      const double* __restrict td = hours_[h].td ? hours_[h].td + b0 : nullptr;
      for (std::uint8_t q = 0; q < 4; ++q) {
        const Need& need = needs_[q];
        // This skip also protects the reads below: a field pointer may be null for a quantity that
        // is not needed on that day.
        if (!need.max[day] && !need.min[day]) continue;
        // The hour's value of the quantity, as snapshot_values makes it.
        switch (q) {
          case 0:
            for (std::size_t i = 0; i < m; ++i) v[i] = t[i] - kZeroCelsiusK;
            break;
          case 1:
            for (std::size_t i = 0; i < m; ++i) v[i] = clamp(rh[i], 0.0, 100.0);
            break;
          case 2:
            for (std::size_t i = 0; i < m; ++i) v[i] = td[i] - kZeroCelsiusK;
            break;
          default:
            // The choice is made hour by hour, so one window may mix hours from humidity with
            // hours from dewpoint.
            if (rh != nullptr) {
              for (std::size_t i = 0; i < m; ++i) {
                const double es = windowed_saturation_vapor_pressure_hpa(t[i] - kZeroCelsiusK);
                v[i] = (1.0 - clamp(rh[i] / 100.0, 0.0, 1.0)) * es;
              }
            } else {
              for (std::size_t i = 0; i < m; ++i) {
                const double d = windowed_saturation_vapor_pressure_hpa(t[i] - kZeroCelsiusK) -
                                 windowed_saturation_vapor_pressure_hpa(td[i] - kZeroCelsiusK);
                v[i] = std::isnan(d) ? d : std::max(d, 0.0);
              }
            }
            break;
        }
        // The stride is kBlock even for a shorter last block. Dewpoint on the second day, for
        // example, starts at (2 * 2 + 1) * 512 = 2560.
        double* __restrict mx = maxima.data() + (q * 2 + day) * kBlock;
        double* __restrict mn = minima.data() + (q * 2 + day) * kBlock;
        if (need.max[day]) {
          for (std::size_t i = 0; i < m; ++i) mx[i] = take_max(mx[i], v[i]);
        }
        if (need.min[day]) {
          for (std::size_t i = 0; i < m; ++i) mn[i] = take_min(mn[i], v[i]);
        }
      }
    }
    // Products of the same quantity read the same tables here; each picks its day and statistic.
    for (std::size_t k = 0; k < kinds_.size(); ++k) {
      const SurfaceStatistic s = *surface_statistic_of(kinds_[k]);
      const double* __restrict mx0 = maxima.data() + (s.quantity * 2) * kBlock;
      const double* __restrict mn0 = minima.data() + (s.quantity * 2) * kBlock;
      float* __restrict dst = out[k].data() + b0;
      for (std::size_t i = 0; i < m; ++i) {
        double hi, lo;
        if (s.window == 2) {
          // Hours 25-48 continue the run over hours 1-24.
          hi = take_max(mx0[i], mx0[kBlock + i]);
          lo = take_min(mn0[i], mn0[kBlock + i]);
        } else {
          // One of the two may be the NaN left by the reset if no product needed that extreme; the
          // selection below then does not use it.
          hi = mx0[s.window * kBlock + i];
          lo = mn0[s.window * kBlock + i];
        }
        // The range is subtracted in double and narrowed afterwards, as in the single build. A
        // point without data gives NaN.
        const double value = s.statistic == 0 ? hi : s.statistic == 1 ? lo : hi - lo;
        dst[i] = static_cast<float>(value);
      }
    }
  };
  std::size_t b0 = begin;
  // A range of 1300 points runs as two blocks of 512 and a remainder of 276.
  for (; end - b0 >= kBlock; b0 += kBlock) block(b0, std::integral_constant<std::size_t, kBlock>{});
  if (b0 < end) block(b0, end - b0);
}

// Wraps values the pass has already made, one per grid point. The recorded time starts here and so
// does not include the pass.
WindowedBuildOutcome finish_surface_statistic_product(const WindowedBuildInput& in, std::vector<float> values) {
  return finish(in, surface_frame(*surface_statistic_of(in.kind)), std::move(values), std::chrono::steady_clock::now());
}

// ---- hourly sums and maxima of a batch in one pass ------------------------------------------

namespace {

// The plan of a product the pass can make: one that folds hourly fields, each of `cells`
// values; none for a direct product and for one whose hours are not whole.
std::optional<HourlyPlan> foldable_plan(const WindowedBuildInput& in) {
  // A 2 m statistic has to stop here, since plan_hourly would treat it as a wind product.
  if (in.grid == nullptr || windowed_product_family(in.kind) == WindowedInputFamily::SurfaceSnapshot)
    return std::nullopt;
  const std::size_t nx = in.grid->nx(), ny = in.grid->ny();
  const std::size_t cells = nx * ny;
  if (cells == 0 || cells / nx != ny) return std::nullopt;
  // Null maps are replaced by an empty one in a local copy of the input, so the plan ends with a
  // missing-hour error where it would otherwise dereference null.
  const WindowListHours no_lists;
  WindowedBuildInput own = in;
  if (own.apcp == nullptr) own.apcp = &no_lists;
  if (own.uh == nullptr) own.uh = &no_lists;
  if (own.wind == nullptr) own.wind = &no_lists;
  PlanStep plan = plan_hourly(own);
  // A direct product has nothing to fold and stays with build_windowed_product.
  if (!plan || plan->direct != nullptr || plan->views.empty()) return std::nullopt;
  for (std::span<const double> v : plan->views) {
    // The pass reads each field by grid index without a bounds check, so one field of another
    // length rules the product out.
    if (v.size() != cells) return std::nullopt;
  }
  return std::move(*plan);
}

}  // namespace

// Makes the full plan and drops it; no field values are read, only their lengths.
bool hourly_reduction_inputs_whole(const WindowedBuildInput& in) { return foldable_plan(in).has_value(); }

// Each input must have passed hourly_reduction_inputs_whole, because the plan is dereferenced
// unchecked. The jobs keep bare pointers into the hour maps, which must stay loaded until the last
// run.
HourlyReductionPass::HourlyReductionPass(std::span<const WindowedBuildInput> inputs, std::size_t cells)
    : cells_(cells) {
  jobs_.reserve(inputs.size());
  for (const WindowedBuildInput& in : inputs) {
    std::optional<HourlyPlan> plan = foldable_plan(in);
    Job job;
    for (std::span<const double> v : plan->views) job.fields.push_back(v.data());
    job.sum = plan->sum;
    // Finish is local to this file's unnamed namespace, so the job stores its number and run casts
    // it back.
    job.finish = static_cast<std::uint8_t>(plan->finish);
    jobs_.push_back(std::move(job));
  }
}

// Follows the same contract as the 2 m pass: out[k] matches the k-th input, is indexed by grid
// point, and is written only inside the range. Jobs share the accumulator one after another, so
// each refills it.
void HourlyReductionPass::run(std::size_t begin, std::size_t end, std::span<const std::span<float>> out) const {
  std::vector<double> acc(kBlock);
  // Per point the fields are folded in their listed order, from 0 for a sum and from nothing
  // (NaN) for a maximum, exactly as window_sum and window_max fold them.
  const auto block = [&](std::size_t b0, auto count) {
    const std::size_t m = count;
    double* __restrict a = acc.data();
    for (std::size_t k = 0; k < jobs_.size(); ++k) {
      const Job& job = jobs_[k];
      if (job.sum) {
        std::fill(a, a + m, 0.0);
        for (const double* f : job.fields) {
          const double* __restrict x = f + b0;
          // A NaN in one hour makes the whole sum NaN at that point, unlike the maximum below,
          // which skips it.
          for (std::size_t i = 0; i < m; ++i) a[i] += x[i];
        }
      } else {
        std::fill(a, a + m, std::numeric_limits<double>::quiet_NaN());
        for (const double* f : job.fields) {
          const double* __restrict x = f + b0;
          for (std::size_t i = 0; i < m; ++i) a[i] = take_max(a[i], x[i]);
        }
      }
      float* __restrict dst = out[k].data() + b0;
      const Finish finish = static_cast<Finish>(job.finish);
      // The unit changes once after the fold and still in double, in the same order as
      // reduce_hourly, so both routes round alike.
      for (std::size_t i = 0; i < m; ++i) dst[i] = static_cast<float>(finished(finish, a[i]));
    }
  };
  std::size_t b0 = begin;
  for (; end - b0 >= kBlock; b0 += kBlock) block(b0, std::integral_constant<std::size_t, kBlock>{});
  if (b0 < end) block(b0, end - b0);
}

// Plans the product again to get its hours, units and description, so the hour maps must still be
// loaded and the input must be one the pass accepted. The recorded time covers this step, not the
// pass.
WindowedBuildOutcome finish_hourly_reduction_product(const WindowedBuildInput& in, std::vector<float> values) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<HourlyPlan> plan = foldable_plan(in);
  return finish(in, std::move(plan->frame), std::move(values), start);
}

}  // namespace velmor::products
