#include "velmor/sounding/render/hodograph.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../sounding_fixtures.hpp"
#include "supercell.hpp"
#include "velmor/sounding/render/storm_motion.hpp"

namespace velmor::sounding {
namespace {

Rgba at(const SoundingCanvas& c, int x, int y) { return c.pixel(std::uint32_t(x), std::uint32_t(y)); }

int count_color(const SoundingCanvas& c, int x0, int y0, int x1, int y1, Rgba color) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += at(c, x, y) == color;
  return n;
}

// Wind blowing from `from_deg` at `speed` kt.
std::pair<double, double> from_wind(double from_deg, double speed) {
  const double r = from_deg * M_PI / 180.0;
  return {-speed * std::sin(r), -speed * std::cos(r)};
}

TEST(HodographData, DirectionSpeedTexts) {
  const auto [u45, v45] = from_wind(45, 12.4);
  const auto [u359, v359] = from_wind(359.6, 20);
  struct Case {
    double u, v;
    const char* text;
  } cases[] = {
      {0, 0.005, "000/0"}, {u45, v45, "045/12"}, {u359, v359, "360/20"}, {0, -10, "000/10"}, {-10, 0, "090/10"}};
  for (const Case& k : cases) EXPECT_EQ(direction_speed_text(k.u, k.v), k.text) << k.u << "," << k.v;
}

TEST(HodographData, LowLevelTurningSigns) {
  struct Case {
    double surface_from, top_from, turning;
  } cases[] = {{170, 250, 80}, {350, 370, 20}, {10, -10, -20}};
  for (const Case& k : cases) {
    const auto cols = testing::layered(1000, 150, 10, 25, 5, [&](double z) {
      const double f = std::min(z, 3000.0) / 3000.0;
      return from_wind(k.surface_from + f * (k.top_from - k.surface_from), 10 + 10 * z / 1000.0);
    });
    const auto d = compute_hodograph_data(testing::make_uv(cols));
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_NEAR(d->low_level_turning_deg, k.turning, 0.5) << k.surface_from;
    EXPECT_EQ(d->trace.front().height_agl_m, 0.0);
    EXPECT_EQ(d->storm_relative_winds.size(), 3u);
    EXPECT_EQ(d->right_mover.label.substr(d->right_mover.label.size() - 3), " RM");
    EXPECT_EQ(d->mean_wind.label.substr(0, 3), "MW=");
  }
}

TEST(HodographData, ShallowProfileAndNoWind) {
  const auto shallow = testing::layered(1000, 560, 10, 25, 5, [](double z) { return std::pair{5 + z / 200, 3.0}; });
  const auto d = compute_hodograph_data(testing::make_uv(shallow));
  // Without a 6 km level Bunkers fails, and the error is handed on unchanged.
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().detail(), "pressure at 6 km");
  EXPECT_FALSE(compute_hodograph_data(testing::supercell_profile(false)).has_value());
}

// The compositor's region (0, 0, 720, 600): centre (360, 313), 3.4125 px/kt.
TEST(DrawHodograph, GeometryAtCompositorRegion) {
  HodographData d;  // no trace
  d.critical_angle_deg = 80;
  d.right_mover = {"090/10 RM", 200, 200};  // far outside: drawn where it falls, label clamped
  SoundingCanvas c(720, 600, pack_rgba(10, 10, 22));
  draw_hodograph(c, d, 0, 0, 720, 600);
  const Rgba ring = pack_rgba(40, 40, 52);
  for (int r : {68, 136, 204, 273}) {
    EXPECT_EQ(at(c, 361, 313 - r), ring) << r;
    EXPECT_NE(at(c, 361, 313 - r - 1), ring) << r;
  }
  EXPECT_EQ(at(c, 360 - 273, 313), pack_rgba(55, 55, 70));  // axis drawn over the 80 kt ring
  // Legend swatches: columns at x 370 and 540, rows 538, 556, 574 (swatch 3 rows lower).
  EXPECT_EQ(at(c, 375, 538 + 5), pack_rgba(255, 30, 30));
  EXPECT_EQ(at(c, 375, 574 + 5), pack_rgba(255, 255, 0));
  EXPECT_EQ(at(c, 545, 538 + 5), pack_rgba(0, 230, 0));
  EXPECT_EQ(at(c, 545, 574 + 5), pack_rgba(200, 80, 255));
  // A critical angle of exactly 80 is gold, its text at row 525; the advection text neutral
  // below it at row 558, both inside the panel and clear of each other.
  EXPECT_GT(count_color(c, 6, 528, 400, 562, pack_rgba(255, 210, 80)), 50);
  EXPECT_GT(count_color(c, 6, 566, 400, 597, pack_rgba(150, 150, 165)), 50);
  d.critical_angle_deg = 79.9;
  SoundingCanvas grey(720, 600, pack_rgba(10, 10, 22));
  draw_hodograph(grey, d, 0, 0, 720, 600);
  EXPECT_EQ(count_color(grey, 6, 528, 400, 562, pack_rgba(255, 210, 80)), 0);
}

