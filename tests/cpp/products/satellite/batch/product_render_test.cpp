/*
 * Checks the lookup tables and geometry behind batch satellite images, then renders products from
 * generated channel files and compares the records that come back. The table and bounds tests need
 * no files. The BatchProduct tests build a map from channel number to downloaded object, pass it
 * with the shared request and scan to render_batch_product, and inspect the kind, bounds, source
 * keys and PNG path of the result. The request's auto_bounds flag affects both the drawing path
 * and the reported bounds, so tests set it before rendering.
 */
#include "velmor/products/satellite/batch/product_render.hpp"

#include <gtest/gtest.h>

#include "../goes_world.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using Kind = GoesProduct::Kind;

// A single band is its own base channel, and its resolution follows the channel: 0.5 km for 2, 1
// km for 1, 3 and 5, and 2 km for the others listed. Composites share one resolution text, but
// their base channel depends on the product.
TEST(BatchProductTables, ResolutionAndBaseChannel) {
  const struct {
    GoesProduct product;
    const char* resolution;
    std::uint8_t base;
  } cases[] = {
      {GoesProduct::band(1), "1 km ABI native", 1},
      {GoesProduct::band(2), "0.5 km ABI native", 2},
      {GoesProduct::band(3), "1 km ABI native", 3},
      {GoesProduct::band(4), "2 km ABI native", 4},
      {GoesProduct::band(5), "1 km ABI native", 5},
      {GoesProduct::band(13), "2 km ABI native", 13},
      {{Kind::GeoColor}, "mixed ABI native channels", 2},
      {{Kind::GlmFedGeoColor}, "mixed ABI native channels", 2},
      {{Kind::FireTemperature}, "mixed ABI native channels", 7},
      {{Kind::AirMass}, "mixed ABI native channels", 8},
      {{Kind::Dust}, "mixed ABI native channels", 13},
      {{Kind::Sandwich}, "mixed ABI native channels", 13},
      {{Kind::DayNightCloudMicroCombo}, "mixed ABI native channels", 13},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(batch_product_resolution(c.product), c.resolution) << goes_product_slug(c.product);
    EXPECT_EQ(batch_base_channel(c.product), c.base) << goes_product_slug(c.product);
  }
}

