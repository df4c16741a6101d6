#include "velmor/render/map/contour_layer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "velmor/render/map/clip_mask.hpp"
#include "velmor/render/map/contour_lanes.hpp"
#include "velmor/render/map/contour_lines.hpp"
#include "velmor/render/raster/saturate.hpp"
#include "velmor/render/text/text.hpp"

namespace velmor::render {
namespace {

constexpr std::uint64_t label_area_per_slot = 430'000;
constexpr std::size_t max_label_slots = 3;
constexpr std::size_t smoothing_radius = 5;  // in grid points, where the grid's step is unknown
constexpr int smoothing_passes = 3;
// The box's half-width as a distance: the 3 km grids' five points, so that their maps keep the
// highs and lows they had while a coarse grid is not smoothed over hundreds of kilometres.
constexpr double smoothing_radius_m = 15'000.0;
constexpr std::size_t max_smoothing_radius = 30;
constexpr std::size_t min_extrema_grid = 20;

bool values_cover_grid(const ContourLayerState& layer) {
  return layer.nx != 0 && layer.ny != 0 && layer.value_count() / layer.nx >= layer.ny;
}

// Calls f with a reader of the layer's values (index to value, as
// ContourLayerState::value gives it), made for the list the layer reads, so
// that a loop over the whole grid does not ask which one at every value.
template <class F>
decltype(auto) with_values(const ContourLayerState& layer, F&& f) {
  if (layer.f32.empty()) return f([v = layer.values.data()](std::size_t k) { return v[k]; });
  return f([v = layer.f32.data(), scale = layer.scale](std::size_t k) { return double(v[k] * scale); });
}

// ---- vector lanes -----------------------------------------------------------

// The highs and lows are looked for on the whole grid of a pressure map (two
// million points for a continental model), so the box means and window
// extremes below run four points at a time. Each lane does exactly the
// scalar operations in the scalar order, so the results do not depend on the
// vector width. g++ builds AVX-512 and AVX2 copies beside the baseline one
// and picks one at load time; clang refuses vector values between such
// copies and the helpers they inline, so a clang build keeps the baseline
// copy alone.
#if defined(__clang__)
#define VELMOR_EXTREMA_CLONES
#else
#define VELMOR_EXTREMA_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

//
// Four lanes: one AVX2 register. A vector wider than the target's registers has no register
// of its own, and g++ then keeps every such value on the stack, storing and reloading it at
// each operation (eight lanes ran several times slower than scalar code on AVX2).
constexpr std::size_t lanes = 4;
using V4 = double __attribute__((vector_size(32)));
using M4 = std::int64_t __attribute__((vector_size(32)));
// Four doubles anywhere in a list of doubles. A typedef, not an alias declaration: clang
// lowers a vector's alignment only for the attributes of a typedef.
typedef double V4At __attribute__((vector_size(32), aligned(8), may_alias));
inline const V4At& at4(const double* p) { return *reinterpret_cast<const V4At*>(p); }
inline V4At& at4(double* p) { return *reinterpret_cast<V4At*>(p); }
// In the expressions below, (v - v) == 0 holds exactly for the finite lanes
// of v, and (V4)(((M4)a & m) | ((M4)b & ~m)) picks a where m is set, else b.

// ---- smoothing --------------------------------------------------------------

// The row pieces of the box mean of radius r along one row of nx values:
// sums[i] the finite values of line[i - r ..= i + r] added in column order,
// counts[i] how many, for i in [r, nx - r). True when the row has no missing
// value, which skips the counting. Adding the +0.0 of a non-finite value
// leaves a sum that starts at +0.0 as it is, so it equals skipping the value.
VELMOR_EXTREMA_CLONES bool sum_row_pieces(const double* line, std::size_t nx, std::size_t r, double* sums,
                                          double* counts) {
  const std::size_t span = 2 * r + 1;
  const std::size_t end = nx - r;
  bool all = true;
  for (std::size_t i = 0; i < nx; ++i) all &= std::isfinite(line[i]);
  std::size_t i = r;
  if (all) {
    for (; i + lanes <= end; i += lanes) {
      V4 acc = {};
      for (std::size_t k = 0; k < span; ++k) acc += at4(line + i - r + k);
      at4(sums + i) = acc;
      at4(counts + i) = V4{} + double(span);
    }
  } else {
    for (; i + lanes <= end; i += lanes) {
      V4 acc = {}, n = {};
      for (std::size_t k = 0; k < span; ++k) {
        const V4 v = at4(line + i - r + k);
        const M4 finite = (v - v) == 0.0;
        acc += (V4)((M4)v & finite);
        n += (V4)((M4)(V4{} + 1.0) & finite);
      }
      at4(sums + i) = acc;
      at4(counts + i) = n;
    }
  }
  for (; i < end; ++i) {
    double acc = 0.0, n = 0.0;
    for (std::size_t k = 0; k < span; ++k) {
      const double v = line[i - r + k];
      acc += std::isfinite(v) ? v : 0.0;
      n += std::isfinite(v) ? 1.0 : 0.0;
    }
    sums[i] = acc;
    counts[i] = n;
  }
  return all;
}

// One pass of the box mean of radius r, in place: every point at least r
// from each edge becomes the mean of the finite values of its (2r + 1)^2
// window (or keeps its value when there are none); the rest keep theirs. The window
// is summed row piece by row piece, each piece in column order, so that equal
// windows give equal means wherever they stand. The row pieces of the 11 rows
// a point's window spans live in a ring (`sums`, `counts`: 2r + 1 rows of
// nx each); a row's pieces are summed before the row is overwritten.
VELMOR_EXTREMA_CLONES void box_mean_in_place(double* z, std::size_t nx, std::size_t ny, std::size_t r, double* sums,
                                             double* counts, std::uint8_t* whole) {
  const std::size_t span = 2 * r + 1;
  if (nx <= 2 * r || ny <= 2 * r) return;
  const std::size_t end = nx - r;
  std::fill_n(whole, span, std::uint8_t(0));
  const auto sum_row = [&](std::size_t j) {
    whole[j % span] = sum_row_pieces(z + j * nx, nx, r, sums + (j % span) * nx, counts + (j % span) * nx);
  };
  for (std::size_t j = 0; j + 1 < span; ++j) sum_row(j);
  // The offsets in the ring of the window's rows j - r ..= j + r, in that order.
  std::vector<std::size_t> slot(span);
  for (std::size_t j = r; j < ny - r; ++j) {
    sum_row(j + r);
    for (std::size_t k = 0; k < span; ++k) slot[k] = ((j - r + k) % span) * nx;
    double* line = z + j * nx;
    const bool all = std::all_of(whole, whole + span, [](std::uint8_t b) { return b != 0; });
    std::size_t i = r;
    if (all) {
      const V4 n = V4{} + double(span * span);
      for (; i + lanes <= end; i += lanes) {
        V4 acc = {};
        for (std::size_t k = 0; k < span; ++k) acc += at4(sums + slot[k] + i);
        at4(line + i) = acc / n;
      }
    } else {
      for (; i + lanes <= end; i += lanes) {
        V4 acc = {}, n = {};
        for (std::size_t k = 0; k < span; ++k) {
          acc += at4(sums + slot[k] + i);
          n += at4(counts + slot[k] + i);
        }
        const M4 any = n != 0.0;
        at4(line + i) = (V4)(((M4)(acc / n) & any) | ((M4)at4(line + i) & ~any));
      }
    }
    for (; i < end; ++i) {
      double acc = 0.0, n = 0.0;
      for (std::size_t k = 0; k < span; ++k) {
        acc += sums[slot[k] + i];
        n += counts[slot[k] + i];
      }
      if (n != 0.0) line[i] = acc / n;
    }
  }
}

// ---- window extremes --------------------------------------------------------

// most[x] = max(a[x], a[x + d]) and least[x] = min(b[x], b[x + d]) for x
// below `count`. In place (most = a, least = b) each step reads only places
// at or after the ones it writes, so it reads them before they change.
VELMOR_EXTREMA_CLONES void pair_extremes(const double* a, const double* b, std::size_t d, double* most, double* least,
                                         std::size_t count) {
  std::size_t x = 0;
  for (; x + lanes <= count; x += lanes) {
    const V4 a0 = at4(a + x), a1 = at4(a + x + d), b0 = at4(b + x), b1 = at4(b + x + d);
    at4(most + x) = a0 > a1 ? a0 : a1;
    at4(least + x) = b0 < b1 ? b0 : b1;
  }
  for (; x < count; ++x) {
    most[x] = std::max(a[x], a[x + d]);
    least[x] = std::min(b[x], b[x + d]);
  }
}

// The greatest and least finite value of every point's row window (w points
// each side, cut to the row), -inf and +inf where it holds none; `most` and
// `least` get the row's nx values. Doubling: after the steps of 1, 2, 4, ...
// every place holds the extreme of the p places from it on (p the largest
// power of two in 2w + 1), and two such runs, overlapping, cover a window.
// `pad_max` and `pad_min` hold nx + 2w + 8 places.
VELMOR_EXTREMA_CLONES void row_window_extremes(const double* line, std::size_t nx, std::size_t w, double* most,
                                               double* least, double* pad_max, double* pad_min) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::size_t len = nx + 2 * w, window = 2 * w + 1;
  std::fill(pad_max, pad_max + w, -inf);
  std::fill(pad_min, pad_min + w, inf);
  std::size_t i = 0;
  for (; i + lanes <= nx; i += lanes) {
    const V4 v = at4(line + i);
    const M4 finite = (v - v) == 0.0;
    at4(pad_max + w + i) = (V4)(((M4)v & finite) | ((M4)(V4{} - inf) & ~finite));
    at4(pad_min + w + i) = (V4)(((M4)v & finite) | ((M4)(V4{} + inf) & ~finite));
  }
  for (; i < nx; ++i) {
    const bool finite = std::isfinite(line[i]);
    pad_max[w + i] = finite ? line[i] : -inf;
    pad_min[w + i] = finite ? line[i] : inf;
  }
  std::fill(pad_max + w + nx, pad_max + len + lanes, -inf);
  std::fill(pad_min + w + nx, pad_min + len + lanes, inf);
  std::size_t p = 1;
  for (; 2 * p <= window; p *= 2) pair_extremes(pad_max, pad_min, p, pad_max, pad_min, len - 2 * p + 1);
  // The window of column i is padded places i ..= i + 2w.
  pair_extremes(pad_max, pad_min, window - p, most, least, nx);
}

// The columns of [from, to) where the row's value is finite and its row
// window holds nothing greater (`high`) or nothing less (`low`), in order.
VELMOR_EXTREMA_CLONES void row_survivors(const double* z, const double* most, const double* least, std::size_t from,
                                         std::size_t to, std::vector<std::size_t>& high,
                                         std::vector<std::size_t>& low) {
  std::size_t i = from;
  for (; i + lanes <= to; i += lanes) {
    const V4 v = at4(z + i);
    const M4 finite = (v - v) == 0.0;
    const M4 h = finite & (at4(most + i) <= v), l = finite & (at4(least + i) >= v);
    const M4 either = h | l;
    std::int64_t any = 0;
    for (std::size_t q = 0; q < lanes; ++q) any |= either[q];
    if (any == 0) continue;
    for (std::size_t q = 0; q < lanes; ++q) {
      if (h[q]) high.push_back(i + q);
      if (l[q]) low.push_back(i + q);
    }
  }
  for (; i < to; ++i) {
    if (!std::isfinite(z[i])) continue;
    if (most[i] <= z[i]) high.push_back(i);
    if (least[i] >= z[i]) low.push_back(i);
  }
}

// ---- percentiles ------------------------------------------------------------

struct Thresholds {
  double p20, p90;
};

// Of the layer's first `count` values.
std::optional<Thresholds> raw_thresholds(const ContourLayerState& layer, std::size_t count, RenderBufferPool& pool) {
  // As large as the field: a spare list of the thread's render buffers.
  std::vector<double> finite = pool.take_reserved(count);
  const auto give_back = [&] { pool.give(std::move(finite)); };
  with_values(layer, [&](auto value) {
    for (std::size_t k = 0; k < count; ++k) {
      const double v = value(k);
      if (std::isfinite(v)) finite.push_back(v);
    }
  });
  const std::uint64_t k = finite.size();
  if (k == 0) {
    give_back();
    return std::nullopt;
  }
  const std::size_t i20 = std::size_t(k / 5), i90 = std::size_t(45 * k / 50);
  std::nth_element(finite.begin(), finite.begin() + std::ptrdiff_t(i90), finite.end());
  const double p90 = finite[i90];
  // Everything before the 90th percentile's index is at most its value, so
  // the 20th lies among those.
  std::nth_element(finite.begin(), finite.begin() + std::ptrdiff_t(i20), finite.begin() + std::ptrdiff_t(i90));
  const Thresholds out{i20 == i90 ? p90 : finite[i20], p90};
  give_back();
  return out;
}

// The cells of contour_level_cells, with the levels sorted, finite and fewer than Band's
// largest value. Each value's band is the index range of the levels at or above it
// (lower_bound) and the levels up to it (upper_bound); both are monotonic in the value, so a
// cell spans the levels from the least first index of its finite corners to the greatest
// last one, found with small integers. A non-finite value gets an empty range that
// neither end takes.
template <class Band>
std::vector<std::vector<std::uint32_t>> level_cells_by_band(const ContourLayerState& layer,
                                                            std::optional<std::span<const ProjectedPixel>> pixels,
                                                            std::vector<std::vector<std::uint32_t>> cells) {
  const std::vector<double>& levels = layer.levels;
  const std::size_t n = layer.value_count();
  const std::size_t nx = layer.nx, ny = layer.ny;
  constexpr Band none = std::numeric_limits<Band>::max();
  thread_local std::vector<Band> first_of, last_of;
  first_of.resize(n);
  last_of.resize(n);
  with_values(layer, [&](auto value) {
    // Neighbouring values mostly lie strictly between the same two levels: the
    // last such pair found answers without a search.
    double below = INFINITY, above = -INFINITY;
    Band inside = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const double v = value(k);
      if (below < v && v < above) {
        first_of[k] = last_of[k] = inside;
        continue;
      }
      if (!std::isfinite(v)) {
        first_of[k] = none;
        last_of[k] = 0;
        continue;
      }
      const auto first = std::lower_bound(levels.begin(), levels.end(), v);
      const auto last = std::upper_bound(first, levels.end(), v);
      first_of[k] = Band(first - levels.begin());
      last_of[k] = Band(last - levels.begin());
      if (first == last) {
        below = first == levels.begin() ? -INFINITY : *(first - 1);
        above = first == levels.end() ? INFINITY : *first;
        inside = first_of[k];
      }
    }
  });
  auto placed = [&](std::size_t k) { return k < pixels->size() && (*pixels)[k].valid(); };
  for (std::size_t j = 0; j + 1 < ny; ++j) {
    const std::size_t row = j * nx;
    // Cells whose last corner lies past the values are left out.
    if (row + nx + 1 >= n) break;
    const std::size_t count = std::min(nx - 1, n - (row + nx + 1));
    const Band* f0 = first_of.data() + row;
    const Band* f1 = f0 + nx;
    const Band* l0 = last_of.data() + row;
    const Band* l1 = l0 + nx;
    const auto cell = [&](std::size_t i) {
      const Band first = std::min(std::min(f0[i], f0[i + 1]), std::min(f1[i], f1[i + 1]));
      const Band last = std::max(std::max(l0[i], l0[i + 1]), std::max(l1[i], l1[i + 1]));
      if (first >= last) return;
      const std::size_t a = row + i;
      const std::size_t corner[4] = {a, a + 1, a + nx, a + nx + 1};
      // One finite corner spans a level it equals, yet draws nothing. Only a
      // non-finite value has no first level.
      int finite = 0;
      for (std::size_t k : corner) finite += first_of[k] != none ? 1 : 0;
      if (finite < 2) return;
      if (pixels && !(placed(corner[0]) && placed(corner[1]) && placed(corner[2]) && placed(corner[3]))) return;
      for (std::size_t li = first; li < last; ++li) cells[li].push_back(std::uint32_t(a));
    };
    std::size_t i = 0;
    if constexpr (std::is_same_v<Band, std::uint8_t>) {
      // Most cells lie between two levels: sixteen at a time, the same first and last bands
      // in byte lanes, and only a group where some cell spans a level is gone through cell
      // by cell. The loads reach f0[i + 16] and f1[i + 16], inside the lists while
      // i + 16 <= count.
      using U8x16 = std::uint8_t __attribute__((vector_size(16)));
      const auto load = [](const Band* p) {
        U8x16 v;
        std::memcpy(&v, p, sizeof v);
        return v;
      };
      const auto vmin = [](U8x16 a, U8x16 b) { return a < b ? a : b; };
      const auto vmax = [](U8x16 a, U8x16 b) { return a > b ? a : b; };
      for (; i + 16 <= count; i += 16) {
        const U8x16 first = vmin(vmin(load(f0 + i), load(f0 + i + 1)), vmin(load(f1 + i), load(f1 + i + 1)));
        const U8x16 last = vmax(vmax(load(l0 + i), load(l0 + i + 1)), vmax(load(l1 + i), load(l1 + i + 1)));
        const auto spans = first < last;
        std::uint64_t words[2];
        std::memcpy(words, &spans, sizeof words);
        if ((words[0] | words[1]) == 0) continue;
        for (std::size_t k = i; k < i + 16; ++k) cell(k);
      }
    }
    for (; i < count; ++i) cell(i);
  }
  return cells;
}

