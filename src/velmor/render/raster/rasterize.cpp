#include "velmor/render/raster/rasterize.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmor/render/raster/cell_lanes.hpp"
#include "velmor/render/raster/saturate.hpp"

namespace velmor::render {
namespace {

constexpr double inside_tolerance = -1e-6;
constexpr double min_twice_area = 1e-9;

// Grid positions made indices: negative and NaN give 0.
std::size_t to_index(double v) { return saturate_cast<std::size_t>(v); }

std::uint8_t channel(double v) {
  if (std::isnan(v)) return 0;
  return std::uint8_t(std::clamp(std::round(v), 0.0, 255.0));
}

std::uint8_t channel_of(Rgba c, int k) { return std::uint8_t(c >> (8 * k)); }

std::uint64_t point_count(std::size_t nx, std::size_t ny) {
  if (nx != 0 && ny > std::numeric_limits<std::uint64_t>::max() / nx) return std::numeric_limits<std::uint64_t>::max();
  return std::uint64_t(nx) * ny;
}

// The pixel indices whose centres can lie inside a span [lo, hi] of a
// triangle's box, clipped to [0, count). A centre outside the box passes the
// inside test only by the tolerance: the weights reach -t at a distance of at
// most 2t times the box's size from it, so the span is widened by that (and
// by a margin for rounding). Most cells of a grid finer than the pixels hold
// no centre at all, and skip here without further work.
struct PixelSpan {
  std::int64_t first = 0, last = -1;
};

// Floor and ceiling of a value held to [-1, 2^32], by truncation: this runs
// for every grid cell, where the library calls would dominate.
std::int64_t floor_small(double v) {
  const std::int64_t t = std::int64_t(v);
  return double(t) > v ? t - 1 : t;
}
std::int64_t ceil_small(double v) {
  const std::int64_t t = std::int64_t(v);
  return double(t) < v ? t + 1 : t;
}

// The box is finite; held to [-1, count] first, the rounded ends convert
// without a range check.
PixelSpan centre_span(double lo, double hi, double size, std::uint32_t count) {
  const double pad = 2.0 * -inside_tolerance * size + 1e-7;
  const double end = double(count);
  PixelSpan s;
  s.first = std::max<std::int64_t>(ceil_small(std::clamp(lo - pad - 0.5, -1.0, end)), 0);
  s.last = std::min<std::int64_t>(floor_small(std::clamp(hi + pad - 0.5, -1.0, end)), std::int64_t(count) - 1);
  return s;
}

// A colour or none, in one register: the colour in the low 32 bits, or bit
// 32 alone for none. A std::optional<Rgba> is put together on the stack a
// byte at a time, and reading it back whole stalls the per-pixel loops.
class Shaded {
 public:
  constexpr Shaded() = default;  // none
  constexpr Shaded(Rgba c) : bits_(c) {}
  constexpr Shaded(std::optional<Rgba> c) : bits_(c ? std::uint64_t(*c) : none) {}
  // The word the vector lanes colour with (cell_lanes::no_colour for none).
  static constexpr Shaded from_bits(std::uint64_t bits) {
    Shaded s;
    s.bits_ = bits;
    return s;
  }
  constexpr std::uint64_t bits() const { return bits_; }
  explicit operator bool() const { return bits_ != none; }
  Rgba operator*() const { return Rgba(bits_); }

 private:
  static constexpr std::uint64_t none = cell_lanes::no_colour;
  std::uint64_t bits_ = none;
};

// A triangle set up for the inside test: its corners and the reciprocal of
// twice its signed area, or not `drawable` when that area is too small.
struct TriangleSetup {
  double x0, y0, x1, y1, x2, y2, inv;
  bool drawable;

  explicit TriangleSetup(const TriangleVertex (&p)[3])
      : x0(p[0].x), y0(p[0].y), x1(p[1].x), y1(p[1].y), x2(p[2].x), y2(p[2].y), inv(0.0), drawable(false) {
    const double area = (x2 - x0) * (y1 - y0) - (x1 - x0) * (y2 - y0);
    if (!(std::fabs(area) >= min_twice_area)) return;
    inv = 1.0 / area;
    drawable = true;
  }

