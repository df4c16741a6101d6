// Grid coordinates: every grid template written by ecCodes (generated into a temporary folder by
// tests/fixtures/grib/gen_grid_fixtures.py) against ecCodes' own coordinates and pyproj's, and
// the rules a peer cannot show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "velmor/grib/grib2/grid.hpp"
#include "velmor/grib/grib2/parser.hpp"

namespace velmor::grib {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<double> read_f64(const fs::path& p) {
  const auto b = read_bytes(p);
  std::vector<double> v(b.size() / 8);
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::uint64_t bits = 0;
    for (int k = 7; k >= 0; --k) bits = (bits << 8) | b[i * 8 + k];  // little-endian
    v[i] = std::bit_cast<double>(bits);
  }
  return v;
}

// Difference of two longitudes, in (−180, 180].
double lon_diff(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d <= -180) d += 360;
  return d;
}

class GridPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / fmt::format("velmor_grid_peers_{}", ::getpid());
    fs::create_directories(dir_);
    const std::string command =
        fmt::format("python3 '{}/tests/fixtures/grib/gen_grid_fixtures.py' '{}'", VELMOR_SOURCE_DIR, dir_.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static fs::path dir_;
};
fs::path GridPeers::dir_;

TEST_F(GridPeers, EveryTemplateMatchesEcCodesAndPyproj) {
  std::ifstream cases(dir_ / "cases.txt");
  std::string name, oracle;
  std::size_t checked = 0;
  std::set<std::uint16_t> templates;
  while (cases >> name >> oracle) {
    SCOPED_TRACE(name + " against " + oracle);
    const auto bytes = read_bytes(dir_ / (name + ".grib2"));
    auto messages = parse_grib2_messages(bytes);
    ASSERT_TRUE(messages.has_value()) << messages.error().message();
    ASSERT_EQ(messages->size(), 1u);
    const GridDefinition& g = messages->front().grid;
    templates.insert(g.template_number);
    const GridCoordinates c = grid_coordinates(g);
    const auto peer = read_f64(dir_ / (name + "." + oracle + ".f64"));
    const std::size_t n = peer.size() / 2;
    ASSERT_EQ(c.latitudes.size(), n);
    ASSERT_EQ(c.longitudes.size(), n);
    if (g.template_number != 90 && g.template_number != 1 && !g.is_reduced) {
      // The first stored point is the grid's first point, whatever the scanning mode.
      EXPECT_NEAR(c.latitudes[0], g.lat_first, 1e-6);
      EXPECT_NEAR(lon_diff(c.longitudes[0], g.lon_first), 0.0, 1e-6);
    }
    // ecCodes rounds rotated coordinates to single precision.
    const double tolerance = oracle == "eccodes_rounded" ? 2e-5 : 1e-6;
    std::size_t bad = 0;
    for (std::size_t k = 0; k < n && bad < 5; ++k) {
      const double lat = peer[k], lon = peer[n + k];
      bool ok;
      if (std::isnan(lat)) {
        ok = std::isnan(c.latitudes[k]) && std::isnan(c.longitudes[k]);
      } else {
        // Longitude means nothing at a pole.
        ok = std::abs(c.latitudes[k] - lat) <= tolerance &&
             (std::abs(lat) > 90 - 1e-7 || std::abs(lon_diff(c.longitudes[k], lon)) <= tolerance);
      }
      if (!ok) {
        ++bad;
        ADD_FAILURE() << fmt::format("point {}: ours ({:.9f}, {:.9f}), peer ({:.9f}, {:.9f})", k, c.latitudes[k],
                                     c.longitudes[k], lat, lon);
      }
    }
    ++checked;
  }
  EXPECT_GE(checked, 30u);
  EXPECT_EQ(templates, (std::set<std::uint16_t>{0, 1, 10, 20, 30, 40, 90}));
}

