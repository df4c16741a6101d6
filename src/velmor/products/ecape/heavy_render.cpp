/*
 * Draws the requested ECAPE recipes from a single field compute. The domain is prepared first, and
 * its crop decides which grid, surface, pressure and frame the later steps use; these four must
 * describe the same cells. Heights and fields follow, then a loop matches each recipe to its field
 * by slug, builds the map and has it finished at its output path. The first error ends the run,
 * and timings are gathered along the way.
 */
#include "velmor/products/ecape/heavy_render.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "velmor/products/derived/contour_fill.hpp"
#include "velmor/products/ecape/heavy_compute.hpp"
#include "velmor/products/gridded/heavy_volume.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"
#include "velmor/products/render_context/render_context.hpp"
#include "velmor/render/projection/layout.hpp"

namespace velmor::products {
namespace {

using R = DerivedRecipe;

// The heavy compute always widens its window by two cells.
constexpr std::uint64_t kHeavyPadCells = 2;

// The lookup key of a field: its name override if set, else the name of its kind. It has to equal
// the recipe's slug for the field to be found.
std::string_view field_name(const ComputedField& f) { return f.name ? *f.name : severe_field_name(f.kind); }

// Repacks the drawn frame into the form the severe map request takes. The frame's polygon fills
// become base fills; its lines stay overlays.
ProjectedMap severe_frame(const render::ProjectedMap& frame) {
  ProjectedMap m;
  m.domain = render::ProjectedDomain{frame.x, frame.y, frame.extent, frame.projection};
  m.base_polygon_fills = frame.polygon_fills;
  m.line_overlays = frame.line_overlays;
  return m;
}

}  // namespace

std::string heavy_source_subtitle(DerivedRecipe recipe, core::SourceId source) {
  std::string line = fmt::format("source: {}", core::source_id_slug(source));
  switch (recipe) {
    case R::EcapeScp:
    case R::EcapeEhi01km:
    case R::EcapeEhi03km:
    case R::EcapeStp:
      return fmt::format("{} | experimental", line);
    case R::SbEcapeDerivedCapeRatio:
    case R::MlEcapeDerivedCapeRatio:
    case R::MuEcapeDerivedCapeRatio:
      return fmt::format("{} | EXP | derived", line);
    case R::SbEcapeNativeCapeRatio:
    case R::MlEcapeNativeCapeRatio:
    case R::MuEcapeNativeCapeRatio:
      return fmt::format("{} | EXP | native", line);
    // Recipes that are neither a composite nor a ratio show the source alone.
    default:
      return line;
  }
}

std::expected<HeavyRenderResult, std::string> render_heavy_ecape_recipes(HeavyRenderInputs in) {
  const auto t0 = std::chrono::steady_clock::now();
  const DerivedBatchRequest& request = *in.request;
  // Either input can define the domain, so this refuses the call only when both are absent. The
  // frame branch below may then dereference in.frame.
  if (in.crop == nullptr && in.frame == nullptr)
    return std::unexpected(std::string("heavy derived ECAPE renderer was given no frame"));
  // A crop chosen by the caller wins over the frame, and its window is used as given, without
  // adding kHeavyPadCells.
  auto domain = in.crop != nullptr ? prepare_heavy_domain(*in.surface, *in.pressure, *in.crop, request->domain_slug,
                                                          request->allow_large_heavy_domain)
                                   : prepare_heavy_domain(*in.surface, *in.pressure, *in.frame, request->domain_slug,
                                                          kHeavyPadCells, request->allow_large_heavy_domain);
  if (!domain) return std::unexpected(domain.error().message());

  const SurfaceFields* surface = in.surface;
  const PressureFields* pressure = in.pressure;
  // Start from the whole-domain inputs; a crop replaces them together. The grid is a copy because
  // it may be reassigned.
  core::LatLonGrid grid = *in.grid;
  render::ProjectedMap frame;
  if (domain->crop) {
    const HeavyCrop& crop = *domain->crop;
    grid = crop.grid;
    // These pointers now refer into domain, which therefore has to stay alive and unmoved until
    // the last map is finished.
    surface = &crop.surface;
    pressure = &crop.pressure;
    if (in.crop_frame != nullptr) {
      frame = *in.crop_frame;
    } else {
      // The rebuilt frame is fitted to the shape of the map area at the requested image size and
      // to the requested bounds, using the cropped coordinates.
      const double aspect =
          drawn_map_frame_aspect(render::VisualMode::FilledMeteorology, request->width, request->height);
      auto rebuilt =
          build_projected_map_frame(grid.lat(), grid.lon(), crop.surface.projection, request->domain_bounds, aspect);
      if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
      frame = std::move(*rebuilt);
    }
  } else {
    // Still reachable after the first check: a crop outcome that keeps the whole grid passes there
    // without a frame, but has no window to build one from.
    if (in.frame == nullptr) return std::unexpected(std::string("heavy derived ECAPE renderer was given no frame"));
    frame = *in.frame;
  }

  auto height = height_agl_volume(*surface, *pressure, false);
  if (!height) return std::unexpected(height.error().message());
  // Started after the heights are ready, so their preparation is not counted in ecape_triplet_ms.
  const auto t1 = std::chrono::steady_clock::now();
  auto fields = compute_heavy_ecape_fields(*surface, *pressure, *height);
  if (!fields) return std::unexpected(fields.error().message());

  HeavyRenderResult out;
  HeavyTiming& timing = out.timing;
  timing.ecape_triplet_ms = core::elapsed_ms(t1);
  timing.full_cells = domain->full_cells;
  timing.cropped_cells = domain->cells;
  timing.pressure_levels = domain->levels;
  timing.crop_kind = domain->cropped ? "crop" : "full";
  timing.crop_ms = domain->crop_ms;
  timing.prepare_height_agl_ms = height->prepare_height_agl_ms;
  timing.broadcast_pressure_ms = height->broadcast_pressure_ms;
  timing.pressure_3d_bytes = height->pressure_3d_bytes;
  out.rendered.reserve(in.recipes.size());

  // The frame and the left title do not depend on the recipe, so they are built once and shared by
  // the loop.
  const ProjectedMap severe = severe_frame(frame);
  const std::string left = format_init_valid_title(in.model, in.date_yyyymmdd, in.cycle_hour, in.forecast_hour,
                                                   fmt::format("F{:03}", in.forecast_hour));
  for (DerivedRecipe recipe : in.recipes) {
    const std::string_view slug = derived_recipe_slug(recipe);
    const ComputedField* field = nullptr;
    // A linear search is enough for a list of at most 16 fields, and it lets recipes come in any
    // order or repeat.
    for (const ComputedField& f : *fields) {
      if (field_name(f) == slug) {
        field = &f;
        break;
      }
    }
    if (field == nullptr)
      return std::unexpected(fmt::format("heavy derived ECAPE renderer missing field for recipe '{}'", slug));
    // Resolved before drawing, so a path error costs no render.
    auto path = derived_output_path(request, in.cycle_hour, recipe);
    if (!path) return std::unexpected(std::move(path.error()));

    const auto tr = std::chrono::steady_clock::now();
    auto map = severe_field_map_request(grid, severe, *field, request->width, request->height, left,
                                        heavy_source_subtitle(recipe, in.source));
    if (!map) return std::unexpected(map.error().message());
    map->layout_scale = chrome_scale_from_env();
    map->title = derived_map_title(request, derived_recipe_map_title(recipe));
    // No ECAPE recipe has a contour-fill style, so this leaves the raster as it is.
    auto filled =
        apply_projected_contour_fill(recipe, *map, request->contour_fill_mode, request->contour_fill_subdivision);
    if (!filled) return std::unexpected(filled.error().message());

    // The target points at the local grid and projection and is consumed within this iteration.
    // The path is moved because it belongs to this recipe; fetch_keys is copied because later
    // recipes need it too.
    DerivedMapTarget target{&request,
                            &grid,
                            &surface->projection,
                            std::move(*path),
                            std::string(slug),
                            std::string(derived_recipe_map_title(recipe)),
                            in.fetch_keys,
                            SourceRoute::CanonicalDerived};
    auto drawn = finish_derived_map(*map, std::move(target), tr);
    if (!drawn) return std::unexpected(std::move(drawn.error()));
    // Summed over the recipes, whereas total_ms runs from the start of the call and includes the
    // crop and the compute.
    timing.render_ms += drawn->timing.render_ms;
    out.rendered.push_back(std::move(*drawn));
  }
  timing.total_ms = core::elapsed_ms(t0);
  return out;
}

}  // namespace velmor::products
