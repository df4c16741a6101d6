/*
 * Checks the cropping of GOES ABI scans on their own fixed grid, from map coordinates to a
 * finished PNG. Small worked cases cover the steps: latitude and longitude to scan angles, a range
 * of axis values to an index window, and a crop size to an output size. The angles are then
 * compared with pyproj, and whole frames with numpy, through a support script. The frame tests
 * share a fixture whose options feed both the renderer and the script, so they must be set before
 * rendering and left alone until the comparison is done.
 */
#include "velmor/products/satellite/abi/native_crop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../goes_world.hpp"
#include "velmor/products/satellite/batch/bucket.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using testing::goes_world_dir;
using testing::look_dir;
using testing::run_support_script;
using testing::world_file;

// A small-number Earth: height 5.6 above the surface, equatorial radius 1, polar radius 0.99 and
// origin longitude 0. The satellite is then 6.6 from the centre, which keeps the angles workable
// by hand.
AbiProjection unit_projection(SweepAxis sweep) { return AbiProjection{5.6, 1.0, 0.99, 0.0, sweep}; }

TEST(FixedGridAngles, WorkedPointsAndNoLimbTest) {
  // Seen from the satellite, this point lies about 5.745 ahead, 0.1508 east and 0.4913 north, at a
  // distance of 5.768. That gives x = asin(0.1508 / 5.768) = 0.0261 and y = atan(0.4913 / 5.745) =
  // 0.0853.
  const auto x = fixed_grid_angles(unit_projection(SweepAxis::X), 30, 10);
  ASSERT_TRUE(x);
  EXPECT_NEAR(x->first, 0.026140, 5e-7);
  EXPECT_NEAR(x->second, 0.085306, 5e-7);
  const auto y = fixed_grid_angles(unit_projection(SweepAxis::Y), 30, 10);
  ASSERT_TRUE(y);
  EXPECT_NEAR(y->first, 0.085306, 5e-7);
  EXPECT_NEAR(y->second, 0.026140, 5e-7);
  const auto nadir = fixed_grid_angles(unit_projection(SweepAxis::X), 0, 0);
  ASSERT_TRUE(nadir);
  EXPECT_EQ(nadir->first, 0.0);
  EXPECT_EQ(nadir->second, 0.0);
  // The antipode still yields angles (about 1.6e-17): no Earth-limb test.
  const auto antipode = fixed_grid_angles(unit_projection(SweepAxis::X), 0, 180);
  ASSERT_TRUE(antipode);
  // A tolerance is needed because the sine of 180 degrees comes out near 1.2e-16 in doubles, not
  // as exact zero.
  EXPECT_LT(std::fabs(antipode->first), 1e-15);
  EXPECT_LT(std::fabs(antipode->second), 1e-15);
  AbiProjection broken = unit_projection(SweepAxis::X);
  // A zero radius or a NaN origin must give no angles instead of NaN ones, and the extent of a box
  // fails along with its points.
  broken.semi_major_axis = 0;
  EXPECT_FALSE(fixed_grid_angles(broken, 30, 10));
  EXPECT_FALSE(box_scan_angle_extent(broken, -10, 10, -5, 5));  // "not visible" for the frames
  broken = unit_projection(SweepAxis::X);
  broken.longitude_of_projection_origin = NAN;
  EXPECT_FALSE(fixed_grid_angles(broken, 30, 10));
}

