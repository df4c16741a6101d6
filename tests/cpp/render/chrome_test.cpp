#include "velmor/render/chrome/chrome.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "velmor/render/raster/draw.hpp"
#include "velmor/render/text/text.hpp"

#include "map_test_fixtures.hpp"

namespace velmor::render {
namespace {

using testing::map_frame;

constexpr Rgba white = pack_rgba(255, 255, 255);
constexpr std::uint32_t u = 3;

// A 300 x 200 map at (20, 60) on a 400 x 300 canvas, title rows 5 and 30.
MapLayout chrome_layout() {
  MapLayout l = map_frame(20, 60, 300, 200);
  l.title_y = 5;
  l.subtitle_y = 30;
  l.text_step = u;
  return l;
}

MapRenderState chrome_state(PlotStyle style, bool border = false) {
  MapRenderState s;
  s.layout_style = chrome_style(style, VisualMode::FilledMeteorology);
  s.layout_style.draw_map_border = border;
  return s;
}

void expect_same(const RgbaCanvas& got, const RgbaCanvas& want) {
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  for (std::uint32_t y = 0; y < got.height; ++y)
    for (std::uint32_t x = 0; x < got.width; ++x) ASSERT_EQ(got.pixel(x, y), want.pixel(x, y)) << x << "," << y;
}

void draw_right(RgbaCanvas& c, const std::string& text, std::int32_t right, std::int32_t y, Rgba color) {
  draw_text(c, text, right - std::int32_t(text_width(text, u, 1.0f, false)), y, color, u, 1.0f, false);
}

TEST(MapChrome, JoinedSubtitlesLeaveOutBlankOnes) {
  MapRenderState s = chrome_state(PlotStyle::Baseline);
  s.title = "Surface temperature";
  s.subtitle_left = "HRRR 12z";
  s.subtitle_center = "   ";
  s.subtitle_right = " F003 ";
  RgbaCanvas got(400, 300, white);
  draw_map_chrome(got, chrome_layout(), s, std::nullopt, false);

  RgbaCanvas want(400, 300, white);
  draw_text(want, "Surface temperature", 20, 5, s.layout_style.title_color, u, 1.0f, true);
  draw_right(want, "HRRR 12z | F003", 320, 30, s.layout_style.subtitle_color);
  expect_same(got, want);
}

TEST(MapChrome, OperationalSubtitlesShareTheWidth) {
  MapRenderState s = chrome_state(PlotStyle::Operational);
  const std::string long_text(80, 'M');
  s.title = "  ";  // blank: not drawn
  s.subtitle_left = long_text;
  s.subtitle_center = "mid";
  s.subtitle_right = long_text;
  RgbaCanvas got(400, 300, white);
  draw_map_chrome(got, chrome_layout(), s, std::nullopt, false);

  // Each side fitted to half of 300 - 18u; the centre to all of it.
  const std::uint32_t half = (300 - 18 * u) / 2;
  const std::string side = fit_text_to_width(long_text, half, u, false);
  EXPECT_TRUE(side.ends_with("..."));
  const Rgba c = s.layout_style.subtitle_color;
  RgbaCanvas want(400, 300, white);
  draw_text(want, side, 20, 30, c, u, 1.0f, false);
  draw_text(want, "mid", 20 + 150 - std::int32_t(text_width("mid", u, 1.0f, false)) / 2, 30, c, u, 1.0f, false);
  draw_right(want, side, 320, 30, c);
  expect_same(got, want);
}

TEST(MapChrome, LongTitleIsCutToTheSpan) {
  MapRenderState s = chrome_state(PlotStyle::CleanAtlas);
  s.title = std::string(200, 'W');
  RgbaCanvas got(400, 300, white);
  draw_map_chrome(got, chrome_layout(), s, std::nullopt, false);
  RgbaCanvas want(400, 300, white);
  const std::string fitted = fit_text_to_width(*s.title, 300, u, true);
  EXPECT_TRUE(fitted.ends_with("..."));
  draw_text(want, fitted, 20, 5, s.layout_style.title_color, u, 1.0f, true);
  expect_same(got, want);
  for (std::uint32_t y = 0; y < 60; ++y)
    for (std::uint32_t x = 320; x < 400; ++x) ASSERT_EQ(got.pixel(x, y), white) << x << "," << y;
}

TEST(MapChrome, FittedChromeFollowsTheInsetFrame) {
  MapRenderState s = chrome_state(PlotStyle::Baseline);
  s.title = "T";
  s.subtitle_right = "S";
  s.frame_mode = FrameMode{true};
  s.frame_line_color = pack_rgba(0, 0, 0, 0);  // keep the frame itself out of the comparison
  const DomainRect inset{20, 279, 90, 179};
  RgbaCanvas got(400, 300, white);
  draw_map_chrome(got, chrome_layout(), s, inset, false);

  const std::int32_t frame_top = 60 + 90;
  const std::int32_t sub_y = frame_top - std::int32_t(text_line_height(u, 1.0f, false) + 5 * u);
  const std::int32_t title_y = sub_y - std::int32_t(text_line_height(u, 1.0f, true) + 2 * u);
  RgbaCanvas want(400, 300, white);
  draw_text(want, "T", 40, title_y, s.layout_style.title_color, u, 1.0f, true);
  draw_right(want, "S", 20 + 279, sub_y, s.layout_style.subtitle_color);
  expect_same(got, want);
}

// The chrome stands in its own slots: with a record whose boxes cover the whole canvas (as the
// map's texts might have taken any of it), every title and subtitle is still drawn, in every
// style family, fitted to the inset frame or not, and the record keeps each with its text and
// its ink box, the subtitle row's texts clear of each other and of the title. Before, a text
// whose box met one taken was left out: a title's line box, taller than its ink, took the run
// line's place.
TEST(MapChrome, EveryTextIsDrawnInItsSlotAndRecordedWithItsInk) {
  for (const PlotStyle style : {PlotStyle::Baseline, PlotStyle::CleanAtlas, PlotStyle::Operational})
    for (const bool fitted : {false, true}) {
      SCOPED_TRACE(int(style) * 10 + int(fitted));
      MapRenderState s = chrome_state(style);
      s.title = "2 m temperature";
      s.subtitle_left = "Init 2024-05-01 18Z | F003 | Valid 2024-05-01 21Z | HRRR";
      s.subtitle_center = "conus";
      s.subtitle_right = "source: aws";
      std::optional<DomainRect> inset;
      if (fitted) {
        s.frame_mode = FrameMode{true};
        s.frame_line_color = pack_rgba(0, 0, 0, 0);
        inset = DomainRect{5, 294, 5, 194};  // rows clamped at the canvas top, as on a small map
      }
      RgbaCanvas c(400, 300, white);
      TextBoxRecord record;
      record.take({0, 0, 400, 300}, TextKind::PlaceName);
      draw_map_chrome(c, chrome_layout(), s, inset, false, &record);
      std::vector<TakenText> chrome(record.taken().begin() + 1, record.taken().end());
      const bool joined = style != PlotStyle::Operational;
      ASSERT_EQ(chrome.size(), joined ? 2u : 4u);
      EXPECT_EQ(chrome[0].kind, TextKind::Title);
      EXPECT_EQ(chrome[0].text, "2 m temperature");
      std::string subtitles;
      for (std::size_t k = 1; k < chrome.size(); ++k) {
        EXPECT_EQ(chrome[k].kind, TextKind::Subtitle);
        subtitles += chrome[k].text + ";";
      }
      // The subtitles share 300 pixels: the run line is cut with "..." where it does not fit.
      EXPECT_TRUE(subtitles.starts_with(joined ? "Init 2024-05-01" : "Init ")) << subtitles;
      EXPECT_NE(subtitles.find("source: aws"), std::string::npos) << subtitles;
      // Joined into one line, the parts before the source line are the ones cut.
      if (!joined) EXPECT_NE(subtitles.find("conus"), std::string::npos) << subtitles;
      for (std::size_t a = 0; a < chrome.size(); ++a) {
        // The ink box holds ink at its edges' rows and columns, and nothing is inked round it.
        const TextBox& b = chrome[a].box;
        std::size_t inked = 0;
        for (std::int64_t y = b.y0; y < b.y1; ++y)
          for (std::int64_t x = b.x0; x < b.x1; ++x) inked += c.pixel(std::uint32_t(x), std::uint32_t(y)) != white;
        EXPECT_GT(inked, 20u) << chrome[a].text;
        for (std::size_t k = a + 1; k < chrome.size(); ++k)
          EXPECT_FALSE(b.meets(chrome[k].box)) << chrome[a].text << " / " << chrome[k].text;
      }
    }
}

TEST(MapChrome, BorderIsClippedAndBlended) {
  // The clean family's border colour is translucent; blending keeps the
  // canvas opaque.
  MapRenderState s = chrome_state(PlotStyle::CleanAtlas, true);
  const Rgba b = s.layout_style.map_border_color;
  ASSERT_LT(alpha_of(b), 255);
  RgbaCanvas c(100, 80, white);
  draw_map_chrome(c, map_frame(10, 10, 200, 200), s, std::nullopt, false);
  const auto over_white = [&](std::uint8_t ch) {
    const double a = alpha_of(b) / 255.0;
    return std::uint8_t(std::round(255.0 * (1.0 - a) + ch * a));
  };
  const Rgba edge = pack_rgba(over_white(red_of(b)), over_white(green_of(b)), over_white(blue_of(b)));
  EXPECT_EQ(c.pixel(10, 10), edge);
  EXPECT_EQ(c.pixel(99, 10), edge);
  EXPECT_EQ(c.pixel(10, 79), edge);
  EXPECT_EQ(c.pixel(50, 79), white) << "the bottom edge lies below the canvas";
  EXPECT_EQ(c.pixel(99, 50), white) << "the right edge lies beyond the canvas";
  EXPECT_EQ(c.pixel(0, 11), white) << "nothing wraps to the next row";

  // A coverage outline stands in for the border, unless the map is framed.
  RgbaCanvas covered(100, 80, white);
  draw_map_chrome(covered, map_frame(10, 10, 200, 200), s, std::nullopt, true);
  EXPECT_EQ(covered.pixel(10, 10), white);
  s.frame_mode = FrameMode{};
  draw_map_chrome(covered, map_frame(10, 10, 200, 200), s, std::nullopt, true);
  EXPECT_EQ(covered.pixel(10, 10), edge);
}

TEST(MapChrome, InsetFrameLineByStyle) {
  struct Case {
    PlotStyle style;
    std::uint32_t configured;
    Rgba color;
    std::uint32_t width;
  };
  const Rgba own = pack_rgba(200, 30, 30);
  const Rgba clean = pack_rgba(0x12, 0x18, 0x20, 235);
  const Rgba black = pack_rgba(0, 0, 0);
  const Case cases[] = {
      {PlotStyle::Baseline, 0, own, 1},
      {PlotStyle::Baseline, 3, own, 3},
      {PlotStyle::CleanAtlas, 1, clean, 1},
      {PlotStyle::CleanAtlasFast, 3, clean, 2},
      {PlotStyle::CleanAtlasQuality, 6, clean, 6},
      {PlotStyle::Operational, 1, black, 1},
      {PlotStyle::OperationalQuality, 5, black, 2},
  };
  const MapLayout layout = chrome_layout();
  const DomainRect inset{10, 289, 10, 189};
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.style));
    MapRenderState s = chrome_state(k.style);
    s.frame_mode = FrameMode{};
    s.frame_line_color = own;
    s.frame_line_width = k.configured;
    RgbaCanvas got(400, 300, white);
    draw_map_chrome(got, layout, s, inset, false);
    RgbaCanvas want(400, 300, white);
    draw_line_segment(want, 30, 70, 309, 70, k.color, k.width);
    draw_line_segment(want, 309, 70, 309, 249, k.color, k.width);
    draw_line_segment(want, 309, 249, 30, 249, k.color, k.width);
    draw_line_segment(want, 30, 249, 30, 70, k.color, k.width);
    expect_same(got, want);
  }
}

TEST(MapChrome, ColourBarOnlyWhenAsked) {
  MapRenderState s = chrome_state(PlotStyle::Baseline);
  s.color_lookup.bar_levels = {0, 1};
  s.color_lookup.bar_colors = {pack_rgba(10, 200, 10)};
  MapLayout l = chrome_layout();
  l.colorbar_x = 40;
  l.colorbar_y = 270;
  l.colorbar_w = 260;
  l.colorbar_h = 12;
  RgbaCanvas c(400, 300, white);
  draw_map_chrome(c, l, s, std::nullopt, false);
  EXPECT_EQ(c.pixel(100, 275), white) << "no bar unless the state asks for one";
  s.colorbar = true;
  draw_map_chrome(c, l, s, std::nullopt, false);
  EXPECT_EQ(c.pixel(100, 275), pack_rgba(10, 200, 10));
}

}  // namespace
}  // namespace velmor::render