// Full-disk and mesoscale files are drawn on the fixed grid and CONUS files are not. The file name
// decides, with or without a folder and in either letter case. A CMIPF folder does not help a name
// that fails to parse, and an unreadable start time also gives false.
TEST(BatchProductTables, FixedGridDrawingBySector) {
  const struct {
    const char* key;
    bool native;
  } cases[] = {
      {"ABI-L2-CMIPC/2025/060/18/OR_ABI-L2-CMIPC-M6C13_G19_s20250601801172_e20250601803545_c20250601804002.nc", false},
      {"ABI-L2-CMIPF/2025/060/18/OR_ABI-L2-CMIPF-M6C13_G19_s20250601800205_e20250601809513_c20250601809593.nc", true},
      {"OR_ABI-L2-CMIPM1-M6C13_G19_s20250601801172_e20250601801229_c20250601801290.nc", true},
      {"x/OR_ABI-L2-CMIPM2-M6C13_G19_s20250601801172_e20250601801229_c20250601801290.nc", true},
      {"ABI-L2-CMIPM/OR_abi-l2-cmipm-M6C13_G19_s20250601801172_e20250601801229_c20250601801290.nc", true},
      {"ABI-L2-CMIPF/2025/060/18/not_a_goes_name.nc", false},
      {"OR_ABI-L2-CMIPF-M6C13_G19_sXXXX_e20250601809513_c20250601809593.nc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(drawn_on_fixed_grid(c.key), c.native) << c.key;
}

// Each side grows by 2 % of its own span, by at least 0.1 degrees, and is then cut to 180 and 90
// degrees. For the full disk, 162.6 degrees of latitude add 3.252, so 81.3 becomes 84.552, while
// the 7.2 degrees added in longitude are cut away entirely.
TEST(SceneBounds, PaddedAndCut) {
  const struct {
    AbiBounds extent;
    render::GeoBounds want;
  } cases[] = {
      {{-120, -110, 30, 40}, {-120.2, -109.8, 29.8, 40.2}},      // 10 degrees: 2 %
      {{-120, -118, 30, 32}, {-120.1, -117.9, 29.9, 32.1}},      // 2 degrees: at least 0.1
      {{-180, 180, -81.3, 81.3}, {-180, 180, -84.552, 84.552}},  // a full disk cut at the date line
      {{-179.95, 179.95, -89.95, 89.99}, {-180, 180, -90, 90}},
  };
  for (const auto& c : cases) {
    const render::GeoBounds got = widen_scene_extent(c.extent);
    // The padding is computed in floating point, so the edges are compared with a tolerance rather
    // than for equality.
    EXPECT_NEAR(got.west, c.want.west, 1e-9);
    EXPECT_NEAR(got.east, c.want.east, 1e-9);
    EXPECT_NEAR(got.south, c.want.south, 1e-9);
    EXPECT_NEAR(got.north, c.want.north, 1e-9);
  }
}

// Gives each test its own output folder, a small image size and a fixed scan time. Automatic
// bounds are left at the request's default, which the tests without them rely on being off.
class BatchProduct : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::look_dir() /
           ("batch_product_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // PNGs left by an earlier run would let the file-exists checks pass without anything being
    // drawn.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    request_.width = 420;
    request_.height = 330;
    // Read as Unix seconds this is 1 July 2023, 18:01:17 UTC, which is day 182, hour 18, the same
    // folder that files() writes into its keys.
    scan_.start_time = {1688234477, 100000000};
  }
  // The channels of one generated sector, keyed as the bucket names them.
  static std::map<std::uint8_t, DownloadedObject> files(const std::string& sector, std::vector<int> channels) {
    std::map<std::uint8_t, DownloadedObject> out;
    for (int c : channels) {
      char frag[64];
      // The file fragment keeps the full sector and pads the channel, so M1 with channel 13 gives
      // CMIPM1-M6C13_G16.
      std::snprintf(frag, sizeof frag, "CMIP%s-M6C%02d_G16", sector.c_str(), c);
      const std::string path = testing::world_file({frag});
      DownloadedObject o;
      // Only the first letter of the sector enters the folder, so M1 files are keyed under
      // ABI-L2-CMIPM, as hour folders are named.
      o.key = "ABI-L2-CMIP" + sector.substr(0, 1) + "/2023/182/18/" + fs::path(path).filename().string();
      o.local_path = path;
      out.emplace(std::uint8_t(c), o);
    }
    return out;
  }
  fs::path dir_;
  SatelliteBatchRequest request_;
  DiscoveredScan scan_;
};

TEST_F(BatchProduct, BandKindBySectorAndAutoBounds) {
  VELMOR_NEED_GOES_WORLD();
  // The fixed-grid kind needs both automatic bounds and a full-disk or mesoscale file. The same
  // full-disk file falls back to the single-band kind once the request fixes the bounds, and CONUS
  // stays single-band either way.
  const struct {
    std::string sector;
    bool auto_bounds;
    const char* kind;
  } cases[] = {
      {"C", true, "abi_single_band"},  {"F", true, "abi_native_fixed_grid"}, {"M1", true, "abi_native_fixed_grid"},
      {"F", false, "abi_single_band"}, {"C", false, "abi_single_band"},
  };
  for (const auto& c : cases) {
    request_.auto_bounds = c.auto_bounds;
    // The PNG name depends on the band alone, so cases sharing a folder would overwrite each other
    // and hide a missing image.
    const fs::path frame = dir_ / (c.sector + (c.auto_bounds ? "_auto" : ""));
    fs::create_directories(frame);
    const auto channel_files = files(c.sector, {13});
    auto a = render_batch_product(GoesProduct::band(13), request_, frame, channel_files, std::nullopt, "G16", scan_);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->kind, c.kind) << c.sector << c.auto_bounds;
    EXPECT_EQ(a->band, std::optional<std::uint8_t>(13));
    EXPECT_EQ(a->png_path, frame / "goes_abi_band_13.png");
    EXPECT_TRUE(fs::exists(a->png_path));
    EXPECT_EQ(a->source_keys, std::vector<std::string>{channel_files.at(13).key});
    // The expected box comes from infer_scene_bounds on the same file, so this checks that the
    // record carries those bounds, not that the numbers are right. Without automatic bounds the
    // request's default domain must appear unchanged.
    const ReportBounds want = c.auto_bounds ? [&] {
      const render::GeoBounds g = *infer_scene_bounds(request_, channel_files.at(13).local_path);
      return ReportBounds{g.west, g.east, g.south, g.north};
    }()
                                            : ReportBounds{-127, -111, 30, 44.5};
    EXPECT_EQ(a->bounds, want);
    EXPECT_EQ(a->mapbox_overlay.bounds, want);
  }
}

