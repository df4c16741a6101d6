#include "velmor/render/map/contour_layer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "velmor/render/text/text.hpp"

#include "map_test_fixtures.hpp"

namespace velmor::render {
namespace {

using testing::map_frame;

constexpr Rgba white = pack_rgba(255, 255, 255);
constexpr Rgba high_blue = pack_rgba(24, 84, 168);
constexpr Rgba low_red = pack_rgba(176, 46, 42);
const double nan = std::numeric_limits<double>::quiet_NaN();

ContourLayerState layer_of(std::size_t nx, std::size_t ny, const std::function<double(std::size_t, std::size_t)>& f,
                           std::vector<double> levels, ContourStyle style = {}) {
  ContourLayerState l;
  l.nx = nx;
  l.ny = ny;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) l.values.push_back(f(i, j));
  l.levels = std::move(levels);
  l.style = style;
  return l;
}

std::size_t count_color(const RgbaCanvas& c, Rgba color) {
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x) n += c.pixel(x, y) == color;
  return n;
}

TEST(ContourLabelBudget, SlotsAndSpacingByFrame) {
  struct Case {
    std::uint32_t w, h;
    std::size_t slots;
    double spacing;
  };
  const Case cases[] = {
      {1000, 800, 1, 153.846}, {1000, 600, 1, 153.846}, {2000, 1500, 3, 240.0}, {1600, 1200, 3, 240.0},
      {1000, 860, 2, 153.846}, {300, 200, 1, 120.0},    {0, 0, 1, 120.0},
  };
  for (const Case& k : cases) {
    const ContourLabelBudget b = contour_label_budget(k.w, k.h);
    EXPECT_EQ(b.slots_per_level, k.slots) << k.w << "x" << k.h;
    EXPECT_NEAR(std::sqrt(b.min_spacing_sq), k.spacing, 1e-3) << k.w << "x" << k.h;
  }
}

TEST(ContourLevelCells, CellsListedForTheLevelsTheirCornersSpan) {
  ContourLayerState l;
  l.nx = 2;
  l.ny = 2;
  l.values = {1, 3, 5, nan};
  l.levels = {0, 4, 8};
  auto cells = contour_level_cells(l, std::nullopt);
  ASSERT_TRUE(cells);
  EXPECT_EQ(*cells, (std::vector<std::vector<std::uint32_t>>{{}, {0}, {}}));

  // Levels at a corner value are spanned; one finite corner spans nothing.
  l.values = {4, 6, 8, 6};
  EXPECT_EQ(*contour_level_cells(l, std::nullopt), (std::vector<std::vector<std::uint32_t>>{{}, {0}, {0}}));
  l.values = {4, nan, nan, nan};
  EXPECT_EQ(*contour_level_cells(l, std::nullopt), (std::vector<std::vector<std::uint32_t>>(3)));

  // With pixel positions, every corner must be placed.
  l.values = {1, 3, 5, 7};
  std::vector<ProjectedPixel> table(4, ProjectedPixel{true, 0, 0});
  EXPECT_EQ((*contour_level_cells(l, std::span<const ProjectedPixel>(table)))[1], std::vector<std::uint32_t>{0});
  table[2] = ProjectedPixel{};
  EXPECT_TRUE((*contour_level_cells(l, std::span<const ProjectedPixel>(table)))[1].empty());

  // A 3 x 3 grid lists cells in row-major order.
  const ContourLayerState g = layer_of(3, 3, [](std::size_t i, std::size_t j) { return double(i + j); }, {1.5, 2.5});
  EXPECT_EQ(*contour_level_cells(g, std::nullopt), (std::vector<std::vector<std::uint32_t>>{{0, 1, 3}, {1, 3, 4}}));

  for (std::vector<double> levels : {std::vector<double>{0, nan, 8}, {8, 4}, {0, INFINITY}}) {
    l.levels = levels;
    EXPECT_FALSE(contour_level_cells(l, std::nullopt)) << levels[1];
  }
}

// Neighbouring cells between the same two levels are ruled out without a
// search, and sixteen at a time where none spans a level: the lists still match
// a search per cell, on fields that rise past both ends of the levels, hold
// repeated levels and missing values, and on a wide grid of long calm runs
// with a level crossed now and then at every position of a group of sixteen.
TEST(ContourLevelCells, MatchASearchPerCell) {
  struct Case {
    std::size_t nx, ny;
    std::function<double(std::size_t, std::size_t)> f;
  };
  const Case cases[] = {
      {37, 23,
       [](std::size_t i, std::size_t j) {
         if ((i * 5 + j * 3) % 29 == 0) return nan;
         return 12.0 * std::sin(0.21 * double(i)) + 0.9 * double(j) - 4.0;
       }},
      {181, 9,
       [](std::size_t i, std::size_t j) {
         if (i == 100 + j) return nan;
         return 0.05 * double(i) - 2.5 + 0.013 * double(j * j) + (i % 47 == j ? 3.0 : 0.0);
       }},
  };
  for (const Case& c : cases) {
    const ContourLayerState l = layer_of(c.nx, c.ny, c.f, {-6, -2, -2, 0, 3.5, 9, 14});
    std::vector<std::vector<std::uint32_t>> want(l.levels.size());
    for (std::size_t j = 0; j + 1 < l.ny; ++j)
      for (std::size_t i = 0; i + 1 < l.nx; ++i) {
        const std::size_t a = j * l.nx + i;
        double lo = INFINITY, hi = -INFINITY;
        int finite = 0;
        for (std::size_t k : {a, a + 1, a + l.nx, a + l.nx + 1})
          if (std::isfinite(l.values[k])) ++finite, lo = std::min(lo, l.values[k]), hi = std::max(hi, l.values[k]);
        for (std::size_t li = 0; li < l.levels.size(); ++li)
          if (finite >= 2 && lo <= l.levels[li] && l.levels[li] <= hi) want[li].push_back(std::uint32_t(a));
      }
    EXPECT_EQ(*contour_level_cells(l, std::nullopt), want) << c.nx;
  }
}

