/*
 * Pins down the pixel geometry of a map figure: where the map, colour bar, title rows and label
 * band fall for a given canvas size, plot style and scale. A scale is worked out or clamped first,
 * the text step and margins follow from it, and the map gets what the header and bar leave. The
 * table cases run without faces so that exact integers can be expected, while a separate test
 * takes its row heights from the embedded faces. The last test checks that the aspect ratio
 * helpers, which take no style argument, agree with a layout computed for the style named in the
 * environment.
 */
#include "velmor/render/projection/layout.hpp"

#include "scoped_env.hpp"
#include "velmor/render/text/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmor::render {
namespace {

using VM = VisualMode;
using PS = PlotStyle;

// Without faces every line is max(12, 8 k) high, which keeps the expected
// words plain numbers.
const RenderFonts no_fonts{};

// Default-constructed, this is the automatic scale: it follows the canvas size and stays within 1
// to 3.
const LayoutScale auto_scale{};
// Passes the factor on unclamped, so the tests can hand in values outside 0.5 to 4 and see them
// limited by the layout code.
LayoutScale fixed(float s) { return LayoutScale{LayoutScale::Fixed{s}}; }

TEST(ChromeScale, AutoAndFixed) {
  EXPECT_EQ(layout_chrome_scale(auto_scale, 1100, 850), 1.0f);  // r = 0.930
  EXPECT_EQ(layout_chrome_scale(auto_scale, 2400, 1800), 2.0f);
  EXPECT_EQ(layout_chrome_scale(auto_scale, 6000, 4500), 3.0f);  // r = 5
  // Lies between the two limits, so the computed ratio itself comes back; hence a tolerance here
  // and exact equality where a limit decides.
  EXPECT_NEAR(layout_chrome_scale(auto_scale, 1500, 1125), 1.25f, 1e-6f);
  EXPECT_EQ(layout_chrome_scale(auto_scale, 0, 0), 1.0f);
  EXPECT_EQ(layout_chrome_scale(fixed(0.1f), 10, 10), 0.5f);
  EXPECT_EQ(layout_chrome_scale(fixed(9.0f), 10, 10), 4.0f);
  // NaN must end at the lower limit. A plain std::clamp would hand NaN back, since its comparisons
  // with NaN are all false.
  EXPECT_EQ(layout_chrome_scale(fixed(std::numeric_limits<float>::quiet_NaN()), 10, 10), 0.5f);
  // Limits given in the Auto value replace the defaults: 50 / 100 = 0.5 is returned here, where
  // the default floor would have raised it to 1.
  const LayoutScale wide{LayoutScale::Auto{100, 100, 0.5f, 10.0f}};
  EXPECT_EQ(layout_chrome_scale(wide, 50, 50), 0.5f);
}

TEST(MapLayout, CanvasSizes) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    bool colorbar, title;
    PS style;
    VM mode;
    LayoutScale scale;
    // Filled by position, in the order map x, y, w, h; bar x, y, w, h; title y, subtitle y, text
    // step, label band.
    MapLayout want;
  };
  // In the first case the map spans columns 18 to 1082, leaving 18 on either side of 1100, and
  // ends at row 820, ten rows above the bar at 830. The smallest canvases check that the map never
  // shrinks below 1x1, even at 0x0.
  const Case cases[] = {
      // s = 1, k = 4: T = U = 32, header 5 + 32 + 3 + 32 + 5 = 77.
      {"1100x850",
       1100,
       850,
       true,
       true,
       PS::Baseline,
       VM::FilledMeteorology,
       auto_scale,
       {18, 77, 1064, 743, 104, 830, 892, 12, 5, 40, 4, 38}},
      // s = 2, k = 7: T = U = 56, margins doubled.
      {"2400x1800",
       2400,
       1800,
       true,
       true,
       PS::Baseline,
       VM::FilledMeteorology,
       auto_scale,
       {36, 138, 2328, 1602, 208, 1760, 1984, 24, 10, 72, 7, 62}},
      // s = 3, k = 10: T = U = 80, header 15 + 80 + 9 + 80 + 15 = 199.
      {"6000x4500",
       6000,
       4500,
       true,
       true,
       PS::Baseline,
       VM::FilledMeteorology,
       auto_scale,
       {54, 199, 5892, 4211, 312, 4440, 5376, 36, 15, 104, 10, 86}},
      // Without a title the map starts at the top edge.
      {"no title",
       1100,
       850,
       true,
       false,
       PS::Baseline,
       VM::FilledMeteorology,
       auto_scale,
       {18, 0, 1064, 820, 104, 830, 892, 12, 0, 0, 4, 38}},
      // Without a colour bar the bottom margin is at most 18.
      {"no bar",
       1100,
       850,
       false,
       true,
       PS::Baseline,
       VM::FilledMeteorology,
       auto_scale,
       {18, 77, 1064, 755, 0, 0, 0, 0, 5, 40, 4, 38}},
      // Operational, non-compact: the bar stands right of the map.
      {"vertical bar",
       1100,
       850,
       true,
       true,
       PS::Operational,
       VM::FilledMeteorology,
       auto_scale,
       {20, 77, 982, 765, 1010, 77, 16, 765, 5, 40, 4, 38}},
      // Operational, compact: horizontal again.
      {"compact ops",
       1100,
       850,
       true,
       true,
       PS::Operational,
       VM::PanelMember,
       auto_scale,
       {8, 77, 1084, 746, 50, 833, 1000, 10, 5, 40, 4, 38}},
      // Fixed 9 acts as 4: k = ceil(12) + 1 = 13, limited to 12.
      {"fixed 9",
       1200,
       900,
       true,
       true,
       PS::Baseline,
       VM::FilledMeteorology,
       fixed(9.0f),
       {72, 244, 1056, 536, 416, 820, 368, 48, 20, 128, 12, 102}},
      // Fixed 0.1 acts as 0.5: k = 3, p3 = round(1.5) = 2, p5 = round(2.5) = 3.
      {"fixed 0.1",
       600,
       400,
       true,
       true,
       PS::Baseline,
       VM::FilledMeteorology,
       fixed(0.1f),
       {9, 56, 582, 324, 52, 388, 496, 8, 3, 29, 3, 30}},
      {"1x1",
       1,
       1,
       true,
       true,
       PS::Baseline,
       VM::FilledMeteorology,
       auto_scale,
       {0, 0, 1, 1, 0, 1, 1, 12, 5, 40, 4, 38}},
      {"1x1 bare",
       1,
       1,
       false,
       false,
       PS::Baseline,
       VM::FilledMeteorology,
       auto_scale,
       {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 4, 38}},
      {"0x0",
       0,
       0,
       true,
       true,
       PS::Operational,
       VM::FilledMeteorology,
       auto_scale,
       {0, 0, 1, 1, 0, 0, 16, 1, 5, 40, 4, 38}},
  };
  for (const Case& c : cases) {
    const MapLayout got =
        compute_map_layout(no_fonts, c.w, c.h, c.colorbar, c.title, chrome_style(c.style, c.mode), c.scale);
    // Both arrays must list the fields in the same order, since they are compared index by index.
    const std::uint32_t g[12] = {got.map_x,      got.map_y,      got.map_w,      got.map_h,
                                 got.colorbar_x, got.colorbar_y, got.colorbar_w, got.colorbar_h,
                                 got.title_y,    got.subtitle_y, got.text_step,  got.label_band};
    const MapLayout& e = c.want;
    const std::uint32_t w[12] = {e.map_x,      e.map_y,      e.map_w,   e.map_h,      e.colorbar_x, e.colorbar_y,
                                 e.colorbar_w, e.colorbar_h, e.title_y, e.subtitle_y, e.text_step,  e.label_band};
    // The word number in a failure counts from 1, so word 5 is the bar's x. EXPECT lets the
    // remaining words and cases still run.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(g[i], w[i]) << c.name << ", word " << i + 1;
  }
}

