#include "velmor/sounding/render/canvas.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmor::sounding {
namespace {

constexpr Rgba kBlack = pack_rgba(0, 0, 0);
constexpr Rgba kRed = pack_rgba(255, 0, 0);

Rgba at(const SoundingCanvas& c, int x, int y) { return c.pixel(std::uint32_t(x), std::uint32_t(y)); }

// Pixels that differ from the fill.
int inked(const SoundingCanvas& c, Rgba fill = kBlack) {
  int n = 0;
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x) n += c.pixel(x, y) != fill;
  return n;
}

TEST(SoundingCanvas, NewFillsEveryByteAndPacksRedLowest) {
  SoundingCanvas c(3, 2, pack_rgba(10, 10, 22, 40));
  EXPECT_EQ(pack_rgba(10, 10, 22), 0xFF160A0Au);
  EXPECT_EQ(c.pixels.size(), 24u);
  EXPECT_EQ(c.pixels[0], 10);
  EXPECT_EQ(c.pixels[2], 22);
  EXPECT_EQ(c.pixels[3], 40);
}

TEST(SoundingCanvas, BlendPixelCases) {
  struct Case {
    int x, y;
    Rgba color;
    Rgba expected_at_1_1;
  } cases[] = {
      {1, 1, pack_rgba(1, 2, 3), pack_rgba(1, 2, 3)},
      {1, 1, pack_rgba(255, 0, 0, 128), pack_rgba(128, 0, 0)},
      {1, 1, pack_rgba(255, 0, 0, 0), pack_rgba(0, 0, 0, 7)},
      {2, 1, kRed, pack_rgba(0, 0, 0, 7)},   // x = width
      {1, -1, kRed, pack_rgba(0, 0, 0, 7)},  // y = -1
  };
  for (const Case& k : cases) {
    SoundingCanvas c(2, 2, pack_rgba(0, 0, 0, 7));
    c.blend_pixel(k.x, k.y, k.color);
    EXPECT_EQ(at(c, 1, 1), k.expected_at_1_1) << k.x << "," << k.y;
    if (k.x != 1 || k.y != 1) {
      EXPECT_EQ(inked(c, pack_rgba(0, 0, 0, 7)), 0);
    }
  }
}