TEST(FixedGridAngles, AgreeWithPyprojGeosForward) {
  VELMOR_NEED_GOES_WORLD();
  // Real-scale constants in metres, in the same order as the unit projection: height, equatorial
  // radius, polar radius, origin longitude.
  const AbiProjection p{35786023.0, 6378137.0, 6356752.31414, -75.0, SweepAxis::X};
  std::vector<std::pair<double, double>> points;
  for (double lat : {-60.0, -20.5, 0.0, 12.25, 35.0, 71.0})
    for (double lon : {-150.0, -110.0, -75.0, -40.0, 0.0}) points.emplace_back(lat, lon);
  std::string arg;
  for (const auto& [lat, lon] : points) arg += fmt::format("{}{},{}", arg.empty() ? "" : ";", lat, lon);
  // Sweep x only: with sweep y the frames trade the two angles (the worked case above), while
  // pyproj's sweep y is the other instrument geometry.
  for (SweepAxis sweep : {SweepAxis::X}) {
    AbiProjection q = p;
    q.sweep_angle_axis = sweep;
    const auto bytes = run_support_script(
        "native_frame_oracle.py",
        {"angles", "35786023.0", "6378137.0", "6356752.31414", "-75", sweep == SweepAxis::X ? "x" : "y", arg});
    // The script answers with a flat run of doubles, x then y for each point in the order sent, so
    // point i sits at 2i and 2i + 1.
    const auto want = testing::as_values<double>(bytes, 0, 2 * points.size());
    int compared = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (std::isinf(want[2 * i])) continue;  // beyond the limb, which pyproj refuses and we do not test
      const auto got = fixed_grid_angles(q, points[i].first, points[i].second);
      ASSERT_TRUE(got) << points[i].first << "," << points[i].second;
      EXPECT_NEAR(got->first, want[2 * i], 1e-12);
      EXPECT_NEAR(got->second, want[2 * i + 1], 1e-12);
      ++compared;
    }
    // Of the 30 points at least half must have been compared; otherwise the skip above could empty
    // the test unnoticed.
    EXPECT_GE(compared, 15);
  }
}

TEST(NativeCropGeometry, OutputSizes) {
  using Limit = std::optional<std::uint32_t>;
  // Sizes are divided by the downsample factor, and 600.5 by 400.5 becomes 601 by 401. A factor
  // below 1 or NaN acts as 1, and a limit of 0 as no limit. With two limits the stricter one sets
  // the scale for both sides: a height of 300 needs 801 / 300 = 2.67, so the width is 1201 / 2.67
  // = 450, well under 600. No side drops below one pixel.
  const struct {
    std::size_t x, y;
    double downsample;
    Limit max_w, max_h;
    std::uint32_t w, h;
  } cases[] = {
      {1201, 801, 1, {}, {}, 1201, 801},    {1201, 801, 2, {}, {}, 601, 401},
      {1201, 801, 1, 1000, {}, 1000, 667},  {1201, 801, 1, 800, 800, 800, 534},
      {1201, 801, 1.5, 600, 300, 450, 300}, {1201, 801, 0.5, 0, 0, 1201, 801},
      {1201, 801, NAN, {}, {}, 1201, 801},  {3, 1, 100, {}, {}, 1, 1},
      {5, 5000, 1, 1000, 10, 1, 10},
  };
  for (const auto& c : cases) {
    auto got = native_crop_output_size(c.x, c.y, c.downsample, c.max_w, c.max_h);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, c.w) << c.x << "x" << c.y << " / " << c.downsample;
    EXPECT_EQ(got->second, c.h) << c.x << "x" << c.y << " / " << c.downsample;
  }
  // 2^40 columns do not fit the 32-bit output width, so the call must fail instead of wrapping
  // round.
  auto huge = native_crop_output_size(std::size_t{1} << 40, 10, 1, {}, {});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "GOES native crop output is too large");
}

