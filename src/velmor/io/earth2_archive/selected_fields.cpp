/*
 * Answers field selectors from an open archive by mapping each one to a variable name, or a pair
 * of names, and computing what the archive does not store directly. The grid is read once and used
 * for every selector. Each selector then becomes a row, the row's variables are read for the
 * requested ensemble choice, and the values are converted in double precision before being
 * narrowed to float. A selector without a row or without its variables goes to the missing list,
 * while a failed read or a rejected field ends the whole call with an error.
 */
#include "velmor/io/earth2_archive/selected_fields.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "velmor/core/try.hpp"
#include "velmor/io/earth2_archive/variables.hpp"
#include "velmor/io/extract.hpp"

namespace velmor::io {
namespace {

using core::CanonicalField;
using core::VerticalLevelKind;

constexpr double kGeopotentialToHeight = 0.10197162129779283;  // 1 / 9.80665 m/s^2

// How one selector is answered: one variable (two for relative humidity), a conversion, units.
struct Row {
  // The kind picks the branch in read_earth2_fields. The two Rh kinds need both variables present,
  // whereas Precipitation treats its second name as a fallback for the first.
  enum class Kind : std::uint8_t { Plain, RhFromTd, RhFromQ, DewpointFromQ, Precipitation } kind = Kind::Plain;
  std::string first;
  std::string second;
  Earth2Conversion conversion = Earth2Conversion::None;
  // A view, not a copy: selector_row fills it with string literals, which outlive any Row. A
  // string built at run time would dangle here.
  std::string_view units;
  // Set for pressure-level rows and left at 0 for the others; the specific-humidity formulas
  // depend on it.
  double level_hpa = 0;
};

// Works in two passes. The first switch handles surface, fixed-height and whole-atmosphere fields,
// and a case whose level does not fit breaks out to the pressure-level switch below. Temperature
// at 2 m returns "t2m" at once, while temperature at 850 hPa falls through and returns "t850".
std::optional<Row> selector_row(const core::FieldSelector& s) {
  using K = Row::Kind;
  using C = Earth2Conversion;
  const VerticalLevelKind level = s.vertical.kind();
  // The kind is compared first so that height_m() is asked for a height just when the level is
  // one.
  const auto at_height = [&](std::uint16_t m) {
    return level == VerticalLevelKind::HeightAboveGroundMeters && s.vertical.height_m() == m;
  };
  const bool atmosphere = level == VerticalLevelKind::EntireAtmosphere;
  switch (s.field) {
    case CanonicalField::Pressure:
      if (level == VerticalLevelKind::Surface) return Row{K::Plain, "sp", "", C::None, "Pa"};
      break;
    case CanonicalField::Temperature:
      if (at_height(2)) return Row{K::Plain, "t2m", "", C::None, "K"};
      break;
    case CanonicalField::RelativeHumidity:
      if (at_height(2)) return Row{K::RhFromTd, "t2m", "d2m", C::None, "%"};
      break;
    case CanonicalField::Dewpoint:
      if (at_height(2)) return Row{K::Plain, "d2m", "", C::None, "K"};
      break;
    case CanonicalField::PressureReducedToMeanSeaLevel:
      if (level == VerticalLevelKind::MeanSeaLevel) return Row{K::Plain, "msl", "", C::None, "Pa"};
      break;
    case CanonicalField::UWind:
      if (at_height(10)) return Row{K::Plain, "u10m", "", C::None, "m/s"};
      break;
    case CanonicalField::VWind:
      if (at_height(10)) return Row{K::Plain, "v10m", "", C::None, "m/s"};
      break;
    case CanonicalField::TotalCloudCover:
      if (atmosphere) return Row{K::Plain, "tcc", "", C::FractionToPercent, "%"};
      break;
    case CanonicalField::LowCloudCover:
      if (atmosphere) return Row{K::Plain, "lcc", "", C::FractionToPercent, "%"};
      break;
    case CanonicalField::MiddleCloudCover:
      if (atmosphere) return Row{K::Plain, "mcc", "", C::FractionToPercent, "%"};
      break;
    case CanonicalField::HighCloudCover:
      if (atmosphere) return Row{K::Plain, "hcc", "", C::FractionToPercent, "%"};
      break;
    case CanonicalField::PrecipitableWater:
      if (atmosphere) return Row{K::Plain, "tcw", "", C::None, "kg/m^2"};
      break;
    case CanonicalField::TotalPrecipitation:
      // The reading code spells out "tp06" and "tp" itself, so a change of these names has to be
      // made there as well.
      if (level == VerticalLevelKind::Surface) return Row{K::Precipitation, "tp06", "tp", C::None, "kg/m^2"};
      break;
    default:
      break;
  }
  // Past this point the level is known to be isobaric, which pressure_hpa() relies on. Any other
  // level has no answer.
  if (level != VerticalLevelKind::IsobaricHpa) return std::nullopt;
  const std::uint16_t l = s.vertical.pressure_hpa();
  const double hpa = l;
  switch (s.field) {
    case CanonicalField::GeopotentialHeight:
      return Row{K::Plain, fmt::format("z{}", l), "", C::GeopotentialToHeight, "gpm", hpa};
    case CanonicalField::Temperature:
      return Row{K::Plain, fmt::format("t{}", l), "", C::None, "K", hpa};
    case CanonicalField::RelativeHumidity:
      return Row{K::RhFromQ, fmt::format("t{}", l), fmt::format("q{}", l), C::None, "%", hpa};
    case CanonicalField::Dewpoint:
      return Row{K::DewpointFromQ, fmt::format("q{}", l), "", C::None, "K", hpa};
    case CanonicalField::UWind:
      return Row{K::Plain, fmt::format("u{}", l), "", C::None, "m/s", hpa};
    case CanonicalField::VWind:
      return Row{K::Plain, fmt::format("v{}", l), "", C::None, "m/s", hpa};
    default:
      return std::nullopt;
  }
}

// Takes Celsius and gives pascals: 0 gives 611.2 and 20 gives about 2337.
double saturation_pressure_pa(double celsius) { return std::exp(celsius * 17.67 / (celsius + 243.5)) * 611.2; }

std::vector<float> to_f32(std::span<const double> v) { return std::vector<float>(v.begin(), v.end()); }

}  // namespace

// The result is as long as the shorter input. With t = 293.15 and td = 283.15, es is about 2337 Pa
// and the vapour pressure about 1227 Pa, giving roughly 52.5 percent.
std::vector<double> relative_humidity_from_t_td(std::span<const double> t, std::span<const double> td) {
  const std::size_t n = std::min(t.size(), td.size());
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double es = saturation_pressure_pa(t[i] - 273.15);
    // The factor 100 is applied here so that the quotient below is already in percent.
    const double e = saturation_pressure_pa(td[i] - 273.15) * 100.0;
    // In extreme cold the saturation pressure tends to zero; the 1 Pa floor keeps the division
    // from blowing up.
    const double d = es > 1.0 ? es : 1.0;
    const double rh = e / d;
    out[i] = rh > 100.0 ? 100.0 : rh;
  }
  return out;
}

