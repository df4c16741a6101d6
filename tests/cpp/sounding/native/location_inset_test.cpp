#include "velmor/sounding/native/location_inset.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace velmor::sounding::native {
namespace {

namespace fs = std::filesystem;
using namespace palette;

TEST(InsetWindow, CasesOfTheAspectRuleAndTheLimits) {
  constexpr double k = 480.0 / 466.0;
  const struct {
    double lat, lon, r_lat, r_lon;
    GeoWindow want;
  } cases[] = {
      // Equator, no radii: widened east-west.
      {0, 10, 0, 0, {10 - 1.25 * k, 10 + 1.25 * k, -1.25, 1.25}},
      // 80 N: c' = 0.25, lon_half = 1.25 k / 0.25.
      {80, -100, 0, 0, {-100 - 5 * k, -100 + 5 * k, 78.75, 81.25}},
      // Box of 0.1 degrees: both half-sizes floored at 0.55, then widened east-west at 45 N.
      {45, 0, 0.1, 0.1, {-0.55 * k / std::cos(M_PI / 4), 0.55 * k / std::cos(M_PI / 4), 44.45, 45.55}},
      // Radii of 5 degrees at 45 N: the latitude half-height is cut to 8.
      {45, 0, 5, 5, {-12, 12, 37, 53}},
      // 88 N: the north edge stops at 89.
      {88, 0, 0, 0, {-1.25 * k / 0.25, 1.25 * k / 0.25, 86.75, 89}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lat);
    const GeoWindow w = inset_window(c.lat, c.lon, c.r_lat, c.r_lon);
    EXPECT_NEAR(w.west, c.want.west, 1e-9);
    EXPECT_NEAR(w.east, c.want.east, 1e-9);
    EXPECT_NEAR(w.south, c.want.south, 1e-9);
    EXPECT_NEAR(w.north, c.want.north, 1e-9);
  }
}

TEST(InsetMode, MethodAndRadii) {
  const auto meta = [](std::optional<std::string> method, std::optional<double> r_lat, std::optional<double> r_lon) {
    ColumnMetadata m;
    m.sample_method = std::move(method);
    m.box_radius_lat_deg = r_lat;
    m.box_radius_lon_deg = r_lon;
    return m;
  };
  EXPECT_TRUE(is_box_mode(meta("BOX_MEAN", {}, {})));
  EXPECT_TRUE(is_box_mode(meta("Box-Mean", {}, {})));
  EXPECT_FALSE(is_box_mode(meta("box-means", {}, {})));
  EXPECT_FALSE(is_box_mode(meta(" box-mean", {}, {})));
  EXPECT_FALSE(is_box_mode(meta("point", 0.0, -1.0)));
  EXPECT_FALSE(is_box_mode(meta({}, NAN, {})));
  EXPECT_TRUE(is_box_mode(meta({}, {}, 0.1)));
}

// shapely's intersection of each segment with the window box is the peer.
TEST(ClipSegment, AgreesWithShapely) {
  if (std::system("python3 -c 'import shapely' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 with shapely";
  const GeoWindow w{-101.5, -97.25, 33.0, 36.5};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> lon(-106, -93), lat(29, 40);
  std::vector<std::array<double, 4>> segs;
  for (int i = 0; i < 400; ++i) segs.push_back({lon(rng), lat(rng), lon(rng), lat(rng)});
  // Edge cases: along an edge, through a corner, vertical and horizontal crossings.
  segs.push_back({-101.5, 30, -101.5, 38});
  segs.push_back({-103, 31, -95, 39});
  segs.push_back({-99, 30, -99, 39});
  segs.push_back({-105, 34, -94, 34});
  segs.push_back({-100, 34, -99, 35});
  const fs::path dir = fs::temp_directory_path() / ("velmor_clip_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream out(dir / "segs.txt");
    out.precision(17);
    for (const auto& s : segs) out << s[0] << ' ' << s[1] << ' ' << s[2] << ' ' << s[3] << '\n';
  }
  std::ostringstream script;
  script.precision(17);
  script << "from shapely.geometry import LineString, box\n"
         << "b = box(" << w.west << ", " << w.south << ", " << w.east << ", " << w.north << ")\n"
         << "out = open('clip.txt', 'w')\n"
         << "for line in open('segs.txt'):\n"
         << "    x0, y0, x1, y1 = map(float, line.split())\n"
         << "    g = LineString([(x0, y0), (x1, y1)]).intersection(b)\n"
         << "    if g.is_empty or g.geom_type != 'LineString' or g.length == 0:\n"
         << "        out.write('none\\n')\n"
         << "    else:\n"
         << "        (a, c), (d, e) = g.coords[0], g.coords[-1]\n"
         << "        out.write(f'{a!r} {c!r} {d!r} {e!r}\\n')\n";
  std::ofstream(dir / "clip.py") << script.str();
  ASSERT_EQ(std::system(("cd '" + dir.string() + "' && python3 clip.py").c_str()), 0);
  std::ifstream in(dir / "clip.txt");
  std::string line;
  std::size_t i = 0, crossing = 0;
  while (std::getline(in, line)) {
    ASSERT_LT(i, segs.size());
    const auto& s = segs[i];
    SCOPED_TRACE(line + " for segment " + std::to_string(i));
    const auto ours = clip_segment(w, s[0], s[1], s[2], s[3]);
    if (line == "none") {
      // A segment that only touches the window is a point for shapely, and may be a
      // zero-length part for us.
      if (ours) {
        EXPECT_LT(std::hypot(ours->first.first - ours->second.first, ours->first.second - ours->second.second), 1e-9);
      }
    } else {
      ASSERT_TRUE(ours.has_value());
      std::istringstream p(line);
      double a, b, c, d;
      p >> a >> b >> c >> d;
      // Shapely keeps the segment's direction, as the clipping does.
      EXPECT_NEAR(ours->first.first, a, 1e-9);
      EXPECT_NEAR(ours->first.second, b, 1e-9);
      EXPECT_NEAR(ours->second.first, c, 1e-9);
      EXPECT_NEAR(ours->second.second, d, 1e-9);
      ++crossing;
    }
    ++i;
  }
  EXPECT_EQ(i, segs.size());
  EXPECT_GT(crossing, 50u);
  fs::remove_all(dir);
}

TEST(LocationInset, PointAndBoxDrawings) {
  SoundingCanvas point(2400, 1800, 0);
  draw_location_inset(point, 35.0, -97.5, {});
  EXPECT_EQ(point.pixel(1176, 300), kPanelBorder);
  EXPECT_EQ(point.pixel(1679, 44), kPanelBorder);
  EXPECT_EQ(point.pixel(1180, 100), kPanelFill);
  EXPECT_EQ(point.pixel(1188, 110), kGrid);
  EXPECT_EQ(point.pixel(1667, 575), kGrid);
  EXPECT_EQ(point.pixel(1428, 343), kRed);  // the sounding at the centre of the map
  for (std::uint32_t y = 110; y < 576; ++y)
    for (std::uint32_t x = 1188; x < 1668; ++x) ASSERT_NE(point.pixel(x, y), kOrange);

  ColumnMetadata box;
  box.box_radius_lat_deg = 0.5;
  box.box_radius_lon_deg = 0.5;
  SoundingCanvas boxed(2400, 1800, 0);
  draw_location_inset(boxed, 35.0, -97.5, box);
  const GeoWindow w = inset_window(35.0, -97.5, 0.5, 0.5);
  // The box's south edge, three pixels thick, in orange.
  const std::int32_t y = map_y(w, 34.5), x = map_x(w, -97.7);
  for (int dy = -1; dy <= 1; ++dy) EXPECT_EQ(boxed.pixel(std::uint32_t(x), std::uint32_t(y + dy)), kOrange) << dy;
}

TEST(LocationInset, FarLongitudesDrawTheInsetOfTheirPlaceOnTheGlobe) {
  const struct {
    double lon, wrapped;
  } cases[] = {
      {-97.5, -97.5},
      {180, -180},
      {-180, -180},
      {540, -180},
      {262.5, -97.5},
      {-457.5, -97.5},
      // 1e16 lies 280 degrees and -1e20 80 degrees past a whole number of turns; steps of a degree
      // along doubles this large would never move.
      {1e16, -80},
      {-1e20, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lon);
    const double w = wrapped_longitude(c.lon);
    EXPECT_EQ(w, c.wrapped);
    EXPECT_TRUE(w >= -180 && w < 180);
    // The page of the far longitude is the page of its place.
    SoundingCanvas far(2400, 1800, 0), near(2400, 1800, 0);
    draw_location_inset(far, 35.0, c.lon, {});
    draw_location_inset(near, 35.0, w, {});
    EXPECT_TRUE(far.pixels == near.pixels);
  }
  EXPECT_TRUE(std::isnan(wrapped_longitude(std::nan(""))));
  EXPECT_EQ(wrapped_longitude(-INFINITY), -INFINITY);
}

}  // namespace
}  // namespace velmor::sounding::native
