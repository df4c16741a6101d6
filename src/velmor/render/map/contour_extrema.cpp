// The highs and lows of a contour layer (find_extremum_candidates): the field smoothed by three
// box means, the points no value of their window beats, and each one's own extreme nearby.
//
// The grid is read once, row by row, and streamed through the three box means and the window
// search: each stage keeps only the rows its window spans, so that a continental field (two
// million points) is never copied whole, and each row is worked on while it is in the cache.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "velmor/render/map/clip_mask.hpp"
#include "velmor/render/map/contour_layer.hpp"
#include "velmor/render/raster/saturate.hpp"

namespace velmor::render {
namespace {

constexpr std::size_t smoothing_radius = 5;  // in grid points, where the grid's step is unknown
constexpr int smoothing_passes = 3;
// The box's half-width as a distance: the 3 km grids' five points, so that their maps keep the
// highs and lows they had while a coarse grid is not smoothed over hundreds of kilometres.
constexpr double smoothing_radius_m = 15'000.0;
constexpr std::size_t max_smoothing_radius = 30;
constexpr std::size_t min_extrema_grid = 20;

// ---- vector lanes -----------------------------------------------------------

// The box means and window extremes run four points at a time, and the box means four such
// vectors side by side, so that four sums of the same window row are on the way at once. Each
// lane does exactly the scalar operations in the scalar order, so the results do not depend on
// the vector width. g++ builds AVX-512 and AVX2 copies beside the baseline one and picks one
// at load time; clang refuses vector values between such copies and the helpers they inline,
// so a clang build keeps the baseline copy alone.
#if defined(__clang__)
#define VELMOR_EXTREMA_CLONES
#else
#define VELMOR_EXTREMA_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

// Four lanes: one AVX2 register. A vector wider than the target's registers has no register
// of its own, and g++ then keeps every such value on the stack, storing and reloading it at
// each operation (eight lanes ran several times slower than scalar code on AVX2).
constexpr std::size_t lanes = 4;
using V4 = double __attribute__((vector_size(32)));
using M4 = std::int64_t __attribute__((vector_size(32)));
using F8 = float __attribute__((vector_size(32)));
using F4 = float __attribute__((vector_size(16)));
using I8 = std::int32_t __attribute__((vector_size(32)));
// Four doubles (four or eight floats) anywhere in a list. A typedef, not an alias declaration: clang
// lowers a vector's alignment only for the attributes of a typedef.
typedef double V4At __attribute__((vector_size(32), aligned(8), may_alias));
typedef float F8At __attribute__((vector_size(32), aligned(4), may_alias));
typedef float F4At __attribute__((vector_size(16), aligned(4), may_alias));
inline const V4At& at4(const double* p) { return *reinterpret_cast<const V4At*>(p); }
inline V4At& at4(double* p) { return *reinterpret_cast<V4At*>(p); }
inline const F8At& at8(const float* p) { return *reinterpret_cast<const F8At*>(p); }
inline const F4At& at4(const float* p) { return *reinterpret_cast<const F4At*>(p); }
// In the expressions below, (v - v) == 0 holds exactly for the finite lanes
// of v, and (V4)(((M4)a & m) | ((M4)b & ~m)) picks a where m is set, else b.

// The box means and the row test of the window search are written once for a vector type V
// (kernel_of<V>) and built twice: four lanes in the copies above, and eight, one AVX-512
// register, in a copy of their own, picked at run time where the processor has AVX-512 (about
// half the instructions of the four-lane copy there). Eight lanes do what four do, lane by lane.
using V8 = double __attribute__((vector_size(64)));
typedef double V8At __attribute__((vector_size(64), aligned(8), may_alias));
template <class V>
struct Unaligned;
template <>
struct Unaligned<V4> {
  using T = V4At;
};
template <>
struct Unaligned<V8> {
  using T = V8At;
};
template <class V>
inline const typename Unaligned<V>::T& at(const double* p) {
  return *reinterpret_cast<const typename Unaligned<V>::T*>(p);
}
template <class V>
inline typename Unaligned<V>::T& at(double* p) {
  return *reinterpret_cast<typename Unaligned<V>::T*>(p);
}
template <class V>
using MaskOf = decltype(V{} == V{});
template <class V>
constexpr std::size_t width_of = sizeof(V) / sizeof(double);
template <class M>
inline bool any_lane(const M& m) {
  std::int64_t any = 0;
  for (std::size_t q = 0; q < sizeof(M) / sizeof(std::int64_t); ++q) any |= m[q];
  return any != 0;
}

#if defined(__clang__)
#define VELMOR_EXTREMA_KERNEL(name, ret, params, args) \
  inline ret name params { return name##_of<V4> args; }
#else
inline bool wide_lanes() {
  static const bool wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
  }();
  return wide;
}
#define VELMOR_EXTREMA_KERNEL(name, ret, params, args)                                                             \
  VELMOR_EXTREMA_CLONES ret name##_4 params { return name##_of<V4> args; }                                         \
  __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw"))) ret name##_8 params { return name##_of<V8> args; } \
  inline ret name params { return wide_lanes() ? name##_8 args : name##_4 args; }
#endif
#define VELMOR_EXTREMA_INLINE __attribute__((always_inline)) inline

// ---- smoothing --------------------------------------------------------------

// One row of the layer's values, as ContourLayerState::value reads them.
VELMOR_EXTREMA_CLONES void widen_row(const float* in, float scale, std::size_t nx, double* out) {
  // Four at a time: the products are the scalar ones, and widening is exact.
  std::size_t i = 0;
  if (scale != 1.0f) {
    for (; i + lanes <= nx; i += lanes) at4(out + i) = __builtin_convertvector(at4(in + i) * scale, V4);
    for (; i < nx; ++i) out[i] = double(in[i] * scale);
  } else {
    for (; i + lanes <= nx; i += lanes) at4(out + i) = __builtin_convertvector(F4(at4(in + i)), V4);
    for (; i < nx; ++i) out[i] = double(in[i]);
  }
}

template <class V>
VELMOR_EXTREMA_INLINE bool all_finite_of(const double* line, std::size_t nx) {
  using M = MaskOf<V>;
  constexpr std::size_t L = width_of<V>;
  M finite = V{} == 0.0;
  std::size_t i = 0;
  for (; i + L <= nx; i += L) {
    const V v = at<V>(line + i);
    finite &= (v - v) == 0.0;
  }
  bool all = true;
  for (std::size_t q = 0; q < L; ++q) all &= finite[q] != 0;
  for (; i < nx; ++i) all &= std::isfinite(line[i]);
  return all;
}
VELMOR_EXTREMA_KERNEL(all_finite, bool, (const double* line, std::size_t nx), (line, nx))

// The row pieces of the box mean of radius r along one row of nx values:
// sums[i] the finite values of line[i - r ..= i + r] added in column order,
// counts[i] how many, for i in [r, nx - r). True when the row has no missing
// value: then the counts (all 2r + 1) are not written. Adding the +0.0 of a
// non-finite value leaves a sum that starts at +0.0 as it is, so it equals
// skipping the value.
template <class V>
VELMOR_EXTREMA_INLINE bool sum_row_pieces_of(const double* line, std::size_t nx, std::size_t r, double* sums,
                                             double* counts) {
  using M = MaskOf<V>;
  constexpr std::size_t L = width_of<V>;
  const std::size_t span = 2 * r + 1;
  const std::size_t end = nx - r;
  const bool all = all_finite_of<V>(line, nx);
  std::size_t i = r;
  if (all) {
    for (; i + 4 * L <= end; i += 4 * L) {
      const double* p = line + i - r;
      V a0 = {}, a1 = {}, a2 = {}, a3 = {};
      for (std::size_t k = 0; k < span; ++k) {
        a0 += at<V>(p + k);
        a1 += at<V>(p + k + L);
        a2 += at<V>(p + k + 2 * L);
        a3 += at<V>(p + k + 3 * L);
      }
      at<V>(sums + i) = a0;
      at<V>(sums + i + L) = a1;
      at<V>(sums + i + 2 * L) = a2;
      at<V>(sums + i + 3 * L) = a3;
    }
    for (; i + L <= end; i += L) {
      V acc = {};
      for (std::size_t k = 0; k < span; ++k) acc += at<V>(line + i - r + k);
      at<V>(sums + i) = acc;
    }
    for (; i < end; ++i) {
      double acc = 0.0;
      for (std::size_t k = 0; k < span; ++k) acc += line[i - r + k];
      sums[i] = acc;
    }
    return true;
  }
  for (; i + 2 * L <= end; i += 2 * L) {
    const double* p = line + i - r;
    V a0 = {}, a1 = {}, n0 = {}, n1 = {};
    for (std::size_t k = 0; k < span; ++k) {
      const V v0 = at<V>(p + k), v1 = at<V>(p + k + L);
      const M f0 = (v0 - v0) == 0.0, f1 = (v1 - v1) == 0.0;
      a0 += (V)((M)v0 & f0);
      a1 += (V)((M)v1 & f1);
      n0 += (V)((M)(V{} + 1.0) & f0);
      n1 += (V)((M)(V{} + 1.0) & f1);
    }
    at<V>(sums + i) = a0;
    at<V>(sums + i + L) = a1;
    at<V>(counts + i) = n0;
    at<V>(counts + i + L) = n1;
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
  return false;
}
VELMOR_EXTREMA_KERNEL(sum_row_pieces, bool,
                      (const double* line, std::size_t nx, std::size_t r, double* sums, double* counts),
                      (line, nx, r, sums, counts))

// One row of a box mean of radius r: out[i] for i in [r, nx - r) the mean of the finite values
// of the window, summed row piece by row piece (sums[0 .. span), the window's rows in order),
// each piece in column order, so that equal windows give equal means wherever they stand; `in`
// (the row's own values) where the window holds none, and at the r columns of either edge.
// counts[k] the pieces' counts; none when every row of the window is whole.
template <class V>
VELMOR_EXTREMA_INLINE void mean_row_of(const double* const* sums, const double* const* counts, std::size_t span,
                                       const double* in, double* out, std::size_t nx, std::size_t r) {
  using M = MaskOf<V>;
  constexpr std::size_t L = width_of<V>;
  const std::size_t end = nx - r;
  std::copy(in, in + r, out);
  std::copy(in + end, in + nx, out + end);
  std::size_t i = r;
  if (counts == nullptr) {
    const double whole = double(span * span);
    const V n = V{} + whole;
    for (; i + 4 * L <= end; i += 4 * L) {
      V a0 = {}, a1 = {}, a2 = {}, a3 = {};
      for (std::size_t k = 0; k < span; ++k) {
        const double* s = sums[k] + i;
        a0 += at<V>(s);
        a1 += at<V>(s + L);
        a2 += at<V>(s + 2 * L);
        a3 += at<V>(s + 3 * L);
      }
      at<V>(out + i) = a0 / n;
      at<V>(out + i + L) = a1 / n;
      at<V>(out + i + 2 * L) = a2 / n;
      at<V>(out + i + 3 * L) = a3 / n;
    }
    for (; i + L <= end; i += L) {
      V acc = {};
      for (std::size_t k = 0; k < span; ++k) acc += at<V>(sums[k] + i);
      at<V>(out + i) = acc / n;
    }
    for (; i < end; ++i) {
      double acc = 0.0;
      for (std::size_t k = 0; k < span; ++k) acc += sums[k][i];
      out[i] = acc / whole;
    }
    return;
  }
  for (; i + 2 * L <= end; i += 2 * L) {
    V a0 = {}, a1 = {}, n0 = {}, n1 = {};
    for (std::size_t k = 0; k < span; ++k) {
      a0 += at<V>(sums[k] + i);
      a1 += at<V>(sums[k] + i + L);
      n0 += at<V>(counts[k] + i);
      n1 += at<V>(counts[k] + i + L);
    }
    const M any0 = n0 != 0.0, any1 = n1 != 0.0;
    at<V>(out + i) = (V)(((M)(a0 / n0) & any0) | ((M)V(at<V>(in + i)) & ~any0));
    at<V>(out + i + L) = (V)(((M)(a1 / n1) & any1) | ((M)V(at<V>(in + i + L)) & ~any1));
  }
  for (; i < end; ++i) {
    double acc = 0.0, n = 0.0;
    for (std::size_t k = 0; k < span; ++k) {
      acc += sums[k][i];
      n += counts[k][i];
    }
    out[i] = n != 0.0 ? acc / n : in[i];
  }
}
VELMOR_EXTREMA_KERNEL(mean_row, void,
                      (const double* const* sums, const double* const* counts, std::size_t span, const double* in,
                       double* out, std::size_t nx, std::size_t r),
                      (sums, counts, span, in, out, nx, r))

// Four rows of a box mean at once, every window's rows whole: out[q] the row whose window is
// sums[q .. q + span) (span at least 4). Each piece row is read once for the four sums it
// joins, and each sum still adds its pieces in row order, so every mean is mean_row's.
template <class V>
VELMOR_EXTREMA_INLINE void mean_rows4_of(const double* const* sums, std::size_t span, const double* const* in,
                                         double* const* out, std::size_t nx, std::size_t r) {
  constexpr std::size_t L = width_of<V>;
  const std::size_t end = nx - r;
  for (std::size_t q = 0; q < 4; ++q) {
    std::copy(in[q], in[q] + r, out[q]);
    std::copy(in[q] + end, in[q] + nx, out[q] + end);
  }
  const double whole = double(span * span);
  const V n = V{} + whole;
  std::size_t i = r;
  for (; i + 2 * L <= end; i += 2 * L) {
    V a0 = {}, b0 = {}, a1 = {}, b1 = {}, a2 = {}, b2 = {}, a3 = {}, b3 = {};
#define VELMOR_MEAN_STEP(k, c0, c1, c2, c3) \
  {                                         \
    const V s = at<V>(sums[k] + i);         \
    const V t = at<V>(sums[k] + i + L);     \
    if (c0) a0 += s, b0 += t;               \
    if (c1) a1 += s, b1 += t;               \
    if (c2) a2 += s, b2 += t;               \
    if (c3) a3 += s, b3 += t;               \
  }
    VELMOR_MEAN_STEP(0, true, false, false, false)
    VELMOR_MEAN_STEP(1, true, true, false, false)
    VELMOR_MEAN_STEP(2, true, true, true, false)
    for (std::size_t k = 3; k < span; ++k) VELMOR_MEAN_STEP(k, true, true, true, true)
    VELMOR_MEAN_STEP(span, false, true, true, true)
    VELMOR_MEAN_STEP(span + 1, false, false, true, true)
    VELMOR_MEAN_STEP(span + 2, false, false, false, true)
#undef VELMOR_MEAN_STEP
    at<V>(out[0] + i) = a0 / n;
    at<V>(out[0] + i + L) = b0 / n;
    at<V>(out[1] + i) = a1 / n;
    at<V>(out[1] + i + L) = b1 / n;
    at<V>(out[2] + i) = a2 / n;
    at<V>(out[2] + i + L) = b2 / n;
    at<V>(out[3] + i) = a3 / n;
    at<V>(out[3] + i + L) = b3 / n;
  }
  for (; i < end; ++i)
    for (std::size_t q = 0; q < 4; ++q) {
      double acc = 0.0;
      for (std::size_t k = 0; k < span; ++k) acc += sums[q + k][i];
      out[q][i] = acc / whole;
    }
}
VELMOR_EXTREMA_KERNEL(mean_rows4, void,
                      (const double* const* sums, std::size_t span, const double* const* in, double* const* out,
                       std::size_t nx, std::size_t r),
                      (sums, span, in, out, nx, r))

// One pass of the box mean of radius r over an nx x ny grid fed row by row: every point at
// least r from each edge becomes the mean of the finite values of its (2r + 1)^2 window (or
// keeps its value when there are none); the rest keep theirs. The pass keeps the 2r + 1 input
// rows the window spans, with their row pieces, and hands each output row on once the input
// row r below it has come in. Needs nx and ny above 2r.
class BoxMeanRows {
 public:
  BoxMeanRows(std::size_t nx, std::size_t ny, std::size_t r)
      : nx_(nx),
        ny_(ny),
        r_(r),
        span_(2 * r + 1),
        slots_(span_ + 3),
        row_slots_(span_ + 7),
        rows_(row_slots_ * nx),
        sums_(slots_ * nx),
        counts_(slots_ * nx),
        whole_(slots_),
        span_counts_(nx, double(span_)),
        sum_at_(span_ + 3),
        count_at_(span_) {}

  // Where input row k is to be written before take(k).
  double* input_row(std::size_t k) { return rows_.data() + (k % row_slots_) * nx_; }

  // Input row k (rows in order) is in input_row(k): each output row now known is written to
  // next.row(j) and handed on with next.ready(j). The inner rows go four at a time, as soon as
  // the last of them is known, so that each row of pieces is read once for four windows.
  template <class Next>
  void take(std::size_t k, Next& next) {
    const std::size_t slot = k % slots_;
    whole_[slot] = sum_row_pieces(input_row(k), nx_, r_, sums_.data() + slot * nx_, counts_.data() + slot * nx_);
    if (k < r_) return pass_on(k, next);
    if (k < 2 * r_) return;
    const std::size_t j = k - r_;
    if (span_ < 4) return mean_one(j, next);
    if ((j - r_ + 1) % 4 != 0) return;
    bool all = true;
    for (std::size_t q = 0; q < span_ + 3; ++q) {
      const std::size_t s = (j - 3 - r_ + q) % slots_;
      sum_at_[q] = sums_.data() + s * nx_;
      all = all && whole_[s];
    }
    if (!all) {
      for (std::size_t row = j - 3; row <= j; ++row) mean_one(row, next);
      return;
    }
    const double* in[4];
    double* out[4];
    for (std::size_t q = 0; q < 4; ++q) {
      in[q] = input_row(j - 3 + q);
      out[q] = next.row(j - 3 + q);
    }
    mean_rows4(sum_at_.data(), span_, in, out, nx_, r_);
    for (std::size_t q = 0; q < 4; ++q) next.ready(j - 3 + q);
    handed_ = j + 1;
  }

  // After the last input row: the inner rows not yet handed on, then the r rows of the bottom
  // edge as they came in.
  template <class Next>
  void finish(Next& next) {
    while (handed_ < ny_ - r_) mean_one(handed_, next);
    for (std::size_t j = ny_ - r_; j < ny_; ++j) pass_on(j, next);
    next.finish();
  }

 private:
  template <class Next>
  void pass_on(std::size_t j, Next& next) {
    std::copy_n(input_row(j), nx_, next.row(j));
    next.ready(j);
    handed_ = j + 1;
  }

  template <class Next>
  void mean_one(std::size_t j, Next& next) {
    bool all = true;
    for (std::size_t q = 0; q < span_; ++q) {
      const std::size_t s = (j - r_ + q) % slots_;
      sum_at_[q] = sums_.data() + s * nx_;
      // A whole row's pieces all count 2r + 1 values.
      count_at_[q] = whole_[s] ? span_counts_.data() : counts_.data() + s * nx_;
      all = all && whole_[s];
    }
    mean_row(sum_at_.data(), all ? nullptr : count_at_.data(), span_, input_row(j), next.row(j), nx_, r_);
    next.ready(j);
    handed_ = j + 1;
  }

  // The pieces of the 2r + 4 rows four windows span; the input rows a few more, so that a
  // pass before this one may write four rows ahead of those still read.
  std::size_t nx_, ny_, r_, span_, slots_, row_slots_;
  std::size_t handed_ = 0;  // the rows handed on so far
  std::vector<double> rows_, sums_, counts_;
  std::vector<std::uint8_t> whole_;
  std::vector<double> span_counts_;
  std::vector<const double*> sum_at_, count_at_;
};

// A pass's rows handed on to the next pass.
template <class Next>
struct IntoPass {
  BoxMeanRows& pass;
  Next& next;
  double* row(std::size_t j) { return pass.input_row(j); }
  void ready(std::size_t j) { pass.take(j, next); }
  void finish() { pass.finish(next); }
};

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

// The columns of [from, to) (inside [1, nx - 1)) where the row's value is finite and neither
// neighbour in the row is a finite value greater (`high`) or less (`low`), in order.
template <class V>
VELMOR_EXTREMA_INLINE void row_peaks_any_of(const double* z, std::size_t from, std::size_t to,
                                            std::vector<std::size_t>& high, std::vector<std::size_t>& low) {
  using M = MaskOf<V>;
  constexpr std::size_t L = width_of<V>;
  const double inf = std::numeric_limits<double>::infinity();
  const V minus = V{} - inf, plus = V{} + inf;
  std::size_t i = from;
  for (; i + L <= to; i += L) {
    const V v = at<V>(z + i), left = at<V>(z + i - 1), right = at<V>(z + i + 1);
    const M finite = (v - v) == 0.0;
    const M lf = (left - left) == 0.0, rf = (right - right) == 0.0;
    // A non-finite neighbour counts as -inf for the greatest and +inf for the least.
    const V l_max = (V)(((M)left & lf) | ((M)minus & ~lf)), r_max = (V)(((M)right & rf) | ((M)minus & ~rf));
    const V l_min = (V)(((M)left & lf) | ((M)plus & ~lf)), r_min = (V)(((M)right & rf) | ((M)plus & ~rf));
    const V most = l_max > r_max ? l_max : r_max;
    const V least = l_min < r_min ? l_min : r_min;
    const M h = finite & (most <= v), l = finite & (least >= v);
    if (!any_lane(h | l)) continue;
    for (std::size_t q = 0; q < L; ++q) {
      if (h[q]) high.push_back(i + q);
      if (l[q]) low.push_back(i + q);
    }
  }
  for (; i < to; ++i) {
    const double v = z[i];
    if (!std::isfinite(v)) continue;
    const auto beats = [&](double e, bool up) { return std::isfinite(e) && (up ? e > v : e < v); };
    if (!beats(z[i - 1], true) && !beats(z[i + 1], true)) high.push_back(i);
    if (!beats(z[i - 1], false) && !beats(z[i + 1], false)) low.push_back(i);
  }
}

// The same, tried first as if the row and the neighbours of its points were finite: then a
// point neither neighbour beats is one at least as great (small) as both, a few instructions a
// vector. Where a value turns out not to be finite, the row is gone over again as above.
template <class V>
VELMOR_EXTREMA_INLINE void row_peaks_of(const double* z, std::size_t from, std::size_t to,
                                        std::vector<std::size_t>& high, std::vector<std::size_t>& low) {
  using M = MaskOf<V>;
  constexpr std::size_t L = width_of<V>;
  const std::size_t highs = high.size(), lows = low.size();
  M finite = V{} == 0.0;
  std::size_t i = from;
  // Two vectors a test: most have no such point.
  for (; i + 2 * L <= to; i += 2 * L) {
    const V v0 = at<V>(z + i), v1 = at<V>(z + i + L);
    const V left0 = at<V>(z + i - 1), left1 = at<V>(z + i + L - 1);
    const V right0 = at<V>(z + i + 1), right1 = at<V>(z + i + L + 1);
    finite &= ((v0 - v0) == 0.0) & ((v1 - v1) == 0.0);
    const M h0 = (v0 >= left0) & (v0 >= right0), l0 = (v0 <= left0) & (v0 <= right0);
    const M h1 = (v1 >= left1) & (v1 >= right1), l1 = (v1 <= left1) & (v1 <= right1);
    if (!any_lane(h0 | l0 | h1 | l1)) continue;
    for (std::size_t q = 0; q < L; ++q) {
      if (h0[q]) high.push_back(i + q);
      if (l0[q]) low.push_back(i + q);
    }
    for (std::size_t q = 0; q < L; ++q) {
      if (h1[q]) high.push_back(i + L + q);
      if (l1[q]) low.push_back(i + L + q);
    }
  }
  // The points' values were z[from, i), their neighbours' z[from - 1, i].
  bool all = i == from || (std::isfinite(z[from - 1]) && std::isfinite(z[i]));
  for (std::size_t q = 0; q < L; ++q) all &= finite[q] != 0;
  if (!all) {
    high.resize(highs);
    low.resize(lows);
    return row_peaks_any_of<V>(z, from, to, high, low);
  }
  if (i < to) row_peaks_any_of<V>(z, i, to, high, low);
}
// Four lanes only: g++ 12 builds the eight-lane comparisons here lane by lane.
VELMOR_EXTREMA_CLONES void row_peaks(const double* z, std::size_t from, std::size_t to, std::vector<std::size_t>& high,
                                     std::vector<std::size_t>& low) {
  row_peaks_of<V4>(z, from, to, high, low);
}

// True when a finite value of line[lo ..= hi] is greater than v (`high`) or less (not `high`).
VELMOR_EXTREMA_CLONES bool window_row_beats(const double* line, std::size_t lo, std::size_t hi, double v, bool high) {
  const V4 vv = V4{} + v;
  std::size_t i = lo;
  M4 beats = V4{} != 0.0;
  for (; i + lanes <= hi + 1; i += lanes) {
    const V4 e = at4(line + i);
    beats |= ((e - e) == 0.0) & (high ? e > vv : e < vv);
  }
  std::int64_t any = 0;
  for (std::size_t q = 0; q < lanes; ++q) any |= beats[q];
  for (; i <= hi; ++i) any |= std::isfinite(line[i]) && (high ? line[i] > v : line[i] < v);
  return any != 0;
}

// ---- percentiles ------------------------------------------------------------

struct Thresholds {
  double p20, p90;
};

// The k-th least (from 0) of the finite values `read` gives for [0, count): a sample of the
// values brackets the rank (a few percent of them), one pass counts the values below the
// bracket and keeps those inside it, and the rank is picked among those kept; where the sample
// misjudged, among all values. The values are the layer's own (floats for a float layer: their
// order is that of their widened doubles).
template <class T>
struct RankBracket {
  T lo = 0, hi = 0;
  std::size_t below = 0;
  std::vector<T> inside;  // its first `kept` places: the values inside the bracket, in order
  std::size_t kept = 0;
  // Places for n more values at inside.data() + kept on.
  T* room(std::size_t n) {
    if (inside.size() < kept + n) inside.resize(std::max(2 * inside.size(), kept + n));
    return inside.data();
  }
};

template <class T>
VELMOR_EXTREMA_CLONES void bracket_pass(const T* values, std::size_t count, float scale, RankBracket<T>* brackets,
                                        std::size_t& finite) {
  // Counted a vector at a time; the vectors with a value in a bracket write each lane at the
  // end of both lists, the list's count moving on past the lanes it keeps (no branch a lane).
  RankBracket<T>& a = brackets[0];
  RankBracket<T>& b = brackets[1];
  const T a_lo = a.lo, a_hi = a.hi, b_lo = b.lo, b_hi = b.hi;
  std::size_t k = 0, n = 0, below_a = 0, below_b = 0;
  if constexpr (std::is_same_v<T, float>) {
    constexpr std::size_t width = 8;
    const F8 max = F8{} + std::numeric_limits<float>::max();
    I8 nf = {}, na = {}, nb = {};
    std::size_t rounds = 0;
    for (; k + width <= count; k += width) {
      F8 v = at8(values + k);
      if (scale != 1.0f) v = v * scale;
      const I8 fin = (v >= -max) & (v <= max);
      const I8 in_a = fin & (v >= a_lo) & (v <= a_hi), in_b = fin & (v >= b_lo) & (v <= b_hi);
      nf -= fin;
      na -= fin & (v < a_lo);
      nb -= fin & (v < b_lo);
      const I8 in = in_a | in_b;
      std::int32_t any = 0;
      for (std::size_t q = 0; q < width; ++q) any |= in[q];
      if (any != 0) {
        T* to_a = a.room(width);
        T* to_b = b.room(width);
        for (std::size_t q = 0; q < width; ++q) {
          to_a[a.kept] = v[q];
          a.kept += std::size_t(in_a[q] & 1);
          to_b[b.kept] = v[q];
          b.kept += std::size_t(in_b[q] & 1);
        }
      }
      // Lane counts are flushed before they could overflow.
      if (++rounds == (std::size_t(1) << 30)) {
        for (std::size_t q = 0; q < width; ++q) {
          n += std::size_t(nf[q]);
          below_a += std::size_t(na[q]);
          below_b += std::size_t(nb[q]);
        }
        nf = na = nb = I8{};
        rounds = 0;
      }
    }
    for (std::size_t q = 0; q < width; ++q) {
      n += std::size_t(nf[q]);
      below_a += std::size_t(na[q]);
      below_b += std::size_t(nb[q]);
    }
  }
  for (; k < count; ++k) {
    T v = values[k];
    if constexpr (std::is_same_v<T, float>) {
      if (scale != 1.0f) v = v * scale;
    }
    if (!std::isfinite(v)) continue;
    ++n;
    below_a += v < a_lo;
    below_b += v < b_lo;
    if (v >= a_lo && v <= a_hi) a.room(1)[a.kept++] = v;
    if (v >= b_lo && v <= b_hi) b.room(1)[b.kept++] = v;
  }
  a.below += below_a;
  b.below += below_b;
  finite += n;
}

// The brackets are set from the sample at the start, the values then come in parts (the rows,
// in order, as the grid streams through the box means), and the ranks are picked at the end.
// With no finite value in the sample, every rank is picked among all values.
template <class T>
class RankPicker {
 public:
  RankPicker(const T* values, std::size_t count, float scale) : values_(values), count_(count), scale_(scale) {
    constexpr std::size_t sample_size = 8192;
    constexpr double slack = 0.015;  // about three and a half standard errors of the sample's quantiles
    const std::size_t stride = std::max<std::size_t>(1, count / sample_size);
    std::vector<T> sample;
    sample.reserve(count / stride + 1);
    for (std::size_t k = 0; k < count; k += stride)
      if (const T v = read(k); std::isfinite(v)) sample.push_back(v);
    if (sample.empty()) {
      // Brackets that hold no finite value.
      for (RankBracket<T>& br : brackets_) {
        br.lo = std::numeric_limits<T>::infinity();
        br.hi = -std::numeric_limits<T>::infinity();
      }
      return;
    }
    // The four order statistics of the sample the brackets start from, each selected among the
    // values past the one before (they come in increasing order): the values a sort would put
    // there, without sorting the rest.
    const auto sample_index = [&](double q) {
      return std::size_t(std::clamp(q * double(sample.size()), 0.0, double(sample.size() - 1)));
    };
    const double quantiles[2] = {0.2, 0.9};
    const std::size_t at[4] = {sample_index(quantiles[0] - slack), sample_index(quantiles[0] + slack),
                               sample_index(quantiles[1] - slack), sample_index(quantiles[1] + slack)};
    T order[4];
    std::size_t from = 0;
    for (int q = 0; q < 4; ++q) {
      if (q > 0 && at[q] == at[q - 1]) {
        order[q] = order[q - 1];
        continue;
      }
      std::nth_element(sample.begin() + std::ptrdiff_t(from), sample.begin() + std::ptrdiff_t(at[q]), sample.end());
      order[q] = sample[at[q]];
      from = at[q] + 1;
    }
    for (int b = 0; b < 2; ++b) {
      brackets_[b].lo = order[2 * b];
      brackets_[b].hi = order[2 * b + 1];
      // Room for the share of the values the bracket is meant to hold, and a little more.
      brackets_[b].inside.reserve(std::size_t(2.5 * slack * double(count)) + 64);
    }
  }

  // The next n values, from values + k on (k the count of those taken so far).
  void take(std::size_t n) {
    bracket_pass(values_ + taken_, n, scale_, brackets_, finite_);
    taken_ += n;
  }

  // Once all `count` values are taken.
  std::optional<Thresholds> finish() {
    if (finite_ == 0) return std::nullopt;
    const std::uint64_t k = finite_;
    const std::size_t ranks[2] = {std::size_t(k / 5), std::size_t(45 * k / 50)};
    T picked[2];
    for (int b = 0; b < 2; ++b) {
      RankBracket<T>& br = brackets_[b];
      if (ranks[b] >= br.below && ranks[b] - br.below < br.kept) {
        const auto at = br.inside.begin() + std::ptrdiff_t(ranks[b] - br.below);
        std::nth_element(br.inside.begin(), at, br.inside.begin() + std::ptrdiff_t(br.kept));
        picked[b] = *at;
        continue;
      }
      // The sample missed the rank: picked among all finite values.
      std::vector<T> all;
      all.reserve(finite_);
      for (std::size_t q = 0; q < count_; ++q)
        if (const T v = read(q); std::isfinite(v)) all.push_back(v);
      const auto at = all.begin() + std::ptrdiff_t(ranks[b]);
      std::nth_element(all.begin(), at, all.end());
      picked[b] = *at;
    }
    return Thresholds{double(picked[0]), double(picked[1])};
  }

 private:
  T read(std::size_t k) const {
    if constexpr (std::is_same_v<T, float>) return scale_ != 1.0f ? values_[k] * scale_ : values_[k];
    return values_[k];
  }

  const T* values_;
  std::size_t count_;
  float scale_;
  RankBracket<T> brackets_[2];
  std::size_t finite_ = 0, taken_ = 0;
};

// ---- the search -------------------------------------------------------------

// The last stage of the stream: the smoothed rows come in, and each row at least w rows behind
// the newest (or any, once all have come) is searched.
class ExtremaSearch {
 public:
  ExtremaSearch(const MapLayout& layout, const ContourLayerState& layer,
                std::optional<std::span<const ProjectedPixel>> pixels, const RgbaCanvas* clip, std::size_t r,
                std::size_t w, std::size_t border, ExtremumCandidates& out)
      : layout_(layout),
        layer_(layer),
        pixels_(pixels),
        clip_(clip),
        nx_(layer.nx),
        ny_(layer.ny),
        r_(r),
        w_(w),
        border_(border),
        rows_(2 * w + 1),
        z_rows_(2 * w + 5),
        z_(z_rows_ * nx_),
        ring_max_(rows_ * nx_),
        ring_min_(rows_ * nx_),
        ring_row_(rows_, none),
        pad_max_(nx_ + 2 * w + lanes),
        pad_min_(nx_ + 2 * w + lanes),
        column_max_(nx_),
        column_min_(nx_),
        next_search_(border),
        out_(out) {}

  // Where smoothed row j is to be written before ready(j). The ring holds the 2w + 1 rows a
  // search reads and the four a pass may write ahead of the row it hands on.
  double* row(std::size_t j) { return z_.data() + (j % z_rows_) * nx_; }

  void ready(std::size_t j) {
    while (next_search_ < ny_ - border_ && next_search_ + w_ <= j) search(next_search_++);
  }

  void finish() {
    while (next_search_ < ny_ - border_) search(next_search_++);
  }

 private:
  static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

  // The row window extremes of smoothed row jj (row_window_extremes), worked out when first
  // asked for: only rows round a search that keeps many points need them.
  void window_extremes_of(std::size_t jj) {
    const std::size_t slot = jj % rows_;
    if (ring_row_[slot] == jj) return;
    row_window_extremes(row(jj), nx_, w_, ring_max_.data() + slot * nx_, ring_min_.data() + slot * nx_, pad_max_.data(),
                        pad_min_.data());
    ring_row_[slot] = jj;
  }

  // True when no finite value of rows [first, last] and columns [lo, hi] beats v: none greater
  // for a high, none less for a low.
  // The rows next to row j go first: they rule out most of the points their row keeps.
  bool window_holds(std::size_t j, std::size_t first, std::size_t last, std::size_t lo, std::size_t hi, double v,
                    bool high) {
    if (window_row_beats(row(j - 1), lo, hi, v, high) || window_row_beats(row(j + 1), lo, hi, v, high)) return false;
    for (std::size_t jj = first; jj <= last; ++jj)
      if (jj + 1 != j && jj != j + 1 && window_row_beats(row(jj), lo, hi, v, high)) return false;
    return true;
  }

  // A point is a high when no finite value of its (2w + 1)^2 window, cut to the grid, exceeds
  // its own (a low: none is below it). Such a point is one of its own two neighbours in the row
  // too: the points that pass that test (few on a smooth field) are kept, each then tried on its
  // whole window. Where many are kept (a plateau), the row window extremes of the rows round the
  // row answer for all of them at once instead.
  void search(std::size_t j) {
    const std::size_t nx = nx_, rows = rows_;
    const std::size_t first = j >= w_ ? j - w_ : 0, last = std::min(ny_ - 1, j + w_);
    const double* zj = row(j);
    high_cols_.clear();
    low_cols_.clear();
    row_peaks(zj, border_, nx - border_, high_cols_, low_cols_);
    if (high_cols_.empty() && low_cols_.empty()) return;
    // A point tried alone reads up to (2w + 1)^2 values; the rows' extremes cost about two
    // passes over the 2w + 1 rows.
    const bool whole_row = (high_cols_.size() + low_cols_.size()) * (2 * w_ + 1) > 2 * nx;
    if (whole_row) {
      for (std::size_t jj = first; jj <= last; ++jj) window_extremes_of(jj);
      const double* own_max = ring_max_.data() + (j % rows) * nx;
      const double* own_min = ring_min_.data() + (j % rows) * nx;
      std::copy(own_max, own_max + nx, column_max_.begin());
      std::copy(own_min, own_min + nx, column_min_.begin());
      for (std::size_t jj = first; jj <= last; ++jj) {
        const double* m = ring_max_.data() + (jj % rows) * nx;
        const double* n = ring_min_.data() + (jj % rows) * nx;
        for (std::size_t i = border_; i < nx - border_; ++i) {
          column_max_[i] = std::max(column_max_[i], m[i]);
          column_min_[i] = std::min(column_min_[i], n[i]);
        }
      }
    }
    const auto window_allows = [&](std::size_t i, bool high) {
      const double zk = zj[i];
      if (whole_row) return high ? column_max_[i] <= zk : column_min_[i] >= zk;
      return window_holds(j, first, last, i >= w_ ? i - w_ : 0, std::min(nx - 1, i + w_), zk, high);
    };
    // Both lists are in column order; a point on both is placed once.
    std::size_t a = 0, b = 0;
    while (a < high_cols_.size() || b < low_cols_.size()) {
      const std::size_t i = b == low_cols_.size() || (a < high_cols_.size() && high_cols_[a] <= low_cols_[b])
                                ? high_cols_[a]
                                : low_cols_[b];
      const bool maybe_high = a < high_cols_.size() && high_cols_[a] == i;
      const bool maybe_low = b < low_cols_.size() && low_cols_[b] == i;
      a += maybe_high;
      b += maybe_low;
      const bool high = maybe_high && window_allows(i, true);
      const bool low = maybe_low && window_allows(i, false);
      if (high || low) place(j, i, zj[i], high, low);
    }
  }

  // The smoothed field tells where a high or low is; the mark names the field's own extreme
  // within the box's half-width of it, and stands there.
  std::size_t own_extreme(std::size_t j, std::size_t i, bool high) const {
    const std::size_t nx = nx_, ny = ny_, r = r_;
    std::size_t best = j * nx + i;
    double v = layer_.value(best);
    for (std::size_t jj = j >= r ? j - r : 0; jj <= std::min(ny - 1, j + r); ++jj)
      for (std::size_t ii = i >= r ? i - r : 0; ii <= std::min(nx - 1, i + r); ++ii) {
        const double e = layer_.value(jj * nx + ii);
        if (std::isfinite(e) && (!std::isfinite(v) || (high ? e > v : e < v))) {
          v = e;
          best = jj * nx + ii;
        }
      }
    return best;
  }

  void place(std::size_t j, std::size_t i, double smoothed, bool high, bool low) {
    const std::size_t nx = nx_, ny = ny_;
    if (high != low) {
      const std::size_t at = own_extreme(j, i, high);
      j = at / nx;
      i = at % nx;
    }
    const std::size_t k = j * nx + i;
    const double raw = layer_.value(k);
    ExtremumCandidate c{j, i, raw, smoothed, 0, 0};
    if (pixels_) {
      if (k >= pixels_->size() || !(*pixels_)[k].valid()) return;
      c.x = saturate_cast<std::int32_t>(std::trunc((*pixels_)[k].px) + double(layout_.map_x));
      c.y = saturate_cast<std::int32_t>(std::trunc((*pixels_)[k].py) + double(layout_.map_y));
    } else {
      const double last_x = layout_.map_w > 0 ? double(layout_.map_w - 1) : 0.0;
      const double last_y = layout_.map_h > 0 ? double(layout_.map_h - 1) : 0.0;
      const double u = double(i) / double(std::max<std::size_t>(nx - 1, 1));
      const double v = 1.0 - double(j) / double(std::max<std::size_t>(ny - 1, 1));
      c.x = saturate_cast<std::int32_t>(std::trunc(double(layout_.map_x) + u * last_x));
      c.y = saturate_cast<std::int32_t>(std::trunc(double(layout_.map_y) + v * last_y));
    }
    if (clip_ && !clip_mask_allows(clip_, double(c.x) - double(layout_.map_x), double(c.y) - double(layout_.map_y)))
      return;
    found_.push_back({c, high, low});
  }

 public:
  // The points found, kept to the highs above the layer's 90th percentile and the lows below
  // its 20th (the percentiles are known once the whole grid has come).
  void keep_beyond(const std::optional<Thresholds>& limits) {
    if (!limits) return;  // no finite value: nothing was found
    for (const Found& f : found_) {
      if (f.high && f.c.raw > limits->p90) out_.highs.push_back(f.c);
      if (f.low && f.c.raw < limits->p20) out_.lows.push_back(f.c);
    }
  }

 private:
  struct Found {
    ExtremumCandidate c;
    bool high, low;
  };

  const MapLayout& layout_;
  const ContourLayerState& layer_;
  std::optional<std::span<const ProjectedPixel>> pixels_;
  const RgbaCanvas* clip_;
  std::size_t nx_, ny_, r_, w_, border_, rows_, z_rows_;
  std::vector<double> z_;                    // the last 2w + 5 smoothed rows: a pass hands on four at a time
  std::vector<double> ring_max_, ring_min_;  // row window extremes, the row of each slot in ring_row_
  std::vector<std::size_t> ring_row_;
  std::vector<double> pad_max_, pad_min_, column_max_, column_min_;
  std::vector<std::size_t> high_cols_, low_cols_;
  std::size_t next_search_;
  std::vector<Found> found_;
  ExtremumCandidates& out_;
};

}  // namespace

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
  if (nx < min_extrema_grid || ny < min_extrema_grid || !layer.values_cover_grid()) return out;