// Inverts the saturation formula after turning humidity into vapour pressure. For q = 0.01 at 850
// hPa, e is about 13.58 hPa, x about 0.799 and the result about 284.7 K.
double dewpoint_from_specific_humidity(double q, double level_hpa) {
  double qc = q < 0.0 ? 0.0 : q;
  if (qc > 0.1) qc = 0.1;
  // The level goes to pascals and the result comes back to hectopascals, the unit that the 0.001
  // floor and the 6.112 reference below are in.
  const double e = (level_hpa * 100.0) * qc / (qc * 0.378 + 0.622) / 100.0;
  // Perfectly dry air gives e = 0, whose logarithm is minus infinity and would turn the return
  // expression into NaN. With the floor, q = 0 yields about 192.7 K.
  const double floored = e > 0.001 ? e : 0.001;
  const double x = std::log(floored / 6.112);
  return x * 243.5 / (17.67 - x) + 273.15;
}

// Goes through the dew point so that both humidity routes share one saturation formula, floor and
// cap. The level applies to all points.
std::vector<double> relative_humidity_from_t_q(std::span<const double> t, std::span<const double> q, double level_hpa) {
  const std::size_t n = std::min(t.size(), q.size());
  std::vector<double> td(n);
  for (std::size_t i = 0; i < n; ++i) td[i] = dewpoint_from_specific_humidity(q[i], level_hpa);
  return relative_humidity_from_t_td(t.first(n), td);
}

std::expected<std::optional<std::vector<double>>, IoError> read_optional_earth2_variable(
    const Earth2ArchiveHandle& handle, const Earth2Grid& grid, std::string_view name, Earth2Conversion conversion,
    const core::EnsembleSelector& ensemble) {
  // Absence is an empty optional, kept apart from the error returned when a variable exists but
  // cannot be read.
  if (!earth2_variable_exists(handle, name)) return std::nullopt;
  std::vector<double> values;
  VELMOR_TRY_ASSIGN(values, read_earth2_variable(handle, grid, name, ensemble));
  double factor = 1.0;
  switch (conversion) {
    case Earth2Conversion::None:
      return values;
    case Earth2Conversion::FractionToPercent:
      factor = 100.0;
      break;
    case Earth2Conversion::GeopotentialToHeight:
      factor = kGeopotentialToHeight;
      break;
    case Earth2Conversion::MetresToKgPerM2:
      factor = 1000.0;
      break;
  }
  // Each conversion is a single multiplication: a cloud fraction of 0.25 becomes 25 percent, a
  // geopotential of 49033.25 becomes 5000 gpm, and 0.002 m of water becomes 2 kg/m^2.
  for (double& v : values) v *= factor;
  return values;
}

