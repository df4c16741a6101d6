#pragma once
// The point time-series request record and the two point reports as JSON: the sample report
// (per-request sampling and store sampling) and the warm-up report of a point store.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/json.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/products/point_timeseries/point_store.hpp"
#include "velmor/products/point_timeseries/point_timeseries.hpp"

namespace velmor::python {

// The request of sample_point_timeseries_json and `sample-point-timeseries`: fifteen optional
// fields, null counting as absent; defaults are the runner's.
struct SamplePointTimeseriesRequestJson {
  std::optional<std::string> model;
  std::optional<std::string> date_yyyymmdd;  // alias "date"
  std::optional<std::uint8_t> cycle_utc;     // alias "cycle"
  std::optional<std::string> source;
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<core::GeoPoint> point;
  std::optional<std::uint16_t> forecast_hour_start;  // aliases "forecastHourStart", "fhour_start"
  std::optional<std::uint16_t> forecast_hour_end;    // aliases "forecastHourEnd", "fhour_end"
  std::optional<std::vector<std::uint16_t>> forecast_hours;
  std::optional<std::vector<std::string>> variables;
  std::optional<std::filesystem::path> cache_dir;
  std::optional<bool> use_cache;
  std::optional<bool> no_cache;
  std::optional<std::string> method;
  // Not a key: what the request asks that the run will not do (unknown keys, options a
  // request file replaces), for standard error.
  std::vector<std::string> warnings;
  bool operator==(const SamplePointTimeseriesRequestJson&) const = default;
};

core::JsonResult<SamplePointTimeseriesRequestJson> parse_sample_point_timeseries_request(std::string_view text);

// The request of warm_point_timeseries_store_json: twelve optional fields, null counting as
// absent; defaults are the handler's.
struct WarmPointTimeseriesStoreRequestJson {
  std::optional<std::string> model;
  std::optional<std::string> date_yyyymmdd;          // alias "date"
  std::optional<std::uint8_t> cycle_utc;             // alias "cycle"
  std::optional<std::uint16_t> forecast_hour_start;  // aliases "forecastHourStart", "fhour_start"
  std::optional<std::uint16_t> forecast_hour_end;    // aliases "forecastHourEnd", "fhour_end"
  std::optional<std::vector<std::uint16_t>> forecast_hours;
  std::optional<std::vector<double>> bounds;
  std::optional<std::vector<std::string>> variables;
  std::optional<std::string> source;
  std::optional<std::filesystem::path> cache_dir;
  std::optional<bool> use_cache;
  std::optional<bool> no_cache;
  // Not a key: the request's unknown keys, for the report.
  std::vector<std::string> warnings;
  bool operator==(const WarmPointTimeseriesStoreRequestJson&) const = default;
};

core::JsonResult<WarmPointTimeseriesStoreRequestJson> parse_warm_point_timeseries_store_request(std::string_view text);

// The request of sample_point_timeseries_store_json.
struct SamplePointTimeseriesStoreRequestJson {
  std::optional<std::string> store_id;
  std::optional<core::GeoPoint> point;
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<std::string> method;
  std::optional<std::uint16_t> forecast_hour_start;  // aliases "forecastHourStart", "fhour_start"
  std::optional<std::uint16_t> forecast_hour_end;    // aliases "forecastHourEnd", "fhour_end"
  std::optional<std::vector<std::uint16_t>> forecast_hours;
  // Not a key: the request's unknown keys, for the report.
  std::vector<std::string> warnings;
  bool operator==(const SamplePointTimeseriesStoreRequestJson&) const = default;
};

core::JsonResult<SamplePointTimeseriesStoreRequestJson> parse_sample_point_timeseries_store_request(
    std::string_view text);

// The method text: ASCII lower-cased, "_" to "-"; "nearest", "nearest-cell", "idw", "idw4",
// "inverse-distance", "inverse-distance-4". Anything else fails with "unsupported point sample
// method '<normalised>'; expected nearest or inverse-distance-4".
std::expected<core::PointSampleMethod, std::string> parse_point_sample_method(std::string_view text);

// The point, then `lat`/`lon`; the hours: `forecast_hours` sorted and deduplicated when not
// empty, else the start..end range (0 and 48 by default). Fails with the runner's texts.
std::expected<core::GeoPoint, std::string> point_request_point(const SamplePointTimeseriesRequestJson& request);
std::expected<std::vector<std::uint16_t>, std::string> point_request_hours(
    const SamplePointTimeseriesRequestJson& request);

// The hour rule of every point request: `forecast_hours` sorted and deduplicated when not
// empty (start and end then ignored), else start (0) to end (48) inclusive, refused with
// "forecast_hour_start must be <= forecast_hour_end" when end comes first.
std::expected<std::vector<std::uint16_t>, std::string> resolve_forecast_hours(
    const std::optional<std::vector<std::uint16_t>>& forecast_hours, std::optional<std::uint16_t> start,
    std::optional<std::uint16_t> end);

// The point, else `lat` and `lon` together; else "<command> request requires
// point={lat_deg,lon_deg} or lat/lon".
std::expected<core::GeoPoint, std::string> resolve_request_point(const std::optional<core::GeoPoint>& point,
                                                                 std::optional<double> lat, std::optional<double> lon,
                                                                 std::string_view command);

// "nearest" or "inverse_distance4".
std::string_view point_sample_method_text(core::PointSampleMethod method);

// The report, with the request's own warnings (unknown keys, replaced options) last when there
// are any.
std::string serialize_point_timeseries_report(const products::PointTimeseriesReport& report,
                                              std::span<const std::string> warnings = {});
std::string serialize_point_store_warm_report(const products::PointStoreWarmReport& report,
                                              std::span<const std::string> warnings = {});

}  // namespace velmor::python