TEST_F(BatchProduct, CompositeRecordWithoutAutoBounds) {
  VELMOR_NEED_GOES_WORLD();
  const auto channel_files = files("C", {1, 2, 3, 13});
  auto a = render_batch_product({Kind::GlmFedGeoColor}, request_, dir_, channel_files, std::nullopt, "G16", scan_);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->product, "goes_glm_fed_geocolor");
  EXPECT_EQ(a->title, "GLM FED3+GeoColor");
  EXPECT_EQ(a->kind, "glm_overlay_rgb");  // drawn without flashes when no GLM folder was fetched
  EXPECT_EQ(a->band, std::nullopt);
  EXPECT_EQ(a->resolution, "mixed ABI native channels");
  // Channel 13 was supplied too but is not listed: the sources name just three of the four files
  // on hand.
  EXPECT_EQ(a->source_keys,
            (std::vector<std::string>{channel_files.at(1).key, channel_files.at(2).key, channel_files.at(3).key}));
  EXPECT_EQ(a->bounds, (ReportBounds{-127, -111, 30, 44.5}));
  EXPECT_EQ(a->mapbox_overlay.overlay_type, "image");
  // Corners are longitude and latitude pairs, clockwise from the north-west, taken from the bounds
  // above.
  EXPECT_EQ(a->mapbox_overlay.coordinates,
            (std::array<std::array<double, 2>, 4>{{{-127, 44.5}, {-111, 44.5}, {-111, 30}, {-127, 30}}}));
  EXPECT_EQ(a->mapbox_overlay.opacity, 0.78);
  // The scan time, product time and overlay timestamp must all equal the start of the scan that
  // was passed in.
  EXPECT_EQ(a->scan_time_utc, scan_.start_time);
  EXPECT_EQ(a->product_time_utc, scan_.start_time);
  EXPECT_EQ(a->mapbox_overlay.timestamp, scan_.start_time);
  EXPECT_EQ(a->domain, "pacific_southwest");
  EXPECT_EQ(a->domain_label, "Pacific Southwest");
  EXPECT_TRUE(fs::exists(dir_ / "goes_glm_fed_geocolor.png"));

  // A GLM folder passed to plain GeoColor must not turn it into an overlay; the product alone
  // decides this kind.
  auto geo = render_batch_product({Kind::GeoColor}, request_, dir_, channel_files, dir_, "G16", scan_);
  ASSERT_TRUE(geo);
  EXPECT_EQ(geo->kind, "abi_rgb_composite");
}

TEST_F(BatchProduct, MissingChannelsNameTheFirstInCatalogueOrder) {
  VELMOR_NEED_GOES_WORLD();
  // The error names one channel, with two digits. Having channel 13 does not stand in for band 7,
  // and Sandwich fails on C03 although its base channel 13 is present.
  const struct {
    GoesProduct product;
    std::vector<int> have;
    const char* message;
  } cases[] = {
      {{Kind::AirMass}, {8, 13}, "missing downloaded ABI C10"},
      {GoesProduct::band(7), {13}, "missing downloaded ABI C07"},
      {{Kind::Sandwich}, {13}, "missing downloaded ABI C03"},
  };
  for (const auto& c : cases) {
    auto a = render_batch_product(c.product, request_, dir_, files("C", c.have), std::nullopt, "G16", scan_);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message(), c.message);
    // A missing channel is reported as invalid data, so callers can tell it apart by kind without
    // reading the message.
    EXPECT_EQ(a.error().kind(), GoesError::Kind::InvalidData);
  }
  // Without automatic bounds the file is never opened; with them a file that is not there fails.
  EXPECT_TRUE(infer_scene_bounds(request_, dir_ / "absent.nc"));
  // Switched on last because the request is shared by the whole test, and the calls above depend
  // on the flag being off.
  request_.auto_bounds = true;
  EXPECT_FALSE(infer_scene_bounds(request_, dir_ / "absent.nc"));
}

}  // namespace
}  // namespace velmor::products