TEST_F(GridPeers, HrrrCornerPoints) {
  auto messages = parse_grib2_messages(read_bytes(dir_ / "lambert_hrrr.grib2"));
  ASSERT_TRUE(messages.has_value());
  const GridDefinition& g = messages->front().grid;
  ASSERT_EQ(g.nx, 1799u);
  ASSERT_EQ(g.ny, 1059u);
  const GridCoordinates c = grid_coordinates(g);
  ASSERT_EQ(c.latitudes.size(), std::size_t{1799} * 1059);
  struct Corner {
    std::size_t index;
    double lat, lon;
  };
  // Rows run northward: the first row is the southern edge.
  const std::size_t last_row = std::size_t{1058} * 1799;
  for (const Corner& k : {Corner{0, 21.138123, -122.719528}, Corner{1798, 21.140547, -72.289718},
                          Corner{last_row, 47.838623, -134.095480}, Corner{last_row + 1798, 47.842195, -60.917193}}) {
    SCOPED_TRACE(k.index);
    EXPECT_NEAR(c.latitudes[k.index], k.lat, 1e-6);
    EXPECT_NEAR(lon_diff(c.longitudes[k.index], k.lon), 0.0, 1e-6);
  }
}

GridDefinition lat_lon(std::uint32_t nx, std::uint32_t ny, double lat1, double lon1, double lat2, double lon2) {
  GridDefinition g;
  g.template_number = 0;
  g.nx = nx;
  g.ny = ny;
  g.lat_first = lat1;
  g.lon_first = lon1;
  g.lat_last = lat2;
  g.lon_last = lon2;
  return g;
}

TEST(GridCoordinates, EmptyForShapesAndTemplatesWithoutCoordinates) {
  EXPECT_TRUE(grid_coordinates(lat_lon(0, 5, 0, 0, 4, 4)).latitudes.empty());
  EXPECT_TRUE(grid_coordinates(lat_lon(5, 0, 0, 0, 4, 4)).longitudes.empty());
  // More points than any grid may have: refused instead of allocated.
  EXPECT_TRUE(grid_coordinates(lat_lon(4294967295u, 4294967295u, 0, 0, 1, 1)).latitudes.empty());
  for (std::uint16_t t : {2, 3, 50, 204}) {
    GridDefinition g = lat_lon(4, 3, 0, 0, 2, 3);
    g.template_number = t;
    const auto c = grid_coordinates(g);
    EXPECT_TRUE(c.latitudes.empty() && c.longitudes.empty()) << t;
  }
  GridDefinition reduced = lat_lon(4294967295u, 3, 10, 0, 12, 20);
  reduced.template_number = 40;
  reduced.is_reduced = true;
  EXPECT_TRUE(grid_coordinates(reduced).latitudes.empty());
}

// A damaged section 3 whose shape disagrees with the point count it declares is refused before
// anything is allocated: 10 points declared for a 20,000 × 20,000 shape once took 6.4 GB.
TEST(GridCoordinates, ShapeMustMatchTheDeclaredPointCount) {
  for (std::uint16_t t : {0, 1, 10, 20, 30, 40, 90}) {
    GridDefinition g = lat_lon(20000, 20000, 0, 0, 2, 3);
    g.template_number = t;
    g.num_points = 10;
    EXPECT_TRUE(grid_coordinates(g).latitudes.empty()) << t;
  }
  GridDefinition g = lat_lon(4, 3, 0, 0, 2, 3);
  for (std::uint32_t declared : {0u, 12u, 11u, 13u}) {
    g.num_points = declared;
    const std::size_t expected = declared == 0 || declared == 12 ? 12 : 0;
    EXPECT_EQ(grid_coordinates(g).latitudes.size(), expected) << declared;
  }
  GridDefinition reduced = lat_lon(4294967295u, 3, 30, 0, 20, 40);
  reduced.template_number = 40;
  reduced.is_reduced = true;
  reduced.points_per_row = std::vector<std::uint32_t>{1, 3, 5};
  for (std::uint32_t declared : {0u, 9u, 8u, 4000000u}) {
    reduced.num_points = declared;
    const std::size_t expected = declared == 0 || declared == 9 ? 9 : 0;
    EXPECT_EQ(grid_coordinates(reduced).longitudes.size(), expected) << declared;
  }
}

