#include "velmor/render/map/clip_mask.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "map_test_fixtures.hpp"

namespace velmor::render {
namespace {

using testing::map_frame;

constexpr Rgba white = pack_rgba(255, 255, 255);
constexpr Rgba background = pack_rgba(10, 20, 30);
constexpr Rgba ink = pack_rgba(200, 0, 0);

// A data raster painted on columns [x0, x1) and transparent elsewhere.
RgbaCanvas raster_with_columns(std::uint32_t w, std::uint32_t h, std::uint32_t x0, std::uint32_t x1) {
  RgbaCanvas r(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) r.set_pixel(x, y, pack_rgba(1, 2, 3, 40));
  return r;
}

MapRenderState state_with(bool inverse_raster, bool clip_to_domain_rect) {
  MapRenderState s;
  if (inverse_raster) s.inverse_raster = InverseRasterOn{};
  s.clip_to_domain_rect = clip_to_domain_rect;
  return s;
}

TEST(ClipMasks, CoverageMaskOnlyWithInverseRasterWithoutCutOffAndMixedRaster) {
  const RgbaCanvas mixed = raster_with_columns(8, 4, 2, 5);
  ClipMasks m = build_clip_masks(mixed, state_with(true, false), std::nullopt);
  ASSERT_TRUE(m.coverage);
  EXPECT_EQ(m.coverage->pixel(2, 0), white);
  EXPECT_EQ(m.coverage->pixel(1, 0), 0u);
  EXPECT_EQ(m.clip(), &*m.coverage);
  EXPECT_FALSE(m.clip_with_coverage());

  EXPECT_FALSE(build_clip_masks(mixed, state_with(false, false), std::nullopt).coverage) << "inverse raster off";
  MapRenderState cut = state_with(true, false);
  cut.color_lookup.mask_below = 0.0;
  EXPECT_FALSE(build_clip_masks(mixed, cut, std::nullopt).coverage) << "a cut-off on the scale";
  EXPECT_FALSE(build_clip_masks(raster_with_columns(8, 4, 0, 8), state_with(true, false), std::nullopt).coverage)
      << "fully painted";
  const ClipMasks none = build_clip_masks(RgbaCanvas(8, 4), state_with(true, false), std::nullopt);
  EXPECT_FALSE(none.coverage) << "fully transparent";
  EXPECT_EQ(none.clip(), nullptr);
}

TEST(ClipMasks, RectangleMaskAndIntersection) {
  const RgbaCanvas mixed = raster_with_columns(8, 6, 0, 4);
  const DomainRect rect{2, 20, 1, 3};  // x1 past the frame is cut to it
  ClipMasks r = build_clip_masks(mixed, state_with(false, true), rect);
  ASSERT_TRUE(r.rect_mask);
  EXPECT_EQ(r.domain_rect, rect);
  EXPECT_EQ(r.clip(), &*r.rect_mask);
  for (std::uint32_t y = 0; y < 6; ++y)
    for (std::uint32_t x = 0; x < 8; ++x)
      EXPECT_EQ(r.rect_mask->pixel(x, y), (x >= 2 && y >= 1 && y <= 3) ? white : 0u) << x << "," << y;

  ClipMasks both = build_clip_masks(mixed, state_with(true, true), rect);
  ASSERT_TRUE(both.coverage && both.rect_mask);
  EXPECT_TRUE(both.clip_with_coverage());
  EXPECT_TRUE(clip_mask_allows(both.clip(), 3, 2));
  EXPECT_FALSE(clip_mask_allows(both.clip(), 5, 2)) << "inside the rectangle over a transparent coverage pixel";
  EXPECT_FALSE(clip_mask_allows(both.clip(), 1, 2)) << "over data, outside the rectangle";

  EXPECT_FALSE(build_clip_masks(mixed, state_with(false, false), rect).domain_rect)
      << "the rectangle clips only with clip_to_domain_rect";
  const ClipMasks past = build_clip_masks(mixed, state_with(false, true), DomainRect{9, 12, 0, 5});
  ASSERT_TRUE(past.rect_mask);
  EXPECT_FALSE(clip_mask_allows(past.clip(), 7, 0)) << "x0 past the frame leaves the mask empty";
}

TEST(ClipMasks, MaskTestRoundsHalvesAwayAndRefusesNonFinite) {
  RgbaCanvas mask(16, 8);
  mask.set_pixel(11, 3, white);
  EXPECT_TRUE(clip_mask_allows(&mask, 10.5, 3.2));
  EXPECT_FALSE(clip_mask_allows(&mask, 10.49, 3.2));
  EXPECT_TRUE(clip_mask_allows(&mask, 11.4, 2.5));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (auto [x, y] :
       {std::pair{nan, 3.0}, {11.0, nan}, {inf, 3.0}, {-inf, 3.0}, {-0.6, 3.0}, {16.0, 3.0}, {11.0, 7.6}, {1e300, 3.0}})
    EXPECT_FALSE(clip_mask_allows(&mask, x, y)) << x << "," << y;
  EXPECT_TRUE(clip_mask_allows(nullptr, nan, nan)) << "no mask lets everything through";
}

TEST(ClipMasks, ClearOutsideTheCallerRectangle) {
  // A 40 x 30 frame at (5, 4) of a 50 x 40 canvas, the rectangle inset by 10.
  const MapLayout l = map_frame(5, 4, 40, 30);
  const DomainRect inset{10, 29, 10, 19};
  const RgbaCanvas raster = raster_with_columns(40, 30, 0, 40);  // fully painted: no coverage mask
  const MapRenderState s = state_with(true, true);
  const ClipMasks m = build_clip_masks(raster, s, inset);
  RgbaCanvas c(50, 40, ink);  // overlays everywhere
  clear_outside_clip_mask(c, l, m, inset, s, background);
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 50; ++x) {
      const bool frame_row = y >= 4 && y < 34;
      const bool inside = x >= 15 && x <= 34 && y >= 14 && y <= 23;
      EXPECT_EQ(c.pixel(x, y), frame_row && !inside ? background : ink) << x << "," << y;
    }

