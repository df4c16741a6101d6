// The engine's own rules, checked directly: the saddle choice, values at a
// level, flat edges, clipping, ring clean-up and merging. Agreement with an
// independent contouring library is in peer_test.cpp.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "velmor/contour/engine.hpp"

using namespace velmor::contour;
using velmor::render::Extend;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The unit square cell with the given corner values (corner order).
ContourCell unit_cell(double v0, double v1, double v2, double v3) {
  return make_contour_cell({ContourPoint{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {v0, v1, v2, v3});
}

ContourField lattice_field(std::size_t nx, std::size_t ny, std::vector<double> values) {
  std::vector<ContourPoint> pts;
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t c = 0; c < nx; ++c) pts.push_back({double(c), double(r)});
  return *new_contour_field(*new_contour_grid(pts, nx, ny), std::move(values));
}

IsobandBins bins_of(std::vector<double> t, Extend e) { return *build_isoband_bins(t, e); }

double bin_area(const IsobandSet& set, std::size_t bin) {
  double a = 0;
  for (const auto& p : set.pieces())
    if (p.bin == bin) a += ring_area(set.outer(p));
  return a;
}

void expect_point(const ContourPoint& p, double x, double y) {
  EXPECT_NEAR(p.x, x, 1e-15);
  EXPECT_NEAR(p.y, y, 1e-15);
}

}  // namespace

TEST(ContourCell, CentreIsTheMeanOfTheCorners) {
  const ContourCell c = make_contour_cell({ContourPoint{0, 0}, {4, 1}, {5, 6}, {-1, 3}}, {1, 2, 4, 9});
  EXPECT_EQ(c.centre.x, 2.0);
  EXPECT_EQ(c.centre.y, 2.5);
  EXPECT_EQ(c.centre.value, 4.0);
  EXPECT_EQ(c.corners[2], (CellVertex{5, 6, 4}));
}

