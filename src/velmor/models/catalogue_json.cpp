/*
 * Turns the model registry and resolved source URLs into pretty JSON text, and maps each way a URL
 * request can fail to one error kind. resolve_urls_json parses the model and cycle, checks the
 * hour bound, then asks either the caller's archive lookup or the open-data resolver; both results
 * pass through the same serializer. The error factories keep the text of the underlying failure,
 * so callers can branch on the kind and still show the cause.
 */
#include "velmor/models/catalogue_json.hpp"

#include "velmor/core/json.hpp"
#include "velmor/models/registry.hpp"

namespace velmor::models {

using core::ModelId;

// The text is copied before the cause is moved into the error; in the other order it would be read
// from a moved-from object.
ResolveUrlsError ResolveUrlsError::request(core::CoreError cause) {
  ResolveUrlsError e(Kind::Request);
  e.message_ = cause.message();
  e.core_cause_ = std::move(cause);
  return e;
}

ResolveUrlsError ResolveUrlsError::resolution(ModelsError cause) {
  ResolveUrlsError e(Kind::Resolution);
  e.message_ = cause.message();
  e.models_cause_ = std::move(cause);
  return e;
}

ResolveUrlsError ResolveUrlsError::archive(std::string message) {
  ResolveUrlsError e(Kind::Archive);
  e.message_ = std::move(message);
  return e;
}

// The bound is exclusive. Aifs publishes up to hour 43848, so 43849 is the first hour refused; for
// other models 999 is the last accepted.
std::uint32_t forecast_hour_bound(ModelId model) { return model == ModelId::Aifs ? 43849 : 1000; }

std::expected<void, core::CoreError> check_forecast_hour_bound(ModelId model, std::uint16_t forecast_hour) {
  if (forecast_hour >= forecast_hour_bound(model))
    return std::unexpected(core::CoreError::invalid_forecast_hour(forecast_hour));
  return {};
}

std::string list_models_json() {
  core::JsonWriter w(core::JsonStyle::Pretty);
  w.begin_array();
  // Walking indices and casting them relies on the ModelId values running from 0 to kModelCount -
  // 1 without gaps. That order is also the order of the output array.
  for (std::size_t i = 0; i < core::kModelCount; ++i) {
    const ModelRegistryRecord& r = model_registry_record(static_cast<ModelId>(i));
    w.begin_object();
    w.member("id", core::model_id_name(r.model));
    w.member("description", r.description);
    w.member("default_product", r.default_product);
    w.key("cycle_hours_utc").begin_array();
    for (std::uint8_t h : r.cycle_hours_utc) w.value(h);
    w.end_array();
    w.member("max_forecast_hour", r.max_forecast_hour);
    w.key("sources").begin_array();
    for (const SourceEntry& s : r.sources) {
      w.begin_object();
      w.member("id", core::source_id_name(s.source));
      w.member("idx_available", s.idx_available);
      w.member("priority", s.priority);
      w.member("max_age_hours", s.max_age_hours);
      w.member("notes", s.notes);
      w.end_object();
    }
    w.end_array();
    w.member("runtime_family", runtime_family_name(r.runtime_family));
    w.member("ensemble_mode", ensemble_mode_name(r.ensemble_mode));
    w.end_object();
  }
  w.end_array();
  return w.take();
}

std::string serialize_resolved_urls(std::span<const SourceCandidate> urls) {
  core::JsonWriter w(core::JsonStyle::Pretty);
  w.begin_array();
  for (const SourceCandidate& c : urls) {
    w.begin_object();
    w.member("source", core::source_id_name(c.source));
    w.member("grib_url", c.grib_url);
    w.member("idx_url", c.idx_url);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

// Checks run in a fixed order, model, cycle, then hour bound, and the first failure is the one
// reported. Nothing is looked up or resolved until all three pass.
std::expected<std::string, ResolveUrlsError> resolve_urls_json(std::string_view model_text, std::string_view date,
                                                               std::uint8_t hour, std::uint16_t forecast_hour,
                                                               std::optional<std::string_view> product,
                                                               const ArchiveUrlLookup& archive_lookup) {
  auto bad_request = [](core::CoreError e) { return std::unexpected(ResolveUrlsError::request(std::move(e))); };
  auto model = core::parse_model_id(model_text);
  if (!model) return bad_request(std::move(model.error()));
  auto cycle = core::new_cycle_spec(date, hour);
  if (!cycle) return bad_request(std::move(cycle.error()));
  // Only an absent product takes the registry default; a given one, even an empty string, goes on
  // unchanged.
  core::ModelRunRequest request{*model, std::move(*cycle), forecast_hour,
                                std::string(product.value_or(model_registry_record(*model).default_product))};
  // This is the coarse bound, not the published hours of the run: Hrrr hour 500 passes here and
  // goes on to the resolver.
  if (auto bound = check_forecast_hour_bound(*model, forecast_hour); !bound)
    return bad_request(std::move(bound.error()));

  if (*model == ModelId::Aifs) {
    // Calling an empty std::function throws std::bad_function_call, so a missing lookup is turned
    // into an Archive error first.
    if (!archive_lookup)
      return std::unexpected(ResolveUrlsError::archive("no local archive lookup is available for aifs"));
    auto found = archive_lookup(request);
    if (!found) return std::unexpected(ResolveUrlsError::archive(std::move(found.error())));
    return serialize_resolved_urls(*found);
  }
  auto urls = resolve_source_urls(request);
  if (!urls) return std::unexpected(ResolveUrlsError::resolution(std::move(urls.error())));
  return serialize_resolved_urls(*urls);
}

}  // namespace velmor::models
