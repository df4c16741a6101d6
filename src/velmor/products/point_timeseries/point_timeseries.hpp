#pragma once
// Point time series: the point variables a caller can ask for, the model fields they need, the
// loading of one forecast hour through the fetch cache and the decoded-field cache, and the
// sampling of a run at one geographic point over a list of forecast hours. Pure functions and
// one blocking loader; no state of its own.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/ids.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/core/selectors.hpp"

namespace velmor::products {

enum class PointVariable : std::uint8_t {
  Temperature2mC,
  Dewpoint2mC,
  Wetbulb2mC,
  RelativeHumidity2mPct,
  WindU10mMs,
  WindV10mMs,
  WindSpeed10mMs,
  WindDirection10mDeg,
  WindGust10mMs,
  PrecipAccumMm,
  PrecipHourlyMm,
  CloudLowPct,
  CloudMiddlePct,
  CloudHighPct,
  MslpHpa,
  Vpd2mHpa,
  Hdw,
  FireWeatherComposite,
};
inline constexpr std::size_t kPointVariableCount = 18;

struct PointVariableDescriptor {
  std::string slug, label, units;
  bool operator==(const PointVariableDescriptor&) const = default;
};

std::string_view point_variable_key(PointVariable variable);
// The 16 variables of a request that names none: all but the wind components.
std::span<const PointVariable> default_point_variables();
// Names in order of first appearance, duplicates (after alias resolution) dropped; an empty list
// gives the defaults. The first name that matches nothing fails with
// "unsupported point-timeseries variable '<name>'", the name as given.
std::expected<std::vector<PointVariable>, std::string> parse_point_variables(std::span<const std::string> names);
std::vector<PointVariableDescriptor> describe_point_variables(std::span<const PointVariable> variables);
// The fields the variables need, without duplicates, thermodynamic inputs first.
std::vector<core::FieldSelector> point_field_selectors(std::span<const PointVariable> variables);
// The requested hours, ascending, without duplicates: the hours loaded with every field. (The
// hour before one whose file lacks its last hour's bucket is read later, for its precipitation
// alone, only where needed.)
std::vector<std::uint16_t> point_hours_to_load(std::span<const std::uint16_t> hours);
// "YYYY-MM-DDTHH:MM:SSZ" of cycle date + cycle hour + forecast hour. A date that is not a real
// eight-digit YYYYMMDD day fails with "invalid date, expected YYYYMMDD"; a cycle hour above 23
// with "invalid cycle hour"; an instant past year 9999 with "valid time is beyond the calendar
// range" (never a wrapped date).
std::expected<std::string, std::string> point_valid_time_utc(std::string_view date_yyyymmdd, std::uint8_t cycle_hour,
                                                             std::uint16_t forecast_hour);

struct PointBlocker {
  std::optional<std::uint16_t> forecast_hour;
  std::optional<std::string> variable;
  std::string reason;
  bool operator==(const PointBlocker&) const = default;
};

struct PointFetchRecord {
  std::uint16_t forecast_hour = 0;
  std::string product;
  core::SourceId resolved_source = core::SourceId::Aws;
  std::string resolved_url;
  bool fetch_cache_hit = false;
  std::uint64_t bytes_len = 0;
  core::DurationMs fetch_ms = 0;
  core::DurationMs extract_ms = 0;
  std::uint64_t selected_field_cache_hits = 0;
  std::uint64_t selected_field_cache_misses = 0;
};

// The run a point series is loaded from.
struct PointRun {
  core::CycleSpec cycle;
  core::SourceId source = core::SourceId::Aws;
  core::ModelId model = core::ModelId::Hrrr;
};

struct PointHourLoad {
  PointFetchRecord fetch;
  // Decoded-field cache hits in selector order, then the freshly decoded fields.
  std::vector<core::SelectedField2D> fields;
  // One per selector the file has no message for.
  std::vector<PointBlocker> blockers;
  // The precipitation of the hour's last hour alone (the file's (N-1)-N h message), when
  // precipitation is asked for and the file has one.
  std::optional<core::SelectedField2D> precip_last_hour;
  // Precipitation was asked for and the file has no run total (0-N h message); its blocker is
  // among `blockers` until the caller sums the run total from the hourly buckets.
  bool run_total_missing = false;
};

// The hourly buckets that make the run total of `hour` (from 1) where its file has no 0-N h
// message: each hour's own (k-1)-k h bucket, from `hour` down to the first earlier hour that
// has a run total (`base_hour`), or down to hour 1 (no base: the run starts at 0). Fails with
// the first hour, counted down, whose bucket is not there.
struct RunTotalBuckets {
  std::optional<std::uint16_t> base_hour;
  std::vector<std::uint16_t> bucket_hours;
};
template <class HasTotal, class HasBucket>
std::expected<RunTotalBuckets, std::uint16_t> run_total_buckets(std::uint16_t hour, HasTotal has_total,
                                                                HasBucket has_bucket) {
  RunTotalBuckets out;
  for (std::uint16_t k = hour; k >= 1; --k) {
    if (k != hour && has_total(k)) {
      out.base_hour = k;
      break;
    }
    if (!has_bucket(k)) return std::unexpected(k);
    out.bucket_hours.push_back(k);
  }
  return out;
}

// The first hour, counted down from `hour`, that the run total of `hour` (whose file has no 0-N h
// message) needs and that is not loaded yet: its file gives the sum a bucket, or a run total to
// start from. None once the loaded hours settle the sum, whether or not it can be made.
template <class IsLoaded, class HasTotal, class HasBucket>
std::optional<std::uint16_t> next_run_total_hour_to_load(std::uint16_t hour, IsLoaded is_loaded, HasTotal has_total,
                                                         HasBucket has_bucket) {
  for (std::uint16_t k = hour; k >= 1; --k) {
    if (!is_loaded(k)) return k;
    if ((k != hour && has_total(k)) || !has_bucket(k)) return std::nullopt;
  }
  return std::nullopt;
}

// The point series' blocker of an hour whose run total is neither in its file nor summable:
// names the missing 0-N h message and the bucket that the sum lacks.
// Where the bucket's file could not be fetched (`fetch_failure`, the fetch's error), it says
// so with what each source answered instead of calling the bucket missing.
std::string missing_run_total_text(std::uint16_t hour, std::uint16_t bucket_hour,
                                   const std::optional<std::string>& fetch_failure = std::nullopt);

// Settles the loader's blocker of hour `hour`'s missing run total: dropped for an hour not
// `reported` (read only for the asked hours' values), kept as it is when the hour's own file
// has no bucket either, dropped when the total was summed (`missing_bucket` none) or only the
// hourly amount is asked, else replaced by missing_run_total_text.
void settle_run_total_blocker(std::vector<PointBlocker>& blockers, std::uint16_t hour,
                              std::optional<std::uint16_t> missing_bucket, bool accumulation_asked, bool reported,
                              const std::optional<std::string>& fetch_failure = std::nullopt);

// The .idx patterns fetched for a point hour: the fixed 15 of an HRRR "sfc" file, else none
// (the whole file).
std::vector<std::string> point_variable_patterns(core::ModelId model, std::string_view product);

// The .idx patterns fetched for an hour read only for its precipitation (a bucket a run total
// is summed from): "APCP:surface" where the point hours are fetched by patterns, else none.
std::vector<std::string> point_precipitation_patterns(core::ModelId model, std::string_view product);

// The fields of `selectors` at one hour, fetched by `variable_patterns` (by default
// point_variable_patterns).
std::expected<PointHourLoad, std::string> load_point_hour_fields(
    const PointRun& run, std::uint16_t forecast_hour, std::string_view product,
    std::span<const core::FieldSelector> selectors, const std::filesystem::path& cache_dir, bool use_cache,
    std::optional<std::vector<std::string>> variable_patterns = std::nullopt);

// The hours below the loaded ones whose files the run totals of the loaded hours are summed
// from, loaded for their precipitation alone (point_precipitation_patterns): for each hour of
// `missing` (ascending, each with no 0-N h message), every hour from it down to the nearest
// one with a run total, or to hour 1, that `is_loaded` does not know yet, whether or not it
// was asked for. `take` receives each hour's load (or its failure: the hour has no bucket)
// and must make `is_loaded` true of it.
template <class IsLoaded, class HasTotal, class HasBucket, class Take>
void load_run_total_hours(const PointRun& run, std::string_view product, const std::filesystem::path& cache_dir,
                          bool use_cache, std::span<const std::uint16_t> missing, IsLoaded is_loaded,
                          HasTotal has_total, HasBucket has_bucket, Take take) {
  const core::FieldSelector precip{core::CanonicalField::TotalPrecipitation, core::VerticalLevel::surface(), {}};
  for (const std::uint16_t h : missing) {
    while (const auto k = next_run_total_hour_to_load(h, is_loaded, has_total, has_bucket)) {
      take(*k, load_point_hour_fields(run, *k, product, std::span<const core::FieldSelector>(&precip, 1), cache_dir,
                                      use_cache, point_precipitation_patterns(run.model, product)));
    }
  }
}

struct PointGridPoint {
  std::uint64_t grid_index = 0, i = 0, j = 0;
  double lat_deg = 0, lon_deg = 0;
  // Squared scaled degree distance to the requested point.
  double distance_score = 0;
  bool operator==(const PointGridPoint&) const = default;
};

struct PointHourSamples {
  std::optional<PointGridPoint> grid_point;
  std::string valid_time_utc;
  // Finite values only.
  std::unordered_map<core::FieldSelector, double> samples;
  // The sampled precipitation of the last hour alone, from the file's one-hour message.
  std::optional<double> precip_last_hour;
  std::uint16_t forecast_hour = 0;
  // What the file held of precipitation: a (N-1)-N h bucket, and no 0-N h run total.
  bool has_last_hour_bucket = false;
  bool run_total_missing = false;
};

// The projection to turn an hour's 10 m winds with: the u field's, when it says its
// components lie along the axes of a grid that turns; none when they are east and north.
std::optional<core::GridProjection> point_wind_grid_projection(std::span<const core::SelectedField2D> fields);

// Turns the sampled 10 m u and v to east and north by the grid's angle at (lat, lon), the
// sampled point, when the hour's fields are grid-relative (a pair missing one half stays).
void turn_point_winds_to_earth(PointHourSamples& samples, std::span<const core::SelectedField2D> fields, double lat_deg,
                               double lon_deg);

// The same for the 10 m wind lists of a store hour, by the angle at each store point.
void turn_store_winds_to_earth(std::unordered_map<core::FieldSelector, std::vector<float>>& lists,
                               std::span<const core::SelectedField2D> fields, std::span<const float> lats,
                               std::span<const float> lons);

struct PointHourValues {
  std::optional<PointGridPoint> grid_point;
  std::string valid_time_utc;
  // Keys without a value, in variable order.
  std::vector<std::string> missing;
  // Every variable's key, sorted; none for the missing ones.
  std::map<std::string, std::optional<double>> values;
  std::uint16_t forecast_hour = 0;
};

// Saturation vapour pressure (hPa) over water, t in degC: 6.112 exp(17.67 t / (t + 243.5)).
double point_saturation_vapor_pressure_hpa(double t_c);

// The variables of one hour from its samples (and the previous hour's, for hourly
// precipitation). Never fails: what cannot be computed is missing. The accumulation is the run
// total (0-N h); the hourly amount is the file's one-hour message where it has one, else the
// difference of the run totals of this and the previous hour, and at hour 1 the 0-1 h total.
PointHourValues compute_point_hour_values(const PointHourSamples& current, const PointHourSamples* previous,
                                          std::span<const PointVariable> variables);

// max(|cos lat|, 0.2): the weight of a longitude degree against a latitude degree.
double point_longitude_scale(double lat_deg);
// The nearest of `lats`/`lons` (parallel lists) to the point under the scaled metric, the
// longitude difference brought into (−180, 180]; ties within 1e-12 keep the lower index.
// Returns the index and the squared distance; none for empty lists.
struct NearestIndex {
  std::size_t index = 0;
  double distance_score = 0;
};
std::optional<NearestIndex> nearest_point_index(std::span<const float> lats, std::span<const float> lons,
                                                double lat_deg, double lon_deg);

// Whether (lat, lon) lies on the grid, by the rule the maps use for domains: some finite grid
// point within 1.5 grid cells of it. A point off the grid has no value there, only the edge's.
bool point_inside_grid(const core::LatLonGrid& grid, double lat_deg, double lon_deg);
// "point (50.0, 10.0) is outside the hrrr grid".
std::string point_outside_grid_text(double lat_deg, double lon_deg, core::ModelId model);

struct PointRunInfo {
  std::string date_yyyymmdd;
  std::string surface_product;
  core::SourceId source = core::SourceId::Aws;
  core::ModelId model = core::ModelId::Hrrr;
  std::uint8_t cycle_utc = 0;
};

struct PointTimeseriesReport {
  std::uint32_t schema_version = 1;
  PointRunInfo run;
  core::GeoPoint point;
  core::PointSampleMethod method = core::PointSampleMethod::Nearest;
  std::vector<PointVariableDescriptor> variables;
  std::vector<PointHourValues> hours;
  std::vector<PointFetchRecord> fetches;
  std::vector<PointBlocker> blockers;
  core::DurationMs total_ms = 0;
};

struct PointTimeseriesRequest {
  std::string date_yyyymmdd;
  std::vector<std::uint16_t> forecast_hours;
  std::vector<std::string> variables;
  std::filesystem::path cache_dir;
  double lat_deg = 0, lon_deg = 0;
  std::optional<std::uint8_t> cycle_utc;
  bool use_cache = true;
  core::PointSampleMethod method = core::PointSampleMethod::Nearest;
  core::SourceId source = core::SourceId::Aws;
  core::ModelId model = core::ModelId::Hrrr;
};

// The surface product of the model and the run: the given cycle, or the newest one of the date
// whose surface product answers for `largest_hour`.
struct ResolvedPointRun {
  PointRun run;
  std::string product;
};
std::expected<ResolvedPointRun, std::string> resolve_point_run(core::ModelId model, core::SourceId source,
                                                               std::string_view date_yyyymmdd,
                                                               std::optional<std::uint8_t> cycle_utc,
                                                               std::uint16_t largest_hour);

std::expected<PointTimeseriesReport, std::string> sample_point_timeseries(const PointTimeseriesRequest& request);

}  // namespace velmor::products