TEST(ContourLayers, UnindexableLevelsDrawnCellByCell) {
  ContourStyle style;
  style.color = pack_rgba(0, 0, 0);
  style.width = 2;
  auto field = [](std::size_t i, std::size_t j) { return std::sin(0.3 * double(i)) * 10.0 + double(j); };
  const MapLayout l = map_frame(5, 5, 300, 200);
  RgbaCanvas indexed(310, 210, white), plain(310, 210, white);
  const ContourLayerState a = layer_of(40, 30, field, {0, 5, 10, 15}, style);
  const ContourLayerState b = layer_of(40, 30, field, {0, 5, 10, 15, nan}, style);
  ASSERT_FALSE(contour_level_cells(b, std::nullopt));
  draw_contour_layers(indexed, l, {&a, 1}, std::nullopt, nullptr);
  draw_contour_layers(plain, l, {&b, 1}, std::nullopt, nullptr);
  EXPECT_GT(count_color(indexed, pack_rgba(0, 0, 0)), 100u);
  EXPECT_EQ(indexed.pixels, plain.pixels) << "a NaN level draws nothing; the others as indexed";

  RgbaCanvas decreasing(310, 210, white);
  const ContourLayerState d = layer_of(40, 30, field, {15, 10, 5, 0}, style);
  draw_contour_layers(decreasing, l, {&d, 1}, std::nullopt, nullptr);
  EXPECT_GT(count_color(decreasing, pack_rgba(0, 0, 0)), 100u);

  RgbaCanvas degenerate(310, 210, white);
  const ContourLayerState one_row = layer_of(40, 1, field, {0, 5}, style);
  draw_contour_layers(degenerate, l, {&one_row, 1}, std::nullopt, nullptr);
  EXPECT_EQ(degenerate.pixels, RgbaCanvas(310, 210, white).pixels);
}

TEST(ContourLayers, LabelsOfAllLayersNeverOverlap) {
  auto wavy = [](std::size_t i, std::size_t j) {
    return 30.0 * std::sin(0.11 * double(i)) * std::cos(0.07 * double(j)) + 0.2 * double(i);
  };
  auto ridge = [](std::size_t i, std::size_t j) { return std::hypot(double(i) - 40.0, double(j) - 25.0); };
  for (auto [w, h] : {std::pair{1600u, 1200u}, {900u, 600u}, {500u, 400u}}) {
    ContourStyle style;
    style.labels = true;
    style.color = pack_rgba(0, 0, 0);
    std::vector<double> levels;
    for (int k = -30; k <= 60; k += 3) levels.push_back(k);
    ContourStyle major = style;
    major.major_every = 2;
    const ContourLayerState layers[] = {layer_of(90, 60, wavy, levels, style), layer_of(90, 60, ridge, levels, major)};
    RgbaCanvas c(w + 20, h + 20, white);
    const LabelRegistry reg = draw_contour_lines(c, map_frame(10, 10, w, h), layers, std::nullopt, nullptr);
    ASSERT_GT(reg.pending.size(), 10u) << w;
    ASSERT_EQ(reg.boxes.size(), reg.pending.size());
    for (std::size_t a = 0; a < reg.pending.size(); ++a) {
      const PendingLabel& p = reg.pending[a];
      const std::int64_t tw = text_width(p.text, p.step, p.scale, false);
      const std::int64_t th = text_line_height(p.step, p.scale, false);
      EXPECT_GE(p.x, 12);
      EXPECT_GE(p.y, 12);
      EXPECT_LE(p.x + tw, 10 + std::int64_t(w) - 3);
      EXPECT_LE(p.y + th, 10 + std::int64_t(h) - 3);
      for (std::size_t b = a + 1; b < reg.boxes.size(); ++b) {
        const LabelBox& x = reg.boxes[a];
        const LabelBox& y = reg.boxes[b];
        const bool meet = x.x0 <= y.x1 && y.x0 <= x.x1 && x.y0 <= y.y1 && y.y0 <= x.y1;
        EXPECT_FALSE(meet) << w << ": labels " << a << " and " << b;
      }
    }
  }
}

// Where a text of the canvas (a place name, a mark) already stands on a label's spot, the label
// moves along its line: on straight vertical lines each level keeps its label, on the same line,
// clear of the boxes taken before, and joins the record.
TEST(ContourLayers, ALabelMovesAlongItsLineWhereATextStands) {
  ContourStyle style;
  style.labels = true;
  style.color = pack_rgba(0, 120, 0);
  const ContourLayerState layer = layer_of(
      30, 20, [](std::size_t i, std::size_t) { return double(i); }, {7, 14, 21}, style);
  const MapLayout l = map_frame(0, 0, 600, 400);
  RgbaCanvas free_canvas(600, 400, white);
  const LabelRegistry first = draw_contour_lines(free_canvas, l, {&layer, 1}, std::nullopt, nullptr);
  ASSERT_EQ(first.pending.size(), 3u);
  TextBoxRecord texts;
  for (const LabelBox& b : first.boxes)
    texts.take({b.x0 - 10, b.y0 - 10, std::int64_t(b.x1) + 11, std::int64_t(b.y1) + 11}, TextKind::PlaceName);
  const std::vector<TakenText> names(texts.taken().begin(), texts.taken().end());
  RgbaCanvas c(600, 400, white);
  const LabelRegistry moved = draw_contour_lines(c, l, {&layer, 1}, std::nullopt, nullptr, nullptr, &texts);
  ASSERT_EQ(moved.pending.size(), 3u) << "every level keeps a label";
  ASSERT_EQ(texts.taken().size(), names.size() + 3);
  for (std::size_t k = 0; k < 3; ++k) {
    const LabelBox& b = moved.boxes[k];
    const TextBox box{b.x0, b.y0, std::int64_t(b.x1) + 1, std::int64_t(b.y1) + 1};
    for (const TakenText& n : names) EXPECT_FALSE(box.meets(n.box)) << moved.pending[k].text;
    EXPECT_EQ(moved.pending[k].text, first.pending[k].text);
    EXPECT_EQ(moved.pending[k].x, first.pending[k].x) << "on its own line";
    EXPECT_NE(moved.pending[k].y, first.pending[k].y) << "further along it";
    EXPECT_EQ(texts.taken()[names.size() + k].kind, TextKind::ContourLabel);
  }
}

