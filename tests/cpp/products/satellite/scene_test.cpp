/*
 * Checks how ABI scenes are opened and how their scan angles turn into latitude and longitude,
 * with NaN for pixels that miss the Earth. Small synthetic scenes pin down pixel order, broken
 * projections, sampled bounds and threading without needing a file. The generated files then go
 * through the full path of file name, projection attributes, grid shape and navigation, with
 * pyproj as the peer. Edited or renamed copies supply the failures and are written under the
 * generated data directory.
 */
#include "velmor/products/satellite/abi/scene.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <tbb/task_arena.h>

#include <bit>
#include <cmath>

#include "goes_world.hpp"
#include "velmor/products/satellite/abi/scaled_read.hpp"

namespace velmor::products {
namespace {

using testing::as_values;
using testing::run_oracle;
using testing::world_file;

// Builds a scene from scan angles in radians alone; fields not set here keep their defaults. The
// projection lists height above the surface, the two Earth axes, the longitude below the satellite
// and the sweep axis.
AbiScene synthetic(std::vector<double> x, std::vector<double> y, double lon0 = -75.0) {
  AbiScene s;
  s.x = std::move(x);
  s.y = std::move(y);
  // The sizes come from the members because the parameters have already been moved from.
  s.width = s.x.size();
  s.height = s.y.size();
  s.projection = {35786023.0, 6378137.0, 6356752.31414, lon0, SweepAxis::X};
  return s;
}

// Results are stored row by row, with x varying fastest. The angles are symmetric about the
// centre, so opposite corners must have opposite latitudes.
TEST(AbiNavigation, OrderCentreOffDiskAndUnusableProjection) {
  const AbiScene s = synthetic({-0.1, 0.1}, {0.1, -0.1});
  auto ll = abi_scene_lat_lon(s);
  ASSERT_EQ(ll.lat.size(), 4u);
  // (y0, x0), (y0, x1), (y1, x0), (y1, x1): north-west, north-east, south-west, south-east.
  EXPECT_GT(ll.lat[0], 0);
  EXPECT_LT(ll.lon[0], -75);
  EXPECT_GT(ll.lon[1], -75);
  EXPECT_LT(ll.lat[2], 0);
  EXPECT_FLOAT_EQ(ll.lat[0], ll.lat[1]);
  EXPECT_FLOAT_EQ(ll.lat[0], -ll.lat[3]);

  // Straight down the answer is exact, so these compare without a tolerance.
  for (double lon0 : {-75.0, -137.0}) {
    auto centre = abi_scene_lat_lon(synthetic({0.0}, {0.0}, lon0));
    EXPECT_EQ(centre.lat[0], 0.0f);
    EXPECT_EQ(centre.lon[0], static_cast<float>(lon0));
  }
  // Seen from 42164160 m from the Earth's centre, the equator's edge lies at asin(6378137 /
  // 42164160), about 0.152 rad, so 0.16 misses the disk. A NaN angle must also blank both
  // coordinates.
  auto off = abi_scene_lat_lon(synthetic({0.16, 0.0, std::nan("")}, {0.0}));
  EXPECT_TRUE(std::isnan(off.lat[0]) && std::isnan(off.lon[0]));
  EXPECT_FALSE(std::isnan(off.lat[1]));
  EXPECT_TRUE(std::isnan(off.lat[2]) && std::isnan(off.lon[2]));
  // A longitude of exactly -180 is reported as 180.
  EXPECT_EQ(abi_scene_lat_lon(synthetic({0.0}, {0.0}, -180.0)).lon[0], 180.0f);

  // Each projection breaks one term: a NaN height, a zero major axis, a negative minor axis, and a
  // height of -7e6, which puts the satellite at -621863 m from the centre. Navigation then yields
  // NaN, and the bounds are empty instead of a box of NaN.
  for (auto broken : {AbiProjection{std::nan(""), 6378137.0, 6356752.0, -75, SweepAxis::X},
                      AbiProjection{35786023.0, 0.0, 6356752.0, -75, SweepAxis::X},
                      AbiProjection{35786023.0, 6378137.0, -1.0, -75, SweepAxis::X},
                      AbiProjection{-7e6, 6378137.0, 6356752.0, -75, SweepAxis::X}}) {
    AbiScene s2 = synthetic({0.0, 0.01}, {0.0});
    s2.projection = broken;
    auto b = abi_scene_lat_lon(s2);
    EXPECT_TRUE(std::isnan(b.lat[0]) && std::isnan(b.lon[1]));
    EXPECT_FALSE(abi_scene_bounds(s2, 96));
  }
}

// Bounds come from a sample of the grid, so the last row and column have to be added when the step
// skips them. Here 5000 / 96 = 52 stops at column 4992, and 7 / 96 = 0 has to become a step of 1.
TEST(AbiNavigation, BoundsSampleTheLastRowAndColumn) {
  std::vector<double> x, y;
  for (int i = 0; i < 5000; ++i) x.push_back(-0.05 + i * 2e-5);
  for (int i = 0; i < 7; ++i) y.push_back(0.05 - i * 1e-3);
  const AbiScene s = synthetic(x, y);
  auto ll = abi_scene_lat_lon(s);
  auto b = abi_scene_bounds(s, 96);
  ASSERT_TRUE(b);
  // Columns 0, 52, ..., 4992 and 4999 (step 5000 / 96), every row (step 1).
  AbiBounds expected{1e9, -1e9, 1e9, -1e9};
  std::vector<std::size_t> columns;
  for (std::size_t c = 0; c < 5000; c += 52) columns.push_back(c);
  columns.push_back(4999);
  for (std::size_t r = 0; r < 7; ++r) {
    for (std::size_t c : columns) {
      const std::size_t i = r * 5000 + c;
      // No NaN check is needed, since these angles stay within 0.05 rad and every pixel is on the
      // disk. The template argument is spelled out because the box holds doubles and the lists
      // hold floats.
      expected = {std::min<double>(expected.west, ll.lon[i]), std::max<double>(expected.east, ll.lon[i]),
                  std::min<double>(expected.south, ll.lat[i]), std::max<double>(expected.north, ll.lat[i])};
    }
  }
  // Exact equality holds only if the bounds use the same rounded f32 positions as the lists.
  EXPECT_EQ(*b, expected);
  // A single pixel gives a box of zero size, which is still a valid result; a grid wholly off the
  // disk gives none.
  auto one = abi_scene_bounds(synthetic({0.0}, {0.0}), 96);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (AbiBounds{-75, -75, 0, 0}));
  EXPECT_FALSE(abi_scene_bounds(synthetic({0.2, 0.3}, {0.2}), 96));
}

// The rows run on the pool: the lists equal those of one thread, bit for bit.
TEST(AbiNavigation, PoolGivesTheSingleThreadValues) {
  std::vector<double> x, y;
  // The angles run past the disk's edge on all four sides, so rows contain both positions and NaN.
  for (int i = 0; i < 700; ++i) x.push_back(-0.152 + i * 4.4e-4);
  for (int i = 0; i < 650; ++i) y.push_back(0.152 - i * 4.7e-4);
  const AbiScene s = synthetic(x, y);
  const AbiLatLon pooled = abi_scene_lat_lon(s);
  AbiLatLon single;
  // An arena of one slot leaves the calling thread to do all the work, which gives the serial
  // reference.
  tbb::task_arena(1).execute([&] { single = abi_scene_lat_lon(s); });
  ASSERT_EQ(pooled.lat.size(), single.lat.size());
  for (std::size_t i = 0; i < pooled.lat.size(); ++i) {
    // Bits are compared because NaN would fail an ordinary equality test even when both lists
    // agree.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(pooled.lat[i]), std::bit_cast<std::uint32_t>(single.lat[i])) << i;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(pooled.lon[i]), std::bit_cast<std::uint32_t>(single.lon[i])) << i;
  }
}

TEST(AbiSceneParts, SweepAndSector) {
  // Blanks are trimmed and case is ignored. Anything other than a lone y, even "yy" or an empty
  // string, falls back to X.
  EXPECT_EQ(parse_sweep_angle_axis(" Y "), SweepAxis::Y);
  for (const char* t : {"x", "xy", "", "yy"}) EXPECT_EQ(parse_sweep_angle_axis(t), SweepAxis::X) << t;
  using K = AbiSceneSector::Kind;
  // The numbered mesoscale names must not be swallowed by the plain CMIPM prefix. A product that
  // fits no sector keeps its own text in the result.
  EXPECT_EQ(abi_scene_sector("ABI-L2-CMIPM1").kind, K::Meso1);
  EXPECT_EQ(abi_scene_sector("ABI-L2-CMIPM2").kind, K::Meso2);
  EXPECT_EQ(abi_scene_sector("ABI-L2-CMIPM").kind, K::Meso);
  EXPECT_EQ(abi_scene_sector("abi-l2-cmipf").kind, K::FullDisk);
  EXPECT_EQ(abi_scene_sector("ABI-L2-CMIPC").kind, K::Conus);
  EXPECT_EQ(abi_scene_sector("GLM-L2-LCFA"), (AbiSceneSector{K::Other, "GLM-L2-LCFA"}));
  EXPECT_EQ(abi_scene_sector(""), (AbiSceneSector{K::Other, ""}));
}

// Shapes are given as rows then columns, but the message prints the grid as width x height, so a
// scene with 3 columns and 2 rows accepts [2, 3] and reports 3x2. A flat list of 6 is accepted as
// well.
TEST(AbiSceneParts, GridShapeMessages) {
  const AbiScene s = synthetic({0, 1, 2}, {0, 1});
  EXPECT_TRUE(check_grid_shape(s, {"CMI", {6}, std::vector<float>(6), {}}));
  EXPECT_TRUE(check_grid_shape(s, {"CMI", {2, 3}, std::vector<float>(6), {}}));
  auto transposed = check_grid_shape(s, {"CMI", {3, 2}, std::vector<float>(6), {}});
  ASSERT_FALSE(transposed);
  EXPECT_EQ(transposed.error().message(), "GOES ABI variable CMI shape [3, 2] does not match grid 3x2");
  auto stacked = check_grid_shape(s, {"CMI", {1, 2, 3}, std::vector<float>(6), {}});
  EXPECT_EQ(stacked.error().message(), "GOES ABI variable CMI shape [1, 2, 3] does not match grid 3x2");
  // The shape is right here but one value is missing, so the length needs a check of its own.
  auto length = check_grid_shape(s, {"CMI", {2, 3}, std::vector<float>(5), {}});
  EXPECT_EQ(length.error().message(), "GOES ABI variable CMI length 5 does not match grid 3x2");
}

// Every generated CMIP file opens, loads and navigates; the grid matches pyproj.
TEST(AbiWorld, ScenesLoadAndNavigateLikePyproj) {
  VELMOR_NEED_GOES_WORLD();
  // Probes for pyproj first, so that a machine without it skips the test instead of failing in the
  // oracle.
  if (std::system("python3 -c 'import pyproj' >/dev/null 2>&1") != 0) GTEST_SKIP() << "pyproj is missing";
  const struct {
    std::vector<std::string> fragments;
    AbiSceneSector::Kind sector;
    double lon0;
  } cases[] = {
      {{"CMIPC-M6C13_G16"}, AbiSceneSector::Kind::Conus, -75},
      {{"CMIPF-M6C13_G16"}, AbiSceneSector::Kind::FullDisk, -75},
      {{"CMIPM1-M6C02_G16"}, AbiSceneSector::Kind::Meso1, -75},
      {{"CMIPM2-M6C07_G16"}, AbiSceneSector::Kind::Meso2, -75},
      {{"CMIPF-M6C13_G18"}, AbiSceneSector::Kind::FullDisk, -137},
  };
  for (const auto& c : cases) {
    const std::string path = world_file(c.fragments);
    SCOPED_TRACE(path);
    auto cmi = load_abi_cmi(path, "CMI");
    ASSERT_TRUE(cmi) << cmi.error().message();
    const AbiScene& s = cmi->scene;
    EXPECT_EQ(s.sector.kind, c.sector);
    EXPECT_EQ(s.projection.longitude_of_projection_origin, c.lon0);
    EXPECT_EQ(s.projection.sweep_angle_axis, SweepAxis::X);
    EXPECT_EQ(cmi->values.size(), s.width * s.height);
    // The files themselves use X. The Y formulas are reached by changing the axis on a copy of the
    // scene and asking the oracle for the same axis.
    for (SweepAxis sweep : {SweepAxis::X, SweepAxis::Y}) {
      AbiScene swept = s;
      swept.projection.sweep_angle_axis = sweep;
      const auto ll = abi_scene_lat_lon(swept);
      const auto bytes = run_oracle({"navigation", path, sweep == SweepAxis::X ? "x" : "y"});
      const std::size_t n = s.width * s.height;
      // The oracle returns n latitudes followed by n longitudes, all f64.
      const auto lat = as_values<double>(bytes, 0, n), lon = as_values<double>(bytes, n, n);
      std::size_t on_disk = 0;
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(std::isnan(ll.lat[i]), std::isnan(lat[i])) << i;
        // The longitude is held to the latitude's NaN mask on purpose: a pixel has both
        // coordinates or neither.
        ASSERT_EQ(std::isnan(ll.lon[i]), std::isnan(lat[i])) << i;
        if (std::isnan(lat[i])) continue;
        ++on_disk;
        // Our lists hold f32: compare the f64 positions they were rounded from.
        ASSERT_NEAR(ll.lat[i], lat[i], 1e-7 + std::abs(lat[i]) * 6e-8) << i;
        // Rounding to f32 costs at most a relative 2^-24, just under 6e-8. At longitude -137 the
        // limit is about 8.3e-6, and half the float spacing there is 7.6e-6.
        ASSERT_NEAR(ll.lon[i], lon[i], 1e-7 + std::abs(lon[i]) * 6e-8) << i;
      }
      EXPECT_GT(on_disk, 0u);
      // A full disk must contain off-Earth pixels, or the NaN comparison above would have tested
      // nothing.
      if (c.sector == AbiSceneSector::Kind::FullDisk) {
        EXPECT_LT(on_disk, n);
      }  // the corners miss the Earth
    }
    // The box of the sampled pixels holds every sampled pixel and lies inside the full grid's box.
    auto box = abi_scene_bounds(s, 96);
    ASSERT_TRUE(box);
    const auto ll = abi_scene_lat_lon(s);
    // Starts from an inverted range so that the first finite latitude sets both ends.
    float lo = 1e9f, hi = -1e9f;
    for (float v : ll.lat) {
      if (!std::isnan(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    }
    EXPECT_GE(box->south, lo);
    EXPECT_LE(box->north, hi);
    EXPECT_LT(box->west, box->east);
  }
}

TEST(AbiWorld, EverySectorAndChannelLoads) {
  VELMOR_NEED_GOES_WORLD();
  for (const char* sector : {"CMIPC", "CMIPF", "CMIPM1", "CMIPM2"}) {
    for (int band = 1; band <= 16; ++band) {
      // The zero-padded band and the platform suffix make the fragment specific: band 1 looks for
      // C01_G16.
      const std::string path = world_file({std::string(sector) + fmt::format("-M6C{:02}_G16", band)});
      auto cmi = load_abi_cmi(path, "CMI");
      ASSERT_TRUE(cmi) << path << ": " << cmi.error().message();
      EXPECT_EQ(cmi->scene.channel, band);
      // Bands 1 to 6 are reflectances with unit "1", and 7 to 16 are temperatures in kelvin.
      EXPECT_EQ(cmi->units, band <= 6 ? "1" : "K");
      EXPECT_EQ(cmi->variable, "CMI");
    }
  }
}

TEST(AbiWorld, SceneFailures) {
  VELMOR_NEED_GOES_WORLD();
  const std::string conus = world_file({"CMIPC-M6C13_G16"});
  // Not a GOES name, whatever the content.
  const auto renamed = testing::goes_world_dir() / "renamed.nc";
  // The content stays valid, so only the new name can cause the error. Overwriting lets the test
  // run again in the same directory.
  std::filesystem::copy_file(conus, renamed, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(open_abi_scene(renamed.string()).error().message(), "GOES filename missing OR product prefix: renamed");
  auto missing = open_abi_scene((testing::goes_world_dir() / std::filesystem::path(conus).filename()).string() + "x");
  ASSERT_FALSE(missing);
  // A radiance file has no CMI: the HDF5 side's not-found error.
  auto rad = load_abi_cmi(world_file({"L1b-RadC-M6C13"}), "CMI");
  ASSERT_FALSE(rad);
  EXPECT_NE(rad.error().message().find("CMI"), std::string::npos) << rad.error().message();
  // Loading the same file by its real variable name succeeds, which pins the failure above on the
  // name and not on the file.
  auto rad_ok = load_abi_cmi(world_file({"L1b-RadC-M6C13"}), "Rad");
  ASSERT_TRUE(rad_ok) << rad_ok.error().message();
  // The extra leading dimension passes the whole read and is caught afterwards by the grid check,
  // unlike a window read, which refuses it at once.
  auto stacked = load_abi_cmi(world_file({"CMIPC"}, "hdf5/stacked"), "CMI");
  ASSERT_FALSE(stacked);
  EXPECT_EQ(stacked.error().message(), "GOES ABI variable CMI shape [1, 75, 125] does not match grid 125x75");
}

// The projection attributes in order, and the sweep axis default, on edited copies.
TEST(AbiWorld, ProjectionAttributeMessages) {
  VELMOR_NEED_GOES_WORLD();
  const std::string conus = world_file({"CMIPC-M6C13_G16"});
  const auto dir = testing::goes_world_dir() / "projection_edits";
  std::filesystem::create_directories(dir);
  // A null message means that the scene must open and have the given sweep axis. A string where a
  // number belongs counts as missing. With two attributes deleted the height is the one reported,
  // which fixes the order in which they are read.
  const struct {
    const char* edit;  // python statements on `p`, the netCDF4 variable goes_imager_projection
    const char* message;
    SweepAxis sweep;
  } cases[] = {
      {"p.setncattr_string('semi_minor_axis', 'six')", "missing numeric projection attribute: semi_minor_axis",
       SweepAxis::X},
      {"p.delncattr('semi_major_axis'); p.delncattr('perspective_point_height')",
       "missing numeric projection attribute: perspective_point_height", SweepAxis::X},
      {"p.sweep_angle_axis = ' Y '", nullptr, SweepAxis::Y},
      {"p.delncattr('sweep_angle_axis')", nullptr, SweepAxis::X},
      {"p.sweep_angle_axis = 1", nullptr, SweepAxis::X},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    // Each case gets its own directory because the copy must keep its file name: the scene is
    // identified from that name.
    const auto sub = dir / std::to_string(k++);
    std::filesystem::create_directories(sub);
    const auto copy = sub / std::filesystem::path(conus).filename();
    std::filesystem::copy_file(conus, copy, std::filesystem::copy_options::overwrite_existing);
    // The edit contains single quotes itself, so the script has to be quoted for the shell. It
    // closes the dataset before the scene is opened, so that the change is on disk.
    const std::string cmd =
        "python3 -c " + testing::shell_quote("import netCDF4; d = netCDF4.Dataset('" + copy.string() +
                                             "', 'a'); p = d['goes_imager_projection']; " + c.edit + "; d.close()");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto s = open_abi_scene(copy.string());
    if (c.message) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), c.message);
    } else {
      ASSERT_TRUE(s) << s.error().message();
      EXPECT_EQ(s->projection.sweep_angle_axis, c.sweep);
    }
  }
}

}  // namespace
}  // namespace velmor::products