std::expected<SelectedFieldsResult, IoError> read_earth2_fields(const Earth2ArchiveHandle& handle,
                                                                std::span<const core::FieldSelector> selectors,
                                                                const core::EnsembleSelector& ensemble) {
  Earth2Grid grid;
  VELMOR_TRY_ASSIGN(grid, read_earth2_grid(handle));
  core::LatLonGrid lat_lon;
  {
    // Built before the loop, so a grid the core rejects fails the call even when no selector could
    // be answered.
    auto built = core::new_lat_lon_grid(grid.nx, grid.ny, to_f32(grid.lat), to_f32(grid.lon));
    if (!built) return std::unexpected(IoError::core(built.error()));
    lat_lon = std::move(*built);
  }
  SelectedFieldsResult result;
  for (const core::FieldSelector& selector : selectors) {
    std::optional<Row> row = selector_row(selector);
    std::optional<std::vector<double>> values;
    if (row) {
      switch (row->kind) {
        case Row::Kind::Plain:
          VELMOR_TRY_ASSIGN(values, read_optional_earth2_variable(handle, grid, row->first, row->conversion, ensemble));
          break;
        case Row::Kind::Precipitation:
          VELMOR_TRY_ASSIGN(values,
                            read_optional_earth2_variable(handle, grid, "tp06", Earth2Conversion::None, ensemble));
          // The fallback runs when "tp06" is absent, not when reading it fails, since that has
          // already returned the error. "tp" is scaled from metres, while "tp06" is taken as
          // stored.
          if (!values) {
            VELMOR_TRY_ASSIGN(
                values, read_optional_earth2_variable(handle, grid, "tp", Earth2Conversion::MetresToKgPerM2, ensemble));
          }
          break;
        case Row::Kind::DewpointFromQ: {
          VELMOR_TRY_ASSIGN(values,
                            read_optional_earth2_variable(handle, grid, row->first, Earth2Conversion::None, ensemble));
          if (values) {
            for (double& v : *values) v = dewpoint_from_specific_humidity(v, row->level_hpa);
          }
          break;
        }
        case Row::Kind::RhFromTd:
        case Row::Kind::RhFromQ: {
          // Both names are checked before either is read, because read_earth2_variable is not the
          // optional reader. Breaking here leaves values empty, which marks the selector as
          // missing.
          if (!earth2_variable_exists(handle, row->first) || !earth2_variable_exists(handle, row->second)) break;
          std::vector<double> t;
          std::vector<double> other;
          VELMOR_TRY_ASSIGN(t, read_earth2_variable(handle, grid, row->first, ensemble));
          VELMOR_TRY_ASSIGN(other, read_earth2_variable(handle, grid, row->second, ensemble));
          values = row->kind == Row::Kind::RhFromTd ? relative_humidity_from_t_td(t, other)
                                                    : relative_humidity_from_t_q(t, other, row->level_hpa);
          break;
        }
      }
    }
    // The common exit for selectors with no row and for absent variables. Both result lists keep
    // the order of the selectors.
    if (!values) {
      result.missing.push_back(selector);
      continue;
    }
    // lat_lon is passed without a move because later selectors need it too.
    auto field = core::new_selected_field(selector, row->units, lat_lon, to_f32(*values));
    if (!field) return std::unexpected(IoError::core(field.error()));
    result.fields.push_back(std::move(*field));
  }
  return result;
}

std::expected<SelectedFieldsResult, IoError> read_earth2_selected_fields(std::span<const std::uint8_t> bytes,
                                                                         std::optional<std::string_view> location,
                                                                         std::span<const core::FieldSelector> selectors,
                                                                         core::EnsembleSelector ensemble) {
  // Without a location the path stays empty and the archive is opened from the bytes.
  std::optional<std::filesystem::path> path;
  if (location) path = std::filesystem::path(*location);
  auto handle = open_earth2_archive(bytes, path);
  if (!handle) return std::unexpected(handle.error());
  return read_earth2_fields(*handle, selectors, ensemble);
}

}  // namespace velmor::io