// The crossings of every listed cell of every level, each level's in its list's order (cell
// order). The lists are walked a band of grid rows at a time, every level in turn within a
// band, so the corners' values and pixel positions are read while they are in the cache rather
// than once per level over the whole grid; the crossings are those contour_cell_crossings gives
// cell by cell. `found` holds a list per level, emptied first.
void crossings_by_level(const MapLayout& layout, const ContourLayerState& layer,
                        std::optional<std::span<const ProjectedPixel>> pixels,
                        const std::vector<std::vector<std::uint32_t>>& level_cells,
                        std::vector<std::vector<CellCrossings>>& found, const FrameEdgePositions* edge) {
  constexpr std::size_t band_rows = 8;
  thread_local std::vector<std::size_t> next;
  const std::size_t levels = level_cells.size();
  next.assign(levels, 0);
  const std::uint64_t band = std::uint64_t(band_rows) * std::max<std::size_t>(layer.nx, 1);
  for (std::uint64_t end = band;; end += band) {
    bool more = false;
    for (std::size_t li = 0; li < levels; ++li) {
      const std::vector<std::uint32_t>& cells = level_cells[li];
      std::size_t k = next[li];
      for (; k < cells.size() && cells[k] < end; ++k)
        if (const auto c = contour_cell_crossings(layout, layer, pixels, cells[k], layer.levels[li], edge))
          found[li].push_back(*c);
      next[li] = k;
      more |= k < cells.size();
    }
    if (!more) break;
  }
}

