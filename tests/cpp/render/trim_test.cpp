#include "velmor/render/raster/trim.hpp"

#include <gtest/gtest.h>

namespace velmor::render {
namespace {

constexpr Rgba bg = pack_rgba(250, 250, 250, 255);
constexpr Rgba ink = pack_rgba(10, 20, 30, 255);

RgbaCanvas with_rows(std::uint32_t w, std::uint32_t h, std::initializer_list<std::uint32_t> rows) {
  RgbaCanvas c(w, h, bg);
  for (std::uint32_t y : rows) c.set_pixel(w / 2, y, ink);
  return c;
}

TEST(TrimVerticalWhitespace, KeepsTwoRowsOfMarginAndLeavesWhatHasNothingToCut) {
  struct Case {
    std::uint32_t first, last, height, out_height;
    std::uint32_t content_row_out;
  };
  for (const Case c :
       {Case{10, 40, 100, 35, 2}, Case{1, 40, 100, 43, 1}, Case{10, 99, 100, 92, 2}, Case{0, 99, 100, 100, 0}}) {
    const RgbaCanvas out = trim_vertical_whitespace(with_rows(9, c.height, {c.first, c.last}), bg);
    EXPECT_EQ(out.height, c.out_height) << c.first;
    EXPECT_EQ(out.width, 9u);
    EXPECT_EQ(out.pixel(4, c.content_row_out), ink) << c.first;
  }
  const RgbaCanvas plain(9, 9, bg);
  EXPECT_EQ(trim_vertical_whitespace(plain, bg).pixels, plain.pixels);
}

TEST(TrimVerticalWhitespace, ToleranceOfSix) {
  RgbaCanvas c(4, 10, bg);
  c.set_pixel(1, 5, pack_rgba(247, 247, 250, 255));  // 6 away: background
  EXPECT_TRUE(row_matches_background(c, 5, bg));
  EXPECT_EQ(trim_vertical_whitespace(c, bg).height, 10u);
  c.set_pixel(1, 5, pack_rgba(246, 247, 250, 255));  // 7 away: content
  EXPECT_FALSE(row_matches_background(c, 5, bg));
  EXPECT_EQ(trim_vertical_whitespace(c, bg).height, 5u);
}

TEST(CenterContentHorizontally, ShiftsByHalfTheMarginDifference) {
  struct Case {
    std::uint32_t left, right;
    std::int32_t shift;
  };
  for (const Case c : {Case{10, 79, 5}, Case{10, 88, 0}, Case{11, 89, 0}, Case{12, 90, -1}}) {
    RgbaCanvas in(100, 3, bg);
    in.set_pixel(c.left, 1, ink);
    in.set_pixel(c.right, 1, ink);
    in.set_pixel(50, 0, pack_rgba(0, 0, 0, 6));          // faint: not content
    in.set_pixel(51, 2, pack_rgba(247, 250, 250, 255));  // near the background
    const RgbaCanvas out = center_content_horizontally(in, bg);
    if (c.shift == 0) {
      EXPECT_EQ(out.pixels, in.pixels) << c.left;
      continue;
    }
    EXPECT_EQ(out.pixel(std::uint32_t(std::int32_t(c.left) + c.shift), 1), ink) << c.left;
    EXPECT_EQ(out.pixel(std::uint32_t(std::int32_t(c.right) + c.shift), 1), ink) << c.left;
    EXPECT_EQ(out.pixel(50, 0), bg);
    EXPECT_EQ(out.pixel(51, 2), bg);
  }
  const RgbaCanvas plain(9, 9, ink);
  EXPECT_EQ(center_content_horizontally(plain, ink).pixels, plain.pixels);
}

}  // namespace
}  // namespace velmor::render
