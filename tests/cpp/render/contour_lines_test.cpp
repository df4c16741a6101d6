#include "velmor/render/map/contour_lines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "velmor/render/map/contour_layer.hpp"
#include "velmor/render/raster/draw.hpp"
#include "velmor/render/text/text.hpp"

#include "map_test_fixtures.hpp"

namespace velmor::render {
namespace {

using testing::map_frame;

constexpr Rgba white = pack_rgba(255, 255, 255);
constexpr Rgba ink = pack_rgba(20, 40, 200);
const double nan = std::numeric_limits<double>::quiet_NaN();

// One 2 x 2 cell with corner values A (col 0, row 0), B (1, 0), C (1, 1), D (0, 1).
ContourLayerState cell_layer(double a, double b, double c, double d, ContourStyle style = {}) {
  ContourLayerState l;
  l.values = {a, b, d, c};  // row-major: row 0 holds A, B; row 1 holds D, C
  l.nx = 2;
  l.ny = 2;
  l.levels = {5.0};
  l.style = style;
  return l;
}

// A 101 x 101 frame: A at (0, 100), B (100, 100), C (100, 0), D (0, 0).
const MapLayout unit = map_frame(0, 0, 101, 101);

struct Segment {
  FramePoint a, b;
};

void expect_point(FramePoint p, double x, double y) {
  EXPECT_NEAR(p.x, x, 1e-9);
  EXPECT_NEAR(p.y, y, 1e-9);
}

TEST(CellCrossings, EdgesInOrderWithoutPixelPositions) {
  auto k = contour_cell_crossings(unit, cell_layer(0, 10, 10, 0), std::nullopt, 0, 5.0);
  ASSERT_TRUE(k);
  ASSERT_EQ(k->count, 2);
  expect_point(k->points[0], 50, 100);  // on A->B
  expect_point(k->points[1], 50, 0);    // on C->D

  auto saddle = contour_cell_crossings(unit, cell_layer(10, 0, 10, 0), std::nullopt, 0, 5.0);
  ASSERT_TRUE(saddle);
  ASSERT_EQ(saddle->count, 4);
  expect_point(saddle->points[0], 50, 100);
  expect_point(saddle->points[1], 100, 50);
  expect_point(saddle->points[2], 50, 0);
  expect_point(saddle->points[3], 0, 50);

  ASSERT_EQ(contour_cell_crossings(unit, cell_layer(0, 10, 0, 10), std::nullopt, 0, 5.0)->count, 4);
  auto missing = contour_cell_crossings(unit, cell_layer(0, 10, 0, nan), std::nullopt, 0, 5.0);
  ASSERT_TRUE(missing) << "the NaN corner takes its two edges, two crossings are left";
  ASSERT_EQ(missing->count, 2);
  expect_point(missing->points[0], 50, 100);
  expect_point(missing->points[1], 100, 50);

  EXPECT_FALSE(contour_cell_crossings(unit, cell_layer(0, 1, 1, 0), std::nullopt, 0, 5.0)) << "all below";
  EXPECT_FALSE(contour_cell_crossings(unit, cell_layer(6, 7, 8, 9), std::nullopt, 0, 5.0)) << "all above";
  EXPECT_FALSE(contour_cell_crossings(unit, cell_layer(0, 10, 10, 0), std::nullopt, 1, 5.0)) << "past the grid";
  ContourLayerState short_list = cell_layer(0, 10, 10, 0);
  short_list.values.pop_back();
  EXPECT_FALSE(contour_cell_crossings(unit, short_list, std::nullopt, 0, 5.0));
}

// A value equal to the level lies above it: an edge is crossed only where
// exactly one end is above, so flat edges at the level carry no crossing and a
// corner at the level is where the line passes, once. Corners A (0, 100),
// B (100, 100), C (100, 0), D (0, 0); level 5.
TEST(CellCrossings, ValuesEqualToTheLevelCountAsAbove) {
  const struct {
    const char* name;
    double a, b, c, d;
    std::vector<Segment> segments;
  } cases[] = {
      {"flat at the level", 5, 5, 5, 5, {}},
      {"one corner at the level, the others above", 5, 10, 10, 10, {}},
      {"one corner at the level, the others below: no length", 5, 0, 0, 0, {}},
      {"one corner at the level with one neighbour above", 10, 5, 0, 0, {{{100, 100}, {0, 50}}}},
      {"one corner at the level with the far corner above", 5, 0, 10, 0, {{{0, 100}, {100, 50}}, {{50, 0}, {0, 100}}}},
      {"an edge at the level, the rest below", 5, 5, 0, 0, {{{100, 100}, {0, 100}}}},
      {"an edge at the level, the rest above", 5, 5, 10, 10, {}},
      {"a saddle whose corner at the level has no length", 0, 5, 0, 10, {{{50, 0}, {0, 50}}}},
      {"both high corners of a saddle at the level: one diagonal", 5, 0, 5, 0, {{{100, 0}, {0, 100}}}},
      {"a plain saddle", 10, 0, 10, 0, {{{50, 100}, {100, 50}}, {{50, 0}, {0, 50}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto k = contour_cell_crossings(unit, cell_layer(c.a, c.b, c.c, c.d), std::nullopt, 0, 5.0);
    if (c.segments.empty()) {
      EXPECT_FALSE(k);
      continue;
    }
    ASSERT_TRUE(k);
    ASSERT_EQ(k->count, 2 * c.segments.size());
    for (std::size_t s = 0; s < c.segments.size(); ++s) {
      expect_point(k->points[2 * s], c.segments[s].a.x, c.segments[s].a.y);
      expect_point(k->points[2 * s + 1], c.segments[s].b.x, c.segments[s].b.y);
    }
  }
}

double total_length(const std::vector<Segment>& segments) {
  double sum = 0;
  for (const Segment& s : segments) sum += std::hypot(s.b.x - s.a.x, s.b.y - s.a.y);
  return sum;
}

// contourpy's segments of each level for the field at these positions, through
// tests/fixtures/contour/contour_oracle.py. It runs on -z at -level, where
// contourpy's "above" means z < level: the lines of the rule that a value equal
// to the level lies above it.
std::vector<std::vector<Segment>> contourpy_lines(const std::vector<FramePoint>& points,
                                                  const ContourLayerState& layer) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("velmor_contour_lines_{}", ::getpid());
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(dir / "cases.txt");
    out << fmt::format("case quantised {} {} negated\npoints", layer.nx, layer.ny);
    for (const FramePoint& p : points) out << fmt::format(" {} {}", p.x, p.y);
    out << "\nvalues";
    for (double v : layer.values) out << fmt::format(" {}", v);
    out << "\nlevels " << layer.levels.size();
    for (double v : layer.levels) out << fmt::format(" {}", v);
    out << "\nbins 0\npieces 0\nend\n";
  }
  const std::string script = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/contour/contour_oracle.py";
  const std::string cmd =
      fmt::format("python3 '{}' '{}' '{}'", script, (dir / "cases.txt").string(), (dir / "peer.txt").string());
  std::vector<std::vector<Segment>> lines;
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << cmd;
    return lines;
  }
  std::ifstream in(dir / "peer.txt");
  std::string word;
  while (in >> word) {
    if (word != "line") continue;
    std::size_t index = 0, count = 0;
    in >> index >> count;
    std::vector<Segment>& level = lines.emplace_back();
    for (std::size_t k = 0; k < count; ++k) {
      Segment s;
      in >> s.a.x >> s.a.y >> s.b.x >> s.b.y;
      level.push_back(s);
    }
  }
  std::filesystem::remove_all(dir);
  return lines;
}

// Pressure rounded to 0.1 hPa (and, coarser, to whole hPa) with isobars every 2 hPa:
// many grid values equal a level, some in runs along rows and columns. The lines of
// every level must be whole (each segment end that is not on the frame's edge meets
// the end of another segment) and as long as contourpy's lines of the same field.
TEST(CellCrossings, QuantisedFieldDrawsWholeLinesAsLongAsContourpys) {
  const MapLayout frame = map_frame(0, 0, 601, 451);
  for (double quantum : {0.1, 1.0}) {
    SCOPED_TRACE(quantum);
    ContourLayerState layer;
    layer.nx = 61;
    layer.ny = 46;
    std::vector<FramePoint> points;
    for (std::size_t j = 0; j < layer.ny; ++j)
      for (std::size_t i = 0; i < layer.nx; ++i) {
        const double p = 1012.0 + 9.0 * std::sin(double(i) / 8.0) * std::cos(double(j) / 6.5) + 0.05 * double(i);
        layer.values.push_back(std::round(p / quantum) * quantum);
        points.push_back({600.0 * double(i) / 60.0, 450.0 * (1.0 - double(j) / 45.0)});
      }
    for (double level = 1000; level <= 1024; level += 2) layer.levels.push_back(level);
    std::size_t at_a_level = 0;
    for (double v : layer.values) at_a_level += std::fmod(v, 2.0) == 0.0 ? 1 : 0;
    ASSERT_GT(at_a_level, layer.values.size() / 40) << "the field must meet its levels often";

    const auto peer = contourpy_lines(points, layer);
    ASSERT_EQ(peer.size(), layer.levels.size());
    for (std::size_t li = 0; li < layer.levels.size(); ++li) {
      SCOPED_TRACE(layer.levels[li]);
      std::vector<Segment> ours;
      for (std::size_t cell = 0; cell + layer.nx < layer.values.size(); ++cell)
        if (const auto k = contour_cell_crossings(frame, layer, std::nullopt, cell, layer.levels[li]))
          for (int s = 0; s < k->count / 2; ++s) ours.push_back({k->points[2 * s], k->points[2 * s + 1]});
      const double want = total_length(peer[li]);
      EXPECT_NEAR(total_length(ours), want, 0.01 * want);

      const auto on_edge = [](FramePoint p) {
        return std::abs(p.x) < 1e-9 || std::abs(p.x - 600) < 1e-9 || std::abs(p.y) < 1e-9 || std::abs(p.y - 450) < 1e-9;
      };
      std::size_t loose = 0;
      for (std::size_t s = 0; s < ours.size(); ++s)
        for (FramePoint end : {ours[s].a, ours[s].b}) {
          if (on_edge(end)) continue;
          bool met = false;
          for (std::size_t t = 0; t < ours.size() && !met; ++t)
            if (t != s)
              for (FramePoint other : {ours[t].a, ours[t].b})
                met = met || std::hypot(other.x - end.x, other.y - end.y) < 1e-7;
          loose += met ? 0 : 1;
        }
      EXPECT_EQ(loose, 0u) << "segment ends that meet no other segment";
    }
  }
}

TEST(CellCrossings, RowZeroAtTheBottomOfAnOffsetFrame) {
  // 3 x 3 grid on a 41 x 21 frame: columns 20 px apart, rows 10 px apart,
  // relative to the map origin whatever its position.
  ContourLayerState l;
  l.nx = 3;
  l.ny = 3;
  l.values = {0, 0, 0, 0, 10, 10, 0, 10, 10};
  const auto k = contour_cell_crossings(map_frame(7, 9, 41, 21), l, std::nullopt, 4, 5.0);
  ASSERT_FALSE(k) << "cell (1, 1) is all 10";
  const auto c = contour_cell_crossings(map_frame(7, 9, 41, 21), l, std::nullopt, 0, 5.0);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->count, 2);
  expect_point(c->points[0], 20, 15);  // B (20, 20) -> C (20, 10)
  expect_point(c->points[1], 10, 10);  // C -> D (0, 10)
}

TEST(CellCrossings, PixelPositionsAndCellShape) {
  auto layer = cell_layer(0, 10, 10, 0);
  auto table = [](FramePoint a, FramePoint b, FramePoint c, FramePoint d) {
    // Row-major: A, B on row 0; D, C on row 1.
    return std::vector<ProjectedPixel>{{true, a.x, a.y}, {true, b.x, b.y}, {true, d.x, d.y}, {true, c.x, c.y}};
  };
  const auto ok = table({0, 40}, {300, 40}, {300, 0}, {0, 0});
  const auto k = contour_cell_crossings(unit, layer, std::span<const ProjectedPixel>(ok), 0, 5.0);
  ASSERT_TRUE(k) << "300 x 40 is not stretched past ten to one";
  expect_point(k->points[0], 150, 40);
  const auto stretched = table({0, 20}, {300, 20}, {300, 0}, {0, 0});
  EXPECT_FALSE(contour_cell_crossings(unit, layer, std::span<const ProjectedPixel>(stretched), 0, 5.0));
  auto unplaced = ok;
  unplaced[3] = ProjectedPixel{};
  EXPECT_FALSE(contour_cell_crossings(unit, layer, std::span<const ProjectedPixel>(unplaced), 0, 5.0));
  const std::vector<ProjectedPixel> short_table(ok.begin(), ok.begin() + 3);
  EXPECT_FALSE(contour_cell_crossings(unit, layer, std::span<const ProjectedPixel>(short_table), 0, 5.0));
  auto inf = ok;
  inf[0].px = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(contour_cell_crossings(unit, layer, std::span<const ProjectedPixel>(inf), 0, 5.0));

  EXPECT_TRUE(cell_is_well_shaped({0, 0}, {128, 0}, {128, 1}, {0, 1})) << "128 is not past the limit";
  EXPECT_FALSE(cell_is_well_shaped({0, 0}, {129, 0}, {129, 1}, {0, 1}));
  EXPECT_FALSE(cell_is_well_shaped({0, 0}, {20, 0}, {20, 300}, {0, 300})) << "tall cells as well";
  EXPECT_TRUE(cell_is_well_shaped({0, 0}, {20, 0}, {20, 200}, {0, 200})) << "exactly ten to one";
  EXPECT_FALSE(cell_is_well_shaped({0, 0}, {nan, 0}, {1, 1}, {0, 1}));
}

// A cell the frame's edge cuts: corners on the 101 x 101 frame and corners left of it within
// the margin. Without the edge positions the cell has no crossings; with them its segment runs
// to the frame's edge (x = 0) and no further; one wholly off the frame is dropped, and a cell
// without a corner on the frame gives none.
TEST(CellCrossings, CellsTheFramesEdgeCutsRunToTheEdge) {
  struct Case {
    double ax, bx;   // projected x of A and D, of B and C
    double c_value;  // C's value: 10 gives a vertical segment at mid-cell, 0 a diagonal
    std::optional<Segment> want;
  };
  // A (0) and B (10) at y = 40 on the frame, D and C at y = 60; level 5.
  for (const Case& c : std::vector<Case>{
           {3.0, 9.0, 10.0, Segment{{6, 40}, {6, 60}}},
           {-8.0, 12.0, 10.0, Segment{{2, 40}, {2, 60}}},
           {-9.0, 3.0, 10.0, std::nullopt},   // the segment at x = -3 lies off the frame
           {-9.0, -2.0, 10.0, std::nullopt},  // no corner on the frame
           // C = 0: A-B at (2, 40) joins B-C at (12, 50), wholly on the frame and kept whole.
           {-8.0, 12.0, 0.0, Segment{{2, 40}, {12, 50}}},
       }) {
    SCOPED_TRACE(std::to_string(c.ax) + " " + std::to_string(c.bx) + " " + std::to_string(c.c_value));
    const auto layer = cell_layer(0, 10, c.c_value, 0);
    const std::vector<double> x = {c.ax, c.bx, c.ax, c.bx}, y = {60.0, 60.0, 40.0, 40.0};
    const FrameEdgePositions edge{x, y, ProjectedExtent{0.0, 100.0, 0.0, 100.0}, 101, 101};
    std::vector<ProjectedPixel> table;
    for (std::size_t k = 0; k < 4; ++k) table.emplace_back(x[k] >= 0.0, x[k], 100.0 - y[k]);
    const auto without = contour_cell_crossings(unit, layer, std::span<const ProjectedPixel>(table), 0, 5.0);
    const auto with = contour_cell_crossings(unit, layer, std::span<const ProjectedPixel>(table), 0, 5.0, &edge);
    EXPECT_EQ(without.has_value(), c.ax >= 0.0);
    ASSERT_EQ(with.has_value(), c.want.has_value());
    if (!with) continue;
    ASSERT_EQ(with->count, 2);
    expect_point(with->points[0], c.want->a.x, c.want->a.y);
    expect_point(with->points[1], c.want->b.x, c.want->b.y);
  }
  // A diagonal leaving the frame: A = 0, B = D = C = 10 crosses A-B at (2, 40) and D-A at
  // (-8, 50); cut at x = 0, a fifth of the way along.
  const auto corner = cell_layer(0, 10, 10, 10);
  const std::vector<double> x = {-8.0, 12.0, -8.0, 12.0}, y = {60.0, 60.0, 40.0, 40.0};
  const FrameEdgePositions edge{x, y, ProjectedExtent{0.0, 100.0, 0.0, 100.0}, 101, 101};
  std::vector<ProjectedPixel> table;
  for (std::size_t k = 0; k < 4; ++k) table.emplace_back(x[k] >= 0.0, x[k], 100.0 - y[k]);
  const auto cut = contour_cell_crossings(unit, corner, std::span<const ProjectedPixel>(table), 0, 5.0, &edge);
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->count, 2);
  expect_point(cut->points[0], 2, 40);
  expect_point(cut->points[1], 0, 42);
}

