// The point time-series functions: one point sampled through the caches, and the warmed point
// stores of the process, warmed once and sampled from memory.
#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "velmor/core/ids.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/models/cadence.hpp"
#include "velmor/models/registry.hpp"
#include "velmor/python/handlers.hpp"
#include "velmor/python/point_store_registry.hpp"
#include "velmor/python/request_areas.hpp"
#include "velmor/python/request_warnings.hpp"

namespace velmor::python {
namespace {

struct RunIds {
  core::ModelId model;
  core::SourceId source;
};

// The model (default hrrr), the date's presence, the cycle, then the source (default nomads).
std::expected<RunIds, HandlerError> point_run_ids(const std::optional<std::string>& model_text,
                                                  const std::optional<std::string>& date,
                                                  std::optional<std::uint8_t> cycle_utc,
                                                  const std::optional<std::string>& source_text,
                                                  std::string_view command) {
  auto model = parse_request_model(model_text.value_or("hrrr"));
  if (!model) return std::unexpected(HandlerError::value(std::move(model.error())));
  if (!date) return std::unexpected(HandlerError::value(std::string(command) + " request requires date_yyyymmdd"));
  if (auto dated = check_run_date_not_after_today(*date); !dated)
    return std::unexpected(HandlerError::value(std::move(dated.error())));
  if (auto runs = check_model_runs_cycle(*model, cycle_utc); !runs)
    return std::unexpected(HandlerError::value(std::move(runs.error())));
  auto source = parse_request_source(source_text.value_or("nomads"));
  if (!source) return std::unexpected(HandlerError::value(std::move(source.error())));
  return RunIds{*model, *source};
}

// The last hour the run of `cycle` publishes, else the longest run's; none for a cycle the
// model does not run, which the cycle check reports.
std::optional<std::uint16_t> published_run_end(core::ModelId model, std::optional<std::uint8_t> cycle) {
  const auto run_end = [model](std::uint8_t c) -> std::optional<std::uint16_t> {
    const auto published = models::model_forecast_hours(model, c);
    if (published.empty()) return std::nullopt;
    return published.back();
  };
  if (cycle) return *cycle > 23 ? std::nullopt : run_end(*cycle);
  std::optional<std::uint16_t> last;
  for (std::uint8_t c : models::model_registry_record(model).cycle_hours_utc) {
    if (auto end = run_end(c); end && (!last || *end > *last)) last = end;
  }
  return last;
}

// The end of the hour range. An end the caller did not give is the end of the run asked for,
// at most 48 (f018 for HRRR's 13z run, f048 for its 12z run) and never before the start: a
// default must not ask for hours the run does not publish. Only hours the caller names are
// refused. Without a cycle the newest run that publishes that end is searched for.
std::optional<std::uint16_t> range_end_hour(core::ModelId model, std::optional<std::uint8_t> cycle,
                                            std::optional<std::uint16_t> start, std::optional<std::uint16_t> end) {
  if (end) return end;
  constexpr std::uint16_t kDefaultEnd = 48;
  const std::optional<std::uint16_t> last = published_run_end(model, cycle);
  if (!last) return std::nullopt;
  return std::max(start.value_or(0), std::min(kDefaultEnd, *last));
}

// An hour past the end of the run (of the given cycle, else of the model's longest one) is
// refused before anything is fetched, in the words render-maps uses, naming the largest hour
// asked for. Hours inside the run that it does not publish (between 3-hourly outputs) stay
// blockers of their own hour, and a cycle hour above 23 is left to the cycle check.
std::expected<void, HandlerError> check_hours_within_run(core::ModelId model, std::optional<std::uint8_t> cycle,
                                                         std::span<const std::uint16_t> hours) {
  if (hours.empty() || (cycle && *cycle > 23)) return {};
  const std::uint16_t last = published_run_end(model, cycle).value_or(0);
  const std::uint16_t largest = *std::max_element(hours.begin(), hours.end());
  if (largest <= last) return {};
  auto published = models::check_published_forecast_hour(model, cycle, largest);
  if (published) return {};
  return std::unexpected(HandlerError::value(published.error().message()));
}

// The variables are read before any work, so that a misspelt one is the caller's mistake told
// with the names it could have been, not a run that fails after the search for its run.
std::expected<void, HandlerError> check_point_variables(const std::optional<std::vector<std::string>>& names) {
  if (!names) return {};
  for (const std::string& name : *names) {
    if (products::parse_point_variables(std::span(&name, 1))) continue;
    std::vector<std::string_view> keys;
    for (std::size_t i = 0; i < products::kPointVariableCount; ++i)
      keys.push_back(products::point_variable_key(products::PointVariable(i)));
    return std::unexpected(HandlerError::value(with_accepted_words(
        fmt::format("unsupported point-timeseries variable '{}'", echoed_name(name)), trim_lowercase(name), keys)));
  }
  return {};
}

bool cache_flag(const std::optional<bool>& use_cache, const std::optional<bool>& no_cache) {
  return use_cache.value_or(true) && !no_cache.value_or(false);
}

std::vector<std::string> with_cache_warnings(std::vector<std::string> texts, const core::WarningCollector& cache) {
  for (std::string& text : cache.texts()) texts.push_back(std::move(text));
  return texts;
}

}  // namespace

std::expected<SamplePointTimeseriesRequestJson, HandlerError> read_sample_point_timeseries_args(
    const RequestArgs& args) {
  return read_request_record(parse_sample_point_timeseries_request(args.request_json), "sample-point-timeseries",
                             args.request_json);
}

HandlerResult run_sample_point_timeseries_request(const SamplePointTimeseriesRequestJson& r) {
  auto ids = point_run_ids(r.model, r.date_yyyymmdd, r.cycle_utc, r.source, "sample-point-timeseries");
  if (!ids) return std::unexpected(std::move(ids.error()));
  auto point = point_request_point(r);
  if (!point) return std::unexpected(HandlerError::value(std::move(point.error())));
  auto hours =
      resolve_forecast_hours(r.forecast_hours, r.forecast_hour_start,
                             range_end_hour(ids->model, r.cycle_utc, r.forecast_hour_start, r.forecast_hour_end));
  if (!hours) return std::unexpected(HandlerError::value(std::move(hours.error())));
  auto method = parse_point_sample_method(r.method.value_or("nearest"));
  if (!method) return std::unexpected(HandlerError::value(std::move(method.error())));
  if (auto known = check_point_variables(r.variables); !known) return std::unexpected(std::move(known.error()));
  if (auto within = check_hours_within_run(ids->model, r.cycle_utc, *hours); !within)
    return std::unexpected(std::move(within.error()));
  products::PointTimeseriesRequest request;
  request.date_yyyymmdd = *r.date_yyyymmdd;
  request.forecast_hours = std::move(*hours);
  request.variables = r.variables.value_or(std::vector<std::string>{});
  request.cache_dir = r.cache_dir ? *r.cache_dir : default_cache_root();
  request.lat_deg = point->lat_deg;
  request.lon_deg = point->lon_deg;
  request.cycle_utc = r.cycle_utc;
  request.use_cache = cache_flag(r.use_cache, r.no_cache);
  request.method = *method;
  request.source = ids->source;
  request.model = ids->model;
  // What the cache could not keep did not stop the series; the report says so after the
  // request's own warnings.
  const core::WarningCollector cache_warnings(request.cache_dir);
  auto report = products::sample_point_timeseries(request);
  if (!report) return std::unexpected(HandlerError::runtime(std::move(report.error())));
  return serialize_point_timeseries_report(*report, with_cache_warnings(r.warnings, cache_warnings));
}

std::expected<PointStoreWarmRun, HandlerError> read_warm_point_timeseries_store_args(const RequestArgs& args) {
  auto read = read_request_record(parse_warm_point_timeseries_store_request(args.request_json),
                                  "warm-point-timeseries-store", args.request_json);
  if (!read) return std::unexpected(std::move(read.error()));
  const WarmPointTimeseriesStoreRequestJson& r = *read;
  auto ids = point_run_ids(r.model, r.date_yyyymmdd, r.cycle_utc, r.source, "warm-point-timeseries-store");
  if (!ids) return std::unexpected(std::move(ids.error()));
  // Hours are checked before the bounds.
  auto hours =
      resolve_forecast_hours(r.forecast_hours, r.forecast_hour_start,
                             range_end_hour(ids->model, r.cycle_utc, r.forecast_hour_start, r.forecast_hour_end));
  if (!hours) return std::unexpected(HandlerError::value(std::move(hours.error())));
  if (!r.bounds)
    return std::unexpected(
        HandlerError::value("warm-point-timeseries-store request requires bounds=[west,east,south,north]"));
  if (r.bounds->size() != 4) return std::unexpected(HandlerError::value("bounds must be [west,east,south,north]"));
  if (auto on_globe = check_bounds_longitudes((*r.bounds)[0], (*r.bounds)[1]); !on_globe)
    return std::unexpected(HandlerError::value(std::move(on_globe.error())));
  if (auto known = check_point_variables(r.variables); !known) return std::unexpected(std::move(known.error()));
  products::PointStoreWarmRequest request;
  request.date_yyyymmdd = *r.date_yyyymmdd;
  request.forecast_hours = std::move(*hours);
  request.variables = r.variables.value_or(std::vector<std::string>{});
  request.cache_dir = r.cache_dir ? *r.cache_dir : default_cache_root();
  request.bounds = {(*r.bounds)[0], (*r.bounds)[1], (*r.bounds)[2], (*r.bounds)[3]};
  request.cycle_utc = r.cycle_utc;
  request.use_cache = cache_flag(r.use_cache, r.no_cache);
  request.source = ids->source;
  request.model = ids->model;
  return PointStoreWarmRun{std::move(request), r.warnings};
}

HandlerResult run_point_store_warm(const PointStoreWarmRun& run) {
  const core::WarningCollector cache_warnings(run.request.cache_dir);
  auto warmed = products::warm_point_timeseries_store(run.request);
  if (!warmed) return std::unexpected(HandlerError::runtime(std::move(warmed.error())));
  auto store = std::make_shared<const products::PointTimeseriesStore>(std::move(warmed->store));
  // Registered before the report is written: a report that cannot be written leaves the store
  // in place. The registry lock is taken without the interpreter lock, and nothing under it
  // ever waits for the interpreter lock, so the two cannot deadlock.
  if (auto inserted = PointStoreRegistry::process().insert(std::move(store)); !inserted)
    return std::unexpected(HandlerError::runtime(std::move(inserted.error())));
  return serialize_point_store_warm_report(warmed->report, with_cache_warnings(run.warnings, cache_warnings));
}

HandlerResult run_warm_point_timeseries_store_request(std::string_view request_json) {
  auto request = read_warm_point_timeseries_store_args(RequestArgs{std::string(request_json)});
  if (!request) return std::unexpected(std::move(request.error()));
  return run_point_store_warm(*request);
}

HandlerResult handle_sample_point_timeseries_store_json(const RequestArgs& args) {
  auto read = read_request_record(parse_sample_point_timeseries_store_request(args.request_json),
                                  "sample-point-timeseries-store", args.request_json);
  if (!read) return std::unexpected(std::move(read.error()));
  const SamplePointTimeseriesStoreRequestJson& r = *read;
  auto point = resolve_request_point(r.point, r.lat, r.lon, "sample-point-timeseries-store");
  if (!point) return std::unexpected(HandlerError::value(std::move(point.error())));
  auto method = parse_point_sample_method(r.method.value_or("nearest"));
  if (!method) return std::unexpected(HandlerError::value(std::move(method.error())));
  auto hours = resolve_forecast_hours(r.forecast_hours, r.forecast_hour_start, r.forecast_hour_end);
  if (!hours) return std::unexpected(HandlerError::value(std::move(hours.error())));
  auto store = PointStoreRegistry::process().find(r.store_id);
  if (!store) return std::unexpected(HandlerError::runtime(std::move(store.error())));
  auto report = products::sample_point_timeseries_store(**store, point->lat_deg, point->lon_deg, *method, *hours);
  if (!report) return std::unexpected(HandlerError::runtime(std::move(report.error())));
  return serialize_point_timeseries_report(*report, r.warnings);
}

}  // namespace velmor::python