// Each label breaks the lines where they meet its glyphs and halo, and hides nothing else: on
// each row of its box, a pixel outside the span of the label's ink (drawn alone on a blank
// canvas) shows the lines as they were drawn, and one inside it holds the label as it stands
// drawn on the bare ground (the white canvas the lines were drawn on), so no line shows between
// its digits. Before, each label
// stood on a plate of its halo colour that filled its whole box and hid the lines round it.
TEST(ContourLayers, LabelsBreakTheLinesAtTheirGlyphsAndHalo) {
  ContourStyle style;
  style.labels = true;
  style.color = pack_rgba(0, 120, 0);
  style.width = 3;
  const ContourLayerState layer = layer_of(
      30, 20, [](std::size_t i, std::size_t) { return double(i); }, {7, 14, 21}, style);
  const MapLayout l = map_frame(0, 0, 600, 400);
  RgbaCanvas lines_only(600, 400, white);
  const LabelRegistry reg = draw_contour_lines(lines_only, l, {&layer, 1}, std::nullopt, nullptr);
  ASSERT_EQ(reg.pending.size(), 3u) << "one label per level on a small frame";
  RgbaCanvas c(600, 400, white);
  draw_contour_layers(c, l, {&layer, 1}, std::nullopt, nullptr);
  for (const PendingLabel& p : reg.pending) {
    SCOPED_TRACE(p.text);
    EXPECT_EQ(p.box.x1 - p.box.x0, text_width(p.text, p.step, p.scale, true) + 9) << "four pixels round the bold text";
    RgbaCanvas ink(600, 400), on_ground(600, 400, white);
    draw_text_with_halo(render_fonts(), ink, p.text, p.x, p.y, p.color, p.halo_color, p.halo_radius, p.step, p.scale,
                        p.bold);
    draw_text_with_halo(render_fonts(), on_ground, p.text, p.x, p.y, p.color, p.halo_color, p.halo_radius, p.step,
                        p.scale, p.bold);
    std::size_t line_round_glyphs = 0, broken = 0;
    for (std::int64_t y = p.box.y0; y < p.box.y1; ++y) {
      // The row's pixels from its first inked one to its last: the glyphs, their halo and the
      // room between two halos.
      std::int64_t first = p.box.x1, last = p.box.x0 - 1;
      for (std::int64_t x = p.box.x0; x < p.box.x1; ++x)
        if (ink.pixels[ink.byte_offset(std::uint32_t(x), std::uint32_t(y)) + 3] != 0)
          first = std::min(first, x), last = std::max(last, x);
      for (std::int64_t x = p.box.x0; x < p.box.x1; ++x) {
        const auto [ux, uy] = std::pair{std::uint32_t(x), std::uint32_t(y)};
        const bool inked = x >= first && x <= last;
        const bool line = lines_only.pixel(ux, uy) != white;
        if (inked) {
          EXPECT_EQ(c.pixel(ux, uy), on_ground.pixel(ux, uy)) << x << "," << y;
          broken += line ? 1 : 0;
        } else {
          EXPECT_EQ(c.pixel(ux, uy), lines_only.pixel(ux, uy)) << x << "," << y;
          line_round_glyphs += line ? 1 : 0;
        }
      }
    }
    EXPECT_GT(broken, 0u) << "the label stands on its line";
    EXPECT_GT(line_round_glyphs, 0u) << "the line shows in the label's box round its glyphs";
  }
  // Off the labels' boxes the lines are as drawn.
  for (std::uint32_t y = 0; y < 400; ++y)
    for (std::uint32_t x = 0; x < 600; ++x) {
      const bool in_box = std::any_of(reg.pending.begin(), reg.pending.end(), [&](const PendingLabel& p) {
        return x >= p.box.x0 && x < p.box.x1 && y >= p.box.y0 && y < p.box.y1;
      });
      if (!in_box) {
        ASSERT_EQ(c.pixel(x, y), lines_only.pixel(x, y)) << x << "," << y;
      }
    }
}

// draw_contour_lines against every cell visited for every level through contour_cell_crossings
// and draw_contour_cell, pixels and labels.
void expect_lines_as_every_cell_visited(const MapLayout& layout, const ContourLayerState& layer,
                                        std::optional<std::span<const ProjectedPixel>> px, const RgbaCanvas* mask,
                                        const std::string& what, const FrameEdgePositions* edge = nullptr) {
  const std::uint32_t w = layout.map_x + layout.map_w + 14, h = layout.map_y + layout.map_h + 11;
  RgbaCanvas want(w, h, white), got(w, h, white);
  const ContourLabelBudget budget = contour_label_budget(layout.map_w, layout.map_h);
  const double min_segment = label_min_segment(layout, layer, px);
  LabelRegistry want_labels;
  for (std::size_t li = 0; li < layer.levels.size(); ++li) {
    LevelLabelState labels{{}, budget.slots_per_level, budget.min_spacing_sq, true, min_segment};
    for (std::size_t cell = 0; cell < layer.nx * layer.ny; ++cell)
      if (const auto k = contour_cell_crossings(layout, layer, px, cell, layer.levels[li], edge))
        draw_contour_cell(want, layout, layer, li, layer.levels[li], *k, mask, labels, want_labels);
  }
  const LabelRegistry got_labels = draw_contour_lines(got, layout, {&layer, 1}, px, mask, edge);
  ASSERT_NE(want.pixels, RgbaCanvas(w, h, white).pixels) << what;
  EXPECT_TRUE(got.pixels == want.pixels) << what;
  ASSERT_EQ(got_labels.pending.size(), want_labels.pending.size()) << what;
  for (std::size_t k = 0; k < want_labels.pending.size(); ++k) {
    EXPECT_EQ(got_labels.pending[k].text, want_labels.pending[k].text) << what;
    EXPECT_EQ(got_labels.pending[k].x, want_labels.pending[k].x) << what;
    EXPECT_EQ(got_labels.pending[k].y, want_labels.pending[k].y) << what;
  }
}