LevelLabelState open_labels(std::size_t slots = 3, double spacing = 0.0) {
  return LevelLabelState{{}, slots, spacing * spacing, true};
}

TEST(ContourCell, SegmentsWidthAndDashes) {
  ContourStyle style;
  style.color = ink;
  style.width = 0;
  const auto saddle = *contour_cell_crossings(unit, cell_layer(10, 0, 10, 0), std::nullopt, 0, 5.0);
  RgbaCanvas c(110, 110, white);
  LevelLabelState labels = open_labels();
  LabelRegistry registry;
  draw_contour_cell(c, map_frame(3, 4, 101, 101), cell_layer(10, 0, 10, 0, style), 0, 5.0, saddle, nullptr, labels,
                    registry);
  RgbaCanvas want(110, 110, white);
  draw_line_segment(want, 53, 104, 103, 54, ink, 1);
  draw_line_segment(want, 53, 4, 3, 54, ink, 1);
  EXPECT_EQ(c.pixels, want.pixels) << "(p0, p1) and (p2, p3), moved by the map origin, width 0 as 1";

  style.pattern = LinePattern::Dashed;
  style.width = 2;
  RgbaCanvas d(110, 110, white);
  draw_contour_cell(d, unit, cell_layer(10, 0, 10, 0, style), 0, 5.0, saddle, nullptr, labels, registry);
  RgbaCanvas dashed(110, 110, white);
  draw_segment_dashed(dashed, 50, 100, 100, 50, ink, 2, true);
  draw_segment_dashed(dashed, 50, 0, 0, 50, ink, 2, true);
  EXPECT_EQ(d.pixels, dashed.pixels);
}

