/*
 * Builds a time series of surface weather values at one latitude and longitude from the forecast
 * files of a single model run. Requested names become variables, variables become the raw fields
 * they need, and each hour's fields are fetched, decoded and reduced to samples at the point.
 * Derived values such as wet bulb, wind speed and hourly rain are computed from those samples, not
 * from whole grids. Precipitation ties the hours together: a run total absent from a file is
 * summed from hourly buckets, so the extra hours must be loaded and the sums made before any row
 * is computed. An hour that cannot be read becomes a blocker and a row of empty values, while a
 * bad request or an unresolved run fails the whole call.
 */
#include "velmor/products/point_timeseries/point_timeseries.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <set>

#include "velmor/calc/grids/derived.hpp"
#include "velmor/core/grid_winds.hpp"
#include "velmor/core/utc_time.hpp"
#include "velmor/grib/grib2/parser.hpp"
#include "velmor/io/extract.hpp"
#include "velmor/io/field_cache.hpp"
#include "velmor/io/latest_run.hpp"
#include "velmor/io/loader.hpp"
#include "velmor/io/remote_fetch.hpp"
#include "velmor/models/catalogue_json.hpp"
#include "velmor/models/recipe_plans.hpp"
#include "velmor/products/projected_frame/domain_coverage.hpp"

