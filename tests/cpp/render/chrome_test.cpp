#include "velmor/render/chrome/chrome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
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

// Two long texts that are no run line: the left keeps the whole subtitle row, the right goes up
// to the title row's right end cut to half the row, and the centre, left no room below, goes up
// beside it, whole in the middle of the room the right leaves.
TEST(MapChrome, OperationalSubtitlesShareTheWidth) {
  MapRenderState s = chrome_state(PlotStyle::Operational);
  const std::string long_text(80, 'M');
  s.title = "  ";  // blank: not drawn
  s.subtitle_left = long_text;
  s.subtitle_center = "mid";
  s.subtitle_right = long_text;
  RgbaCanvas got(400, 300, white);
  draw_map_chrome(got, chrome_layout(), s, std::nullopt, false);

  const std::string left = fit_text_to_width(long_text, 300, u, false);
  const std::string right = fit_text_to_width(long_text, 150, u, false);
  EXPECT_TRUE(left.ends_with("...") && right.ends_with("..."));
  const std::int32_t mid_w = std::int32_t(text_width("mid", u, 1.0f, false));
  const std::int32_t to = 320 - std::int32_t(text_width(right, u, 1.0f, false)) - 3 * u;
  const Rgba c = s.layout_style.subtitle_color;
  RgbaCanvas want(400, 300, white);
  draw_text(want, left, 20, 30, c, u, 1.0f, false);
  draw_text(want, "mid", 20 + (to - 20 - mid_w) / 2, 5, c, u, 1.0f, false);
  draw_right(want, right, 320, 5, c);
  expect_same(got, want);
}

// The run and valid-time line takes the room the other texts leave, and nothing is shortened
// while a row has room for it: at each span width, under a short title or one that fills its
// row, the texts read as listed, on the rows listed, inside the span and clear of each other.
// The source moves up to the title row's free end, whole, before the model name is dropped or
// the centre cut. Before, the run line was cut at half the row whenever a source stood on its
// right ("Init 05/11 12Z | F006 | Valid 05/1...") with the row half empty; and then, at 500
// pixels, the line dropped its model name and the source was cut ("source: a...") under a title
// row left empty beside "MSLP / 10m Winds".
TEST(MapChrome, RunLineTakesTheRoomTheOthersLeave) {
  const std::string run = "Init 05/11 12Z | F006 | Valid 05/11 18Z | HRRR";
  const std::string head = "Init 05/11 12Z | F006 | Valid 05/11 18Z";
  const std::string source = "source: aws";
  const std::string long_source = "source: https://noaa-hrrr-bdp-pds.s3.amazonaws.com/hrrr.20240501";
  const std::string centre = "centre subtitle";
  const auto w = [](const std::string& t) { return std::int64_t(text_width(t, u, 1.0f, false)); };
  const std::int64_t g = 6 * u;
  struct Case {
    const char* what;
    std::int64_t span;
    std::string right;
    std::optional<std::string> centre;
    std::string left_drawn;
    bool source_whole, source_on_title_row;
    bool centre_on_title_row = false;
    bool title_fills_its_row = false;  // else "MSLP & 10 m Winds"
  };
  const Case cases[] = {
      // Room for both, though the run line is wider than half the row less 18 units.
      {"both whole", w(run) + w(source) + g + 2, source, std::nullopt, run, true, false},
      {"a source too long for the title row cut first", w(run) + g + 120, long_source, std::nullopt, run, false, false},
      {"the source up whole before the model name goes", w(head) + w(source) + g + 2, source, std::nullopt, run, true,
       true},
      {"with no room above, the model name dropped", w(head) + w(source) + g + 2, source, std::nullopt, head, true,
       false, false, true},
      {"the source up a row", w(run) + 4, source, std::nullopt, run, true, true},
      {"the centre between, whole", w(run) + w(centre) + w(source) + g + 4, source, centre, run, true, false},
      {"the source up, the centre beside the run line", w(run) + w(centre) + g + 4, source, centre, run, true, true},
      {"the centre up between the title and the source", w(run) + 10, source, "d01", run, true, true, true},
      {"the source up before a short centre is cut", w(head) + w("d01") + w(source) + g + 4, source, "d01", run, true,
       true},
      {"with no room above, the model name dropped before a short centre is cut",
       w(head) + w("d01") + w(source) + g + 4, source, "d01", head, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(2 * w(run), c.span - 18 * u) << "the case would have fitted at half the row";
    MapRenderState s = chrome_state(PlotStyle::Operational);
    s.title = "MSLP & 10 m Winds";
    if (c.title_fills_its_row) {
      s.title = "W";
      while (text_width(*s.title + "W", u, 1.0f, true) < c.span) *s.title += "W";
    }
    s.subtitle_left = run;
    s.subtitle_center = c.centre;
    s.subtitle_right = c.right;
    MapLayout l = chrome_layout();
    l.map_w = std::uint32_t(c.span);
    RgbaCanvas canvas(std::uint32_t(c.span) + 40, 300, white);
    TextBoxRecord record;
    draw_map_chrome(canvas, l, s, std::nullopt, false, &record);
    const std::vector<TakenText> texts(record.taken().begin(), record.taken().end());
    const auto find = [&](auto pred) { return std::find_if(texts.begin(), texts.end(), pred); };
    const auto left = find([](const TakenText& t) { return t.text.starts_with("Init "); });
    const auto right = find([](const TakenText& t) { return t.text.starts_with("source: "); });
    const auto title = find([](const TakenText& t) { return t.kind == TextKind::Title; });
    ASSERT_TRUE(left != texts.end() && right != texts.end() && title != texts.end());
    EXPECT_EQ(left->text, c.left_drawn);
    EXPECT_EQ(title->text, *s.title) << "the title gave up its room to the source";
    EXPECT_EQ(right->text == c.right, c.source_whole) << right->text;
    EXPECT_EQ(right->box.y0 < 30, c.source_on_title_row) << right->box.y0;
    EXPECT_GE(right->text.size(), std::string("source: ").size());
    if (c.centre) {
      const auto mid = find([&](const TakenText& t) { return t.text == *c.centre; });
      EXPECT_TRUE(mid != texts.end()) << "the centre is cut";
      if (mid != texts.end()) {
        EXPECT_EQ(mid->box.y0 < 30, c.centre_on_title_row) << mid->box.y0;
      }
    }
    for (std::size_t a = 0; a < texts.size(); ++a) {
      EXPECT_GE(texts[a].box.x0, 20) << texts[a].text;
      EXPECT_LE(texts[a].box.x1, 20 + c.span) << texts[a].text;
      for (std::size_t b = a + 1; b < texts.size(); ++b)
        EXPECT_FALSE(texts[a].box.meets(texts[b].box)) << texts[a].text << " / " << texts[b].text;
    }
  }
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
      if (!joined) {
        EXPECT_NE(subtitles.find("conus"), std::string::npos) << subtitles;
      }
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
