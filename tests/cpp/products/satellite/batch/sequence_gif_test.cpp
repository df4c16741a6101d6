/*
 * Tests the writer that joins the PNGs of several scans into one animated GIF. The fixture draws
 * small pictures into a scratch folder of its own and wraps their paths in artifacts that hold
 * just product, scan time and path. A Python script reads the GIF back and returns its frames as
 * JSON, with their difference from the PNGs listed in the expected order. The refusal test needs
 * no script and checks error kinds, messages and that no file is left.
 */
#include "velmor/products/satellite/batch/sequence_gif.hpp"

#include <gtest/gtest.h>

#include "../goes_world.hpp"
#include "velmor/core/atomic.hpp"
#include "velmor/core/json.hpp"
#include "velmor/render/raster/png.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;

class SequenceGif : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's folder,
    // which is removed as a whole at both ends.
    dir_ = fs::temp_directory_path() / ("velmor_sequence_gif_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A picture told apart by its shade: a gradient tinted by `shade`, with a band of text-like
  // detail, written as a PNG.
  fs::path png(const std::string& name, std::uint32_t w, std::uint32_t h, int shade) {
    render::RgbaCanvas c(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        // White marks fall on rows 0 to 2, 15 to 17 and so on, in columns 0, 1, 6, 7 and so on.
        const bool detail = (y / 3) % 5 == 0 && (x / 2) % 3 == 0;
        c.set_pixel(x, y,
                    detail
                        ? render::pack_rgba(255, 255, 255)
                        : render::pack_rgba(std::uint8_t(shade), std::uint8_t(x * 200 / w), std::uint8_t(y * 200 / h)));
      }
    const fs::path path = dir_ / name;
    EXPECT_TRUE(core::write_file_atomic(path, render::encode_png(c, render::PngCompression::Fast)->bytes));
    return path;
  }

  // `second` is an offset from a fixed base time; only the differences between artifacts matter,
  // as they set the frame order.
  static SatelliteArtifact artifact(const std::string& product, std::int64_t second, const fs::path& png) {
    SatelliteArtifact a;
    a.product = product;
    a.scan_time_utc = {1746122477 + second, 0};
    a.png_path = png;
    return a;
  }

  // `pngs` must be in the order the frames should have, because each frame is measured against the
  // picture at its place. If the output does not parse, the test is marked failed and an empty
  // value comes back.
  core::JsonValue pillow(const fs::path& gif, const std::vector<fs::path>& pngs) {
    std::vector<std::string> args = {"gif", gif.string()};
    for (const auto& p : pngs) args.push_back(p.string());
    int status = -1;
    auto bytes = testing::run_support_script("goes_batch_oracles.py", args, &status);
    EXPECT_EQ(status, 0);
    auto v = core::JsonValue::parse(std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(v);
    return v ? *v : core::JsonValue();
  }

  fs::path dir_;
};

// Three scans of GeoColor and band 13, the later scan listed first: the GIF holds the three
// GeoColor frames, earliest first, each close to its PNG, looping, disposed to background.
TEST_F(SequenceGif, OneProductEarliestScanFirst) {
  VELMOR_NEED_GOES_WORLD();
  const fs::path a = png("a.png", 160, 120, 30), b = png("b.png", 160, 120, 140), c = png("c.png", 160, 120, 250);
  const fs::path band = png("band.png", 160, 120, 90);
  // The offsets are listed as 600, 0, 300, so neither keeping nor reversing the list gives the
  // right order; the writer has to sort by scan time.
  const std::vector<SatelliteArtifact> artifacts = {
      artifact("goes_geocolor", 600, c), artifact("goes_abi_band_13", 600, band),
      artifact("goes_geocolor", 0, a),   artifact("goes_abi_band_13", 0, band),
      artifact("goes_geocolor", 300, b), artifact("goes_abi_band_13", 300, band),
  };
  // The folders `new` and `run` do not exist yet, so the writer must create them.
  const fs::path gif = dir_ / "new" / "run" / "goes_satellite_sequence.gif";
  auto written = write_sequence_gif(artifacts, gif, 180);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, gif);

  const core::JsonValue got = pillow(gif, {a, b, c});
  EXPECT_EQ(got.to_string().find("\"n_frames\":3") != std::string::npos, true) << got.to_string();
  const std::string text = got.to_string();
  EXPECT_NE(text.find("\"loop\":0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"screen\":[160,120]"), std::string::npos) << text;
  const auto& frames = *got.find("frames");
  ASSERT_EQ(frames.as_array().size(), 3u);
  for (const auto& f : frames.as_array()) {
    EXPECT_EQ(f.find("duration")->to_string(), "180");
    EXPECT_EQ(f.find("disposal")->to_string(), "2");
    // Each frame matches its own PNG (a wrong order would differ by about 100).
    ASSERT_NE(f.find("mean_abs_diff"), nullptr) << f.to_string();
    // Some difference is allowed because a GIF frame has at most 256 colours. A missing number
    // becomes 1e9 and fails.
    EXPECT_LT(f.find("mean_abs_diff")->to_f64().value_or(1e9), 4.0) << f.to_string();
  }
}