TEST(IsolineCellSegments, SaddlesFollowTheCentreValue) {
  // Each row: corner values, level, and the two segments' end points. The
  // centre (0.5) at or above the level counts as high and joins the high
  // corners; below it, the high corners are cut off.
  const struct {
    std::array<double, 4> v;
    double level;
    std::array<ContourPoint, 4> ends;  // start, end of segment 1, then of segment 2
  } cases[] = {
      // Corners 0 and 2 high, centre at the level: edges (0, 1) and (2, 3).
      {{1, 0, 1, 0}, 0.5, {ContourPoint{0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}}},
      // Centre below the level: edges (3, 0) and (1, 2).
      {{1, 0, 1, 0}, 0.6, {ContourPoint{0, 0.4}, {0.4, 0}, {1, 0.6}, {0.6, 1}}},
      // Corners 1 and 3 high, centre at the level: edges (3, 0) and (1, 2).
      {{0, 1, 0, 1}, 0.5, {ContourPoint{0, 0.5}, {0.5, 0}, {1, 0.5}, {0.5, 1}}},
      // ... and with the centre above the level: the same pairs.
      {{0, 1, 0, 1}, 0.4, {ContourPoint{0, 0.4}, {0.4, 0}, {1, 0.6}, {0.6, 1}}},
      // ... and below it: edges (0, 1) and (2, 3).
      {{0, 1, 0, 1}, 0.6, {ContourPoint{0.6, 0}, {1, 0.4}, {0.4, 1}, {0, 0.6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    auto s = isoline_cell_segments(unit_cell(c.v[0], c.v[1], c.v[2], c.v[3]), c.level);
    ASSERT_EQ(s.size(), 2u);
    expect_point(s[0].start, c.ends[0].x, c.ends[0].y);
    expect_point(s[0].end, c.ends[1].x, c.ends[1].y);
    expect_point(s[1].start, c.ends[2].x, c.ends[2].y);
    expect_point(s[1].end, c.ends[3].x, c.ends[3].y);
  }
}

TEST(IsolineCellSegments, LevelsAtCornersFlatEdgesAndDirection) {
  // Only corner 2 is at the level (counts as above); both crossings fall on
  // it, so the segment has no length and is not emitted.
  EXPECT_TRUE(isoline_cell_segments(unit_cell(0, 0, 1, 0), 1.0).empty());
  // Whole cell at or above the level, or below it: nothing.
  EXPECT_TRUE(isoline_cell_segments(unit_cell(2, 2, 2, 2), 2.0).empty());
  EXPECT_TRUE(isoline_cell_segments(unit_cell(1, 1, 1, 1), 2.0).empty());
  // A level between two values closer than the flat tolerance gives no
  // crossing on that edge, so the case-2 segment (edges 0 to 1) is lost.
  EXPECT_TRUE(isoline_cell_segments(unit_cell(1, 1 + 1e-10, 0, 0), 1 + 5e-11).empty());
  // Case 3 (corners 0 and 1 high) runs from edge 3 to edge 1.
  auto s = isoline_cell_segments(unit_cell(4, 2, 0, 0), 1.0);
  ASSERT_EQ(s.size(), 1u);
  expect_point(s[0].start, 0.0, 0.75);
  expect_point(s[0].end, 1.0, 0.5);
  // A corner exactly at the level counts as above: case 1 of corner 0.
  s = isoline_cell_segments(unit_cell(1, 0, 0, 0), 1.0);
  EXPECT_TRUE(s.empty());  // both crossings sit on corner 0
  s = isoline_cell_segments(unit_cell(1, 0, 0, 2), 1.0);
  ASSERT_EQ(s.size(), 1u);  // case 9: edge 0 (at corner 0) to edge 2
  expect_point(s[0].start, 0.0, 0.0);
  expect_point(s[0].end, 0.5, 1.0);
}

TEST(ComputeIsolines, OneEntryPerLevelAndMissingCellsSkipped) {
  // 3 x 2 field: the left cell has a NaN corner, the right one is fine.
  auto field = lattice_field(3, 2, {kNaN, 0.0, 2.0, 0.0, 0.0, 2.0});
  auto levels = *validate_isoline_levels(std::vector<double>{-5.0, 1.0, 50.0});
  auto lines = compute_isolines(field, levels);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, -5.0);
  EXPECT_TRUE(lines[0].segments.empty());
  EXPECT_TRUE(lines[2].segments.empty());
  ASSERT_EQ(lines[1].segments.size(), 1u);
  expect_point(lines[1].segments[0].start, 1.5, 0.0);
  expect_point(lines[1].segments[0].end, 1.5, 1.0);
}

TEST(ComputeIsolines, APlateauAtTheLevelIsOutlinedAndFilledFromAbove) {
  // A 2 x 2 plateau at 5 inside zeros. Values at the level count as above,
  // so the level-5 line runs round the plateau's edge and the plateau fills
  // the band starting at 5 (a library that counts them as below draws no
  // line here and fills the plateau into the band ending at 5).
  std::vector<double> v(16, 0.0);
  for (std::size_t i : {5, 6, 9, 10}) v[i] = 5.0;
  auto field = lattice_field(4, 4, v);
  auto lines = compute_isolines(field, *validate_isoline_levels(std::vector<double>{5.0}));
  ASSERT_EQ(lines[0].segments.size(), 4u);
  for (const auto& s : lines[0].segments) {
    for (const ContourPoint& p : {s.start, s.end}) {
      EXPECT_TRUE(p.x == 1 || p.x == 2);
      EXPECT_TRUE(p.y == 1 || p.y == 2);
    }
    EXPECT_EQ(std::abs(s.end.x - s.start.x) + std::abs(s.end.y - s.start.y), 1.0);
  }
  auto bands = compute_isobands(field, bins_of({0, 5, 10}, Extend::Neither));
  EXPECT_NEAR(bin_area(bands, 1), 1.0, 1e-15);
  EXPECT_NEAR(bin_area(bands, 0), 8.0, 1e-12);
}

TEST(ClipRingByValue, KeepsTheChosenSideInOrder) {
  const std::vector<CellVertex> tri{{0, 0, 0}, {1, 0, 2}, {0, 1, 2}};
  auto above = clip_ring_by_value(tri, 1.0, ValueSide::AtOrAbove);
  EXPECT_EQ(above, (std::vector<CellVertex>{{0, 0.5, 1}, {0.5, 0, 1}, {1, 0, 2}, {0, 1, 2}}));
  auto below = clip_ring_by_value(tri, 1.0, ValueSide::Below);
  EXPECT_EQ(below, (std::vector<CellVertex>{{0, 0.5, 1}, {0, 0, 0}, {0.5, 0, 1}}));
  // At the threshold: kept by "at or below", dropped by "below".
  EXPECT_EQ(clip_ring_by_value(tri, 2.0, ValueSide::AtOrBelow).size(), 3u);
  EXPECT_EQ(clip_ring_by_value(tri, 2.0, ValueSide::Below).size(), 3u);  // a sliver that degenerates later
  EXPECT_TRUE(clip_ring_by_value({}, 1.0, ValueSide::AtOrAbove).empty());

  // Across a flat pair the crossing sits at the previous vertex.
  const std::vector<CellVertex> flat{{0, 0, 1}, {1, 0, 1 + 1e-10}, {0, 1, 5}};
  auto f = clip_ring_by_value(flat, 1 + 5e-11, ValueSide::AtOrAbove);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[1], (CellVertex{0, 0, 1 + 5e-11}));
  EXPECT_EQ(f[2], flat[1]);
}

TEST(DedupeRing, DropsRepeatsAndTheClosingPoint) {
  EXPECT_EQ(dedupe_ring(std::vector<ContourPoint>{{0, 0}, {0, 0}, {1, 0}, {1, 0.5e-9}, {1, 1}, {0, 1e-10}}),
            (ContourRing{{0, 0}, {1, 0}, {1, 1}}));
  // Closeness is judged against the last kept point, not the last seen.
  EXPECT_EQ(dedupe_ring(std::vector<ContourPoint>{{0, 0}, {0.8e-9, 0}, {1.6e-9, 0}, {1, 1}}),
            (ContourRing{{0, 0}, {1.6e-9, 0}, {1, 1}}));
  EXPECT_EQ(dedupe_ring(std::vector<ContourPoint>{{2, 2}, {2, 2}}), (ContourRing{{2, 2}}));
  EXPECT_TRUE(dedupe_ring({}).empty());
  EXPECT_TRUE(ring_degenerate(ContourRing{{0, 0}, {1, 0}, {2, 1e-10}}));
  EXPECT_FALSE(ring_degenerate(ContourRing{{0, 0}, {1, 0}, {0, 1}}));
}

TEST(MergeBandRings, SharedEdgesDropOutAndRingsAreTraced) {
  // Two squares sharing an edge: one outline, the shared edge's ends kept.
  const std::vector<ContourRing> squares{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 0}, {2, 0}, {2, 1}, {1, 1}}};
  auto merged = merge_band_rings(squares);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].outer, (ContourRing{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}}));
  EXPECT_TRUE(merged[0].holes.empty());

  // Ends a hair apart (well inside the quantum) still meet.
  const std::vector<ContourRing> near{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1 + 1e-13, 1}, {1, 1e-13}, {2, 0.5}}};
  merged = merge_band_rings(near);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].outer.size(), 5u);
  EXPECT_NEAR(ring_area(merged[0].outer), 1.5, 1e-12);

  // Rings with fewer than three distinct points contribute nothing;
  // disjoint rings stay separate polygons, in edge order.
  const std::vector<ContourRing> mixed{{{5, 5}, {5, 5}, {6, 6}}, {{3, 0}, {4, 0}, {4, 1}}, {{0, 0}, {1, 0}, {0, 1}}};
  merged = merge_band_rings(mixed);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].outer, (ContourRing{{3, 0}, {4, 0}, {4, 1}}));
  EXPECT_EQ(merged[1].outer, (ContourRing{{0, 0}, {1, 0}, {0, 1}}));

  // An edge held by three rings disappears entirely; the walk that reaches
  // the odd point last finds no unused edge and is abandoned.
  const std::vector<ContourRing> three{
      {{0, 0}, {1, 0}, {0.5, 1}}, {{1, 0}, {0, 0}, {0.5, -1}}, {{0, 0}, {1, 0}, {0.5, -2}}};
  merged = merge_band_rings(three);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].outer, (ContourRing{{1, 0}, {0.5, 1}, {0, 0}, {0.5, -1}}));
}