namespace velmor::products {
namespace {

using core::CanonicalField;
using core::FieldSelector;
using core::VerticalLevel;
using V = PointVariable;

// One row of the variable table. Aliases must be written in the form normalise_name produces
// (lower case, single underscores), because they are compared with a normalised name. Slots beyond
// those listed are empty views, which the parser has to skip.
struct VariableInfo {
  std::string_view key, label, units;
  std::array<std::string_view, 6> aliases;
};

// Rows are indexed by the numeric value of PointVariable, and the parser casts a row number back
// to the enum, so the row order must equal the enumerator order. The point_field_selectors lists
// of numbers depend on the same positions. A key is accepted as a request name because it is
// repeated among its own aliases; the parser does not look at the key itself.
constexpr std::array<VariableInfo, kPointVariableCount> kVariables{{
    {"temperature_2m_c",
     "2 m Temperature",
     "degC",
     {"t2m", "t2m_c", "temp_2m", "temp_2m_c", "temperature_2m", "temperature_2m_c"}},
    {"dewpoint_2m_c", "2 m Dewpoint", "degC", {"td2m", "td2m_c", "dewpoint_2m", "2m_dewpoint", "dewpoint_2m_c"}},
    {"wetbulb_2m_c", "2 m Wet Bulb", "degC", {"tw2m", "tw2m_c", "wetbulb_2m", "wet_bulb_2m", "wetbulb_2m_c"}},
    {"relative_humidity_2m_pct",
     "2 m Relative Humidity",
     "%",
     {"rh2m", "rh_2m", "relative_humidity_2m", "relative_humidity_2m_pct"}},
    {"wind_u_10m_ms", "10 m U Wind", "m/s", {"u10", "u10m", "wind_u_10m", "wind_u_10m_ms"}},
    {"wind_v_10m_ms", "10 m V Wind", "m/s", {"v10", "v10m", "wind_v_10m", "wind_v_10m_ms"}},
    {"wind_speed_10m_ms",
     "10 m Wind Speed",
     "m/s",
     {"wspd10m", "wind_speed_10m", "10m_wind_speed", "wind_speed_10m_ms"}},
    {"wind_direction_10m_deg",
     "10 m Wind Direction",
     "degrees",
     {"wdir10m", "wind_direction_10m", "10m_wind_direction", "wind_direction_10m_deg"}},
    {"wind_gust_10m_ms", "10 m Wind Gust", "m/s", {"gust", "wind_gust_10m", "10m_wind_gust", "wind_gust_10m_ms"}},
    {"precip_accum_mm",
     "Accumulated Precipitation",
     "mm",
     {"qpf_accum", "total_qpf", "precip_accum", "precip_accum_mm"}},
    {"precip_hourly_mm",
     "Hourly Precipitation",
     "mm",
     {"qpf_1h", "qpf_hourly", "hourly_qpf", "precip_hourly", "precip_hourly_mm"}},
    {"cloud_low_pct", "Low Cloud Cover", "%", {"lcc", "cloud_low", "low_cloud", "cloud_low_pct"}},
    {"cloud_middle_pct",
     "Middle Cloud Cover",
     "%",
     {"mcc", "cloud_mid", "cloud_middle", "cloud_mid_pct", "cloud_middle_pct"}},
    {"cloud_high_pct", "High Cloud Cover", "%", {"hcc", "cloud_high", "high_cloud", "cloud_high_pct"}},
    {"mslp_hpa", "Mean Sea-Level Pressure", "hPa", {"mslp", "mslp_hpa", "mean_sea_level_pressure"}},
    {"vpd_2m_hpa", "2 m Vapor Pressure Deficit", "hPa", {"vpd", "vpd_2m", "vpd_2m_hpa", "vapor_pressure_deficit_2m"}},
    {"hdw", "Hot-Dry-Windy Index", "unitless", {"hdw", "hot_dry_windy"}},
    {"fire_weather_composite", "Fire Weather Composite", "unitless", {"fwc", "fire_weather_composite"}},
}};

// Used when a request names no variables. The 10 m U and V components are the two variables left
// out; they have to be asked for by name, though speed and direction still cause both to be
// loaded.
constexpr std::array<PointVariable, 16> kDefaults{V::Temperature2mC,
                                                  V::Dewpoint2mC,
                                                  V::Wetbulb2mC,
                                                  V::RelativeHumidity2mPct,
                                                  V::WindSpeed10mMs,
                                                  V::WindDirection10mDeg,
                                                  V::WindGust10mMs,
                                                  V::PrecipHourlyMm,
                                                  V::PrecipAccumMm,
                                                  V::CloudLowPct,
                                                  V::CloudMiddlePct,
                                                  V::CloudHighPct,
                                                  V::MslpHpa,
                                                  V::Vpd2mHpa,
                                                  V::Hdw,
                                                  V::FireWeatherComposite};

// Indexes without a bounds check, so the value must be a real enumerator below
// kPointVariableCount.
const VariableInfo& info(PointVariable v) { return kVariables[static_cast<std::size_t>(v)]; }

constexpr FieldSelector sel(CanonicalField f, VerticalLevel level) { return FieldSelector{f, level, {}}; }
constexpr FieldSelector kT2m = sel(CanonicalField::Temperature, VerticalLevel::height_above_ground(2));
constexpr FieldSelector kTd2m = sel(CanonicalField::Dewpoint, VerticalLevel::height_above_ground(2));
constexpr FieldSelector kRh2m = sel(CanonicalField::RelativeHumidity, VerticalLevel::height_above_ground(2));
constexpr FieldSelector kU10 = sel(CanonicalField::UWind, VerticalLevel::height_above_ground(10));
constexpr FieldSelector kV10 = sel(CanonicalField::VWind, VerticalLevel::height_above_ground(10));
constexpr FieldSelector kPsfc = sel(CanonicalField::Pressure, VerticalLevel::surface());
constexpr FieldSelector kGust = sel(CanonicalField::WindGust, VerticalLevel::height_above_ground(10));
// This selector stands for the total since the start of the run. The last hour's bucket carries
// the same parameter and level, so it is kept apart in precip_last_hour and not stored under this
// key.
constexpr FieldSelector kPrecip = sel(CanonicalField::TotalPrecipitation, VerticalLevel::surface());
constexpr FieldSelector kLow = sel(CanonicalField::LowCloudCover, VerticalLevel::entire_atmosphere());
constexpr FieldSelector kMid = sel(CanonicalField::MiddleCloudCover, VerticalLevel::entire_atmosphere());
constexpr FieldSelector kHigh = sel(CanonicalField::HighCloudCover, VerticalLevel::entire_atmosphere());
constexpr FieldSelector kMslp = sel(CanonicalField::PressureReducedToMeanSeaLevel, VerticalLevel::mean_sea_level());

// The same list is used whichever variables were asked for, so by default the fetch request for an
// hour does not change with the variables. A field added to point_field_selectors needs its
// pattern here too. Sea-level pressure and gust appear under several spellings.
constexpr std::array<std::string_view, 15> kHrrrSurfacePatterns{"PRES:surface",           "APCP:surface",
                                                                "TMP:2 m above ground",   "DPT:2 m above ground",
                                                                "RH:2 m above ground",    "UGRD:10 m above ground",
                                                                "VGRD:10 m above ground", "GUST:surface",
                                                                "GUST:10 m above ground", "MSLMA:mean sea level",
                                                                "PRMSL:mean sea level",   "MSLET:mean sea level",
                                                                "LCDC:low cloud layer",   "MCDC:middle cloud layer",
                                                                "HCDC:high cloud layer"};

// Folds a name to lower-case letters and digits, with each run of other characters reduced to one
// underscore and none left at the ends. "Wind Speed (10m)" becomes "wind_speed_10m": the space
// before the bracket gives the underscore, the bracket adds no second one, and the closing
// bracket's underscore is trimmed. A name made of punctuation alone becomes empty.
std::string normalise_name(std::string_view name) {
  std::size_t b = 0, e = name.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (b < e && space(name[b])) ++b;
  while (e > b && space(name[e - 1])) --e;
  std::string out;
  for (char c : name.substr(b, e - b)) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    } else if (out.empty() || out.back() != '_') {
      out.push_back('_');
    }
  }
  while (!out.empty() && out.front() == '_') out.erase(out.begin());
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// The numbers are PointVariable values, which are also row positions in kVariables: 0 is 2 m
// temperature, 4 and 5 are the wind components, 17 is the fire weather composite. Inserting a
// variable in the middle shifts their meaning without any compile error.
bool any_of(std::span<const PointVariable> vars, std::initializer_list<int> numbers) {
  for (PointVariable v : vars)
    for (int n : numbers)
      if (static_cast<int>(v) == n) return true;
  return false;
}

std::optional<double> sample(const PointHourSamples& s, const FieldSelector& selector) {
  auto it = s.samples.find(selector);
  if (it == s.samples.end()) return std::nullopt;
  return it->second;
}

std::optional<double> point_dewpoint_c(const PointHourSamples& s) {
  if (auto td = sample(s, kTd2m)) return *td - 273.15;
  auto t = sample(s, kT2m);
  auto rh = sample(s, kRh2m);
  if (!t || !rh) return std::nullopt;
  const double e = *rh / 100.0 * point_saturation_vapor_pressure_hpa(*t - 273.15);
  // Written as a negation so that NaN is refused along with zero and negative values; the
  // logarithm below needs a positive argument. Zero humidity therefore yields no dewpoint.
  if (!(e > 0) || !std::isfinite(e)) return std::nullopt;
  const double x = std::log(e / 6.112);
  return 243.5 * x / (17.67 - x);
}

struct SurfaceThermo {
  double wetbulb_c = 0, vpd_hpa = 0, fire_weather = 0;
};

// Computes wet bulb, vapor pressure deficit and fire weather together, since one calculation gives
// all three. Pressure, temperature, dewpoint and both wind components are all required, so a
// missing wind component also leaves wet bulb and vapor pressure deficit without a value.
std::optional<SurfaceThermo> point_surface_thermo(const PointHourSamples& s) {
  auto p = sample(s, kPsfc);
  // Sea-level pressure stands in for a missing surface pressure, but it is among the samples only
  // if its selector was loaded, which point_field_selectors does for the sea-level pressure
  // variable alone.
  if (!p) p = sample(s, kMslp);
  if (!p) return std::nullopt;
  auto t = sample(s, kT2m);
  auto td = point_dewpoint_c(s);
  auto u = sample(s, kU10);
  auto v = sample(s, kV10);
  if (!t || !td || !u || !v) return std::nullopt;
  // The vapor pressure is held above zero and, two lines on, below the air pressure, so the
  // denominator of the humidity ratio stays positive. For a dewpoint of 10 degC at 1000 hPa, e is
  // about 12.27 and the ratio is 0.622 * 12.27 / 987.73, about 0.0077.
  double e = std::max(point_saturation_vapor_pressure_hpa(*td), 1e-10);
  const double ph = *p / 100.0;
  e = std::min(e, std::max(ph - 1e-6, 1e-6));
  const double q = 0.622 * e / std::max(ph - e, 1e-6);
  // One-element arrays pose the point as a 1 by 1 grid, so the gridded calculation serves a single
  // point. Pressure goes in as Pa and temperature as kelvin, unconverted; the hPa value above is
  // used for the humidity alone.
  const double psfc[] = {*p}, t2[] = {*t}, q2[] = {q}, u10[] = {*u}, v10[] = {*v};
  auto out = calc::surface_thermo_at_points(1, 1, calc::SurfaceInputs{psfc, t2, q2, u10, v10});
  if (!out || out->wetbulb_2m_c.empty() || out->vpd_2m_hpa.empty() || out->fire_weather_composite.empty())
    return std::nullopt;
  return SurfaceThermo{out->wetbulb_2m_c[0], out->vpd_2m_hpa[0], out->fire_weather_composite[0]};
}

}  // namespace

// The returned view points into the constant table, so it stays valid for the life of the program.
std::string_view point_variable_key(PointVariable variable) { return info(variable).key; }

std::span<const PointVariable> default_point_variables() { return kDefaults; }