  const std::size_t w = std::clamp<std::size_t>(ny / 10, 10, 30);
  const std::size_t border = std::max<std::size_t>(ny / 15, 8);
  if (nx <= 2 * border || ny <= 2 * border) return out;
  const std::size_t r = extremum_smoothing_radius(layer.grid_step_m);

  ExtremaSearch search(layout, layer, pixels, clip, r, w, border, out);
  // The percentiles of the values (the ranks count / 5 and 45 count / 50 of the finite ones in
  // order) counted row by row as the rows come in, while each is in the cache.
  const auto run = [&](const auto* values) {
    RankPicker picker(values, nx * ny, layer.scale);
    const auto feed = [&](auto& into) {
      for (std::size_t j = 0; j < ny; ++j) {
        double* row = into.row(j);
        if constexpr (std::is_same_v<decltype(values), const float*>) {
          widen_row(values + j * nx, layer.scale, nx, row);
        } else {
          std::copy_n(values + j * nx, nx, row);
        }
        picker.take(nx);
        into.ready(j);
      }
      into.finish();
    };
    // A grid no wider or taller than the box is left as it is by every pass.
    if (nx <= 2 * r || ny <= 2 * r) {
      feed(search);
    } else {
      static_assert(smoothing_passes == 3);
      BoxMeanRows first(nx, ny, r), second(nx, ny, r), third(nx, ny, r);
      IntoPass<ExtremaSearch> into_third{third, search};
      IntoPass<IntoPass<ExtremaSearch>> into_second{second, into_third};
      IntoPass<IntoPass<IntoPass<ExtremaSearch>>> into_first{first, into_second};
      feed(into_first);
    }
    search.keep_beyond(picker.finish());
  };
  if (layer.f32.empty()) {
    run(layer.values.data());
  } else {
    run(layer.f32.data());
  }
  return out;
}

}  // namespace velmor::render
