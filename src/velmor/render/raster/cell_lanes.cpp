// Highway compiles this file once per x86 target and picks the best one the
// CPU supports at the first call.
#include "velmor/render/raster/cell_lanes.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

// SSSE3 adds nothing for doubles over the baseline; leaving it out saves a compilation.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "velmor/render/raster/cell_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace velmor::render::cell_lanes {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Loads a value row's lanes widened to f64, exactly.
template <class D>
HWY_INLINE hn::Vec<D> LoadValues(D d, const double* p) {
  return hn::LoadU(d, p);
}
template <class D>
HWY_INLINE hn::Vec<D> LoadValues(D d, const float* p) {
  return hn::PromoteTo(d, hn::LoadU(hn::Rebind<float, D>(), p));
}

// The raster's arithmetic for one triangle and a centre, in its order: the
// value of the barycentric mix where the triangle is drawable, takes the
// centre and has finite values, NaN elsewhere.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V TriangleValue(D d, V x0, V y0, V x1, V y1, V x2, V y2, V s0, V s1, V s2, V cx, V cy) {
  const auto tolerance = hn::Set(d, -1e-6), inf = hn::Set(d, std::numeric_limits<double>::infinity());
  const V area = hn::Sub(hn::Mul(hn::Sub(x2, x0), hn::Sub(y1, y0)), hn::Mul(hn::Sub(x1, x0), hn::Sub(y2, y0)));
  const auto drawable = hn::Ge(hn::Abs(area), hn::Set(d, 1e-9));
  const V inv = hn::Div(hn::Set(d, 1.0), area);
  const V w2 =
      hn::Mul(hn::Sub(hn::Mul(hn::Sub(cx, x0), hn::Sub(y1, y0)), hn::Mul(hn::Sub(cy, y0), hn::Sub(x1, x0))), inv);
  const V w0 =
      hn::Mul(hn::Sub(hn::Mul(hn::Sub(cx, x1), hn::Sub(y2, y1)), hn::Mul(hn::Sub(cy, y1), hn::Sub(x2, x1))), inv);
  const V w1 =
      hn::Mul(hn::Sub(hn::Mul(hn::Sub(cx, x2), hn::Sub(y0, y2)), hn::Mul(hn::Sub(cy, y2), hn::Sub(x0, x2))), inv);
  // As the scalar test: a weight that is NaN does not count as outside.
  const auto outside = hn::Or(hn::Or(hn::Lt(w0, tolerance), hn::Lt(w1, tolerance)), hn::Lt(w2, tolerance));
  const auto finite = hn::And(hn::And(hn::Lt(hn::Abs(s0), inf), hn::Lt(hn::Abs(s1), inf)), hn::Lt(hn::Abs(s2), inf));
  const V value = hn::Add(hn::Add(hn::Mul(w0, s0), hn::Mul(w1, s1)), hn::Mul(w2, s2));
  const auto takes = hn::AndNot(outside, hn::And(drawable, finite));
  return hn::IfThenElse(takes, value, hn::Set(d, std::numeric_limits<double>::quiet_NaN()));
}

