#include "velmor/render/map/compose.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "map_test_fixtures.hpp"
#include "velmor/render/map/layer_pass.hpp"
#include "velmor/render/raster/draw.hpp"

namespace velmor::render {
namespace {

using testing::map_frame;

TEST(ProjectedPixelTable, PointsMustLandOnTheFrame) {
  const ProjectedExtent e{0.0, 1.0, 0.0, 1.0};
  const std::vector<double> x = {1.0, -0.05, 1.05, 0.5, NAN};
  const std::vector<double> y = {0.5, 0.5, 0.5, 1.0, 0.5};
  const auto t = projected_pixel_table(x, y, e, 100, 50);
  ASSERT_EQ(t.size(), 5u);
  EXPECT_TRUE(t[0].valid());
  EXPECT_DOUBLE_EQ(t[0].px, 99.0);  // u = 1 is the last column
  EXPECT_FALSE(t[1].valid());       // inside the margin, but left of the frame
  EXPECT_FALSE(t[2].valid());       // px = 103.95
  EXPECT_TRUE(t[3].valid());
  EXPECT_DOUBLE_EQ(t[3].py, 0.0);
  EXPECT_FALSE(t[4].valid());
  for (const auto& p : projected_pixel_table(x, y, ProjectedExtent{0.0, 0.0, 0.0, 1.0}, 100, 50))
    EXPECT_FALSE(p.valid());
}

// Tables longer than a vector of lanes and than a piece of the pass: every entry holds the
// bits of the plain formula, with the margin's bounds, points off the frame and non-finite
// coordinates among them.
TEST(ProjectedPixelTable, LongTablesMatchThePlainFormula) {
  const ProjectedExtent e{-3.5, 7.25, 2.0, 9.0};
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> ux(-5.0, 9.0), uy(0.0, 11.0);
  std::vector<double> x(2500), y(2500);
  for (std::size_t k = 0; k < x.size(); ++k) {
    x[k] = ux(rng);
    y[k] = uy(rng);
  }
  const double dx = e.x_max - e.x_min, dy = e.y_max - e.y_min;
  x[7] = e.x_min - 0.1 * dx;
  x[8] = e.x_max + 0.1 * dx;
  y[9] = e.y_min - 0.1 * dy;
  x[10] = NAN;
  y[11] = INFINITY;
  x[1500] = e.x_max;
  const auto t = projected_pixel_table(x, y, e, 317, 211);
  ASSERT_EQ(t.size(), x.size());
  std::size_t valid = 0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double u = (x[k] - e.x_min) / dx, v = 1.0 - (y[k] - e.y_min) / dy;
    const double px = u * 316.0, py = v * 210.0;
    const bool in =
        u >= -0.1 && u <= 1.1 && v >= -0.1 && v <= 1.1 && px >= 0.0 && px < 317.0 && py >= 0.0 && py < 211.0;
    ASSERT_EQ(t[k].valid(), in) << k;
    valid += in;
    if (in) {
      EXPECT_EQ(t[k].px, px) << k;
      EXPECT_EQ(t[k].py, py) << k;
    }
  }
  EXPECT_GT(valid, 1000u);
  EXPECT_LT(valid, x.size());
}

TEST(FrameRects, InsetOnlyWhenItFits) {
  MapRenderState s;
  const MapLayout l = map_frame(10, 20, 100, 60);
  s.frame_mode = FrameMode{};
  s.frame_inset_px = 5;
  FrameRects r = frame_rects(s, l);
  ASSERT_TRUE(r.inset);
  EXPECT_EQ(*r.inset, (DomainRect{5, 94, 5, 54}));
  EXPECT_EQ(r.clip.x0, 10);  // the map rectangle: the inset does not clip
  EXPECT_EQ(r.clip.y1, 79);
  s.clip_to_domain_rect = true;
  r = frame_rects(s, l);
  EXPECT_EQ(r.clip.x0, 15);
  EXPECT_EQ(r.clip.x1, 104);
  for (std::int32_t t : {-1, 30}) {  // none, and 2t >= map_h - 1
    s.frame_inset_px = t;
    r = frame_rects(s, l);
    EXPECT_FALSE(r.inset) << t;
    EXPECT_EQ(r.clip.x0, 10) << t;
  }
  s.frame_mode.reset();
  s.frame_inset_px = 5;
  EXPECT_FALSE(frame_rects(s, l).inset);
}

TEST(BaseLayerKey, FollowsEveryInputThatDrawsTheBase) {
  MapRenderState s;
  s.width = 200;
  s.height = 100;
  const MapLayout l = map_frame(10, 10, 180, 80);
  const std::uint64_t k = base_layer_key(s, l, 1, 2);
  EXPECT_EQ(base_layer_key(s, l, 1, 2), k);
  EXPECT_NE(base_layer_key(s, l, 1, 3), k);
  EXPECT_NE(base_layer_key(s, map_frame(10, 10, 180, 79), 1, 2), k);
  MapRenderState p = s;
  p.base_polygon_fills.push_back(PolygonFill{{{{0, 0}, {1, 0}, {1, 1}}}, 5, PolygonRole::Land});
  const std::uint64_t kp = base_layer_key(p, l, 1, 2);
  EXPECT_NE(kp, k);
  p.base_polygon_fills[0].rings[0][2].second = 2.0;
  EXPECT_NE(base_layer_key(p, l, 1, 2), kp);
}

TEST(ComposeMapCanvas, BackgroundColoursAndTheBlit) {
  MapRenderState s;
  s.width = 60;
  s.height = 40;
  s.layout_style = chrome_style(PlotStyle::Operational, VisualMode::FilledMeteorology);
  s.color_lookup = default_color_lookup();
  s.background = pack_rgba(255, 255, 255, 254);  // not opaque white: used as is
  const std::vector<double> values(4, 0.5);
  RenderedCanvas out = compose_map_canvas(s, values, 2, 2);
  EXPECT_EQ(out.canvas.pixel(0, 0), s.background);
  s.background = pack_rgba(255, 255, 255, 255);
  out = compose_map_canvas(s, values, 2, 2);
  EXPECT_EQ(out.canvas.pixel(0, 0), s.layout_style.canvas_color);

  // A raster pixel of alpha 200 over white.
  RgbaCanvas canvas(4, 4, pack_rgba(255, 255, 255));
  RgbaCanvas raster(2, 2);
  raster.set_pixel(1, 1, pack_rgba(0, 100, 255, 200));
  raster.set_pixel(0, 0, pack_rgba(9, 9, 9, 255));
  RgbaCanvas mask(2, 2, pack_rgba(255, 255, 255, 255));
  mask.set_pixel(0, 0, 0);
  blit_data_raster(canvas, map_frame(1, 1, 2, 2), raster, &mask);
  EXPECT_EQ(canvas.pixel(2, 2), pack_rgba(55, 133, 255, 255));
  EXPECT_EQ(canvas.pixel(1, 1), pack_rgba(255, 255, 255, 255));  // masked out
}

// Opaque raster pixels are written in place; the result equals blend_pixel
// of every raster pixel in turn, also for a raster running past the canvas's
// right and bottom edges, with and without a mask smaller than the raster.
// The small rasters mix alphas pixel by pixel; the wide ones, read sixteen
// pixels at a time, have runs of one alpha (and of one mask alpha) that
// cover such groups wholly or in part, ending at any column.
TEST(BlitDataRaster, EqualsBlendingEveryPixel) {
  std::uint32_t seed = 11;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
  const std::uint8_t alphas[] = {0, 255, 255, 200, 1, 254};
  for (int trial = 0; trial < 120; ++trial) {
    const bool wide = trial >= 40;
    const std::uint32_t most = wide ? 70 : 9;
    std::uint32_t run = 0;
    std::uint8_t alpha = 0;
    // The next pixel's alpha from `choices`: a new one each pixel, or each run when wide.
    const auto pick = [&](const auto& choices) {
      if (!wide || run == 0) {
        alpha = choices[next() % std::size(choices)];
        run = wide ? 1 + next() % 40 : 1;
      }
      --run;
      return alpha;
    };
    RgbaCanvas raster(1 + next() % most, 1 + next() % 9);
    for (std::uint32_t y = 0; y < raster.height; ++y)
      for (std::uint32_t x = 0; x < raster.width; ++x)
        raster.set_pixel(x, y, pack_rgba(next() & 255, next() & 255, next() & 255, pick(alphas)));
    RgbaCanvas mask(1 + next() % most, 1 + next() % 9);
    const std::uint8_t mask_alphas[] = {0, 255, 255};
    run = 0;
    for (std::uint32_t y = 0; y < mask.height; ++y)
      for (std::uint32_t x = 0; x < mask.width; ++x) mask.set_pixel(x, y, pack_rgba(0, 0, 0, pick(mask_alphas)));
    const MapLayout at = map_frame(next() % 8, next() % 8, raster.width, raster.height);
    const RgbaCanvas* masks[] = {nullptr, &mask};
    for (const RgbaCanvas* m : masks) {
      RgbaCanvas canvas(wide ? 72 : 8, 7, pack_rgba(next() & 255, 90, 40)), expected = canvas;
      for (std::uint32_t y = 0; y < raster.height; ++y)
        for (std::uint32_t x = 0; x < raster.width; ++x) {
          const Rgba c = raster.pixel(x, y);
          if (m && (x >= m->width || y >= m->height || alpha_of(m->pixel(x, y)) == 0)) continue;
          blend_pixel(expected, std::int32_t(at.map_x + x), std::int32_t(at.map_y + y), c & 0x00FFFFFFu, alpha_of(c));
        }
      blit_data_raster(canvas, at, raster, m);
      ASSERT_EQ(canvas.pixels, expected.pixels) << trial;
    }
  }
}

}  // namespace
}  // namespace velmor::render
