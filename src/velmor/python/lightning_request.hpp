#pragma once
// render_glm_lightning_json and the command line's render-lightning: the request's area,
// label, folders and image settings settled with their defaults, the lightning map drawn and
// its report written as JSON text.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velmor/python/bridge.hpp"
#include "velmor/python/handlers.hpp"
#include "velmor/python/requests.hpp"

namespace velmor::python {

// The built-in domain's label, else the slug's "_"-separated pieces with the first character
// of each upper-cased (full mapping) and joined by blanks: "my_area" gives "My Area".
std::string domain_label_for_slug(std::string_view slug);

// The window of a flash's age colours, in minutes, when a request gives one: a finite number of
// 1 or more (the colours would take anything less as 1, and the map's subtitle would tell the
// number given), else "max_age_min -5 is not a number of minutes, 1 or more" with `key`.
std::expected<void, std::string> check_flash_age_window(std::optional<double> minutes, std::string_view key);

// The report text, or ValueError (area, age window) / RuntimeError (renderer, report writer).
HandlerResult run_render_glm_lightning_request(const RenderGlmLightningRequestJson& request);

// render_glm_lightning_json(request_json): read with the lock held, run without it.
std::expected<RenderGlmLightningRequestJson, HandlerError> read_render_glm_lightning_args(const RequestArgs& args);

}  // namespace velmor::python
