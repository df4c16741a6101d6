#include "velmor/models/catalogue_json.hpp"
#include "velmor/python/handlers.hpp"

namespace velmor::python {
namespace {

HandlerResult from_models(std::expected<std::string, models::HandlerError> r) {
  if (r) return std::move(*r);
  return std::unexpected(r.error().is_value_error ? HandlerError::value(std::move(r.error().message))
                                                  : HandlerError::runtime(std::move(r.error().message)));
}

std::optional<std::string_view> opt_view(const Arg& a) {
  if (!a.text) return std::nullopt;
  return std::string_view(*a.text);
}

}  // namespace

HandlerResult handle_workspace_name(std::span<const Arg>) { return std::string("velmor"); }

HandlerResult handle_list_models_json(std::span<const Arg>) { return from_models(models::list_models_json()); }

HandlerResult handle_resolve_urls_json(std::span<const Arg> a) {
  // Local AIFS archives are answered by the archive reader; until it is part of the
  // module the lookup stays empty and such requests fail with a clear message.
  static const models::ArchiveUrlLookup no_archive;
  return from_models(models::resolve_urls_json(*a[0].text, *a[1].text, static_cast<std::uint8_t>(*a[2].integer),
                                               static_cast<std::uint16_t>(*a[3].integer), opt_view(a[4]),
                                               no_archive));
}

}  // namespace velmor::python