TEST(MapLayout, TitleRowsUseTheFaceLineHeights) {
  const RenderFonts fonts{embedded_font(false), embedded_font(true)};
  ASSERT_TRUE(fonts.regular && fonts.bold);
  const LayoutStyle style = chrome_style(PS::CleanAtlas, VM::FilledMeteorology);
  const MapLayout l = compute_map_layout(fonts, 2400, 1800, true, true, style, auto_scale);
  // Step 7 is what a 2400x1800 canvas gets: scale 2, and ceil(3 * 2) + 1 = 7.
  const std::uint32_t T = text_line_height(fonts, 7, 1.0f, true);
  const std::uint32_t U = text_line_height(fonts, 7, 1.0f, false);
  // The faces' heights (bold 39 px, regular 36 px at step 7), not the
  // bitmap font's 56.
  EXPECT_TRUE(T >= 39u && T < 56u) << T;
  EXPECT_TRUE(U >= 36u && U < 56u) << U;
  // The gaps are the base 5 and 3 doubled by the scale, hence 10 and 6 here and below.
  EXPECT_EQ(l.title_y, 10u);
  EXPECT_EQ(l.subtitle_y, 10 + T + 6);
  // With T at least 39 and U at least 36 the sum is at least 101, so the sum decides here and not
  // the floor of 88.
  EXPECT_EQ(l.map_y, std::max(10 + T + 6 + U + 10, 88u));
  EXPECT_EQ(l.label_band, std::max(24u, U + 6));
}

