/*
 * Tests the two steps that work on a finished canvas: the Lanczos resize and the sharpening of its
 * interior. Small canvases with known pixels go in, and the results are compared exactly or, along
 * a seam, by order. Uniform input, equal sizes, an empty source and canvases too small to sharpen
 * cover the edge cases.
 */
#include "velmor/render/raster/resample.hpp"

#include <gtest/gtest.h>

namespace velmor::render {
namespace {

TEST(Lanczos3Resize, UniformStaysUniformAndSameSizeIsACopy) {
  const RgbaCanvas src(40, 30, pack_rgba(200, 100, 50, 255));
  const RgbaCanvas out = lanczos3_resize(src, 20, 15);
  ASSERT_EQ(out.width, 20u);
  ASSERT_EQ(out.height, 15u);
  // Exact equality needs weights that sum to one for every output pixel, including those near the
  // border.
  for (std::uint32_t y = 0; y < 15; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) ASSERT_EQ(out.pixel(x, y), pack_rgba(200, 100, 50, 255));
  RgbaCanvas varied(5, 4);
  // The largest red is 19 * 12 = 228, which fits in a byte, so all 20 pixels differ and a
  // misplaced one would show.
  for (std::uint32_t i = 0; i < 20; ++i) varied.set_pixel(i % 5, i / 5, pack_rgba(std::uint8_t(i * 12), 3, 9, 255));
  EXPECT_EQ(lanczos3_resize(varied, 5, 4).pixels, varied.pixels);
  const RgbaCanvas empty;
  // An empty source gives a canvas of the requested size filled with zeros: 3 * 2 pixels of 4
  // bytes make the 24.
  const RgbaCanvas blank = lanczos3_resize(empty, 3, 2);
  EXPECT_EQ(blank.pixels, std::vector<std::uint8_t>(24, 0));
}

TEST(Lanczos3Resize, HalvingAnEdgeGivesAMidToneAndKeepsTheSides) {
  // Left half black, right half white, halved: the far columns keep their
  // colour, the seam lies between and overshoot is clamped.
  RgbaCanvas src(40, 4, pack_rgba(0, 0, 0, 255));
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 20; x < 40; ++x) src.set_pixel(x, y, pack_rgba(255, 255, 255, 255));
  const RgbaCanvas out = lanczos3_resize(src, 20, 2);
  EXPECT_EQ(red_of(out.pixel(0, 0)), 0);
  EXPECT_EQ(red_of(out.pixel(19, 1)), 255);
  // At half size, column 9 covers source columns 18 and 19 and column 10 covers 20 and 21, so the
  // seam falls between them.
  EXPECT_LT(red_of(out.pixel(9, 0)), red_of(out.pixel(10, 0)));
  EXPECT_EQ(alpha_of(out.pixel(9, 0)), 255);
}

TEST(SharpenInterior, EdgesComeFromTheDownsampledImageAndSmallCanvasesStay) {
  // The ring keeps its pixels (no transparent border), a uniform interior is
  // unchanged (1.88 - 4 x 0.22 = 1), and a spike is raised and clamped.
  RgbaCanvas src(5, 4, pack_rgba(100, 100, 100, 255));
  RgbaCanvas out = sharpen_interior(src);
  EXPECT_EQ(out.pixels, src.pixels);
  // Each channel tests one case: red overshoots, blue undershoots, and green equals its neighbours
  // and stays 100.
  src.set_pixel(2, 2, pack_rgba(200, 100, 0, 255));
  out = sharpen_interior(src);
  EXPECT_EQ(out.pixel(2, 2), pack_rgba(255, 100, 0, 255));  // 1.88*200-88 clamped; 0*1.88-88 clamped
  EXPECT_EQ(red_of(out.pixel(2, 1)), 78);                   // 1.88*100 - 0.22*(100+200+100+100)
  for (std::uint32_t x = 0; x < 5; ++x) {
    EXPECT_EQ(out.pixel(x, 0), src.pixel(x, 0));
    EXPECT_EQ(out.pixel(x, 3), src.pixel(x, 3));
  }
  EXPECT_EQ(out.pixel(0, 2), src.pixel(0, 2));
  EXPECT_EQ(out.pixel(4, 2), src.pixel(4, 2));
  // With a side below 3 each pixel lies on the ring, so nothing is sharpened.
  for (auto [w, h] : {std::pair{2u, 5u}, {5u, 2u}, {1u, 1u}}) {
    RgbaCanvas small(w, h);
    for (std::uint32_t i = 0; i < w * h; ++i) small.set_pixel(i % w, i / w, pack_rgba(std::uint8_t(i * 40), 7, 7, 255));
    EXPECT_EQ(sharpen_interior(small).pixels, small.pixels) << w << "x" << h;
  }
}

}  // namespace
}  // namespace velmor::render