TEST(GridCoordinates, LatLonLongitudeFolding) {
  // Global 0.25°: 0 to 359.75 unchanged.
  auto c = grid_coordinates(lat_lon(1440, 2, 90, 0, -90, 359.75));
  EXPECT_EQ(c.longitudes[0], 0.0);
  EXPECT_EQ(c.longitudes[1439], 359.75);
  EXPECT_EQ(c.latitudes[1440], -90.0);
  // A computed 360 stays; 360.25 becomes 0.25.
  c = grid_coordinates(lat_lon(3, 1, 0, 359.5, 0, 360.5));
  EXPECT_EQ(c.longitudes, (std::vector<double>{359.5, 360.0, 0.5}));
  c = grid_coordinates(lat_lon(2, 1, 0, 359.75, 0, 360.25));
  EXPECT_EQ(c.longitudes[1], 0.25);
  // Last longitude below the first: eastward through 360.
  c = grid_coordinates(lat_lon(5, 1, 0, 350, 0, 10));
  EXPECT_EQ(c.longitudes, (std::vector<double>{350, 355, 360, 5, 10}));
  // Points running westward step west from the first longitude, through 0.
  GridDefinition west = lat_lon(5, 1, 0, 10, 0, 350);
  west.scanning_mode = 128;
  c = grid_coordinates(west);
  EXPECT_EQ(c.longitudes, (std::vector<double>{10, 5, 0, -5, -10}));
}

TEST(GridCoordinates, RotatedWithSouthPoleAtThePoleIsUnrotated) {
  GridDefinition g = lat_lon(7, 5, 60, -30, 40, 30);
  const auto plain = grid_coordinates(g);
  g.template_number = 1;
  g.south_pole_lat = -90;
  const auto rotated = grid_coordinates(g);
  ASSERT_EQ(rotated.latitudes.size(), plain.latitudes.size());
  for (std::size_t k = 0; k < plain.latitudes.size(); ++k) {
    EXPECT_NEAR(rotated.latitudes[k], plain.latitudes[k], 1e-12);
    EXPECT_NEAR(lon_diff(rotated.longitudes[k], plain.longitudes[k]), 0.0, 1e-12);
  }
}

TEST(GridCoordinates, PolarStereographicPathThroughThePole) {
  for (const bool south : {false, true}) {
    GridDefinition g;
    g.template_number = 20;
    g.nx = 1;
    g.ny = 9;
    g.lat_first = south ? -60.0 : 60.0;
    g.lon_first = g.lov = 250.0;
    g.lad = south ? -60.0 : 60.0;
    g.projection_center_flag = south ? 128 : 0;
    g.scanning_mode = 64;
    g.dx = 1000;
    // Four rows from the first point to the pole, exactly.
    constexpr double kPi = std::numbers::pi;
    const double k = (1 + std::sin(60 * 0.017453292519943295)) * 0.5 * 12742458.0;
    const double l = k * std::tan(kPi / 4 - 60 * 0.017453292519943295 / 2);
    g.dy = l / 4;
    if (south) g.scanning_mode = 0;  // toward the pole is −y on the southern plane
    const auto c = grid_coordinates(g);
    ASSERT_EQ(c.latitudes.size(), 9u);
    EXPECT_EQ(c.latitudes[4], south ? -90.0 : 90.0);
    EXPECT_NEAR(c.latitudes[0], g.lat_first, 1e-9);
    EXPECT_NEAR(c.latitudes[8], g.lat_first, 1e-9);  // as far beyond the pole
  }
}

TEST(GridCoordinates, LambertPathThroughTheConeApex) {
  GridDefinition g;
  g.template_number = 30;
  g.nx = 1;
  g.ny = 9;
  g.lat_first = 60;
  g.lon_first = g.lov = 262.5;
  g.latin1 = g.latin2 = 38.5;
  g.scanning_mode = 64;
  g.dx = 1000;
  // Four rows from the first point to the pole, exactly, along the orientation meridian.
  constexpr double kPi = std::numbers::pi;
  const double phi1 = 38.5 * 0.017453292519943295;
  const double n = std::sin(phi1);
  const double rf = 6371229.0 * std::cos(phi1) * std::pow(std::tan(kPi / 4 + phi1 / 2), n) / n;
  g.dy = rf / std::pow(std::tan(kPi / 4 + 60 * 0.017453292519943295 / 2), n) / 4;
  const auto c = grid_coordinates(g);
  ASSERT_EQ(c.latitudes.size(), 9u);
  EXPECT_NEAR(c.latitudes[0], 60.0, 1e-9);
  EXPECT_EQ(c.latitudes[4], 90.0);
  // As far beyond the pole, half a turn round the cone: 180° / n of longitude.
  EXPECT_NEAR(c.latitudes[8], 60.0, 1e-9);
  EXPECT_NEAR(lon_diff(c.longitudes[8], 262.5 + 180 / n), 0.0, 1e-9);
  EXPECT_NEAR(c.latitudes[3], c.latitudes[5], 1e-9);
}

