/*
 * Checks the colour bar from its arithmetic to its pixels: which ticks a range of levels gets,
 * which colour a position along the bar has, what draw_colorbar paints, and where colorbar_box
 * puts a compact bar. The drawing cases build a state with bar_state and a layout with bar_layout,
 * paint on a white canvas and read single pixels back. Their coordinates are worked out from the
 * bar's origin and length, so changing a layout number means recomputing the columns and rows
 * below it.
 */
#include "velmor/render/chrome/colorbar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "velmor/render/raster/draw.hpp"
#include "velmor/render/text/text.hpp"

namespace velmor::render {
namespace {

constexpr Rgba white = pack_rgba(255, 255, 255);
constexpr Rgba red = pack_rgba(200, 0, 0);
constexpr Rgba green = pack_rgba(0, 160, 0);
constexpr Rgba blue = pack_rgba(0, 0, 220);

struct TickCase {
  const char* name;
  double first, last;
  // Empty lets colorbar_ticks choose a rounded step from the range.
  std::optional<double> step;
  std::size_t count;
  double expected_step;             // between consecutive ticks
  std::vector<std::string> labels;  // of the first and last tick
};

TEST(ColorbarTicks, RoundedAndGivenSteps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A given step is used only if it is positive and leaves a reasonable number of ticks; otherwise
  // the result is the same as with no step. Over 0..8000 a step of 1e-9 would mean 8e12 ticks.
  const TickCase cases[] = {
      {"0..8000 rounds to 1000", 0, 8000, std::nullopt, 9, 1000, {"0", "8000"}},
      {"-300..0 rounds to 20", -300, 0, std::nullopt, 16, 20, {"-300", "0"}},
      {"0..1.1 rounds to 0.1, last by repeated addition", 0, 1.1, std::nullopt, 12, 0.1, {"0", "1.1"}},
      {"a given step of 5 over 0..60", 0, 60, 5.0, 13, 5, {"0", "60"}},
      {"a step of 0 is not taken", 0, 8000, 0.0, 9, 1000, {"0", "8000"}},
      {"a negative step is not taken", 0, 8000, -5.0, 9, 1000, {"0", "8000"}},
      {"a NaN step is not taken", 0, 8000, nan, 9, 1000, {"0", "8000"}},
      {"a step crowding the bar is not taken", 0, 8000, 1e-9, 9, 1000, {"0", "8000"}},
  };
  for (const TickCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> levels{c.first, (c.first + c.last) / 2, c.last};
    const std::vector<double> ticks = colorbar_ticks(levels, c.step);
    ASSERT_EQ(ticks.size(), c.count);
    // Ticks come from repeated addition, so their spacing is compared with a tolerance. The labels
    // are compared as text, where the tiny error in the last tick no longer shows.
    for (std::size_t k = 1; k < ticks.size(); ++k) EXPECT_NEAR(ticks[k] - ticks[k - 1], c.expected_step, 1e-9);
    EXPECT_EQ(format_label_value(ticks.front()), c.labels[0]);
    EXPECT_EQ(format_label_value(ticks.back()), c.labels[1]);
  }
  // Equal ends give one tick at that value, and a NaN end gives none.
  EXPECT_EQ(colorbar_ticks(std::vector<double>{5, 5}, std::nullopt), std::vector<double>{5});
  EXPECT_TRUE(colorbar_ticks(std::vector<double>{nan, 1}, std::nullopt).empty());
  // A step too small to move a large value ends the list instead of looping.
  EXPECT_EQ(colorbar_ticks(std::vector<double>{1e20, 1e20}, 1.0).size(), 1u);
}

TEST(ColorbarSample, BlendsNeighboursAndRefusesBadLevels) {
  const std::vector<Rgba> bw{pack_rgba(0, 0, 0, 0), white};
  // Unlike interpolate_colors, this blend includes alpha: halfway between 0 and 255 is 127.5,
  // rounded to 128 in all four channels. Positions outside 0 to 1 are held to the ends.
  EXPECT_EQ(colorbar_sample(std::vector<double>{0, 10}, bw, 0.5), pack_rgba(128, 128, 128, 128));
  EXPECT_EQ(colorbar_sample(std::vector<double>{0, 10}, bw, -1.0), bw[0]);
  EXPECT_EQ(colorbar_sample(std::vector<double>{0, 10}, bw, 2.0), white);
  // More levels than colours: both ends of the last interval take the last colour.
  EXPECT_EQ(colorbar_sample(std::vector<double>{0, 1, 2}, std::vector<Rgba>{red, green}, 0.75), green);
  // A lone colour needs no neighbour. Below, a range of zero width or an empty colour list gives
  // 0, which is fully transparent.
  EXPECT_EQ(colorbar_sample(std::vector<double>{0, 10}, std::vector<Rgba>{red}, 0.3), red);
  EXPECT_EQ(colorbar_sample(std::vector<double>{3, 3}, bw, 0.5), 0u);
  EXPECT_EQ(colorbar_sample(std::vector<double>{0, 10}, std::vector<Rgba>{}, 0.5), 0u);
}

// A baseline-styled state with the given bar levels and colours, stepped.
MapRenderState bar_state(std::vector<double> levels, std::vector<Rgba> colors, bool vertical = false) {
  // Continuous fill, tick step and frame mode keep their defaults; cases that need them set them
  // on the returned state.
  MapRenderState s;
  s.layout_style = chrome_style(PlotStyle::Baseline, VisualMode::FilledMeteorology);
  s.layout_style.vertical_colorbar = vertical;
  s.color_lookup.bar_levels = std::move(levels);
  s.color_lookup.bar_colors = std::move(colors);
  s.colorbar = true;
  return s;
}

MapLayout bar_layout(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t band = 20) {
  // Leaves the map rectangle unset, since only the compact placement case needs it. The band is
  // the height above a horizontal bar that is meant for labels.
  MapLayout l;
  l.colorbar_x = x;
  l.colorbar_y = y;
  l.colorbar_w = w;
  l.colorbar_h = h;
  l.text_step = 3;
  l.label_band = band;
  return l;
}

// Covers full rows from y0 up to but not including y1.
bool rows_unchanged(const RgbaCanvas& c, std::uint32_t y0, std::uint32_t y1, Rgba color) {
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x)
      if (c.pixel(x, y) != color) return false;
  return true;
}

// Expected value of one channel when a translucent colour is laid over an opaque one: alpha 0
// keeps the base, 255 gives the top colour, and halves round away from zero.
std::uint8_t over(std::uint8_t base, std::uint8_t top, std::uint8_t alpha) {
  const double a = alpha / 255.0;
  return std::uint8_t(std::round(base * (1.0 - a) + top * a));
}

TEST(DrawColorbar, HorizontalSteppedFillSeparatorsOutlineAndTicks) {
  RgbaCanvas c(120, 60, white);
  // Width on the bar follows the values and not the number of intervals: over 100 pixels red and
  // green get 25 each and blue, from 2 to 4, gets 50.
  const MapRenderState s = bar_state({0, 1, 2, 4}, {red, green, blue});
  draw_colorbar(c, bar_layout(10, 40, 100, 10), s, std::nullopt);
  const Rgba outline = s.layout_style.colorbar_outline_color;
  const Rgba tick = s.layout_style.colorbar_tick_color;

  EXPECT_EQ(c.pixel(22, 45), red);  // t = 0.125, value 0.5
  EXPECT_EQ(c.pixel(40, 45), green);
  EXPECT_EQ(c.pixel(80, 45), blue);
  // Separators at levels 1 and 2 (columns 35 and 60), inside the outline.
  const Rgba sep = s.layout_style.colorbar_separator_color;
  // Separators are blended over the colour on their right. Column 35 is the first green one and
  // column 60 the first blue one, so the two expected values start from different bases.
  const Rgba on_green = pack_rgba(over(0, red_of(sep), alpha_of(sep)), over(160, green_of(sep), alpha_of(sep)),
                                  over(0, blue_of(sep), alpha_of(sep)));
  EXPECT_EQ(c.pixel(35, 45), on_green);
  EXPECT_EQ(c.pixel(60, 41), pack_rgba(over(0, red_of(sep), alpha_of(sep)), over(0, green_of(sep), alpha_of(sep)),
                                       over(220, blue_of(sep), alpha_of(sep))));
  EXPECT_EQ(c.pixel(36, 45), green);
  // The outline, one pixel all round.
  for (auto [x, y] : {std::pair{10u, 40u}, {109u, 49u}, {10u, 45u}, {109u, 45u}, {22u, 40u}, {80u, 49u}})
    EXPECT_EQ(c.pixel(x, y), outline) << x << "," << y;
  // Ticks every 0.5 from 0 to 4, three pixels above the bar; 0.5 lands on
  // 12.5 pixels, rounded away from zero.
  for (std::uint32_t x : {10u, 23u, 60u, 110u})
    for (std::uint32_t y : {37u, 38u, 39u}) EXPECT_EQ(c.pixel(x, y), tick) << x << "," << y;
  // The tick for 0.5 is at 10 + 12.5 = 22.5 and goes to column 23, so 22 must stay white. The tick
  // for 4 lands on 110, one column past the bar's last pixel.
  EXPECT_EQ(c.pixel(22, 38), white);
  EXPECT_FALSE(rows_unchanged(c, 20, 37, white)) << "labels sit a label band above the bar";
  EXPECT_TRUE(rows_unchanged(c, 0, 20, white));
}

TEST(DrawColorbar, TwoLevelsHaveNoSeparatorsAndContinuousFillBlends) {
  RgbaCanvas stepped(120, 60, white);
  draw_colorbar(stepped, bar_layout(10, 40, 100, 10), bar_state({0, 4}, {red, blue}), std::nullopt);
  // Two levels form a single interval, which takes the first colour, so blue never appears in a
  // stepped bar. The end columns are skipped because the outline covers them.
  for (std::uint32_t x = 11; x < 109; ++x) EXPECT_EQ(stepped.pixel(x, 45), red) << x;

  RgbaCanvas smooth(120, 60, white);
  MapRenderState s = bar_state({0, 4}, {red, blue});
  s.continuous_colorbar = true;
  draw_colorbar(smooth, bar_layout(10, 40, 100, 10), s, std::nullopt);
  // A pixel is sampled at its centre: column 59 is 49.5 pixels into the bar, hence 0.495.
  EXPECT_EQ(smooth.pixel(59, 45), colorbar_sample(std::vector<double>{0, 4}, std::vector<Rgba>{red, blue}, 0.495));
  EXPECT_NE(smooth.pixel(59, 45), red);
}

TEST(DrawColorbar, EqualEndsPaintTransparentWithOutlineOnly) {
  RgbaCanvas c(120, 60, white);
  const MapRenderState s = bar_state({5, 5}, {red});
  draw_colorbar(c, bar_layout(10, 40, 100, 10), s, std::nullopt);
  // The fill replaces the canvas pixel instead of blending with it; a blended transparent colour
  // would have left white.
  EXPECT_EQ(c.pixel(50, 45), 0u);
  EXPECT_EQ(c.pixel(10, 40), s.layout_style.colorbar_outline_color);
  // colorbar_ticks returns one tick for equal levels, so draw_colorbar itself has to leave out the
  // mark and its label.
  EXPECT_TRUE(rows_unchanged(c, 0, 40, white)) << "no tick marks and no labels";
}

TEST(DrawColorbar, LowBarHasNoTicksAndWideLabelsAreLeftOut) {
  RgbaCanvas low(120, 30, white);
  // The bar starts at row 3 with no label band, leaving only rows 0 to 2 above it, and these must
  // stay untouched.
  draw_colorbar(low, bar_layout(10, 3, 100, 10, 0), bar_state({0, 4}, {red}), std::nullopt);
  EXPECT_TRUE(rows_unchanged(low, 0, 3, white));

  // Every label of 1000..9000 is wider than a 10-pixel bar.
  RgbaCanvas narrow(40, 60, white);
  draw_colorbar(narrow, bar_layout(10, 40, 10, 10), bar_state({1000, 9000}, {red}), std::nullopt);
  // Stops at row 37 because rows 37 to 39 are where tick marks go; only the labels are ruled out.
  EXPECT_TRUE(rows_unchanged(narrow, 0, 37, white));
}

TEST(DrawColorbar, CloseVerticalLabelsKeepTheUpperOne) {
  // Ticks 0 and 90 on a 30-pixel bar: their labels collide, so only the
  // upper one (90) is drawn, at the bar's top.
  const MapLayout layout = bar_layout(10, 100, 10, 30);
  MapRenderState s = bar_state({0, 100}, {red}, true);
  // Values grow upwards: 90 of 100 is 27 pixels above the bottom at row 130, which is row 103.
  s.tick_step = 90.0;
  RgbaCanvas got(100, 200, white);
  draw_colorbar(got, layout, s, std::nullopt);
  RgbaCanvas want(100, 200, white);
  draw_text(want, "90", 10 + 10 + 18, 100, s.layout_style.colorbar_label_color, 3, 1.0f, false);
  // Starts at column 24 because the reference canvas holds only the label, while the bar and its
  // tick marks take columns 10 to 23.
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 24; x < 100; ++x) ASSERT_EQ(got.pixel(x, y), want.pixel(x, y)) << x << "," << y;
  // Tick marks: four pixels right of the bar at rows 130 (0) and 103 (90).
  for (std::uint32_t x = 20; x < 24; ++x) {
    EXPECT_EQ(got.pixel(x, 130), s.layout_style.colorbar_tick_color);
    EXPECT_EQ(got.pixel(x, 103), s.layout_style.colorbar_tick_color);
  }
}

