#include "velmor/io/earth2_archive/location.hpp"
#include "velmor/models/catalogue_json.hpp"
#include "velmor/python/handlers.hpp"

namespace velmor::python {

HandlerResult handle_workspace_name(const NoArgs&) { return std::string("velmor"); }

HandlerResult handle_list_models_json(const NoArgs&) { return models::list_models_json(); }

HandlerResult handle_resolve_urls_json(const ResolveUrlsArgs& a) {
  // AIFS runs are answered from the earth2-archive folder: the run's file, whether or not it
  // is there yet, with no inventory.
  static const models::ArchiveUrlLookup archive =
      [](const core::ModelRunRequest& request) -> std::expected<std::vector<models::SourceCandidate>, std::string> {
    auto path = io::archive_path_candidates(io::FetchRequest{request, {}, std::nullopt, core::SourceId::Earth2Archive});
    if (!path) return std::unexpected(path.error().message());
    return std::vector<models::SourceCandidate>{
        {core::SourceId::Earth2Archive, "file://" + path->string(), std::nullopt}};
  };
  auto text = models::resolve_urls_json(a.model, a.date, a.hour, a.forecast_hour, a.product, archive);
  if (text) return std::move(*text);
  // A request that does not form is the caller's mistake; one that forms but cannot be
  // served failed while running.
  const models::ResolveUrlsError& e = text.error();
  if (e.kind() == models::ResolveUrlsError::Kind::Request) return std::unexpected(HandlerError::value(e.message()));
  return std::unexpected(HandlerError::runtime(e.message()));
}

}  // namespace velmor::python