// Resolves names to variables in the order given, dropping repeats: "t2m" and "TEMP 2M" together
// give one temperature entry. An empty list means the defaults, while one unknown name fails the
// whole request and is quoted as the caller wrote it.
std::expected<std::vector<PointVariable>, std::string> parse_point_variables(std::span<const std::string> names) {
  if (names.empty()) return std::vector<PointVariable>(kDefaults.begin(), kDefaults.end());
  std::vector<PointVariable> out;
  for (const std::string& name : names) {
    const std::string norm = normalise_name(name);
    std::optional<PointVariable> found;
    // Empty aliases must be skipped because a name of punctuation alone normalises to the empty
    // string. Without that test it would match the first unused slot, the dewpoint row's sixth,
    // instead of being refused.
    for (std::size_t i = 0; i < kVariables.size() && !found; ++i)
      for (std::string_view alias : kVariables[i].aliases)
        if (!alias.empty() && alias == norm) found = static_cast<PointVariable>(i);
    if (!found) return std::unexpected(fmt::format("unsupported point-timeseries variable '{}'", name));
    if (std::find(out.begin(), out.end(), *found) == out.end()) out.push_back(*found);
  }
  return out;
}

std::vector<PointVariableDescriptor> describe_point_variables(std::span<const PointVariable> variables) {
  std::vector<PointVariableDescriptor> out;
  out.reserve(variables.size());
  for (PointVariable v : variables)
    out.push_back({std::string(info(v).key), std::string(info(v).label), std::string(info(v).units)});
  return out;
}

// Lists the raw fields the variables need, without duplicates. Derived variables pull in their
// inputs: asking for the Hot-Dry-Windy index alone gives temperature, dewpoint, relative humidity,
// U, V and surface pressure. An input added to compute_point_hour_values has to be added here as
// well, or its sample is absent and the value comes out missing.
std::vector<FieldSelector> point_field_selectors(std::span<const PointVariable> variables) {
  std::vector<FieldSelector> out;
  auto add = [&](const FieldSelector& s) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  };
  if (any_of(variables, {0, 1, 2, 3, 15, 16, 17})) add(kT2m);
  // Dewpoint and relative humidity are requested together because each can be used to derive the
  // other. When a file has just one of them, the absent one still produces a blocker even though
  // the derived value can be computed.
  if (any_of(variables, {1, 2, 3, 15, 16, 17})) {
    add(kTd2m);
    add(kRh2m);
  }
  if (any_of(variables, {4, 5, 6, 7, 16, 17})) {
    add(kU10);
    add(kV10);
  }
  if (any_of(variables, {2, 15, 16, 17})) add(kPsfc);
  // This pass handles variables that come straight from a field of their own. Accumulated and
  // hourly precipitation share one selector, and add keeps it from being listed twice.
  for (PointVariable v : variables) {
    switch (v) {
      case V::WindGust10mMs:
        add(kGust);
        break;
      case V::PrecipAccumMm:
      case V::PrecipHourlyMm:
        add(kPrecip);
        break;
      case V::CloudLowPct:
        add(kLow);
        break;
      case V::CloudMiddlePct:
        add(kMid);
        break;
      case V::CloudHighPct:
        add(kHigh);
        break;
      case V::MslpHpa:
        add(kMslp);
        break;
      default:
        break;
    }
  }
  return out;
}

std::vector<std::uint16_t> point_hours_to_load(std::span<const std::uint16_t> hours) {
  // The hour before an asked one is read only where the asked file lacks its last hour's
  // bucket, and then for its precipitation alone.
  std::set<std::uint16_t> out(hours.begin(), hours.end());
  // The set removes repeats and sorts, so {6, 3, 6} loads hours 3 and 6 once each. The repeat is
  // not lost to the caller, whose rows follow the original request list.
  return {out.begin(), out.end()};
}

// Adds the cycle and forecast hours to the run date and formats the result. Cycle 18 with forecast
// hour 30 gives a total of 48, which splits into two days and zero hours: midnight two days after
// the run date.
std::expected<std::string, std::string> point_valid_time_utc(std::string_view date, std::uint8_t cycle_hour,
                                                             std::uint16_t forecast_hour) {
  // The digit check runs before std::stoi, which would otherwise throw on letters; the calendar
  // check then refuses eight digits that name no real day.
  const bool digits =
      date.size() == 8 && std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || !core::parse_cycle_date(date)) return std::unexpected(std::string("invalid date, expected YYYYMMDD"));
  if (cycle_hour > 23) return std::unexpected(std::string("invalid cycle hour"));
  const auto y = std::stoi(std::string(date.substr(0, 4)));
  const auto m = static_cast<unsigned>(std::stoi(std::string(date.substr(4, 2))));
  const auto d = static_cast<unsigned>(std::stoi(std::string(date.substr(6, 2))));
  auto start = core::utc_date_time(y, m, d, 0, 0, 0);
  if (!start) return std::unexpected(std::string("invalid date, expected YYYYMMDD"));
  // The sum needs more than 16 bits: cycle 23 plus forecast hour 65535 is 65558.
  const std::uint32_t total = std::uint32_t{cycle_hour} + forecast_hour;
  const core::UtcDateTime valid =
      core::UtcDateTime::from_unix(start->unix_seconds + std::int64_t{total / 24} * 86400 + (total % 24) * 3600, 0);
  if (core::utc_civil(valid).year > 9999)
    return std::unexpected(std::string("valid time is beyond the calendar range"));
  return core::rfc3339_utc_text(valid);
}

namespace {

// This exact text also identifies the blocker later: settle_run_total_blocker compares a blocker's
// reason with it. The loader must keep using this function for the two to match.
std::string missing_selector_text(const FieldSelector& s) {
  return "missing GRIB message for selector " + core::field_selector_key(s);
}

}  // namespace

// Names the first gap that prevents the sum. For hour 6 lacking the bucket of hour 4, the text
// ends "no 0-6 h run total, and no 3-4 h bucket (f004) to sum it from". The bucket hour must be at
// least 1, since its interval starts one hour earlier.
std::string missing_run_total_text(std::uint16_t hour, std::uint16_t bucket_hour,
                                   const std::optional<std::string>& fetch_failure) {
  // A bucket the server may well have is not told as missing: its fetch failed, and how.
  if (fetch_failure)
    return fmt::format("{}: no 0-{} h run total, and the {}-{} h bucket (f{:03}) could not be fetched ({})",
                       missing_selector_text(kPrecip), hour, bucket_hour - 1, bucket_hour, bucket_hour,
                       io::fetch_failure_outcome(*fetch_failure));
  return fmt::format("{}: no 0-{} h run total, and no {}-{} h bucket (f{:03}) to sum it from",
                     missing_selector_text(kPrecip), hour, bucket_hour - 1, bucket_hour, bucket_hour);
}