// ---- levels a fixed step apart ----------------------------------------------

// Most layers contour levels a fixed step apart (isobars every 4 hPa, heights every 6 dam),
// which place a value among them without a search (contour_lanes::level_codes).
constexpr std::size_t max_stepped_levels = 126;  // codes up to 2 * 126 + 1 fit a byte

std::optional<contour_lanes::SteppedLevels> stepped_levels(const std::vector<double>& levels) {
  const std::size_t n = levels.size();
  if (n == 0 || n > max_stepped_levels) return std::nullopt;
  for (std::size_t k = 0; k < n; ++k)
    if (!std::isfinite(levels[k]) || (k > 0 && !(levels[k - 1] < levels[k]))) return std::nullopt;
  contour_lanes::SteppedLevels s{levels.data(), n, levels[0], 1.0};
  if (n > 1) s.inv_step = double(n - 1) / (levels[n - 1] - levels[0]);
  if (!std::isfinite(s.inv_step) || !(s.inv_step > 0.0)) return std::nullopt;
  for (std::size_t k = 0; k < n; ++k)
    if (!(std::abs((levels[k] - s.first) * s.inv_step - double(k)) <= contour_lanes::level_slack)) return std::nullopt;
  return s;
}

// A cell spanning some level, found while scanning its row.
struct SpanningCell {
  std::uint32_t cell;
  std::uint8_t first, last;  // the levels [first, last) its corners span
};