// The lines and labels of draw_contour_lines against every cell visited for every level
// through contour_cell_crossings and draw_contour_cell, on fields with saddles, NaN holes,
// plateaus at and between levels, with and without pixel positions (some missing, some
// cells stretched across the frame), solid and dashed, thin and major, with a clip mask.
TEST(ContourLayers, LinesSameAsEveryCellVisitedInTurn) {
  auto saddles = [](std::size_t i, std::size_t j) {
    if ((i * 7 + j * 11) % 31 == 0) return nan;
    return 10.0 * std::sin(0.37 * double(i)) * std::sin(0.41 * double(j));
  };
  auto plateaus = [](std::size_t i, std::size_t j) {
    const double v = std::floor(std::hypot(double(i) - 20.0, double(j) - 13.0) / 3.0) * 2.0;
    if (i > 30 && j < 8) return 4.0;  // a flat area exactly on a level
    if (i < 6 && j > 20) return nan;  // a hole in a corner
    return v;
  };
  auto pressure = [](std::size_t i, std::size_t j) {
    return 1012.0 + 9.0 * std::cos(0.13 * double(i)) + 5.0 * std::sin(0.19 * double(j)) + 0.05 * double(i * j % 7);
  };
  const std::function<double(std::size_t, std::size_t)> fields[] = {saddles, plateaus, pressure};
  const std::vector<double> level_sets[] = {{-8, -4, -2, 0, 0, 2, 4, 8}, {0, 2, 4, 6, 8, 10, 12, 14}, {}};
  std::vector<double> isobars;
  for (int p = 996; p <= 1030; p += 2) isobars.push_back(p);

  constexpr std::size_t nx = 47, ny = 29;
  const MapLayout layout = map_frame(6, 4, 520, 330);
  std::vector<ProjectedPixel> table;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const bool missing = (i == 9 && j > 3 && j < 9) || (i * 3 + j) % 97 == 5;
      double x = 4.0 + 11.0 * double(i) + 0.8 * double(j), y = 325.0 - 11.2 * double(j) - 0.3 * double(i % 4);
      if (j == 14 && i == 30) x += 400.0;  // a cell stretched across the frame
      table.push_back({!missing, x, y});
    }
  RgbaCanvas clip(layout.map_w, layout.map_h);
  for (std::uint32_t y = 0; y < clip.height; ++y)
    for (std::uint32_t x = 0; x < clip.width; ++x)
      if ((x / 40 + y / 30) % 5 != 0) clip.set_pixel(x, y, white);

  for (std::size_t f = 0; f < 3; ++f)
    for (bool projected : {false, true})
      for (int style_kind = 0; style_kind < 3; ++style_kind)
        for (bool clipped : {false, true}) {
          ContourStyle style;
          style.color = style_kind == 2 ? pack_rgba(200, 30, 30, 160) : pack_rgba(10, 10, 10);
          style.width = style_kind == 0 ? 1 : 2;
          style.labels = true;
          if (style_kind != 0) style.major_every = 2;
          if (style_kind == 1) style.pattern = LinePattern::Dashed;
          const ContourLayerState layer = layer_of(nx, ny, fields[f], f == 2 ? isobars : level_sets[f], style);
          std::optional<std::span<const ProjectedPixel>> px;
          if (projected) px = std::span<const ProjectedPixel>(table);
          const RgbaCanvas* mask = clipped ? &clip : nullptr;

          const std::string what = std::to_string(f) + (projected ? " projected" : " stretched") + " style " +
                                   std::to_string(style_kind) + (clipped ? " clipped" : "");
          expect_lines_as_every_cell_visited(layout, layer, px, mask, what);
        }
}

// Levels a fixed step apart take one pass over the grid, placing values without a search and
// ruling out a vector of cells at a time: the same lines and labels as every cell visited, on
// grids wider than any vector of cells and finer than the frame, with rows exactly on a level,
// values beyond both ends of the levels, infinities and missing values, steps that are not
// exact in binary and a single level, with pixel positions (some missing) and without.
TEST(ContourLayers, SteppedLevelsSameAsEveryCellVisited) {
  auto ramp = [](std::size_t i, std::size_t j) {
    if (j == 20) return 0.3;                      // a row exactly on a level
    if (i > 140 && i < 150 && j > 5) return nan;  // a missing strip
    if (i == 250 && j == 9) return std::numeric_limits<double>::infinity();
    return -1.2 + 0.011 * double(i) + 0.5 * std::sin(0.3 * double(j) + 0.05 * double(i));
  };
  auto isobars = [](std::size_t i, std::size_t j) {
    if ((i * 13 + j * 7) % 211 == 3) return nan;
    return std::round(1000.0 + 14.0 * std::cos(0.021 * double(i)) * std::sin(0.11 * double(j)));  // on levels often
  };
  std::vector<double> tenths, pressures;
  for (int k = 0; k <= 12; ++k) tenths.push_back(-0.9 + 0.2 * k);
  tenths.push_back(-0.9 + 0.2 * 13);
  for (int p = 988; p <= 1012; p += 4) pressures.push_back(p);
  const std::vector<double> one_level = {0.3};

  constexpr std::size_t nx = 301, ny = 41;
  const MapLayout layout = map_frame(6, 4, 520, 330);
  std::vector<ProjectedPixel> table;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const bool missing = (i == 77 && j < 12) || (i * 5 + j) % 173 == 2;
      table.push_back({!missing, 3.0 + 1.7 * double(i) + 0.05 * double(j), 326.0 - 7.9 * double(j) - 0.01 * double(i)});
    }
  struct Case {
    std::function<double(std::size_t, std::size_t)> f;
    const std::vector<double>* levels;
  };
  const Case cases[] = {{ramp, &tenths}, {ramp, &one_level}, {isobars, &pressures}};
  const auto case_layer = [&](const Case& c) {
    ContourStyle style;
    style.color = pack_rgba(10, 10, 10);
    style.width = 1;
    style.labels = true;
    style.major_every = 2;
    return layer_of(nx, ny, c.f, *c.levels, style);
  };
  for (std::size_t c = 0; c < std::size(cases); ++c)
    for (bool projected : {false, true}) {
      const ContourLayerState layer = case_layer(cases[c]);
      std::optional<std::span<const ProjectedPixel>> px;
      if (projected) px = std::span<const ProjectedPixel>(table);
      expect_lines_as_every_cell_visited(layout, layer, px, nullptr,
                                         std::to_string(c) + (projected ? " projected" : " stretched"));
    }

  // Cells the frame's edge cuts: the points past the frame's right and bottom edges (and a few
  // inside it) have no pixel position but an edge position, some beyond its margin none; the
  // lines run up to the frame's edge, cut to it, and a clip mask keeps some off.
  std::vector<ProjectedPixel> cut_table;
  std::vector<double> edge_x, edge_y;
  const double w = layout.map_w - 1, h = layout.map_h - 1;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const double x = -20.0 + 1.8 * double(i) + 0.05 * double(j), y = h + 12.0 - 8.6 * double(j) - 0.01 * double(i);
      const bool beyond = x > w + 0.1 * w || (i * 7 + j) % 151 == 4;
      const bool off = x < 0.0 || x > w || y < 0.0 || y > h || (i * 5 + j) % 173 == 2;
      cut_table.push_back({!off, x, y});
      edge_x.push_back(beyond ? std::numeric_limits<double>::quiet_NaN() : x);
      edge_y.push_back(h - y);
    }
  const FrameEdgePositions edge{edge_x, edge_y, ProjectedExtent{0.0, w, 0.0, h}, layout.map_w, layout.map_h};
  RgbaCanvas clip(layout.map_w, layout.map_h);
  for (std::uint32_t y = 0; y < clip.height; ++y)
    for (std::uint32_t x = 0; x < clip.width; ++x)
      if ((x / 50 + y / 40) % 4 != 0) clip.set_pixel(x, y, white);
  for (std::size_t c = 0; c < std::size(cases); ++c)
    for (bool clipped : {false, true})
      expect_lines_as_every_cell_visited(layout, case_layer(cases[c]), std::span<const ProjectedPixel>(cut_table),
                                         clipped ? &clip : nullptr,
                                         std::to_string(c) + " cut by the edge" + (clipped ? " clipped" : ""), &edge);
}