TEST(NativeCropGeometry, WindowsAndWindowShapes) {
  const std::vector<double> up{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, down{9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  // The window is inclusive and reaches two indices past the matching values on both sides,
  // clamped to the axis. Here 4, 5 and 6 match at indices 4 to 6, giving 2 to 8. On the falling
  // axis the same values sit at 3 to 5, giving 1 to 7.
  EXPECT_EQ(axis_value_window(up, 3.5, 6), (AxisWindow{2, 8}));
  EXPECT_EQ(axis_value_window(up, 1, 2), (AxisWindow{0, 4}));  // first index 1: start 0
  EXPECT_EQ(axis_value_window(up, 0, 9), (AxisWindow{0, 9}));
  EXPECT_EQ(axis_value_window(down, 3.5, 6), (AxisWindow{1, 7}));
  EXPECT_FALSE(axis_value_window(up, 3.2, 3.7));  // between two values
  EXPECT_FALSE(axis_value_window({}, 0, 1));

  // Shape and value count are set independently, so that a case can make them disagree.
  const auto window = [](std::vector<std::uint64_t> shape, std::size_t n) {
    ScaledVariable v;
    v.name = "CMI";
    v.shape = std::move(shape);
    v.values.assign(n, 1.0f);
    return v;
  };
  // Shapes are rows first while the grid is given width first, so {2, 3} fits a 3x2 grid. A flat
  // list of the right length is accepted too. {3, 2} has the right count of 6 but is refused,
  // since its rows and columns are exchanged.
  const struct {
    ScaledVariable v;
    std::string error;
  } cases[] = {
      {window({2, 3}, 6), ""},
      {window({6}, 6), ""},
      {window({2, 3}, 5), "GOES ABI variable CMI window length 5 does not match grid 3x2"},
      {window({3, 2}, 6), "GOES ABI variable CMI window shape [3, 2] does not match grid 3x2"},
  };
  for (const auto& c : cases) {
    auto checked = check_window_shape("CMI", c.v, 3, 2);
    EXPECT_EQ(checked ? std::string() : checked.error().message(), c.error);
  }
}

// The generated GOES-16 CONUS scan and a box over its middle.
class NativeCropFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMOR_NEED_GOES_WORLD();
    folder_ = goes_world_dir() / fmt::format("native_crop_{}", ++case_);
    fs::create_directories(folder_);
    options_.domain_slug = "plains";
    options_.domain_label = "Plains";
    // In the order west, east, south, north.
    options_.bounds = {-100.0, -88.0, 30.0, 40.0};
    // The stamp in the id is the start time, 18:01:17 UTC, and reappears in the names of the
    // rendered files.
    scan_.scan_id = "G16_ABI-L2-CMIPC_20230701T180117Z";
    scan_.start_time = core::UtcDateTime::from_unix(1688234477, 100000000);
    scan_.end_time = core::UtcDateTime::from_unix(1688234634, 400000000);
  }
  static std::string channel_file(std::uint8_t c) { return world_file({fmt::format("CMIPC-M6C{:02}_G16", c)}); }
  std::map<std::uint8_t, DownloadedObject> downloads(std::vector<std::uint8_t> channels) {
    std::map<std::uint8_t, DownloadedObject> out;
    for (std::uint8_t c : channels) {
      const std::string path = channel_file(c);
      // Describes a generated file as if it had been downloaded. Only channel 2 is marked as a
      // cache hit, so a test can see that the flag travels with its own channel.
      out[c] = DownloadedObject{"ABI-L2-CMIPC/2023/182/18/" + fs::path(path).filename().string(),
                                "2023-07-01T18:04:01.000Z", fs::file_size(path), path, c == 2};
    }
    return out;
  }
  // Only the listed channels are handed over, which is how the failure cases withhold one.
  std::expected<NativeSequenceFrame, GoesError> render(const GoesProduct& product, std::vector<std::uint8_t> channels) {
    return render_native_crop_frame(options_, product, parse_goes_satellite("G16"), "noaa-goes16", scan_,
                                    downloads(channels), folder_);
  }
  // numpy's own frame of the same box beside ours: width, height, crop sizes, differing pixels,
  // largest channel difference.
  std::vector<std::int64_t> oracle(const std::string& product, const NativeSequenceFrame& frame,
                                   std::vector<std::uint8_t> channels, const std::string& look = "") {
    // The script reads its arguments by position: mode, product, four bounds, downsample, the two
    // limits and the PNG, then one channel=path pair per channel. The options must still be those
    // the frame was rendered with.
    std::vector<std::string> args{"frame", product};
    for (double b : options_.bounds) args.push_back(fmt::format("{}", b));
    args.push_back(fmt::format("{}", options_.downsample));
    // An unset limit is sent as 0, which the output size also treats as no limit.
    args.push_back(std::to_string(options_.max_width.value_or(0)));
    args.push_back(std::to_string(options_.max_height.value_or(0)));
    args.push_back(frame.png_path.string());
    for (std::uint8_t c : channels) args.push_back(fmt::format("{}={}", c, channel_file(c)));
    // The picture name travels through the environment, which the script inherits. It is cleared
    // afterwards so that a later call without a name does not reuse it.
    if (!look.empty()) ::setenv("NATIVE_FRAME_LOOK", (look_dir() / look).c_str(), 1);
    auto bytes = run_support_script("native_frame_oracle.py", args);
    ::unsetenv("NATIVE_FRAME_LOOK");
    return testing::as_values<std::int64_t>(bytes, 0, 6);
  }
  // Static because each test gets a new fixture object: an ordinary member would restart at 0 and
  // put every test in the same folder.
  static inline int case_ = 0;
  fs::path folder_;
  NativeSequenceOptions options_;
  DiscoveredScan scan_;
};

