/*
 * Draws a projected map from a spec and its arrays, writes it as a PNG and describes the result as
 * JSON. render_projected_map_core drives the work: it checks the arrays, computes the geometry,
 * builds a map request with its layers and renders the base canvas. An overlay fill is rendered as
 * a second full map with a matching layout, cut down to the map rectangle, stripped of near-white
 * pixels and blended onto the base. The file is written only after all drawing has succeeded, and
 * the returned outcome holds what write_render_response needs. Failures travel back as
 * HandlerError values.
 */
#include "velmor/python/wrf_render/render_driver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "velmor/core/atomic.hpp"
#include "velmor/python/wrf_render/basemap_overlays.hpp"
#include "velmor/python/wrf_render/map_layers.hpp"
#include "velmor/render/map/render_map.hpp"
#include "velmor/render/map/style.hpp"
#include "velmor/render/projection/layout.hpp"
#include "velmor/render/raster/png.hpp"

namespace velmor::python {

namespace {

// An absent optional array passes, so callers need not test for presence first. A mismatch becomes
// a value error carrying the text of grid_shape_mismatch.
std::expected<void, HandlerError> shape_check(const GridArray& reference, const std::optional<GridArray>& candidate,
                                              std::string_view name) {
  if (!candidate) return {};
  if (auto message = grid_shape_mismatch(reference, *candidate, name))
    return std::unexpected(HandlerError::value(std::move(*message)));
  return {};
}

std::uint8_t to_channel(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

// The overlay keeps only what it drew inside the map rectangle the renderer laid out for it
// (the base map's, as both requests share their layout inputs); its titles and colour bar,
// drawn only so that the layout matches, go.
void keep_map_area_only(render::RgbaCanvas& canvas, const render::MapRenderRequest& request) {
  // The rectangle depends on the same inputs the renderer lays out with, so they are taken from
  // the request that drew this canvas. Any one of the title and the three subtitles is enough to
  // reserve the title space.
  const render::MapLayout m = render::compute_map_layout(
      request.width, request.height, request.colorbar,
      request.title || request.subtitle_left || request.subtitle_center || request.subtitle_right,
      render::chrome_style(render::plot_style_from_env(), request.visual_mode), request.layout_scale);
  // The far edges are summed in 64 bits so that the addition cannot wrap, and they are exclusive:
  // map_x 40 with map_w 600 keeps columns 40 to 639.
  const std::uint64_t x0 = m.map_x, x1 = std::uint64_t(m.map_x) + m.map_w;
  const std::uint64_t y0 = m.map_y, y1 = std::uint64_t(m.map_y) + m.map_h;
  for (std::uint32_t y = 0; y < canvas.height; ++y) {
    const bool row_in = y >= y0 && y < y1;
    for (std::uint32_t x = 0; x < canvas.width; ++x) {
      if (row_in && x >= x0 && x < x1) continue;
      canvas.set_pixel(x, y, 0);
    }
  }
}

}  // namespace

// Rows and columns are compared separately, so a 2 by 3 array does not pass for a 3 by 2 one
// although both hold six values.
std::optional<std::string> grid_shape_mismatch(const GridArray& reference, const GridArray& candidate,
                                               std::string_view name) {
  if (reference.rows == candidate.rows && reference.cols == candidate.cols) return std::nullopt;
  return std::string(name) + " shape mismatch: expected (" + std::to_string(reference.rows) + ", " +
         std::to_string(reference.cols) + "), got (" + std::to_string(candidate.rows) + ", " +
         std::to_string(candidate.cols) + ")";
}

void clear_near_white(render::RgbaCanvas& canvas) {
  std::uint8_t* p = canvas.pixels.data();
  for (std::size_t i = 0; i + 4 <= canvas.pixels.size(); i += 4) {
    // The distance is summed over red, green and blue: (253, 253, 253) gives 6 and is cleared,
    // (252, 253, 253) gives 7 and stays. White that was drawn on purpose is cleared as well.
    const int distance = (255 - p[i]) + (255 - p[i + 1]) + (255 - p[i + 2]);
    if (distance < 7) p[i] = p[i + 1] = p[i + 2] = p[i + 3] = 0;
  }
}

// Colours are stored unweighted by alpha, so each is weighted for the sum and divided by the
// resulting alpha t afterwards. An overlay channel of 255 at alpha 128 over an opaque 0 has a =
// 0.502 and t = 1, which gives 128 with alpha 255.
void composite_over(render::RgbaCanvas& base, const render::RgbaCanvas& overlay) {
  const std::uint32_t w = std::min(base.width, overlay.width), h = std::min(base.height, overlay.height);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* s = overlay.pixels.data() + overlay.byte_offset(x, y);
      std::uint8_t* b = base.pixels.data() + base.byte_offset(x, y);
      const float a = float(s[3]) / 255.0f;
      // A fully transparent overlay pixel leaves the base bytes exactly as they are, which is how
      // the areas emptied by clear_near_white let the base map through.
      if (a <= 0.0f) continue;
      const float d = float(b[3]) / 255.0f;
      const float t = d * (1.0f - a) + a;
      for (int c = 0; c < 3; ++c) {
        b[c] = t > 0.0f
                   ? to_channel(((float(s[c]) / 255.0f) * a + (float(b[c]) / 255.0f) * d * (1.0f - a)) / t * 255.0f)
                   : 0;
      }
      b[3] = to_channel(t * 255.0f);
    }
  }
}

