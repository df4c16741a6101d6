/*
 * Draws maps of derived recipes directly from fields the model file already holds. Each route goes
 * from planned bundle to fetched bytes to extracted field; the field is turned if the domain
 * crosses the grid's seam, cut to a window, given a map frame and drawn through the recipe's
 * output slot. The lane carries state from route to route: the first grid and its frame, reused by
 * later routes on an equal grid, and the timings, maps and artifacts collected so far. The first
 * failing route ends the run and leaves earlier results in the lane.
 */
#include "velmor/products/thermo_native/route_render.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "velmor/products/derived/hour_plan.hpp"
#include "velmor/products/projected_frame/domain_crop.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"
#include "velmor/products/render_context/render_context.hpp"
#include "velmor/products/thermo_native/extract.hpp"
#include "velmor/render/projection/layout.hpp"
#include "velmor/render/projection/projection.hpp"

namespace velmor::products {
namespace {

using R = DerivedRecipe;
using O = DerivedOutput;

// Cells kept beyond the frame's extent round a route drawn point by point.
constexpr std::uint64_t kRouteFrameMargin = 2;

// Gives the first native bundle of that product, as a pointer into the loaded plan, which must
// outlive its use.
const PlannedBundle* native_bundle(const LoadedBundles& loaded, std::string_view product) {
  for (const PlannedBundle& b : loaded.plan.bundles) {
    if (b.kind == BundleKind::NativeAnalysis && b.product == product) return &b;
  }
  return nullptr;
}

// Row j of an nx-wide row-major list turned left by k.
template <class T>
void turn_rows(std::vector<T>& list, std::size_t nx, std::size_t k) {
  // With nx = 4 and k = 1 a row a b c d becomes b c d a. Needs nx above 0, or the loop would not
  // advance, and k no greater than nx.
  for (std::size_t start = 0; start + nx <= list.size(); start += nx) {
    const auto row = list.begin() + static_cast<std::ptrdiff_t>(start);
    std::rotate(row, row + static_cast<std::ptrdiff_t>(k), row + static_cast<std::ptrdiff_t>(nx));
  }
}

// A box across the seam of a grid that circles the globe holds columns at both of its ends; its
// bounding box would then be the whole grid, drawn with the seam inside the map. The left turn
// of every row that brings the middle of the box's run of columns (on the first row) to the
// middle of the row, so that the run is one block and the grid's new seam, at the edges of the
// rows, lies opposite the map; none when the run does not wrap past the last column.
std::optional<std::size_t> seam_turn(const core::LatLonGrid& grid, const render::GeoBounds& bounds) {
  const std::size_t nx = grid.nx();
  if (!grid_wraps_globally(grid)) return std::nullopt;
  // After wrapping, a box across 180 degrees has west greater than east, as in 170 to -170. A
  // longitude is then inside when it passes either limit instead of both.
  const double west = render::wrap_longitude(bounds.west), east = render::wrap_longitude(bounds.east);
  std::vector<bool> inside(nx);
  for (std::size_t i = 0; i < nx; ++i) {
    const double lon = render::wrap_longitude(grid.lon()[i]);
    inside[i] = west <= east ? (lon >= west && lon <= east) : (lon >= west || lon <= east);
  }
  // The run can wrap past the last column only if both end columns are inside.
  if (!inside[0] || !inside[nx - 1]) return std::nullopt;
  // Looks for the column where the run begins, the first one inside whose left neighbour is
  // outside.
  for (std::size_t i = 1; i < nx; ++i) {
    if (!inside[i] || inside[i - 1]) continue;
    std::size_t run = 0;
    while (run < nx && inside[(i + run) % nx]) ++run;
    // Take 360 columns from -180 to 179 and a box from 170 to -170. The run starts at column 350
    // and is 21 long, so its middle is column 0 and the turn is 180. Column 0 then lands at
    // position 180 and the run fills positions 170 to 190. Adding nx before subtracting keeps the
    // unsigned value from going below zero.
    const std::size_t middle = (i + run / 2) % nx;
    return (middle + nx - nx / 2) % nx;
  }
  // Reached when every column is inside: a box round the whole globe has no beginning and needs no
  // turn.
  return std::nullopt;
}

std::string field_not_found(std::string_view slug, std::string_view product) {
  return fmt::format("native derived field '{}' not found in {}", slug, product);
}

// The extracted field of a route, or the lane's failure text.
std::expected<NativeThermoField, std::string> extract_route_field(const NativeRouteInputs& in,
                                                                  const NativeThermoRoute& route,
                                                                  const FetchedBundle& fetch) {
  const std::string_view slug = derived_recipe_slug(route.recipe);
  // Only a GRIB source can be extracted here; any other kind of source ends in one of the two
  // messages below.
  const auto* grib = std::get_if<NativeGribCandidateSource>(&route.native_source);
  if (grib == nullptr) {
    if (in.model == core::ModelId::WrfGdex)
      return std::unexpected(std::string("WRF NetCDF support is not compiled; rebuild with WRF support enabled"));
    return std::unexpected(field_not_found(slug, route.native_fetch_product));
  }
  auto field = extract_native_thermo_field(in.model, grib->kind, fetch.bytes);
  if (!field) return std::unexpected(field.error().message());
  // For the extractor an empty result is no error, but a route was planned on this field, so here
  // it is one.
  if (!*field) return std::unexpected(field_not_found(slug, route.native_fetch_product));
  return std::move(**field);
}

// A failure may leave timings and the frame of the first grid in the lane, but the map and its
// artifact are added only after drawing has succeeded, so the lane never lists a map that was not
// drawn.
std::expected<void, std::string> render_route(const NativeRouteInputs& in, const NativeThermoRoute& route,
                                              NativeRouteLane& lane) {
  const DerivedBatchRequest& request = *in.request;
  const std::string slug(derived_recipe_slug(route.recipe));
  const PlannedBundle* bundle = native_bundle(*in.loaded, route.native_fetch_product);
  if (bundle == nullptr)
    return std::unexpected(
        fmt::format("native thermo planner missed fetch for '{}' ({})", slug, route.native_fetch_product));
  const FetchedBundle* fetch = lookup_bundle_fetch(*in.loaded, *bundle);
  if (fetch == nullptr) return std::unexpected(fmt::format("native thermo fetch missing for {}", slug));

  const auto t_extract = std::chrono::steady_clock::now();
  auto field = extract_route_field(in, route, *fetch);
  if (!field) return std::unexpected(std::move(field.error()));
  const std::size_t nx = field->grid.nx(), ny = field->grid.ny();
  // The size test comes first because seam_turn reads the first and last column.
  const std::optional<std::size_t> turn =
      nx == 0 || ny == 0 ? std::nullopt : seam_turn(field->grid, request->domain_bounds);
  if (turn) {
    // Latitudes, longitudes and values are turned by the same amount, so each value keeps its own
    // point.
    std::vector<float> lat = field->grid.lat(), lon = field->grid.lon();
    turn_rows(lat, nx, *turn);
    turn_rows(lon, nx, *turn);
    turn_rows(field->values, nx, *turn);
    auto turned = core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
    if (!turned) return std::unexpected(turned.error().message());
    field->grid = std::move(*turned);
  }
  // Computed after the turn. On the unturned grid the columns at both ends would stretch this box
  // over the full width.
  const std::optional<CropWindow> box =
      nx == 0 || ny == 0 ? std::nullopt : native_domain_box(field->grid, request->domain_bounds);
  if (!box) return std::unexpected(std::string("requested native derived crop produced an empty domain"));
  // Starts as the whole grid and is replaced when a window is cut. field->grid stays whole,
  // because the window's indices refer to it.
  core::LatLonGrid grid = field->grid;
  std::vector<double> values = std::move(field->values);
  const double aspect = drawn_map_frame_aspect(render::VisualMode::FilledMeteorology, request->width, request->height);
  // The frame made with the window, when the window was chosen by the frame.
  std::optional<render::ProjectedMap> window_frame;
  core::DurationMs cover_ms = 0;
  // A box that already spans the whole grid needs neither margin nor cut.
  if (!(box->x_start == 0 && box->y_start == 0 && box->x_end == nx && box->y_end == ny)) {
    const std::optional<core::GridProjection> none;
    // No projection is handed in for a native field, so whether the map is drawn as a raster is
    // decided from the bounds and coordinates alone. That choice sets how the window is found.
    const bool raster =
        choose_map_projection(none, request->domain_bounds, field->grid.lat(), field->grid.lon()).has_value();
    CropWindow window{0, nx, 0, ny};
    if (raster) {
      // With 1440 columns and a box 400 wide, a turned grid gets at most (1440 - 400) / 4 = 260
      // extra columns on each side, which leaves half of the outside columns unused.
      std::uint64_t pad = inverse_raster_pad_cells_from_env();
      // On a turned grid the margin stops well short of the far side of the globe, where the
      // rows meet again: bands closing there would be drawn across the map.
      if (turn) pad = std::min<std::uint64_t>(pad, (nx - box->width()) / 4);
      window = pad_native_box(*box, pad, nx, ny);
    } else {
      // Drawn point by point: the map is framed on the domain's cells and takes every cell
      // that covers that frame (widened to the canvas), not the domain's box alone.
      const auto t_frame = std::chrono::steady_clock::now();
      auto cover = cover_seed_frame(field->grid, none, *box, request->domain_bounds, aspect, kRouteFrameMargin);
      if (!cover) return std::unexpected(std::move(cover.error()));
      if (std::holds_alternative<CropEmpty>(cover->outcome))
        return std::unexpected(std::string("requested native derived crop produced an empty domain"));
      cover_ms = core::elapsed_ms(t_frame);
      // Framing counts as projection time, and is taken out of the extraction time further down so
      // that it is not counted twice.
      lane.project_ms += cover_ms;
      // Any other outcome keeps the full window set above, and the values are then left uncut.
      if (const auto* w = std::get_if<CropWindow>(&cover->outcome)) window = *w;
      window_frame = std::move(cover->frame);
      // The cover's cells are cut already.
      grid = std::move(cover->grid);
    }
    if (window != CropWindow{0, nx, 0, ny}) {
      // With a frame from the cover the grid has been cut already, so only the values remain.
      // Otherwise both are cut by the same window, which keeps their shapes equal.
      if (!window_frame) {
        auto cropped_grid = crop_lat_lon_grid(field->grid, window);
        if (!cropped_grid) return std::unexpected(cropped_grid.error().message());
        grid = std::move(*cropped_grid);
      }
      auto cropped = crop_field_2d(values, nx, window);
      if (!cropped) return std::unexpected(cropped.error().message());
      values = std::move(*cropped);
    }
  }
  const core::DurationMs extract_ms = core::elapsed_ms(t_extract);
  // If the whole step took 120 ms and framing 45, 75 are added; the floor at 0 keeps the
  // difference from going negative.
  lane.native_extract_ms += extract_ms > cover_ms ? extract_ms - cover_ms : 0;

  render::ProjectedMap frame;
  // Only the grid is compared, though the frame also depends on the request's bounds and aspect.
  // One lane must therefore serve a single request.
  if (lane.grid && *lane.grid == grid) {
    if (!lane.frame) return std::unexpected(std::string("native thermo projection missing during main render"));
    frame = *lane.frame;
  } else {
    if (window_frame) {
      frame = std::move(*window_frame);
    } else {
      const auto t_frame = std::chrono::steady_clock::now();
      auto built = build_projected_map_frame(grid.lat(), grid.lon(), std::nullopt, request->domain_bounds, aspect);
      if (!built) return std::unexpected(std::move(built.error()));
      lane.project_ms += core::elapsed_ms(t_frame);
      frame = std::move(*built);
    }
    // Just the first grid is remembered. A later route on another grid uses its own frame and
    // leaves the stored one in place.
    if (!lane.grid) {
      lane.grid = grid;
      lane.frame = frame;
    }
  }

  const std::optional<DerivedOutput> slot = native_recipe_slot(route.recipe);
  if (!slot) return std::unexpected(fmt::format("recipe '{}' does not support native derived rendering", slug));
  // Only this recipe's slot is filled, with the values moved in, so nothing after this may read
  // the local list.
  DerivedComputedFields fields;
  fields[*slot] = std::move(values);
  const std::optional<core::GridProjection> no_projection;
  // The context holds addresses of locals and must not be used after this call returns.
  const DerivedRenderContext context{&request,         &grid,         &no_projection,   &frame,
                                     in.date_yyyymmdd, in.cycle_hour, in.forecast_hour, in.source,
                                     in.model,         &fields,       in.fetch_keys};
  auto drawn =
      draw_derived_recipe_map(context, route.recipe, {in.fetch_keys.begin(), in.fetch_keys.end()}, route.route);
  if (!drawn) return std::unexpected(std::move(drawn.error()));
  // A second route for the same recipe replaces the earlier map, while the artifact list gains one
  // entry per drawn route.
  lane.rendered.insert_or_assign(route.recipe, std::move(*drawn));
  lane.artifacts.push_back(native_thermo_artifact(route));
  return {};
}

}  // namespace

NativeThermoArtifact native_thermo_artifact(const NativeThermoRoute& route) {
  return NativeThermoArtifact{std::string(derived_recipe_slug(route.recipe)),
                              route.native_label,
                              route.native_detail,
                              route.native_fetch_product,
                              route.proxy ? "proxy_equivalent" : "exact_equivalent",
                              route.auto_eligible,
                              route.route};
}

// Decides which recipes can be drawn from a native field. A recipe added to the native routes
// needs a case here too, or render_route rejects it after its field has been extracted and framed.
std::optional<DerivedOutput> native_recipe_slot(DerivedRecipe recipe) {
  switch (recipe) {
    case R::Sbcape:
      return O::SbcapeJkg;
    case R::Sbcin:
      return O::SbcinJkg;
    case R::Sblcl:
      return O::SblclM;
    case R::Mlcape:
      return O::MlcapeJkg;
    case R::Mlcin:
      return O::MlcinJkg;
    case R::Mucape:
      return O::MucapeJkg;
    case R::Mucin:
      return O::MucinJkg;
    case R::LiftedIndex:
      return O::LiftedIndexC;
    case R::BulkShear01km:
      return O::Shear01kmKt;
    case R::BulkShear06km:
      return O::Shear06kmKt;
    case R::Srh01km:
      return O::Srh01kmM2s2;
    case R::Srh03km:
      return O::Srh03kmM2s2;
    default:
      return std::nullopt;
  }
}

// The smallest block of columns and rows that holds every cell inside the bounds. On a curved grid
// it can also take in cells outside them. None when the coordinate lists do not fit the grid's
// size or no cell lies inside.
std::optional<CropWindow> native_domain_box(const core::LatLonGrid& grid, const render::GeoBounds& bounds) {
  const std::size_t nx = grid.nx(), ny = grid.ny();
  if (nx == 0 || ny == 0 || grid.lat().size() != nx * ny || grid.lon().size() != nx * ny) return std::nullopt;
  const double west = render::wrap_longitude(bounds.west), east = render::wrap_longitude(bounds.east);
  // Starting with the limits reversed lets the first cell found set all four.
  std::size_t x0 = nx, x1 = 0, y0 = ny, y1 = 0;
  bool any = false;
  for (std::size_t y = 0; y < ny; ++y) {
    for (std::size_t x = 0; x < nx; ++x) {
      const double lat = grid.lat()[y * nx + x], raw_lon = grid.lon()[y * nx + x];
      // NaN fails both comparisons below, so without this test a cell without coordinates would
      // pass the latitude check.
      if (!std::isfinite(lat) || !std::isfinite(raw_lon)) continue;
      if (lat < bounds.south || lat > bounds.north) continue;
      const double lon = render::wrap_longitude(raw_lon);
      const bool inside = west <= east ? (lon >= west && lon <= east) : (lon >= west || lon <= east);
      if (!inside) continue;
      any = true;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  if (!any) return std::nullopt;
  // Ends are exclusive: cells in columns 3 to 7 give x_start 3, x_end 8 and a width of 5.
  return CropWindow{x0, x1 + 1, y0, y1 + 1};
}

// Uses the same margin for columns and rows.
CropWindow pad_native_box(const CropWindow& box, std::uint64_t pad, std::uint64_t nx, std::uint64_t ny) {
  return padded_window(box, pad, pad, nx, ny);
}

std::expected<void, std::string> render_native_thermo_routes(const NativeRouteInputs& inputs,
                                                             std::span<const NativeThermoRoute> routes,
                                                             NativeRouteLane& lane) {
  // Order matters, since the first route to get a frame decides which grid the lane can reuse.
  // With no routes the lane is left untouched and the call succeeds.
  for (const NativeThermoRoute& route : routes) {
    auto done = render_route(inputs, route, lane);
    if (!done) return done;
  }
  return {};
}

}  // namespace velmor::products