TEST_F(NativeCropFrame, GeoColorAndBand13MatchNumpyOnTheSameSamplers) {
  const struct {
    const char* oracle;
    GoesProduct product;
    std::vector<std::uint8_t> channels;
    double downsample;
    std::optional<std::uint32_t> max_width;
  } cases[] = {
      {"geocolor", GoesProduct{GoesProduct::Kind::GeoColor, 0}, {1, 2, 3}, 1.0, {}},
      {"geocolor", GoesProduct{GoesProduct::Kind::GeoColor, 0}, {1, 2, 3}, 1.0, 97},
      {"band13", GoesProduct::band(13), {13}, 1.0, {}},
      {"band13", GoesProduct::band(13), {13}, 2.5, 10},  // coarser: point samples between cells
  };
  for (const auto& c : cases) {
    options_.downsample = c.downsample;
    options_.max_width = c.max_width;
    // The reference frame knows nothing of workers, so an error where their shares meet would show
    // up as differing pixels.
    options_.render_workers = 3;
    auto frame = render(c.product, c.channels);
    ASSERT_TRUE(frame) << frame.error().message();
    const auto want = oracle(c.oracle, *frame, c.channels,
                             fmt::format("native_crop_{}_{}.numpy.png", c.oracle, c.max_width.value_or(0)));
    EXPECT_EQ(frame->width, want[0]);
    EXPECT_EQ(frame->height, want[1]);
    // These count source cells before scaling, so the window is checked apart from the output
    // size.
    EXPECT_EQ(frame->source_crop_width_px, std::size_t(want[2]));
    EXPECT_EQ(frame->source_crop_height_px, std::size_t(want[3]));
    // The match must be exact; the largest difference is printed only to help judge a failure.
    EXPECT_EQ(want[4], 0) << c.oracle << ": pixels that differ (largest difference " << want[5] << ")";
    if (c.max_width) {
      EXPECT_LE(frame->width, *c.max_width);
    }
    std::error_code ec;
    // The error code overload keeps a failed copy from throwing, since the copied picture is for
    // looking at and not part of the check.
    fs::copy_file(frame->png_path, look_dir() / fmt::format("native_crop_{}_{}.png", c.oracle, c.max_width.value_or(0)),
                  fs::copy_options::overwrite_existing, ec);
  }
}

