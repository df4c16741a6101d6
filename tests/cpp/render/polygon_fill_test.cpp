/*
 * Checks pixel by pixel how polygons in projected coordinates are painted onto an RGBA canvas, and
 * how the outline of a mask is drawn. The fill tests pass a map rectangle, the extent it shows,
 * the polygons, a style and an optional clip, then compare pixels of a white canvas with values
 * worked out by hand. The same fills are also packed into a PolygonFillList, a flat point array
 * cut up by end indices, which must give the same picture. Apart from the degenerate extents, map
 * rectangles are one pixel larger than the extent is long, so one projected unit is one pixel.
 */
#include "velmor/render/raster/polygon_fill.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "map_test_fixtures.hpp"

namespace velmor::render {
namespace {

using testing::map_frame;

constexpr Rgba white = pack_rgba(255, 255, 255);
constexpr Rgba red = pack_rgba(200, 0, 0);

// The baseline style in its filled mode: generic polygons keep their colour,
// ocean and land are not filled.
const LayoutStyle& baseline() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // in every test.
  static const LayoutStyle s = chrome_style(PlotStyle::Baseline, VisualMode::FilledMeteorology);
  return s;
}

std::vector<ProjectedXY> square(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Takes the rings by value and moves them into the result, so a caller's named vector is copied
// and stays usable. The first ring is the outer one in these tests and a ring inside it cuts a
// hole.
PolygonFill polygon(std::vector<std::vector<ProjectedXY>> rings, Rgba color = red,
                    PolygonRole role = PolygonRole::Generic) {
  return {std::move(rings), color, role};
}

// Shown in a rectangle 11 pixels wide, x = 0 falls on the rectangle's first column and x = 10 on
// its last.
constexpr ProjectedExtent extent10{0.0, 10.0, 0.0, 10.0};

TEST(PolygonFill, RowsSampledAtPixelCentresColumnsEdgesIncluded) {
  RgbaCanvas c(13, 13, white);
  const PolygonFill p = polygon({square(0, 0, 10, 10)});
  // Row 9 is sampled at 9.5, inside the square, but row 10 at 10.5, beyond it. Columns 0 and 10
  // lie exactly on the sides and count as inside. The canvas is two pixels larger than the map, so
  // paint spilling over would show.
  fill_basemap_polygons(c, map_frame(0, 0, 11, 11), extent10, {&p, 1}, baseline(), std::nullopt);
  for (std::uint32_t y = 0; y < 13; ++y)
    for (std::uint32_t x = 0; x < 13; ++x) EXPECT_EQ(c.pixel(x, y), (y <= 9 && x <= 10) ? red : white) << x << "," << y;
}

TEST(PolygonFill, InnerRingIsAHoleAndLaterPolygonsCoverEarlier) {
  RgbaCanvas c(11, 11, white);
  const std::vector<PolygonFill> ps = {polygon({square(0, 0, 10, 10), square(3, 3, 7, 7)}),
                                       polygon({square(0, 0, 2, 10)}, pack_rgba(0, 0, 200))};
  // Row 5 crosses the first polygon at x = 0, 3, 7 and 10; paired in order these give the spans 0
  // to 3 and 7 to 10, which leaves column 5 unpainted.
  fill_basemap_polygons(c, map_frame(0, 0, 11, 11), extent10, ps, baseline(), std::nullopt);
  EXPECT_EQ(c.pixel(5, 5), white) << "inside the inner ring";
  EXPECT_EQ(c.pixel(8, 5), red);
  EXPECT_EQ(c.pixel(5, 8), red);
  EXPECT_EQ(c.pixel(1, 5), pack_rgba(0, 0, 200)) << "the later polygon wins";
}

TEST(PolygonFill, TranslucentColourBlendsAndEndsOpaque) {
  RgbaCanvas c(11, 11, white);
  const PolygonFill p = polygon({square(0, 0, 10, 10)}, pack_rgba(0, 0, 0, 128));
  fill_basemap_polygons(c, map_frame(0, 0, 11, 11), extent10, {&p, 1}, baseline(), std::nullopt);
  // Black at alpha 128 leaves 127/255 of the white below: 255 * 127 / 255 = 127. The result's
  // alpha is 255, not 128.
  EXPECT_EQ(c.pixel(4, 4), pack_rgba(127, 127, 127, 255));
}

TEST(PolygonFill, MapRectangleOffsetAndClip) {
  RgbaCanvas c(30, 30, white);
  const PolygonFill p = polygon({square(0, 0, 10, 10)});
  // The map covers columns 5 to 15 and its painted rows start at 7. The clip's bounds are
  // inclusive, so columns 8 to 12 and rows 7 to 12 remain; the clip's rows 0 to 6 lie above the
  // map and add nothing.
  fill_basemap_polygons(c, map_frame(5, 7, 11, 11), extent10, {&p, 1}, baseline(), PixelRect{8, 0, 12, 12});
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 30; ++x) {
      const bool inside = x >= 8 && x <= 12 && y >= 7 && y <= 12;
      EXPECT_EQ(c.pixel(x, y), inside ? red : white) << x << "," << y;
    }
}

TEST(PolygonFill, NothingDrawn) {
  const std::vector<ProjectedXY> sq = square(0, 0, 10, 10);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    PolygonFill polygon;
    ProjectedExtent extent;
    std::optional<PixelRect> clip;
  };
  // Each case spoils one input and leaves the rest drawable, so a painted pixel points to the one
  // check that let it through. As clip bounds are inclusive, x0 = 5 with x1 = 4 is already empty,
  // while x1 = 5 would still be one column.
  const Case cases[] = {
      {"ocean gets no fill in the baseline filled mode", polygon({sq}, red, PolygonRole::Ocean), extent10, {}},
      {"transparent colour", polygon({sq}, pack_rgba(200, 0, 0, 0)), extent10, {}},
      {"no rings", polygon({}), extent10, {}},
      {"clip wholly outside the canvas", polygon({sq}), extent10, PixelRect{40, 40, 60, 60}},
      {"clip with x1 < x0", polygon({sq}), extent10, PixelRect{5, 0, 4, 10}},
      {"extent of zero width", polygon({sq}), ProjectedExtent{3.0, 3.0, 0.0, 10.0}, {}},
      {"extent not a number", polygon({sq}), ProjectedExtent{nan, 10.0, 0.0, 10.0}, {}},
      {"only non-finite points", polygon({{{nan, 1}, {2, nan}, {nan, nan}}}), extent10, {}},
      {"a ring of one point", polygon({{{5, 5}}}), extent10, {}},
  };
  for (const Case& k : cases) {
    RgbaCanvas c(11, 11, white);
    fill_basemap_polygons(c, map_frame(0, 0, 11, 11), k.extent, {&k.polygon, 1}, baseline(), k.clip);
    // Comparing the complete pixel buffers catches a stray pixel anywhere, not just where the
    // square would have been.
    EXPECT_EQ(c.pixels, RgbaCanvas(11, 11, white).pixels) << k.what;
  }
}