// ---- highs and lows -------------------------------------------------------------

ContourLayerState extrema_layer(std::size_t nx, std::size_t ny,
                                const std::function<double(std::size_t, std::size_t)>& f) {
  ContourStyle style;
  style.show_extrema = true;
  return layer_of(nx, ny, f, {}, style);
}

TEST(Extrema, IsolatedPeakInAFlatField) {
  const ContourLayerState peak =
      extrema_layer(60, 60, [](std::size_t i, std::size_t j) { return i == 30 && j == 30 ? 1010.0 : 1000.0; });
  const MapLayout l = map_frame(20, 10, 600, 600);
  const ExtremumCandidates found = find_extremum_candidates(l, peak, std::nullopt, nullptr);
  ASSERT_EQ(found.highs.size(), 1u) << "the flat area is at the 90th percentile, not above it";
  EXPECT_TRUE(found.lows.empty());
  const ExtremumCandidate& h = found.highs[0];
  EXPECT_EQ(h.row, 30u);
  EXPECT_EQ(h.col, 30u);
  EXPECT_EQ(h.raw, 1010.0);
  EXPECT_LT(h.smoothed, 1010.0);
  EXPECT_GT(h.smoothed, 1000.0);
  EXPECT_EQ(h.x, 20 + std::int32_t(30.0 / 59.0 * 599.0));
  EXPECT_EQ(h.y, 10 + std::int32_t((1.0 - 30.0 / 59.0) * 599.0));

  RgbaCanvas c(640, 620, white);
  draw_contour_layers(c, l, {&peak, 1}, std::nullopt, nullptr);
  RgbaCanvas want(640, 620, white);
  draw_marker_label(want, l.text_step, "H", 1010.0, h.x, h.y, high_blue);
  EXPECT_EQ(c.pixels, want.pixels);
  EXPECT_GT(count_color(c, high_blue), 0u);
}

TEST(Extrema, GridTooSmallOrNotCovered) {
  auto f = [](std::size_t i, std::size_t j) { return i == 9 && j == 20 ? 5.0 : 0.0; };
  EXPECT_TRUE(find_extremum_candidates(map_frame(0, 0, 400, 400), extrema_layer(19, 40, f), std::nullopt, nullptr)
                  .highs.empty());
  ContourLayerState short_values = extrema_layer(40, 40, f);
  short_values.values.resize(40 * 39);
  EXPECT_TRUE(find_extremum_candidates(map_frame(0, 0, 400, 400), short_values, std::nullopt, nullptr).highs.empty());
  const ContourLayerState all_nan = extrema_layer(40, 40, [](std::size_t, std::size_t) { return nan; });
  const ExtremumCandidates none = find_extremum_candidates(map_frame(0, 0, 400, 400), all_nan, std::nullopt, nullptr);
  EXPECT_TRUE(none.highs.empty() && none.lows.empty());
}

TEST(Extrema, ClipMaskAndPixelPositions) {
  // A low at column 15 and a high at column 45 of a flat field; only the
  // right half of the frame holds data.
  const ContourLayerState field = extrema_layer(60, 60, [](std::size_t i, std::size_t j) {
    if (j == 30 && i == 15) return 990.0;
    if (j == 30 && i == 45) return 1010.0;
    return 1000.0;
  });
  const MapLayout l = map_frame(0, 0, 600, 600);
  const ExtremumCandidates all = find_extremum_candidates(l, field, std::nullopt, nullptr);
  EXPECT_EQ(all.highs.size(), 1u);
  ASSERT_EQ(all.lows.size(), 1u);
  EXPECT_EQ(all.lows[0].col, 15u);

  RgbaCanvas mask(600, 600);
  for (std::uint32_t y = 0; y < 600; ++y)
    for (std::uint32_t x = 300; x < 600; ++x) mask.set_pixel(x, y, white);
  const ExtremumCandidates masked = find_extremum_candidates(l, field, std::nullopt, &mask);
  EXPECT_EQ(masked.highs.size(), 1u);
  EXPECT_TRUE(masked.lows.empty()) << "the low lies where there is no data";
  RgbaCanvas c(600, 600, white);
  draw_contour_layers(c, l, {&field, 1}, std::nullopt, &mask);
  EXPECT_GT(count_color(c, high_blue), 0u);
  EXPECT_EQ(count_color(c, low_red), 0u);

  std::vector<ProjectedPixel> table;
  for (std::size_t j = 0; j < 60; ++j)
    for (std::size_t i = 0; i < 60; ++i) table.push_back({true, 10.0 * double(i) + 0.7, 10.0 * double(j) + 0.9});
  const ExtremumCandidates placed =
      find_extremum_candidates(map_frame(3, 4, 600, 600), field, std::span<const ProjectedPixel>(table), nullptr);
  ASSERT_EQ(placed.highs.size(), 1u);
  EXPECT_EQ(placed.highs[0].x, 3 + 450);
  EXPECT_EQ(placed.highs[0].y, 4 + 300);
  table[30 * 60 + 45] = ProjectedPixel{};
  EXPECT_TRUE(
      find_extremum_candidates(map_frame(3, 4, 600, 600), field, std::span<const ProjectedPixel>(table), nullptr)
          .highs.empty())
      << "a high without a position is dropped";
}