// Decides what becomes of the loader's "no run total" blocker once the search for buckets is over.
// Say hour 6 has no total. If its own bucket is missing too, the plain text stays; if bucket 4 is
// the gap and accumulation was asked, the text is replaced to name it; if the buckets suffice, the
// blocker is removed.
void settle_run_total_blocker(std::vector<PointBlocker>& blockers, std::uint16_t hour,
                              std::optional<std::uint16_t> missing_bucket, bool accumulation_asked, bool reported,
                              const std::optional<std::string>& fetch_failure) {
  const std::string generic = missing_selector_text(kPrecip);
  // Matches on hour, absence of a variable and the exact reason, so blockers of other fields in
  // the same hour are left alone. Finding none is normal and changes nothing.
  auto it = std::find_if(blockers.begin(), blockers.end(), [&](const PointBlocker& b) {
    return b.forecast_hour == hour && !b.variable && b.reason == generic;
  });
  if (it == blockers.end()) return;
  // An hour read only beside the asked ones is not named: an asked hour's own blocker names the
  // bucket it lacks.
  if (!reported) {
    blockers.erase(it);
    return;
  }
  // A file with no precipitation at all keeps the plain blocker of its selector.
  if (missing_bucket == hour) return;
  if (missing_bucket && accumulation_asked) {
    it->reason = missing_run_total_text(hour, *missing_bucket, fetch_failure);
  } else {
    // Summed, or only the hourly amount was asked and the hour's own bucket gives it.
    blockers.erase(it);
  }
}

std::vector<std::string> point_variable_patterns(core::ModelId model, std::string_view product) {
  if (model != core::ModelId::Hrrr || product != "sfc") return {};
  return {kHrrrSurfacePatterns.begin(), kHrrrSurfacePatterns.end()};
}

// Follows point_variable_patterns in when it is empty, so a model or product without a pattern
// list gets none here either. Otherwise it narrows the fetch to precipitation for hours read for
// nothing else.
std::vector<std::string> point_precipitation_patterns(core::ModelId model, std::string_view product) {
  if (point_variable_patterns(model, product).empty()) return {};
  return {"APCP:surface"};
}

// Loads one hour: fetch the bytes, take what the field cache has, decode the rest, then read the
// last hour's precipitation bucket. A selector the file lacks becomes a blocker and the load still
// succeeds; a failed fetch or decode is returned as an error. The returned fields are whole grids,
// and sampling at the point is left to the caller.
std::expected<PointHourLoad, std::string> load_point_hour_fields(
    const PointRun& run, std::uint16_t forecast_hour, std::string_view product,
    std::span<const FieldSelector> selectors, const std::filesystem::path& cache_dir, bool use_cache,
    std::optional<std::vector<std::string>> variable_patterns) {
  if (auto ok = models::check_forecast_hour_bound(run.model, forecast_hour); !ok)
    return std::unexpected(ok.error().message());
  io::FetchRequest request;
  request.request = core::ModelRunRequest{run.model, run.cycle, forecast_hour, std::string(product)};
  // No value means the default patterns for the model and product. A list given by the caller is
  // used as it is, even when empty, so an empty list and no value are different requests.
  request.variable_patterns =
      variable_patterns ? std::move(*variable_patterns) : point_variable_patterns(run.model, product);
  request.source_override = run.source;
  const auto fetch_start = std::chrono::steady_clock::now();
  // A fetch-cache hit is read from the mapped entry: the messages below reference its pages
  // instead of a copy of the file in fresh memory.
  auto loaded = io::load_request_buffer(cache_dir, request, use_cache);
  if (!loaded) return std::unexpected(loaded.error().message());
  // Both names refer into `loaded`, which therefore has to stay alive until the fetch record is
  // filled at the end.
  const io::FetchedBytes& fetched = loaded->fetched;
  const core::StorageBuffer& bytes = loaded->bytes;
  PointHourLoad out;
  out.fetch.fetch_ms = core::elapsed_ms(fetch_start);

  const auto extract_start = std::chrono::steady_clock::now();
  std::vector<FieldSelector> to_decode;
  std::uint64_t hits = 0;
  // The hour's fields read together: the grid payload they share is read and checked once, not
  // once a field (each read is two coordinate lists as large as a field).
  std::vector<std::optional<io::CachedSelectedField>> cached(selectors.size());
  // With the cache off, the vector keeps its empty entries and every selector falls through to
  // decoding. The loop below pairs entry i with selector i, so the cached results must come back
  // in selector order.
  if (use_cache) cached = io::read_cached_fields(cache_dir, request, selectors);
  // Cached fields are added first and decoded ones later, so the order of `out.fields` can differ
  // from that of the selectors. Readers must find a field by its selector, not by its position.
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    if (cached[i]) {
      out.fields.push_back(std::move(cached[i]->field));
      ++hits;
    } else {
      to_decode.push_back(selectors[i]);
    }
  }
  if (!to_decode.empty()) {
    const std::string location = fetched.bytes_path.empty() ? fetched.resolved_url : fetched.bytes_path.string();
    auto decoded = io::decode_selected_fields(run.model, bytes, location, to_decode, std::nullopt, forecast_hour);
    if (!decoded) return std::unexpected(decoded.error().message());
    // A field the cache cannot keep is still the decoded field: the store's failure is a
    // warning, as the fetched bytes' is.
    if (use_cache) io::write_cached_fields_or_warn(cache_dir, request, decoded->fields);
    // Moving the fields out has to follow the cache write above, which still needs their contents.
    for (auto& field : decoded->fields) out.fields.push_back(std::move(field));
    for (const FieldSelector& s : decoded->missing) {
      // The run has rained nothing by its first hour: a file of hour 0 without a total is no gap.
      if (forecast_hour == 0 && s == kPrecip) continue;
      out.blockers.push_back({forecast_hour, std::nullopt, missing_selector_text(s)});
      // Records that the file itself lacks a run total, as distinct from a total with no finite
      // value at the point. The later summing step works from this flag. Hour 0 skips it, as no
      // rain has accumulated by then.
      if (s == kPrecip) out.run_total_missing = true;
    }
  }
  // The run total and the last hour's bucket are both "APCP:surface": the selector takes the
  // total, and the bucket is read by its time range for the hourly amount.
  if (forecast_hour >= 1 && std::find(selectors.begin(), selectors.end(), kPrecip) != selectors.end()) {
    // For hour 6 this looks for the 5-6 h amount. Bytes that cannot be parsed into messages leave
    // the bucket empty without an error, but a failure while decoding the interval fails the whole
    // hour.
    if (auto messages = grib::parse_grib2_messages(bytes)) {
      auto bucket =
          io::decode_precipitation_interval(*messages, static_cast<std::uint16_t>(forecast_hour - 1), forecast_hour);
      if (!bucket) return std::unexpected(bucket.error().message());
      out.precip_last_hour = std::move(*bucket);
    }
  }
  out.fetch.forecast_hour = forecast_hour;
  out.fetch.product = std::string(product);
  out.fetch.resolved_source = fetched.resolved_source;
  out.fetch.resolved_url = fetched.resolved_url;
  out.fetch.fetch_cache_hit = fetched.fetch_cache_hit;
  out.fetch.bytes_len = bytes.size();
  out.fetch.extract_ms = core::elapsed_ms(extract_start);
  out.fetch.selected_field_cache_hits = hits;
  // Hits and misses add up to the number of selectors. The hourly bucket is read outside this
  // count and appears in neither.
  out.fetch.selected_field_cache_misses = to_decode.size();
  return out;
}