TEST(ContourCell, MajorLevelsThickerAndAloneLabelled) {
  struct Case {
    std::optional<std::uint64_t> every;
    std::optional<std::uint32_t> major_width;
    std::size_t index;
    std::uint32_t width;
    bool labelled;
  };
  const Case cases[] = {
      {5, 4, 0, 4, true},  {5, 4, 5, 4, true}, {5, 4, 10, 4, true}, {5, 4, 3, 1, false},
      {5, {}, 5, 2, true}, {5, 0, 5, 1, true}, {0, 4, 3, 1, true},  {{}, 4, 3, 1, true},
  };
  const auto k = *contour_cell_crossings(unit, cell_layer(0, 10, 10, 0), std::nullopt, 0, 5.0);
  for (const Case& t : cases) {
    ContourStyle style;
    style.color = ink;
    style.width = 1;
    style.labels = true;
    style.major_every = t.every;
    style.major_width = t.major_width;
    RgbaCanvas c(101, 101, white);
    LevelLabelState labels = open_labels();
    LabelRegistry registry;
    draw_contour_cell(c, unit, cell_layer(0, 10, 10, 0, style), t.index, 5.0, k, nullptr, labels, registry);
    RgbaCanvas want(101, 101, white);
    draw_line_segment(want, 50, 100, 50, 0, ink, t.width);
    EXPECT_EQ(c.pixels, want.pixels) << t.index << " width " << t.width;
    EXPECT_EQ(registry.pending.size(), t.labelled ? 1u : 0u) << t.index;
  }
}