TEST(ComputeIsobands, CellCases) {
  const auto two_bins = bins_of({0, 10, 20}, Extend::Neither);

  // Wholly inside one bin: the cell's own quadrilateral, in corner order.
  auto set = compute_isobands(lattice_field(2, 2, {1, 9, 9.5, 0}), two_bins);
  ASSERT_EQ(set.pieces().size(), 1u);
  EXPECT_EQ(set.pieces()[0].bin, 0u);
  EXPECT_EQ(set.polygon(set.pieces()[0]).outer, (ContourRing{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  EXPECT_EQ(set.hole_count(set.pieces()[0]), 0u);
  EXPECT_EQ(std::vector<double>(set.thresholds().begin(), set.thresholds().end()), (std::vector<double>{0, 10, 20}));
  EXPECT_EQ(set.bins().size(), 2u);
  EXPECT_EQ(set.extend(), Extend::Neither);

  // Split by a threshold: one piece per bin, areas adding up to the cell.
  // Grid values are row-major: corner 3 is (0, 1), corner 2 is (1, 1).
  set = compute_isobands(lattice_field(2, 2, {5, 15, 5, 15}), two_bins);
  ASSERT_EQ(set.pieces().size(), 2u);
  EXPECT_EQ(set.pieces()[0].bin, 0u);
  EXPECT_EQ(set.pieces()[1].bin, 1u);
  EXPECT_NEAR(bin_area(set, 0), 0.5, 1e-15);
  EXPECT_NEAR(bin_area(set, 1), 0.5, 1e-15);

  // Below the first threshold with no open bin: only the part >= 0 is
  // covered, as one fused piece.
  set = compute_isobands(lattice_field(2, 2, {-5, 5, -5, 5}), bins_of({0, 10}, Extend::Neither));
  ASSERT_EQ(set.pieces().size(), 1u);
  EXPECT_NEAR(ring_area(set.outer(set.pieces()[0])), 0.5, 1e-15);
  for (const auto& p : set.outer(set.pieces()[0])) EXPECT_GE(p.x, 0.5 - 1e-15);

  // The top threshold belongs to the last bin when it is closed at the top,
  // and to the open bin above it otherwise.
  set = compute_isobands(lattice_field(2, 2, {20, 20, 20, 20}), two_bins);
  ASSERT_EQ(set.pieces().size(), 1u);
  EXPECT_EQ(set.pieces()[0].bin, 1u);
  EXPECT_NEAR(ring_area(set.outer(set.pieces()[0])), 1.0, 1e-15);
  set = compute_isobands(lattice_field(2, 2, {20, 20, 20, 20}), bins_of({0, 10, 20}, Extend::Max));
  ASSERT_EQ(set.pieces().size(), 1u);
  EXPECT_EQ(set.pieces()[0].bin, 2u);
  // A cell between two thresholds exactly at one: the bin starting there.
  set = compute_isobands(lattice_field(2, 2, {10, 10, 10, 10}), two_bins);
  ASSERT_EQ(set.pieces().size(), 1u);
  EXPECT_EQ(set.pieces()[0].bin, 1u);

  // Outside every closed bin: nothing.
  EXPECT_TRUE(compute_isobands(lattice_field(2, 2, {-3, -2, -1, -4}), two_bins).pieces().empty());
  // Collinear corners: a degenerate cell gives no piece.
  auto line = *new_contour_grid(std::vector<ContourPoint>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 2, 2);
  EXPECT_TRUE(compute_isobands(*new_contour_field(line, {1, 2, 3, 4}), two_bins).pieces().empty());
}

TEST(ComputeIsobands, MissingCornersAndPieceOrder) {
  // 3 x 3 values; cell (0, 0) has a NaN corner, the others are split.
  const std::vector<double> v{kNaN, 5, 15, 5, 15, 25, 15, 25, 35};
  auto set = compute_isobands(lattice_field(3, 3, v), bins_of({0, 10, 20, 30}, Extend::Both));
  // Cells in row-major order, and within a cell the bins in order.
  std::vector<std::size_t> order;
  for (const auto& p : set.pieces()) order.push_back(p.bin);
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 2, 3, 1, 2, 3, 2, 3, 4}));
  double total = 0;
  for (const auto& p : set.pieces()) {
    total += ring_area(set.outer(p));
    for (const auto& q : set.outer(p)) EXPECT_FALSE(q.x < 1.0 && q.y < 1.0) << "piece in the NaN cell";
  }
  EXPECT_NEAR(total, 3.0, 1e-12);

  // Every cell touching a NaN drops out; the isolines agree.
  auto lines = compute_isolines(lattice_field(3, 3, {1, 1, 1, 1, kNaN, 1, 1, 1, 1}),
                                *validate_isoline_levels(std::vector<double>{0.5}));
  EXPECT_TRUE(lines[0].segments.empty());
}

