/*
 * Turns a windowed product into its names, its input family and the forecast hours it reads, and
 * decides which models may be asked for it. Everything rests on the product's ordinal: the low
 * ordinals index a table of literal names, and the rest are split arithmetically into quantity,
 * window and statistic, from which the names are composed. The order of the enumerators, the
 * tables and the ordinal bounds must therefore change together. Hour selection gives either a set
 * of hours or a text saying why the forecast hour is too early. The functions keep no mutable
 * state, so calls need no order.
 */
#include "velmor/products/windowed/catalogue.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace velmor::products {
namespace {

// Ordinal of the first 2 m product, and also the length of kRows: a product added before the 2 m
// block moves both, along with the bounds in windowed_product_family.
constexpr std::size_t kFirstSurface = 13;

// Rows are found by ordinal alone, so their order must be that of the enumerators; a swapped pair
// would compile and mislabel both products.
struct Row {
  const char* slug;
  const char* report;
  const char* title;
};

// The 13 products outside the 2 m block.
constexpr std::array<Row, kFirstSurface> kRows = {{
    {"qpf_1h", "Qpf1h", "1-h QPF"},
    {"qpf_6h", "Qpf6h", "6-h QPF"},
    {"qpf_12h", "Qpf12h", "12-h QPF"},
    {"qpf_24h", "Qpf24h", "24-h QPF"},
    {"qpf_total", "QpfTotal", "Total QPF"},
    {"uh_2to5km_1h_max", "Uh25km1h", "Updraft Helicity: 2-5 km AGL (1 h max)"},
    {"uh_2to5km_3h_max", "Uh25km3h", "Updraft Helicity: 2-5 km AGL (3 h max)"},
    {"uh_2to5km_run_max", "Uh25kmRunMax", "Updraft Helicity: 2-5 km AGL (run max)"},
    {"10m_wind_1h_max", "Wind10m1hMax", "10 m Wind Speed (1 h max)"},
    {"10m_wind_run_max", "Wind10mRunMax", "10 m Wind Speed (run max)"},
    {"10m_wind_0_24h_max", "Wind10m0to24hMax", "10 m Wind Speed (0-24 h max)"},
    {"10m_wind_24_48h_max", "Wind10m24to48hMax", "10 m Wind Speed (24-48 h max)"},
    {"10m_wind_0_48h_max", "Wind10m0to48hMax", "10 m Wind Speed (0-48 h max)"},
}};

// The three stem tables are indexed by SurfaceStatistic::quantity and must keep one common order.
constexpr std::array<const char*, 4> kSlugStems = {"2m_temp_", "2m_rh_", "2m_dewpoint_", "2m_vpd_"};
constexpr std::array<const char*, 4> kReportStems = {"Temp2m", "Rh2m", "Dewpoint2m", "Vpd2m"};
constexpr std::array<const char*, 4> kTitleStems = {"2 m Temperature", "2 m Relative Humidity", "2 m Dewpoint",
                                                    "2 m Vapor Pressure Deficit"};
// Indexed by the statistic; these words serve both the slugs and the max and min titles, so
// rewording one for display would also change what windowed_product_from_slug accepts.
constexpr std::array<const char*, 3> kStatWords = {"max", "min", "range"};
constexpr std::array<const char*, 3> kStatReport = {"Max", "Min", "Range"};
constexpr std::array<const char*, 3> kWindowSlug = {"0_24h", "24_48h", "0_48h"};
constexpr std::array<const char*, 3> kWindowReport = {"0to24h", "24to48h", "0to48h"};
constexpr std::array<const char*, 3> kWindowTitle = {"0-24 h", "24-48 h", "0-48 h"};

// First and last hour and minimum forecast hour of each fixed window.
struct FixedWindow {
  std::uint16_t first, last, minimum;
};
// Indexed by SurfaceStatistic::window, in the order of the kWindow tables. Each minimum equals the
// last hour, so a window is given out only once the forecast has reached its end.
constexpr std::array<FixedWindow, 3> kFixedWindows = {{{1, 24, 24}, {25, 48, 48}, {1, 48, 48}}};

// Filled by casting 0, 1, 2 and so on, which needs enumerators that are contiguous from zero.
constexpr std::array<WindowedProduct, kWindowedProductCount> kAll = [] {
  std::array<WindowedProduct, kWindowedProductCount> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<WindowedProduct>(i);
  return out;
}();

std::size_t ordinal(WindowedProduct p) { return static_cast<std::size_t>(p); }

// Both ends are included, and first > last gives an empty set. The counter is wider than the hours
// because a 16-bit one would wrap at last = 65535 and never end the loop.
WindowedHours hour_range(std::uint16_t first, std::uint16_t last) {
  WindowedHours out;
  for (std::uint32_t h = first; h <= last; ++h) out.insert(static_cast<std::uint16_t>(h));
  return out;
}

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole program.
std::span<const WindowedProduct> all_windowed_products() { return kAll; }

std::string_view windowed_family_cache_name(WindowedInputFamily family) {
  switch (family) {
    case WindowedInputFamily::Apcp:
      return "windowed_apcp";
    case WindowedInputFamily::Uh25:
      return "windowed_uh25";
    case WindowedInputFamily::Wind10mMax:
      return "windowed_wind10m_max";
    case WindowedInputFamily::SurfaceSnapshot:
      break;
  }
  // Placed after the switch so that every path returns; a value outside the enumerators would also
  // get this name.
  return "windowed_surface_snapshot";
}

std::optional<SurfaceStatistic> surface_statistic_of(WindowedProduct product) {
  const std::size_t i = ordinal(product);
  if (i < kFirstSurface) return std::nullopt;
  // The 2 m block is laid out with the statistic changing fastest, then the window, then the
  // quantity. Ordinal 30 gives k = 17: quantity 17 / 9 = 1, window 17 % 9 / 3 = 2, statistic 17 %
  // 3 = 2, so the slug is 2m_rh_0_48h_range.
  const std::size_t k = i - kFirstSurface;
  return SurfaceStatistic{static_cast<std::uint8_t>(k / 9), static_cast<std::uint8_t>(k % 9 / 3),
                          static_cast<std::uint8_t>(k % 3)};
}

std::string windowed_product_slug(WindowedProduct product) {
  if (const auto s = surface_statistic_of(product)) {
    return fmt::format("{}{}_{}", kSlugStems[s->quantity], kWindowSlug[s->window], kStatWords[s->statistic]);
  }
  // No statistic means an ordinal below kFirstSurface, which keeps the index within kRows.
  return kRows[ordinal(product)].slug;
}

std::string windowed_product_report_name(WindowedProduct product) {
  if (const auto s = surface_statistic_of(product)) {
    return fmt::format("{}{}{}", kReportStems[s->quantity], kWindowReport[s->window], kStatReport[s->statistic]);
  }
  return kRows[ordinal(product)].report;
}

std::string windowed_product_title(WindowedProduct product) {
  if (const auto s = surface_statistic_of(product)) {
    // A range is named ahead of the window, as in "2 m Temperature Range (0-24 h)", while a
    // maximum reads "2 m Temperature (0-24 h max)".
    if (s->statistic == 2) return fmt::format("{} Range ({})", kTitleStems[s->quantity], kWindowTitle[s->window]);
    return fmt::format("{} ({} {})", kTitleStems[s->quantity], kWindowTitle[s->window], kStatWords[s->statistic]);
  }
  return kRows[ordinal(product)].title;
}

WindowedInputFamily windowed_product_family(WindowedProduct product) {
  const std::size_t i = ordinal(product);
  // The bounds follow the row order of kRows: 0-4 precipitation, 5-7 updraft helicity, 8-12 wind.
  if (i <= 4) return WindowedInputFamily::Apcp;
  if (i <= 7) return WindowedInputFamily::Uh25;
  if (i <= 12) return WindowedInputFamily::Wind10mMax;
  return WindowedInputFamily::SurfaceSnapshot;
}

// Builds each product's slug and compares it exactly, case included, so parsing can't drift from
// windowed_product_slug. An unknown or empty text gives nullopt.
std::optional<WindowedProduct> windowed_product_from_slug(std::string_view slug) {
  for (WindowedProduct p : kAll) {
    if (windowed_product_slug(p) == slug) return p;
  }
  return std::nullopt;
}

std::variant<WindowedHours, std::string> windowed_product_hours(WindowedProduct product, std::uint16_t f) {
  // A trailing window of `n` hours ending at F, from `minimum` on.
  const auto trailing = [f](std::uint16_t n, std::uint16_t minimum,
                            const char* blocker) -> std::variant<WindowedHours, std::string> {
    if (f < minimum) return std::string(blocker);
    // With minimum >= n the subtraction can't fall below hour 1: n = 6 at F = 8 gives hours 3 to
    // 8, and at F = 6 hours 1 to 6.
    return hour_range(static_cast<std::uint16_t>(f - (n - 1)), f);
  };
  const auto run = [f](const char* blocker) -> std::variant<WindowedHours, std::string> {
    // Without this check hour 0 would yield an empty set instead of a reason.
    if (f < 1) return std::string(blocker);
    return hour_range(1, f);
  };
  const auto fixed = [f](std::size_t window, const char* blocker) -> std::variant<WindowedHours, std::string> {
    const FixedWindow& w = kFixedWindows[window];
    if (f < w.minimum) return std::string(blocker);
    // The hours don't depend on F once the minimum is reached: the 0-24 h window at F = 30 is
    // still hours 1 to 24.
    return hour_range(w.first, w.last);
  };
  switch (product) {
    case WindowedProduct::Qpf1h:
      return trailing(1, 1, "1-h QPF requires forecast hour >= 1 because HRRR APCP windows start at 0-1 h");
    case WindowedProduct::Qpf6h:
      return trailing(6, 6, "6-h QPF requires forecast hour >= 6");
    case WindowedProduct::Qpf12h:
      return trailing(12, 12, "12-h QPF requires forecast hour >= 12");
    case WindowedProduct::Qpf24h:
      return trailing(24, 24, "24-h QPF requires forecast hour >= 24");
    case WindowedProduct::QpfTotal:
      return run("total QPF requires forecast hour >= 1");
    case WindowedProduct::Uh25km1h:
      return trailing(1, 1, "1-h UH max requires forecast hour >= 1 because native UH windows start at 0-1 h");
    case WindowedProduct::Uh25km3h:
      return trailing(3, 3, "3-h UH max requires forecast hour >= 3");
    case WindowedProduct::Uh25kmRunMax:
      return run("run-max UH requires forecast hour >= 1");
    case WindowedProduct::Wind10m1hMax:
      return trailing(1, 1,
                      "1-h 10 m wind max requires forecast hour >= 1 because native wind max windows start at 0-1 h");
    case WindowedProduct::Wind10mRunMax:
      return run("run-max 10 m wind requires forecast hour >= 1");
    case WindowedProduct::Wind10m0to24hMax:
      return fixed(0, "0-24 h 10 m wind max requires forecast hour >= 24");
    case WindowedProduct::Wind10m24to48hMax:
      return fixed(1, "24-48 h 10 m wind max requires forecast hour >= 48");
    case WindowedProduct::Wind10m0to48hMax:
      return fixed(2, "0-48 h 10 m wind max requires forecast hour >= 48");
    default:
      break;
  }
  // The dereference relies on the cases above covering every product before the 2 m block; a new
  // one without a case would reach an empty optional here.
  const SurfaceStatistic s = *surface_statistic_of(product);
  const FixedWindow& w = kFixedWindows[s.window];
  if (f < w.minimum) {
    return fmt::format(
        "{} 2 m surface snapshot window requires forecast hour >= {}; use a HRRR extended cycle for "
        "24-48 h products",
        kWindowTitle[s.window], w.minimum);
  }
  return hour_range(w.first, w.last);
}

bool windowed_products_supported(core::ModelId model, std::span<const WindowedProduct> products) {
  using core::ModelId;
  // An empty request is accepted for any model, even one that supports no windowed product.
  if (products.empty() || model == ModelId::Hrrr) return true;
  constexpr std::array<ModelId, 12> kTotalOnly = {ModelId::HrrrAk, ModelId::Gfs,    ModelId::Gdas, ModelId::Gefs,
                                                  ModelId::Aigfs,  ModelId::Aigefs, ModelId::Rap,  ModelId::Nam,
                                                  ModelId::Hiresw, ModelId::Sref,   ModelId::Nbm,  ModelId::RrfsA};
  if (std::find(kTotalOnly.begin(), kTotalOnly.end(), model) == kTotalOnly.end()) return false;
  // One product other than the run total makes the whole request unsupported for these models.
  return std::all_of(products.begin(), products.end(),
                     [](WindowedProduct p) { return p == WindowedProduct::QpfTotal; });
}

// States in words the rule windowed_products_supported applies, as does the single-product text
// below; a change to the rule needs both reworded.
std::string windowed_products_unsupported_text(core::ModelId model) {
  return fmt::format(
      "requested windowed products are not supported by model {}; HRRR supports the full windowed family, while the "
      "v0.5 cross-model GRIB path supports qpf_total only",
      core::model_id_slug(model));
}

std::string windowed_product_unsupported_text(WindowedProduct product, core::ModelId model) {
  return fmt::format(
      "windowed product '{}' is not supported for model {}; HRRR supports the full windowed family, while the v0.5 "
      "cross-model GRIB path supports qpf_total only",
      windowed_product_slug(product), core::model_id_slug(model));
}

// Edits both lists in place. For other models "1h_qpf" stays among the direct recipes.
void move_legacy_qpf_recipe(core::ModelId model, std::vector<std::string>& direct_recipes,
                            std::vector<WindowedProduct>& windowed_products) {
  if (model != core::ModelId::Hrrr) return;
  // Takes out every occurrence and keeps the remaining recipes in order; when there is none, the
  // windowed list is left untouched.
  const auto legacy = std::remove(direct_recipes.begin(), direct_recipes.end(), "1h_qpf");
  if (legacy == direct_recipes.end()) return;
  direct_recipes.erase(legacy, direct_recipes.end());
  // Keeps the product from being listed twice when the request already names it.
  if (std::find(windowed_products.begin(), windowed_products.end(), WindowedProduct::Qpf1h) ==
      windowed_products.end()) {
    windowed_products.push_back(WindowedProduct::Qpf1h);
  }
}

}  // namespace velmor::products