// The highs and lows as first written: three box means summed point by point,
// the window extremes by a monotonic queue along every row and then every
// column of the whole grid, the field's own extreme looked for round each one,
// and the percentiles by nth_element. The searched rows, columns, raw and
// smoothed values must come out the same, bit for bit.
namespace reference {

std::vector<double> box_mean(const std::vector<double>& in, std::size_t nx, std::size_t ny, std::size_t r) {
  std::vector<double> out = in;
  if (nx <= 2 * r || ny <= 2 * r) return out;
  for (std::size_t j = r; j < ny - r; ++j)
    for (std::size_t i = r; i < nx - r; ++i) {
      double s = 0.0;
      unsigned n = 0;
      for (std::size_t jj = j - r; jj <= j + r; ++jj) {
        double row = 0.0;
        for (std::size_t ii = i - r; ii <= i + r; ++ii)
          if (std::isfinite(in[jj * nx + ii])) {
            row += in[jj * nx + ii];
            ++n;
          }
        s += row;
      }
      if (n != 0) out[j * nx + i] = s / double(n);
    }
  return out;
}

template <class Better>
std::vector<double> line_best(const std::vector<double>& line, std::size_t w, Better better) {
  std::vector<double> out(line.size(), nan);
  std::deque<std::size_t> q;
  for (std::size_t i = 0, next = 0; i < line.size(); ++i) {
    for (; next <= std::min(line.size() - 1, i + w); ++next) {
      if (!std::isfinite(line[next])) continue;
      while (!q.empty() && better(line[next], line[q.back()])) q.pop_back();
      q.push_back(next);
    }
    while (!q.empty() && q.front() + w < i) q.pop_front();
    if (!q.empty()) out[i] = line[q.front()];
  }
  return out;
}

template <class Better>
std::vector<double> window_best(const std::vector<double>& z, std::size_t nx, std::size_t ny, std::size_t w,
                                Better better) {
  std::vector<double> rows(z.size()), out(z.size()), line;
  for (std::size_t j = 0; j < ny; ++j) {
    line.assign(z.begin() + std::ptrdiff_t(j * nx), z.begin() + std::ptrdiff_t((j + 1) * nx));
    const auto best = line_best(line, w, better);
    std::copy(best.begin(), best.end(), rows.begin() + std::ptrdiff_t(j * nx));
  }
  for (std::size_t i = 0; i < nx; ++i) {
    line.clear();
    for (std::size_t j = 0; j < ny; ++j) line.push_back(rows[j * nx + i]);
    const auto best = line_best(line, w, better);
    for (std::size_t j = 0; j < ny; ++j) out[j * nx + i] = best[j];
  }
  return out;
}

// (row, col, raw, smoothed) of every high, then of every low.
using Found = std::vector<std::tuple<std::size_t, std::size_t, double, double>>;
// The point of the finite value most extreme (the first in row order) within r of (j, i), the
// point itself unless a finite value beats its own.
std::size_t own_extreme(const std::vector<double>& raw, std::size_t nx, std::size_t ny, std::size_t j, std::size_t i,
                        std::size_t r, bool high) {
  std::size_t best = j * nx + i;
  for (std::size_t jj = j >= r ? j - r : 0; jj <= std::min(ny - 1, j + r); ++jj)
    for (std::size_t ii = i >= r ? i - r : 0; ii <= std::min(nx - 1, i + r); ++ii) {
      const double e = raw[jj * nx + ii], v = raw[best];
      if (std::isfinite(e) && (!std::isfinite(v) || (high ? e > v : e < v))) best = jj * nx + ii;
    }
  return best;
}

std::pair<Found, Found> extrema(const std::vector<double>& raw, std::size_t nx, std::size_t ny, std::size_t r = 5) {
  std::vector<double> finite;
  for (double v : raw)
    if (std::isfinite(v)) finite.push_back(v);
  if (finite.empty()) return {};
  std::sort(finite.begin(), finite.end());
  const double p20 = finite[finite.size() / 5], p90 = finite[45 * finite.size() / 50];
  std::vector<double> z = raw;
  for (int pass = 0; pass < 3; ++pass) z = box_mean(z, nx, ny, r);
  const std::size_t w = std::clamp<std::size_t>(ny / 10, 10, 30), border = std::max<std::size_t>(ny / 15, 8);
  if (nx <= 2 * border || ny <= 2 * border) return {};
  const auto most = window_best(z, nx, ny, w, [](double a, double b) { return a >= b; });
  const auto least = window_best(z, nx, ny, w, [](double a, double b) { return a <= b; });
  std::pair<Found, Found> out;
  for (std::size_t j = border; j < ny - border; ++j)
    for (std::size_t i = border; i < nx - border; ++i) {
      const std::size_t k = j * nx + i;
      if (!std::isfinite(z[k])) continue;
      const bool high = most[k] <= z[k], low = least[k] >= z[k];
      // A point that is both (on a plateau) stays where it is.
      const std::size_t h = high && !low ? own_extreme(raw, nx, ny, j, i, r, true) : k;
      const std::size_t l = low && !high ? own_extreme(raw, nx, ny, j, i, r, false) : k;
      if (high && raw[h] > p90) out.first.emplace_back(h / nx, h % nx, raw[h], z[k]);
      if (low && raw[l] < p20) out.second.emplace_back(l / nx, l % nx, raw[l], z[k]);
    }
  return out;
}

}  // namespace reference

struct ExtremaCase {
  const char* name;
  std::size_t nx, ny;
  std::function<double(std::size_t, std::size_t)> f;
};