namespace {

// The definitions taken literally, cell by cell, through the public cell
// operations: the whole-field functions must give exactly this.
std::vector<ContourRing> band_rings_by_definition(const ContourCell& cell, const BandBin& bin) {
  std::vector<ContourRing> out;
  for (std::size_t k = 0; k < 4; ++k) {
    std::vector<CellVertex> ring{cell.corners[k], cell.corners[(k + 1) % 4], cell.centre};
    if (bin.lower) {
      ring = clip_ring_by_value(ring, *bin.lower, ValueSide::AtOrAbove);
      if (ring.size() < 3) continue;
    }
    if (bin.upper) {
      ring = clip_ring_by_value(ring, *bin.upper, bin.closed_top ? ValueSide::AtOrBelow : ValueSide::Below);
      if (ring.size() < 3) continue;
    }
    ContourRing points;
    for (const CellVertex& v : ring) points.push_back({v.x, v.y});
    points = dedupe_ring(points);
    if (!ring_degenerate(points)) out.push_back(points);
  }
  return out;
}

// The cells in row-major order, leaving out those with a non-finite corner.
std::vector<ContourCell> complete_cells(const ContourField& field) {
  std::vector<ContourCell> out;
  for (std::size_t row = 0; row + 1 < field.grid().ny(); ++row)
    for (std::size_t col = 0; col + 1 < field.grid().nx(); ++col) {
      const ContourCell cell = *contour_cell(field, col, row);
      bool complete = true;
      for (const auto& c : cell.corners) complete = complete && std::isfinite(c.value);
      if (complete) out.push_back(cell);
    }
  return out;
}

IsobandSet isobands_by_definition(const ContourField& field, const IsobandBins& bins) {
  IsobandSet out({bins.thresholds().begin(), bins.thresholds().end()}, {bins.bins().begin(), bins.bins().end()},
                 bins.extend());
  for (const ContourCell& cell : complete_cells(field)) {
    double vmin = cell.centre.value, vmax = cell.centre.value;
    for (const auto& c : cell.corners) {
      vmin = std::min(vmin, c.value);
      vmax = std::max(vmax, c.value);
    }
    std::vector<const BandBin*> touching;
    for (const BandBin& b : bins.bins())
      if ((!b.lower || *b.lower <= vmax) && (!b.upper || vmin < *b.upper || (b.closed_top && vmin == *b.upper)))
        touching.push_back(&b);
    if (touching.size() == 1 && cell_inside_bin(cell, *touching[0])) {
      if (auto quad = cell_quad_polygon(cell)) out.add_piece(touching[0]->index, quad->outer);
      continue;
    }
    for (const BandBin* b : touching) {
      const auto rings = band_rings_by_definition(cell, *b);
      EXPECT_EQ(cell_band_rings(cell, *b), rings);
      for (const BandPolygon& p : merge_band_rings(rings)) out.add_piece(b->index, p.outer);
    }
  }
  return out;
}

std::vector<IsolineLevel> isolines_by_definition(const ContourField& field, const ContourLevels& levels) {
  std::vector<IsolineLevel> out;
  const std::vector<ContourCell> cells = complete_cells(field);
  for (double level : levels.values()) {
    IsolineLevel l{level, {}};
    for (const ContourCell& cell : cells)
      for (const auto& s : isoline_cell_segments(cell, level)) l.segments.push_back(s);
    out.push_back(std::move(l));
  }
  return out;
}

bool same_bits(const ContourPoint& a, const ContourPoint& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The same pieces in the same order, every point to the bit.
void expect_same_pieces(const IsobandSet& fast, const IsobandSet& slow) {
  ASSERT_EQ(fast.pieces().size(), slow.pieces().size());
  for (std::size_t i = 0; i < fast.pieces().size(); ++i) {
    const auto& a = fast.pieces()[i];
    const auto& b = slow.pieces()[i];
    ASSERT_EQ(a.bin, b.bin) << "piece " << i;
    const auto ra = fast.outer(a), rb = slow.outer(b);
    ASSERT_EQ(ra.size(), rb.size()) << "piece " << i;
    for (std::size_t k = 0; k < ra.size(); ++k) ASSERT_TRUE(same_bits(ra[k], rb[k])) << "piece " << i;
  }
}

}  // namespace

TEST(ComputeIsobands, WholeFieldMatchesTheCellByCellDefinition) {
  // Rough fields that stress every shortcut: values on the thresholds,
  // flats, saddles, NaN and infinite values, sums that overflow at the
  // centre, large projected coordinates (where points computed along two
  // triangles can quantise apart), repeated and collinear points and cells
  // below the area tolerance.
  std::uint64_t state = 99;
  auto uniform = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return double(state >> 11) / 9007199254740992.0;
  };
  const std::size_t nx = 23, ny = 19;
  for (int variant = 0; variant < 4; ++variant) {
    std::vector<ContourPoint> pts;
    std::vector<double> v;
    for (std::size_t r = 0; r < ny; ++r)
      for (std::size_t c = 0; c < nx; ++c) {
        const double scale = variant == 1 ? 3000.0 : (variant == 3 ? 1e-5 : 1.0);
        const double offset = variant == 1 ? 2.5e6 : 0.0;
        double x = offset + scale * (double(c) + 0.3 * uniform());
        double y = -offset + scale * (double(r) + 0.3 * uniform());
        if (variant == 2 && c % 5 == 2) x = offset + scale * double(c - 1);  // repeated column positions
        if (variant == 2 && r == 7) y = -offset + scale * 6.0;               // a collapsed row
        pts.push_back({x, y});
        double value = std::round(uniform() * 8.0) / 2.0;  // on thresholds often
        if (uniform() < 0.03) value = std::numeric_limits<double>::quiet_NaN();
        if (uniform() < 0.01) value = uniform() < 0.5 ? -1e308 : 1e308;
        v.push_back(value);
      }
    v[5 * nx + 5] = std::numeric_limits<double>::infinity();
    const auto field = *new_contour_field(*new_contour_grid(pts, nx, ny), v);
    for (Extend e : {Extend::Neither, Extend::Min, Extend::Max, Extend::Both}) {
      SCOPED_TRACE(::testing::Message() << "variant " << variant << " " << velmor::render::extend_text(e));
      const auto bins = bins_of({0.5, 1, 2, 3.5}, e);
      const IsobandSet full = compute_isobands(field, bins);
      expect_same_pieces(full, isobands_by_definition(field, bins));
      // Leaving out the first bins drops just their pieces; the rest keep their order and points.
      for (std::size_t first = 0; first <= bins.bins().size() + 1; ++first) {
        SCOPED_TRACE(::testing::Message() << "from bin " << first);
        IsobandSet kept(std::vector<double>(full.thresholds().begin(), full.thresholds().end()),
                        std::vector<BandBin>(full.bins().begin(), full.bins().end()), full.extend());
        for (const BandPiece& p : full.pieces())
          if (p.bin >= first) kept.add_piece(p.bin, full.outer(p).to_ring());
        IsobandSet partial;
        compute_isobands(field, bins, first, partial);
        EXPECT_TRUE(std::ranges::equal(partial.bins(), full.bins()));
        expect_same_pieces(partial, kept);
      }
    }
    const auto levels = *validate_isoline_levels(std::vector<double>{0.5, 1, 2, 3.5});
    const auto fast = compute_isolines(field, levels);
    const auto slow = isolines_by_definition(field, levels);
    ASSERT_EQ(fast.size(), slow.size());
    for (std::size_t l = 0; l < fast.size(); ++l) {
      ASSERT_EQ(fast[l].segments.size(), slow[l].segments.size());
      for (std::size_t k = 0; k < fast[l].segments.size(); ++k) {
        EXPECT_TRUE(same_bits(fast[l].segments[k].start, slow[l].segments[k].start));
        EXPECT_TRUE(same_bits(fast[l].segments[k].end, slow[l].segments[k].end));
      }
    }
  }
}