// The indices in the colour words of a vector of values, as Bands describes
// them: count + 1 for none.
template <class D, class V = hn::Vec<D>>
HWY_INLINE hn::Vec<hn::RebindToUnsigned<D>> BandIndices(D d, V v, const Bands& b) {
  const hn::RebindToSigned<D> di;
  const hn::RebindToUnsigned<D> du;
  // IsNaN, not Ne(v, v): the lanes' != is an ordered compare, false for NaN.
  auto none = hn::IsNaN(v);
  if (b.masked) none = hn::Or(none, hn::Lt(v, hn::Set(d, b.mask_below)));
  const auto under = hn::Lt(v, hn::Set(d, b.front)), over = hn::Ge(v, hn::Set(d, b.back));
  const auto count = hn::Set(di, std::int64_t(b.count));
  auto band = hn::IfThenElseZero(hn::RebindMask(di, hn::AndNot(under, over)), count);
  const auto between = hn::Not(hn::Or(none, hn::Or(under, over)));
  if (b.count >= 2 && !hn::AllFalse(d, between)) {
    const auto one = hn::Set(di, 1), top = hn::Set(di, std::int64_t(b.count - 1));
    const auto estimate =
        hn::Add(hn::ConvertTo(di, hn::Mul(hn::Sub(v, hn::Set(d, b.front)), hn::Set(d, b.inv_step))), one);
    const auto in = hn::RebindMask(di, between);
    auto r = hn::IfThenElse(in, hn::Min(hn::Max(estimate, one), top), one);
    // Level k: on this machine a gather of the table waits far longer than
    // working it out where the levels are evenly stepped.
    const auto front = hn::Set(d, b.front), step = hn::Set(d, b.step);
    const auto level = [&](auto k) {
      return b.stepped ? hn::Add(front, hn::Mul(hn::ConvertTo(d, k), step)) : hn::GatherIndex(d, b.levels, k);
    };
    const auto goes_down = [&] { return hn::And(between, hn::Gt(level(hn::Sub(r, one)), v)); };
    const auto goes_up = [&] { return hn::And(between, hn::Le(level(r), v)); };
    // Both neighbours are looked up at once: the estimate is nearly always
    // right, and the two lookups then overlap instead of waiting in turn.
    auto down = goes_down(), up = goes_up();
    if (!hn::AllFalse(d, down)) {
      do {
        r = hn::Sub(r, hn::IfThenElseZero(hn::RebindMask(di, down), one));
        down = goes_down();
      } while (!hn::AllFalse(d, down));
      up = goes_up();
    }
    while (!hn::AllFalse(d, up)) {
      r = hn::Add(r, hn::IfThenElseZero(hn::RebindMask(di, up), one));
      up = goes_up();
    }
    band = hn::IfThenElse(in, r, band);
  }
  return hn::IfThenElse(hn::RebindMask(du, none), hn::Set(du, b.count + 1), hn::BitCast(du, band));
}

// The colour indices of the one-centre cells among the first `cells` (a
// whole number of vectors), from the two values the cell test left for
// each: the second triangle's colour where it takes the centre, else the
// first's, looked up once; the first is looked up again only where the
// second took the centre without a colour (a masked value, a transparent
// band) and the first takes it too. A pass of its own rather than in the
// cell test: its lookups wait on the values, and a short loop lets the next
// cells' start while this cell's are still out. The colour words are read
// only where there are too many for the lanes to hold a mask of those with
// none: on this machine a gather waits long.
template <class D>
void Colour(D d, std::size_t cells, const CentreSpans& spans, std::uint32_t width, OneCentreCells& one) {
  const hn::RebindToSigned<D> di;
  const hn::RebindToUnsigned<D> du;
  const std::size_t n = hn::Lanes(d);
  const Bands& bands = *one.bands;
  // The bits of the bands without a colour, a lane a word, where the lanes hold them all.
  const bool masks = bands.count + 2 <= 64 * std::min<std::size_t>(n, Bands::mask_words);
  std::uint64_t words[64] = {};  // at least a vector's lanes
  std::copy(bands.uncoloured, bands.uncoloured + Bands::mask_words, words);
  const auto uncoloured_words = hn::LoadU(du, words);
  const auto columns = hn::Set(d, double(width));
  for (std::size_t i = 0; i < cells; i += n) {
    if (((one.cells[i / 64] >> (i % 64)) & (n < 64 ? (std::uint64_t(1) << n) - 1 : ~std::uint64_t(0))) == 0) continue;
    const auto first = hn::LoadU(d, one.first_value + i), second = hn::LoadU(d, one.second_value + i);
    const auto second_takes = hn::Not(hn::IsNaN(second));
    auto index = BandIndices(d, hn::IfThenElse(second_takes, second, first), bands);
    auto uncoloured = hn::Eq(hn::Zero(du), hn::Zero(du));
    if (masks) {
      const auto word = hn::TableLookupLanes(uncoloured_words, hn::IndicesFromVec(du, hn::ShiftRight<6>(index)));
      uncoloured = hn::TestBit(hn::Shr(word, hn::And(index, hn::Set(du, 63))), hn::Set(du, 1));
    } else {
      uncoloured = hn::Eq(hn::GatherIndex(du, bands.colours, hn::BitCast(di, index)), hn::Set(du, no_colour));
    }
    const auto again = hn::And(hn::And(second_takes, hn::Not(hn::IsNaN(first))), hn::RebindMask(d, uncoloured));
    if (!hn::AllFalse(d, again)) index = hn::IfThenElse(hn::RebindMask(du, again), BandIndices(d, first, bands), index);
    hn::StoreU(index, du, one.colour + i);
    const auto pixel = hn::Add(hn::Mul(hn::LoadU(d, spans.first_y + i), columns), hn::LoadU(d, spans.first_x + i));
    hn::StoreU(hn::BitCast(du, hn::ConvertTo(di, pixel)), du, one.pixel + i);
  }
}