// Delays 5, 180 and 1005 ms; frames of their own sizes on the first frame's screen.
TEST_F(SequenceGif, DelaysAndFrameSizes) {
  VELMOR_NEED_GOES_WORLD();
  const fs::path small = png("small.png", 64, 48, 20), big = png("big.png", 96, 80, 200);
  // GIF stores delays in hundredths of a second: 180 ms is 18, 1005 ms loses its last 5 and reads
  // back as 1000, and 5 ms would be 0 but is raised to 2, read back as 20.
  for (const auto& [ms, shown] :
       std::vector<std::pair<std::uint32_t, std::string>>{{5, "20"}, {180, "180"}, {1005, "1000"}}) {
    const fs::path gif = dir_ / ("d" + std::to_string(ms) + ".gif");
    ASSERT_TRUE(write_sequence_gif({artifact("p", 0, small), artifact("p", 60, big)}, gif, ms));
    const core::JsonValue got = pillow(gif, {small, big});
    const std::string text = got.to_string();
    EXPECT_NE(text.find("\"screen\":[64,48]"), std::string::npos) << text;
    const auto& frames = got.find("frames")->as_array();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].find("duration")->to_string(), shown) << ms;
    EXPECT_EQ(frames[1].find("duration")->to_string(), shown) << ms;
    // The second frame keeps its full 96 by 80 pixels although the screen, set by the first, is 64
    // by 48.
    EXPECT_EQ(frames[1].find("tile")->to_string(), "[0,0,96,80]");
  }
}

TEST_F(SequenceGif, RefusalsWriteNothing) {
  const fs::path one = png("one.png", 8, 8, 10);
  const fs::path gif = dir_ / "x.gif";
  auto none = write_sequence_gif({}, gif, 180);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "cannot build GOES sequence GIF without artifacts");
  // Two artifacts, but only one of the first one's product.
  auto single = write_sequence_gif({artifact("a", 0, one), artifact("b", 0, one)}, gif, 180);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().message(), "GOES sequence GIF requires at least two frames for one product");
  EXPECT_EQ(single.error().kind(), GoesError::Kind::InvalidData);
  // A frame that cannot be read fails the GIF and leaves no file, not even a partial one.
  auto missing = write_sequence_gif({artifact("a", 0, one), artifact("a", 1, dir_ / "gone.png")}, gif, 180);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), GoesError::Kind::Io);
  // This path exists but is a folder, so a test for existence alone would not catch it.
  auto folder = write_sequence_gif({artifact("a", 0, one), artifact("a", 1, dir_)}, gif, 180);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), GoesError::Kind::Io);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // writer reads it.
  std::ofstream(dir_ / "junk.png") << "not a png";
  auto junk = write_sequence_gif({artifact("a", 0, one), artifact("a", 1, dir_ / "junk.png")}, gif, 180);
  ASSERT_FALSE(junk);
  EXPECT_NE(junk.error().message().find("PNG decode error"), std::string::npos) << junk.error().message();
  // All five attempts used this same path, so one check at the end covers them all.
  EXPECT_FALSE(fs::exists(gif));
}

}  // namespace
}  // namespace velmor::products