TEST(PolygonFill, RoleColoursOfTheStyle) {
  RgbaCanvas c(11, 11, white);
  const PolygonFill lake = polygon({square(0, 0, 10, 10)}, red, PolygonRole::Lake);
  fill_basemap_polygons(c, map_frame(0, 0, 11, 11), extent10, {&lake, 1}, baseline(), std::nullopt);
  EXPECT_EQ(c.pixel(5, 5), pack_rgba(242, 247, 250)) << "the style's lake colour, not the polygon's";
}

TEST(PolygonFill, EdgesWithANonFinitePointAreSkipped) {
  // The NaN vertex drops its two edges; the square's two sides are left and
  // still pair up on every row they span.
  RgbaCanvas c(11, 11, white);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The ring closes itself from its last point to its first. The edges touching the NaN go, but
  // the right side at x = 10 and the closing left side at x = 0 remain, so a row still has two
  // crossings to pair.
  const PolygonFill p = polygon({{{0, 0}, {10, 0}, {10, 10}, {nan, nan}, {0, 10}}});
  fill_basemap_polygons(c, map_frame(0, 0, 11, 11), extent10, {&p, 1}, baseline(), std::nullopt);
  EXPECT_EQ(c.pixel(5, 5), red);
  EXPECT_EQ(c.pixel(10, 9), red);
  EXPECT_EQ(c.pixel(5, 10), white);
}