// Row by row, a grid's points are grid_coordinates' bit for bit, whatever the scanning mode
// and the cone (a pole inside the grid included), in either row order; grids not worked out row
// by row, or not stored in whole rows, are refused without a visit.
TEST(GridCoordinates, RowByRowIsTheWholeGridBitForBit) {
  GridDefinition g;
  g.template_number = 30;
  g.nx = 37;
  g.ny = 23;
  g.num_points = g.nx * g.ny;
  g.lat_first = 21.138;
  g.lon_first = 237.28;
  g.lov = 262.5;
  g.dx = g.dy = 90000;
  struct Cone {
    double latin1, latin2, lat_first;
  };
  for (const Cone cone : {Cone{38.5, 38.5, 21.138}, Cone{25, 50, 21.138}, Cone{-30, -60, -21.0}, Cone{60, 60, 80}}) {
    for (const std::uint8_t mode : {0, 64, 128, 192}) {
      SCOPED_TRACE(fmt::format("latin {} / {}, scanning mode {}", cone.latin1, cone.latin2, mode));
      g.latin1 = cone.latin1;
      g.latin2 = cone.latin2;
      g.lat_first = cone.lat_first;
      g.scanning_mode = mode;
      const GridCoordinates whole = grid_coordinates(g);
      ASSERT_EQ(whole.latitudes.size(), std::size_t{g.nx} * g.ny);
      for (const bool last_first : {false, true}) {
        std::vector<std::size_t> rows;
        GridCoordinates pieces{std::vector<double>(whole.latitudes.size()),
                               std::vector<double>(whole.latitudes.size())};
        ASSERT_TRUE(
            for_each_coordinate_row(g, last_first, [&](std::size_t j, std::span<double> lat, std::span<double> lon) {
              ASSERT_EQ(lat.size(), g.nx);
              ASSERT_EQ(lon.size(), g.nx);
              rows.push_back(j);
              std::copy(lat.begin(), lat.end(), pieces.latitudes.begin() + j * g.nx);
              std::copy(lon.begin(), lon.end(), pieces.longitudes.begin() + j * g.nx);
            }));
        ASSERT_EQ(rows.size(), g.ny);
        EXPECT_EQ(rows.front(), last_first ? g.ny - 1 : 0u);
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()) != last_first);
        EXPECT_EQ(std::memcmp(pieces.latitudes.data(), whole.latitudes.data(), whole.latitudes.size() * 8), 0);
        EXPECT_EQ(std::memcmp(pieces.longitudes.data(), whole.longitudes.data(), whole.longitudes.size() * 8), 0);
      }
    }
  }
  const auto refused = [](const GridDefinition& d) {
    return !for_each_coordinate_row(d, false, [](std::size_t, std::span<double>, std::span<double>) { FAIL(); });
  };
  for (const std::uint8_t mode : {16, 32, 64 | 16, 64 | 32}) {
    g.scanning_mode = mode;
    EXPECT_TRUE(refused(g)) << int(mode);
  }
  g.scanning_mode = 64;
  GridDefinition other = g;
  other.num_points = g.num_points + 1;  // a shape the point count disagrees with
  EXPECT_TRUE(refused(other));
  other = g;
  other.ny = 0;
  EXPECT_TRUE(refused(other));
  EXPECT_TRUE(refused(lat_lon(4, 3, 10, 0, 12, 3)));
}