TEST_F(NativeCropFrame, TheFrameRecord) {
  // The channels are named out of order, yet the source keys must come out by channel number, with
  // C01 first and C03 last.
  auto geocolor = render(GoesProduct{GoesProduct::Kind::GeoColor, 0}, {3, 1, 2});
  ASSERT_TRUE(geocolor) << geocolor.error().message();
  EXPECT_EQ(geocolor->kind, "abi_native_fixed_grid_rgb_crop");
  EXPECT_EQ(geocolor->band, std::nullopt);
  EXPECT_EQ(geocolor->satellite, "G16");
  EXPECT_EQ(geocolor->png_path, folder_ / "goes_geocolor_20230701T180117Z.png");
  EXPECT_TRUE(fs::exists(geocolor->png_path));
  ASSERT_EQ(geocolor->source_keys.size(), 3u);
  EXPECT_NE(geocolor->source_keys[0].find("M6C01_G16"), std::string::npos);
  EXPECT_NE(geocolor->source_keys[2].find("M6C03_G16"), std::string::npos);
  ASSERT_EQ(geocolor->channel_files.size(), 3u);
  const FrameChannelFile& c2 = geocolor->channel_files.at(2);
  EXPECT_TRUE(c2.download.cache_hit);
  EXPECT_EQ(c2.url, *goes_object_url("noaa-goes16", c2.download.key));
  // The files were on disk before the call, so no download time is recorded.
  EXPECT_EQ(geocolor->download_ms, 0u);
  EXPECT_EQ(geocolor->bounds, options_.bounds);
  // No temporary file is left beside the picture.
  std::size_t files = 0;
  // Adds 1 for a regular file and 0 for anything else. The channel files are not kept in this
  // folder, so the PNG alone is expected.
  for (const auto& e : fs::directory_iterator(folder_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);

  auto band = render(GoesProduct::band(13), {13});
  ASSERT_TRUE(band) << band.error().message();
  EXPECT_EQ(band->kind, "abi_native_fixed_grid_band_crop");
  EXPECT_EQ(band->band, 13);
  EXPECT_EQ(band->png_path.filename(), "goes_abi_band_13_20230701T180117Z.png");
}

TEST_F(NativeCropFrame, Failures) {
  const GoesProduct fire{GoesProduct::Kind::FireTemperature, 0};
  // The first two cases lack a channel the product needs, and the message names it. The others
  // have their channels but a box that holds no value on one scan axis. The narrow box is tiny in
  // both directions, and the error names the x axis.
  const struct {
    const char* what;
    GoesProduct product;
    std::vector<std::uint8_t> channels;
    std::array<double, 4> bounds;
    std::string message;
  } cases[] = {
      {"band without its file", GoesProduct::band(13), {2}, {-100, -88, 30, 40}, "missing downloaded C13"},
      {"fire without C05", fire, {6, 7}, {-100, -88, 30, 40}, "missing downloaded C05"},
      // No limb test: the far side projects near the sub-satellite point, south of this scene.
      {"far side of the Earth",
       GoesProduct::band(13),
       {13},
       {100, 110, -5, 5},
       "requested latitude bounds miss GOES y scan axis"},
      {"narrower than a cell",
       GoesProduct::band(13),
       {13},
       {-95.0, -94.9999, 35.0, 35.00001},
       "requested longitude bounds miss GOES x scan axis"},
      {"north of the scene",
       GoesProduct::band(13),
       {13},
       {-100, -88, 75, 80},
       "requested latitude bounds miss GOES y scan axis"},
  };
  for (const auto& c : cases) {
    options_.bounds = c.bounds;
    auto frame = render(c.product, c.channels);
    ASSERT_FALSE(frame) << c.what;
    EXPECT_EQ(frame.error().message(), c.message) << c.what;
  }
  // A frame folder that is a file: the write fails and names the path.
  options_.bounds = {-100, -88, 30, 40};
  std::ofstream(folder_ / "blocked") << "x";
  auto blocked = render_native_crop_frame(options_, GoesProduct::band(13), parse_goes_satellite("G16"), "noaa-goes16",
                                          scan_, downloads({13}), folder_ / "blocked");
  ASSERT_FALSE(blocked);
  // Only the start is compared, because the text after the path is the system's own reason.
  EXPECT_TRUE(blocked.error().message().starts_with(
      "failed to write rendered PNG to " + (folder_ / "blocked" / "goes_abi_band_13_20230701T180117Z.png").string()))
      << blocked.error().message();
}

}  // namespace
}  // namespace velmor::products
