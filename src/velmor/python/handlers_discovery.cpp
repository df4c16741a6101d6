// The module functions that ask the sources what they have: the newest published run, the
// answering forecast hours of one run, and every candidate's availability.
#include <utility>

#include "velmor/core/ids.hpp"
#include "velmor/core/json.hpp"
#include "velmor/io/latest_run.hpp"
#include "velmor/io/remote_fetch.hpp"
#include "velmor/models/catalogue_json.hpp"
#include "velmor/models/registry.hpp"
#include "velmor/python/handlers.hpp"

namespace velmor::python {
namespace {

std::expected<core::ModelId, HandlerError> model_argument(std::string_view text) {
  auto model = core::parse_model_id(text);
  if (!model) return std::unexpected(HandlerError::value(model.error().message()));
  return *model;
}

std::expected<std::optional<core::SourceId>, HandlerError> source_argument(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto source = core::parse_source_id(*text);
  if (!source) return std::unexpected(HandlerError::value(source.error().message()));
  return std::optional<core::SourceId>(*source);
}

std::string product_or_default(core::ModelId model, const std::optional<std::string>& product) {
  return product ? *product : std::string(models::model_registry_record(model).default_product);
}

}  // namespace

HandlerResult handle_latest_run_json(const LatestRunArgs& a) {
  auto model = model_argument(a.model);
  if (!model) return std::unexpected(std::move(model.error()));
  auto source = source_argument(a.source);
  if (!source) return std::unexpected(std::move(source.error()));
  auto run = a.forecast_hour ? io::find_latest_run_for_hour(*model, *source, a.date, *a.forecast_hour)
                             : io::find_latest_run(*model, *source, a.date);
  if (!run) return std::unexpected(HandlerError::runtime(run.error().message()));
  core::JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  w.member("model", core::model_id_name(run->model));
  w.key("cycle").begin_object();
  w.member("date_yyyymmdd", run->cycle.date_yyyymmdd);
  w.member("hour_utc", run->cycle.hour_utc);
  w.end_object();
  w.member("source", core::source_id_name(run->source));
  w.end_object();
  return w.take();
}

HandlerResult handle_available_forecast_hours_json(const AvailableHoursArgs& a) {
  auto model = model_argument(a.model);
  if (!model) return std::unexpected(std::move(model.error()));
  auto source = source_argument(a.source);
  if (!source) return std::unexpected(std::move(source.error()));
  std::vector<std::uint16_t> hours =
      io::available_forecast_hours(*model, a.date, a.hour, product_or_default(*model, a.product), *source);
  core::JsonWriter w(core::JsonStyle::Pretty);
  w.value(hours);
  return w.take();
}

HandlerResult handle_probe_sources_json(const ProbeSourcesArgs& a) {
  auto model = model_argument(a.model);
  if (!model) return std::unexpected(std::move(model.error()));
  auto source = source_argument(a.source);
  if (!source) return std::unexpected(std::move(source.error()));
  std::string product = product_or_default(*model, a.product);
  auto cycle = core::new_cycle_spec(a.date, a.hour);
  if (!cycle) return std::unexpected(HandlerError::value(cycle.error().message()));
  if (auto bound = models::check_forecast_hour_bound(*model, a.forecast_hour); !bound)
    return std::unexpected(HandlerError::value(bound.error().message()));
  io::FetchRequest request{
      {*model, std::move(*cycle), a.forecast_hour, std::move(product)}, a.variable_patterns, std::nullopt, *source};
  auto probes = io::probe_sources(request);
  if (!probes) return std::unexpected(HandlerError::runtime(io::fmt_io_error(probes.error())));
  core::JsonWriter w(core::JsonStyle::Pretty);
  w.begin_array();
  for (const io::SourceProbe& p : *probes) {
    w.begin_object();
    w.member("source", core::source_id_name(p.source));
    w.member("available", p.available);
    w.member("grib_url", p.grib_url);
    w.member("idx_url", p.idx_url);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace velmor::python