// The Lambert row kernel in eight lanes (AVX-512) gives the four-lane kernel's bits, and so does
// the width picked at run time: HRRR's grid, a cone opening south, rows passing the apex so close
// that some lanes of a vector take the formulas as they stand, a cone so flat that the exponent
// leaves the vector range, damaged spacings, and every row length up to two vectors past a
// multiple of eight, in both row directions.
TEST(GridCoordinates, EightLanesAreFourLanesBitForBit) {
  if (!detail::eight_row_lanes_run()) GTEST_SKIP() << "this processor has no AVX-512";
  constexpr double kPi = std::numbers::pi;
  constexpr double kDeg = 0.017453292519943295;
  const auto lambert = [](std::uint32_t nx, std::uint32_t ny, double lat_first, double lon_first, double lov,
                          double latin1, double latin2, double dx, double dy) {
    GridDefinition g;
    g.template_number = 30;
    g.nx = nx;
    g.ny = ny;
    g.lat_first = lat_first;
    g.lon_first = lon_first;
    g.lov = lov;
    g.latin1 = latin1;
    g.latin2 = latin2;
    g.dx = dx;
    g.dy = dy;
    return g;
  };
  // The first column on the orientation meridian (x = 0) and row 4 one unit in the last place
  // short of the apex: its first hundred columns lie within 1e-10 m of it, the last outside.
  const double n = std::sin(38.5 * kDeg);
  const double rf = 6371229.0 * std::cos(38.5 * kDeg) * std::pow(std::tan(kPi / 4 + 38.5 * kDeg / 2), n) / n;
  const double rho1 = rf / std::pow(std::tan(kPi / 4 + 89.99 * kDeg / 2), n);
  struct Case {
    std::string what;
    GridDefinition g;
  };
  std::vector<Case> cases = {
      {"hrrr conus", lambert(1799, 1059, 21.138123, 237.280472, 262.5, 38.5, 38.5, 3000, 3000)},
      {"cone opening south", lambert(401, 61, -21.0, 130.0, 140.0, -30, -60, 15000, 15000)},
      {"beside the apex", lambert(101, 9, 89.99, 262.5, 262.5, 38.5, 38.5, 1e-12, std::nextafter(rho1 / 4, 0.0))},
      // n ≈ 1.7e-4: a few rows away from the first, (ln|RF| − ln ρ) / n passes ±700.
      {"flat cone", lambert(11, 9, 0, 262.5, 262.5, 0.01, 0.01, 1e9, 1.8e9)},
  };
  const GridDefinition south = cases[1].g;
  for (const double dx : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e160}) {
    GridDefinition damaged = south;
    damaged.nx = 21;
    damaged.ny = 3;
    damaged.dx = dx;
    cases.push_back({fmt::format("dx {}", dx), damaged});
  }
  for (std::uint32_t nx = 1; nx <= 25; ++nx) {
    GridDefinition row = south;
    row.nx = nx;
    row.ny = 2;
    cases.push_back({fmt::format("{} columns", nx), row});
  }

  for (Case& c : cases) {
    for (const std::uint8_t mode : {64, 0}) {
      SCOPED_TRACE(fmt::format("{}, scanning mode {}", c.what, mode));
      c.g.scanning_mode = mode;
      c.g.num_points = c.g.nx * c.g.ny;
      const GridCoordinates four = detail::grid_coordinates(c.g, detail::RowLanes::four);
      const std::size_t points = std::size_t{c.g.nx} * c.g.ny;
      ASSERT_EQ(four.latitudes.size(), points);
      ASSERT_EQ(four.longitudes.size(), points);
      for (const GridCoordinates& other :
           {detail::grid_coordinates(c.g, detail::RowLanes::eight), grid_coordinates(c.g)}) {
        ASSERT_EQ(other.latitudes.size(), points);
        ASSERT_EQ(other.longitudes.size(), points);
        EXPECT_EQ(std::memcmp(other.latitudes.data(), four.latitudes.data(), points * 8), 0);
        EXPECT_EQ(std::memcmp(other.longitudes.data(), four.longitudes.data(), points * 8), 0);
      }
    }
  }
}

TEST(GridCoordinates, GaussianLatitudes) {
  const auto n32 = gaussian_latitudes(32);
  ASSERT_EQ(n32.size(), 64u);
  EXPECT_NEAR(n32[0], 87.863799, 1e-6);
  EXPECT_EQ(n32[63], -n32[0]);
  EXPECT_NEAR(gaussian_latitudes(640)[0], 89.892396, 1e-6);
  EXPECT_TRUE(gaussian_latitudes(0).empty());
  EXPECT_TRUE(gaussian_latitudes(MAX_GAUSSIAN_PARALLELS + 1).empty());

  // A grid whose first latitude is no Gaussian parallel is spaced evenly.
  GridDefinition g = lat_lon(2, 3, 50, 0, 40, 1);
  g.template_number = 40;
  g.gaussian_parallels = 32;
  EXPECT_EQ(grid_coordinates(g).latitudes, (std::vector<double>{50, 50, 45, 45, 40, 40}));
}

