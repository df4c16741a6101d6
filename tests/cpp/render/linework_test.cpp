#include "velmor/render/map/linework.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor/render/raster/draw.hpp"
#include "velmor/render/text/text.hpp"

#include "map_test_fixtures.hpp"

namespace velmor::render {
namespace {

using testing::map_frame;

constexpr Rgba white = pack_rgba(255, 255, 255);
constexpr Rgba ink = pack_rgba(200, 0, 0);

// A 101 x 101 frame at (10, 20) of a 130 x 140 canvas over the unit square,
// so u = 0.01 is one pixel.
MapLayout unit_frame() { return map_frame(10, 20, 101, 101); }
constexpr ProjectedExtent unit{0.0, 1.0, 0.0, 1.0};

const LayoutStyle& baseline() {
  static const LayoutStyle s = chrome_style(PlotStyle::Baseline, VisualMode::FilledMeteorology);
  return s;
}

// Two pixels wide, so lines along whole pixel rows cover them fully.
LineOverlay generic_line(std::vector<ProjectedXY> points) { return {std::move(points), ink, 2, LineRole::Generic}; }

// The canvas pixel of projected (u, 1 - v) on the unit frame.
Rgba at(const RgbaCanvas& c, double u, double v) {
  return c.pixel(std::uint32_t(10 + std::lround(u * 100)), std::uint32_t(20 + std::lround((1 - v) * 100)));
}

bool untouched(const RgbaCanvas& c) { return c.pixels == RgbaCanvas(c.width, c.height, white).pixels; }

TEST(FramePlacement, MarginAndDegenerateExtent) {
  const FramePlacement f(unit, unit_frame());
  const auto p = f.place(0.25, 0.75);
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->x, 25.0);
  EXPECT_DOUBLE_EQ(p->y, 25.0);
  EXPECT_TRUE(f.place(-0.1, 1.05));
  EXPECT_FALSE(f.place(-0.1001, 0.5));
  EXPECT_FALSE(f.place(0.5, std::numeric_limits<double>::quiet_NaN()));
  const auto c = f.clamped_to_canvas(*f.place(1.05, -0.05));
  EXPECT_DOUBLE_EQ(c.x, 110.0);
  EXPECT_DOUBLE_EQ(c.y, 120.0);
  EXPECT_FALSE(FramePlacement({0.0, 1e-13, 0.0, 1.0}, unit_frame()).place(0.0, 0.5));
}

TEST(Linework, LeavingTheMarginSplitsTheLine) {
  RgbaCanvas c(130, 140, white);
  const LineOverlay line = generic_line({{0.2, 0.5}, {0.4, 0.5}, {1.5, 0.5}, {0.6, 0.3}, {0.8, 0.3}});
  draw_linework(c, unit_frame(), unit, {&line, 1}, baseline(), nullptr);
  EXPECT_EQ(at(c, 0.3, 0.5), ink);
  EXPECT_EQ(at(c, 0.7, 0.3), ink);
  for (std::uint32_t y = 0; y < 140; ++y)
    EXPECT_EQ(c.pixel(105, y), white) << y << ": no segment to or from the point outside the margin";

  // Inside the 10 % margin the line is drawn whole, past the frame edge.
  RgbaCanvas d(130, 140, white);
  const LineOverlay margin = generic_line({{0.9, 0.5}, {1.08, 0.5}, {1.08, 0.4}});
  draw_linework(d, unit_frame(), unit, {&margin, 1}, baseline(), nullptr);
  EXPECT_EQ(at(d, 1.05, 0.5), ink);
  EXPECT_EQ(at(d, 1.08, 0.45), ink);
}

TEST(Linework, RunsKeepToTheClipMask) {
  // Data on the left and right thirds of the frame only.
  RgbaCanvas mask(101, 101);
  for (std::uint32_t y = 0; y < 101; ++y)
    for (std::uint32_t x = 0; x < 101; ++x)
      if (x <= 33 || x >= 67) mask.set_pixel(x, y, white);

  RgbaCanvas c(130, 140, white);
  const LineOverlay across = generic_line({{0.1, 0.5}, {0.4, 0.5}, {0.6, 0.5}, {0.9, 0.5}, {0.95, 0.5}});
  draw_linework(c, unit_frame(), unit, {&across, 1}, baseline(), &mask);
  EXPECT_EQ(at(c, 0.3, 0.5), ink);
  EXPECT_EQ(at(c, 0.38, 0.5), ink) << "the step into the gap passes by its start";
  EXPECT_EQ(at(c, 0.5, 0.5), white) << "interrupted over the gap";
  EXPECT_EQ(at(c, 0.75, 0.5), white) << "the run after the gap starts at the point inside the mask";
  EXPECT_EQ(at(c, 0.92, 0.5), ink);

  // Both ends of the second step lie off the mask, its middle on it.
  RgbaCanvas band(101, 101);
  for (std::uint32_t y = 0; y < 101; ++y)
    for (std::uint32_t x = 48; x <= 52; ++x) band.set_pixel(x, y, white);
  RgbaCanvas d(130, 140, white);
  const LineOverlay through = generic_line({{0.5, 0.8}, {0.2, 0.5}, {0.8, 0.5}});
  draw_linework(d, unit_frame(), unit, {&through, 1}, baseline(), &band);
  EXPECT_EQ(at(d, 0.3, 0.5), ink);
  EXPECT_EQ(at(d, 0.7, 0.5), ink);

  // A first point off the mask is tested alone; one alone draws nothing.
  RgbaCanvas e(130, 140, white);
  const LineOverlay off = generic_line({{0.2, 0.8}, {0.3, 0.8}});
  draw_linework(e, unit_frame(), unit, {&off, 1}, baseline(), &band);
  EXPECT_TRUE(untouched(e));
}

TEST(Linework, NothingToDraw) {
  const std::vector<LineOverlay> lines = {
      generic_line({{0.5, 0.5}}),
      generic_line({{0.5, 0.5}, {3.0, 3.0}}),
      {{{0.1, 0.1}, {0.9, 0.9}}, ink, 1, LineRole::County},  // hidden in the baseline filled mode
  };
  RgbaCanvas c(130, 140, white);
  draw_linework(c, unit_frame(), unit, lines, baseline(), nullptr);
  EXPECT_TRUE(untouched(c));
  RgbaCanvas d(130, 140, white);
  const LineOverlay ok = generic_line({{0.1, 0.1}, {0.9, 0.9}});
  draw_linework(d, unit_frame(), {0.0, 0.0, 0.0, 1.0}, {&ok, 1}, baseline(), nullptr);
  EXPECT_TRUE(untouched(d)) << "degenerate extent";
}

TEST(Linework, StyleOfTheRoleAndDrawnAfterCollection) {
  RgbaCanvas c(130, 140, white);
  const LineOverlay coast{{{0.1, 0.5}, {0.9, 0.5}}, pack_rgba(0, 255, 0), 7, LineRole::Coast};
  draw_linework(c, unit_frame(), unit, {&coast, 1}, baseline(), nullptr);
  RgbaCanvas want(130, 140, white);
  const LineStyle look = linework_style(baseline(), LineRole::Coast, coast.color, coast.width);
  draw_line_segment(want, 20, 70, 100, 70, look.color, look.width);
  EXPECT_EQ(c.pixels, want.pixels);
}

TEST(PointMarkers, ShapesAndPlacement) {
  struct Case {
    const char* what;
    PointMarker marker;
    std::vector<std::array<double, 4>> segments;  // expected strokes (canvas pixels)
    bool circle;
  };
  const double d = 1.0 / std::sqrt(2.0);
  const Case cases[] = {
      {"plus of radius 0 draws as radius 1",
       {0.5, 0.5, ink, 0, 0, marker_plus},
       {{59, 70, 61, 70}, {60, 69, 60, 71}},
       false},
      {"shape 7 is a cross",
       {0.5, 0.5, ink, 1, 2, 7},
       {{60 - d, 70 - d, 60 + d, 70 + d}, {60 - d, 70 + d, 60 + d, 70 - d}},
       false},
      {"inside the margin, held to the frame edge",
       {1.05, 0.5, ink, 3, 1, marker_plus},
       {{107, 70, 113, 70}, {110, 67, 110, 73}},
       false},
      {"circle", {0.25, 0.25, ink, 4, 2, marker_circle}, {}, true},
  };
  for (const Case& k : cases) {
    RgbaCanvas c(130, 140, white);
    draw_point_markers(c, unit_frame(), unit, {&k.marker, 1}, nullptr);
    RgbaCanvas want(130, 140, white);
    const std::uint32_t w = std::max<std::uint32_t>(k.marker.line_width, 1);
    for (const auto& s : k.segments) draw_line_segment(want, s[0], s[1], s[2], s[3], ink, w);
    if (k.circle) stroke_circle(want, 35, 95, 4, ink, 2);
    EXPECT_EQ(c.pixels, want.pixels) << k.what;
  }

  // Against a mask the marker past the frame fails; so does one outside the margin.
  RgbaCanvas mask(101, 101, white);
  RgbaCanvas c(130, 140, white);
  const PointMarker markers[] = {{1.05, 0.5, ink, 3, 1, marker_plus}, {1.2, 0.5, ink, 3, 1, marker_plus}};
  draw_point_markers(c, unit_frame(), unit, markers, &mask);
  draw_point_markers(c, unit_frame(), unit, {&markers[1], 1}, nullptr);
  EXPECT_TRUE(untouched(c));
}

// ---- place labels -------------------------------------------------------------

PlaceLabel name_label(std::string text, double u, double v) {
  PlaceLabel l;
  l.text = std::move(text);
  l.x = u;
  l.y = v;
  l.text_color = pack_rgba(0, 0, 0);
  return l;
}

TEST(PlaceLabels, RankScalesAlphaHaloAndSize) {
  PlaceLabel l = name_label("Denver", 0.5, 0.5);
  l.rank = 2;
  l.halo_radius = 1;
  l.halo_color = pack_rgba(255, 255, 0);
  l.dot_radius = 5;
  l.dot_fill = pack_rgba(0, 0, 255);
  l.dot_outline = pack_rgba(0, 0, 0);
  l.dot_outline_width = 2;
  l.offset_x = 10;
  l.anchor = 2;
  RgbaCanvas c(130, 140, white);
  draw_place_labels(c, unit_frame(), unit, {&l, 1}, nullptr, std::nullopt);

  // Rank 2: text scale 0.82, text alpha round(255 * 0.72) = 184, dot radius
  // round(5 * 0.68) = 3, outline width round(2 * 0.5) = 1, halo radius round(0.5) = 1,
  // offset round(10 * 0.85) = 9; the halo (alpha round(255 * 0.62) = 158 by the rank) and the
  // name (184) are laid opaque, the dot keeps its alpha.
  RgbaCanvas want(130, 140, white);
  fill_circle(want, 60, 70, 3, pack_rgba(0, 0, 255, 184));
  stroke_circle(want, 60, 70, 3, pack_rgba(0, 0, 0, 184), 1);
  const std::int32_t h = std::int32_t(text_line_height(1, 0.82f, false));
  draw_text_with_halo(render_fonts(), want, "Denver", 60 + 9, 70 - h / 2, pack_rgba(0, 0, 0, 255),
                      pack_rgba(255, 255, 0, 255), 1, 1, 0.82f, false);
  EXPECT_EQ(c.pixels, want.pixels);
}

TEST(PlaceLabels, LongNamesShortenedToTheRectangle) {
  const std::string name = "Llanfairpwllgwyngyllgogerychwyrndrobwllllantysiliogogogoch";
  PlaceLabel l = name_label("  " + name + " ", 0.5, 0.5);
  l.anchor = 0;
  RgbaCanvas c(130, 140, white);
  draw_place_labels(c, unit_frame(), unit, {&l, 1}, nullptr, std::nullopt);

  // The frame's 101 pixels less the map border and its soft edge (2 each side) and the name
  // box's margin (1 each side).
  const std::string fitted = fit_text_to_width(render_fonts(), name, 95, 1, 1.0f, false);
  ASSERT_NE(fitted, name);
  ASSERT_EQ(fitted.substr(fitted.size() - 3), "...");
  const std::int64_t w = text_width(fitted, 1, 1.0f, false);
  EXPECT_LE(w, 95);
  EXPECT_GT(text_width(fitted.substr(0, fitted.size() - 3) + name[fitted.size() - 3] + "...", 1, 1.0f, false), 95)
      << "the longest prefix that fits";
  const std::int64_t h = text_line_height(1, 1.0f, false);
  // Centred on the dot, then held inside the frame's border.
  const std::int64_t tx = std::clamp<std::int64_t>(60 - w / 2, 13, std::max<std::int64_t>(13, 107 - w + 1));
  RgbaCanvas want(130, 140, white);
  draw_text(want, fitted, std::int32_t(tx), std::int32_t(70 - h / 2), pack_rgba(0, 0, 0), 1, 1.0f, false);
  EXPECT_EQ(c.pixels, want.pixels);
}

TEST(PlaceLabels, AnchorsAndPushedBackInside) {
  const std::int64_t w = text_width("Mesa", 1, 1.0f, true);
  const std::int64_t h = text_line_height(1, 1.0f, true);
  struct Case {
    std::uint8_t anchor;
    std::int64_t dx, dy;  // of the text's corner from the dot at (60, 70)
  };
  const Case cases[] = {{0, -w / 2, -h / 2}, {1, -w, -h / 2}, {2, 0, -h / 2}, {3, -w / 2, -h}, {4, -w / 2, 0},
                        {5, -w, -h},         {6, 0, -h},      {7, -w, 0},     {8, 0, 0},       {9, -w / 2, -h / 2}};
  for (const Case& k : cases) {
    PlaceLabel l = name_label("Mesa", 0.5, 0.5);
    l.bold = 1;
    l.anchor = k.anchor;
    RgbaCanvas c(130, 140, white);
    draw_place_labels(c, unit_frame(), unit, {&l, 1}, nullptr, std::nullopt);
    RgbaCanvas want(130, 140, white);
    draw_text(want, "Mesa", std::int32_t(60 + k.dx), std::int32_t(70 + k.dy), pack_rgba(0, 0, 0), 1, 1.0f, true);
    EXPECT_EQ(c.pixels, want.pixels) << int(k.anchor);
  }

  // Anchored at its top-left near the bottom-right corner of the domain
  // rectangle (frame pixels 10..90): pushed back so that its box (a pixel round the ink) ends
  // inside the frame's line (one pixel wide) and its soft edge, 2 pixels in from the corner.
  PlaceLabel l = name_label("Mesa", 0.88, 0.12);
  l.bold = 1;
  l.anchor = 8;
  RgbaCanvas c(130, 140, white);
  draw_place_labels(c, unit_frame(), unit, {&l, 1}, nullptr, DomainRect{10, 90, 10, 90});
  RgbaCanvas want(130, 140, white);
  draw_text(want, "Mesa", std::int32_t(98 - w), std::int32_t(108 - h), pack_rgba(0, 0, 0), 1, 1.0f, true);
  EXPECT_EQ(c.pixels, want.pixels);
}

TEST(PlaceLabels, SkippedLabels) {
  RgbaCanvas mask(101, 101);  // nothing passes
  PlaceLabel blank = name_label("   ", 0.5, 0.5);
  PlaceLabel none = name_label("", 0.5, 0.5);
  none.text.reset();
  const PlaceLabel outside = name_label("Far", 1.3, 0.5);
  RgbaCanvas c(130, 140, white);
  const PlaceLabel all[] = {blank, none, outside};
  draw_place_labels(c, unit_frame(), unit, all, nullptr, std::nullopt);
  const PlaceLabel masked = name_label("Masked", 0.5, 0.5);
  draw_place_labels(c, unit_frame(), unit, {&masked, 1}, &mask, std::nullopt);
  // A rectangle lower than the text line has no room for the name: the place is left out, dot
  // and all. A dot without a name is drawn only for a label that has no name.
  PlaceLabel dotted = name_label("Low", 0.5, 0.5);
  dotted.dot_radius = 2;
  dotted.dot_fill = ink;
  RgbaCanvas d(130, 140, white);
  draw_place_labels(d, unit_frame(), unit, {&dotted, 1}, nullptr, DomainRect{0, 100, 45, 50});
  EXPECT_TRUE(untouched(c));
  EXPECT_TRUE(untouched(d));
  PlaceLabel bare = dotted;
  bare.text.reset();
  RgbaCanvas e(130, 140, white);
  draw_place_labels(e, unit_frame(), unit, {&bare, 1}, nullptr, std::nullopt);
  RgbaCanvas want(130, 140, white);
  fill_circle(want, 60, 70, 2, ink);
  EXPECT_EQ(e.pixels, want.pixels);
}

// ---- place label positions ----------------------------------------------------

PlaceLabel dotted_label(std::string text, double frame_x, double frame_y, std::uint8_t anchor) {
  PlaceLabel l = name_label(std::move(text), frame_x / 100.0, 1.0 - frame_y / 100.0);
  l.anchor = anchor;
  l.offset_x = 5;
  l.dot_radius = 2;
  l.dot_fill = ink;
  return l;
}

// Canvas x of the text's left edge for each placed label, none where the name was left out.
std::vector<std::optional<std::int64_t>> text_lefts(std::span<const PlaceLabel> labels, const RgbaCanvas* clip,
                                                    std::optional<DomainRect> rect = std::nullopt) {
  std::vector<std::optional<std::int64_t>> out;
  for (const PlacedPlaceLabel& p : place_place_labels(unit_frame(), unit, labels, clip, rect))
    out.push_back(p.text ? std::optional(p.text->x) : std::nullopt);
  return out;
}

// A name keeps off the texts the canvas's record holds (an H or L mark laid out before it): its
// own side taken, it goes to the other side of its dot and takes its box, and the dot takes
// its own; with no side free the place is left out, dot and all.
TEST(PlaceLabelPositions, NamesKeepOffTheTextsTakenOnTheCanvas) {
  const std::int64_t w = text_width("Mesa", 1, 1.0f, false);
  const PlaceLabel lone = dotted_label("Mesa", 50, 50, 6);  // above right of the dot
  TextBoxRecord texts;
  const TextBox mark{10 + 55, 0, 10 + 100, 20 + 100};  // everything right of the dot
  texts.take(mark, TextKind::Extremum);
  const auto placed = place_place_labels(unit_frame(), unit, {&lone, 1}, nullptr, std::nullopt, &texts);
  ASSERT_EQ(placed.size(), 1u);
  ASSERT_TRUE(placed[0].text);
  EXPECT_EQ(placed[0].text->x, 10 + 50 - 5 - w) << "the left of its dot";
  ASSERT_EQ(texts.taken().size(), 3u);
  EXPECT_EQ(texts.taken()[1].kind, TextKind::PlaceDot);
  EXPECT_EQ(texts.taken()[2].kind, TextKind::PlaceName);
  EXPECT_EQ(texts.taken()[2].text, "Mesa");
  EXPECT_FALSE(texts.taken()[2].box.meets(mark));

  // A mark over everything but the dot: no side is free.
  TextBoxRecord full;
  full.take({0, 0, 200, 66}, TextKind::Extremum);
  full.take({0, 74, 200, 200}, TextKind::Extremum);
  const auto none = place_place_labels(unit_frame(), unit, {&lone, 1}, nullptr, std::nullopt, &full);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(full.taken().size(), 2u);
}

// A high or low standing on a place shares its room with it: the mark stands at the place, so
// the dot is not drawn and the name goes beside the mark's box, on the dot's row and on the
// side its anchor faces, else on the other side, else below or above. Under any other text
// the place is still left out. Before, the mark took the place's room and a city that the low
// sat on went unnamed.
TEST(PlaceLabelPositions, ANameBesideTheMarkThatStandsOnItsPlace) {
  const std::int64_t w = text_width("Mesa", 1, 1.0f, false);
  const std::int64_t h = text_line_height(1, 1.0f, false);
  const PlaceLabel lone = dotted_label("Mesa", 50, 50, 6);  // dot at canvas (60, 70)
  const TextBox mark{52, 58, 69, 84};
  struct Case {
    const char* what;
    std::vector<TextBox> taken;  // extremum boxes besides the mark
    std::optional<std::int64_t> left;
  };
  // A glyph's width of room from the mark's value.
  const std::int64_t space = text_width("0", 1, 1.0f, false) - 1;
  const std::vector<Case> cases = {
      {"right of the mark, as the anchor faces", {}, mark.x1 + 1 + space},
      {"left of it when the right is taken", {{70, 0, 130, 84}}, mark.x0 - w - 1 - space},
      {"below it when both sides are taken", {{70, 0, 130, 84}, {0, 0, 51, 84}}, 60 - w / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextBoxRecord texts;
    texts.take(mark, TextKind::Extremum, "L 993.8");
    for (const TextBox& b : c.taken) texts.take(b, TextKind::Extremum);
    const auto placed = place_place_labels(unit_frame(), unit, {&lone, 1}, nullptr, std::nullopt, &texts);
    ASSERT_EQ(placed.size(), 1u);
    ASSERT_TRUE(placed[0].text);
    EXPECT_EQ(placed[0].text->x, *c.left);
    EXPECT_EQ(placed[0].dot_radius, 0u) << "the mark stands for the dot";
    const TakenText& name = texts.taken().back();
    EXPECT_EQ(name.kind, TextKind::PlaceName);
    for (std::size_t i = 0; i + 1 < texts.taken().size(); ++i) EXPECT_FALSE(name.box.meets(texts.taken()[i].box));
    if (c.taken.size() == 2) {
      EXPECT_EQ(placed[0].text->y, mark.y1 + 1);
    }
    if (c.taken.empty()) {
      EXPECT_EQ(placed[0].text->y, 70 - h / 2);
    }
  }
  // Drawn: no dot, the name whole beside the mark.
  TextBoxRecord texts;
  texts.take(mark, TextKind::Extremum);
  RgbaCanvas canvas(130, 140, white);
  const auto placed = place_place_labels(unit_frame(), unit, {&lone, 1}, nullptr, std::nullopt, &texts);
  draw_placed_place_labels(canvas, {&lone, 1}, placed);
  EXPECT_EQ(canvas.pixel(60, 70), white);
  RgbaCanvas want(130, 140, white);
  draw_text(want, "Mesa", std::int32_t(mark.x1 + 1 + space), std::int32_t(70 - h / 2), pack_rgba(0, 0, 0), 1, 1.0f,
            false);
  EXPECT_EQ(canvas.pixels, want.pixels);
  // Another place's name over the dot: left out, though a mark meets it too.
  TextBoxRecord crowded;
  crowded.take(mark, TextKind::Extremum);
  crowded.take({58, 68, 63, 73}, TextKind::PlaceName, "Tempe");
  EXPECT_TRUE(place_place_labels(unit_frame(), unit, {&lone, 1}, nullptr, std::nullopt, &crowded).empty());
}

// A barb inking every pixel of its box.
InkShape solid(const TextBox& b) {
  return {b, std::vector<std::uint8_t>(std::size_t((b.x1 - b.x0) * (b.y1 - b.y0)), 1)};
}

// A name goes to a side of its dot free of the barbs to be drawn; only where every side meets
// one does it take the side that meets the fewest, and the barb under it is the one left out.
// A barb meets a side where it inks a pixel of the name's box, not where the box round its
// strokes does. Before, the name kept its own side and every barb its box met was dropped.
TEST(PlaceLabelPositions, NamesTakeASideFreeOfTheBarbs) {
  const std::int64_t w = text_width("Mesa", 1, 1.0f, false);
  const PlaceLabel lone = dotted_label("Mesa", 50, 50, 6);  // its own side: above right of (60, 70)
  const TextBox above_right{66, 50, 66 + w, 68}, below_right{66, 72, 66 + w, 90};
  const TextBox above_left{54 - w, 50, 54, 68}, below_left{54 - w, 72, 54, 90};
  // A staff whose box covers the name's own side while its one stroke, a column at x = 60, runs
  // beside it, between the dot's two sides.
  InkShape beside{{60, 40, 66 + w + 10, 68}, {}};
  beside.ink.assign(std::size_t((beside.bounds.x1 - beside.bounds.x0) * (beside.bounds.y1 - beside.bounds.y0)), 0);
  for (std::int64_t y = 0; y < beside.bounds.y1 - beside.bounds.y0; ++y)
    beside.ink[std::size_t(y * (beside.bounds.x1 - beside.bounds.x0))] = 1;
  struct Case {
    const char* what;
    std::vector<InkShape> barbs;
    std::int64_t left;
    bool above;
  };
  const std::vector<Case> cases = {
      {"no barbs: its own side", {}, 65, true},
      {"a barb on its own side: the other side of the dot", {solid(above_right)}, 55 - w, true},
      {"barbs above: below right", {solid(above_right), solid(above_left)}, 65, false},
      {"a barb on every side, two on some: the first side with one",
       {solid(above_right), solid(above_left), solid(above_left), solid(below_right), solid(below_left)},
       65,
       true},
      {"a barb whose box meets its own side, its stroke beside it: its own side", {beside}, 65, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextBoxRecord texts;
    const auto placed = place_place_labels(unit_frame(), unit, {&lone, 1}, nullptr, std::nullopt, &texts, c.barbs);
    ASSERT_EQ(placed.size(), 1u);
    ASSERT_TRUE(placed[0].text);
    EXPECT_EQ(placed[0].text->x, c.left);
    EXPECT_EQ(placed[0].text->y < 70, c.above);
    const TakenText& name = texts.taken().back();
    const auto met =
        std::count_if(c.barbs.begin(), c.barbs.end(), [&](const InkShape& b) { return b.meets(name.box); });
    EXPECT_LE(met, 1) << "at most the one barb under the name is left out";
  }
}

TEST(PlaceLabelPositions, TheOtherSideWhenTakenAndMirroredOffsets) {
  const std::int64_t w = text_width("Mesa", 1, 1.0f, false);
  const std::int64_t h = text_line_height(1, 1.0f, false);
  // A left of the dot keeps the offset as a gap: the text ends 5 pixels left of it.
  const PlaceLabel lone = dotted_label("Mesa", 50, 50, 7);
  const auto placed = place_place_labels(unit_frame(), unit, {&lone, 1}, nullptr, std::nullopt);
  ASSERT_EQ(placed.size(), 1u);
  ASSERT_TRUE(placed[0].text);
  EXPECT_EQ(placed[0].text->x, 10 + 50 - 5 - w);
  EXPECT_EQ(placed[0].text->y, 20 + 50);

  // B's own side (left) would run over A's name: it goes to the right of its dot.
  const double bx = 20.0 + double(w) + 12.0;
  const PlaceLabel ab[] = {dotted_label("Mesa", 20, 50, 6), dotted_label("Mesa", bx, 50, 5)};
  EXPECT_EQ(text_lefts(ab, nullptr),
            (std::vector<std::optional<std::int64_t>>{10 + 20 + 5, 10 + std::int64_t(bx) + 5}));

  // Three places close together: the first's own side would cover the third's dot, which is
  // held for it, so the first name takes the other side of its dot; the second's own side and
  // its mirror are taken by the third's dot and the first's name, so it goes below right; the
  // third keeps its own. Before, the first name took the room and the third place was left out.
  const PlaceLabel crowd[] = {dotted_label("Mesa", 50, 50, 6), dotted_label("Mesa", 50, 58, 6),
                              dotted_label("Mesa", 58, 46, 6)};
  EXPECT_EQ(text_lefts(crowd, nullptr), (std::vector<std::optional<std::int64_t>>{55 - w, 65, 73}));
  RgbaCanvas c(130, 140, white);
  draw_place_labels(c, unit_frame(), unit, crowd, nullptr, std::nullopt);
  RgbaCanvas want(130, 140, white);
  fill_circle(want, 60, 70, 2, ink);
  draw_text(want, "Mesa", std::int32_t(55 - w), std::int32_t(70 - h), pack_rgba(0, 0, 0), 1, 1.0f, false);
  fill_circle(want, 60, 78, 2, ink);
  draw_text(want, "Mesa", 65, 78, pack_rgba(0, 0, 0), 1, 1.0f, false);
  fill_circle(want, 68, 66, 2, ink);
  draw_text(want, "Mesa", 73, std::int32_t(66 - h), pack_rgba(0, 0, 0), 1, 1.0f, false);
  EXPECT_EQ(c.pixels, want.pixels);
}

TEST(PlaceLabelPositions, KeptWholeOnTheMaskAndBesideTheDot) {
  const std::int64_t w = text_width("Mesa", 1, 1.0f, false);
  // The mask ends 10 pixels right of the dot: the name goes left, where it is drawn whole.
  RgbaCanvas mask(101, 101);
  for (std::uint32_t y = 0; y < 101; ++y)
    for (std::uint32_t x = 0; x < 60; ++x) mask.set_pixel(x, y, white);
  const PlaceLabel l = dotted_label("Mesa", 50, 50, 6);
  EXPECT_EQ(text_lefts({&l, 1}, &mask), (std::vector<std::optional<std::int64_t>>{10 + 45 - w}));
  // A rectangle too narrow for the name beside the dot on either side: held inside it, the name
  // would cover its dot, so the place is left out.
  const DomainRect narrow{50 - std::uint32_t(w) / 2, 50 + std::uint32_t(w) / 2 + 2, 0, 100};
  EXPECT_TRUE(text_lefts({&l, 1}, nullptr, narrow).empty());
}

}  // namespace
}  // namespace velmor::render
