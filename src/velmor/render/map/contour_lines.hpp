#pragma once

// Contour lines drawn straight onto a map, cell by cell and level by level,
// in pixel space: where a level crosses a cell's edges, the segments that
// join the crossings (drawn with the layer's colour, width and dashes,
// thicker on major levels), and the value labels offered by each drawn
// segment, kept apart from each other and from every label of the map. The
// labels are collected here and drawn once all contour layers are down.
// Saddles are always split the same way and nothing is joined across cells;
// the isoline engine in contour/ is not involved.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor/render/map/linework.hpp"
#include "velmor/render/map/render_state.hpp"
#include "velmor/render/projection/layout.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

// Where a level crosses a cell's edges, relative to the map origin, in edge
// order A->B, B->C, C->D, D->A.
struct CellCrossings {
  std::array<FramePoint, 4> points{};
  std::uint8_t count = 0;  // 2, or 4 in a saddle
};

// One segment of a cell's crossings (p0-p1, or p2-p3 of a saddle), relative to the map origin.
struct ContourSegment {
  FramePoint a, b;
};
// Appends the cell's segments in their order.
inline void append_segments(const CellCrossings& c, std::vector<ContourSegment>& out) {
  out.push_back({c.points[0], c.points[1]});
  if (c.count == 4) out.push_back({c.points[2], c.points[3]});
}

// The labels of one level while it is drawn.
struct LevelLabelState {
  std::vector<FramePoint> placed;  // centres of the labels placed so far
  std::size_t max_labels = 0;
  double min_spacing_sq = 0.0;  // squared smallest distance between two centres
  bool labels = false;          // the layer's labels flag
  // A segment must be longer than this to carry a label: 2 pixels, or half the grid's
  // typical cell where cells are smaller than 4 pixels (a grid finer than the frame has no
  // segment of 2 pixels, so its levels would never be labelled).
  double min_segment = 2.0;
  // The level's label text and its sizes, worked out for the first segment long enough to
  // carry it: every later one asks the same.
  struct Text {
    std::string text;
    std::int64_t width = 0, bold_width = 0, height = 0, space = 0;
  };
  std::optional<Text> text;
};

// The label threshold for a layer drawn at these positions (or spread evenly over the
// frame without them): min(2, half the median shorter edge of up to 81 cells sampled
// evenly over the grid). 2 when no sampled cell has four placed corners.
double label_min_segment(const MapLayout& layout, const ContourLayerState& layer,
                         std::optional<std::span<const ProjectedPixel>> pixels);

// A canvas box, bounds inclusive.
struct LabelBox {
  std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

struct PendingLabel {
  std::string text;
  std::int32_t x = 0, y = 0;  // top-left of the text
  Rgba color = 0;
  Rgba halo_color = 0;
  std::int32_t halo_radius = 0;
  std::uint32_t step = 1;
  float scale = 1.0f;
  bool bold = true;
  TextBox box;  // the box the label took, which holds its glyphs and halo
};

// The labels of one map, shared by all its contour layers so that labels of
// later layers keep off those of earlier ones.
struct LabelRegistry {
  std::vector<LabelBox> boxes;  // placed labels padded by 4 pixels
  std::vector<PendingLabel> pending;
  // The canvas's record of taken texts, which every label keeps off and joins; none: the
  // labels keep off each other alone.
  TextBoxRecord* texts = nullptr;
};

// False for a cell with a non-finite edge, or whose longest edge passes 128
// pixels and is more than ten times its shorter side: such stretched cells
// appear where a grid wraps across the frame.
bool cell_is_well_shaped(FramePoint a, FramePoint b, FramePoint c, FramePoint d);

// The crossings of the cell whose corner (col, row) is `cell` = row * nx +
// col, or none (no segment of any length, a corner without a pixel position,
// a badly shaped cell, a cell outside the grid or its lists). A value at or
// above the level counts as above it, and an edge is crossed where exactly
// one end is above. Without pixel positions the grid is stretched over the
// frame, row 0 at the bottom. With `edge`, a cell the frame's edge cuts (some
// corners placed, the others off the frame within its margin) takes those
// corners from it, and its segments are cut to the frame, so that lines run
// up to the frame's edge.
std::optional<CellCrossings> contour_cell_crossings(const MapLayout& layout, const ContourLayerState& layer,
                                                    const std::optional<std::span<const ProjectedPixel>>& pixels,
                                                    std::size_t cell, double level,
                                                    const FrameEdgePositions* edge = nullptr);

// contour_cell_crossings in its two steps, for a cell whose crossings are wanted at several
// levels: its corners (positions relative to the map origin, values, whether the frame's edge
// cuts it) read into `out`, false where no level can give the cell a segment; then the crossings
// at one level.
struct CellCorners {
  std::array<FramePoint, 4> points;
  std::array<double, 4> values;
  bool cut;
};
bool contour_cell_corners(const MapLayout& layout, const ContourLayerState& layer,
                          const std::optional<std::span<const ProjectedPixel>>& pixels, std::size_t col,
                          std::size_t row, const FrameEdgePositions* edge, CellCorners& out);
std::optional<CellCrossings> corner_crossings(const MapLayout& layout, const CellCorners& corners, double level);

// Draws the cell's segments (p0-p1, and p2-p3 with four crossings) that the
// clip mask lets through at one of five points along them, and offers each
// drawn segment to the label placer.
void draw_contour_cell(RgbaCanvas& canvas, const MapLayout& layout, const ContourLayerState& layer,
                       std::size_t level_index, double level, const CellCrossings& crossings, const RgbaCanvas* clip,
                       LevelLabelState& labels, LabelRegistry& registry);

// How a level's segments are stroked and whether they may carry labels (a major level, or
// every level of a style without majors): the same for all its cells.
struct LevelStroke {
  std::uint32_t width = 1;
  bool dashed = false;
  bool labelled = false;
};
LevelStroke level_stroke(const ContourStyle& style, std::size_t level_index);

// draw_contour_cell with the level's stroke worked out beforehand.
void draw_contour_cell(RgbaCanvas& canvas, const MapLayout& layout, const ContourLayerState& layer,
                       std::size_t level_index, double level, const CellCrossings& crossings, const RgbaCanvas* clip,
                       LevelLabelState& labels, LabelRegistry& registry, const LevelStroke& stroke);

// draw_contour_cell of the crossings of level `level_index` cell after cell, given as their
// segments in turn (append_segments): the same pixels and labels, the segments' strokes drawn a
// batch at a time (LineSegmentBatch).
void draw_contour_level(RgbaCanvas& canvas, const MapLayout& layout, const ContourLayerState& layer,
                        std::size_t level_index, std::span<const ContourSegment> segments, const RgbaCanvas* clip,
                        LevelLabelState& labels, LabelRegistry& registry);

// Places at most one label at the segment's midpoint (map-relative ends):
// only on major levels, on segments longer than 2 pixels, while the level
// has slots left, away from its other labels, inside the frame, clear of
// every label already placed on the map and, with a clip mask, with its whole
// padded box on the mask, so that the clearing outside the data's coverage
// never cuts a label.
void place_contour_labels(const MapLayout& layout, const ContourLayerState& layer, std::size_t level_index,
                          double level, FramePoint start, FramePoint end, LevelLabelState& labels,
                          LabelRegistry& registry, const RgbaCanvas* clip = nullptr);

}  // namespace velmor::render