TEST(PolygonFill, ManyCrossingsOnARow) {
  // Twelve thin vertical bars in one polygon: 24 crossings a row, sorted by
  // the general sort.
  std::vector<std::vector<ProjectedXY>> rings;
  // Bar k covers 2k to 2k + 1, so bar 0 paints columns 0 and 1 and bar 1 columns 2 and 3. With
  // both edges included the bars leave no white column between them.
  for (int k = 0; k < 12; ++k) rings.push_back(square(2.0 * k, 0, 2.0 * k + 1, 10));
  RgbaCanvas c(25, 11, white);
  const PolygonFill p = polygon(rings);
  fill_basemap_polygons(c, map_frame(0, 0, 25, 11), {0.0, 24.0, 0.0, 10.0}, {&p, 1}, baseline(), std::nullopt);
  for (std::uint32_t x = 0; x < 24; ++x) EXPECT_EQ(c.pixel(x, 5), red) << x << ": edges included on both sides";
  // The second bar runs from 2.5 to 3.5, and 3 is the only whole column in that range.
  const PolygonFill gaps = polygon({square(0, 0, 1, 10), square(2.5, 0, 3.5, 10)});
  RgbaCanvas d(25, 11, white);
  fill_basemap_polygons(d, map_frame(0, 0, 25, 11), {0.0, 24.0, 0.0, 10.0}, {&gaps, 1}, baseline(), std::nullopt);
  EXPECT_EQ(d.pixel(2, 5), white) << "no whole column between 1 and 2.5 besides the edges";
  EXPECT_EQ(d.pixel(3, 5), red);
}

// Packs fills into the flat form. The order of calls matters: begin_polygon opens a polygon before
// its points are appended, and end_ring must follow a ring's points to mark where they end. A fill
// without rings still gets its begin_polygon, so indices match those of the input.
PolygonFillList as_list(const std::vector<PolygonFill>& fills) {
  PolygonFillList list;
  for (const PolygonFill& f : fills) {
    list.begin_polygon(f.color, f.role);
    for (const auto& ring : f.rings) {
      list.points.insert(list.points.end(), ring.begin(), ring.end());
      list.end_ring();
    }
  }
  return list;
}

TEST(PolygonFillList, PaintsWhatTheSamePolygonsPaintOneByOne) {
  // Holes, overlaps painted in order, a translucent colour, a land polygon
  // the style leaves out, a polygon without rings and rings too short for an
  // edge, under a clip.
  const std::vector<PolygonFill> fills = {
      polygon({square(0.5, 0.5, 9.2, 8.7), square(2.1, 2.2, 4.3, 6.6)}),
      polygon({{{1.0, 9.5}, {8.4, 1.3}, {9.6, 9.9}}}, pack_rgba(0, 90, 200, 128)),
      polygon({square(3, 3, 7, 7)}, pack_rgba(10, 200, 10), PolygonRole::Land),
      polygon({}, red),
      polygon({{{1, 1}}, square(6.2, 0.1, 9.9, 3.3)}, pack_rgba(30, 30, 30)),
  };
  const PolygonFillList list = as_list(fills);
  ASSERT_EQ(list.size(), fills.size());
  for (std::size_t p = 0; p < fills.size(); ++p) EXPECT_EQ(list.fill(p).rings, fills[p].rings);
  for (const std::optional<PixelRect> clip : {std::optional<PixelRect>{}, std::optional(PixelRect{2, 1, 9, 7})}) {
    RgbaCanvas one_by_one(14, 12, white), listed(14, 12, white);
    fill_basemap_polygons(one_by_one, map_frame(1, 1, 11, 11), extent10, fills, baseline(), clip);
    fill_basemap_polygons(listed, map_frame(1, 1, 11, 11), extent10, list, baseline(), clip);
    EXPECT_EQ(listed.pixels, one_by_one.pixels);
    // Two blank canvases would also be equal, so this makes sure that something was painted.
    EXPECT_NE(listed.pixels, RgbaCanvas(14, 12, white).pixels);
  }

  // Appended after another list, the ends are moved along with the points.
  PolygonFillList joined = as_list({fills[0]});
  // The first list holds 8 points, so ends taken over unchanged would cut the triangle and the
  // later rings out of the wrong points.
  joined.append(as_list({fills[1], fills[4]}));
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(joined.fill(1).rings, fills[1].rings);
  EXPECT_EQ(joined.fill(2).rings, fills[4].rings);
  EXPECT_EQ(joined.fill(2).color, fills[4].color);
}