  // The barycentric weights of the centre (cx, cy); false when the centre
  // lies outside by more than the tolerance.
  bool weights(double cx, double cy, double& w0, double& w1, double& w2) const {
    w2 = ((cx - x0) * (y1 - y0) - (cy - y0) * (x1 - x0)) * inv;
    w0 = ((cx - x1) * (y2 - y1) - (cy - y1) * (x2 - x1)) * inv;
    w1 = ((cx - x2) * (y0 - y2) - (cy - y2) * (x0 - x2)) * inv;
    return !(w0 < inside_tolerance || w1 < inside_tolerance || w2 < inside_tolerance);
  }
};

// Paints, of the pixels in the two spans, those whose centres lie inside the
// triangle and for which `shade` (given the three barycentric weights) gives
// a colour. The vertices are finite and the spans cover every centre the
// inside test can accept.
template <class Shade>
void fill_triangle_within(RgbaCanvas& raster, const TriangleVertex (&p)[3], PixelSpan xs, PixelSpan ys, Shade&& shade) {
  if (xs.first > xs.last || ys.first > ys.last) return;
  const TriangleSetup t(p);
  if (!t.drawable) return;
  for (std::int64_t py = ys.first; py <= ys.last; ++py) {
    const double cy = double(py) + 0.5;
    for (std::int64_t px = xs.first; px <= xs.last; ++px) {
      const double cx = double(px) + 0.5;
      double w0, w1, w2;
      if (!t.weights(cx, cy, w0, w1, w2)) continue;
      if (const Shaded c = shade(w0, w1, w2)) raster.set_pixel(std::uint32_t(px), std::uint32_t(py), *c);
    }
  }
}

// The colour the two triangles of a cell leave on the one pixel centre of
// their box, drawn first then second as fill_triangle_within would: the
// second's where it takes the centre and gives a colour, else the first's.
// The second is asked first, so the first is not set up at all when the
// second paints.
template <class Shade>
[[gnu::always_inline]] inline Shaded cell_pixel(const TriangleVertex (&first)[3], const TriangleVertex (&second)[3],
                                                bool first_on, bool second_on, double cx, double cy,
                                                Shade&& shade_first, Shade&& shade_second) {
  double w0, w1, w2;
  if (second_on) {
    const TriangleSetup t(second);
    if (t.drawable && t.weights(cx, cy, w0, w1, w2))
      if (const Shaded c = shade_second(w0, w1, w2)) return c;
  }
  if (first_on) {
    const TriangleSetup t(first);
    if (t.drawable && t.weights(cx, cy, w0, w1, w2)) return shade_first(w0, w1, w2);
  }
  return Shaded{};
}

// The centre spans of the box round `count` finite points.
template <std::size_t N>
std::pair<PixelSpan, PixelSpan> box_spans(const RgbaCanvas& raster, const TriangleVertex (&p)[N]) {
  double lo_x = p[0].x, hi_x = p[0].x, lo_y = p[0].y, hi_y = p[0].y;
  for (std::size_t k = 1; k < N; ++k) {
    lo_x = std::min(lo_x, p[k].x);
    hi_x = std::max(hi_x, p[k].x);
    lo_y = std::min(lo_y, p[k].y);
    hi_y = std::max(hi_y, p[k].y);
  }
  const double size = (hi_x - lo_x) + (hi_y - lo_y);
  return {centre_span(lo_x, hi_x, size, raster.width), centre_span(lo_y, hi_y, size, raster.height)};
}

// The centre spans of a cell's box, or none when no whole number lies in
// the padded centre range of the box in x or in y (centre_span would give
// an empty span for that axis, whatever the clamping to the raster). Most
// cells of a fine grid end at that test, which needs no clamping: the
// corners are on the frame or within its margin, so the floors convert
// without a range check.
std::optional<std::pair<PixelSpan, PixelSpan>> cell_spans(const RgbaCanvas& raster, const TriangleVertex (&p)[4]) {
  const double lo_x = std::min(std::min(p[0].x, p[1].x), std::min(p[2].x, p[3].x));
  const double hi_x = std::max(std::max(p[0].x, p[1].x), std::max(p[2].x, p[3].x));
  const double lo_y = std::min(std::min(p[0].y, p[1].y), std::min(p[2].y, p[3].y));
  const double hi_y = std::max(std::max(p[0].y, p[1].y), std::max(p[2].y, p[3].y));
  const double size = (hi_x - lo_x) + (hi_y - lo_y);
  const double pad = 2.0 * -inside_tolerance * size + 1e-7;
  if (double(floor_small(hi_x + pad - 0.5)) < lo_x - pad - 0.5 ||
      double(floor_small(hi_y + pad - 0.5)) < lo_y - pad - 0.5)
    return std::nullopt;
  const PixelSpan xs = centre_span(lo_x, hi_x, size, raster.width), ys = centre_span(lo_y, hi_y, size, raster.height);
  if (xs.first > xs.last || ys.first > ys.last) return std::nullopt;
  return std::pair{xs, ys};
}

template <std::size_t N>
bool all_finite(const TriangleVertex (&p)[N]) {
  for (const TriangleVertex& v : p)
    if (!std::isfinite(v.x) || !std::isfinite(v.y)) return false;
  return true;
}

// lookup_fill_color for the many pixels of one raster: the colour of every
// band between levels worked out once, and a value's band found from an
// estimate where the levels are evenly spaced, then stepped to exactly the
// index the binary search of lookup_fill_color finds. Levels that are not
// strictly increasing and finite go to lookup_fill_color itself.
class RasterLookup {
 public:
  explicit RasterLookup(const ColorLookup& lookup) : lookup_(lookup) {
    const std::vector<double>& lv = lookup.fill_levels;
    const std::vector<Rgba>& colors = lookup.fill_colors;
    if (colors.empty() || lv.empty()) {
      no_colors_ = true;
      return;
    }
    for (std::size_t k = 0; k < lv.size(); ++k)
      if (!std::isfinite(lv[k]) || (k > 0 && !(lv[k - 1] < lv[k]))) return;
    const auto visible = [](std::optional<Rgba> c) -> std::optional<Rgba> {
      if (c && alpha_of(*c) == 0) return std::nullopt;
      return c;
    };
    // band_[r]: the colour where r levels are at or below the value; for
    // the lanes, none after them.
    const std::size_t n = lv.size();
    band_.resize(n + 2, cell_lanes::no_colour);
    band_[0] = Shaded(visible(lookup.under_color)).bits();
    for (std::size_t r = 1; r < n; ++r) band_[r] = Shaded(visible(colors[std::min(r - 1, colors.size() - 1)])).bits();
    band_[n] = Shaded(visible(lookup.over_color ? *lookup.over_color : colors.back())).bits();
    front_ = lv.front();
    back_ = lv.back();
    if (n >= 2) inv_step_ = double(n - 1) / (back_ - front_);
    fast_ = std::isfinite(inv_step_);
    bands_ = cell_lanes::Bands{lv.data(),
                               n,
                               band_.data(),
                               front_,
                               back_,
                               inv_step_,
                               lookup.mask_below.has_value(),
                               lookup.mask_below.value_or(0.0)};
    // Evenly stepped levels, each exactly what the lanes work out for it.
    if (n >= 2) {
      const double step = lv[1] - lv[0];
      bool stepped = true;
      for (std::size_t k = 0; k < n && stepped; ++k) stepped = lv[k] == lv[0] + double(k) * step;
      bands_.stepped = stepped;
      bands_.step = step;
    }
    for (std::size_t r = 0; r < std::min(band_.size(), 64 * cell_lanes::Bands::mask_words); ++r)
      bands_.uncoloured[r / 64] |= std::uint64_t(band_[r] == cell_lanes::no_colour) << (r % 64);
  }

