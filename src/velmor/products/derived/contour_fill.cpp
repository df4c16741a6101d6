/*
 * Builds the contour-fill style of a recipe and applies it to an already built map request. The
 * style lookup yields scale, tick step, isoline levels and line look; the apply step writes the
 * first two into the request, lends its projected coordinates to the contour engine, then adds the
 * resulting polygons and lines. The request must already carry its field and projected domain,
 * because the engine reads both. The field's values are erased last, once the engine is done with
 * them.
 */
#include "velmor/products/derived/contour_fill.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>

#include "velmor/contour/projected_fill.hpp"
#include "velmor/render/color/colormaps.hpp"

namespace velmor::products {
namespace {

using R = DerivedRecipe;
using render::pack_rgba;
using render::ScalePreset;

render::ColorScale masked_preset(ScalePreset preset, double mask_below) {
  render::ColorScale scale = render::preset_color_scale(preset);
  scale.mask_below = mask_below;
  return scale;
}

ContourFillSpec preset_spec(double tick, ScalePreset preset, double mask, std::vector<double> lines,
                            render::Rgba color) {
  return ContourFillSpec{tick, masked_preset(preset, mask), std::move(lines), color, 2};
}

}  // namespace

const std::array<render::Rgba, 16>& dcape_colors() {
  // Initialised once on the first call and kept until the program ends, so callers may hold the
  // reference.
  static const std::array<render::Rgba, 16> colors = {
      pack_rgba(0xf5, 0xfa, 0xff, 255), pack_rgba(0xda, 0xed, 0xfb, 255), pack_rgba(0xb9, 0xdb, 0xf1, 255),
      pack_rgba(0x8e, 0xc3, 0xde, 255), pack_rgba(0x66, 0xaa, 0xc8, 255), pack_rgba(0x53, 0x9d, 0xb0, 255),
      pack_rgba(0x5f, 0xa9, 0x8b, 255), pack_rgba(0x84, 0xbc, 0x67, 255), pack_rgba(0xb8, 0xcd, 0x52, 255),
      pack_rgba(0xe2, 0xd3, 0x4d, 255), pack_rgba(0xf5, 0xba, 0x46, 255), pack_rgba(0xee, 0x91, 0x3d, 255),
      pack_rgba(0xdc, 0x64, 0x39, 255), pack_rgba(0xbe, 0x3f, 0x3e, 255), pack_rgba(0x96, 0x2a, 0x48, 255),
      pack_rgba(0x69, 0x1f, 0x50, 255),
  };
  return colors;
}

std::optional<ContourFillSpec> projected_contour_fill_spec(DerivedRecipe recipe) {
  switch (recipe) {
    case R::Sbcape:
    case R::Mlcape:
      return preset_spec(500, ScalePreset::Cape, 250, {500, 1000, 2000, 3000, 4000}, pack_rgba(84, 44, 18, 215));
    case R::Dcape: {
      std::vector<double> levels;
      // The bound is inclusive, giving 26 levels from 0 to 2500. Multiplying the index, rather
      // than adding 100 repeatedly, keeps each level exact.
      for (int i = 0; i <= 25; ++i) levels.push_back(100.0 * i);
      const auto& colors = dcape_colors();
      render::ColorScale scale{250.0, std::move(levels), {colors.begin(), colors.end()}, render::Extend::Max};
      return ContourFillSpec{500, std::move(scale), {500, 1000, 1500, 2000}, pack_rgba(70, 40, 20, 215), 2};
    }
    case R::Srh01km:
    case R::Srh03km:
      return preset_spec(50, ScalePreset::Srh, 100, {150, 250, 350, 450}, pack_rgba(15, 35, 56, 220));
    case R::Ehi01km:
    case R::Ehi03km:
      return preset_spec(0.5, ScalePreset::Ehi, 0.5, {1, 2, 3, 5}, pack_rgba(44, 18, 66, 220));
    case R::StpFixed:
      return preset_spec(1, ScalePreset::Stp, 1, {1, 3, 5}, pack_rgba(55, 16, 16, 210));
    default:
      return std::nullopt;
  }
}

std::expected<ContourFillTiming, render::RenderError> apply_projected_contour_fill(
    DerivedRecipe recipe, render::MapRenderRequest& request, std::uint8_t /*contour_fill_mode*/,
    std::uint64_t /*contour_fill_subdivision*/) {
  // Requests are only ever made with mode 0 (use the style) and subdivision 1 (its scale as it
  // is); the request constructor refuses anything else.
  const auto start = std::chrono::steady_clock::now();
  std::optional<ContourFillSpec> spec = projected_contour_fill_spec(recipe);
  // Leaving here changes nothing in the request and reports zero for each time, so callers can run
  // this step on any recipe.
  if (!request.projected_domain || !spec) return ContourFillTiming{};
  // Must precede the build call, which reads its scale from the request.
  request.scale = spec->scale;
  request.tick_step = spec->tick_step;
  // The projected coordinates are lent to the contour grid and given back, never copied: on
  // a full model grid they are tens of megabytes.
  render::ProjectedDomain& domain = *request.projected_domain;
  // From here until the arrays are moved back the request's own coordinates are empty, so nothing
  // in between may read them.
  render::ProjectedGrid grid{std::move(domain.x), std::move(domain.y), request.field.grid.nx(),
                             request.field.grid.ny()};
  auto fill = contour::build_projected_contour_fill(request.field, grid, request.scale, spec->contour_levels,
                                                    spec->line_color, spec->line_width);
  // Given back before the error check, so that a request whose fill failed still has its
  // coordinates.
  domain.x = std::move(grid.x);
  domain.y = std::move(grid.y);
  if (!fill) return std::unexpected(std::move(fill.error()));
  request.polygon_fill_list.append(std::move(fill->polygon_fills));
  std::move(fill->line_overlays.begin(), fill->line_overlays.end(), std::back_inserter(request.line_overlays));
  // Has to follow the build, which takes its data from this same field.
  std::fill(request.field.values.begin(), request.field.values.end(), std::numeric_limits<float>::quiet_NaN());
  // The first time spans this whole function, coordinate moves and NaN fill included; the others
  // are the engine's own. Moving the polygons and lines out of the result left these numbers
  // intact.
  return ContourFillTiming{core::elapsed_ms(start), fill->grid_ms,     fill->field_ms, fill->bands_ms,
                           fill->polygons_ms,       fill->isolines_ms, fill->lines_ms, fill->total_ms};
}

}  // namespace velmor::products
