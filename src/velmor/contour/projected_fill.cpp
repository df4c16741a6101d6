#include "velmor/contour/projected_fill.hpp"

#include <chrono>
#include <cmath>
#include <variant>

#include "velmor/contour/field.hpp"
#include "velmor/contour/grid.hpp"

namespace velmor::contour {

using namespace velmor::render;
namespace {

using Clock = std::chrono::steady_clock;

RenderError topology(const ContourError& e) { return RenderError(render_error::ContourTopology{e.message()}); }

std::vector<ProjectedXY> finite_points(const RingView& ring) {
  std::vector<ProjectedXY> out;
  out.reserve(ring.size());
  for (const ContourPoint p : ring)
    if (std::isfinite(p.x) && std::isfinite(p.y)) out.emplace_back(p.x, p.y);
  return out;
}

Rgba bin_color(const BandBin& bin, const ColorLookup& lookup) {
  std::optional<Rgba> c;
  if (!bin.lower) {
    c = lookup.under_color;
    if (!c && !lookup.fill_colors.empty()) c = lookup.fill_colors.front();
  } else if (!bin.upper) {
    c = lookup.over_color;
    if (!c && !lookup.fill_colors.empty()) c = lookup.fill_colors.back();
  } else {
    const double mid = *bin.lower < *bin.upper ? (*bin.lower + *bin.upper) / 2.0 : *bin.lower;
    c = lookup_fill_color(lookup, mid);
  }
  return c.value_or(Rgba(0));
}

}  // namespace

std::vector<PolygonFill> band_polygon_fills(const IsobandSet& bands, const ColorScale& scale,
                                            const ColorLookup& lookup) {
  // A field gives a piece for nearly every cell but has only a few bins, so
  // the colour and the mask test are settled once per bin, not per piece.
  const auto bins = bands.bins();
  std::vector<Rgba> colors(bins.size());
  std::vector<char> kept(bins.size());
  for (std::size_t b = 0; b < bins.size(); ++b) {
    kept[b] = !(scale.mask_below && bins[b].upper && *scale.mask_below >= *bins[b].upper);
    if (kept[b]) colors[b] = bin_color(bins[b], lookup);
  }
  std::vector<PolygonFill> out;
  out.reserve(bands.pieces().size());
  for (const BandPiece& piece : bands.pieces()) {
    if (piece.bin >= bins.size() || !kept[piece.bin]) continue;
    PolygonFill fill{{}, colors[piece.bin], PolygonRole::Generic};
    auto keep = [&](const RingView& ring) {
      auto points = finite_points(ring);
      if (points.size() >= 3) fill.rings.push_back(std::move(points));
    };
    keep(bands.outer(piece));
    for (std::size_t h = 0; h < bands.hole_count(piece); ++h) keep(bands.hole(piece, h));
    if (!fill.rings.empty()) out.push_back(std::move(fill));
  }
  return out;
}

std::expected<ProjectedContourFill, RenderError> build_projected_contour_fill(
    const MapField& field, const ProjectedGrid& grid, const MapScale& scale, std::span<const double> contour_levels,
    Rgba line_color, std::uint32_t line_width) {
  const auto start = Clock::now();
  const std::size_t nx = field.grid.nx(), ny = field.grid.ny(), n = nx * ny;
  if (grid.x.size() != n)
    return std::unexpected(RenderError(render_error::LayerShapeMismatch{"projected_contour_fill_x", n, grid.x.size()}));
  if (grid.y.size() != n)
    return std::unexpected(RenderError(render_error::LayerShapeMismatch{"projected_contour_fill_y", n, grid.y.size()}));

  ProjectedContourFill out;
  auto stage = Clock::now();
  std::vector<ContourPoint> points(n);
  for (std::size_t i = 0; i < n; ++i) points[i] = {grid.x[i], grid.y[i]};
  auto cgrid = new_contour_grid(std::move(points), nx, ny);
  out.grid_ms = elapsed_ms(stage);
  if (!cgrid) return std::unexpected(topology(cgrid.error()));

  stage = Clock::now();
  auto cfield = new_contour_field(std::move(*cgrid), std::vector<double>(field.values.begin(), field.values.end()));
  out.field_ms = elapsed_ms(stage);
  if (!cfield) return std::unexpected(topology(cfield.error()));

  const ColorScale color_scale = std::holds_alternative<ColorScale>(scale)
                                     ? std::get<ColorScale>(scale)
                                     : preset_color_scale(std::get<ScalePreset>(scale));
  const ColorLookup lookup = prepare_color_lookup(color_scale.colors, color_scale.levels, color_scale.extend,
                                                  color_scale.mask_below, ScaleRefinement{});

  stage = Clock::now();
  auto bins = build_isoband_bins(color_scale.levels, color_scale.extend);
  if (!bins) return std::unexpected(topology(bins.error()));
  // Bins at or below the mask are never drawn; their uppers ascend, so they
  // are the first few, and their pieces (often most of the field) are not made.
  std::size_t masked = 0;
  const auto all_bins = bins->bins();
  while (color_scale.mask_below && masked < all_bins.size() && all_bins[masked].upper &&
         *color_scale.mask_below >= *all_bins[masked].upper)
    ++masked;
  IsobandSet bands;
  compute_isobands(*cfield, *bins, masked, bands);
  out.bands_ms = elapsed_ms(stage);

  stage = Clock::now();
  out.polygon_fills = band_polygon_fills(bands, color_scale, lookup);
  out.polygons_ms = elapsed_ms(stage);

  if (!contour_levels.empty()) {
    stage = Clock::now();
    auto levels = validate_isoline_levels(contour_levels);
    if (!levels) return std::unexpected(topology(levels.error()));
    const auto isolines = compute_isolines(*cfield, *levels);
    out.isolines_ms = elapsed_ms(stage);

    stage = Clock::now();
    const std::uint32_t width = line_width == 0 ? 1 : line_width;
    for (const IsolineLevel& level : isolines)
      for (const IsolineSegment& s : level.segments)
        out.line_overlays.push_back(
            LineOverlay{{{s.start.x, s.start.y}, {s.end.x, s.end.y}}, line_color, width, LineRole::Generic});
    out.lines_ms = elapsed_ms(stage);
  }
  out.total_ms = elapsed_ms(start);
  return out;
}

}  // namespace velmor::contour
