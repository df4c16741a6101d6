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

// Appends the finite points of a ring to the polygon begun last, when three
// or more are left.
void add_finite_ring(const RingView& ring, PolygonFillList& out) {
  const std::size_t start = out.points.size();
  for (const ContourPoint p : ring)
    if (std::isfinite(p.x) && std::isfinite(p.y)) out.points.emplace_back(p.x, p.y);
  if (out.points.size() - start >= 3)
    out.end_ring();
  else
    out.points.resize(start);
}

// +1 or -1 for a strictly convex cell turning that way at every corner, 0
// for any other.
int convex_turn(const RingView& cell) {
  int turn = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const ContourPoint a = cell[k], b = cell[(k + 1) % 4], c = cell[(k + 2) % 4];
    const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
    const int t = cross > 0 ? 1 : cross < 0 ? -1 : 0;
    if (t == 0 || (turn != 0 && t != turn)) return 0;
    turn = t;
  }
  return turn;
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

PolygonFillList band_polygon_fills(const IsobandSet& bands, const ColorScale& scale, const ColorLookup& lookup) {
  // A field gives a piece for nearly every cell but has only a few bins, so
  // the colour and the mask test are settled once per bin, not per piece.
  const auto bins = bands.bins();
  std::vector<Rgba> colors(bins.size());
  std::vector<char> kept(bins.size());
  for (std::size_t b = 0; b < bins.size(); ++b) {
    kept[b] = !(scale.mask_below && bins[b].upper && *scale.mask_below >= *bins[b].upper);
    if (kept[b]) colors[b] = bin_color(bins[b], lookup);
  }
  const std::span<const BandPiece> pieces = bands.pieces();
  PolygonFillList out;
  // Room for every piece on its own, so the lists never move while they
  // fill; a cell takes four points at most, and pages never written cost
  // nothing.
  out.points.reserve(4 * pieces.size() + bands.stored_point_count());
  out.point_ends.reserve(bands.stored_ring_count() + pieces.size());
  out.ring_ends.reserve(pieces.size());
  out.colors.reserve(pieces.size());
  out.roles.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const BandPiece& piece = pieces[i];
    if (piece.bin >= bins.size() || !kept[piece.bin]) continue;
    const Rgba color = colors[piece.bin];
    out.begin_polygon(color, PolygonRole::Generic);
    const RingView outer = bands.outer(piece);
    const std::optional<std::size_t> corner = bands.cell_corner(piece);
    const int turn = corner && alpha_of(color) == 255 ? convex_turn(outer) : 0;
    if (turn != 0) {
      // Whole cells of one bin side by side in a row are one strip: its top
      // corners left to right, then its bottom corners back. Where the cells
      // are convex and turn alike they do not overlap, so the strip covers
      // exactly the pixels the cells would, and an opaque colour painted
      // twice on a shared edge is the colour painted once.
      std::size_t last = i;
      while (last + 1 < pieces.size() && pieces[last + 1].bin == piece.bin &&
             bands.cell_corner(pieces[last + 1]) == *corner + (last + 1 - i) &&
             convex_turn(bands.outer(pieces[last + 1])) == turn)
        ++last;
      auto put = [&](ContourPoint p) { out.points.emplace_back(p.x, p.y); };
      for (std::size_t k = i; k <= last; ++k) put(bands.outer(pieces[k])[0]);
      const RingView end = bands.outer(pieces[last]);
      put(end[1]);
      put(end[2]);
      for (std::size_t k = last + 1; k-- > i;) put(bands.outer(pieces[k])[3]);
      out.end_ring();
      i = last;
      continue;
    }
    add_finite_ring(outer, out);
    for (std::size_t h = 0; h < bands.hole_count(piece); ++h) add_finite_ring(bands.hole(piece, h), out);
    out.drop_empty_polygon();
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
  // Filled as it is made: sized up front, the list would first be written
  // over with zeros.
  std::vector<ContourPoint> points;
  points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) points.push_back({grid.x[i], grid.y[i]});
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
  // The set is kept per thread: a large field's pieces fill tens of
  // megabytes, and pages already in place are cheaper than fresh ones.
  thread_local IsobandSet bands;
  compute_isobands(*cfield, *bins, masked, bands);
  out.bands_ms = elapsed_ms(stage);

  stage = Clock::now();
  out.polygon_fills = band_polygon_fills(bands, color_scale, lookup);
  // The buffers stay for the next field; the grid's points, which the
  // whole-cell pieces share, go with this one.
  bands.reset({}, {}, render::Extend::Neither);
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
