#include "velmor/io/extract.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>

#include "velmor/core/grid_winds.hpp"
#include "velmor/core/huge_pages.hpp"
#include "velmor/core/text.hpp"
#include "velmor/grib/grib2/grid.hpp"
#include "velmor/grib/grib2/unpack.hpp"
#include "velmor/io/earth2_archive.hpp"
#include "velmor/io/grid_order.hpp"

namespace velmor::io {
namespace {

using core::CanonicalField;
using core::FieldSelector;
using core::StatisticalProductKind;
using core::VerticalLevelKind;
using LK = LevelMatch::Kind;

// Parameter identifications, by the quantity they stand for.
constexpr GribParameter kPressure[] = {{0, 3, 0}};
constexpr GribParameter kGeopotentialHeight[] = {{0, 3, 5}};
constexpr GribParameter kTemperature[] = {{0, 0, 0}};
constexpr GribParameter kRelativeHumidity[] = {{0, 1, 1}};
constexpr GribParameter kDewpoint[] = {{0, 0, 6}};
constexpr GribParameter kMeanSeaLevelPressure[] = {{0, 3, 0}, {0, 3, 1}, {0, 3, 192}, {0, 3, 198}};
constexpr GribParameter kAbsoluteVorticity[] = {{0, 2, 10}};
constexpr GribParameter kUWind[] = {{0, 2, 2}};
constexpr GribParameter kVWind[] = {{0, 2, 3}};
constexpr GribParameter kWindSpeed[] = {{0, 2, 1}};
constexpr GribParameter kWindDirection[] = {{0, 2, 0}};
constexpr GribParameter kWindGust[] = {{0, 2, 22}};
constexpr GribParameter kTotalCloudCover[] = {{0, 6, 1}};
constexpr GribParameter kLowCloudCover[] = {{0, 6, 3}};
constexpr GribParameter kMiddleCloudCover[] = {{0, 6, 4}};
constexpr GribParameter kHighCloudCover[] = {{0, 6, 5}};
constexpr GribParameter kPrecipitableWater[] = {{0, 1, 3}};
constexpr GribParameter kPrecipitation[] = {{0, 1, 8}};
constexpr GribParameter kVisibility[] = {{0, 19, 0}};
constexpr GribParameter kBrightnessTemperature[] = {{3, 192, 7}};
constexpr GribParameter kRadarReflectivity[] = {{0, 16, 4}, {0, 16, 195}};
constexpr GribParameter kCategoricalRain[] = {{0, 1, 192}, {0, 1, 33}};
constexpr GribParameter kCategoricalFreezingRain[] = {{0, 1, 193}, {0, 1, 34}};
constexpr GribParameter kCategoricalIcePellets[] = {{0, 1, 194}, {0, 1, 35}};
constexpr GribParameter kCategoricalSnow[] = {{0, 1, 195}, {0, 1, 36}};
constexpr GribParameter kLandSeaMask[] = {{2, 0, 0}};
constexpr GribParameter kCompositeReflectivity[] = {{0, 16, 196}, {0, 16, 5}, {0, 1, 209}};
constexpr GribParameter kUpdraftHelicity[] = {{0, 7, 199}, {0, 7, 15}};
constexpr GribParameter kSmokeMassDensity[] = {{0, 20, 0}};
constexpr GribParameter kColumnIntegratedSmoke[] = {{0, 20, 1}};

constexpr LevelMatch level(LK kind, std::uint16_t value = 0, std::uint8_t code = 0) { return {kind, value, code}; }

// The isobaric levels of the upper-air fields.
bool standard_isobaric(std::uint16_t hpa) {
  return hpa == 200 || hpa == 250 || hpa == 300 || hpa == 500 || hpa == 700 || hpa == 850;
}

// Level of the table entry for the selector's field, or none when the pair is not in the table.
std::optional<std::pair<std::span<const GribParameter>, LevelMatch>> table_entry(const FieldSelector& s) {
  const core::VerticalLevel& v = s.vertical;
  const VerticalLevelKind k = v.kind();
  const auto at = [&](std::span<const GribParameter> p, LevelMatch m) {
    return std::optional<std::pair<std::span<const GribParameter>, LevelMatch>>({p, m});
  };
  const bool surface = k == VerticalLevelKind::Surface;
  const bool entire = k == VerticalLevelKind::EntireAtmosphere;
  const auto agl = [&](std::uint16_t m) {
    return k == VerticalLevelKind::HeightAboveGroundMeters && v.height_m() == m;
  };
  const bool isobaric_s = k == VerticalLevelKind::IsobaricHpa && standard_isobaric(v.pressure_hpa());
  const bool hybrid = k == VerticalLevelKind::HybridLevel && v.hybrid_level() >= 1 && v.hybrid_level() <= 50;
  const LevelMatch iso = level(LK::Isobaric, v.pressure_hpa());
  switch (s.field) {
    case CanonicalField::Pressure:
      if (surface) return at(kPressure, level(LK::Ground));
      if (hybrid) return at(kPressure, level(LK::Hybrid, v.hybrid_level()));
      break;
    case CanonicalField::GeopotentialHeight:
      if (surface) return at(kGeopotentialHeight, level(LK::Ground));
      if (isobaric_s) return at(kGeopotentialHeight, iso);
      break;
    case CanonicalField::Temperature:
      if (agl(2)) return at(kTemperature, level(LK::HeightAboveGround, 2));
      if (isobaric_s) return at(kTemperature, iso);
      break;
    case CanonicalField::RelativeHumidity:
      if (agl(2)) return at(kRelativeHumidity, level(LK::HeightAboveGround, 2));
      if (isobaric_s) return at(kRelativeHumidity, iso);
      break;
    case CanonicalField::Dewpoint:
      if (agl(2)) return at(kDewpoint, level(LK::HeightAboveGround, 2));
      if (k == VerticalLevelKind::IsobaricHpa && (v.pressure_hpa() == 700 || v.pressure_hpa() == 850)) {
        return at(kDewpoint, iso);
      }
      break;
    case CanonicalField::PressureReducedToMeanSeaLevel:
      if (k == VerticalLevelKind::MeanSeaLevel) return at(kMeanSeaLevelPressure, level(LK::MeanSeaLevel));
      break;
    case CanonicalField::AbsoluteVorticity:
      if (isobaric_s) return at(kAbsoluteVorticity, iso);
      break;
    case CanonicalField::UWind:
      if (agl(10)) return at(kUWind, level(LK::HeightAboveGround, 10));
      if (isobaric_s) return at(kUWind, iso);
      break;
    case CanonicalField::VWind:
      if (agl(10)) return at(kVWind, level(LK::HeightAboveGround, 10));
      if (isobaric_s) return at(kVWind, iso);
      break;
    case CanonicalField::WindSpeed:
      if (agl(10)) return at(kWindSpeed, level(LK::HeightAboveGround, 10));
      break;
    case CanonicalField::WindGust:
      if (agl(10)) return at(kWindGust, level(LK::GroundOrHeight, 10));
      break;
    case CanonicalField::TotalCloudCover:
      if (entire) return at(kTotalCloudCover, level(LK::EntireAtmosphere));
      break;
    case CanonicalField::LowCloudCover:
      if (entire) return at(kLowCloudCover, level(LK::SurfaceCode, 0, 214));
      break;
    case CanonicalField::MiddleCloudCover:
      if (entire) return at(kMiddleCloudCover, level(LK::SurfaceCode, 0, 224));
      break;
    case CanonicalField::HighCloudCover:
      if (entire) return at(kHighCloudCover, level(LK::SurfaceCode, 0, 234));
      break;
    case CanonicalField::PrecipitableWater:
      if (entire) return at(kPrecipitableWater, level(LK::EntireAtmosphere));
      break;
    case CanonicalField::TotalPrecipitation:
    case CanonicalField::ProbabilityOfPrecipitation:
      if (surface) return at(kPrecipitation, level(LK::Ground));
      break;
    case CanonicalField::Visibility:
      if (surface) return at(kVisibility, level(LK::Ground));
      break;
    case CanonicalField::SimulatedInfraredBrightnessTemperature:
      if (k == VerticalLevelKind::NominalTop) return at(kBrightnessTemperature, level(LK::NominalTop));
      break;
    case CanonicalField::RadarReflectivity:
      if (agl(1000)) return at(kRadarReflectivity, level(LK::HeightAboveGround, 1000));
      break;
    case CanonicalField::CategoricalRain:
      if (surface) return at(kCategoricalRain, level(LK::Ground));
      break;
    case CanonicalField::CategoricalFreezingRain:
      if (surface) return at(kCategoricalFreezingRain, level(LK::Ground));
      break;
    case CanonicalField::CategoricalIcePellets:
      if (surface) return at(kCategoricalIcePellets, level(LK::Ground));
      break;
    case CanonicalField::CategoricalSnow:
      if (surface) return at(kCategoricalSnow, level(LK::Ground));
      break;
    case CanonicalField::LandSeaMask:
      if (surface) return at(kLandSeaMask, level(LK::Ground));
      break;
    case CanonicalField::CompositeReflectivity:
      if (entire) return at(kCompositeReflectivity, level(LK::EntireAtmosphere));
      break;
    case CanonicalField::UpdraftHelicity:
      if (k == VerticalLevelKind::HeightAboveGroundLayerMeters && v.bottom_m() == 2000 && v.top_m() == 5000) {
        return at(kUpdraftHelicity, level(LK::HeightAboveGround, 5000));
      }
      break;
    case CanonicalField::SmokeMassDensity:
      if (agl(8)) return at(kSmokeMassDensity, level(LK::HeightAboveGround, 8));
      if (hybrid) return at(kSmokeMassDensity, level(LK::Hybrid, v.hybrid_level()));
      break;
    case CanonicalField::ColumnIntegratedSmoke:
      if (entire) return at(kColumnIntegratedSmoke, level(LK::EntireAtmosphere));
      break;
    case CanonicalField::RelativeVorticity:
    case CanonicalField::LightningFlashDensity:
      break;
  }
  return std::nullopt;
}

bool near(double a, double b) { return std::abs(a - b) < 0.25; }

bool height_matches(std::uint8_t t, double v, std::uint16_t metres) {
  return (t == 103 || t == 118) && near(v, metres);
}

bool level_matches(const LevelMatch& m, const grib::ProductDefinition& p) {
  const std::uint8_t t = p.first_surface_type;
  const double v = p.first_surface_value;
  switch (m.kind) {
    case LK::Ground:
      return t == 1;
    case LK::MeanSeaLevel:
      return t == 101;
    case LK::Isobaric:
      return t == 100 && near(v / 100.0, m.value);
    case LK::Hybrid:
      return t == 105 && near(v, m.value);
    case LK::EntireAtmosphere:
      return t == 10 || t == 200;
    case LK::NominalTop:
      return t == 8;
    case LK::SurfaceCode:
      return t == m.surface_code;
    case LK::HeightAboveGround:
      return height_matches(t, v, m.value);
    case LK::GroundOrHeight:
      return t == 1 || height_matches(t, v, m.value);
  }
  return false;
}

bool parameter_matches(std::span<const GribParameter> parameters, const grib::Grib2Message& m) {
  const GribParameter id{m.discipline, m.product.parameter_category, m.product.parameter_number};
  return std::find(parameters.begin(), parameters.end(), id) != parameters.end();
}

bool one_of(std::uint16_t v, std::initializer_list<std::uint16_t> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

bool derived_is(const grib::ProductDefinition& p, std::initializer_list<std::uint16_t> codes) {
  return p.derived_forecast && one_of(*p.derived_forecast, codes);
}

// A limit in thousandths: rounded half away from zero, saturating, NaN as 0.
std::int64_t to_milli(double limit) {
  if (std::isnan(limit)) return 0;
  const double r = std::round(limit * 1000.0);
  constexpr double kTwo63 = 9223372036854775808.0;
  if (r >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (r < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

bool probability_matches(const core::ProbabilitySelection& want, const grib::ProductDefinition& p) {
  if (p.template_number != 5 && p.template_number != 9) return false;
  if (want.probability_type && p.probability_type != want.probability_type) return false;
  const auto milli = [](const std::optional<double>& v) -> std::optional<std::int64_t> {
    if (!v) return std::nullopt;
    return to_milli(*v);
  };
  const std::optional<std::int64_t> lo = milli(p.lower_limit), hi = milli(p.upper_limit);
  std::optional<std::int64_t> lower, upper;
  switch (p.probability_type.value_or(2)) {
    case 0:  // below the lower limit
      upper = lo;
      break;
    case 1:  // above the upper limit
      lower = hi;
      break;
    case 3:  // above the lower limit
      lower = lo;
      break;
    case 4:  // below the upper limit
      upper = hi;
      break;
    default:
      lower = lo;
      upper = hi;
      break;
  }
  if (want.lower_limit_milli && lower != want.lower_limit_milli) return false;
  if (want.upper_limit_milli && upper != want.upper_limit_milli) return false;
  return true;
}

std::optional<std::uint8_t> percentile_code(std::uint8_t p) {
  switch (p) {
    case 5:
      return 201;
    case 10:
      return 193;
    case 25:
      return 202;
    case 50:
      return 194;
    case 75:
      return 203;
    case 90:
      return 195;
    case 95:
      return 204;
    default:
      return std::nullopt;
  }
}

bool categorical_or_gust(CanonicalField f) {
  return f == CanonicalField::CategoricalRain || f == CanonicalField::CategoricalFreezingRain ||
         f == CanonicalField::CategoricalIcePellets || f == CanonicalField::CategoricalSnow ||
         f == CanonicalField::WindGust;
}

// The rank of a message for the selector's statistical product (lower is better), or none.
std::optional<int> product_rank(const FieldSelector& s, const grib::ProductDefinition& p) {
  const std::uint16_t tpl = p.template_number;
  const bool statistical = one_of(tpl, {8, 11, 12});
  switch (s.product.kind()) {
    case StatisticalProductKind::Default:
      if (s.field == CanonicalField::TotalPrecipitation) {
        if (tpl == 0 || tpl == 1) return 10;
        if (statistical && !p.derived_forecast) return 0;
        if (statistical && derived_is(p, {0, 1})) return 20;
        return std::nullopt;
      }
      if (s.field == CanonicalField::ProbabilityOfPrecipitation) {
        if (tpl == 5 || tpl == 9) return 0;
        return std::nullopt;
      }
      if (one_of(tpl, {5, 6, 9, 10})) return std::nullopt;
      if (p.derived_forecast) {
        if (derived_is(p, {0, 1})) return 20;
        return std::nullopt;
      }
      if (categorical_or_gust(s.field)) return 0;
      if (tpl == 0) return 0;
      if (tpl == 1) return 1;
      if (statistical) return 10;
      return std::nullopt;
    case StatisticalProductKind::EnsembleMean:
      return derived_is(p, {0, 1}) ? std::optional<int>(0) : std::nullopt;
    case StatisticalProductKind::EnsembleStandardDeviation:
      return derived_is(p, {2, 3}) ? std::optional<int>(0) : std::nullopt;
    case StatisticalProductKind::EnsembleSpread:
      return derived_is(p, {4}) ? std::optional<int>(0) : std::nullopt;
    case StatisticalProductKind::EnsembleMinimum:
      return derived_is(p, {8}) ? std::optional<int>(0) : std::nullopt;
    case StatisticalProductKind::EnsembleMaximum:
      return derived_is(p, {9}) ? std::optional<int>(0) : std::nullopt;
    case StatisticalProductKind::Percentile: {
      const std::uint8_t want = s.product.percentile_value();
      if ((tpl == 6 || tpl == 10) && p.percentile == want) return 0;
      const auto code = percentile_code(want);
      if (code && p.derived_forecast == code) return 5;
      return std::nullopt;
    }
    case StatisticalProductKind::Probability:
      return probability_matches(s.product.probability_selection(), p) ? std::optional<int>(0) : std::nullopt;
  }
  return std::nullopt;
}

// Forecast time in hours, when the unit converts to whole hours.
std::optional<std::uint32_t> forecast_hours(const grib::ProductDefinition& p) {
  const std::uint32_t t = p.forecast_time;
  const auto scaled = [&](std::uint32_t factor, std::uint32_t limit) -> std::optional<std::uint32_t> {
    if (t > limit) return std::nullopt;
    return t * factor;
  };
  switch (p.time_unit) {
    case 0:
      if (t % 60 != 0) return std::nullopt;
      return t / 60;
    case 1:
      return t;
    case 2:
      return scaled(24, 178'956'970);
    case 10:
      return scaled(3, 1'431'655'765);
    case 11:
      return scaled(6, 715'827'882);
    case 12:
      return scaled(12, 357'913'941);
    default:
      return std::nullopt;
  }
}

// The end of the message's statistical interval in hours after the reference time, when its
// forecast time and interval are counted in whole hours.
std::optional<std::uint32_t> interval_end_hours(const grib::ProductDefinition& p) {
  const auto hours = forecast_hours(p);
  if (!hours) return std::nullopt;
  const std::uint8_t interval_unit = p.interval_time_unit.value_or(p.time_unit);
  if (interval_unit != 1 || !p.interval_length || *p.interval_length > 65'535) return std::nullopt;
  const std::uint64_t end = std::uint64_t{*hours} + *p.interval_length;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, UINT32_MAX));
}

// What the time rule adds to the rank for requested hour `hour`, or none when it fails: the
// message's forecast time, or the end of its interval counted in hours.
std::optional<int> time_rank(const grib::ProductDefinition& p, std::uint16_t hour) {
  const auto hours = forecast_hours(p);
  if (!hours) return std::nullopt;
  if (*hours == hour) return 0;
  if (interval_end_hours(p) == std::optional<std::uint32_t>(hour)) return 1;
  return std::nullopt;
}

// Both the run total (0-N h) and the last hour's bucket ((N-1)-N h) of precipitation end at
// forecast hour N, and files write them in either order: a plain total-precipitation selector
// means the run total alone. A bucket never stands in for it, not even where the file has no
// total: one hour's rain under the total's name is a wrong number, and the callers that can
// sum the buckets of the run do so.
bool is_later_accumulation(const FieldSelector& s, const grib::ProductDefinition& p) {
  if (s.field != CanonicalField::TotalPrecipitation || !s.product.is_default()) return false;
  const auto interval = message_interval_hours(p);
  return interval && interval->first != 0;
}

}  // namespace

std::uint32_t selector_choice_version(const FieldSelector& s) {
  return s.field == CanonicalField::TotalPrecipitation && s.product.is_default() ? 2 : 1;
}

namespace {

// The extension of the location's final path component, "" when it has none.
std::string_view location_extension(std::string_view location) {
  while (!location.empty() && location.back() == '/') location.remove_suffix(1);
  const std::size_t slash = location.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? location : location.substr(slash + 1);
  if (name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool message_matches(std::span<const GribParameter> parameters, const LevelMatch& level, const grib::Grib2Message& m) {
  return parameter_matches(parameters, m) && level_matches(level, m.product);
}

bool is_default_10m_wind(const FieldSelector& s, CanonicalField field) {
  return s.field == field && s.vertical == core::VerticalLevel::height_above_ground(10) && s.product.is_default();
}

// NBM gives 10 m wind as speed and direction only: u and v are rebuilt from them for the
// components that were asked for and not found.
std::expected<void, IoError> rebuild_nbm_wind(std::span<const grib::Grib2Message> messages,
                                              SelectedFieldsResult& result) {
  const FieldSelector u_selector{CanonicalField::UWind, core::VerticalLevel::height_above_ground(10), {}};
  const FieldSelector v_selector{CanonicalField::VWind, core::VerticalLevel::height_above_ground(10), {}};
  const auto missing = [&](CanonicalField f) {
    return std::any_of(result.missing.begin(), result.missing.end(),
                       [&](const FieldSelector& s) { return is_default_10m_wind(s, f); });
  };
  const bool u_missing = missing(CanonicalField::UWind), v_missing = missing(CanonicalField::VWind);
  if (!u_missing && !v_missing) return {};
  const LevelMatch ten_metres = level(LK::HeightAboveGround, 10);
  const auto first = [&](std::span<const GribParameter> p) -> const grib::Grib2Message* {
    for (const grib::Grib2Message& m : messages) {
      if (message_matches(p, ten_metres, m)) return &m;
    }
    return nullptr;
  };
  const grib::Grib2Message* speed_message = first(kWindSpeed);
  const grib::Grib2Message* direction_message = first(kWindDirection);
  if (!speed_message || !direction_message) return {};
  auto speed = decode_grib_field(*speed_message, u_selector, "m/s");
  if (!speed) return std::unexpected(std::move(speed.error()));
  auto direction = decode_grib_field(*direction_message, v_selector, "deg");
  if (!direction) return std::unexpected(std::move(direction.error()));
  if (speed->grid.nx() != direction->grid.nx() || speed->grid.ny() != direction->grid.ny() ||
      speed->values.size() != direction->values.size()) {
    return {};
  }
  const std::size_t n = speed->values.size();
  std::vector<float> u(n), v(n);
  constexpr double kDegToRad = std::numbers::pi / 180.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double s = speed->values[k], d = direction->values[k];
    if (!std::isfinite(s) || !std::isfinite(d)) {
      u[k] = v[k] = std::numeric_limits<float>::quiet_NaN();
      continue;
    }
    u[k] = static_cast<float>(-s * std::sin(d * kDegToRad));
    v[k] = static_cast<float>(-s * std::cos(d * kDegToRad));
  }
  const auto append = [&](const FieldSelector& selector, std::vector<float> values) {
    result.fields.push_back(core::SelectedField2D{selector, "m/s", speed->grid, std::move(values), speed->projection,
                                                  speed->grid_relative_winds});
  };
  if (u_missing) append(u_selector, std::move(u));
  if (v_missing) append(v_selector, std::move(v));
  std::erase_if(result.missing, [&](const FieldSelector& s) {
    return is_default_10m_wind(s, CanonicalField::UWind) || is_default_10m_wind(s, CanonicalField::VWind);
  });
  return {};
}

// Folds a longitude above 180 by one turn.
double fold_lon(double lon) { return lon > 180 ? lon - 360 : lon; }

}  // namespace

bool message_valid_at_hour(const grib::ProductDefinition& product, std::uint16_t hour) {
  return time_rank(product, hour).has_value();
}

std::optional<std::uint32_t> message_valid_hour(const grib::ProductDefinition& product) {
  if (product.interval_length) return interval_end_hours(product);
  return forecast_hours(product);
}

std::expected<StructuredExtractionSpec, IoError> structured_extraction_spec(const FieldSelector& selector) {
  const auto entry = table_entry(selector);
  if (!entry) return std::unexpected(IoError::unsupported_structured_selector(selector));
  return StructuredExtractionSpec{entry->first, core::canonical_field_units(selector.field), entry->second};
}

core::GridProjection grid_projection(const grib::GridDefinition& g) {
  switch (g.template_number) {
    case 0:
    case 1:
    case 40:
      return core::LatitudeLongitudeProjection{};
    case 30:
      return core::LambertConformalProjection{g.latin1, g.latin2 == 0 ? g.latin1 : g.latin2, fold_lon(g.lov)};
    case 20:
      return core::PolarStereographicProjection{g.lad == 0 ? g.latin1 : g.lad, fold_lon(g.lov),
                                                (g.projection_center_flag & 128) != 0};
    case 10: {
      const double first = fold_lon(g.lon_first);
      double last = fold_lon(g.lon_last);
      if (last < first) last += 360;
      return core::MercatorProjection{g.lad, fold_lon(first + (last - first) / 2)};
    }
    default:
      return core::OtherProjection{g.template_number};
  }
}

namespace {

// A message's grid as decode_grib_field leaves it: its points north first, and the columns its
// rows of values turn left (normalize_grid_longitudes). The messages of a file mostly share
// one grid, whose points (two million on a 3 km continental grid) cost more to work out than
// the values, so the fields of one call share the grid of the first message that has it.
// (A call decodes a few fields, on one grid or a handful.)
struct DecodedGrid {
  grib::GridDefinition definition;
  core::LatLonGrid grid;
  std::size_t rotation = 0;
};

// The values narrowed to float, with the longitudes' fold first where asked (one above 180
// less 360, in double). Four at a time: rounding to float is the same in every lane and
// instruction set. g++ builds AVX-512 and AVX2 copies beside the baseline one.
#if defined(__clang__)
#define VELMOR_NARROW_CLONES
#else
#define VELMOR_NARROW_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif
VELMOR_NARROW_CLONES void narrow_block(const double* p, std::size_t m, bool fold, float* out) {
  using D4 = double __attribute__((vector_size(32)));
  using F4 = float __attribute__((vector_size(16)));
  std::size_t k = 0;
  for (; k + 4 <= m; k += 4) {
    D4 v;
    __builtin_memcpy(&v, p + k, sizeof v);
    if (fold) v = v > 180.0 ? v - 360.0 : v;
    const F4 f = __builtin_convertvector(v, F4);
    __builtin_memcpy(out + k, &f, sizeof f);
  }
  for (; k < m; ++k) {
    double v = p[k];
    if (fold && v > 180) v -= 360;
    out[k] = static_cast<float>(v);
  }
}

// Appends the values narrowed to float (folded first where asked), a block at a time through a
// buffer that stays in the first-level cache, so the list's memory is written once, never
// zero-filled first.
void append_narrowed(std::vector<float>& out, const double* p, std::size_t n, bool fold = false) {
  constexpr std::size_t kBlock = 1024;
  float block[kBlock];
  while (n != 0) {
    const std::size_t m = std::min(n, kBlock);
    narrow_block(p, m, fold, block);
    out.insert(out.end(), block, block + m);
    p += m;
    n -= m;
  }
}

std::vector<float> narrow_to_float(std::span<const double> v) {
  std::vector<float> out;
  core::reserve_populated(out, v.size());
  append_narrowed(out, v.data(), v.size());
  return out;
}

template <class T>
void turn_rows(std::span<T> values, std::size_t nx, std::size_t rotation) {
  if (rotation == 0 || nx == 0) return;
  for (std::size_t at = 0; at + nx <= values.size(); at += nx) {
    const auto row = values.begin() + static_cast<std::ptrdiff_t>(at);
    std::rotate(row, row + static_cast<std::ptrdiff_t>(rotation), row + static_cast<std::ptrdiff_t>(nx));
  }
}

// Scanning modes whose rows are not stored whole and eastward.
constexpr std::uint8_t kReorderedRows = kScanPointsWestward | kScanAlternateRows | kScanColumnsConsecutive;

// A list in storage order as floats in north-first rows, each turned left by `rotation`: what
// to_north_first_rows, turn_rows and narrow_to_float make one after the other. Where the rows
// are stored whole and eastward (the common case, northward or not) the narrowing reads every
// row from where it lies, so the doubles are read once and never moved; `v` is then left as it
// was, and otherwise it is reordered in place.
std::vector<float> north_first_floats(std::span<double> v, const grib::GridDefinition& g, std::size_t rotation) {
  const std::size_t nx = g.nx, ny = g.ny;
  if ((g.scanning_mode & kReorderedRows) != 0 || nx == 0 || v.size() != nx * ny || rotation >= nx) {
    to_north_first_rows(v, nx, ny, g.scanning_mode);
    turn_rows(v, nx, rotation);
    return narrow_to_float(v);
  }
  const bool flip = (g.scanning_mode & kScanRowsNorthward) != 0;
  std::vector<float> out;
  core::reserve_populated(out, v.size());
  for (std::size_t j = 0; j < ny; ++j) {
    const double* row = v.data() + (flip ? ny - 1 - j : j) * nx;
    append_narrowed(out, row + rotation, nx - rotation);
    append_narrowed(out, row, rotation);
  }
  return out;
}

// The points of a grid worked out row by row, laid out north first in floats as the rows come,
// without the grid's 30 MB of doubles in between: what the general path below makes of them,
// bit for bit (longitudes folded and narrowed one row at a time). None for other grids.
std::optional<std::expected<DecodedGrid, IoError>> decode_grid_by_rows(const grib::GridDefinition& g,
                                                                       const FieldSelector& selector) {
  if ((g.scanning_mode & kReorderedRows) != 0) return std::nullopt;
  const std::size_t n = std::size_t{g.nx} * g.ny;
  std::vector<float> lat, lon;
  bool any_point = false;
  const bool south_first = (g.scanning_mode & kScanRowsNorthward) != 0;
  const bool visited = grib::for_each_coordinate_row(
      g, south_first, [&](std::size_t, std::span<double> row_lat, std::span<double> row_lon) {
        // Room is made at the first row, once the grid's size has passed the row walk's checks:
        // a header may claim far more points than any grid has.
        if (lat.capacity() == 0) {
          core::reserve_populated(lat, n);
          core::reserve_populated(lon, n);
        }
        any_point = any_point || !std::all_of(row_lat.begin(), row_lat.end(), [](double v) { return std::isnan(v); });
        append_narrowed(lat, row_lat.data(), row_lat.size());
        append_narrowed(lon, row_lon.data(), row_lon.size(), true);
      });
  if (!visited) return std::nullopt;
  if (!any_point) return std::unexpected(IoError::missing_grid_coordinates(selector));
  auto grid = core::new_lat_lon_grid(g.nx, g.ny, std::move(lat), std::move(lon));
  if (!grid) return std::unexpected(IoError::core(std::move(grid.error())));
  return DecodedGrid{g, std::move(*grid), 0};
}

std::expected<DecodedGrid, IoError> decode_grid(const grib::GridDefinition& g, const FieldSelector& selector) {
  const std::uint64_t n = std::uint64_t{g.nx} * g.ny;
  if (!grid_rows_are_parallels(g.template_number)) {
    if (auto by_rows = decode_grid_by_rows(g, selector)) return std::move(*by_rows);
  }
  grib::GridCoordinates coords = grib::grid_coordinates(g);
  if (coords.latitudes.empty() || coords.longitudes.empty()) {
    return std::unexpected(IoError::missing_grid_coordinates(selector));
  }
  if (coords.latitudes.size() != n || coords.longitudes.size() != n) {
    return std::unexpected(IoError::core(core::CoreError::invalid_grid_shape(g.nx, g.ny)));
  }
  // A space view whose every point lies off the Earth's disc has no coordinates either.
  if (std::all_of(coords.latitudes.begin(), coords.latitudes.end(), [](double v) { return std::isnan(v); })) {
    return std::unexpected(IoError::missing_grid_coordinates(selector));
  }
  std::size_t rotation = 0;
  std::vector<float> lat, lon;
  if (grid_rows_are_parallels(g.template_number)) {
    for (std::span<double> list : {std::span<double>(coords.latitudes), std::span<double>(coords.longitudes)})
      to_north_first_rows(list, g.nx, g.ny, g.scanning_mode);
    // The values are turned by the same rotation once they are decoded; the rule wants a list
    // of values beside the points.
    std::vector<double> stand_in(n);
    rotation = normalize_grid_longitudes(g.template_number, g.nx, g.ny, coords.latitudes, coords.longitudes, stand_in);
    lat = narrow_to_float(coords.latitudes);
    lon = narrow_to_float(coords.longitudes);
  } else {
    // Only the longitudes are folded on a grid that is never rotated, and that in any order.
    normalize_grid_longitudes(g.template_number, g.nx, g.ny, coords.latitudes, coords.longitudes, {});
    lat = north_first_floats(coords.latitudes, g, 0);
    lon = north_first_floats(coords.longitudes, g, 0);
  }
  auto grid = core::new_lat_lon_grid(g.nx, g.ny, std::move(lat), std::move(lon));
  if (!grid) return std::unexpected(IoError::core(std::move(grid.error())));
  return DecodedGrid{g, std::move(*grid), rotation};
}

// The grids decoded so far in one call, in the order they were met.
using DecodedGrids = std::vector<DecodedGrid>;

// The message's values as floats in north-first rows, each turned left by `rotation`. A
// simple-packed field, the common case, is unpacked straight into floats and its rows put in
// order there, with no list of doubles in between (15 MB for a 3 km continental field).
std::expected<std::vector<float>, IoError> field_values(const grib::Grib2Message& message, std::size_t rotation) {
  const grib::GridDefinition& g = message.grid;
  const std::size_t nx = g.nx, n = nx * g.ny;
  std::vector<float> floats;
  if ((g.scanning_mode & kReorderedRows) == 0 && rotation < nx && grib::unpack_simple_floats(message, floats) &&
      floats.size() == n) {
    if (g.scanning_mode & kScanRowsNorthward) {
      for (std::size_t j = 0; j < g.ny / 2; ++j) {
        float* a = floats.data() + j * nx;
        std::swap_ranges(a, a + nx, floats.data() + (g.ny - 1 - j) * nx);
      }
    }
    turn_rows(std::span<float>(floats), nx, rotation);
    return floats;
  }
  auto values = grib::unpack_message_values(message);
  if (!values) return std::unexpected(IoError::grib(values.error().message()));
  if (values->size() != n) {
    return std::unexpected(IoError::core(core::CoreError::invalid_field_data_length(n, values->size())));
  }
  return north_first_floats(*values, g, rotation);
}

std::expected<core::SelectedField2D, IoError> decode_on_grid(const grib::Grib2Message& message,
                                                             const FieldSelector& selector, std::string_view units,
                                                             DecodedGrids& grids) {
  const grib::GridDefinition& g = message.grid;
  if (g.nx == 0 || g.ny == 0) return std::unexpected(IoError::core(core::CoreError::invalid_grid_shape(g.nx, g.ny)));
  auto last = std::find_if(grids.begin(), grids.end(), [&](const DecodedGrid& d) { return d.definition == g; });
  if (last == grids.end()) {
    auto grid = decode_grid(g, selector);
    if (!grid) return std::unexpected(std::move(grid.error()));
    grids.push_back(std::move(*grid));
    last = grids.end() - 1;
  }
  auto values = field_values(message, last->rotation);
  if (!values) return std::unexpected(std::move(values.error()));
  auto field = core::new_selected_field(selector, units, last->grid, std::move(*values));
  if (!field) return std::unexpected(IoError::core(std::move(field.error())));
  field->projection = grid_projection(g);
  field->grid_relative_winds = core::winds_are_grid_relative(g.resolution_flags);
  return std::move(*field);
}

}  // namespace

std::expected<core::SelectedField2D, IoError> decode_grib_field(const grib::Grib2Message& message,
                                                                const FieldSelector& selector, std::string_view units) {
  DecodedGrids grids;
  return decode_on_grid(message, selector, units, grids);
}

std::expected<SelectedFieldsResult, IoError> match_selected_fields(std::span<const grib::Grib2Message> messages,
                                                                   std::span<const FieldSelector> selectors,
                                                                   std::optional<std::uint16_t> forecast_hour) {
  std::vector<StructuredExtractionSpec> specs;
  specs.reserve(selectors.size());
  for (const FieldSelector& s : selectors) {
    auto spec = structured_extraction_spec(s);
    if (!spec) return std::unexpected(std::move(spec.error()));
    specs.push_back(*spec);
  }
  // The chosen message of each selector and its rank.
  std::vector<std::optional<std::pair<std::size_t, int>>> best(selectors.size());
  for (std::size_t m = 0; m < messages.size(); ++m) {
    const grib::Grib2Message& message = messages[m];
    for (std::size_t s = 0; s < selectors.size(); ++s) {
      if (!message_matches(specs[s].parameters, specs[s].level, message)) continue;
      auto rank = product_rank(selectors[s], message.product);
      if (!rank || is_later_accumulation(selectors[s], message.product)) continue;
      if (forecast_hour) {
        const auto extra = time_rank(message.product, *forecast_hour);
        if (!extra) continue;
        *rank += *extra;
      }
      if (!best[s] || *rank < best[s]->second) best[s] = std::pair{m, *rank};
    }
  }
  SelectedFieldsResult result;
  DecodedGrids grids;
  for (std::size_t s = 0; s < selectors.size(); ++s) {
    if (!best[s]) {
      result.missing.push_back(selectors[s]);
      continue;
    }
    auto field =
        decode_on_grid(messages[best[s]->first], selectors[s], core::field_selector_units(selectors[s]), grids);
    if (!field) return std::unexpected(std::move(field.error()));
    result.fields.push_back(std::move(*field));
  }
  return result;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> message_interval_hours(const grib::ProductDefinition& p) {
  if (!one_of(p.template_number, {8, 11, 12})) return std::nullopt;
  const auto start = forecast_hours(p);
  const auto end = interval_end_hours(p);
  if (!start || !end) return std::nullopt;
  return std::pair{*start, *end};
}

std::expected<std::optional<core::SelectedField2D>, IoError> decode_precipitation_interval(
    std::span<const grib::Grib2Message> messages, std::uint16_t start_hour, std::uint16_t end_hour) {
  const FieldSelector selector{CanonicalField::TotalPrecipitation, core::VerticalLevel::surface(), {}};
  auto spec = structured_extraction_spec(selector);
  if (!spec) return std::unexpected(std::move(spec.error()));
  for (const grib::Grib2Message& message : messages) {
    if (!message_matches(spec->parameters, spec->level, message)) continue;
    // An ensemble statistic of the same range is another quantity.
    if (message.product.derived_forecast) continue;
    const auto interval = message_interval_hours(message.product);
    if (!interval || interval->first != start_hour || interval->second != end_hour) continue;
    auto field = decode_grib_field(message, selector, core::field_selector_units(selector));
    if (!field) return std::unexpected(std::move(field.error()));
    return std::optional<core::SelectedField2D>(std::move(*field));
  }
  return std::optional<core::SelectedField2D>();
}

namespace {

// `Source` is a span the parse copies once or shared bytes it references.
template <typename Source>
std::expected<SelectedFieldsResult, IoError> decode_selected(core::ModelId model, const Source& bytes,
                                                             std::optional<std::string_view> location,
                                                             std::span<const FieldSelector> selectors,
                                                             std::optional<core::EnsembleSelector> ensemble,
                                                             std::optional<std::uint16_t> forecast_hour) {
  if (model == core::ModelId::Aifs) {
    const bool nc_location = location && core::ascii_lower(location_extension(*location)) == "nc";
    if (sniff_earth2_netcdf(bytes) || nc_location) {
      return read_earth2_selected_fields(bytes, location, selectors,
                                         ensemble.value_or(core::EnsembleSelector::deterministic()));
    }
  }
  if (model == core::ModelId::WrfGdex) {
    return std::unexpected(IoError::wrf("WRF/GDEX NetCDF support is not compiled; rebuild with WRF support enabled"));
  }
  auto messages = grib::parse_grib2_messages(bytes);
  if (!messages) return std::unexpected(IoError::grib(messages.error().message()));
  auto result = match_selected_fields(*messages, selectors, forecast_hour);
  if (!result) return result;
  if (model == core::ModelId::Nbm) {
    if (auto rebuilt = rebuild_nbm_wind(*messages, *result); !rebuilt) return std::unexpected(rebuilt.error());
  }
  return result;
}

}  // namespace

std::expected<SelectedFieldsResult, IoError> decode_selected_fields(core::ModelId model,
                                                                    std::span<const std::uint8_t> bytes,
                                                                    std::optional<std::string_view> location,
                                                                    std::span<const core::FieldSelector> selectors,
                                                                    std::optional<core::EnsembleSelector> ensemble,
                                                                    std::optional<std::uint16_t> forecast_hour) {
  return decode_selected(model, bytes, location, selectors, ensemble, forecast_hour);
}

std::expected<SelectedFieldsResult, IoError> decode_selected_fields(core::ModelId model,
                                                                    const core::StorageBuffer& bytes,
                                                                    std::optional<std::string_view> location,
                                                                    std::span<const core::FieldSelector> selectors,
                                                                    std::optional<core::EnsembleSelector> ensemble,
                                                                    std::optional<std::uint16_t> forecast_hour) {
  return decode_selected(model, bytes, location, selectors, ensemble, forecast_hour);
}

}  // namespace velmor::io