// The scalar test's operations in its order: the box of the four corners,
// its padding, and whether the floor of the padded upper end lies below the
// padded lower end on either axis. With value rows (T not void), the cells
// whose box holds exactly one centre are answered too.
template <class T>
std::size_t Cells(const double* row0, const double* row1, std::size_t cells, std::uint32_t width, std::uint32_t height,
                  std::uint64_t* maybe, CentreSpans* spans, const T* v0, const T* v1, OneCentreCells* one) {
  const hn::ScalableTag<double> d;
  const std::size_t n = hn::Lanes(d);
  std::fill(maybe, maybe + (cells + 63) / 64, ~std::uint64_t(0));
  if (one != nullptr) std::fill(one->cells, one->cells + (cells + 63) / 64, std::uint64_t(0));
  const auto scale = hn::Set(d, 2.0 * 1e-6), margin = hn::Set(d, 1e-7), half = hn::Set(d, 0.5);
  const auto far = hn::Set(d, 1e15), low = hn::Set(d, -1.0), zero = hn::Zero(d);
  const auto end_x = hn::Set(d, double(width)), end_y = hn::Set(d, double(height));
  const auto last_x = hn::Set(d, double(width) - 1.0), last_y = hn::Set(d, double(height) - 1.0);
  const auto unknown = hn::Set(d, std::numeric_limits<double>::quiet_NaN());
  const auto bits_of = [&](auto mask) {
    std::uint8_t bytes[8] = {};
    hn::StoreMaskBits(d, mask, bytes);
    std::uint64_t bits = 0;
    std::memcpy(&bits, bytes, std::min<std::size_t>(sizeof bits, (n + 7) / 8));
    if (n < 64) bits &= (std::uint64_t(1) << n) - 1;
    return bits;
  };
  std::size_t i = 0;
  // The lane count divides 64, so a vector's bits never straddle two words.
  for (; n <= 64 && i + n <= cells; i += n) {
    hn::Vec<decltype(d)> a, b, c, e, p, q, r, s;
    hn::LoadInterleaved2(d, row0 + 2 * i, a, p);
    hn::LoadInterleaved2(d, row0 + 2 * i + 2, b, q);
    hn::LoadInterleaved2(d, row1 + 2 * i + 2, c, r);
    hn::LoadInterleaved2(d, row1 + 2 * i, e, s);
    const auto near = hn::And(hn::And(hn::And(hn::Lt(hn::Abs(a), far), hn::Lt(hn::Abs(b), far)),
                                      hn::And(hn::Lt(hn::Abs(c), far), hn::Lt(hn::Abs(e), far))),
                              hn::And(hn::And(hn::Lt(hn::Abs(p), far), hn::Lt(hn::Abs(q), far)),
                                      hn::And(hn::Lt(hn::Abs(r), far), hn::Lt(hn::Abs(s), far))));
    const auto lo_x = hn::Min(hn::Min(a, b), hn::Min(c, e)), hi_x = hn::Max(hn::Max(a, b), hn::Max(c, e));
    const auto lo_y = hn::Min(hn::Min(p, q), hn::Min(r, s)), hi_y = hn::Max(hn::Max(p, q), hn::Max(r, s));
    const auto size = hn::Add(hn::Sub(hi_x, lo_x), hn::Sub(hi_y, lo_y));
    const auto pad = hn::Add(hn::Mul(scale, size), margin);
    const auto empty_x = hn::Lt(hn::Floor(hn::Sub(hn::Add(hi_x, pad), half)), hn::Sub(hn::Sub(lo_x, pad), half));
    const auto empty_y = hn::Lt(hn::Floor(hn::Sub(hn::Add(hi_y, pad), half)), hn::Sub(hn::Sub(lo_y, pad), half));
    const auto skip = hn::And(near, hn::Or(empty_x, empty_y));
    maybe[i / 64] &= ~(bits_of(skip) << (i % 64));
    // The raster's centre spans of the box, as centre_span works them out; NaN where a
    // corner is far or not finite.
    auto span_first = [&](auto lo, auto pad, auto end) {
      return hn::IfThenElse(near, hn::Max(hn::Ceil(hn::Min(hn::Max(hn::Sub(hn::Sub(lo, pad), half), low), end)), zero),
                            unknown);
    };
    auto span_last = [&](auto hi, auto pad, auto end, auto last) {
      return hn::IfThenElse(near, hn::Min(hn::Floor(hn::Min(hn::Max(hn::Sub(hn::Add(hi, pad), half), low), end)), last),
                            unknown);
    };
    const auto first_x = span_first(lo_x, pad, end_x), first_y = span_first(lo_y, pad, end_y);
    const auto end_xs = span_last(hi_x, pad, end_x, last_x), end_ys = span_last(hi_y, pad, end_y, last_y);
    hn::StoreU(first_x, d, spans->first_x + i);
    hn::StoreU(end_xs, d, spans->last_x + i);
    hn::StoreU(first_y, d, spans->first_y + i);
    hn::StoreU(end_ys, d, spans->last_y + i);
    if constexpr (!std::is_void_v<T>) {
      // NaN spans (a far corner) compare unequal, so such cells are never among them.
      const auto single = hn::And(hn::Eq(first_x, end_xs), hn::Eq(first_y, end_ys));
      if (hn::AllFalse(d, single)) continue;
      one->cells[i / 64] |= bits_of(single) << (i % 64);
      // The corners 00, 10, 11, 01 are (a, p), (b, q), (c, r), (e, s); the first
      // triangle is 00 10 11, the second 00 11 01.
      const auto cx = hn::Add(first_x, half), cy = hn::Add(first_y, half);
      const auto s00 = LoadValues(d, v0 + i), s10 = LoadValues(d, v0 + i + 1);
      const auto s11 = LoadValues(d, v1 + i + 1), s01 = LoadValues(d, v1 + i);
      const auto first = TriangleValue(d, a, p, b, q, c, r, s00, s10, s11, cx, cy);
      const auto second = TriangleValue(d, a, p, c, r, e, s, s00, s11, s01, cx, cy);
      hn::StoreU(first, d, one->first_value + i);
      hn::StoreU(second, d, one->second_value + i);
    }
  }
  if constexpr (!std::is_void_v<T>) {
    if (one->bands != nullptr) Colour(d, i, *spans, width, *one);
  }
  return i;
}

