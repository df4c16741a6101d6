/*
 * Reads the JSON render request into RenderSpec through tables that tie each key to a struct
 * member and, where needed, to a reader for its value. read_render_spec and parse_render_spec
 * share one table, whose contour and overlay entries lead to the smaller tables in this code. Each
 * table is built at its first use and kept for later calls.
 */
#include "velmor/python/wrf_render/render_spec.hpp"

#include "velmor/core/json_record.hpp"

namespace velmor::python {

namespace {

// The table is a function-local static, so it is built once, even when several threads ask for it
// first.
const core::JsonRecord<RenderSpec>& render_spec_record() {
  static const core::JsonRecord<RenderSpec> rec = [] {
    std::vector<core::JsonField<RenderSpec>> fields = {
        core::json_field("output_path", &RenderSpec::output_path),
        core::json_field("product_key", &RenderSpec::product_key),
        core::json_field("field_units", &RenderSpec::field_units),
        core::json_field("scale", &RenderSpec::scale, read_scale_spec),
    };
    // The surface fields sit at the top level of the request, not in a nested object. The lambda
    // tells each of them how to reach the surface member inside RenderSpec.
    for (auto& f : surface_spec_fields<RenderSpec>([](RenderSpec& s) -> ProjectedSurfaceSpec& { return s.surface; }))
      fields.push_back(std::move(f));
    // The three optional layers are marked defaulted, so a request may leave out their keys.
    fields.push_back(core::json_field("contour", &RenderSpec::contour, read_contour_spec).defaulted());
    fields.push_back(core::json_field("overlay", &RenderSpec::overlay, read_overlay_spec).defaulted());
    fields.push_back(core::json_field("wind_barbs", &RenderSpec::wind_barbs, read_wind_barb_style).defaulted());
    return core::JsonRecord<RenderSpec>("RenderSpec", std::move(fields));
  }();
  return rec;
}

}  // namespace

// Within a contour object only the style may be left out; levels carries no default.
core::JsonResult<std::optional<ContourSpec>> read_contour_spec(core::JsonReader& r) {
  static const core::JsonRecord<ContourSpec> rec(
      "ContourSpec", {
                         core::json_field("levels", &ContourSpec::levels),
                         core::json_field("style", &ContourSpec::style, read_contour_style).defaulted(),
                     });
  return rec.read_optional(r);
}

core::JsonResult<std::optional<OverlaySpec>> read_overlay_spec(core::JsonReader& r) {
  static const core::JsonRecord<OverlaySpec> rec(
      "OverlaySpec", {
                         core::json_field("scale", &OverlaySpec::scale, read_scale_spec),
                         core::json_field("visual_mode", &OverlaySpec::visual_mode, read_visual_mode).defaulted(),
                     });
  return rec.read_optional(r);
}

core::JsonResult<RenderSpec> read_render_spec(core::JsonReader& r) { return render_spec_record().read(r); }

core::JsonResult<RenderSpec> parse_render_spec(std::string_view text) { return render_spec_record().parse(text); }

std::string render_spec_error_text(const core::JsonError& error) {
  return "Invalid projected map render spec: " + error.message();
}

}  // namespace velmor::python