// Real-shaped fields for the whole-grid reference: smooth waves, noise, plateaus and ties,
// missing values in holes and at the edges, infinities and sums that overflow.
std::vector<ExtremaCase> extrema_cases() {
  const double inf = std::numeric_limits<double>::infinity();
  const auto random = std::make_shared<std::mt19937>(7);
  // Pressure-like waves with a deep low, `f` times as many across the grid.
  auto waves = [](double f) {
    return [f](std::size_t i, std::size_t j) {
      const double x = double(i) * 0.045 * f, y = double(j) * 0.06 * f;
      return 1013.0 + 14.0 * std::sin(x + 0.3 * y) * std::cos(0.7 * y - 0.2 * x) -
             20.0 * std::exp(-((x - 4.0) * (x - 4.0) + (y - 3.0) * (y - 3.0)) / 2.0);
    };
  };
  const auto wave = waves(1.0);
  const auto disk = [](std::size_t i, std::size_t j, double ci, double cj, double r) {
    return (double(i) - ci) * (double(i) - ci) + (double(j) - cj) * (double(j) - cj) < r * r;
  };
  return {
      {"pressure waves", 420, 310, wave},
      {"waves on the smallest window", 90, 60, waves(4.0)},
      {"waves, windows of 16 and 32 places", 200, 165, waves(2.0)},
      {"noise", 260, 200,
       [random](std::size_t, std::size_t) { return std::uniform_real_distribution<double>(0.0, 1.0)(*random); }},
      {"plateaus: waves in whole hPa", 400, 300, [=](std::size_t i, std::size_t j) { return std::round(wave(i, j)); }},
      {"flat", 120, 100, [](std::size_t, std::size_t) { return 1000.0; }},
      {"a raised and a sunken plateau", 300, 200,
       [=](std::size_t i, std::size_t j) {
         if (disk(i, j, 90, 100, 28)) return 1010.0;
         if (disk(i, j, 210, 90, 35)) return 990.0;
         return 1000.0;
       }},
      {"signed zeros and ties", 230, 180,
       [=](std::size_t i, std::size_t j) {
         if (disk(i, j, 60, 60, 12) || disk(i, j, 170, 120, 9)) return 1.0;
         if (disk(i, j, 150, 50, 15)) return -1.0;
         return (i * 7 + j * 3) % 5 == 0 ? -0.0 : 0.0;
       }},
      {"holes, non-finite edges and infinities", 300, 220,
       [=](std::size_t i, std::size_t j) {
         if (i < 3 || j > 215 || (i > 100 && i < 140 && j > 60 && j < 90)) return nan;
         if ((i * 31 + j * 17) % 997 == 0) return (i & 1) ? inf : -inf;
         return wave(i, j);
       }},
      {"sums that overflow", 300, 140,
       [=](std::size_t i, std::size_t j) { return i < 100 && (i + j) % 2 ? 1.7e308 : waves(2.0)(i, j) * 1e300; }},
      {"narrower than its window", 40, 200, waves(3.0)},
      // The percentiles start from a sample of every other value here, which sees only the
      // lower columns and so misplaces both ranks: they must come out the same all the same.
      {"every other column raised", 200, 100,
       [=](std::size_t i, std::size_t j) { return waves(2.0)(i, j) + (i % 2 ? 50.0 : 0.0); }},
      {"one point in twelve", 160, 120,
       [=](std::size_t i, std::size_t j) { return i % 4 == 0 && j % 3 == 0 ? waves(3.0)(i, j) : nan; }},
      // The percentiles' sample (every other value of a grid this size) sees missing values only.
      {"the sample sees no value", 200, 100,
       [=](std::size_t i, std::size_t j) { return i % 2 == 0 ? nan : waves(2.0)(i, j); }},
      // Smoothed values missing right beside the first and last searched columns (13 and 246).
      {"holes across the searched columns' edges", 260, 200,
       [=](std::size_t i, std::size_t j) {
         if ((i < 24 && j > 60 && j < 90) || (i > 236 && j > 120 && j < 150)) return nan;
         return waves(2.0)(i, j);
       }},
  };
}

// The candidates found on `layer` against the reference's on the values it reads, bit for bit
// (tuples of doubles compare with ==, which holds -0 == +0).
void expect_reference_candidates(const ContourLayerState& layer, std::size_t r) {
  const MapLayout l = map_frame(0, 0, 800, 600);
  std::vector<double> values(layer.nx * layer.ny);
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = layer.value(k);
  const auto [highs, lows] = reference::extrema(values, layer.nx, layer.ny, r);
  const ExtremumCandidates found = find_extremum_candidates(l, layer, std::nullopt, nullptr);
  const auto bits_of_found = [](const std::vector<ExtremumCandidate>& v) {
    std::vector<std::uint64_t> out;
    for (const ExtremumCandidate& e : v)
      out.insert(out.end(),
                 {e.row, e.col, std::bit_cast<std::uint64_t>(e.raw), std::bit_cast<std::uint64_t>(e.smoothed)});
    return out;
  };
  const auto bits = [](const reference::Found& v) {
    std::vector<std::uint64_t> out;
    for (const auto& [j, i, raw, z] : v)
      out.insert(out.end(), {j, i, std::bit_cast<std::uint64_t>(raw), std::bit_cast<std::uint64_t>(z)});
    return out;
  };
  EXPECT_EQ(bits_of_found(found.highs), bits(highs));
  EXPECT_EQ(bits_of_found(found.lows), bits(lows));
}