// Returns the projection only when the winds need turning: the U field is flagged as
// grid-relative, has a projection, and that projection's axes turn. No result means the winds are
// left alone. The U field decides for both components.
std::optional<core::GridProjection> point_wind_grid_projection(std::span<const core::SelectedField2D> fields) {
  for (const core::SelectedField2D& f : fields) {
    if (f.selector != kU10) continue;
    if (f.grid_relative_winds && f.projection && core::grid_axes_turn(*f.projection)) return f.projection;
    return std::nullopt;
  }
  return std::nullopt;
}

// Replaces the sampled U and V with eastward and northward components, using the grid's angle at
// the given position. Both must be present, because each output mixes the two inputs. The samples
// carry no mark of having been turned, so a second call would rotate them again; call it once per
// set of samples.
void turn_point_winds_to_earth(PointHourSamples& samples, std::span<const core::SelectedField2D> fields, double lat_deg,
                               double lon_deg) {
  const auto projection = point_wind_grid_projection(fields);
  if (!projection) return;
  auto u = samples.samples.find(kU10), v = samples.samples.find(kV10);
  if (u == samples.samples.end() || v == samples.samples.end()) return;
  const double a = core::grid_east_angle(*projection, lat_deg, lon_deg);
  if (!std::isfinite(a)) return;
  // The pair is computed in full before either sample is overwritten; storing the new U first
  // would feed it into the calculation of V.
  const core::WindPair e = core::grid_wind_to_earth(a, u->second, v->second);
  u->second = e.u;
  v->second = e.v;
}

// Does the same for lists of points, in place. Entry i of the U and V lists must belong to entry i
// of the latitudes and longitudes, and the lists must be turned just once.
void turn_store_winds_to_earth(std::unordered_map<core::FieldSelector, std::vector<float>>& lists,
                               std::span<const core::SelectedField2D> fields, std::span<const float> lats,
                               std::span<const float> lons) {
  const auto projection = point_wind_grid_projection(fields);
  if (!projection) return;
  auto u = lists.find(kU10), v = lists.find(kV10);
  if (u == lists.end() || v == lists.end()) return;
  core::rotate_grid_winds_to_earth(*projection, lats, lons, u->second, v->second);
}

// Saturation vapor pressure over water in hPa for a temperature in degC: 6.112 at 0 and about
// 23.37 at 20. point_dewpoint_c inverts this expression, so its constants must change together
// with these.
double point_saturation_vapor_pressure_hpa(double t_c) { return 6.112 * std::exp(17.67 * t_c / (t_c + 243.5)); }

// Turns one hour's samples into the requested values. `previous` may be null; when given it must
// be the hour directly before, as the hourly rain subtracts its total without checking the hour.
// Each variable gets an entry in `values`, and an empty one is also listed in `missing`.
PointHourValues compute_point_hour_values(const PointHourSamples& current, const PointHourSamples* previous,
                                          std::span<const PointVariable> variables) {
  PointHourValues out;
  out.grid_point = current.grid_point;
  out.valid_time_utc = current.valid_time_utc;
  out.forecast_hour = current.forecast_hour;
  // The outer optional tells whether the calculation has run, the inner one whether it gave a
  // result. A failed calculation is thus remembered too, and is not repeated for the next variable
  // that needs it.
  std::optional<std::optional<SurfaceThermo>> thermo;  // computed once, when first asked
  auto surface = [&]() -> const std::optional<SurfaceThermo>& {
    if (!thermo) thermo = point_surface_thermo(current);
    return *thermo;
  };
  const auto u = sample(current, kU10), v = sample(current, kV10);
  for (PointVariable var : variables) {
    std::optional<double> value;
    switch (var) {
      case V::Temperature2mC:
        if (auto t = sample(current, kT2m)) value = *t - 273.15;
        break;
      case V::Dewpoint2mC:
        value = point_dewpoint_c(current);
        break;
      case V::Wetbulb2mC:
        if (surface()) value = surface()->wetbulb_c;
        break;
      // The file's humidity is used as it stands. Otherwise it is derived from temperature and
      // dewpoint and capped at 100: 20 and 10 degC give 100 * 12.27 / 23.37, about 52.5 %. In this
      // branch the dewpoint can come from the file alone, because the humidity it could be derived
      // from is absent.
      case V::RelativeHumidity2mPct:
        if (auto rh = sample(current, kRh2m)) {
          value = *rh;
        } else if (auto t = sample(current, kT2m); t) {
          if (auto td = point_dewpoint_c(current)) {
            const double es = point_saturation_vapor_pressure_hpa(*t - 273.15);
            if (es > 0) value = std::min(100.0, 100.0 * point_saturation_vapor_pressure_hpa(*td) / es);
          }
        }
        break;
      case V::WindU10mMs:
        value = u;
        break;
      case V::WindV10mMs:
        value = v;
        break;
      case V::WindSpeed10mMs:
        if (u && v) value = std::sqrt(*u * *u + *v * *v);
        break;
      // The direction is where the wind blows from, hence the negated components. A wind with U =
      // 5 and V = 0 gives atan2(-5, 0), which is -90 degrees, and adding 360 makes it 270, a west
      // wind.
      case V::WindDirection10mDeg:
        if (u && v) {
          double dir = std::atan2(-*u, -*v) * 57.29577951308232;
          if (dir < 0) dir += 360.0;
          value = dir;
        }
        break;
      case V::WindGust10mMs:
        value = sample(current, kGust);
        break;
      case V::PrecipAccumMm:
        value = sample(current, kPrecip);
        break;
      // Sources are tried from most to least direct: the hour's own bucket, the total itself at
      // hour 1, then the difference of two totals. Totals of 12.5 at hour 6 and 10.0 at hour 5
      // give 2.5 mm. Negative results become 0. With neither a bucket nor an earlier total, an
      // hour past the first stays missing, so its run total is not passed off as one hour's rain.
      case V::PrecipHourlyMm: {
        const auto p = sample(current, kPrecip);
        const auto pp = previous ? sample(*previous, kPrecip) : std::nullopt;
        if (current.precip_last_hour) {
          value = std::max(*current.precip_last_hour, 0.0);
        } else if (p && current.forecast_hour == 1) {
          // The 0-1 h total is the first hour's rain; hour 0 has no accumulation to subtract.
          value = std::max(*p, 0.0);
        } else if (pp) {
          if (p) value = std::max(*p - *pp, 0.0);
        } else if (p && current.forecast_hour == 0) {
          value = std::max(*p, 0.0);
        }
        break;
      }
      case V::CloudLowPct:
        value = sample(current, kLow);
        break;
      case V::CloudMiddlePct:
        value = sample(current, kMid);
        break;
      case V::CloudHighPct:
        value = sample(current, kHigh);
        break;
      case V::MslpHpa:
        if (auto p = sample(current, kMslp)) value = *p / 100.0;
        break;
      case V::Vpd2mHpa:
        if (surface()) value = surface()->vpd_hpa;
        break;
      // Vapor pressure deficit times wind speed: 20 hPa with components 3 and 4 m/s (speed 5)
      // gives 100.
      case V::Hdw:
        if (surface() && u && v) value = surface()->vpd_hpa * std::sqrt(*u * *u + *v * *v);
        break;
      case V::FireWeatherComposite:
        if (surface()) value = surface()->fire_weather;
        break;
    }
    const std::string key(info(var).key);
    if (!value) out.missing.push_back(key);
    out.values[key] = value;
  }
  return out;
}