TEST(PolygonFillList, EndsOutsideTheListsDrawOnlyWhatLiesWithin) {
  // Two squares of four points give point_ends {4, 8} and ring_ends {1, 2}. The canvas `whole`
  // holds the first square alone, so a difference from it means that the second square was painted
  // too.
  PolygonFillList list = as_list({polygon({square(1, 1, 4, 4)}), polygon({square(6, 6, 9, 9)})});
  RgbaCanvas whole(11, 11, white);
  fill_basemap_polygons(whole, map_frame(0, 0, 11, 11), extent10, as_list({polygon({square(1, 1, 4, 4)})}), baseline(),
                        std::nullopt);
  list.point_ends[1] = 1000;    // past the points
  list.ring_ends.push_back(7);  // a third polygon past the rings, with no colour
  RgbaCanvas c(11, 11, white);
  fill_basemap_polygons(c, map_frame(0, 0, 11, 11), extent10, list, baseline(), std::nullopt);
  EXPECT_NE(c.pixels, whole.pixels) << "the second ring keeps the points there are";
  // The second ring would now start at 4 and end at 2, so it has no points and only the first
  // square is left.
  list.point_ends = {4, 2};  // backwards
  RgbaCanvas d(11, 11, white);
  fill_basemap_polygons(d, map_frame(0, 0, 11, 11), extent10, list, baseline(), std::nullopt);
  EXPECT_EQ(d.pixels, whole.pixels);
}

TEST(MaskOutline, EdgePixelsOnly) {
  RgbaCanvas one(1, 1, white);
  RgbaCanvas c(6, 6, white);
  // The mask's top left pixel lands at (2, 3). A single pixel has no neighbours in the mask, which
  // makes it an edge pixel.
  draw_mask_outline(c, 2, 3, one, red);
  for (std::uint32_t y = 0; y < 6; ++y)
    for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(c.pixel(x, y), (x == 2 && y == 3) ? red : white);

  RgbaCanvas full(3, 3, white);
  RgbaCanvas d(5, 5, white);
  draw_mask_outline(d, 1, 1, full, red);
  int painted = 0;
  for (std::uint32_t y = 0; y < 5; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) painted += d.pixel(x, y) == red;
  EXPECT_EQ(painted, 8);
  EXPECT_EQ(d.pixel(2, 2), white) << "the centre has four painted neighbours";

  // A hole makes its neighbours edge pixels; off-canvas positions are skipped.
  RgbaCanvas holed(5, 5, white);
  holed.set_pixel(2, 2, 0);
  RgbaCanvas e(5, 5, white);
  // Shifted one column left, mask pixel (x, y) lands at canvas (x - 1, y), so the mask's right
  // border, column 4, is painted in canvas column 3.
  draw_mask_outline(e, -1, 0, holed, pack_rgba(0, 0, 0, 128));
  constexpr Rgba grey = pack_rgba(127, 127, 127);
  EXPECT_EQ(e.pixel(0, 1), white) << "mask (1, 1) has all four neighbours";
  EXPECT_EQ(e.pixel(1, 1), grey) << "mask (2, 1) borders the hole; blended";
  EXPECT_EQ(e.pixel(0, 2), grey) << "mask (1, 2) borders the hole";
  EXPECT_EQ(e.pixel(1, 2), white) << "the hole itself";
  EXPECT_EQ(e.pixel(3, 2), grey) << "the mask's right border";
  EXPECT_EQ(e.pixel(4, 2), white) << "past the mask; its left border lands at -1 and is skipped";

  RgbaCanvas f(5, 5, white);
  // Neither a fully transparent colour nor an empty mask may change the canvas.
  draw_mask_outline(f, 0, 0, full, pack_rgba(0, 0, 0, 0));
  draw_mask_outline(f, 0, 0, RgbaCanvas(), red);
  EXPECT_EQ(f.pixels, RgbaCanvas(5, 5, white).pixels);
}

}  // namespace
}  // namespace velmor::render