TEST(ColorbarBox, CompactBarFitsUnderTheInsetFrame) {
  const RgbaCanvas c(400, 300);
  MapLayout l = bar_layout(30, 200, 180, 12);
  l.map_x = 10;
  l.map_y = 10;
  l.map_w = 200;
  l.map_h = 100;
  MapRenderState s = bar_state({0, 1}, {red});
  // Measured from the map's corner, so with the map at 10 the frame runs from 15 to 204 across and
  // ends at row 104.
  const DomainRect inset{5, 194, 5, 94};
  // The last two numbers are the exclusive right and bottom ends: 30 + 180 = 210 and 200 + 12 =
  // 212.
  EXPECT_EQ(colorbar_box(c, l, s, inset), (ColorbarBox{30, 200, 180, 12, 210, 212})) << "no frame mode";
  s.frame_mode = FrameMode{};
  s.compact_colorbar = true;
  // Frame from 15 to 204: inset min(189 / 4, 30 - 10) = 20.
  EXPECT_EQ(colorbar_box(c, l, s, inset), (ColorbarBox{35, 132, 149, 12, 184, 144}));
  s.layout_style.vertical_colorbar = true;
  EXPECT_EQ(colorbar_box(c, l, s, inset).x0, 30) << "a vertical bar keeps its place";
}

}  // namespace
}  // namespace velmor::render