std::expected<void, HandlerError> write_projected_map_png(const std::filesystem::path& path,
                                                          const render::RgbaCanvas& canvas) {
  // A bare file name has no parent, and there is then no folder to create. Folders made here
  // remain if a later step fails.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(HandlerError::runtime(ec.message()));
  }
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  std::size_t expected = std::size_t(canvas.width) * 4;
  // A product too large for size_t is pinned to the maximum instead of wrapping to a small number
  // that a short buffer could match. A 640 by 480 canvas expects 2560 * 480 = 1228800 bytes.
  expected = canvas.height != 0 && expected > max / canvas.height ? max : expected * canvas.height;
  if (canvas.pixels.size() != expected)
    return std::unexpected(HandlerError::runtime(
        "Invalid buffer length: expected " + std::to_string(expected) + " got " + std::to_string(canvas.pixels.size()) +
        " for " + std::to_string(canvas.width) + "x" + std::to_string(canvas.height) + " image"));
  // An empty canvas with an empty buffer passes the length test, so the zero sizes need their own
  // answers, width first.
  if (canvas.width == 0) return std::unexpected(HandlerError::runtime("Zero width not allowed"));
  if (canvas.height == 0) return std::unexpected(HandlerError::runtime("Zero height not allowed"));
  // Encoding is finished in memory before the target is touched, so an encoding error leaves an
  // existing file alone.
  auto png = render::encode_png(canvas, render::PngCompression::Adaptive);
  if (!png) return std::unexpected(HandlerError::runtime(png.error().message()));
  if (auto written = core::write_file_atomic(path, std::span<const std::uint8_t>(png->bytes)); !written)
    return std::unexpected(HandlerError::runtime(written.error().message()));
  return {};
}