TEST(ComputeIsobands, RectilinearGridsMatchTheCellByCellDefinition) {
  // Whole cells of a rectilinear grid skip their duplicate and area checks
  // where the spacing and extent prove them passed. Each row: axes that do
  // (map-like metres, uneven and descending) and axes where the proof must
  // fail and the checks run: a spacing at the same-point tolerance, cells
  // whose area is at or just above the area tolerance, coordinates whose
  // products overflow (every quadrilateral's area is then NaN), and x so
  // large that the merge's quantised points saturate.
  struct Case {
    const char* name;
    double x0, dx, y0, dy;
    bool uneven;
    bool whole_cells;  // whether any whole-cell piece is expected
  };
  const std::vector<Case> cases{
      {"map metres", -2.7e6, 3000, -1.6e6, 3000, false, true},
      {"uneven, descending", 40, -1, 7, -0.5, true, true},
      {"spacing at the point tolerance", 0, 1e-9, 0, 1, true, true},
      {"area below the tolerance", 0, 1e-4, 0, 0.9e-5, false, false},
      {"area just above it", 0, 4e-5, 0, 4e-5, false, true},
      {"overflowing products", 1e200, 1e199, -1e200, 1e199, false, false},
      // x beyond the quantised range: every x quantises alike, so edges
      // along a row have both ends at one quantised point.
      {"x past the quantised range", 1e10, 1e8, 0, 1, true, true},
  };
  std::uint64_t state = 7;
  auto uniform = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return double(state >> 11) / 9007199254740992.0;
  };
  const std::size_t nx = 41, ny = 29;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> xs, ys;
    for (std::size_t i = 0; i < nx; ++i) xs.push_back(c.x0 + c.dx * (c.uneven && i % 3 == 1 ? i + 0.5 : double(i)));
    for (std::size_t i = 0; i < ny; ++i) ys.push_back(c.y0 + c.dy * (c.uneven && i % 4 == 2 ? i - 0.25 : double(i)));
    std::vector<ContourPoint> pts;
    std::vector<double> v;
    for (std::size_t r = 0; r < ny; ++r)
      for (std::size_t col = 0; col < nx; ++col) {
        pts.push_back({xs[col], ys[r]});
        // Smooth waves with noise, sometimes exactly on a threshold.
        double value = 2 + 1.5 * std::sin(col / 6.0) * std::cos(r / 5.0) + 0.2 * uniform();
        if (uniform() < 0.1) value = std::round(value * 2) / 2;
        if (uniform() < 0.01) value = std::numeric_limits<double>::quiet_NaN();
        v.push_back(value);
      }
    const auto field = *new_contour_field(*new_contour_grid(pts, nx, ny), v);
    ASSERT_TRUE(field.grid().rectilinear());
    for (Extend e : {Extend::Neither, Extend::Both}) {
      const auto bins = bins_of({0.5, 1, 1.5, 2, 2.5, 3, 3.5}, e);
      const IsobandSet fast = compute_isobands(field, bins);
      expect_same_pieces(fast, isobands_by_definition(field, bins));
      bool whole = false;
      for (const auto& p : fast.pieces()) whole = whole || fast.outer(p).size() == 4;
      EXPECT_EQ(whole, c.whole_cells);
    }
  }
}