TEST(SoundingCanvas, LinesFollowTheirPixelRules) {
  {
    SoundingCanvas c(20, 20, kBlack);
    c.draw_line(0.0, 5.0, 10.0, 5.0, kRed);
    for (int x = 0; x <= 10; ++x) EXPECT_EQ(at(c, x, 5), kRed) << x;
    EXPECT_EQ(inked(c), 11);
  }
  {
    SoundingCanvas c(20, 20, kBlack);
    c.draw_line(0, 0, 10, 10, kRed);
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(at(c, i, i), kRed);
    EXPECT_EQ(inked(c), 11);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (auto [x1, y1] : {std::pair{20000.0, 0.0}, std::pair{nan, 3.0}}) {
    SoundingCanvas c(20, 20, kBlack);
    c.draw_line(0, 0, x1, y1, kRed);
    EXPECT_EQ(inked(c), 0);
  }
  SoundingCanvas c(20, 20, kBlack);
  c.draw_line_int(3, 3, 3, 3, pack_rgba(255, 0, 0, 128));
  EXPECT_EQ(at(c, 3, 3), pack_rgba(128, 0, 0));
  EXPECT_EQ(inked(c), 1);
}

TEST(SoundingCanvas, DashedLineRestartsEachShiftedCopy) {
  SoundingCanvas c(40, 20, kBlack);
  c.draw_dashed_line(2, 10, 28, 10, kRed, 2, 8, 5);
  for (int row : {9, 10, 11}) {
    std::string seen;
    for (int x = 0; x < 40; ++x) seen += at(c, x, row) == kRed ? '#' : '.';
    EXPECT_EQ(seen, std::string("..#########....#########................")) << row;
  }
  EXPECT_EQ(inked(c), 54);
}

TEST(SoundingCanvas, ShapesDegenerateAndTiny) {
  SoundingCanvas c(10, 10, kBlack);
  c.fill_triangle(0, 0, 4, 4, 8, 8, kRed);
  EXPECT_EQ(inked(c), 0);
  c.fill_circle(5, 5, -1, kRed);
  EXPECT_EQ(inked(c), 0);
  // Radius 0: the one centre pixel, blended four times.
  c.fill_circle(5, 5, 0, pack_rgba(255, 0, 0, 128));
  EXPECT_EQ(inked(c), 1);
  EXPECT_EQ(at(c, 5, 5), pack_rgba(239, 0, 0));
}

// Barbs whose wind blows toward the bottom of the canvas (v > 0 there): the staff runs up from
// the base at row 50 to the tip at row 25, flags lie to its right.
TEST(SoundingCanvas, WindBarbFlagsBySpeed) {
  {
    SoundingCanvas c(40, 40, kBlack);
    c.draw_wind_barb(20, 20, 0, 2.4, kRed, 20, 1);
    EXPECT_EQ(inked(c), 21);  // the radius-2 disc
  }
  // Rows that hold ink right of the staff, for each speed.
  const auto flag_rows = [](double speed) {
    SoundingCanvas c(60, 60, kBlack);
    c.draw_wind_barb(30, 50, 0, speed, kRed, 25, 1);
    EXPECT_EQ(at(c, 30, 50), kRed);
    EXPECT_EQ(at(c, 30, 25), kRed);
    std::string rows;
    for (int y = 0; y < 60; ++y) {
      bool any = false;
      for (int x = 32; x < 60; ++x) any |= at(c, x, y) != kBlack;
      rows += any ? '#' : '.';
    }
    return rows;
  };
  // 2.5 kt: one half barb 1.5 spacings (6 px) below the tip at row 31, leaning up to 29.4.
  EXPECT_EQ(flag_rows(2.5).substr(24, 10), ".....###..");
  // 47.5 kt rounds to 50: one pennant at the tip, its edges three lines thick (from row 24).
  EXPECT_EQ(flag_rows(47.5).find('#'), 24u);
  // 65 kt: pennant, then a full barb and a half barb further down the staff.
  const std::string fast = flag_rows(65.0);
  EXPECT_NE(fast.find('#', 36), std::string::npos);
  EXPECT_EQ(fast.find('#', 44), std::string::npos);
}

TEST(SoundingCanvas, BitmapFontAndWidths) {
  EXPECT_EQ(SoundingCanvas::text_width("", 2), 0);
  EXPECT_EQ(detail::text_width_bitmap("LCL", 2), 46);
  EXPECT_EQ(bitmap_glyph_rows(U'a'), bitmap_glyph_rows(U'A'));
  EXPECT_EQ(bitmap_glyph_rows(U'{'), (std::array<std::uint16_t, 10>{}));
  EXPECT_EQ(bitmap_glyph_rows(U'0')[3], 0x45);
  SoundingCanvas lower(40, 12, kBlack), upper(40, 12, kBlack), brace(40, 12, kBlack);
  detail::draw_text_bitmap(lower, "abc", 0, 0, kRed, 1);
  detail::draw_text_bitmap(upper, "ABC", 0, 0, kRed, 1);
  detail::draw_text_bitmap(brace, "{A", 0, 0, kRed, 1);
  EXPECT_EQ(lower.pixels, upper.pixels);
  // "{" draws nothing but the pen still moves: the A sits at x 8 (its apex at column 8 + 2).
  EXPECT_EQ(at(brace, 8 + 3, 0), kRed);
  EXPECT_EQ(at(brace, 3, 0), kBlack);
}

TEST(SoundingCanvas, TrueTypeTextFollowsTheScaleRule) {
  ASSERT_TRUE(sounding_font_available());
  // Source Sans 3: 1000 units per em, ascender 1000, descender -326, so 22 px puts the
  // baseline 16.59 px below the line top; an "H" has ink only above it.
  SoundingCanvas c(60, 40, kBlack);
  c.draw_text("H", 5, 5, kRed, 1);
  int bottom = -1, top = 100;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x)
      if (at(c, x, y) != kBlack) {
        bottom = std::max(bottom, y);
        top = std::min(top, y);
      }
  EXPECT_EQ(bottom, 21);  // row 5 + 16.59 holds the baseline
  EXPECT_GE(top, 8);
  EXPECT_GT(SoundingCanvas::text_width("HH", 2), SoundingCanvas::text_width("HH", 1));
}

}  // namespace
}  // namespace velmor::sounding
