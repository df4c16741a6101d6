/*
 * Translates the render spec and the caller's double values into the renderer's own styles,
 * scales, fields and requests. Contours and wind barbs are added to a request that already exists,
 * whereas the overlay fill becomes a separate request. Both kinds of builder convert values to
 * fields through new_projected_map_field and turn renderer errors into HandlerError on the way
 * out. apply_projected_layout supplies the canvas and projected frame, and needs a
 * ProjectedGeometry computed from the same surface spec.
 */
#include "velmor/python/wrf_render/map_layers.hpp"

#include <limits>
#include <variant>

namespace velmor::python {

std::vector<float> to_f32_values(std::span<const double> values) {
  std::vector<float> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<float>(values[i]);
  return out;
}

render::ContourStyle to_render_style(const ContourStyle& s) {
  render::ContourStyle out;
  out.color = s.color.word();
  out.width = s.width;
  out.labels = s.labels;
  out.show_extrema = s.show_extrema;
  // The spec and the renderer have separate enums of the same name. Everything other than Dashed
  // becomes Solid here, so a new pattern needs its own case.
  out.pattern = s.pattern == LinePattern::Dashed ? render::LinePattern::Dashed : render::LinePattern::Solid;
  out.major_every = s.major_every;
  out.major_width = s.major_width;
  return out;
}

render::WindBarbStyle to_render_style(const WindBarbStyle& s) {
  // Positional initialisation: the order must follow the member order of render::WindBarbStyle,
  // where swapped numeric values could go unnoticed.
  return render::WindBarbStyle{s.stride_x, s.stride_y, s.color.word(), s.width, s.length_px};
}

render::ColorScale to_color_scale(const ScaleSpec& scale) {
  if (const auto* p = std::get_if<PaletteScale>(&scale))
    return render::color_scale_from_palette(render::colormap_for_palette(p->palette), p->levels, p->extend,
                                            p->mask_below);
  // Reached only when the scale is not a palette. std::get throws if the variant holds something
  // else, so a further kind of scale must be handled before this line.
  const auto& d = std::get<DiscreteScale>(scale);
  std::vector<render::Rgba> colors;
  colors.reserve(d.colors.size());
  for (const Color& c : d.colors) colors.push_back(c.word());
  return render::ColorScale{d.mask_below, d.levels, std::move(colors), d.extend};
}

std::expected<render::MapField, render::RenderError> new_projected_map_field(std::string name, std::string units,
                                                                             core::LatLonGrid grid,
                                                                             std::vector<float> values) {
  // The arguments are taken by value and moved on. Callers that hold the grid by const reference
  // therefore pass a copy for each field and can use the same grid again.
  return render::new_map_field(std::move(name), std::move(units), std::move(grid), std::move(values));
}

std::expected<render::MapField, render::RenderError> new_wind_component_field(std::string name, core::LatLonGrid grid,
                                                                              std::vector<float> values) {
  return new_projected_map_field(std::move(name), "kt", std::move(grid), std::move(values));
}

HandlerError render_error_to_handler(const render::RenderError& error) {
  return HandlerError::runtime(error.message());
}

// Sets only what the base map and the overlay share. The scale, visual mode and background are not
// touched, so they remain the caller's to set, before or after this call.
void apply_projected_layout(render::MapRenderRequest& r, const RenderSpec& spec, const ProjectedGeometry& g) {
  const ProjectedSurfaceSpec& s = spec.surface;
  r.title = s.title;
  r.subtitle_left = s.subtitle_left;
  r.subtitle_center = s.subtitle_center;
  r.subtitle_right = s.subtitle_right;
  // The same defaulting calls as in compute_projected_geometry, so an omitted size or colour bar
  // resolves to the value the geometry was computed with.
  r.width = s.width_or_default();
  r.height = s.height_or_default();
  r.layout_scale = render::LayoutScale{render::LayoutScale::Auto{}};
  r.colorbar = s.colorbar_or_default();
  // The fill keeps exactly the render spec's levels and colours (unless the plot style refines them).
  r.fill_subdivisions = 1;
  // The largest possible count, so that no minimum number of levels is imposed by a smaller
  // default.
  r.fill_min_levels = std::numeric_limits<std::uint64_t>::max();
  r.color_subdivisions = 1;
  // The inset frame of the system's other maps.
  if (s.domain_frame.value_or(true))
    r.domain_frame = render::DomainFrame{5, render::pack_rgba(0, 0, 0, 255), 3, true, true, true};
  else
    r.domain_frame.reset();
  // Uses the padded extent, which has the frame's aspect, rather than the valid one, which would
  // be stretched to fit. The geometry must have kept its points, since with KeepPoints::No g.x and
  // g.y are empty.
  r.projected_domain = render::ProjectedDomain{
      g.x, g.y, render::ProjectedExtent{g.padded.x_min, g.padded.x_max, g.padded.y_min, g.padded.y_max}};
}

std::expected<void, HandlerError> add_projected_wind_barbs(render::MapRenderRequest& request,
                                                           const core::LatLonGrid& grid, const RenderSpec& spec,
                                                           std::span<const double> u, std::span<const double> v) {
  const WindBarbStyle style = spec.wind_barbs.value_or(kDefaultWindBarbStyle);
  // Both components are built before the request is handed to the renderer, so a wrong length in u
  // or v returns an error with the request unchanged.
  auto uf = new_wind_component_field(spec.product_key + " Wind U", grid, to_f32_values(u));
  if (!uf) return std::unexpected(render_error_to_handler(uf.error()));
  auto vf = new_wind_component_field(spec.product_key + " Wind V", grid, to_f32_values(v));
  if (!vf) return std::unexpected(render_error_to_handler(vf.error()));
  if (auto added = render::add_wind_barbs(request, *uf, *vf, to_render_style(style)); !added)
    return std::unexpected(render_error_to_handler(added.error()));
  return {};
}

std::expected<void, HandlerError> add_projected_contours(render::MapRenderRequest& request,
                                                         const core::LatLonGrid& grid, const RenderSpec& spec,
                                                         std::span<const double> values) {
  // Must come first, because the levels and style below are read through spec.contour without a
  // further test. The contour field carries the spec's field_units, the same units as the overlay
  // field.
  if (!spec.contour) return std::unexpected(HandlerError::value("Contour field provided without contour spec"));
  auto field = new_projected_map_field(spec.product_key + " Contours", spec.field_units, grid, to_f32_values(values));
  if (!field) return std::unexpected(render_error_to_handler(field.error()));
  // The default replaces a missing style as a whole; a style that is present is used as it stands.
  const ContourStyle style = spec.contour->style.value_or(kDefaultContourStyle);
  if (auto added = render::add_contour_layer(request, *field, spec.contour->levels, to_render_style(style)); !added)
    return std::unexpected(render_error_to_handler(added.error()));
  return {};
}

std::expected<render::MapRenderRequest, HandlerError> build_overlay_fill_request(const RenderSpec& spec,
                                                                                 const core::LatLonGrid& grid,
                                                                                 std::vector<float> values,
                                                                                 const ProjectedGeometry& geometry) {
  auto field = new_projected_map_field(spec.product_key + " Overlay", spec.field_units, grid, std::move(values));
  if (!field) return std::unexpected(render_error_to_handler(field.error()));
  render::MapRenderRequest r = render::new_map_render_request(std::move(*field));
  // spec.overlay is dereferenced unchecked here and on the next line, so the caller has to test
  // for an overlay before calling. A missing overlay mode falls back to OverlayAnalysis, not to
  // the surface's mode.
  r.scale = to_color_scale(spec.overlay->scale);
  r.visual_mode = spec.overlay->visual_mode.value_or(render::VisualMode::OverlayAnalysis);
  // The base map's layout inputs, so that the overlay's frame is the base map's; the driver
  // keeps only what the overlay draws inside that frame.
  apply_projected_layout(r, spec, geometry);
  // Zero in all four channels, alpha included, so the base map shows wherever the overlay draws
  // nothing.
  r.background = 0;
  return r;
}

}  // namespace velmor::python