// For each level, the crossings of every cell of the grid in row-major order, as
// crossings_by_level gives them from contour_level_cells' lists, for levels a fixed step
// apart and values covering the grid. One pass: each row's codes are worked out while the
// cells of the row above are scanned a vector at a time, ruling out those whose finite
// corners all lie strictly between the same two levels. A cell that spans levels has its
// pixel positions asked for from memory at once and its crossings worked out after the next
// row's scan, when they have arrived.
void stepped_crossings(const MapLayout& layout, const ContourLayerState& layer,
                       std::optional<std::span<const ProjectedPixel>> pixels, const contour_lanes::SteppedLevels& steps,
                       std::vector<std::vector<CellCrossings>>& found, const FrameEdgePositions* edge) {
  const std::size_t nx = layer.nx, ny = layer.ny;
  thread_local std::vector<std::uint8_t> codes;
  thread_local std::vector<std::uint64_t> maybe;
  thread_local std::vector<SpanningCell> pending, scanned;
  codes.resize(2 * nx);
  maybe.resize((nx + 62) / 64);
  pending.clear();
  scanned.clear();
  const auto row_codes = [&](std::size_t j) {
    std::uint8_t* out = codes.data() + (j % 2) * nx;
    if (layer.f32.empty()) {
      contour_lanes::level_codes(layer.values.data() + j * nx, nx, steps, out);
    } else {
      contour_lanes::level_codes(layer.f32.data() + j * nx, layer.scale, nx, steps, out);
    }
  };
  const auto work_out = [&](const std::vector<SpanningCell>& cells) {
    for (const SpanningCell& c : cells)
      for (std::size_t li = c.first; li < c.last; ++li)
        if (const auto k = contour_cell_crossings(layout, layer, pixels, c.cell, steps.levels[li], edge))
          found[li].push_back(*k);
  };
  row_codes(0);
  for (std::size_t j = 0; j + 1 < ny; ++j) {
    row_codes(j + 1);
    const std::uint8_t* c0 = codes.data() + (j % 2) * nx;
    const std::uint8_t* c1 = codes.data() + ((j + 1) % 2) * nx;
    const std::size_t row = j * nx;
    contour_lanes::cells_maybe_spanning(c0, c1, nx - 1, maybe.data());
    for (std::size_t w = 0; w < maybe.size(); ++w)
      for (std::uint64_t bits = maybe[w]; bits != 0; bits &= bits - 1) {
        const std::size_t i = w * 64 + std::size_t(std::countr_zero(bits));
        // The levels [first, last) the finite corners span: a code c has lower_bound (c - 1) / 2
        // and upper_bound c / 2.
        const std::uint8_t corner[4] = {c0[i], c0[i + 1], c1[i], c1[i + 1]};
        std::uint8_t first = 0xFF, last = 0;
        int finite = 0;
        for (std::uint8_t c : corner) {
          if (c == 0) continue;
          ++finite;
          first = std::min<std::uint8_t>(first, (c - 1) >> 1);
          last = std::max<std::uint8_t>(last, c >> 1);
        }
        if (finite < 2 || first >= last) continue;
        const std::size_t a = row + i;
        scanned.push_back({std::uint32_t(a), first, last});
        if (pixels && a + nx + 1 < pixels->size()) {
          const ProjectedPixel* p = pixels->data();
          __builtin_prefetch(p + a);
          __builtin_prefetch(p + a + 1);
          __builtin_prefetch(p + a + nx);
          __builtin_prefetch(p + a + nx + 1);
        }
      }
    work_out(pending);
    pending.swap(scanned);
    scanned.clear();
  }
  work_out(pending);
  pending.clear();
}