TEST(ContourCell, ClipMaskTestsFivePointsAlongTheSegment) {
  ContourStyle style;
  style.color = ink;
  const auto k = *contour_cell_crossings(unit, cell_layer(0, 10, 10, 0), std::nullopt, 0, 5.0);  // x = 50, y 100 -> 0
  for (auto [y, drawn] : {std::pair{75, true}, {50, true}, {100, true}, {60, false}}) {
    RgbaCanvas mask(101, 101);
    mask.set_pixel(50, std::uint32_t(y), white);
    RgbaCanvas c(101, 101, white);
    LevelLabelState labels = open_labels();
    LabelRegistry registry;
    draw_contour_cell(c, unit, cell_layer(0, 10, 10, 0, style), 0, 5.0, k, &mask, labels, registry);
    EXPECT_EQ(c.pixel(50, 30) != white, drawn) << "mask pixel on row " << y;
  }
}

TEST(ContourLabels, PlacementRules) {
  ContourStyle style;
  style.color = pack_rgba(20, 40, 200, 90);
  style.labels = true;
  const ContourLayerState layer = cell_layer(0, 10, 10, 0, style);
  const MapLayout l = map_frame(10, 20, 400, 300);
  const std::int64_t tw = text_width("5", 1, 1.0f, false), th = text_line_height(1, 1.0f, false);

  LevelLabelState labels = open_labels(2, 100.0);
  LabelRegistry registry;
  place_contour_labels(l, layer, 0, 5.0, {100, 100}, {110, 100}, labels, registry);
  ASSERT_EQ(registry.pending.size(), 1u);
  const PendingLabel& p = registry.pending[0];
  EXPECT_EQ(p.text, "5");
  EXPECT_EQ(p.x, 10 + 105 - tw / 2);
  EXPECT_EQ(p.y, 20 + 100 - th / 2);
  EXPECT_EQ(p.color, pack_rgba(20, 40, 200, 255)) << "the layer colour made opaque";
  EXPECT_EQ(p.halo_color, pack_rgba(255, 255, 255, 248));
  EXPECT_EQ(p.halo_radius, 1);
  EXPECT_EQ(p.step, 1u);
  EXPECT_EQ(p.scale, 1.0f);
  EXPECT_TRUE(p.bold);
  ASSERT_EQ(registry.boxes.size(), 1u);
  EXPECT_EQ(registry.boxes[0].x0, p.x - 4);
  // The box holds the bold ink, centred as the regular weight is.
  EXPECT_EQ(registry.boxes[0].x1, p.x + text_width("5", 1, 1.0f, true) + 4);
  EXPECT_EQ(registry.boxes[0].y1, p.y + th + 4);
  EXPECT_EQ(p.box,
            (TextBox{registry.boxes[0].x0, registry.boxes[0].y0, registry.boxes[0].x1 + 1, registry.boxes[0].y1 + 1}));

  struct Refused {
    const char* what;
    FramePoint a, b;
  };
  const Refused refused[] = {
      {"closer than the level's spacing", {150, 150}, {160, 150}},
      {"segment of 2 pixels", {300, 250}, {302, 250}},
      {"within 2 pixels of the frame top", {300, 0}, {300, 4}},
      {"within 3 pixels of the frame right", {395, 200}, {399, 200}},
  };
  for (const Refused& r : refused) {
    place_contour_labels(l, layer, 0, 5.0, r.a, r.b, labels, registry);
    EXPECT_EQ(registry.pending.size(), 1u) << r.what;
  }
  // Another level's label may not overlap the padded box of the first.
  LevelLabelState other = open_labels(2, 100.0);
  place_contour_labels(l, layer, 1, 6.0, {105 + double(tw), 100}, {115 + double(tw), 100}, other, registry);
  EXPECT_EQ(registry.pending.size(), 1u) << "overlaps the padded box";
  place_contour_labels(l, layer, 1, 6.0, {300, 200}, {310, 200}, other, registry);
  EXPECT_EQ(registry.pending.size(), 2u);
  place_contour_labels(l, layer, 0, 5.0, {300, 60}, {310, 60}, labels, registry);
  EXPECT_EQ(registry.pending.size(), 3u) << "the second slot of level 0";
  place_contour_labels(l, layer, 0, 5.0, {300, 280}, {310, 280}, labels, registry);
  EXPECT_EQ(registry.pending.size(), 3u) << "no slot left";

  LevelLabelState off = open_labels();
  off.labels = false;
  place_contour_labels(l, layer, 2, 7.0, {200, 150}, {210, 150}, off, registry);
  EXPECT_EQ(registry.pending.size(), 3u) << "labels off";
}

