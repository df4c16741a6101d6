#include "velmor/render/map/wind_layers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "map_test_fixtures.hpp"

namespace velmor::render {
namespace {

using testing::map_frame;

constexpr Rgba white = pack_rgba(255, 255, 255);
constexpr Rgba black = pack_rgba(0, 0, 0);
const double nan = std::numeric_limits<double>::quiet_NaN();

bool painted(const RgbaCanvas& c, std::uint32_t x, std::uint32_t y) { return red_of(c.pixel(x, y)) < 200; }

bool blank(const RgbaCanvas& c) {
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x)
      if (c.pixel(x, y) != white) return false;
  return true;
}

// ---- barbs ------------------------------------------------------------------

// A barb of staff length 40 at the pixel centre (50.5, 50.5): c = 6.4, the
// feathers 16 long (half barbs 8), slanting 5 (2.5) outwards.
RgbaCanvas barb(double u, double v) {
  RgbaCanvas c(100, 100, white);
  draw_wind_barb(c, 50.5, 50.5, u, v, WindBarbStyle{1, 1, black, 1, 40.0});
  return c;
}

TEST(WindBarb, WestWindOneFullBarbOnTheUpwindEnd) {
  const RgbaCanvas c = barb(10, 0);
  EXPECT_TRUE(painted(c, 30, 50)) << "the staff runs west of the station";
  EXPECT_FALSE(painted(c, 60, 50));
  // The barb leaves the outer end (10.5, 50.5) for (5.5, 34.5): north, leaning outwards.
  EXPECT_TRUE(painted(c, 8, 42));
  EXPECT_TRUE(painted(c, 6, 35));
  EXPECT_FALSE(painted(c, 8, 58)) << "northern-hemisphere barbs stand on the north side of a west wind";
}

TEST(WindBarb, NorthWindFeathersStandEast) {
  const RgbaCanvas c = barb(0, -20);  // from the north: two full barbs
  EXPECT_TRUE(painted(c, 50, 30)) << "the staff runs north";
  EXPECT_FALSE(painted(c, 50, 70));
  EXPECT_TRUE(painted(c, 58, 8));  // first barb from (50.5, 10.5) to (66.5, 5.5)
  EXPECT_FALSE(painted(c, 42, 8));
}

TEST(WindBarb, SixtyFiveIsPennantFullAndHalfFromTheOuterEnd) {
  const RgbaCanvas c = barb(65, 0);
  // Pennant from (10.5, 50.5): apex (15.5, 34.5), base (20.5, 50.5).
  EXPECT_TRUE(painted(c, 13, 42));
  EXPECT_TRUE(painted(c, 15, 35));
  EXPECT_TRUE(painted(c, 18, 42));
  EXPECT_TRUE(painted(c, 15, 45)) << "the flag is solid";
  // Full barb 10 + 6.4 further in: from (26.9, 50.5) to (21.9, 34.5).
  EXPECT_TRUE(painted(c, 24, 42));
  // Half barb 6.4 further in: from (33.3, 50.5) to (30.8, 42.5), short.
  EXPECT_TRUE(painted(c, 32, 46));
  EXPECT_FALSE(painted(c, 31, 38));
  EXPECT_FALSE(painted(c, 38, 46)) << "nothing more";
}

TEST(WindBarb, RoundingToFiveAndTheLoneHalfBarb) {
  // 7.4 rounds to 5: a half barb moved in by 1.5 c to (20.1, 50.5).
  const RgbaCanvas half = barb(7.4, 0);
  EXPECT_TRUE(painted(half, 18, 46));
  EXPECT_FALSE(painted(half, 8, 42)) << "the outer end stays bare";
  EXPECT_FALSE(painted(half, 18, 38)) << "half length only";
  // 7.5 rounds to 10: one full barb at the outer end.
  const RgbaCanvas full = barb(7.5, 0);
  EXPECT_TRUE(painted(full, 8, 42));
  EXPECT_FALSE(painted(full, 18, 46));
  // 112.5 rounds to 115: two pennants, a full barb and a half barb.
  const RgbaCanvas strong = barb(112.5, 0);
  EXPECT_TRUE(painted(strong, 31, 35)) << "second pennant's apex at (31.9, 34.5)";
  EXPECT_TRUE(painted(strong, 40, 42)) << "full barb from (43.3, 50.5)";
  EXPECT_TRUE(painted(strong, 48, 46)) << "half barb from (49.7, 50.5)";
  // 50 is a pennant alone.
  const RgbaCanvas pennant = barb(0, 50);  // from the south: staff down, flag to the west
  EXPECT_TRUE(painted(pennant, 42, 87));
  EXPECT_FALSE(painted(pennant, 42, 75));
  EXPECT_FALSE(painted(pennant, 58, 87));
}

TEST(WindBarb, CalmIsASmallDiscAndBadComponentsDrawNothing) {
  const RgbaCanvas calm = barb(0, 2);
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 0; x < 100; ++x) {
      if (std::hypot(x + 0.5 - 50.5, y + 0.5 - 50.5) > 3.5) {
        ASSERT_EQ(calm.pixel(x, y), white) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(calm.pixel(50, 50), black);
  EXPECT_TRUE(blank(barb(nan, 10)));
  EXPECT_TRUE(blank(barb(10, std::numeric_limits<double>::infinity())));
  // An absurd speed draws a bounded number of features and returns.
  const RgbaCanvas huge = barb(1e300, 0);
  EXPECT_TRUE(painted(huge, 30, 50));
}

// A 25 x 3 grid whose point (i, j) lies at frame pixel (10 + 10 i, 20 + 10 j).
std::vector<ProjectedPixel> spaced_pixels(std::size_t nx, std::size_t ny) {
  std::vector<ProjectedPixel> p;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) p.push_back({true, 10.0 + 10.0 * double(i), 20.0 + 10.0 * double(j)});
  return p;
}

TEST(WindLayers, StridesPlaceBarbsAndStreamlineSeeds) {
  const std::size_t nx = 25, ny = 3;
  const auto pixels = spaced_pixels(nx, ny);
  const MapLayout layout = map_frame(0, 0, 300, 100);
  MapRenderState state;
  // Calm everywhere: a disc at each sampled point inside the grid (rows 0 and 2
  // and columns 0 and 24 are its edge). Staff 0: margin 6.
  const std::vector<float> calm(nx * ny, 0.0f);
  state.barb_layers.push_back({calm, calm, ny, nx, WindBarbStyle{10, 1, black, 1, 0.0}});
  // Rows run down the canvas here: a north wind moves a seed of the last row
  // up it, towards row 1, and the backward half leaves the grid at once.
  StreamlineStyle stream{10, 10, 1, 0.5, 0.1, black, 1};
  const std::vector<float> north(nx * ny, 1.0f);
  state.streamline_layers.push_back({calm, north, ny, nx, stream});
  RgbaCanvas c(300, 100, white);
  draw_wind_layers(c, layout, state, pixels, nullptr);
  for (std::uint32_t x : {110u, 210u}) EXPECT_TRUE(painted(c, x, 30)) << "barb on column " << (x - 10) / 10;
  EXPECT_FALSE(painted(c, 10, 30)) << "column 0 is the grid's edge";
  EXPECT_FALSE(painted(c, 120, 30)) << "column 11 is not sampled";
  for (std::uint32_t x : {10u, 110u, 210u}) EXPECT_FALSE(painted(c, x, 20)) << "row 0 is the grid's edge";
  // Seeds on columns 5 and 15 of row 2 (pixels 60 and 160, row 40).
  for (std::uint32_t x : {60u, 160u}) EXPECT_TRUE(painted(c, x, 37)) << x;
  for (std::uint32_t x : {10u, 110u, 210u}) EXPECT_FALSE(painted(c, x, 37)) << x;

  // Strides of 0 sample every point.
  state.barb_layers[0].style.stride_x = state.barb_layers[0].style.stride_y = 0;
  state.streamline_layers.clear();
  RgbaCanvas all(300, 100, white);
  draw_wind_layers(all, layout, state, pixels, nullptr);
  EXPECT_TRUE(painted(all, 20, 30));
  EXPECT_TRUE(painted(all, 230, 30));
  EXPECT_FALSE(painted(all, 20, 20));
  EXPECT_FALSE(painted(all, 250, 30));
}

TEST(WindLayers, BarbsKeepTheMarginAndTheClipMask) {
  // Staff 10, width 1: margin 16. A 4 x 4 grid whose four inner points are the
  // stations, its edge points placed far off (no barb stands on a grid's edge).
  std::vector<ProjectedPixel> pixels(16, ProjectedPixel{true, 80.0, 80.0});
  pixels[1 * 4 + 1] = {true, 15.0, 50.0};
  pixels[1 * 4 + 2] = {true, 16.0, 50.0};
  pixels[2 * 4 + 1] = {true, 50.0, 16.0};
  pixels[2 * 4 + 2] = {true, 50.0, 15.0};
  MapRenderState state;
  const std::vector<float> calm(16, 0.0f);
  state.barb_layers.push_back({calm, calm, 4, 4, WindBarbStyle{1, 1, black, 1, 10.0}});
  RgbaCanvas c(100, 100, white);
  draw_wind_layers(c, map_frame(0, 0, 100, 100), state, pixels, nullptr);
  // Discs of radius 2: pixels 13 and 17 tell the two stations apart.
  EXPECT_FALSE(painted(c, 13, 50)) << "the station at x = 15 is too close to the edge";
  EXPECT_TRUE(painted(c, 17, 50));
  EXPECT_TRUE(painted(c, 50, 17));
  EXPECT_FALSE(painted(c, 50, 13));

  RgbaCanvas clip(100, 100);  // transparent: nothing passes
  RgbaCanvas masked(100, 100, white);
  draw_wind_layers(masked, map_frame(0, 0, 100, 100), state, pixels, &clip);
  EXPECT_TRUE(blank(masked));
}

// The texts are laid out before the barbs: a barb or calm disc whose box meets a place's name or
// dot is left out, the others are drawn as without a record. An H or L mark and a contour label
// leave the barbs under them drawn: they break them where their glyphs and halo stand.
TEST(WindLayers, NoBarbStandsOnATextTakenOnTheCanvas) {
  std::vector<ProjectedPixel> pixels(16, ProjectedPixel{true, 80.0, 80.0});
  pixels[1 * 4 + 1] = {true, 30.0, 40.0};
  pixels[1 * 4 + 2] = {true, 60.0, 40.0};
  pixels[2 * 4 + 1] = {true, 30.0, 70.0};
  pixels[2 * 4 + 2] = {true, 60.0, 70.0};
  std::vector<float> u(16, 0.0f), v(16, 0.0f);
  u[1 * 4 + 1] = u[2 * 4 + 1] = 20.0f;  // staffs running left from the stations at x = 30
  MapRenderState state;
  state.barb_layers.push_back({u, v, 4, 4, WindBarbStyle{1, 1, black, 1, 15.0}});
  const MapLayout layout = map_frame(0, 0, 100, 100);
  RgbaCanvas free_canvas(100, 100, white);
  draw_wind_barb_layers(free_canvas, layout, state.barb_layers, pixels, nullptr);
  TextBoxRecord texts;
  texts.take({10, 35, 22, 45}, TextKind::PlaceName);  // on the staff from (30, 40), not its station
  texts.take({57, 67, 63, 73}, TextKind::PlaceDot);   // on the calm disc at (60, 70)
  RgbaCanvas c(100, 100, white);
  draw_wind_barb_layers(c, layout, state.barb_layers, pixels, nullptr, &texts);
  EXPECT_TRUE(painted(free_canvas, 20, 40) && painted(free_canvas, 60, 70));
  EXPECT_FALSE(painted(c, 20, 40)) << "the barb crossing the name's box";
  EXPECT_FALSE(painted(c, 30, 40));
  EXPECT_FALSE(painted(c, 60, 70)) << "the calm disc under the dot";
  EXPECT_TRUE(painted(c, 20, 70)) << "the barb clear of every text";
  EXPECT_TRUE(painted(c, 60, 40));

  TextBoxRecord values;
  values.take({10, 35, 22, 45}, TextKind::Extremum);
  values.take({57, 67, 63, 73}, TextKind::ContourLabel);
  RgbaCanvas under_values(100, 100, white);
  draw_wind_barb_layers(under_values, layout, state.barb_layers, pixels, nullptr, &values);
  EXPECT_EQ(under_values.pixels, free_canvas.pixels) << "a value text leaves out no barb";
}

// A barb is left out only where a text's box holds a pixel it would ink: boxes slid round a
// west wind's barb (staff running left from (50, 50), two full feathers standing north of its
// outer end) and a calm disc, the drawn pixels of the barb without texts are the oracle. Before,
// a barb was left out wherever the rectangle round its staff and feathers met a text's box, so
// a name beside the staff or in the empty corner over it left a hole with nothing over it.
TEST(WindLayers, ABarbIsLeftOutOnlyWhereATextCoversItsStrokes) {
  std::vector<ProjectedPixel> pixels(9, ProjectedPixel{true, 95.0, 95.0});
  pixels[1 * 3 + 1] = {true, 50.0, 50.0};
  const MapLayout layout = map_frame(0, 0, 100, 100);
  for (const float speed : {20.0f, 0.0f}) {
    std::vector<float> u(9, 0.0f), v(9, 0.0f);
    u[1 * 3 + 1] = speed;
    MapRenderState state;
    state.barb_layers.push_back({u, v, 3, 3, WindBarbStyle{1, 1, black, 1, 30.0}});
    RgbaCanvas alone(100, 100, white);
    draw_wind_barb_layers(alone, layout, state.barb_layers, pixels, nullptr);
    ASSERT_FALSE(blank(alone));
    std::size_t kept = 0, left_out = 0;
    for (std::int64_t y0 = 20; y0 < 62; y0 += 3)
      for (std::int64_t x0 = 10; x0 < 62; x0 += 3) {
        const TextBox box{x0, y0, x0 + 9, y0 + 5};
        bool inked = false;
        for (std::int64_t y = box.y0; y < box.y1; ++y)
          for (std::int64_t x = box.x0; x < box.x1; ++x)
            inked = inked || alone.pixel(std::uint32_t(x), std::uint32_t(y)) != white;
        TextBoxRecord texts;
        texts.take(box, TextKind::PlaceName, "Mesa");
        RgbaCanvas c(100, 100, white);
        draw_wind_barb_layers(c, layout, state.barb_layers, pixels, nullptr, &texts);
        EXPECT_EQ(blank(c), inked) << "speed " << speed << ", text at " << x0 << "," << y0;
        ++(inked ? left_out : kept);
      }
    // Both kinds of box among them, the empty corners of the barb's box included.
    EXPECT_GT(left_out, 0u);
    EXPECT_GT(kept, 0u);
  }
}

// Where the data stops short (the clip mask holds rows above 70 only), a barb is drawn only
// when its staff and feathers stay on the data: a south wind's staff runs down from its
// station, so the station at y = 60 would reach y = 80, past the data's edge, and is left out
// whole, while the one at y = 40 keeps its staff on the data; a calm disc near the edge stays.
TEST(WindLayers, ABarbThatWouldReachPastTheDataIsLeftOutWhole) {
  std::vector<ProjectedPixel> pixels(16, ProjectedPixel{true, 80.0, 80.0});
  pixels[1 * 4 + 1] = {true, 30.0, 40.0};
  pixels[1 * 4 + 2] = {true, 50.0, 60.0};
  pixels[2 * 4 + 1] = {true, 70.0, 40.0};
  pixels[2 * 4 + 2] = {true, 70.0, 65.0};
  std::vector<float> u(16, 0.0f), v(16, 0.0f);
  v[1 * 4 + 1] = v[1 * 4 + 2] = 20.0f;  // from the south
  MapRenderState state;
  state.barb_layers.push_back({u, v, 4, 4, WindBarbStyle{1, 1, black, 1, 20.0}});
  RgbaCanvas clip(100, 100);
  for (std::uint32_t y = 0; y < 70; ++y)
    for (std::uint32_t x = 0; x < 100; ++x) clip.set_pixel(x, y, white);
  RgbaCanvas c(100, 100, white);
  draw_wind_layers(c, map_frame(0, 0, 100, 100), state, pixels, &clip);
  EXPECT_TRUE(painted(c, 30, 50)) << "the staff from y = 40 stays on the data";
  EXPECT_FALSE(painted(c, 50, 62)) << "the barb at y = 60 would reach past the data";
  EXPECT_FALSE(painted(c, 50, 75));
  EXPECT_TRUE(painted(c, 70, 65)) << "a calm disc inside the data's edge";
  for (std::uint32_t y = 70; y < 100; ++y)
    for (std::uint32_t x = 0; x < 100; ++x) EXPECT_FALSE(painted(c, x, y)) << x << "," << y;
}

// ---- streamlines --------------------------------------------------------------

// A 10 x 10 grid stretched over a 91 x 91 frame: column i at x = 10 i, row j
// at y = 90 - 10 j.
// The winds a layer state borrows, kept with the rest of the state.
struct OwnedStreamlines {
  std::vector<float> u, v;
  std::size_t ny = 0, nx = 0;
  StreamlineStyle style;
  operator StreamlineLayerState() const { return {u, v, ny, nx, style}; }
};

OwnedStreamlines uniform_layer(double u, double v, std::uint64_t max_steps = 100, double min_speed = 0.1) {
  return {std::vector<float>(100, float(u)), std::vector<float>(100, float(v)), 10, 10,
          StreamlineStyle{1, 1, max_steps, 0.5, min_speed, black, 1}};
}

TEST(Streamline, UniformWindRunsAlongItsRowToTheGridEdge) {
  const MapLayout layout = map_frame(0, 0, 91, 91);
  RgbaCanvas fwd(91, 91, white);
  trace_streamline(fwd, layout, uniform_layer(1, 0), std::nullopt, nullptr, 2, 2, 1.0);
  EXPECT_TRUE(painted(fwd, 25, 70));
  EXPECT_TRUE(painted(fwd, 89, 70));
  EXPECT_FALSE(painted(fwd, 15, 70));
  EXPECT_FALSE(painted(fwd, 50, 60));

  RgbaCanvas back(91, 91, white);
  trace_streamline(back, layout, uniform_layer(1, 0), std::nullopt, nullptr, 2, 2, -1.0);
  EXPECT_TRUE(painted(back, 1, 70));
  EXPECT_FALSE(painted(back, 30, 70));

  RgbaCanvas short_trace(91, 91, white);
  trace_streamline(short_trace, layout, uniform_layer(1, 0, 4), std::nullopt, nullptr, 2, 2, 1.0);
  EXPECT_TRUE(painted(short_trace, 38, 70));
  EXPECT_FALSE(painted(short_trace, 45, 70)) << "four steps of half a column";
}

TEST(Streamline, StopsAtMissingDataAndCalm) {
  const MapLayout layout = map_frame(0, 0, 91, 91);
  OwnedStreamlines holed = uniform_layer(1, 0);
  holed.v[2 * 10 + 3] = nan;  // corner (3, 2) of the seed's cell
  RgbaCanvas c(91, 91, white);
  trace_streamline(c, layout, holed, std::nullopt, nullptr, 2, 2, 1.0);
  EXPECT_TRUE(blank(c));

  trace_streamline(c, layout, uniform_layer(1, 0, 100, 2.0), std::nullopt, nullptr, 2, 2, 1.0);
  EXPECT_TRUE(blank(c)) << "below the minimum speed at the seed";

  OwnedStreamlines calm_east = uniform_layer(1, 0, 100, 0.8);
  for (std::size_t k = 0; k < 100; ++k)
    if (k % 10 >= 5) calm_east.u[k] = 0.0;
  trace_streamline(c, layout, calm_east, std::nullopt, nullptr, 2, 2, 1.0);
  EXPECT_TRUE(painted(c, 35, 70));
  EXPECT_FALSE(painted(c, 60, 70));
}

TEST(Streamline, GridPositionsWithoutPixels) {
  const MapLayout layout = map_frame(5, 7, 91, 91);
  const auto bottom = grid_position_to_canvas(0, 0, 10, 10, layout, std::nullopt);
  const auto top = grid_position_to_canvas(9, 9, 10, 10, layout, std::nullopt);
  ASSERT_TRUE(bottom && top);
  EXPECT_DOUBLE_EQ(bottom->x, 5);
  EXPECT_DOUBLE_EQ(bottom->y, 7 + 90) << "row 0 on the frame's bottom row";
  EXPECT_DOUBLE_EQ(top->x, 5 + 90);
  EXPECT_DOUBLE_EQ(top->y, 7);
}

// Row 0 of an nx x 2 grid at the given x and y; row 1 one pixel lower.
std::vector<ProjectedPixel> row_pixels(const std::vector<double>& x, const std::vector<double>& y) {
  std::vector<ProjectedPixel> p;
  for (int row = 0; row < 2; ++row)
    for (std::size_t i = 0; i < x.size(); ++i) p.push_back({true, x[i], y[i] + row});
  return p;
}

OwnedStreamlines row_layer(std::size_t nx) {
  return {std::vector<float>(2 * nx, 1.0f), std::vector<float>(2 * nx, 0.0f), 2, nx,
          StreamlineStyle{1, 1, 100, 0.5, 0.1, black, 1}};
}

TEST(Streamline, LeavesTheFrameAndComesBack) {
  // The clip mask has a hole over x 20 to 29: steps with an end in it are not drawn, and
  // the path is drawn again beyond it.
  const auto pixels = row_pixels({5, 15, 25, 35, 45}, {5.5, 5.5, 5.5, 5.5, 5.5});
  RgbaCanvas clip(50, 30, black);
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 20; x < 30; ++x) clip.set_pixel(x, y, 0);
  RgbaCanvas c(100, 30, white);
  trace_streamline(c, map_frame(0, 0, 50, 30), row_layer(5), pixels, &clip, 0, 0, 1.0);
  EXPECT_TRUE(painted(c, 12, 5));
  EXPECT_TRUE(painted(c, 37, 5));
  EXPECT_FALSE(painted(c, 25, 5)) << "steps with an end outside are not drawn";
}

