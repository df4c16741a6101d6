/*
 * Reads the three point time-series requests from JSON, settles their point, hours and sampling
 * method, and writes the sample and warm-up reports. Parsing only fills optional fields; ranges
 * and defaults are applied afterwards by the resolve functions, so a parsed request is not yet a
 * valid one. On the way out, product records are first copied into plain report records, which the
 * shared field writers then put into the document. The functions keep no state between calls apart
 * from the field tables, each built once.
 */
#include "velmor/python/point_timeseries_json.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velmor/core/json_record.hpp"
#include "velmor/python/cli/run_outcome.hpp"
#include "velmor/python/records.hpp"
#include "velmor/python/reports.hpp"
#include "velmor/python/request_warnings.hpp"

namespace velmor::python {

using core::json_field;
using core::JsonRecord;
using core::JsonResult;
using core::JsonWriter;

namespace {

// The `point` member of a point request, read by the point reader.
template <class R>
core::JsonField<R> point_field() {
  // Shared by the requests that take a `point`, so both read it by the same rules. A malformed
  // point fails the parse with the point reader's own error, and `out.point` is set only after a
  // successful read.
  return core::JsonField<R>("point", core::JsonNeed::Optional, [](core::JsonReader& r, R& out) -> JsonResult<void> {
    auto point = deserialize_geo_point(r);
    if (!point) return std::unexpected(point.error());
    out.point = *point;
    return {};
  });
}

}  // namespace

JsonResult<SamplePointTimeseriesRequestJson> parse_sample_point_timeseries_request(std::string_view text) {
  using R = SamplePointTimeseriesRequestJson;
  // Built on the first call and reused by later ones; initialisation of a function-local static is
  // thread-safe, and the table is const afterwards. A new request field needs an entry here as
  // well as a struct member, or its key is not read into the struct.
  static const JsonRecord<R> rec =
      JsonRecord<R>(
          "SamplePointTimeseriesRequestJson",
          {
              json_field("model", &R::model),
              json_field("date_yyyymmdd", &R::date_yyyymmdd).alias("date"),
              json_field("cycle_utc", &R::cycle_utc).alias("cycle"),
              json_field("source", &R::source),
              json_field("lat", &R::lat),
              json_field("lon", &R::lon),
              point_field<R>(),
              json_field("forecast_hour_start", &R::forecast_hour_start)
                  .alias("forecastHourStart")
                  .alias("fhour_start"),
              json_field("forecast_hour_end", &R::forecast_hour_end).alias("forecastHourEnd").alias("fhour_end"),
              json_field("forecast_hours", &R::forecast_hours),
              json_field("variables", &R::variables),
              json_field("cache_dir", &R::cache_dir),
              json_field("use_cache", &R::use_cache),
              json_field("no_cache", &R::no_cache),
              json_field("method", &R::method),
          })
          .all_defaulted();
  return with_key_warnings(rec, text);
}

JsonResult<WarmPointTimeseriesStoreRequestJson> parse_warm_point_timeseries_store_request(std::string_view text) {
  using R = WarmPointTimeseriesStoreRequestJson;
  // `bounds` is read as a plain list of numbers: neither its length nor its order is checked at
  // this stage.
  static const JsonRecord<R> rec =
      JsonRecord<R>(
          "WarmPointTimeseriesStoreRequestJson",
          {
              json_field("model", &R::model),
              json_field("date_yyyymmdd", &R::date_yyyymmdd).alias("date"),
              json_field("cycle_utc", &R::cycle_utc).alias("cycle"),
              json_field("forecast_hour_start", &R::forecast_hour_start)
                  .alias("forecastHourStart")
                  .alias("fhour_start"),
              json_field("forecast_hour_end", &R::forecast_hour_end).alias("forecastHourEnd").alias("fhour_end"),
              json_field("forecast_hours", &R::forecast_hours),
              json_field("bounds", &R::bounds),
              json_field("variables", &R::variables),
              json_field("source", &R::source),
              json_field("cache_dir", &R::cache_dir),
              json_field("use_cache", &R::use_cache),
              json_field("no_cache", &R::no_cache),
          })
          .all_defaulted();
  return with_key_warnings(rec, text);
}

JsonResult<SamplePointTimeseriesStoreRequestJson> parse_sample_point_timeseries_store_request(std::string_view text) {
  using R = SamplePointTimeseriesStoreRequestJson;
  // There are no model, date or cycle keys here, because the warmed store already fixes the run;
  // the request only picks a store, a place, a method and hours.
  static const JsonRecord<R> rec =
      JsonRecord<R>(
          "SamplePointTimeseriesStoreRequestJson",
          {
              json_field("store_id", &R::store_id),
              point_field<R>(),
              json_field("lat", &R::lat),
              json_field("lon", &R::lon),
              json_field("method", &R::method),
              json_field("forecast_hour_start", &R::forecast_hour_start)
                  .alias("forecastHourStart")
                  .alias("fhour_start"),
              json_field("forecast_hour_end", &R::forecast_hour_end).alias("forecastHourEnd").alias("fhour_end"),
              json_field("forecast_hours", &R::forecast_hours),
          })
          .all_defaulted();
  return with_key_warnings(rec, text);
}

// Normalising first lets one comparison cover the spelling variants: "Nearest_Cell" becomes
// "nearest-cell" and matches. Spaces are not trimmed, so " idw" is refused.
std::expected<core::PointSampleMethod, std::string> parse_point_sample_method(std::string_view text) {
  std::string norm(text);
  for (char& c : norm) {
    // Plain ASCII arithmetic, so the result does not depend on the process locale and bytes
    // outside A-Z stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  if (norm == "nearest" || norm == "nearest-cell") return core::PointSampleMethod::Nearest;
  if (norm == "idw" || norm == "idw4" || norm == "inverse-distance" || norm == "inverse-distance-4")
    return core::PointSampleMethod::InverseDistance4;
  // Only the two canonical names are offered as suggestions, though more aliases are accepted
  // above.
  static constexpr std::string_view kMethods[] = {"nearest", "inverse-distance-4"};
  return std::unexpected("unsupported point sample method '" + echoed_name(norm) + "'" +
                         did_you_mean_note(norm, kMethods) + "; expected nearest or inverse-distance-4");
}

// `point` wins outright when it is given, even if lat and lon are there too. A lone lat or a lone
// lon counts as no point at all.
std::expected<core::GeoPoint, std::string> resolve_request_point(const std::optional<core::GeoPoint>& point,
                                                                 std::optional<double> lat, std::optional<double> lon,
                                                                 std::string_view command) {
  std::optional<core::GeoPoint> p = point;
  if (!p && lat && lon) p = core::GeoPoint{*lat, *lon};
  if (!p) return std::unexpected(std::string(command) + " request requires point={lat_deg,lon_deg} or lat/lon");
  // A point no grid can hold (NaN included) is refused here, not sought in the files.
  if (!(p->lat_deg >= -90.0 && p->lat_deg <= 90.0))
    return std::unexpected(fmt::format("latitude {} is outside -90..90", p->lat_deg));
  // The range admits both longitude conventions, -180..180 and 0..360. The value is passed on
  // unchanged: 262.5 is accepted and stays 262.5, it is not turned into -97.5.
  if (!(p->lon_deg >= -180.0 && p->lon_deg <= 360.0))
    return std::unexpected(fmt::format("longitude {} is outside -180..360", p->lon_deg));
  return *p;
}

std::expected<core::GeoPoint, std::string> point_request_point(const SamplePointTimeseriesRequestJson& request) {
  return resolve_request_point(request.point, request.lat, request.lon, "sample-point-timeseries");
}

std::expected<std::vector<std::uint16_t>, std::string> resolve_forecast_hours(
    const std::optional<std::vector<std::uint16_t>>& forecast_hours, std::optional<std::uint16_t> start_hour,
    std::optional<std::uint16_t> end_hour) {
  // An empty list counts as absent and falls through to the range.
  if (forecast_hours && !forecast_hours->empty()) {
    std::vector<std::uint16_t> hours = *forecast_hours;
    // Sorting has to come first, since std::unique drops only adjacent duplicates: 12, 3, 12, 6
    // becomes 3, 6, 12, 12 and then 3, 6, 12.
    std::sort(hours.begin(), hours.end());
    hours.erase(std::unique(hours.begin(), hours.end()), hours.end());
    return hours;
  }
  // Each end takes its default separately, so a start of 50 with no end is compared with 48 and
  // refused, while an end of 6 with no start gives the seven hours 0 to 6.
  const std::uint16_t start = start_hour.value_or(0);
  const std::uint16_t end = end_hour.value_or(48);
  if (end < start) return std::unexpected(std::string("forecast_hour_start must be <= forecast_hour_end"));
  std::vector<std::uint16_t> hours;
  // The counter is wider than the hours on purpose: with an end of 65535 a 16-bit counter would
  // wrap to 0 and the loop would not end.
  for (std::uint32_t h = start; h <= end; ++h) hours.push_back(static_cast<std::uint16_t>(h));
  return hours;
}

std::expected<std::vector<std::uint16_t>, std::string> point_request_hours(
    const SamplePointTimeseriesRequestJson& request) {
  return resolve_forecast_hours(request.forecast_hours, request.forecast_hour_start, request.forecast_hour_end);
}

std::string_view point_sample_method_text(core::PointSampleMethod method) {
  return method == core::PointSampleMethod::Nearest ? "nearest" : "inverse_distance4";
}

namespace {

// The braces fill PointRun by position, so this order has to follow its member declarations. The
// same holds for the variable, fetch and blocker records below.
PointRun run_record(const products::PointRunInfo& run) {
  return {run.model, run.date_yyyymmdd, run.cycle_utc, run.source, run.surface_product};
}

std::vector<PointVariable> variable_records(const std::vector<products::PointVariableDescriptor>& variables) {
  std::vector<PointVariable> out;
  for (const auto& v : variables) out.push_back({v.slug, v.label, v.units});
  return out;
}

std::vector<PointFetch> fetch_records(const std::vector<products::PointFetchRecord>& fetches) {
  std::vector<PointFetch> out;
  for (const auto& f : fetches)
    out.push_back({f.forecast_hour, f.product, f.resolved_source, f.resolved_url, f.fetch_cache_hit, f.bytes_len,
                   f.fetch_ms, f.extract_ms, f.selected_field_cache_hits, f.selected_field_cache_misses});
  return out;
}

// Each blocker keeps its raw reason and gains a reworded one. The run's model, date, cycle and
// source, plus the hour when known, are handed over as context for that wording.
std::vector<PointBlocker> blocker_records(const std::vector<products::PointBlocker>& blockers,
                                          const products::PointRunInfo& run) {
  std::vector<PointBlocker> out;
  for (const auto& b : blockers) {
    core::JsonValue where = core::JsonValue::object();
    where.set("model", core::JsonValue(std::string(core::model_id_slug(run.model))));
    where.set("date_yyyymmdd", core::JsonValue(run.date_yyyymmdd));
    where.set("cycle_utc", core::JsonValue(std::uint64_t{run.cycle_utc}));
    where.set("source", core::JsonValue(std::string(core::source_id_slug(run.source))));
    // A blocker without an hour leaves the key out instead of naming a wrong hour such as 0.
    if (b.forecast_hour) where.set("forecast_hour", core::JsonValue(std::uint64_t{*b.forecast_hour}));
    out.push_back({b.forecast_hour, b.variable, b.reason, cli::cause_in_user_words(b.reason, where)});
  }
  return out;
}

// `grid_point` is written for every hour, as null when there is none, so readers can rely on the
// key; `missing` appears only when something is missing.
void write_hour(JsonWriter& w, const products::PointHourValues& hour) {
  w.begin_object();
  w.member("forecast_hour", hour.forecast_hour);
  w.member("valid_time_utc", hour.valid_time_utc);
  w.key("grid_point");
  if (hour.grid_point) {
    const auto& g = *hour.grid_point;
    w.begin_object();
    w.member("grid_index", g.grid_index);
    w.member("i", g.i);
    w.member("j", g.j);
    w.member("lat_deg", g.lat_deg);
    w.member("lon_deg", g.lon_deg);
    w.member("distance_score", g.distance_score);
    w.end_object();
  } else {
    w.null();
  }
  w.key("values").begin_object();
  for (const auto& [slug, value] : hour.values) w.member(slug, value);
  w.end_object();
  if (!hour.missing.empty()) w.member("missing", hour.missing);
  w.end_object();
}

}  // namespace

// Fetches and blockers are left out when empty, so a reader must treat an absent key as an empty
// list.
std::string serialize_point_timeseries_report(const products::PointTimeseriesReport& report,
                                              std::span<const std::string> warnings) {
  JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  w.member("schema_version", report.schema_version);
  write_point_run_field(w, run_record(report.run));
  w.key("point").begin_object();
  w.member("lat_deg", report.point.lat_deg);
  w.member("lon_deg", report.point.lon_deg);
  w.end_object();
  w.member("method", point_sample_method_text(report.method));
  write_point_variables_field(w, variable_records(report.variables));
  w.key("hours").begin_array();
  for (const auto& hour : report.hours) write_hour(w, hour);
  w.end_array();
  if (!report.fetches.empty()) write_point_fetches_field(w, fetch_records(report.fetches));
  if (!report.blockers.empty()) write_point_blockers_field(w, blocker_records(report.blockers, report.run));
  w.member("total_ms", report.total_ms);
  write_report_warnings(w, warnings);
  w.end_object();
  return w.take();
}

std::string serialize_point_store_warm_report(const products::PointStoreWarmReport& report,
                                              std::span<const std::string> warnings) {
  JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  w.member("schema_version", report.schema_version);
  w.member("store_id", report.store_id);
  write_point_run_field(w, run_record(report.run));
  // The array order is west, east, south, north, so both longitudes come before the latitudes;
  // naming each value spares readers from knowing that.
  w.key("bounds").begin_object();
  w.member("west_lon_deg", report.bounds[0]);
  w.member("east_lon_deg", report.bounds[1]);
  w.member("south_lat_deg", report.bounds[2]);
  w.member("north_lat_deg", report.bounds[3]);
  w.end_object();
  write_point_variables_field(w, variable_records(report.variables));
  w.member("requested_forecast_hours", report.requested_forecast_hours);
  w.member("loaded_forecast_hours", report.loaded_forecast_hours);
  w.member("grid_points", report.grid_points);
  // Written even when empty, unlike in the sample report; only the blockers stay conditional here.
  write_point_fetches_field(w, fetch_records(report.fetches));
  if (!report.blockers.empty()) write_point_blockers_field(w, blocker_records(report.blockers, report.run));
  w.member("memory_bytes_estimate", report.memory_bytes_estimate);
  w.member("total_ms", report.total_ms);
  write_report_warnings(w, warnings);
  w.end_object();
  return w.take();
}

}  // namespace velmor::python