TEST(ContourLabels, SizeByFrame) {
  ContourStyle style;
  style.labels = true;
  const ContourLayerState layer = cell_layer(0, 10, 10, 0, style);
  for (auto [w, h, step, scale, halo] : {std::tuple{1000u, 600u, 1u, 1.0f, 1},
                                         {1100u, 600u, 2u, 0.78f, 2},
                                         {1000u, 700u, 2u, 0.78f, 2},
                                         {1600u, 1200u, 2u, 0.78f, 2}}) {
    LevelLabelState labels = open_labels();
    LabelRegistry registry;
    place_contour_labels(map_frame(0, 0, w, h), layer, 0, 2.5, {200, 200}, {220, 200}, labels, registry);
    ASSERT_EQ(registry.pending.size(), 1u);
    EXPECT_EQ(registry.pending[0].text, "2.5");
    EXPECT_EQ(registry.pending[0].step, step) << w << "x" << h;
    EXPECT_EQ(registry.pending[0].scale, scale);
    EXPECT_EQ(registry.pending[0].halo_radius, halo);
    EXPECT_EQ(registry.pending[0].x, 210 - std::int64_t(text_width("2.5", step, scale, false)) / 2);
  }
}

// A grid whose cells are smaller than the frame's pixels has no segment of 2 pixels; its
// levels must still be labelled, while a coarser grid keeps the 2-pixel rule.
TEST(ContourLabels, GridsFinerThanTheFrame) {
  ContourStyle style;
  style.labels = true;
  auto ramp = [&](std::size_t nx, std::size_t ny) {
    ContourLayerState l;
    l.nx = nx;
    l.ny = ny;
    l.values.resize(nx * ny);
    for (std::size_t j = 0; j < ny; ++j)
      for (std::size_t i = 0; i < nx; ++i) l.values[j * nx + i] = double(i) / double(nx - 1) * 100.0;
    l.levels = {50.0};
    l.style = style;
    return l;
  };
  const MapLayout frame = map_frame(0, 0, 400, 300);
  struct Case {
    std::size_t nx, ny;
    bool two_pixels;  // cells of 4 pixels or more keep the 2-pixel rule
  };
  for (const Case& c : {Case{41, 31, true}, Case{81, 61, true}, Case{201, 151, false}, Case{801, 601, false}}) {
    const ContourLayerState layer = ramp(c.nx, c.ny);
    const double half_cell = 0.5 * std::min(399.0 / double(c.nx - 1), 299.0 / double(c.ny - 1));
    EXPECT_NEAR(label_min_segment(frame, layer, std::nullopt), c.two_pixels ? 2.0 : half_cell, 1e-12)
        << c.nx << " x " << c.ny;
    RgbaCanvas canvas(400, 300, white);
    const LabelRegistry registry = draw_contour_lines(canvas, frame, std::span(&layer, 1), std::nullopt, nullptr);
    EXPECT_EQ(registry.pending.size(), 1u) << c.nx << " x " << c.ny;
  }

  // Positions from a pixel table: half the median shorter edge; unplaced corners are not
  // sampled, and a table with none placed keeps 2.
  const ContourLayerState layer = ramp(801, 601);
  std::vector<ProjectedPixel> pixels(layer.nx * layer.ny);
  for (std::size_t j = 0; j < layer.ny; ++j)
    for (std::size_t i = 0; i < layer.nx; ++i)
      pixels[j * layer.nx + i] = ProjectedPixel(i % 7 != 3, 0.4 * double(i), 0.3 * double(j));
  EXPECT_NEAR(label_min_segment(frame, layer, std::span<const ProjectedPixel>(pixels)), 0.15, 1e-12);
  std::vector<ProjectedPixel> unplaced(layer.nx * layer.ny);
  EXPECT_DOUBLE_EQ(label_min_segment(frame, layer, std::span<const ProjectedPixel>(unplaced)), 2.0);
}

}  // namespace
}  // namespace velmor::render