TEST(Streamline, EndsInAStretchedCell) {
  // Between columns 2 and 3 the grid jumps 300 pixels: the path ends there.
  const auto pixels = row_pixels({5, 15, 25, 335, 345, 355}, {10.5, 10.5, 10.5, 10.5, 10.5, 10.5});
  RgbaCanvas c(400, 30, white);
  trace_streamline(c, map_frame(0, 0, 400, 30), row_layer(6), pixels, nullptr, 0, 0, 1.0);
  EXPECT_TRUE(painted(c, 15, 10));
  EXPECT_FALSE(painted(c, 340, 10));
  EXPECT_FALSE(painted(c, 350, 10));
}

// The angle in degrees (canvas axes, y down) from (x0, y0) to the mean of the painted
// pixels, or to the painted pixel farthest from it.
double angle_to_ink(const RgbaCanvas& c, double x0, double y0, bool farthest) {
  double sx = 0, sy = 0, n = 0, far = -1;
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x) {
      if (!painted(c, x, y)) continue;
      const double dx = x + 0.5 - x0, dy = y + 0.5 - y0;
      if (!farthest) {
        sx += dx, sy += dy, n += 1;
      } else if (std::hypot(dx, dy) > far) {
        far = std::hypot(dx, dy);
        sx = dx, sy = dy, n = 1;
      }
    }
  EXPECT_GT(n, 0) << "nothing drawn";
  return std::atan2(sy, sx) * 180.0 / M_PI;
}