TEST(MapFrameAspect, FollowsThePlotStyleVariable) {
  {
    // The inner block ends this variable's lifetime before the second EnvVar sets the same name.
    EnvVar v("VELMOR_PLOT_STYLE", "ops");
    const MapLayout l =
        compute_map_layout(1100, 850, true, true, chrome_style(PS::Operational, VM::SevereDiagnostic), auto_scale);
    const auto [ratio, h] = map_frame_aspect_ratio(VM::SevereDiagnostic, 1100, 850, true, true, auto_scale);
    EXPECT_EQ(h, double(l.map_h));
    // Exact equality holds because both sides divide the same two integers as doubles.
    EXPECT_EQ(ratio, double(l.map_w) / double(l.map_h));
    // A vertical bar keeps no strip.
    EXPECT_EQ(map_frame_aspect_ratio_with_strip(VM::SevereDiagnostic, 1100, 850, true, true, true, auto_scale),
              std::pair(ratio, h));
  }
  EnvVar v("VELMOR_PLOT_STYLE", "clean");
  const MapLayout l =
      compute_map_layout(1100, 850, true, true, chrome_style(PS::CleanAtlas, VM::FilledMeteorology), auto_scale);
  const auto plain = map_frame_aspect_ratio(VM::FilledMeteorology, 1100, 850, true, true, auto_scale);
  EXPECT_EQ(plain.second, double(l.map_h));
  // Framed maps over a horizontal bar lose the rows between the label band
  // (plus six text steps) and the bar.
  const std::uint32_t limit = l.colorbar_y - l.label_band - 6 * l.text_step;
  // The map's last row, inclusive. With the first table case's numbers, limit = 830 - 38 - 24 =
  // 768 and bottom = 77 + 743 - 1 = 819, so 51 rows go and a height of 743 becomes 692.
  const std::uint32_t bottom = l.map_y + l.map_h - 1;
  // Must hold before the subtraction below: the values are unsigned, and bottom - limit would wrap
  // if the map already ended above the limit.
  ASSERT_LT(limit, bottom);
  const double h = double(l.map_h - (bottom - limit));
  const auto strip = map_frame_aspect_ratio_with_strip(VM::FilledMeteorology, 1100, 850, true, true, true, auto_scale);
  EXPECT_EQ(strip.second, h);
  // The width is untouched, so giving up rows makes the ratio larger.
  EXPECT_EQ(strip.first, double(l.map_w) / h);
  // Without the strip flag, or without a colour bar as in the next check, no rows are given up and
  // both functions agree.
  EXPECT_EQ(map_frame_aspect_ratio_with_strip(VM::FilledMeteorology, 1100, 850, true, true, false, auto_scale), plain);
  EXPECT_EQ(map_frame_aspect_ratio_with_strip(VM::FilledMeteorology, 1100, 850, false, true, true, auto_scale),
            map_frame_aspect_ratio(VM::FilledMeteorology, 1100, 850, false, true, auto_scale));
}

}  // namespace
}  // namespace velmor::render
