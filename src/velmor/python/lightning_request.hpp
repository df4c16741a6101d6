#pragma once
// render_glm_lightning_json and the command line's render-lightning: the request's area,
// label, folders and image settings settled with their defaults, the lightning map drawn and
// its report written as JSON text.
#include <expected>
#include <string>
#include <string_view>

#include "velmor/python/bridge.hpp"
#include "velmor/python/handlers.hpp"
#include "velmor/python/requests.hpp"

namespace velmor::python {

// The built-in domain's label, else the slug's "_"-separated pieces with the first character
// of each upper-cased (full mapping) and joined by blanks: "my_area" gives "My Area".
std::string domain_label_for_slug(std::string_view slug);

// The report text, or ValueError (area) / RuntimeError (renderer, report writer).
HandlerResult run_render_glm_lightning_request(const RenderGlmLightningRequestJson& request);

// render_glm_lightning_json(request_json): read with the lock held, run without it.
std::expected<RenderGlmLightningRequestJson, HandlerError> read_render_glm_lightning_args(const RequestArgs& args);

}  // namespace velmor::python