TEST(ComputeIsobands, ASetReusedForAnotherFieldHoldsOnlyTheNewBands) {
  // A set filled from one grid, field and bins, then from another: it holds
  // exactly what a fresh set would, its whole cells referring to the new grid.
  std::vector<double> v1, v2;
  for (std::size_t i = 0; i < 36; ++i) v1.push_back(double(i % 7));
  for (std::size_t i = 0; i < 20; ++i) v2.push_back(20.0 - double(i));
  const ContourField first = lattice_field(6, 6, v1);
  std::vector<ContourPoint> moved;
  for (std::size_t r = 0; r < 4; ++r)
    for (std::size_t c = 0; c < 5; ++c) moved.push_back({100.0 + 2.0 * c + 0.1 * r, 50.0 + r});  // sheared
  const ContourField second = *new_contour_field(*new_contour_grid(moved, 5, 4), v2);
  const ContourField third = lattice_field(5, 4, v2);
  const auto bins1 = bins_of({0, 2, 4, 6}, Extend::Neither);
  const auto bins2 = bins_of({5, 10, 15}, Extend::Both);

  IsobandSet set;
  compute_isobands(first, bins1, set);
  expect_same_pieces(set, compute_isobands(first, bins1));
  for (const ContourField* f : {&second, &third, &first}) {
    const auto& bins = f == &first ? bins1 : bins2;
    compute_isobands(*f, bins, set);
    const IsobandSet fresh = compute_isobands(*f, bins);
    expect_same_pieces(set, fresh);
    EXPECT_EQ(std::vector<double>(set.thresholds().begin(), set.thresholds().end()),
              std::vector<double>(fresh.thresholds().begin(), fresh.thresholds().end()));
    EXPECT_EQ(std::vector<BandBin>(set.bins().begin(), set.bins().end()),
              std::vector<BandBin>(fresh.bins().begin(), fresh.bins().end()));
    EXPECT_EQ(set.extend(), fresh.extend());
  }
}

TEST(MergeBandRings, ManyRingsMergeIntoOneOutline) {
  // A 6 x 6 block of unit squares: more points than the small-merge scan
  // handles, so the table lookup is used. The outline keeps every grid
  // point on the block's edge and starts where the first square does.
  std::vector<ContourRing> squares;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c)
      squares.push_back({{double(c), double(r)}, {c + 1.0, double(r)}, {c + 1.0, r + 1.0}, {double(c), r + 1.0}});
  const auto merged = merge_band_rings(squares);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].outer.size(), 24u);
  EXPECT_EQ(merged[0].outer[0], (ContourPoint{0, 0}));
  EXPECT_EQ(merged[0].outer[1], (ContourPoint{1, 0}));
  EXPECT_DOUBLE_EQ(ring_area(merged[0].outer), 36.0);
}
