#pragma once

// The empty-cell test of the data raster in the lanes of the vector unit:
// which cells of one row of a projected grid may hold a pixel centre.

#include <cstddef>
#include <cstdint>

namespace velmor::render::cell_lanes {

// Cell i (i < cells) has the corners i and i + 1 of the lower row `row0`
// and of the upper row `row1`, which hold cells + 1 points each, as pairs
// x, y side by side (the pixel table's layout). Sets bit
// i % 64 of maybe[i / 64] unless the cell's box, padded by
// 2e-6 x (width + height) + 1e-7, holds no half-integer in x or in y, the
// test the raster makes of a cell with finite corners (in the same
// arithmetic). A cell with a corner beyond 1e15 or not finite keeps its
// bit. `maybe` holds (cells + 63) / 64 words, all overwritten.
//
// Returns how many cells from the first were taken in the lanes; for each of
// those, `spans` receives the pixel centre spans of the box on a raster of
// width x height pixels, as whole numbers (the raster's own arithmetic:
// first x, last x, first y, last y; empty when first > last), or NaN in all
// four when a corner is beyond 1e15 or not finite. The four lists hold
// `cells` entries each. The cells after the returned count keep their bits
// and get no spans.
struct CentreSpans {
  double *first_x, *last_x, *first_y, *last_y;
};
std::size_t cells_maybe_holding_centres(const double* row0, const double* row1, std::size_t cells, std::uint32_t width,
                                        std::uint32_t height, std::uint64_t* maybe, CentreSpans* spans);

// The colour bands of a lookup whose levels are finite and strictly
// increasing, for the lanes to colour values as the raster's lookup does:
// NaN and values below the mask have none, values under the first level
// colours[0], at or over the last colours[count], and a value between
// colours[r] for the r levels at or below it (found from the estimate
// (value - front) x inv_step + 1, held to [1, count - 1], then stepped to
// exactly that). A colour word holds the colour in its low 32 bits, or
// `no_colour`. With `stepped`, every level k is exactly front + k x step
// (rounded as written), and the lanes work the levels out instead of
// reading them.
inline constexpr std::uint64_t no_colour = std::uint64_t(1) << 32;
struct Bands {
  const double* levels;
  std::size_t count;             // at least 1
  const std::uint64_t* colours;  // count + 2 words, the last no_colour
  double front, back, inv_step;
  bool masked;
  double mask_below;
  bool stepped = false;
  double step = 0.0;
  // Bit r % 64 of uncoloured[r / 64] set where colours[r] is no_colour, for
  // r < 64 x mask_words.
  static constexpr std::size_t mask_words = 8;
  std::uint64_t uncoloured[mask_words] = {};
};

// cells_maybe_holding_centres, and with the values of the two rows (v0 at
// the corners of row0, v1 at those of row1) the cells of the lanes whose spans
// hold exactly one centre answered too: bit i % 64 of cells[i / 64] set for
// each (all words overwritten). For each, in first_value[i] and
// second_value[i], the value the triangles 00-10-11 and 00-11-01 give the
// centre, as the raster mixes it, or NaN when the triangle has no area, does
// not take the centre or has a value that is not finite; with `bands`,
// colour[i] too: the index in bands->colours of the second triangle's
// colour, or of the first's when the second gives none (count + 1 when
// neither gives one), and pixel[i] the index first_y x width + first_x of
// its centre's pixel. The lists hold `cells` entries.
struct OneCentreCells {
  std::uint64_t* cells;
  double *first_value, *second_value;
  const Bands* bands;
  std::uint64_t *colour, *pixel;
};
std::size_t cells_with_centres(const double* row0, const double* row1, std::size_t cells, std::uint32_t width,
                               std::uint32_t height, std::uint64_t* maybe, CentreSpans* spans, const float* v0,
                               const float* v1, OneCentreCells* one);
std::size_t cells_with_centres(const double* row0, const double* row1, std::size_t cells, std::uint32_t width,
                               std::uint32_t height, std::uint64_t* maybe, CentreSpans* spans, const double* v0,
                               const double* v1, OneCentreCells* one);

}  // namespace velmor::render::cell_lanes