// Expects lat, lon and field to share one shape already; only the optional arrays are compared
// with field here. The first failing step ends the render, and none of the steps before the final
// write touches the output path.
std::expected<ProjectedRenderOutcome, HandlerError> render_projected_map_core(const RenderSpec& spec,
                                                                              const RenderArrays& arrays) {
  const GridArray& field = arrays.field;
  if (auto ok = shape_check(field, arrays.contour_field, "contour_field"); !ok) return std::unexpected(ok.error());
  if (auto ok = shape_check(field, arrays.overlay_field, "overlay_field"); !ok) return std::unexpected(ok.error());
  // The opposite case, an overlay spec without its array, is answered further down, once the base
  // map has been drawn.
  if (arrays.overlay_field && !spec.overlay)
    return std::unexpected(HandlerError::value("Overlay field provided without overlay spec"));
  // This pairing is what allows the barb step below to test wind_u alone and still dereference
  // wind_v.
  if (arrays.wind_u.has_value() != arrays.wind_v.has_value())
    return std::unexpected(HandlerError::value("wind_u and wind_v must both be provided or both be omitted"));
  if (auto ok = shape_check(field, arrays.wind_u, "wind_u"); !ok) return std::unexpected(ok.error());
  if (auto ok = shape_check(field, arrays.wind_v, "wind_v"); !ok) return std::unexpected(ok.error());

  const ProjectedSurfaceSpec& surface = spec.surface;
  auto geometry_or =
      compute_projected_geometry(surface, arrays.lat.values, arrays.lon.values, arrays.lat.rows, arrays.lat.cols);
  if (!geometry_or) return std::unexpected(HandlerError::value(std::move(geometry_or.error())));
  // A reference into geometry_or, not a copy: the coordinate release and the move at the end act
  // on this same object.
  ProjectedGeometry& geometry = *geometry_or;

  // The grid takes columns before rows, the reverse of GridArray's order: 3 rows of 4 columns are
  // passed as (4, 3). It holds single precision values, while the geometry above was computed from
  // the doubles.
  auto grid = core::new_lat_lon_grid(field.cols, field.rows, to_f32_values(arrays.lat.values),
                                     to_f32_values(arrays.lon.values));
  if (!grid) return std::unexpected(HandlerError::runtime(grid.error().message()));
  auto base_field = new_projected_map_field(spec.product_key, spec.field_units, *grid, to_f32_values(field.values));
  if (!base_field) return std::unexpected(render_error_to_handler(base_field.error()));

  render::MapRenderRequest request = render::new_map_render_request(std::move(*base_field));
  request.tick_step = surface.tick_step;
  request.scale = to_color_scale(spec.scale);
  // The mode comes from the computed geometry, not straight from the spec.
  request.visual_mode = geometry.visual_mode;
  apply_projected_layout(request, spec, geometry);

  // An absent style and an explicit None both draw no basemap, but the outcome keeps the optional
  // itself, so the response can still tell them apart.
  const BasemapStyle look = surface.basemap_style.value_or(BasemapStyle::None);
  if (look != BasemapStyle::None) {
    ProjectedBasemap basemap = projected_basemap(geometry.projection, geometry.padded, look);
    request.base_polygon_fills = std::move(basemap.polygons);
    request.line_overlays = std::move(basemap.lines);
  }

  // With an overlay the contours are held back and drawn on the overlay's canvas instead, since
  // the fill would otherwise be blended over them.
  if (!spec.overlay && arrays.contour_field) {
    if (auto ok = add_projected_contours(request, *grid, spec, arrays.contour_field->values); !ok)
      return std::unexpected(ok.error());
  }
  // Wind barbs belong to the base request in every case, so an overlay fill is blended over them.
  if (arrays.wind_u) {
    if (auto ok = add_projected_wind_barbs(request, *grid, spec, arrays.wind_u->values, arrays.wind_v->values); !ok)
      return std::unexpected(ok.error());
  }
  auto canvas = render::render_map_rgba(request);
  if (!canvas) return std::unexpected(render_error_to_handler(canvas.error()));

  if (spec.overlay) {
    if (!arrays.overlay_field)
      return std::unexpected(HandlerError::value("Overlay spec provided without overlay field array"));
    auto overlay_request =
        build_overlay_fill_request(spec, *grid, to_f32_values(arrays.overlay_field->values), geometry);
    if (!overlay_request) return std::unexpected(overlay_request.error());
    if (arrays.contour_field) {
      if (auto ok = add_projected_contours(*overlay_request, *grid, spec, arrays.contour_field->values); !ok)
        return std::unexpected(ok.error());
    }
    auto overlay = render::render_map_rgba(*overlay_request);
    if (!overlay) return std::unexpected(render_error_to_handler(overlay.error()));
    // Both clean-up steps must precede the blend: an opaque white background or a second set of
    // titles left in the overlay would cover the base map.
    keep_map_area_only(*overlay, *overlay_request);
    clear_near_white(*overlay);
    composite_over(*canvas, *overlay);
  }

  if (auto ok = write_projected_map_png(spec.output_path, *canvas); !ok) return std::unexpected(ok.error());

  ProjectedRenderOutcome out;
  out.surface = surface;
  // Clearing alone would keep the capacity, and the move below would carry it into the outcome.
  // The response needs the geometry without its per-point coordinates.
  geometry.x.clear();
  geometry.x.shrink_to_fit();
  geometry.y.clear();
  geometry.y.shrink_to_fit();
  out.geometry = std::move(geometry);
  out.ny = arrays.lat.rows;
  out.nx = arrays.lat.cols;
  out.output_path = spec.output_path;
  // The flags tell which inputs were given: contours follow the array, the overlay fill follows
  // its spec, which by now is known to have an array too.
  out.layers = {surface.basemap_style, arrays.contour_field.has_value(), spec.overlay.has_value(),
                arrays.wind_u.has_value()};
  return out;
}

std::string write_render_response(const ProjectedRenderOutcome& o) {
  core::JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  w.member("kind", "projected_map_render").member("schema_version", 1);
  w.member("output_path", o.output_path);
  // The geometry members go straight into the open top-level object, between the output path and
  // the nested layers object.
  write_geometry_report_members(w, o.surface, o.geometry, o.ny, o.nx, false);
  w.key("layers").begin_object();
  write_basemap_style_field(w, o.layers.basemap_style);
  w.member("contours", o.layers.contours).member("overlay_fill", o.layers.overlay_fill);
  w.member("wind_barbs", o.layers.wind_barbs);
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace velmor::python
