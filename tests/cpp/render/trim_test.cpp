/*
 * Checks the passes that cut empty rows above and below a canvas's content and that centre the
 * content sideways. Both tell content from background by a summed channel difference of more than
 * 6, and both return the canvas unchanged when there is nothing to do. Small canvases with a few
 * set pixels give exact expected rows and columns, and a slow scan of random canvases serves as
 * the reference for the in-place centring.
 */
#include "velmor/render/raster/trim.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace velmor::render {
namespace {

// Kept a little below 255 so that test pixels can also be lighter than the background.
constexpr Rgba bg = pack_rgba(250, 250, 250, 255);
constexpr Rgba ink = pack_rgba(10, 20, 30, 255);

// Puts one ink pixel in the middle column of each given row, which must be less than h. For the
// width of 9 used below that is column 4.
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
  // Rows 10 to 40 keep 8 to 42, so 42 - 8 + 1 = 35 rows with the content at row 2. With content
  // from row 1 only one row of margin exists above, giving rows 0 to 42, and a margin is never
  // added.
  for (const Case c :
       {Case{10, 40, 100, 35, 2}, Case{1, 40, 100, 43, 1}, Case{10, 99, 100, 92, 2}, Case{0, 99, 100, 100, 0}}) {
    const RgbaCanvas out = trim_vertical_whitespace(with_rows(9, c.height, {c.first, c.last}), bg);
    EXPECT_EQ(out.height, c.out_height) << c.first;
    EXPECT_EQ(out.width, 9u);
    EXPECT_EQ(out.pixel(4, c.content_row_out), ink) << c.first;
  }
  const RgbaCanvas plain(9, 9, bg);
  // A canvas without content is returned whole, not cut to nothing.
  EXPECT_EQ(trim_vertical_whitespace(plain, bg).pixels, plain.pixels);
}

TEST(TrimVerticalWhitespace, ToleranceOfSix) {
  RgbaCanvas c(4, 10, bg);
  // The channel differences are summed: 3 + 3 + 0 = 6, and below 4 + 3 + 0 = 7.
  c.set_pixel(1, 5, pack_rgba(247, 247, 250, 255));  // 6 away: background
  EXPECT_TRUE(row_matches_background(c, 5, bg));
  EXPECT_EQ(trim_vertical_whitespace(c, bg).height, 10u);
  c.set_pixel(1, 5, pack_rgba(246, 247, 250, 255));  // 7 away: content
  EXPECT_FALSE(row_matches_background(c, 5, bg));
  // Row 5 with two rows on either side: 3 to 7.
  EXPECT_EQ(trim_vertical_whitespace(c, bg).height, 5u);
}

TEST(CenterContentHorizontally, ShiftsByHalfTheMarginDifference) {
  struct Case {
    std::uint32_t left, right;
    std::int32_t shift;
  };
  // For 10 and 79 the margins are 10 and 99 - 79 = 20, so the shift is half of 10. For 12 and 90
  // they are 12 and 9, and -3 / 2 truncates to -1. Differences of one pixel move nothing.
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
    // When the content moves, pixels that don't count as content are not carried along.
    EXPECT_EQ(out.pixel(50, 0), bg);
    EXPECT_EQ(out.pixel(51, 2), bg);
  }
  const RgbaCanvas plain(9, 9, ink);
  EXPECT_EQ(center_content_horizontally(plain, ink).pixels, plain.pixels);
}

// The pass reads rows only near the content found so far; a plain scan of
// every pixel is the reference, on canvases whose content starts and ends in
// different rows, lies in one row's middle only, or is faint or near the
// background.
TEST(CenterContentHorizontally, EqualsAScanOfEveryPixel) {
  const auto reference = [](const RgbaCanvas& in, Rgba color) {
    // Starts inverted; right stays -1 when no pixel is content.
    std::int64_t left = in.width, right = -1;
    const auto content = [&](std::uint32_t x, std::uint32_t y) {
      const Rgba p = in.pixel(x, y);
      const int d = std::abs(int(red_of(p)) - int(red_of(color))) + std::abs(int(green_of(p)) - int(green_of(color))) +
                    std::abs(int(blue_of(p)) - int(blue_of(color))) + std::abs(int(alpha_of(p)) - int(alpha_of(color)));
      // Both conditions must hold: a nearly transparent pixel is no content however far its colour
      // is from the background.
      return alpha_of(p) >= 7 && d > 6;
    };
    for (std::uint32_t y = 0; y < in.height; ++y)
      for (std::uint32_t x = 0; x < in.width; ++x)
        if (content(x, y)) {
          left = std::min<std::int64_t>(left, x);
          right = std::max<std::int64_t>(right, x);
        }
    RgbaCanvas out = in;
    // Right margin minus left margin. Within one pixel the input is returned as it is, faint
    // pixels included.
    const std::int64_t d = (std::int64_t(in.width) - 1 - right) - left;
    if (right < 0 || (d >= -1 && d <= 1)) return out;
    // Starts again from plain background, so nothing remains at the old place of the content.
    out = RgbaCanvas(in.width, in.height, color);
    for (std::uint32_t y = 0; y < in.height; ++y)
      for (std::uint32_t x = 0; x < in.width; ++x) {
        const std::int64_t to = std::int64_t(x) + d / 2;
        if (to >= 0 && to < std::int64_t(in.width) && content(x, y))
          out.set_pixel(std::uint32_t(to), y, in.pixel(x, y));
      }
    return out;
  };
  std::uint32_t seed = 7;
  // A fixed seed repeats the same sequence on every run. The unsigned product wraps by definition,
  // and the lowest 8 bits are dropped because they vary least in this kind of generator.
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
  // Content and not on either side of each threshold: distance 6 and 7 (below
  // and above the background), alpha 6 and 7.
  const Rgba looks[] = {ink,
                        pack_rgba(0, 0, 0, 6),
                        pack_rgba(0, 0, 0, 7),
                        pack_rgba(244, 250, 250, 255),
                        pack_rgba(243, 250, 250, 255),
                        pack_rgba(252, 253, 251, 255),
                        pack_rgba(252, 253, 252, 255),
                        pack_rgba(30, 90, 200, 128)};
  for (int trial = 0; trial < 300; ++trial) {
    const std::uint32_t w = 3 + next() % 40, h = 1 + next() % 6;
    RgbaCanvas in(w, h, bg);
    // Between 0 and 8 pixels, so canvases with no content occur too.
    for (std::uint32_t k = next() % 9; k > 0; --k)
      in.set_pixel(next() % w, next() % h, looks[next() % std::size(looks)]);
    // Works on a copy, as the reference still needs the untouched input.
    RgbaCanvas out = in;
    center_content_horizontally_in_place(out, bg);
    ASSERT_EQ(out.pixels, reference(in, bg).pixels) << trial;
  }
}

}  // namespace
}  // namespace velmor::render
