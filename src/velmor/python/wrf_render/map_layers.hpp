#pragma once
// The layers a projected map can carry besides its filled field: contour lines of a second
// field, wind barbs, and an overlay fill drawn as a map of its own on the base map's frame.
// Each builder takes the caller's values on the base grid and hands them to the renderer's
// layer functions, which check that every layer lies on the base grid.
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/python/bridge.hpp"
#include "velmor/python/wrf_render/geometry.hpp"
#include "velmor/python/wrf_render/render_spec.hpp"
#include "velmor/render/map/request.hpp"

namespace velmor::python {

// Styles of the layers whose spec gives none.
inline constexpr WindBarbStyle kDefaultWindBarbStyle{8, 8, Color{0, 0, 0, 255}, 1, 20.0};
inline const ContourStyle kDefaultContourStyle{};

// Each value to the nearest single-precision value (NaN stays NaN, beyond range infinite).
std::vector<float> to_f32_values(std::span<const double> values);

render::ContourStyle to_render_style(const ContourStyle& style);
render::WindBarbStyle to_render_style(const WindBarbStyle& style);
// A palette's whole colour list, or the caller's colours; levels, extension and mask as given.
render::ColorScale to_color_scale(const ScaleSpec& scale);

// InvalidGridShape {nx, ny} unless there is one value per grid point.
std::expected<render::MapField, render::RenderError> new_projected_map_field(std::string name, std::string units,
                                                                             core::LatLonGrid grid,
                                                                             std::vector<float> values);
// A wind component, labelled "kt" (the values are not converted).
std::expected<render::MapField, render::RenderError> new_wind_component_field(std::string name, core::LatLonGrid grid,
                                                                              std::vector<float> values);

// The renderer's error as a RuntimeError with its text.
HandlerError render_error_to_handler(const render::RenderError& error);

// The canvas, titles, colour bar, layout rule, domain frame, projected frame and fill
// refinement of the render spec, set alike on the base and the overlay request so that both draw the same map frame.
void apply_projected_layout(render::MapRenderRequest& request, const RenderSpec& spec,
                            const ProjectedGeometry& geometry);

std::expected<void, HandlerError> add_projected_wind_barbs(render::MapRenderRequest& request,
                                                           const core::LatLonGrid& grid, const RenderSpec& spec,
                                                           std::span<const double> u, std::span<const double> v);
// ValueError "Contour field provided without contour spec" when the render spec has no contour.
std::expected<void, HandlerError> add_projected_contours(render::MapRenderRequest& request,
                                                         const core::LatLonGrid& grid, const RenderSpec& spec,
                                                         std::span<const double> values);
// The overlay field's own map: its scale, no colour bar drawn into the frame of the base map,
// a fully transparent canvas, nothing else. The render spec must have an overlay.
std::expected<render::MapRenderRequest, HandlerError> build_overlay_fill_request(const RenderSpec& spec,
                                                                                 const core::LatLonGrid& grid,
                                                                                 std::vector<float> values,
                                                                                 const ProjectedGeometry& geometry);

}  // namespace velmor::python
