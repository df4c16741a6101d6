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
#include "velmor/python/request_areas.hpp"

namespace velmor::python {
namespace {

// An empty source means the caller named none; the handlers pass it on to the io calls as it is
// instead of choosing one here.
struct ModelAndSource {
  core::ModelId model;
  std::optional<core::SourceId> source;
};

// The model argument, then the optional source argument; a text that names neither is the
// caller's mistake ("unknown model '…'", "unknown source '…'").
std::expected<ModelAndSource, HandlerError> model_and_source(std::string_view model_text,
                                                             const std::optional<std::string>& source_text) {
  // The model is parsed first, so a request with both names wrong is told about the model only.
  auto model = parse_request_model(model_text);
  if (!model) return std::unexpected(HandlerError::value(std::move(model.error())));
  if (!source_text) return ModelAndSource{*model, std::nullopt};
  auto source = parse_request_source(*source_text);
  if (!source) return std::unexpected(HandlerError::value(std::move(source.error())));
  return ModelAndSource{*model, *source};
}

// Only an absent product falls back to the registry's default for the model; a text that is given,
// even an empty one, is passed on unchanged.
std::string product_or_default(core::ModelId model, const std::optional<std::string>& product) {
  return product ? *product : std::string(models::model_registry_record(model).default_product);
}

}  // namespace

HandlerResult handle_latest_run_json(const LatestRunArgs& a) {
  auto ids = model_and_source(a.model, a.source);
  if (!ids) return std::unexpected(std::move(ids.error()));
  const core::ModelId model = ids->model;
  const std::optional<core::SourceId> source = ids->source;
  // The test is for presence, not value: a given hour 0 still takes the search for a run that has
  // that hour.
  auto run = a.forecast_hour ? io::find_latest_run_for_hour(model, source, a.date, *a.forecast_hour)
                             : io::find_latest_run(model, source, a.date);
  if (!run) return std::unexpected(HandlerError::runtime(run.error().message()));
  core::JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  // Model, cycle and source are written from the run that was found, not from the arguments, so
  // the report names a source even when the caller gave none.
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
  auto ids = model_and_source(a.model, a.source);
  if (!ids) return std::unexpected(std::move(ids.error()));
  const core::ModelId model = ids->model;
  const std::optional<core::SourceId> source = ids->source;
  auto hours =
      io::available_forecast_hours_checked(model, a.date, a.hour, product_or_default(model, a.product), source);
  if (!hours) return std::unexpected(HandlerError::runtime(io::fmt_io_error(hours.error())));
  core::JsonWriter w(core::JsonStyle::Pretty);
  // The hours themselves are the top-level JSON value, with no object around them.
  w.value(*hours);
  return w.take();
}

HandlerResult handle_probe_sources_json(const ProbeSourcesArgs& a) {
  auto ids = model_and_source(a.model, a.source);
  if (!ids) return std::unexpected(std::move(ids.error()));
  const core::ModelId model = ids->model;
  const std::optional<core::SourceId> source = ids->source;
  std::string product = product_or_default(model, a.product);
  // The cycle and then the forecast hour are checked before any source is probed, and a refusal
  // here is a value error; a failure of the probe itself is a runtime error.
  auto cycle = core::new_cycle_spec(a.date, a.hour);
  if (!cycle) return std::unexpected(HandlerError::value(cycle.error().message()));
  if (auto bound = models::check_forecast_hour_bound(model, a.forecast_hour); !bound)
    return std::unexpected(HandlerError::value(bound.error().message()));
  // The initialiser is positional, so its order must follow the members of FetchRequest. The cycle
  // and product are moved into it and must not be read afterwards.
  io::FetchRequest request{
      {model, std::move(*cycle), a.forecast_hour, std::move(product)}, a.variable_patterns, std::nullopt, source};
  auto probes = io::probe_sources(request);
  if (!probes) return std::unexpected(HandlerError::runtime(io::fmt_io_error(probes.error())));
  core::JsonWriter w(core::JsonStyle::Pretty);
  w.begin_array();
  // A source that does not have the file is still listed, with `available` false beside its two
  // URLs; the entries keep the order the probe returned.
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