TEST(GridCoordinates, QuasiRegularRows) {
  GridDefinition g = lat_lon(4294967295u, 4, 30, 0, 20, 40);
  g.template_number = 40;
  g.is_reduced = true;
  // The last row has no count and is skipped.
  g.points_per_row = std::vector<std::uint32_t>{1, 3, 5};
  const auto c = grid_coordinates(g);
  EXPECT_EQ(c.longitudes, (std::vector<double>{0, 0, 20, 40, 0, 10, 20, 30, 40}));
  EXPECT_EQ(c.latitudes, (std::vector<double>{30, g.lat_first + 1 * (-10.0 / 3), g.lat_first + 1 * (-10.0 / 3),
                                              g.lat_first + 1 * (-10.0 / 3), g.lat_first + 2 * (-10.0 / 3),
                                              g.lat_first + 2 * (-10.0 / 3), g.lat_first + 2 * (-10.0 / 3),
                                              g.lat_first + 2 * (-10.0 / 3), g.lat_first + 2 * (-10.0 / 3)}));
}

// Damaged or absurd definitions give coordinates of the right count (or none), never a hang.
TEST(GridCoordinates, AbsurdDefinitionsEnd) {
  std::mt19937_64 rng(11);
  const double extremes[] = {0.0,         -0.0,         1e-300,      90.0,  -90.0, 360.0,
                             2147.483647, -2147.483647, 4294967.295, 4.3e9, 1e300, -1e300};
  auto pick = [&]() {
    return rng() % 3 == 0 ? extremes[rng() % std::size(extremes)]
                          : std::uniform_real_distribution<double>(-400, 400)(rng);
  };
  for (int n = 0; n < 3000; ++n) {
    GridDefinition g;
    const std::uint16_t templates[] = {0, 1, 10, 20, 30, 40, 90};
    g.template_number = templates[rng() % std::size(templates)];
    g.nx = static_cast<std::uint32_t>(rng() % 9);
    g.ny = static_cast<std::uint32_t>(rng() % 9);
    for (double* f : {&g.lat_first, &g.lon_first, &g.lat_last, &g.lon_last, &g.dx, &g.dy, &g.latin1, &g.latin2, &g.lov,
                      &g.lad, &g.south_pole_lat, &g.south_pole_lon, &g.rotation_angle, &g.sub_satellite_lon, &g.xp,
                      &g.yp, &g.camera_altitude_m}) {
      *f = pick();
    }
    g.gaussian_parallels = static_cast<std::uint32_t>(rng() % 3 == 0 ? rng() : rng() % 40);
    g.scanning_mode = static_cast<std::uint8_t>(rng());
    g.projection_center_flag = static_cast<std::uint8_t>(rng());
    if (g.template_number == 40 && rng() % 2) {
      g.is_reduced = true;
      std::vector<std::uint32_t> counts(g.ny);
      for (auto& c : counts) c = static_cast<std::uint32_t>(rng() % 12);
      g.points_per_row = counts;
    }
    const GridCoordinates c = grid_coordinates(g);
    ASSERT_EQ(c.latitudes.size(), c.longitudes.size());
    if (!g.is_reduced) {
      ASSERT_EQ(c.latitudes.size(), std::size_t{g.nx} * g.ny);
    }
  }
}

// The grid-relative bit of the resolution and component flags says how vector components are
// resolved, not where the points lie; every other difference is another grid.
TEST(GridDefinition, SamePointsWhateverTheComponentBit) {
  GridDefinition plain = lat_lon(4, 3, 0, 0, 2, 3);
  plain.resolution_flags = 0x30;
  struct Case {
    const char* what;
    void (*change)(GridDefinition&);
    bool same;
  };
  const Case cases[] = {
      {"unchanged", [](GridDefinition&) {}, true},
      {"grid-relative winds", [](GridDefinition& g) { g.resolution_flags |= 0x08; }, true},
      {"no i increment", [](GridDefinition& g) { g.resolution_flags &= 0xDF; }, false},
      {"grid-relative, no j increment", [](GridDefinition& g) { g.resolution_flags = 0x28; }, false},
      {"one more column", [](GridDefinition& g) { ++g.nx; }, false},
      {"grid-relative, shifted",
       [](GridDefinition& g) {
         g.resolution_flags |= 0x08;
         g.lat_first += 1;
       },
       false},
  };
  for (const Case& c : cases) {
    GridDefinition other = plain;
    c.change(other);
    EXPECT_EQ(same_grid_points(plain, other), c.same) << c.what;
    EXPECT_EQ(same_grid_points(other, plain), c.same) << c.what;
  }
}
}  // namespace
}  // namespace velmor::grib