TEST(DrawHodograph, KmMarkersNeverCoverEachOther) {
  // A trace that runs out east to 6 km and back along itself: the 9 km marker falls on the
  // 3 km one, 12 km on the surface's. A marker whose place is taken is left out with its digit
  // (never a numbered disc without its number, never one over another); the 3 km marker keeps
  // its yellow ring and its digit.
  HodographData d;
  for (int k = 0; k <= 120; ++k) {
    const double km = k / 10.0;
    d.trace.push_back({100.0 * k, km <= 6 ? 5.0 * km : 30.0 - 5.0 * (km - 6), 0.0});
  }
  SoundingCanvas c(720, 600, pack_rgba(10, 10, 22));
  draw_hodograph(c, d, 0, 0, 720, 600);
  const auto shown = [&](const std::string& text) {
    int n = 0;
    for (const TextRecord::Box& b : c.texts.boxes) n += b.text == text;
    return n;
  };
  for (const char* digit : {"0", "1", "3", "6"}) EXPECT_EQ(shown(digit), 1) << digit;
  EXPECT_EQ(shown("9"), 0);
  EXPECT_EQ(shown("12"), 0);
  // 15 kt east at 3.4125 px per kt: the 3 km marker at x 411 with its ring at radius 8, the disc
  // wide enough to hold its digit.
  EXPECT_EQ(at(c, 411 + 8, 313), pack_rgba(255, 255, 0));
  int green = 0, inked = 0;
  for (int y = 313 - 7; y <= 313 + 7; ++y) {
    for (int x = 411 - 7; x <= 411 + 7; ++x) {
      const int r2 = (x - 411) * (x - 411) + (y - 313) * (y - 313);
      if (r2 <= 36) green += at(c, x, y) == pack_rgba(0, 230, 0);
      if (r2 <= 25) inked += at(c, x, y) != pack_rgba(255, 255, 255);  // its digit's strokes
    }
  }
  EXPECT_EQ(green, 0);
  EXPECT_GT(inked, 5);
}

TEST(DrawHodograph, RingsGrowToHoldTheStrongestWind) {
  // Boise 2010-12-09 12Z: a 97 kt jet. The outer ring becomes 100 kt at the 80 kt ring's radius
  // (273 px), the 80 kt ring moves in to 218 px, and the jet's end lies inside.
  HodographData d;
  for (int k = 0; k <= 10; ++k) d.trace.push_back({1000.0 * k, 9.7 * k, 0.0});
  SoundingCanvas c(720, 600, pack_rgba(10, 10, 22));
  draw_hodograph(c, d, 0, 0, 720, 600);
  const Rgba ring = pack_rgba(40, 40, 52);
  for (int r : {54, 109, 163, 218, 273}) EXPECT_EQ(at(c, 361, 313 - r), ring) << r;
  EXPECT_NE(at(c, 361, 313 - 68), ring);
  for (WindSample& w : d.trace) w.u_kt *= 0.6;  // within 80 kt: the rings stay
  SoundingCanvas calm(720, 600, pack_rgba(10, 10, 22));
  draw_hodograph(calm, d, 0, 0, 720, 600);
  EXPECT_EQ(at(calm, 361, 313 - 68), ring);
}

TEST(DrawStormSlinky, GeometryAtCompositorRegion) {
  // A page-sized canvas and the compositor's region (1680, 644, 720, 520).
  SoundingCanvas page(2400, 1200, pack_rgba(10, 10, 22));
  draw_storm_slinky(page, {}, 1680, 644, 720, 520);
  EXPECT_EQ(at(page, 2040, 700), pack_rgba(18, 18, 32));  // no cross-hair
  EXPECT_EQ(at(page, 1680, 644), pack_rgba(60, 60, 85));
  EXPECT_EQ(at(page, 1681, 645), pack_rgba(40, 40, 60));
  // All speeds below 4 kt: the 4 kt scale, rings of radius 70 and 141 around (2040, 905).
  const std::vector<WindSample> slow = {{0, 1, 1}, {3000, 2, -1}, {9000, -1, 2}};
  draw_storm_slinky(page, slow, 1680, 644, 720, 520);
  for (int r : {70, 141}) EXPECT_EQ(at(page, 2041, 905 - r), pack_rgba(40, 40, 60)) << r;
  EXPECT_EQ(at(page, 2040, 700), pack_rgba(45, 45, 65));
  // Dots: 3000 m is green, 9000 m purple; s = 215 / 4 px per kt.
  const double s = 215.0 / 4.0;
  EXPECT_EQ(at(page, 2040 + int(2 * s), 905 + int(s)), pack_rgba(80, 255, 80));
  EXPECT_EQ(at(page, 2040 - int(s), 905 - int(2 * s)), pack_rgba(200, 100, 255));
}

}  // namespace
}  // namespace velmor::sounding