std::size_t MaybeCells(const double* row0, const double* row1, std::size_t cells, std::uint32_t width,
                       std::uint32_t height, std::uint64_t* maybe, CentreSpans* spans) {
  return Cells<void>(row0, row1, cells, width, height, maybe, spans, nullptr, nullptr, nullptr);
}

std::size_t CellsF32(const double* row0, const double* row1, std::size_t cells, std::uint32_t width,
                     std::uint32_t height, std::uint64_t* maybe, CentreSpans* spans, const float* v0, const float* v1,
                     OneCentreCells* one) {
  return Cells<float>(row0, row1, cells, width, height, maybe, spans, v0, v1, one);
}

std::size_t CellsF64(const double* row0, const double* row1, std::size_t cells, std::uint32_t width,
                     std::uint32_t height, std::uint64_t* maybe, CentreSpans* spans, const double* v0, const double* v1,
                     OneCentreCells* one) {
  return Cells<double>(row0, row1, cells, width, height, maybe, spans, v0, v1, one);
}

}  // namespace HWY_NAMESPACE
}  // namespace velmor::render::cell_lanes
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmor::render::cell_lanes {

HWY_EXPORT(MaybeCells);

std::size_t cells_maybe_holding_centres(const double* row0, const double* row1, std::size_t cells, std::uint32_t width,
                                        std::uint32_t height, std::uint64_t* maybe, CentreSpans* spans) {
  return HWY_DYNAMIC_DISPATCH(MaybeCells)(row0, row1, cells, width, height, maybe, spans);
}

HWY_EXPORT(CellsF32);
HWY_EXPORT(CellsF64);

std::size_t cells_with_centres(const double* row0, const double* row1, std::size_t cells, std::uint32_t width,
                               std::uint32_t height, std::uint64_t* maybe, CentreSpans* spans, const float* v0,
                               const float* v1, OneCentreCells* one) {
  return HWY_DYNAMIC_DISPATCH(CellsF32)(row0, row1, cells, width, height, maybe, spans, v0, v1, one);
}

std::size_t cells_with_centres(const double* row0, const double* row1, std::size_t cells, std::uint32_t width,
                               std::uint32_t height, std::uint64_t* maybe, CentreSpans* spans, const double* v0,
                               const double* v1, OneCentreCells* one) {
  return HWY_DYNAMIC_DISPATCH(CellsF64)(row0, row1, cells, width, height, maybe, spans, v0, v1, one);
}

}  // namespace velmor::render::cell_lanes
#endif
