/*
 * Resizes RGBA canvases with a windowed sinc and sharpens them with a five-point kernel. Each axis
 * gets a table of taps and weights built once from its two lengths; the first table blends source
 * rows into a float buffer, the second reduces that buffer to bytes. Values stay unclamped between
 * the passes, so overshoot from negative weights can still cancel in the second. Sharpening stands
 * on its own and reads one canvas while writing a copy.
 */
#include "velmor/render/raster/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace velmor::render {
namespace {

double sinc(double t) {
  if (t == 0.0) return 1.0;
  const double a = std::numbers::pi * t;
  return std::sin(a) / a;
}

double lanczos3(double x) { return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

// The source taps of one target index: the first source index and the
// normalised weights of the consecutive indices from it.
struct Taps {
  std::size_t first = 0;
  std::size_t count = 0;
  std::size_t offset = 0;  // into the shared weight list
};

struct Filter {
  std::vector<Taps> taps;
  std::vector<float> weights;
};

// Both lengths must be at least 1: with n = 0 the term n - 1 would wrap, and m = 0 would divide by
// zero. The early returns of lanczos3_resize see to that.
Filter lanczos_filter(std::size_t n, std::size_t m) {
  Filter f;
  f.taps.resize(m);
  const double ratio = double(n) / double(m);
  // Reducing widens the kernel by the ratio, so that it averages over the pixels being merged;
  // enlarging keeps it at three source pixels a side.
  const double sratio = std::max(ratio, 1.0);
  const double support = 3.0 * sratio;
  std::vector<double> w;
  for (std::size_t o = 0; o < m; ++o) {
    // With n = 4 and m = 2 the ratio is 2 and target 0 has its centre at 1.0, which is 0.5 counted
    // in pixel indices, so sources 0 and 1 weigh the same.
    const double centre = (double(o) + 0.5) * ratio;
    const double lo = std::clamp(std::floor(centre - support), 0.0, double(n - 1));
    const std::size_t left = std::size_t(lo);
    const double hi = std::clamp(std::ceil(centre + support), double(left + 1), double(n));
    const std::size_t right = std::size_t(hi);
    w.clear();
    double sum = 0.0;
    for (std::size_t i = left; i < right; ++i) {
      w.push_back(lanczos3((double(i) - (centre - 0.5)) / sratio));
      sum += w.back();
    }
    Taps& t = f.taps[o];
    t.first = left;
    t.count = right - left;
    t.offset = f.weights.size();
    // Dividing by the sum keeps a uniform area uniform, also near the edges, where the window is
    // cut short.
    for (double v : w) f.weights.push_back(float(sum != 0.0 ? v / sum : v));
  }
  return f;
}

std::uint8_t to_channel(float v) { return std::uint8_t(std::round(std::clamp(v, 0.0f, 255.0f))); }

}  // namespace

RgbaCanvas lanczos3_resize(const RgbaCanvas& source, std::uint32_t width, std::uint32_t height) {
  if (source.width == 0 || source.height == 0) return RgbaCanvas(width, height);
  if (source.width == width && source.height == height) return source;
  RgbaCanvas out(width, height);
  if (width == 0 || height == 0) return out;

  // Vertical pass: source columns, target rows, four floats a pixel.
  const std::size_t sw = source.width;
  const Filter fy = lanczos_filter(source.height, height);
  std::vector<float> mid(std::size_t(height) * sw * 4);
  for (std::uint32_t oy = 0; oy < height; ++oy) {
    const Taps& t = fy.taps[oy];
    float* row = mid.data() + std::size_t(oy) * sw * 4;
    for (std::size_t k = 0; k < t.count; ++k) {
      const float wk = fy.weights[t.offset + k];
      const std::uint8_t* src = source.pixels.data() + (t.first + k) * sw * 4;
      // Accumulating here relies on the vector starting out as zeros.
      for (std::size_t i = 0; i < sw * 4; ++i) row[i] += wk * float(src[i]);
    }
  }

  // Horizontal pass into the result.
  const Filter fx = lanczos_filter(sw, width);
  for (std::uint32_t oy = 0; oy < height; ++oy) {
    const float* row = mid.data() + std::size_t(oy) * sw * 4;
    std::uint8_t* dst = out.pixels.data() + std::size_t(oy) * width * 4;
    for (std::uint32_t ox = 0; ox < width; ++ox) {
      const Taps& t = fx.taps[ox];
      float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (std::size_t k = 0; k < t.count; ++k) {
        const float wk = fx.weights[t.offset + k];
        const float* p = row + (t.first + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += wk * p[c];
      }
      for (int c = 0; c < 4; ++c) dst[std::size_t(ox) * 4 + c] = to_channel(acc[c]);
    }
  }
  return out;
}

RgbaCanvas sharpen_interior(const RgbaCanvas& source) {
  RgbaCanvas out = source;
  if (source.width < 3 || source.height < 3) return out;
  const std::size_t stride = std::size_t(source.width) * 4;
  const std::uint8_t* s = source.pixels.data();
  for (std::uint32_t y = 1; y + 1 < source.height; ++y) {
    std::uint8_t* dst = out.pixels.data() + y * stride;
    // The rows above and below as pointers of their own: an index below the row's start
    // would wrap as an unsigned offset.
    const std::uint8_t* row = s + y * stride;
    const std::uint8_t* above = row - stride;
    const std::uint8_t* below = row + stride;
    for (std::size_t i = 4; i < stride - 4; ++i) {
      // 1.88 c - 0.22 n in hundredths, exact, so a uniform area stays as it is.
      const int neighbours = int(above[i]) + int(below[i]) + int(row[i - 4]) + int(row[i + 4]);
      // A centre of 200 among neighbours of 100 gives 37600 - 8800 = 28800, which the clamp cuts
      // to 25500 and the division turns into 255.
      const int v = 188 * int(row[i]) - 22 * neighbours;
      dst[i] = std::uint8_t(std::clamp(v, 0, 25500) / 100);
    }
  }
  return out;
}

}  // namespace velmor::render