double angle_between(double a, double b) { return std::abs(std::remainder(a - b, 360.0)); }

// Uniform winds from the eight compass points on a grid stored north first (row 0 at
// the top of the canvas), on one stored south first, on cells that are not square, and
// without a pixel table (row 0 at the bottom, on a wide frame), on a grid whose axes are
// turned on the canvas: the streamline runs
// downwind on the canvas, the way the wind blows as the barbs show it, whichever way
// the rows are stored.
TEST(Streamline, FollowsTheWindOnNorthFirstAndSouthFirstGrids) {
  constexpr std::size_t n = 21;
  const auto table = [](double dx, double dy, bool north_first) {
    std::vector<ProjectedPixel> p;
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < n; ++i) {
        const double row = north_first ? double(j) : double(n - 1 - j);
        p.push_back({true, 10.0 + dx * double(i), 10.0 + dy * row});
      }
    return p;
  };
  // A grid whose axes are turned 20 degrees on the canvas, as a latitude/longitude grid's are
  // near the edges of a conic frame: the winds are in the frame's axes, not the grid's.
  const auto turned = [] {
    std::vector<ProjectedPixel> p;
    const double a = 20.0 * M_PI / 180.0;
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < n; ++i) {
        const double x = 10.0 * (double(i) - 10.0), y = 10.0 * (double(j) - 10.0);
        p.push_back({true, 150.0 + x * std::cos(a) - y * std::sin(a), 150.0 + x * std::sin(a) + y * std::cos(a)});
      }
    return p;
  };
  const struct {
    const char* name;
    std::optional<std::vector<ProjectedPixel>> pixels;
    std::uint32_t w, h;
  } grids[] = {
      {"north first", table(10, 10, true), 220, 220},
      {"axes turned 20 degrees", turned(), 300, 300},
      {"south first", table(10, 10, false), 220, 220},
      {"north first, cells 12 x 7", table(12, 7, true), 260, 160},
      {"south first, cells 7 x 12", table(7, 12, false), 160, 260},
      {"no pixel table, wide frame", std::nullopt, 301, 151},
  };
  for (const auto& g : grids) {
    const MapLayout layout = map_frame(0, 0, g.w, g.h);
    PixelTable pixels;
    if (g.pixels) pixels = std::span<const ProjectedPixel>(*g.pixels);
    for (int compass = 0; compass < 360; compass += 45) {
      SCOPED_TRACE(::testing::Message() << g.name << ", wind blowing towards " << compass << " degrees from east");
      const double towards = compass * M_PI / 180.0;
      const double u = 15.0 * std::cos(towards), v = 15.0 * std::sin(towards);
      const double wind_on_canvas = std::atan2(-v, u) * 180.0 / M_PI;  // north is up
      const OwnedStreamlines layer{std::vector<float>(n * n, float(u)), std::vector<float>(n * n, float(v)), n, n,
                                   StreamlineStyle{1, 1, 10, 0.5, 0.1, black, 1}};
      const auto seed = grid_position_to_canvas(10, 10, n, n, layout, pixels);
      ASSERT_TRUE(seed);

      RgbaCanvas forwards(g.w, g.h, white);
      trace_streamline(forwards, layout, layer, pixels, nullptr, 10, 10, 1.0);
      const double stream = angle_to_ink(forwards, seed->x, seed->y, false);
      EXPECT_LE(angle_between(stream, wind_on_canvas), 5.0) << "streamline at " << stream;
      RgbaCanvas backwards(g.w, g.h, white);
      trace_streamline(backwards, layout, layer, pixels, nullptr, 10, 10, -1.0);
      EXPECT_LE(angle_between(angle_to_ink(backwards, seed->x, seed->y, false), wind_on_canvas + 180.0), 5.0);

      // A barb's staff points to where the wind comes from: against the streamline.
      // At a speed of 3 it carries only a half barb, well inside the staff's length.
      RgbaCanvas barb_canvas(g.w, g.h, white);
      draw_wind_barb(barb_canvas, seed->x, seed->y, u / 5.0, v / 5.0, WindBarbStyle{1, 1, black, 1, 40.0});
      const double staff = angle_to_ink(barb_canvas, seed->x, seed->y, true);
      EXPECT_LE(angle_between(staff + 180.0, stream), 5.0) << "staff at " << staff;
    }
  }
}

}  // namespace
}  // namespace velmor::render