  // Without clip_to_domain_rect nothing is cleared, not even outside a
  // coverage mask.
  const RgbaCanvas half = raster_with_columns(40, 30, 0, 20);
  const MapRenderState loose = state_with(true, false);
  const ClipMasks lm = build_clip_masks(half, loose, inset);
  ASSERT_TRUE(lm.coverage);
  RgbaCanvas d(50, 40, ink);
  clear_outside_clip_mask(d, l, lm, inset, loose, background);
  EXPECT_EQ(d.pixels, RgbaCanvas(50, 40, ink).pixels);
}

// The coverage clears nothing (the basemap stays over the whole frame, the data layers end at
// the data on their own); with a border the style outlines it. Before, the frame outside the
// data was cleared, so a latitude/longitude grid's basemap showed only under its data.
TEST(ClipMasks, CoverageIsOutlinedNotCleared) {
  const MapLayout l = map_frame(2, 1, 10, 6);
  const RgbaCanvas raster = raster_with_columns(10, 6, 3, 7);
  MapRenderState s = state_with(true, false);
  s.layout_style.draw_map_border = true;
  s.layout_style.map_border_color = pack_rgba(0, 0, 255);
  const ClipMasks m = build_clip_masks(raster, s, std::nullopt);
  RgbaCanvas c(14, 8, ink);
  clear_outside_clip_mask(c, l, m, std::nullopt, s, background);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 14; ++x) {
      Rgba want = ink;  // outside the frame
      if (y >= 1 && y < 7 && x >= 2 && x < 12) {
        const std::uint32_t fx = x - 2, fy = y - 1;
        const bool covered = fx >= 3 && fx < 7;
        const bool edge = covered && (fx == 3 || fx == 6 || fy == 0 || fy == 5);
        want = edge ? pack_rgba(0, 0, 255) : ink;
      }
      EXPECT_EQ(c.pixel(x, y), want) << x << "," << y;
    }

  // Both masks: cleared outside the rectangle alone; without a border nothing is outlined.
  const DomainRect rect{0, 4, 0, 5};
  MapRenderState both = state_with(true, true);
  const ClipMasks bm = build_clip_masks(raster, both, rect);
  RgbaCanvas d(14, 8, ink);
  clear_outside_clip_mask(d, l, bm, rect, both, background);
  EXPECT_EQ(d.pixel(2 + 4, 1 + 2), ink) << "covered and inside the rectangle";
  EXPECT_EQ(d.pixel(2 + 5, 1 + 2), background) << "covered but right of the rectangle";
  EXPECT_EQ(d.pixel(2 + 1, 1 + 2), ink) << "in the rectangle, no data";
  EXPECT_EQ(d.pixel(0, 0), ink);