TEST(Extrema, SameAsTheWholeGridSearch) {
  const std::vector<ExtremaCase> cases = extrema_cases();
  // The grid's step unknown (five points) and 30 km (the 15 km half-width is one point).
  for (const auto& [step, r] : {std::pair{0.0, 5}, std::pair{30'000.0, 1}})
    for (const ExtremaCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " r " + std::to_string(r));
      ContourLayerState layer = extrema_layer(c.nx, c.ny, c.f);
      layer.grid_step_m = step;
      expect_reference_candidates(layer, std::size_t(r));
    }
}

// The maps' layers read floats in place, times a scale: the same fields as floats (pascals
// read as hectopascals on the 3 km grids' box, and unscaled on a narrower one), against the
// reference on the values the layer reads.
TEST(Extrema, FloatLayersSameAsTheWholeGridSearch) {
  for (const ExtremaCase& c : extrema_cases())
    for (const auto& [scale, step, r] : {std::tuple{0.01f, 3'000.0, 5}, std::tuple{1.0f, 7'500.0, 2}}) {
      SCOPED_TRACE(std::string(c.name) + " scale " + std::to_string(scale) + " r " + std::to_string(r));
      std::vector<float> f32;
      for (std::size_t j = 0; j < c.ny; ++j)
        for (std::size_t i = 0; i < c.nx; ++i) f32.push_back(float(c.f(i, j) / double(scale)));
      ContourLayerState layer = extrema_layer(c.nx, c.ny, [](std::size_t, std::size_t) { return 0.0; });
      layer.values.clear();
      layer.f32 = f32;
      layer.scale = scale;
      layer.grid_step_m = step;
      ASSERT_EQ(extremum_smoothing_radius(step), std::size_t(r));
      expect_reference_candidates(layer, std::size_t(r));
    }
}

// A layer reading float values times a scale finds, bit for bit, the highs
// and lows, level cells and crossings of a layer given those values scaled
// and widened beforehand, NaN and values on levels included.
TEST(ContourLayers, LentFloatsReadAsWidenedScaledValues) {
  constexpr std::size_t nx = 90, ny = 70;
  std::vector<float> pascals;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const double x = double(i) * 0.09, y = double(j) * 0.11;
      // Whole hectopascals in places: values on the levels once scaled.
      const double p = 101300.0 + 1400.0 * std::sin(x + 0.3 * y) * std::cos(0.7 * y - 0.2 * x);
      pascals.push_back(float((i + j) % 5 == 0 ? std::round(p / 200.0) * 200.0 : p));
    }
  for (std::size_t k = 11; k < pascals.size(); k += 131) pascals[k] = std::numeric_limits<float>::quiet_NaN();
  for (const float scale : {0.01f, 1.0f}) {
    ContourStyle style;
    style.show_extrema = true;
    std::vector<double> levels;
    for (double v = 960; v <= 1044; v += 2) levels.push_back(scale == 1.0f ? v * 100.0 : v);
    const ContourLayerState widened = layer_of(
        nx, ny, [&](std::size_t i, std::size_t j) { return double(pascals[j * nx + i] * scale); }, levels, style);
    ContourLayerState lent = widened;
    lent.values.clear();
    lent.f32 = pascals;
    lent.scale = scale;
    std::size_t on_levels = 0;
    for (double v : widened.values) on_levels += std::find(levels.begin(), levels.end(), v) != levels.end();
    EXPECT_GT(on_levels, 100u) << scale;

    const MapLayout l = map_frame(10, 10, 500, 400);
    const ExtremumCandidates a = find_extremum_candidates(l, widened, std::nullopt, nullptr);
    const ExtremumCandidates b = find_extremum_candidates(l, lent, std::nullopt, nullptr);
    const auto same = [](const std::vector<ExtremumCandidate>& x, const std::vector<ExtremumCandidate>& y) {
      if (x.size() != y.size()) return false;
      for (std::size_t k = 0; k < x.size(); ++k)
        if (x[k].row != y[k].row || x[k].col != y[k].col || x[k].x != y[k].x || x[k].y != y[k].y ||
            std::bit_cast<std::uint64_t>(x[k].raw) != std::bit_cast<std::uint64_t>(y[k].raw) ||
            std::bit_cast<std::uint64_t>(x[k].smoothed) != std::bit_cast<std::uint64_t>(y[k].smoothed))
          return false;
      return true;
    };
    EXPECT_FALSE(a.highs.empty() && a.lows.empty()) << scale;
    EXPECT_TRUE(same(a.highs, b.highs)) << scale;
    EXPECT_TRUE(same(a.lows, b.lows)) << scale;

    // Uneven levels take the band search; even ones the stepped scan. Both draw alike.
    for (const std::vector<double>& ls : {levels, std::vector<double>{levels[3], levels[9], levels[10], levels[30]}}) {
      ContourLayerState w = widened, f = lent;
      w.levels = f.levels = ls;
      w.style.labels = f.style.labels = true;
      EXPECT_EQ(contour_level_cells(w, std::nullopt), contour_level_cells(f, std::nullopt)) << scale;
      RgbaCanvas cw(520, 420, white), cf(520, 420, white);
      draw_contour_layers(cw, l, std::span(&w, 1), std::nullopt, nullptr);
      draw_contour_layers(cf, l, std::span(&f, 1), std::nullopt, nullptr);
      EXPECT_EQ(cw.pixels, cf.pixels) << scale << " " << ls.size();
      EXPECT_LT(count_color(cw, white), 520u * 420u) << scale;
    }
  }
}

TEST(Extrema, SelectionByProminenceAndDistance) {
  auto cand = [](double z, std::int32_t x, std::int32_t y) { return ExtremumCandidate{0, 0, z, z, x, y}; };
  const std::vector<ExtremumCandidate> cs = {cand(3, 200, 0), cand(5, 0, 0), cand(4, 100, 0), cand(1, 0, 400),
                                             cand(2, 0, 169)};
  auto zs = [](const std::vector<ExtremumCandidate>& v) {
    std::vector<double> out;
    for (const auto& c : v) out.push_back(c.smoothed);
    return out;
  };
  // 600 x 600: round(0.8) = 1, so 2 markers at least 170 apart.
  EXPECT_EQ(zs(select_extrema_markers(cs, true, 600, 600)), (std::vector<double>{5, 3}));
  EXPECT_EQ(zs(select_extrema_markers(cs, false, 600, 600)), (std::vector<double>{1, 2}));
  // 1200 x 1200: round(3.2) = 3 markers, at least min(288, 280) = 280 apart.
  EXPECT_EQ(zs(select_extrema_markers(cs, true, 1200, 1200)), (std::vector<double>{5, 1}));
  // Equal values keep their order.
  const std::vector<ExtremumCandidate> ties = {cand(7, 0, 0), cand(7, 0, 1000), cand(7, 1000, 0), cand(7, 1000, 1000)};
  const auto chosen = select_extrema_markers(ties, true, 1400, 1400);
  ASSERT_EQ(chosen.size(), 3u);
  EXPECT_EQ(chosen[1].y, 1000);
  EXPECT_EQ(chosen[2].x, 1000);
  EXPECT_TRUE(select_extrema_markers({}, true, 600, 600).empty());
}

}  // namespace
}  // namespace velmor::render
