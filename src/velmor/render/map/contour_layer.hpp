#pragma once

// The contour layers of a map: each layer's levels drawn cell by cell over
// the cells whose corner values can hold them, the value labels of every
// layer drawn with their halos once all lines are down, and the highs and
// lows of the layers that ask for them marked "H" and "L" with their values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor/render/map/contour_lines.hpp"
#include "velmor/render/map/records.hpp"
#include "velmor/render/map/render_state.hpp"
#include "velmor/render/projection/layout.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

// How many labels each level of a width x height frame may get, and how far
// apart (squared) they must be.
struct ContourLabelBudget {
  std::size_t slots_per_level = 1;
  double min_spacing_sq = 0.0;
};
ContourLabelBudget contour_label_budget(std::uint32_t width, std::uint32_t height);

// For each level, the cells (row * nx + col of their corner, in row-major
// order) whose finite corner values span it: at least two finite corners,
// and with pixel positions all four corners placed. None when the levels
// hold a non-finite value or decrease, or the layer has 2^32 values or more;
// such layers are drawn by visiting every cell for every level.
std::optional<std::vector<std::vector<std::uint32_t>>> contour_level_cells(
    const ContourLayerState& layer, std::optional<std::span<const ProjectedPixel>> pixels);

// A high or low of a layer: its grid point, the layer's value there, the
// value smoothed, and its canvas position.
struct ExtremumCandidate {
  std::size_t row = 0, col = 0;
  double raw = 0.0;
  double smoothed = 0.0;
  std::int32_t x = 0, y = 0;
};

struct ExtremumCandidates {
  std::vector<ExtremumCandidate> highs;
  std::vector<ExtremumCandidate> lows;
};

// The half-width in grid points of the box the highs and lows are looked for
// through: 15 km in points of the grid's step (at least 1, at most 30), or 5
// points where the step is not known (0 or not finite).
std::size_t extremum_smoothing_radius(double grid_step_m);

// The highs above the layer's 90th percentile and the lows below its 20th,
// found on the field smoothed by three box means of the half-width above,
// away from the grid border; each then stands at the field's own highest
// (lowest) value within that half-width of where the smoothed field has it,
// with that value, placed on the canvas and kept to the clip mask. Empty
// unless the grid is at least 20 x 20 and its values cover it.
ExtremumCandidates find_extremum_candidates(const MapLayout& layout, const ContourLayerState& layer,
                                            std::optional<std::span<const ProjectedPixel>> pixels,
                                            const RgbaCanvas* clip);

// The two or three (by frame area) most pronounced candidates, highest
// (high) or lowest (low) smoothed value first, each far enough from those
// chosen before it.
std::vector<ExtremumCandidate> select_extrema_markers(std::vector<ExtremumCandidate> candidates, bool high,
                                                      std::uint32_t width, std::uint32_t height);

// Draws the lines of every layer in order and returns the labels they
// placed, not yet drawn.
LabelRegistry draw_contour_lines(RgbaCanvas& canvas, const MapLayout& layout, std::span<const ContourLayerState> layers,
                                 std::optional<std::span<const ProjectedPixel>> pixels, const RgbaCanvas* clip,
                                 const FrameEdgePositions* edge = nullptr, TextBoxRecord* texts = nullptr);
// The labels a draw_contour_lines placed, with their halos; with a ground, each over the ground
// laid bare under its glyphs and halo (bare_ground_under_ink), so that the lines drawn since
// are broken where they meet the label.
void draw_contour_label_texts(RgbaCanvas& canvas, const LabelRegistry& registry,
                              const GroundUnderTexts* ground = nullptr);

// One "H" or "L" with its value, centred on (x, y), and the box it covers.
struct ExtremumMark {
  std::string mark;
  double value = 0.0;
  std::int32_t x = 0, y = 0;
  Rgba color = 0;
  TextBox box;
};
// The marks of the layers with show_extrema set: of each layer's candidates those whose whole
// mark lies inside the frame and on the clip mask (over drawn data), then the chosen highs and
// lows; with a record, each keeps off the texts taken and takes its box. Highs first.
std::vector<ExtremumMark> place_extremum_marks(const MapLayout& layout, std::span<const ContourLayerState> layers,
                                               std::optional<std::span<const ProjectedPixel>> pixels,
                                               const RgbaCanvas* clip, TextBoxRecord* texts);
// The marks, each as the labels are drawn over the ground (draw_contour_label_texts).
void draw_extremum_marks(RgbaCanvas& canvas, const MapLayout& layout, std::span<const ExtremumMark> marks,
                         const GroundUnderTexts* ground = nullptr);

// Lays out the H/L marks of the layers with show_extrema set, draws every layer's lines, then
// all labels with their halos, then the marks, both breaking the lines where they meet their
// glyphs and halo.
void draw_contour_layers(RgbaCanvas& canvas, const MapLayout& layout, std::span<const ContourLayerState> layers,
                         std::optional<std::span<const ProjectedPixel>> pixels, const RgbaCanvas* clip,
                         const FrameEdgePositions* edge = nullptr, TextBoxRecord* texts = nullptr);

}  // namespace velmor::render