// The crossings of every level of the layer, each level's in cell order, in the thread's
// lists (kept from map to map); none when the levels cannot be indexed (then every cell is
// visited for every level).
const std::vector<std::vector<CellCrossings>>* level_crossings(const MapLayout& layout, const ContourLayerState& layer,
                                                               std::optional<std::span<const ProjectedPixel>> pixels,
                                                               const FrameEdgePositions* edge) {
  thread_local std::vector<std::vector<CellCrossings>> found;
  const std::size_t levels = layer.levels.size();
  if (found.size() < levels) found.resize(levels);
  for (std::size_t li = 0; li < levels; ++li) found[li].clear();
  const auto steps = stepped_levels(layer.levels);
  if (steps && layer.nx >= 2 && layer.ny >= 2 && values_cover_grid(layer) &&
      layer.value_count() < (std::uint64_t(1) << 32)) {
    stepped_crossings(layout, layer, pixels, *steps, found, edge);
    return &found;
  }
  // The cells are listed without the placement test: contour_cell_crossings makes it again
  // for each cell it is given, when it reads the corners' positions anyway, so the lists
  // need not read the pixel table a second time.
  const auto level_cells = contour_level_cells(layer, std::nullopt);
  if (!level_cells) return nullptr;
  crossings_by_level(layout, layer, pixels, *level_cells, found, edge);
  return &found;
}

// The width and height of a text's box, none for an empty one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> box_size(const TextBox& b) {
  if (b.x1 <= b.x0 || b.y1 <= b.y0 || b.x1 - b.x0 > 4096 || b.y1 - b.y0 > 4096) return std::nullopt;
  return std::pair{std::uint32_t(b.x1 - b.x0), std::uint32_t(b.y1 - b.y0)};
}

// Draws a text through `draw` (which takes the canvas and the shift of its coordinates), over
// the ground laid bare under its glyphs and halo when there is a ground.
template <class Draw>
void draw_over_bared_ground(RgbaCanvas& canvas, const TextBox& box, const GroundUnderTexts* ground, Draw&& draw) {
  if (ground != nullptr)
    if (const auto size = box_size(box)) {
      RgbaCanvas ink(size->first, size->second);
      draw(ink, -box.x0, -box.y0);
      bare_ground_under_ink(canvas, box, ink, *ground);
    }
  draw(canvas, 0, 0);
}

void draw_pending_labels(RgbaCanvas& canvas, const std::vector<PendingLabel>& pending, const GroundUnderTexts* ground) {
  const RenderFonts& fonts = render_fonts();
  for (const PendingLabel& l : pending)
    draw_over_bared_ground(canvas, l.box, ground, [&](RgbaCanvas& on, std::int64_t dx, std::int64_t dy) {
      draw_text_with_halo(fonts, on, l.text, saturate_cast<std::int32_t>(l.x + dx),
                          saturate_cast<std::int32_t>(l.y + dy), l.color, l.halo_color, l.halo_radius, l.step, l.scale,
                          l.bold);
    });
}

}  // namespace

ContourLabelBudget contour_label_budget(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t area = std::uint64_t(width) * height;
  ContourLabelBudget b;
  b.slots_per_level = area < label_area_per_slot
                          ? 1
                          : std::size_t(std::min<std::uint64_t>(area / label_area_per_slot, max_label_slots));
  const double spacing = std::clamp(double(std::max(width, height)) / 6.5, 120.0, 240.0);
  b.min_spacing_sq = spacing * spacing;
  return b;
}