  // No masks and no rectangle: nothing changes.
  RgbaCanvas e(14, 8, ink);
  clear_outside_clip_mask(e, l, ClipMasks{}, std::nullopt, s, background);
  EXPECT_EQ(e.pixels, RgbaCanvas(14, 8, ink).pixels);
}

// The data clip from a grid's outline, where the raster cannot tell (a cut-off on the scale):
// every map gets its own grid's and rectangle's clip, though the thread keeps the last one, and
// a clip still held is not changed by the next.
TEST(ClipMasks, DataClipFromTheGridOutlineFollowsEachGridAndRectangle) {
  // A 20 x 20 frame whose extent makes projected x the frame column and 19 - y the frame row.
  const std::uint32_t n = 20;
  const RgbaCanvas raster = raster_with_columns(n, n, 0, n);
  struct Grid {
    std::vector<double> x, y;
  };
  // A 3 x 3 grid over frame columns x0..x0+6 and rows 11..17.
  const auto grid = [](double x0) {
    Grid g;
    for (double y : {2.0, 5.0, 8.0})
      for (double dx : {0.0, 3.0, 6.0}) {
        g.x.push_back(x0 + dx);
        g.y.push_back(y);
      }
    return g;
  };
  const auto state_of = [&](const Grid& g, bool clip_to_rect) {
    MapRenderState s = state_with(false, clip_to_rect);
    s.color_lookup.mask_below = 0.0;
    s.projected_extent = ProjectedExtent{0.0, 19.0, 0.0, 19.0};
    s.projected_domain = ProjectedGridView{g.x, g.y, 3, 3, nullptr};
    return s;
  };
  // Pixels whose centres lie inside columns [x0, x1] and rows [11, 17].
  const auto expect_clip = [&](const DataClip& c, double x0, double x1, const char* what) {
    ASSERT_NE(c.mask, nullptr) << what;
    for (std::uint32_t y = 0; y < n; ++y)
      for (std::uint32_t x = 0; x < n; ++x) {
        const double cx = x + 0.5, cy = y + 0.5;
        EXPECT_EQ(clip_mask_allows(c.mask, x, y), cx > x0 && cx < x1 && cy > 11 && cy < 17)
            << what << " at " << x << "," << y;
      }
  };
  const Grid a = grid(2.0), b = grid(8.0);
  const MapRenderState sa = state_of(a, false), sb = state_of(b, false);
  const ClipMasks none = build_clip_masks(raster, sa, std::nullopt);
  const DataClip first = build_data_clip(none, raster, sa);
  expect_clip(first, 2, 8, "the first grid");
  const DataClip second = build_data_clip(none, raster, sb);
  expect_clip(second, 8, 14, "the second grid");
  expect_clip(first, 2, 8, "the first grid's clip, still held");

  const DomainRect rect{0, 4, 0, 19};
  const MapRenderState cut = state_of(a, true);
  const DataClip in_rect = build_data_clip(build_clip_masks(raster, cut, rect), raster, cut);
  expect_clip(in_rect, 2, 5, "the first grid in the rectangle");
  expect_clip(build_data_clip(none, raster, sa), 2, 8, "the first grid again, without the rectangle");

  // An outline round the whole frame leaves the clip mask as it is.
  const Grid all{{-5, 10, 25, -5, 10, 25, -5, 10, 25}, {-5, -5, -5, 10, 10, 10, 25, 25, 25}};
  const MapRenderState whole = state_of(all, false);
  EXPECT_EQ(build_data_clip(none, raster, whole).mask, nullptr);
}

TEST(ClipMasks, ClearingStaysOnTheCanvas) {
  // A frame reaching past the canvas is cleared only where it lies on it.
  const MapLayout l = map_frame(6, 6, 10, 10);
  const RgbaCanvas raster = raster_with_columns(10, 10, 0, 2);
  const MapRenderState s = state_with(true, false);
  const ClipMasks m = build_clip_masks(raster, s, std::nullopt);
  RgbaCanvas c(8, 8, ink);
  clear_outside_clip_mask(c, l, m, std::nullopt, s, background);
  EXPECT_EQ(c.pixel(7, 7), ink) << "frame pixel (1, 1) is covered";
  EXPECT_EQ(c.pixel(5, 5), ink) << "outside the frame";
  RgbaCanvas d(9, 9, ink);
  clear_outside_clip_mask(d, l, m, DomainRect{0, 1, 0, 1}, state_with(true, true), background);
  EXPECT_EQ(d.pixel(8, 8), background);
  EXPECT_EQ(d.pixel(7, 7), ink);
}

}  // namespace
}  // namespace velmor::render
