/*
 * Reads a map surface from JSON text and names its enumerated values. The field table comes from
 * surface_spec_fields, whose visual mode and basemap entries call back into the two enumeration
 * readers here; both share one template that treats null as not given.
 */
#include "velmor/python/wrf_render/surface_spec.hpp"

#include "velmor/core/json_record.hpp"

namespace velmor::python {

using core::JsonReader;
using core::JsonRecord;
using core::JsonResult;

namespace {

// Positions are cast straight to BasemapStyle, so the names must follow its enumerators; the same
// holds for the visual modes below.
constexpr std::string_view kBasemapNames[] = {"filled", "white", "none"};
constexpr std::string_view kVisualModeNames[] = {"filled_meteorology", "upper_air_analysis", "overlay_analysis",
                                                 "severe_diagnostic",  "panel_member",       "comparison_panel"};

// N is deduced from the name table, so the count passed to read_variant follows the table.
template <class E, std::size_t N>
JsonResult<void> read_optional_variant(JsonReader& r, std::optional<E>& out, const std::string_view (&names)[N]) {
  // Null is tried before the names, and it clears a value already held in out.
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
  // Only the projection is required; the array form may stop after any field.
  static const JsonRecord<ProjectedSurfaceSpec> rec(
      "ProjectedSurfaceSpec",
      surface_spec_fields<ProjectedSurfaceSpec>([](ProjectedSurfaceSpec& s) -> ProjectedSurfaceSpec& { return s; }));
  return rec.parse(text);
}

// A style not given is written as "none", the same text as an explicit BasemapStyle::None.
void write_basemap_style_field(core::JsonWriter& w, std::optional<BasemapStyle> style) {
  w.member("basemap_style", basemap_style_name(style.value_or(BasemapStyle::None)));
}

}  // namespace velmor::python