std::optional<std::vector<std::vector<std::uint32_t>>> contour_level_cells(
    const ContourLayerState& layer, std::optional<std::span<const ProjectedPixel>> pixels) {
  const std::vector<double>& levels = layer.levels;
  if (!std::all_of(levels.begin(), levels.end(), [](double v) { return std::isfinite(v); })) return std::nullopt;
  if (!std::is_sorted(levels.begin(), levels.end())) return std::nullopt;
  if (layer.value_count() >= (std::uint64_t(1) << 32)) return std::nullopt;

  std::vector<std::vector<std::uint32_t>> cells(levels.size());
  const std::size_t nx = layer.nx, ny = layer.ny;
  if (nx < 2 || ny < 2) return cells;
  if (levels.size() < 0xFF) return level_cells_by_band<std::uint8_t>(layer, pixels, std::move(cells));
  if (levels.size() < 0xFFFF) return level_cells_by_band<std::uint16_t>(layer, pixels, std::move(cells));
  return level_cells_by_band<std::uint32_t>(layer, pixels, std::move(cells));
}

std::size_t extremum_smoothing_radius(double grid_step_m) {
  if (!(grid_step_m > 0.0) || !std::isfinite(grid_step_m)) return smoothing_radius;
  return std::clamp<std::size_t>(std::size_t(std::round(std::min(smoothing_radius_m / grid_step_m, 1e6))), 1,
                                 max_smoothing_radius);
}

ExtremumCandidates find_extremum_candidates(const MapLayout& layout, const ContourLayerState& layer,
                                            std::optional<std::span<const ProjectedPixel>> pixels,
                                            const RgbaCanvas* clip) {
  ExtremumCandidates out;
  const std::size_t nx = layer.nx, ny = layer.ny;
  if (nx < min_extrema_grid || ny < min_extrema_grid || !values_cover_grid(layer)) return out;
  const std::size_t n = nx * ny;

  const std::size_t w = std::clamp<std::size_t>(ny / 10, 10, 30);
  const std::size_t border = std::max<std::size_t>(ny / 15, 8);
  if (nx <= 2 * border || ny <= 2 * border) return out;

  // The smoothed copy is as large as the field: a spare list of the thread's render buffers.
  RenderBufferPool& pool = thread_buffer_pool();
  std::vector<double> z = layer.f32.empty() ? pool.take_copy(std::span(layer.values.data(), n))
                                            : pool.take_widened(layer.f32.first(n), layer.scale);
  if (std::none_of(z.begin(), z.end(), [](double v) { return std::isfinite(v); })) {
    pool.give(std::move(z));
    return out;
  }
  const std::size_t r = extremum_smoothing_radius(layer.grid_step_m);
  {
    std::vector<double> sums((2 * r + 1) * nx), counts(sums.size());
    std::vector<std::uint8_t> whole(2 * r + 1);
    for (int pass = 0; pass < smoothing_passes; ++pass)
      box_mean_in_place(z.data(), nx, ny, r, sums.data(), counts.data(), whole.data());
  }

  // A point is a high when no finite value of its (2w + 1)^2 window, cut to
  // the grid, exceeds its own (a low: none is below it). The row extremes of
  // the 2w + 1 rows around the row being searched live in a ring; a point
  // that its own row already beats is out, and for the rest the column of
  // row extremes decides. A row with many points left (a plateau) gets its
  // window extremes all at once instead.
  const std::size_t rows = 2 * w + 1;
  std::vector<double> ring_max(rows * nx), ring_min(rows * nx), pad_max(nx + 2 * w + lanes),
      pad_min(nx + 2 * w + lanes);
  std::size_t next_row = 0;
  const auto row_extremes_up_to = [&](std::size_t last) {
    for (; next_row <= last; ++next_row)
      row_window_extremes(z.data() + next_row * nx, nx, w, ring_max.data() + (next_row % rows) * nx,
                          ring_min.data() + (next_row % rows) * nx, pad_max.data(), pad_min.data());
  };
  std::vector<double> column_max(nx), column_min(nx);
  std::vector<std::size_t> high_cols, low_cols;

  std::optional<Thresholds> limits;
  const double last_x = layout.map_w > 0 ? double(layout.map_w - 1) : 0.0;
  const double last_y = layout.map_h > 0 ? double(layout.map_h - 1) : 0.0;
  // The smoothed field tells where a high or low is; the mark names the field's own extreme
  // within the box's half-width of it, and stands there.
  const auto own_extreme = [&](std::size_t j, std::size_t i, bool high) {
    std::size_t best = j * nx + i;
    double v = layer.value(best);
    for (std::size_t jj = j >= r ? j - r : 0; jj <= std::min(ny - 1, j + r); ++jj)
      for (std::size_t ii = i >= r ? i - r : 0; ii <= std::min(nx - 1, i + r); ++ii) {
        const double e = layer.value(jj * nx + ii);
        if (std::isfinite(e) && (!std::isfinite(v) || (high ? e > v : e < v))) {
          v = e;
          best = jj * nx + ii;
        }
      }
    return best;
  };
  const auto place = [&](std::size_t j, std::size_t i, bool high, bool low) {
    const double smoothed = z[j * nx + i];
    if (high != low) {
      const std::size_t at = own_extreme(j, i, high);
      j = at / nx;
      i = at % nx;
    }
    const std::size_t k = j * nx + i;
    if (!limits) limits = raw_thresholds(layer, n, pool);
    const double raw = layer.value(k);
    high = high && raw > limits->p90;
    low = low && raw < limits->p20;
    if (!high && !low) return;
    ExtremumCandidate c{j, i, raw, smoothed, 0, 0};
    if (pixels) {
      if (k >= pixels->size() || !(*pixels)[k].valid()) return;
      c.x = saturate_cast<std::int32_t>(std::trunc((*pixels)[k].px) + double(layout.map_x));
      c.y = saturate_cast<std::int32_t>(std::trunc((*pixels)[k].py) + double(layout.map_y));
    } else {
      const double u = double(i) / double(std::max<std::size_t>(nx - 1, 1));
      const double v = 1.0 - double(j) / double(std::max<std::size_t>(ny - 1, 1));
      c.x = saturate_cast<std::int32_t>(std::trunc(double(layout.map_x) + u * last_x));
      c.y = saturate_cast<std::int32_t>(std::trunc(double(layout.map_y) + v * last_y));
    }
    if (clip && !clip_mask_allows(clip, double(c.x) - double(layout.map_x), double(c.y) - double(layout.map_y))) return;
    if (high) out.highs.push_back(c);
    if (low) out.lows.push_back(c);
  };

  for (std::size_t j = border; j < ny - border; ++j) {
    const std::size_t first = j >= w ? j - w : 0, last = std::min(ny - 1, j + w);
    row_extremes_up_to(last);
    const double* zj = z.data() + j * nx;
    const double* own_max = ring_max.data() + (j % rows) * nx;
    const double* own_min = ring_min.data() + (j % rows) * nx;
    high_cols.clear();
    low_cols.clear();
    row_survivors(zj, own_max, own_min, border, nx - border, high_cols, low_cols);
    if (high_cols.empty() && low_cols.empty()) continue;
    const bool whole_row = high_cols.size() + low_cols.size() > (nx >> 4);
    if (whole_row) {
      std::copy(own_max, own_max + nx, column_max.begin());
      std::copy(own_min, own_min + nx, column_min.begin());
      for (std::size_t jj = first; jj <= last; ++jj) {
        const double* m = ring_max.data() + (jj % rows) * nx;
        const double* n = ring_min.data() + (jj % rows) * nx;
        for (std::size_t i = border; i < nx - border; ++i) {
          column_max[i] = std::max(column_max[i], m[i]);
          column_min[i] = std::min(column_min[i], n[i]);
        }
      }
    }
    const auto window_allows = [&](std::size_t i, bool high) {
      const double zk = zj[i];
      if (whole_row) return high ? column_max[i] <= zk : column_min[i] >= zk;
      const std::vector<double>& ring = high ? ring_max : ring_min;
      for (std::size_t jj = first; jj <= last; ++jj) {
        const double e = ring[(jj % rows) * nx + i];
        if (high ? e > zk : e < zk) return false;
      }
      return true;
    };
    // Both lists are in column order; a point on both is placed once.
    std::size_t a = 0, b = 0;
    while (a < high_cols.size() || b < low_cols.size()) {
      const std::size_t i =
          b == low_cols.size() || (a < high_cols.size() && high_cols[a] <= low_cols[b]) ? high_cols[a] : low_cols[b];
      const bool maybe_high = a < high_cols.size() && high_cols[a] == i;
      const bool maybe_low = b < low_cols.size() && low_cols[b] == i;
      a += maybe_high;
      b += maybe_low;
      const bool high = maybe_high && window_allows(i, true);
      const bool low = maybe_low && window_allows(i, false);
      if (high || low) place(j, i, high, low);
    }
  }
  pool.give(std::move(z));
  return out;
}

