#include "velmor/python/wrf_render/render_spec.hpp"

#include "velmor/core/json_record.hpp"

namespace velmor::python {

using core::json_field;
using core::JsonReader;
using core::JsonRecord;
using core::JsonResult;

namespace {

template <class T>
JsonResult<std::optional<T>> optional_record(JsonReader& r, const JsonRecord<T>& rec) {
  auto null = r.take_null();
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) return std::optional<T>{};
  auto value = rec.read(r);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>{std::move(*value)};
}

const JsonRecord<RenderSpec>& render_spec_record() {
  static const JsonRecord<RenderSpec> rec = [] {
    std::vector<core::JsonField<RenderSpec>> fields = {
        json_field("output_path", &RenderSpec::output_path),
        json_field("product_key", &RenderSpec::product_key),
        json_field("field_units", &RenderSpec::field_units),
        json_field("scale", &RenderSpec::scale, read_scale_spec),
    };
    for (auto& f : surface_spec_fields<RenderSpec>([](RenderSpec& s) -> ProjectedSurfaceSpec& { return s.surface; }))
      fields.push_back(std::move(f));
    fields.push_back(json_field("contour", &RenderSpec::contour, read_contour_spec).defaulted());
    fields.push_back(json_field("overlay", &RenderSpec::overlay, read_overlay_spec).defaulted());
    fields.push_back(json_field("wind_barbs", &RenderSpec::wind_barbs, read_wind_barb_style).defaulted());
    return JsonRecord<RenderSpec>("RenderSpec", std::move(fields));
  }();
  return rec;
}

}  // namespace

JsonResult<std::optional<ContourSpec>> read_contour_spec(JsonReader& r) {
  static const JsonRecord<ContourSpec> rec("ContourSpec",
                                           {
                                               json_field("levels", &ContourSpec::levels),
                                               json_field("style", &ContourSpec::style, read_contour_style).defaulted(),
                                           });
  return optional_record(r, rec);
}

JsonResult<std::optional<OverlaySpec>> read_overlay_spec(JsonReader& r) {
  static const JsonRecord<OverlaySpec> rec(
      "OverlaySpec", {
                         json_field("scale", &OverlaySpec::scale, read_scale_spec),
                         json_field("visual_mode", &OverlaySpec::visual_mode, read_visual_mode).defaulted(),
                     });
  return optional_record(r, rec);
}

JsonResult<RenderSpec> read_render_spec(JsonReader& r) { return render_spec_record().read(r); }

JsonResult<RenderSpec> parse_render_spec(std::string_view text) { return render_spec_record().parse(text); }

std::string render_spec_error_text(const core::JsonError& error) {
  return "Invalid projected map render spec: " + error.message();
}

}  // namespace velmor::python
