#include "velmor/models/catalogue_json.hpp"
#include "velmor/python/handlers.hpp"

namespace velmor::python {

HandlerResult handle_workspace_name(const NoArgs&) { return std::string("velmor"); }

HandlerResult handle_list_models_json(const NoArgs&) { return models::list_models_json(); }

HandlerResult handle_resolve_urls_json(const ResolveUrlsArgs& a) {
  // Local AIFS archives are answered by the archive reader; until it is part of the
  // module the lookup stays empty and such requests fail with a clear message.
  static const models::ArchiveUrlLookup no_archive;
  auto text = models::resolve_urls_json(a.model, a.date, a.hour, a.forecast_hour, a.product, no_archive);
  if (text) return std::move(*text);
  // A request that does not form is the caller's mistake; one that forms but cannot be
  // served failed while running.
  const models::ResolveUrlsError& e = text.error();
  if (e.kind() == models::ResolveUrlsError::Kind::Request) return std::unexpected(HandlerError::value(e.message()));
  return std::unexpected(HandlerError::runtime(e.message()));
}

}  // namespace velmor::python