std::vector<ExtremumCandidate> select_extrema_markers(std::vector<ExtremumCandidate> candidates, bool high,
                                                      std::uint32_t width, std::uint32_t height) {
  std::stable_sort(
      candidates.begin(), candidates.end(), [high](const ExtremumCandidate& a, const ExtremumCandidate& b) {
        return high ? std::strong_order(a.smoothed, b.smoothed) > 0 : std::strong_order(a.smoothed, b.smoothed) < 0;
      });
  const std::size_t wanted = std::round(double(width) * double(height) / 450'000.0) < 3.0 ? 2 : 3;
  const double spacing = std::clamp(0.24 * double(std::min(width, height)), 170.0, 280.0);
  std::vector<ExtremumCandidate> chosen;
  for (const ExtremumCandidate& c : candidates) {
    if (chosen.size() >= wanted) break;
    const bool apart = std::all_of(chosen.begin(), chosen.end(), [&](const ExtremumCandidate& o) {
      const double dx = double(c.x) - double(o.x), dy = double(c.y) - double(o.y);
      return dx * dx + dy * dy >= spacing * spacing;
    });
    if (apart) chosen.push_back(c);
  }
  return chosen;
}

LabelRegistry draw_contour_lines(RgbaCanvas& canvas, const MapLayout& layout, std::span<const ContourLayerState> layers,
                                 std::optional<std::span<const ProjectedPixel>> pixels, const RgbaCanvas* clip,
                                 const FrameEdgePositions* edge, TextBoxRecord* texts) {
  const ContourLabelBudget budget = contour_label_budget(layout.map_w, layout.map_h);
  LabelRegistry registry;
  registry.texts = texts;
  double min_segment = 2.0;
  auto fresh_labels = [&](const ContourLayerState& layer) {
    return LevelLabelState{{}, budget.slots_per_level, budget.min_spacing_sq, layer.style.labels, min_segment};
  };
  auto draw_cell = [&](const ContourLayerState& layer, std::size_t li, std::size_t cell, LevelLabelState& labels) {
    const double level = layer.levels[li];
    if (const auto crossings = contour_cell_crossings(layout, layer, pixels, cell, level, edge))
      draw_contour_cell(canvas, layout, layer, li, level, *crossings, clip, labels, registry);
  };
  for (const ContourLayerState& layer : layers) {
    if (layer.nx < 2 || layer.ny < 2) continue;
    min_segment = layer.style.labels ? label_min_segment(layout, layer, pixels) : 2.0;
    if (const auto* found = level_crossings(layout, layer, pixels, edge)) {
      for (std::size_t li = 0; li < layer.levels.size(); ++li) {
        LevelLabelState labels = fresh_labels(layer);
        for (const CellCrossings& c : (*found)[li])
          draw_contour_cell(canvas, layout, layer, li, layer.levels[li], c, clip, labels, registry);
      }
    } else {
      for (std::size_t li = 0; li < layer.levels.size(); ++li) {
        LevelLabelState labels = fresh_labels(layer);
        for (std::size_t j = 0; j + 1 < layer.ny; ++j)
          for (std::size_t i = 0; i + 1 < layer.nx; ++i) draw_cell(layer, li, j * layer.nx + i, labels);
      }
    }
  }
  return registry;
}

std::vector<ExtremumMark> place_extremum_marks(const MapLayout& layout, std::span<const ContourLayerState> layers,
                                               std::optional<std::span<const ProjectedPixel>> pixels,
                                               const RgbaCanvas* clip, TextBoxRecord* texts) {
  constexpr Rgba high_color = pack_rgba(24, 84, 168);
  constexpr Rgba low_color = pack_rgba(176, 46, 42);
  const std::int64_t mx = layout.map_x, my = layout.map_y;
  const auto extent = [&](const ExtremumCandidate& c, bool high) {
    const MarkerLabelExtent e = marker_label_extent(layout.text_step, high ? "H" : "L", c.raw, c.x, c.y);
    return TextBox{e.x0, e.y0, e.x1, e.y1};
  };
  // The whole mark, halo and all, inside the frame and over drawn data.
  const auto fits = [&](const TextBox& b) {
    if (b.x0 < mx || b.y0 < my || b.x1 > mx + std::int64_t(layout.map_w) || b.y1 > my + std::int64_t(layout.map_h))
      return false;
    return clip_mask_covers(clip, b.x0 - mx, b.y0 - my, b.x1 - 1 - mx, b.y1 - 1 - my);
  };
  std::vector<ExtremumMark> out;
  for (const ContourLayerState& layer : layers) {
    if (!layer.style.show_extrema) continue;
    ExtremumCandidates found = find_extremum_candidates(layout, layer, pixels, clip);
    for (const bool high : {true, false}) {
      std::vector<ExtremumCandidate>& list = high ? found.highs : found.lows;
      std::erase_if(list, [&](const ExtremumCandidate& c) { return !fits(extent(c, high)); });
      for (const ExtremumCandidate& c : select_extrema_markers(std::move(list), high, layout.map_w, layout.map_h)) {
        const TextBox box = extent(c, high);
        // A glyph's width of room from the ink of a text beside the value (the halo's margin
        // counts), so that the value and a contour label never read as one number.
        const std::uint32_t value_step = std::min<std::uint32_t>(std::max<std::uint32_t>(layout.text_step, 1), 3);
        const std::int64_t space =
            std::max<std::int64_t>(std::int64_t(text_width("0", value_step, 1.0f, false)) - 4, 0);
        if (texts != nullptr &&
            !texts->take_if_free(box, TextKind::Extremum, std::string(high ? "H " : "L ") + format_label_value(c.raw),
                                 space))
          continue;
        out.push_back({high ? "H" : "L", c.raw, c.x, c.y, high ? high_color : low_color, box});
      }
    }
  }
  // Highs first, as they were drawn before the lows.
  std::stable_partition(out.begin(), out.end(), [](const ExtremumMark& m) { return m.mark == "H"; });
  return out;
}

void draw_extremum_marks(RgbaCanvas& canvas, const MapLayout& layout, std::span<const ExtremumMark> marks,
                         const GroundUnderTexts* ground) {
  for (const ExtremumMark& m : marks)
    draw_over_bared_ground(canvas, m.box, ground, [&](RgbaCanvas& on, std::int64_t dx, std::int64_t dy) {
      draw_marker_label(on, layout.text_step, m.mark, m.value, saturate_cast<std::int32_t>(m.x + dx),
                        saturate_cast<std::int32_t>(m.y + dy), m.color);
    });
}

void draw_contour_layers(RgbaCanvas& canvas, const MapLayout& layout, std::span<const ContourLayerState> layers,
                         std::optional<std::span<const ProjectedPixel>> pixels, const RgbaCanvas* clip,
                         const FrameEdgePositions* edge, TextBoxRecord* texts) {
  // The marks are laid out first, so that no line's label takes the place of a high or low.
  const std::vector<ExtremumMark> marks = place_extremum_marks(layout, layers, pixels, clip, texts);
  // What the canvas holds before the lines is the ground the texts break them down to.
  const GroundUnderTexts ground = ground_under_texts(canvas, layout.map_x, layout.map_y, layout.map_w, layout.map_h);
  const LabelRegistry registry = draw_contour_lines(canvas, layout, layers, pixels, clip, edge, texts);
  draw_pending_labels(canvas, registry.pending, &ground);
  draw_extremum_marks(canvas, layout, marks, &ground);
}

void draw_contour_label_texts(RgbaCanvas& canvas, const LabelRegistry& registry, const GroundUnderTexts* ground) {
  draw_pending_labels(canvas, registry.pending, ground);
}

}  // namespace velmor::render