// Shrinks longitude differences to the scale of latitude ones, since meridians draw together
// toward the poles: 0.5 at 60 degrees. The floor of 0.2 takes over beyond about 78.5 degrees, so
// that longitude still counts near a pole.
double point_longitude_scale(double lat_deg) {
  return std::max(std::abs(std::cos(lat_deg * 0.017453292519943295)), 0.2);
}

// Scans all the points and returns the smallest score, which is a squared distance in degrees, not
// a length. It gives no result for empty lists or when no point has usable coordinates. The
// nearest point may still be far off, so callers must test separately that the grid reaches the
// request.
std::optional<NearestIndex> nearest_point_index(std::span<const float> lats, std::span<const float> lons,
                                                double lat_deg, double lon_deg) {
  const std::size_t n = std::min(lats.size(), lons.size());
  const double c = point_longitude_scale(lat_deg);
  std::optional<NearestIndex> best;
  for (std::size_t k = 0; k < n; ++k) {
    // The difference is wrapped into the half-open range from -180 to 180, so grids numbered 0 to
    // 360 work with negative longitudes. A grid point at 359.5 and a request at -0.4 differ by
    // 359.9, which wraps to -0.1.
    double dlon = static_cast<double>(lons[k]) - lon_deg;
    while (dlon <= -180.0) dlon += 360.0;
    while (dlon > 180.0) dlon -= 360.0;
    dlon *= c;
    const double dlat = static_cast<double>(lats[k]) - lat_deg;
    const double d2 = dlon * dlon + dlat * dlat;
    // A point without coordinates (off a projected grid's domain) is never the nearest.
    if (!std::isfinite(d2)) continue;
    // A later point has to be closer by more than 1e-12 to win, so among equal distances the
    // lowest index is kept.
    if (!best || d2 < best->distance_score - 1e-12) best = NearestIndex{k, d2};
  }
  return best;
}

bool point_inside_grid(const core::LatLonGrid& grid, double lat_deg, double lon_deg) {
  // The point as a domain of no extent: the domain rule grows it by 1.5 cells of the grid.
  return grid_reaches_domain(grid.lat(), grid.lon(), grid.nx(), render::GeoBounds{lon_deg, lon_deg, lat_deg, lat_deg});
}