  // The same bands for the vector lanes, or none where this lookup is not
  // made from them.
  const cell_lanes::Bands* bands() const { return fast_ ? &bands_ : nullptr; }

  Shaded operator()(double value) const {
    if (!fast_) return no_colors_ ? Shaded{} : Shaded(lookup_fill_color(lookup_, value));
    if (std::isnan(value)) return Shaded{};
    if (lookup_.mask_below && value < *lookup_.mask_below) return Shaded{};
    if (value < front_) return Shaded::from_bits(band_[0]);
    const std::size_t n = band_.size() - 2;
    if (value >= back_) return Shaded::from_bits(band_[n]);
    // front <= value < back: the band lies in [1, n - 1].
    const std::vector<double>& lv = lookup_.fill_levels;
    std::size_t r = std::clamp<std::size_t>(std::size_t((value - front_) * inv_step_) + 1, 1, n - 1);
    while (lv[r - 1] > value) --r;
    while (lv[r] <= value) ++r;
    return Shaded::from_bits(band_[r]);
  }

 private:
  const ColorLookup& lookup_;
  std::vector<std::uint64_t> band_;  // Shaded words
  double front_ = 0.0, back_ = 0.0, inv_step_ = 0.0;
  cell_lanes::Bands bands_{};
  bool fast_ = false, no_colors_ = false;
};

// The colour of the barycentric mix of three values.
template <class Lookup>
auto scalar_shade(const Lookup& lookup, const double (&s)[3]) {
  return [&lookup, &s](double w0, double w1, double w2) { return lookup(w0 * s[0] + w1 * s[1] + w2 * s[2]); };
}

template <class Shade>
void fill_triangle(RgbaCanvas& raster, const TriangleVertex (&p)[3], Shade&& shade) {
  if (!all_finite(p)) return;
  const auto [xs, ys] = box_spans(raster, p);
  fill_triangle_within(raster, p, xs, ys, shade);
}

// The bilinear mix of four corners, or the first finite corner (in the order
// given) when any is not finite, or NaN when none is.
double mix_corners(double q00, double q10, double q01, double q11, double fx, double fy) {
  if (std::isfinite(q00) && std::isfinite(q10) && std::isfinite(q01) && std::isfinite(q11))
    return (1.0 - fy) * ((1.0 - fx) * q00 + fx * q10) + fy * ((1.0 - fx) * q01 + fx * q11);
  for (double q : {q00, q10, q01, q11})
    if (std::isfinite(q)) return q;
  return std::numeric_limits<double>::quiet_NaN();
}

// One axis of the straight samplings: the lower and upper grid index of a
// position and the fraction between them. The lower index is held inside the
// grid like the upper one, so a single row or column samples itself; where
// both indices meet the fraction is 0.
struct AxisSample {
  std::size_t lo = 0, hi = 0;
  double frac = 0.0;
};

AxisSample axis_sample(double g, std::size_t count) {
  AxisSample a;
  a.lo = std::min(to_index(std::floor(g)), count - 1);
  a.hi = std::min(a.lo + 1, count - 1);
  a.frac = a.hi == a.lo ? 0.0 : g - double(a.lo);
  return a;
}

struct FrameSteps {
  double sx, sy, gnx, gny;
};

FrameSteps frame_steps(const MapDataInputs& in) {
  return FrameSteps{double(std::max<std::uint32_t>(in.width - 1, 1)), double(std::max<std::uint32_t>(in.height - 1, 1)),
                    double(std::max<std::size_t>(in.nx - 1, 1)), double(std::max<std::size_t>(in.ny - 1, 1))};
}

// Cuts every cell whose four corners have pixel positions (those off the
// frame, of a cell the frame's edge cuts, from the edge positions) into two
// triangles and hands each to `draw` with the three corner indices and the
// pixel spans to look in: those of the cell's box cut to the raster, which
// cover both triangles' pixels there. A cell whose box holds no pixel
// centre draws nothing; on a grid finer than the pixels that is most of
// them, so they are passed over before any triangle is set up. A cell with a corner off the finite plane hands
// its triangles over without spans, to be drawn the general way.
// `draw_pair` takes both triangles of a cell that has spans, with the corner
// indices k00, k10, k11, k01, and must draw the first then the second.
// With the field's values (T not void), the cells whose box holds a single
// centre are worked out in the vector lanes, a row at a time, and handed to
// `paint_one` instead: the pixel, then the values the second and the first
// triangle give it (NaN where one does not take it), for it to paint what
// the pair would leave there; or, given the lookup's `bands`, the lanes
// colour them too and the colour is painted here. Cells are handed over in
// drawing order.
template <class T, class Draw, class DrawPair, class PaintOne>
void draw_cells(RgbaCanvas& out, const MapDataInputs& in, const T* values, const cell_lanes::Bands* bands, Draw&& draw,
                DrawPair&& draw_pair, PaintOne&& paint_one) {
  const std::span<const ProjectedPixel> pix = *in.pixels;
  const std::size_t nx = in.nx;
  const std::size_t words = (nx + 62) / 64;
  std::vector<std::uint64_t> maybe(words), one_bits(words);
  // The centre spans of the cells the vector test took, worked out alongside
  // it, and the two values of the cells with one centre.
  std::vector<double> span_lists(6 * nx);
  cell_lanes::CentreSpans spans{span_lists.data(), span_lists.data() + nx, span_lists.data() + 2 * nx,
                                span_lists.data() + 3 * nx};
  std::vector<std::uint64_t> colours(bands != nullptr ? nx : 0), centre_pixels(bands != nullptr ? nx : 0);
  cell_lanes::OneCentreCells one{one_bits.data(), span_lists.data() + 4 * nx, span_lists.data() + 5 * nx, bands,
                                 colours.data(),  centre_pixels.data()};
  // The vector test reads the table's rows in place, as x, y pairs; it marks
  // the cells that may hold a centre, and the others are passed over unread.
  const double* table = reinterpret_cast<const double*>(pix.data());
  for (std::size_t j = 0; j + 1 < in.ny; ++j) {
    const ProjectedPixel* lower = pix.data() + j * nx;
    const ProjectedPixel* upper = lower + nx;
    std::size_t with_spans;
    if constexpr (std::is_void_v<T>) {
      with_spans = cell_lanes::cells_maybe_holding_centres(table + 2 * j * nx, table + 2 * (j + 1) * nx, nx - 1,
                                                           out.width, out.height, maybe.data(), &spans);
    } else {
      with_spans =
          cell_lanes::cells_with_centres(table + 2 * j * nx, table + 2 * (j + 1) * nx, nx - 1, out.width, out.height,
                                         maybe.data(), &spans, values + j * nx, values + (j + 1) * nx, &one);
    }
    for (std::size_t w = 0; w < maybe.size(); ++w)
      for (std::uint64_t bits = maybe[w]; bits != 0; bits &= bits - 1) {
        const std::size_t i = w * 64 + std::size_t(std::countr_zero(bits));
        if (i + 1 >= nx) break;
        if constexpr (!std::is_void_v<T>) {
          if ((one_bits[w] & bits & -bits) != 0) {
            if (bands == nullptr) {
              paint_one(std::uint32_t(spans.first_x[i]), std::uint32_t(spans.first_y[i]), one.second_value[i],
                        one.first_value[i]);
            } else if (const std::uint64_t c = bands->colours[colours[i]]; c != cell_lanes::no_colour) {
              std::uint8_t* p = out.pixels.data() + 4 * centre_pixels[i];
              p[0] = red_of(Rgba(c));
              p[1] = green_of(Rgba(c));
              p[2] = blue_of(Rgba(c));
              p[3] = alpha_of(Rgba(c));
            }
            continue;
          }
        }
        const std::size_t k00 = j * nx + i, k10 = k00 + 1, k01 = k00 + nx, k11 = k01 + 1;
        // An unplaced corner has NaN for px. A cell with some corners on the
        // frame and some off it is cut by the frame's edge: its corners off
        // the frame come from the edge positions, and its spans are cut to
        // the raster below.
        ProjectedPixel c[4] = {lower[i], lower[i + 1], upper[i + 1], upper[i]};
        const int placed = int(c[0].valid()) + int(c[1].valid()) + int(c[2].valid()) + int(c[3].valid());
        if (placed < 4) {
          if (placed == 0 || !in.edge) continue;
          const std::size_t k[4] = {k00, k10, k11, k01};
          bool all = true;
          for (int q = 0; q < 4 && all; ++q) {
            if (!c[q].valid()) c[q] = in.edge->at(k[q]);
            all = c[q].valid();
          }
          if (!all) continue;
        }
        const TriangleVertex corners[4] = {
            {c[0].px, c[0].py}, {c[1].px, c[1].py}, {c[2].px, c[2].py}, {c[3].px, c[3].py}};
        const TriangleVertex first[3] = {corners[0], corners[1], corners[2]};
        const TriangleVertex second[3] = {corners[0], corners[2], corners[3]};
        if (!all_finite(corners)) {
          draw(first, std::nullopt, k00, k10, k11);
          draw(second, std::nullopt, k00, k11, k01);
          continue;
        }
        std::optional<std::pair<PixelSpan, PixelSpan>> box;
        if (i < with_spans && !std::isnan(spans.first_x[i])) {
          // The vector test passed this cell, so only the spans themselves can be empty.
          const PixelSpan xs{std::int64_t(spans.first_x[i]), std::int64_t(spans.last_x[i])};
          const PixelSpan ys{std::int64_t(spans.first_y[i]), std::int64_t(spans.last_y[i])};
          if (xs.first > xs.last || ys.first > ys.last) continue;
          box = std::pair{xs, ys};
        } else {
          box = cell_spans(out, corners);
          if (!box) continue;
        }
        draw_pair(first, second, box->first, box->second, k00, k10, k11, k01);
      }
  }
  soften_raster_edges(out);
}

// The vector test reads table rows as x, y pairs.
static_assert(std::is_standard_layout_v<ProjectedPixel> && sizeof(ProjectedPixel) == 2 * sizeof(double) &&
              offsetof(ProjectedPixel, px) == 0 && offsetof(ProjectedPixel, py) == sizeof(double));

using CellSpans = std::optional<std::pair<PixelSpan, PixelSpan>>;

// The value methods read the field as the caller holds it, f32 or f64; a
// value is widened to f64 as it is read, so both give the same raster.
template <class T>
void value_triangles(RgbaCanvas& out, const MapDataInputs& in, std::span<const T> v, const RasterLookup& lookup) {
  const std::uint64_t n = point_count(in.nx, in.ny);
  if (in.nx < 2 || in.ny < 2 || in.pixels->size() != n || v.size() != n) return;
  const auto finite = [](const double(&s)[3]) {
    return std::isfinite(s[0]) && std::isfinite(s[1]) && std::isfinite(s[2]);
  };
  const auto draw = [&](const TriangleVertex(&p)[3], const CellSpans& spans, std::size_t a, std::size_t b,
                        std::size_t c) {
    const double s[3] = {v[a], v[b], v[c]};
    if (!finite(s)) return;
    if (!spans) return fill_triangle(out, p, scalar_shade(lookup, s));
    fill_triangle_within(out, p, spans->first, spans->second, scalar_shade(lookup, s));
  };
  // On a grid finer than the pixels a cell's box mostly holds a single
  // centre: both triangles are answered for it at once.
  const auto draw_pair = [&](const TriangleVertex(&first)[3], const TriangleVertex(&second)[3], PixelSpan xs,
                             PixelSpan ys, std::size_t k00, std::size_t k10, std::size_t k11, std::size_t k01) {
    if (xs.first != xs.last || ys.first != ys.last) {
      draw(first, std::pair{xs, ys}, k00, k10, k11);
      draw(second, std::pair{xs, ys}, k00, k11, k01);
      return;
    }
    const double s1[3] = {v[k00], v[k10], v[k11]}, s2[3] = {v[k00], v[k11], v[k01]};
    const double cx = double(xs.first) + 0.5, cy = double(ys.first) + 0.5;
    if (const Shaded c = cell_pixel(first, second, finite(s1), finite(s2), cx, cy, scalar_shade(lookup, s1),
                                    scalar_shade(lookup, s2)))
      out.set_pixel(std::uint32_t(xs.first), std::uint32_t(ys.first), *c);
  };
  // What cell_pixel paints, from the values the lanes worked out.
  const auto paint_one = [&](std::uint32_t x, std::uint32_t y, double second, double first) {
    Shaded c = lookup(second);
    if (!c) c = lookup(first);
    if (c) out.set_pixel(x, y, *c);
  };
  draw_cells(out, in, v.data(), lookup.bands(), draw, draw_pair, paint_one);
}

void colored_triangles(RgbaCanvas& out, const MapDataInputs& in) {
  const std::uint64_t n = point_count(in.nx, in.ny);
  if (in.nx < 2 || in.ny < 2 || in.pixels->size() != n || in.rgba_grid->size() != n) return;
  const std::span<const Rgba> g = *in.rgba_grid;
  const auto draw = [&](const TriangleVertex(&p)[3], const CellSpans&, std::size_t a, std::size_t b, std::size_t c) {
    const Rgba colors[3] = {g[a], g[b], g[c]};
    fill_triangle_gouraud(out, p, colors);
  };
  draw_cells(
      out, in, static_cast<const void*>(nullptr), nullptr, draw,
      [&](const TriangleVertex(&first)[3], const TriangleVertex(&second)[3], PixelSpan xs, PixelSpan ys,
          std::size_t k00, std::size_t k10, std::size_t k11, std::size_t k01) {
        draw(first, std::pair{xs, ys}, k00, k10, k11);
        draw(second, std::pair{xs, ys}, k00, k11, k01);
      },
      [](std::uint32_t, std::uint32_t, double, double) {});
}

void colored_resampling(RgbaCanvas& out, const MapDataInputs& in) {
  if (in.nx < 1 || in.ny < 1 || in.rgba_grid->size() != point_count(in.nx, in.ny)) return;
  const std::span<const Rgba> g = *in.rgba_grid;
  const FrameSteps st = frame_steps(in);
  for (std::uint32_t py = 0; py < in.height; ++py) {
    const AxisSample ys = axis_sample(double(in.height - 1 - py) / st.sy * st.gny, in.ny);
    const double fy = std::clamp(ys.frac, 0.0, 1.0);
    for (std::uint32_t px = 0; px < in.width; ++px) {
      const AxisSample xs = axis_sample(double(px) / st.sx * st.gnx, in.nx);
      const double fx = std::clamp(xs.frac, 0.0, 1.0);
      const Rgba c00 = g[ys.lo * in.nx + xs.lo], c10 = g[ys.lo * in.nx + xs.hi];
      const Rgba c01 = g[ys.hi * in.nx + xs.lo], c11 = g[ys.hi * in.nx + xs.hi];
      if (alpha_of(c00) == 0 && alpha_of(c10) == 0 && alpha_of(c01) == 0 && alpha_of(c11) == 0) continue;
      std::uint8_t rgba[4];
      for (int k = 0; k < 4; ++k) {
        const double a00 = channel_of(c00, k), a10 = channel_of(c10, k);
        const double a01 = channel_of(c01, k), a11 = channel_of(c11, k);
        const double lower = channel((a10 - a00) * fx + a00);
        const double upper = channel((a11 - a01) * fx + a01);
        rgba[k] = channel((upper - lower) * fy + lower);
      }
      if (rgba[3] != 0) out.set_pixel(px, py, pack_rgba(rgba[0], rgba[1], rgba[2], rgba[3]));
    }
  }
}

template <class T>
void straight_sampling(RgbaCanvas& out, const MapDataInputs& in, std::span<const T> v, const RasterLookup& lookup) {
  if (in.nx < 1 || in.ny < 1 || v.size() != point_count(in.nx, in.ny)) return;
  const std::size_t nx = in.nx;
  const FrameSteps st = frame_steps(in);
  for (std::uint32_t py = 0; py < in.height; ++py) {
    const double gy = double(in.height - 1 - py) / st.sy * st.gny;
    const AxisSample ys = axis_sample(gy, in.ny);
    const std::size_t jn = std::min(to_index(std::round(gy)), in.ny - 1);
    for (std::uint32_t px = 0; px < in.width; ++px) {
      const double gx = double(px) / st.sx * st.gnx;
      double value;
      if (in.nearest_sampling) {
        value = v[jn * nx + std::min(to_index(std::round(gx)), nx - 1)];
      } else {
        const AxisSample xs = axis_sample(gx, nx);
        value = mix_corners(v[ys.lo * nx + xs.lo], v[ys.lo * nx + xs.hi], v[ys.hi * nx + xs.lo], v[ys.hi * nx + xs.hi],
                            xs.frac, ys.frac);
      }
      if (const Shaded c = lookup(value)) out.set_pixel(px, py, *c);
    }
  }
}

// The regular latitude/longitude layout the inverse raster looks pixels up
// in, read from the grid's first column and first row.
struct RegularGrid {
  double lat0 = 0.0, dlat = 0.0, lon0 = 0.0, dlon = 0.0, mid = 0.0;
  std::size_t period = 0;  // columns of one turn of longitude; 0: the grid does not wrap
};

std::optional<RegularGrid> regular_grid(const MapDataInputs& in) {
  const std::size_t nx = in.nx, ny = in.ny;
  RegularGrid g;
  g.lat0 = in.grid_lats[0];
  g.dlat = (in.grid_lats[(ny - 1) * nx] - g.lat0) / double(ny - 1);
  g.lon0 = in.grid_lons[0];
  g.dlon = in.grid_lons[1] - g.lon0;
  if (g.dlon > 180.0) {
    g.dlon -= 360.0;
  } else if (g.dlon < -180.0) {
    g.dlon += 360.0;
  }
  if (!std::isfinite(g.dlat) || !std::isfinite(g.dlon) || std::fabs(g.dlat) < 1e-9 || std::fabs(g.dlon) < 1e-9)
    return std::nullopt;
  const double step = std::fabs(g.dlon);
  const double tol = std::max(1.5 * step, 1e-6);
  if (std::fabs(step * double(nx) - 360.0) <= tol) {
    g.period = nx;
  } else if (std::fabs(step * double(nx - 1) - 360.0) <= tol) {
    g.period = nx - 1;  // the last column repeats the first
  }
  g.mid = g.lon0 + g.dlon * double(nx - 1) / 2.0;
  return g;
}

// The column position of a longitude in (-180, 180], or none outside a grid
// that does not wrap.
std::optional<double> column_position(const RegularGrid& g, double lon, std::size_t nx) {
  if (g.period != 0) {
    const double p = double(g.period);
    double gx = std::fmod((lon - g.lon0) / g.dlon, p);
    if (gx < 0.0) gx += p;
    return gx;
  }
  if (lon >= 180.0) lon -= 360.0;
  // Whole turns towards the grid's middle longitude, counted at once rather
  // than added one by one: a grid with absurd longitudes must not spin here.
  const double d = lon - g.mid;
  if (std::fabs(d) > 180.0) lon -= std::copysign(std::ceil((std::fabs(d) - 180.0) / 360.0) * 360.0, d);
  const double gx = (lon - g.lon0) / g.dlon;
  if (!(gx >= 0.0) || gx > double(nx - 1)) return std::nullopt;
  return gx;
}

template <class T>
void inverse_raster(RgbaCanvas& out, const MapDataInputs& in, std::span<const T> v, const RasterLookup& lookup) {
  const std::size_t nx = in.nx, ny = in.ny;
  const std::uint64_t n = point_count(nx, ny);
  if (nx < 2 || ny < 2 || in.projection == nullptr || v.size() != n || in.grid_lats.size() != n ||
      in.grid_lons.size() != n)
    return;
  const std::optional<RegularGrid> grid = regular_grid(in);
  if (!grid) return;
  const RegularGrid& g = *grid;
  const ProjectedExtent& e = *in.extent;
  const FrameSteps st = frame_steps(in);
  const InverseProjection inverse(*in.projection);
  for (std::uint32_t py = 0; py < in.height; ++py) {
    const InverseProjection::Row row = inverse.row(e.y_max - double(py) / st.sy * (e.y_max - e.y_min));
    if (row.skip) continue;
    for (std::uint32_t px = 0; px < in.width; ++px) {
      const std::optional<GeoPosition> geo = inverse.at(row, e.x_min + double(px) / st.sx * (e.x_max - e.x_min));
      if (!geo) continue;
      if (in.geo_clip && !geo_bounds_contains(*in.geo_clip, geo->lat, geo->lon)) continue;
      const double gy = (geo->lat - g.lat0) / g.dlat;
      if (!(gy >= 0.0) || gy > double(ny - 1)) continue;
      const std::optional<double> gx = column_position(g, geo->lon, nx);
      if (!gx) continue;
      double value;
      if (in.nearest_sampling) {
        std::size_t i = to_index(std::round(*gx));
        i = g.period != 0 ? i % g.period : std::min(i, nx - 1);
        value = v[std::min(to_index(std::round(gy)), ny - 1) * nx + i];
      } else {
        const std::size_t i0 = std::min(to_index(std::floor(*gx)), nx - 1);
        const std::size_t j0 = std::min(to_index(std::floor(gy)), ny - 1);
        const std::size_t i1 = g.period != 0 ? (i0 + 1) % g.period : std::min(i0 + 1, nx - 1);
        const std::size_t j1 = std::min(j0 + 1, ny - 1);
        value = mix_corners(v[j0 * nx + i0], v[j0 * nx + i1], v[j1 * nx + i0], v[j1 * nx + i1], *gx - double(i0),
                            gy - double(j0));
      }
      if (const Shaded c = lookup(value)) out.set_pixel(px, py, *c);
    }
  }
}

// The pixels of a row of `w` whose alpha is 0, as bits: bit x % 64 of
// bits[x / 64], the bits past the row clear.
void transparent_pixel_bits(const std::uint8_t* row, std::size_t w, std::uint64_t* bits) {
  std::fill(bits, bits + (w + 63) / 64, std::uint64_t(0));
  std::size_t x = 0;
  for (; x + 16 <= w; x += 16) bits[x / 64] |= std::uint64_t(alpha_bits16(row + 4 * x, 0)) << (x % 64);
  for (; x < w; ++x)
    if (row[4 * x + 3] == 0) bits[x / 64] |= std::uint64_t(1) << (x % 64);
}

}  // namespace

void fill_triangle_scalar(RgbaCanvas& raster, const TriangleVertex (&p)[3], const double (&s)[3],
                          const ColorLookup& lookup) {
  if (!std::isfinite(s[0]) || !std::isfinite(s[1]) || !std::isfinite(s[2])) return;
  fill_triangle(raster, p, scalar_shade([&lookup](double v) { return lookup_fill_color(lookup, v); }, s));
}

void fill_triangle_gouraud(RgbaCanvas& raster, const TriangleVertex (&p)[3], const Rgba (&c)[3]) {
  if (alpha_of(c[0]) == 0 && alpha_of(c[1]) == 0 && alpha_of(c[2]) == 0) return;
  fill_triangle(raster, p, [&](double w0, double w1, double w2) -> std::optional<Rgba> {
    std::uint8_t rgba[4];
    for (int k = 0; k < 4; ++k)
      rgba[k] = channel(w0 * channel_of(c[0], k) + w1 * channel_of(c[1], k) + w2 * channel_of(c[2], k));
    if (rgba[3] == 0) return std::nullopt;
    return pack_rgba(rgba[0], rgba[1], rgba[2], rgba[3]);
  });
}

void soften_raster_edges(RgbaCanvas& raster) {
  const std::size_t w = raster.width, h = raster.height;
  if (w < 2 || h < 2) return;
  // Per pixel, judged before the pass: whether it or a pixel beside it in
  // its row is transparent, the border columns counting as such. A painted
  // pixel is an edge when that holds in its row or the rows above and below
  // it, or when it is on the top or bottom row. The flags are bits, 64
  // pixels a word, kept for three rows at a time: the pass lowers only
  // alphas over 216, so no pixel's transparency changes under it, and the
  // inside of a painted area, with no edge among 64 pixels, is passed over a
  // word at a time.
  const std::size_t words = (w + 63) / 64;
  const std::uint64_t last_word = w % 64 == 0 ? ~std::uint64_t(0) : (std::uint64_t(1) << (w % 64)) - 1;
  // Per row kept: the transparent pixels, and those near one. Only the
  // painted pixels among the edges are looked at: on a map much of the
  // raster is transparent round the data.
  std::vector<std::uint64_t> flags(5 * words);
  std::uint64_t *clear = flags.data(), *clear_below = clear + words;
  std::uint64_t *above = clear_below + words, *here = above + words, *below = here + words;
  std::uint8_t* pixels = raster.pixels.data();
  const auto near_clear = [&](std::size_t y, std::uint64_t* c, std::uint64_t* out) {
    transparent_pixel_bits(pixels + y * w * 4, w, c);
    for (std::size_t k = 0; k < words; ++k) {
      const std::uint64_t from_left = (c[k] << 1) | (k > 0 ? c[k - 1] >> 63 : 0);
      const std::uint64_t from_right = (c[k] >> 1) | (k + 1 < words ? c[k + 1] << 63 : 0);
      out[k] = c[k] | from_left | from_right;
    }
    out[0] |= 1;
    out[(w - 1) / 64] |= std::uint64_t(1) << ((w - 1) % 64);
  };
  near_clear(0, clear, here);
  for (std::size_t y = 0; y < h; ++y) {
    if (y + 1 < h) near_clear(y + 1, clear_below, below);
    std::uint8_t* row = pixels + y * w * 4;
    const bool border = y == 0 || y + 1 == h;
    for (std::size_t k = 0; k < words; ++k) {
      std::uint64_t edge = (border ? ~std::uint64_t(0) : above[k] | here[k] | below[k]) & ~clear[k];
      if (k + 1 == words) edge &= last_word;
      for (; edge != 0; edge &= edge - 1) {
        std::uint8_t& a = row[4 * (k * 64 + std::size_t(std::countr_zero(edge))) + 3];
        a = std::min<std::uint8_t>(a, 216);
      }
    }
    std::swap(clear, clear_below);
    std::swap(above, here);
    std::swap(here, below);
  }
}

RgbaCanvas rasterize_map_data(const MapDataInputs& in) {
  static const ColorLookup no_colors;
  RgbaCanvas out = spare_canvas(in.width, in.height);
  if (in.width == 0 || in.height == 0) return out;
  const RasterLookup lookup(in.lookup != nullptr ? *in.lookup : no_colors);
  const auto by_values = [&](auto draw) {
    if (in.float_values.empty()) {
      draw(in.values);
    } else {
      draw(in.float_values);
    }
  };
  if (in.inverse_raster && in.extent && !in.rgba_grid) {
    by_values([&](auto v) { inverse_raster(out, in, v, lookup); });
  } else if (in.rgba_grid) {
    if (in.pixels) {
      colored_triangles(out, in);
    } else {
      colored_resampling(out, in);
    }
  } else if (in.pixels) {
    by_values([&](auto v) { value_triangles(out, in, v, lookup); });
  } else {
    by_values([&](auto v) { straight_sampling(out, in, v, lookup); });
  }
  return out;
}

}  // namespace velmor::render
