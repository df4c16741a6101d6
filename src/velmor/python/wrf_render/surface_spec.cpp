#include "velmor/python/wrf_render/surface_spec.hpp"

#include "velmor/core/json_record.hpp"

namespace velmor::python {

using core::json_field;
using core::JsonReader;
using core::JsonRecord;
using core::JsonResult;

namespace {

constexpr std::string_view kBasemapNames[] = {"filled", "white", "none"};
constexpr std::string_view kVisualModeNames[] = {"filled_meteorology", "upper_air_analysis", "overlay_analysis",
                                                 "severe_diagnostic",  "panel_member",       "comparison_panel"};

template <class E, std::size_t N>
JsonResult<void> read_optional_variant(JsonReader& r, std::optional<E>& out, const std::string_view (&names)[N]) {
  auto null = r.take_null();
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) {
    out.reset();
    return {};
  }
  auto i = r.read_variant(names, N);
  if (!i) return std::unexpected(std::move(i.error()));
  out = static_cast<E>(*i);
  return {};
}

}  // namespace

std::string_view basemap_style_name(BasemapStyle s) {
  return s == BasemapStyle::Filled ? "filled" : s == BasemapStyle::White ? "white" : "none";
}

JsonResult<void> read_visual_mode(JsonReader& r, std::optional<render::VisualMode>& out) {
  return read_optional_variant(r, out, kVisualModeNames);
}

JsonResult<void> read_basemap_style(JsonReader& r, std::optional<BasemapStyle>& out) {
  return read_optional_variant(r, out, kBasemapNames);
}

JsonResult<ProjectedSurfaceSpec> parse_projected_surface_spec(std::string_view text) {
  using S = ProjectedSurfaceSpec;
  // Only the projection is required; the array form may stop after any field.
  static const JsonRecord<S> rec("ProjectedSurfaceSpec",
                                 {
                                     json_field("projection", &S::projection, read_projection_spec),
                                     json_field("width", &S::width).defaulted(),
                                     json_field("height", &S::height).defaulted(),
                                     json_field("colorbar", &S::colorbar).defaulted(),
                                     json_field("tick_step", &S::tick_step).defaulted(),
                                     json_field("title", &S::title).defaulted(),
                                     json_field("subtitle_left", &S::subtitle_left).defaulted(),
                                     json_field("subtitle_center", &S::subtitle_center).defaulted(),
                                     json_field("subtitle_right", &S::subtitle_right).defaulted(),
                                     json_field("visual_mode", &S::visual_mode, read_visual_mode).defaulted(),
                                     json_field("basemap_style", &S::basemap_style, read_basemap_style).defaulted(),
                                     json_field("domain_frame", &S::domain_frame).defaulted(),
                                 });
  return rec.parse(text);
}

void write_basemap_style_field(core::JsonWriter& w, std::optional<BasemapStyle> style) {
  w.member("basemap_style", basemap_style_name(style.value_or(BasemapStyle::None)));
}

}  // namespace velmor::python