namespace {

// A coordinate as a request gives it: the shortest text that reads back, with at least one
// decimal ("50.0", "-97.25").
std::string coordinate_text(double v) {
  std::string text = fmt::format("{}", v);
  // The letters keep exponent forms, "nan" and "inf" from receiving a decimal: 50 becomes "50.0",
  // while "1e-07" is left alone.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// The field's value at the request's point by its method; none when it is not finite.
std::optional<double> sample_point_field(const core::SelectedField2D& field, const PointTimeseriesRequest& request,
                                         const std::optional<PointGridPoint>& grid_point) {
  // The nearest method reuses the index found on the hour's first grid, so the fields of an hour
  // must share that grid. The size check turns an index beyond a field's values into a missing
  // value. Any other method blends four surrounding points.
  std::optional<double> value;
  if (request.method == core::PointSampleMethod::Nearest) {
    if (grid_point && grid_point->grid_index < field.values.size()) value = field.values[grid_point->grid_index];
  } else {
    auto s = core::sample_grid_point(field.grid, field.values, request.lat_deg, request.lon_deg,
                                     core::PointSampleMethod::InverseDistance4);
    if (s.value) value = *s.value;
  }
  if (value && !std::isfinite(*value)) value.reset();
  return value;
}

// The hours a point series holds: those asked for or needed beside them for their values
// (`asked`, reported), and those read only for the buckets their run totals are summed from.
struct PointSeriesHours {
  // These hours can become rows of the report, and run totals are summed for them alone. `buckets`
  // only lends precipitation to them.
  std::map<std::uint16_t, PointHourSamples> loaded;
  std::map<std::uint16_t, PointHourSamples> buckets;
  // Hours whose file could not be read, either way, with the failure.
  std::set<std::uint16_t> failed;
  // Holds a text only where the load itself returned an error. An hour whose file was read but did
  // not reach the point is in `failed` without an entry here, and failure_of then returns none.
  std::map<std::uint16_t, std::string> failed_why;

  std::optional<std::string> failure_of(std::uint16_t k) const {
    const auto it = failed_why.find(k);
    return it == failed_why.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  // The returned pointer stays valid while other hours are added, because inserting into a
  // std::map does not move its elements.
  const PointHourSamples* find(std::uint16_t k) const {
    if (const auto it = loaded.find(k); it != loaded.end()) return &it->second;
    if (const auto it = buckets.find(k); it != buckets.end()) return &it->second;
    return nullptr;
  }
  // A failed hour counts as loaded, which keeps the later passes from fetching it again. It still
  // reports no total and no bucket.
  bool is_loaded(std::uint16_t k) const { return find(k) != nullptr || failed.contains(k); }
  // This and has_bucket describe what the file holds, or what has been summed for it, not whether
  // there is a finite value at the point.
  bool has_total(std::uint16_t k) const {
    const PointHourSamples* s = find(k);
    return s != nullptr && !s->run_total_missing;
  }
  bool has_bucket(std::uint16_t k) const {
    const PointHourSamples* s = find(k);
    return s != nullptr && s->has_last_hour_bucket;
  }
};

// The run total of each loaded hour whose file has none, summed from the hourly buckets of the
// hours before it; the loader's blocker of that hour is settled by the outcome, and kept only
// for an hour that was asked for.
void sum_point_run_totals(PointSeriesHours& hours, bool accumulation_asked, std::span<const std::uint16_t> asked,
                          std::vector<PointBlocker>& blockers) {
  const auto has_total = [&](std::uint16_t k) { return hours.has_total(k); };
  const auto has_bucket = [&](std::uint16_t k) { return hours.has_bucket(k); };
  // In ascending order: a total summed for one hour is the base of the next one's sum.
  for (auto& [h, samples] : hours.loaded) {
    if (!samples.run_total_missing) continue;
    // The result is either a base hour with the buckets to add to it, or the hour of the bucket
    // that is missing. The lookups below dereference find without a test, so the hours it names
    // must be ones for which these two predicates hold.
    const auto buckets = run_total_buckets(h, has_total, has_bucket);
    const bool reported = std::find(asked.begin(), asked.end(), h) != asked.end();
    settle_run_total_blocker(blockers, h, buckets ? std::nullopt : std::optional<std::uint16_t>(buckets.error()),
                             accumulation_asked, reported, buckets ? std::nullopt : hours.failure_of(buckets.error()));
    if (!buckets) continue;
    // Without a base hour the sum starts at the beginning of the run. If hour 3 has no total and
    // buckets 1, 2 and 3 hold 1.0, 0.5 and 2.0, its total becomes 3.5, and hour 3 can then serve
    // as the base of a later hour.
    std::optional<double> total = 0.0;
    if (buckets->base_hour) total = sample(*hours.find(*buckets->base_hour), kPrecip);
    for (std::uint16_t k : buckets->bucket_hours) {
      const std::optional<double> bucket = hours.find(k)->precip_last_hour;
      // A base or bucket with no value at the point voids the whole sum. Counting it as zero would
      // understate the rain.
      if (!total || !bucket) {
        total.reset();
        break;
      }
      *total += *bucket;
    }
    // Known from here on; a value missing at the point stays missing.
    samples.run_total_missing = false;
    if (total) samples.samples[kPrecip] = *total;
  }
}

// The samples of one loaded hour at the request's point, its valid time aside. None when the
// hour's grid does not reach the point: its nearest point would be the grid's edge, somewhere
// else.
std::optional<PointHourSamples> sample_point_hour(const PointHourLoad& load, const PointTimeseriesRequest& request,
                                                  std::uint16_t h) {
  // Finds the grid point once from the first available field and samples the other fields with it.
  // An hour with no fields, or with an empty grid, still returns samples, just without a grid
  // point.
  PointHourSamples samples;
  samples.forecast_hour = h;
  // The hour's grid: its first field's, or its bucket's where that is all the hour has (only
  // precipitation asked, and no run total in the file).
  const core::SelectedField2D* first = !load.fields.empty()    ? &load.fields.front()
                                       : load.precip_last_hour ? &*load.precip_last_hour
                                                               : nullptr;
  if (first != nullptr) {
    const core::LatLonGrid& grid = first->grid;
    if (grid.nx() * grid.ny() > 0 && !point_inside_grid(grid, request.lat_deg, request.lon_deg)) return std::nullopt;
    if (grid.nx() * grid.ny() > 0) {
      if (auto best = nearest_point_index(grid.lat(), grid.lon(), request.lat_deg, request.lon_deg)) {
        // Grid points are stored row by row, so with nx = 100 index 250 is column 50 of row 2.
        const std::uint64_t k = best->index, nx = grid.nx();
        samples.grid_point = PointGridPoint{k,
                                            k % nx,
                                            k / nx,
                                            static_cast<double>(grid.lat()[k]),
                                            static_cast<double>(grid.lon()[k]),
                                            best->distance_score};
      }
    }
  }
  for (const core::SelectedField2D& field : load.fields)
    if (auto value = sample_point_field(field, request, samples.grid_point)) samples.samples[field.selector] = *value;
  if (load.precip_last_hour)
    samples.precip_last_hour = sample_point_field(*load.precip_last_hour, request, samples.grid_point);
  // Set from the presence of the bucket in the file, because precip_last_hour is also empty when
  // the bucket exists but has no finite value at the point.
  samples.has_last_hour_bucket = load.precip_last_hour.has_value();
  samples.run_total_missing = load.run_total_missing;
  // The nearest grid point's angle, or the asked point's for a blend of four.
  const bool at_grid_point = request.method == core::PointSampleMethod::Nearest && samples.grid_point;
  // Has to follow the sampling loop, which puts U and V in place, and precede any use of them for
  // speed or direction. A blend of four mixes the components as stored in the grid and is turned
  // afterwards.
  turn_point_winds_to_earth(samples, load.fields, at_grid_point ? samples.grid_point->lat_deg : request.lat_deg,
                            at_grid_point ? samples.grid_point->lon_deg : request.lon_deg);
  return samples;
}

}  // namespace

std::string point_outside_grid_text(double lat_deg, double lon_deg, core::ModelId model) {
  return fmt::format("point ({}, {}) is outside the {} grid", coordinate_text(lat_deg), coordinate_text(lon_deg),
                     core::model_id_slug(model));
}

// With a cycle given, the run is built without looking for it, so an absent run shows up later as
// failed hours. Otherwise the latest run is searched for with the largest requested hour, so that
// a run still short of that hour is not chosen. The run's source is taken from the search result,
// not from the argument.
std::expected<ResolvedPointRun, std::string> resolve_point_run(core::ModelId model, core::SourceId source,
                                                               std::string_view date,
                                                               std::optional<std::uint8_t> cycle_utc,
                                                               std::uint16_t largest_hour) {
  ResolvedPointRun out;
  out.product = std::string(models::product_for_kind(model, core::AnalysisKind::SurfaceAnalysis));
  if (cycle_utc) {
    auto cycle = core::new_cycle_spec(date, *cycle_utc);
    if (!cycle) return std::unexpected(cycle.error().message());
    out.run = {std::move(*cycle), source, model};
    return out;
  }
  const std::string products[] = {out.product};
  auto latest = io::find_latest_run_with_products(model, source, date, largest_hour, products);
  if (!latest) return std::unexpected(latest.error().message());
  out.run = {latest->cycle, latest->source, latest->model};
  return out;
}

std::expected<PointTimeseriesReport, std::string> sample_point_timeseries(const PointTimeseriesRequest& request) {
  const auto start = std::chrono::steady_clock::now();
  if (request.forecast_hours.empty())
    return std::unexpected(std::string("point timeseries request requires at least one forecast hour"));
  auto variables = parse_point_variables(request.variables);
  if (!variables) return std::unexpected(variables.error());
  // The empty list was refused above, so dereferencing max_element is valid.
  const std::uint16_t largest = *std::max_element(request.forecast_hours.begin(), request.forecast_hours.end());
  auto resolved = resolve_point_run(request.model, request.source, request.date_yyyymmdd, request.cycle_utc, largest);
  if (!resolved) return std::unexpected(resolved.error());
  const PointRun& run = resolved->run;
  const auto selectors = point_field_selectors(*variables);

  PointTimeseriesReport report;
  PointSeriesHours hours;
  std::map<std::uint16_t, PointHourSamples>& loaded = hours.loaded;
  // Every hour of a run shares the grid: once one hour shows the point off it, the others are
  // not fetched, and each requested hour is blocked by that cause alone.
  bool outside = false;
  const auto block_outside = [&](std::uint16_t h) {
    if (std::find(request.forecast_hours.begin(), request.forecast_hours.end(), h) != request.forecast_hours.end())
      report.blockers.push_back(
          {h, std::nullopt, point_outside_grid_text(request.lat_deg, request.lon_deg, run.model)});
  };
  // Hours arrive in ascending order and without repeats. A failed hour is recorded twice: as a
  // blocker for the caller, and in `hours` so that later passes neither fetch it again nor lose
  // the reason.
  for (std::uint16_t h : point_hours_to_load(request.forecast_hours)) {
    if (outside) {
      block_outside(h);
      continue;
    }
    auto load = load_point_hour_fields(run, h, resolved->product, selectors, request.cache_dir, request.use_cache);
    if (!load) {
      hours.failed.insert(h);
      hours.failed_why.emplace(h, load.error());
      report.blockers.push_back({h, std::nullopt, load.error()});
      continue;
    }
    auto samples = sample_point_hour(*load, request, h);
    if (!samples) {
      // The fetch did take place, so its record is kept, but the blockers of that load are
      // dropped: being off the grid is the one cause worth reporting.
      outside = true;
      report.fetches.push_back(std::move(load->fetch));
      block_outside(h);
      continue;
    }
    auto valid = point_valid_time_utc(run.cycle.date_yyyymmdd, run.cycle.hour_utc, h);
    if (!valid) {
      report.blockers.push_back({h, std::nullopt, valid.error()});
      continue;
    }
    samples->valid_time_utc = std::move(*valid);
    report.fetches.push_back(std::move(load->fetch));
    loaded.emplace(h, std::move(*samples));
    for (auto& b : load->blockers) report.blockers.push_back(std::move(b));
  }

  const bool accumulation_asked = std::find(variables->begin(), variables->end(), V::PrecipAccumMm) != variables->end();
  if (accumulation_asked && !outside) {
    // The run total of an hour whose file has none is the sum of every bucket since the start
    // of the run (or since an hour with a total): the files of the hours between are read for
    // it, asked for or not.
    std::vector<std::uint16_t> missing;
    for (const auto& [h, samples] : loaded)
      if (samples.run_total_missing) missing.push_back(h);
    // The predicates read `hours` live, so each file stored by the last callback is visible when
    // the next hour is considered.
    load_run_total_hours(
        run, resolved->product, request.cache_dir, request.use_cache, missing,
        [&](std::uint16_t k) { return hours.is_loaded(k); }, [&](std::uint16_t k) { return hours.has_total(k); },
        [&](std::uint16_t k) { return hours.has_bucket(k); },
        [&](std::uint16_t k, std::expected<PointHourLoad, std::string> load) {
          // Hours read here go to `buckets` and produce no row, and their own blockers are not
          // reported. A failure is recorded without a blocker too; it surfaces through the text of
          // the asked hour whose sum it prevents.
          std::optional<PointHourSamples> samples;
          if (load) samples = sample_point_hour(*load, request, k);
          if (!samples) {
            hours.failed.insert(k);
            if (!load) hours.failed_why.emplace(k, load.error());
            return;
          }
          report.fetches.push_back(std::move(load->fetch));
          hours.buckets.emplace(k, std::move(*samples));
        });
  }
  // The hourly amount of an asked hour whose file has its run total but no bucket of the last
  // hour is the difference of two totals: the hour before is read for its precipitation alone,
  // and only then.
  const bool hourly_asked = std::find(variables->begin(), variables->end(), V::PrecipHourlyMm) != variables->end();
  if (hourly_asked && !outside) {
    // Hours 0 and 1 need no earlier total, so the search starts at 2. If hour 6 has its total but
    // no 5-6 h bucket, hour 5 is added, unless an earlier pass has already read it or failed to.
    std::vector<std::uint16_t> before;
    for (const auto& [h, samples] : loaded)
      if (h >= 2 && !samples.has_last_hour_bucket && !samples.run_total_missing &&
          !hours.is_loaded(static_cast<std::uint16_t>(h - 1)))
        before.push_back(static_cast<std::uint16_t>(h - 1));
    const core::FieldSelector precip = kPrecip;
    for (const std::uint16_t k : before) {
      auto load = load_point_hour_fields(run, k, resolved->product, std::span<const core::FieldSelector>(&precip, 1),
                                         request.cache_dir, request.use_cache,
                                         point_precipitation_patterns(run.model, resolved->product));
      std::optional<PointHourSamples> samples;
      if (load) samples = sample_point_hour(*load, request, k);
      // No blocker is added here; the asked hour simply has its hourly amount listed as missing.
      if (!samples) continue;
      report.fetches.push_back(std::move(load->fetch));
      hours.buckets.emplace(k, std::move(*samples));
    }
  }
  // Must run after the passes that add buckets and before the rows below, which read the totals it
  // stores.
  sum_point_run_totals(hours, accumulation_asked, request.forecast_hours, report.blockers);

  // Rows follow the request's own order, and an hour asked for twice gets two rows.
  for (std::uint16_t h : request.forecast_hours) {
    if (auto it = loaded.find(h); it != loaded.end()) {
      // The test for hour 0 keeps the subtraction from wrapping to 65535. The earlier hour may
      // come from either map, so one read just for its precipitation serves as well.
      const PointHourSamples* prev = h == 0 ? nullptr : hours.find(static_cast<std::uint16_t>(h - 1));
      report.hours.push_back(compute_point_hour_values(it->second, prev, *variables));
      continue;
    }
    auto valid = point_valid_time_utc(run.cycle.date_yyyymmdd, run.cycle.hour_utc, h);
    if (!valid) return std::unexpected(valid.error());
    PointHourValues row;
    row.valid_time_utc = std::move(*valid);
    row.forecast_hour = h;
    // An hour without data still gets an entry for each variable, so that all rows have the same
    // keys.
    for (PointVariable v : *variables) {
      row.values[std::string(info(v).key)] = std::nullopt;
      row.missing.emplace_back(info(v).key);
    }
    report.hours.push_back(std::move(row));
  }
  // Reports the run that was resolved, so the cycle and source here may be ones the request did
  // not name.
  report.run = {run.cycle.date_yyyymmdd, resolved->product, run.source, run.model, run.cycle.hour_utc};
  report.point = {request.lat_deg, request.lon_deg};
  report.method = request.method;
  report.variables = describe_point_variables(*variables);
  report.total_ms = core::elapsed_ms(start);
  return report;
}

}  // namespace velmor::products
