#include "velmor/render/raster/rasterize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "velmor/render/map/compose.hpp"

#include "../simd_targets.hpp"

namespace velmor::render {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
const Rgba A = pack_rgba(200, 0, 0);
const Rgba B = pack_rgba(0, 0, 200);
const Rgba UNDER = pack_rgba(0, 90, 0);
const Rgba OVER = pack_rgba(90, 90, 0);

// Levels [0, 10, 20] coloured A and B.
ColorLookup two_band_lookup(std::optional<Rgba> under = std::nullopt, std::optional<Rgba> over = std::nullopt,
                            std::optional<double> mask_below = std::nullopt) {
  ColorLookup l;
  l.fill_levels = {0, 10, 20};
  l.fill_colors = {A, B};
  l.under_color = under;
  l.over_color = over;
  l.mask_below = mask_below;
  return l;
}

// One character per pixel: '.' transparent, else the key of its colour
// ('?' for colours not in the key), row by row from the top.
std::string picture(const RgbaCanvas& c, const std::vector<std::pair<Rgba, char>>& key) {
  std::string out;
  for (std::uint32_t y = 0; y < c.height; ++y) {
    for (std::uint32_t x = 0; x < c.width; ++x) {
      const Rgba p = c.pixel(x, y);
      char ch = alpha_of(p) == 0 ? '.' : '?';
      for (const auto& [color, k] : key)
        if (p == color) ch = k;
      out += ch;
    }
    out += '\n';
  }
  return out;
}

std::size_t painted(const RgbaCanvas& c) {
  std::size_t n = 0;
  for (std::size_t i = 3; i < c.pixels.size(); i += 4) n += c.pixels[i] != 0;
  return n;
}

// The first pixel where two rasters differ, or none.
std::optional<std::string> first_difference(const RgbaCanvas& got, const RgbaCanvas& want) {
  if (got.width != want.width || got.height != want.height) return std::string("size differs");
  for (std::uint32_t y = 0; y < got.height; ++y)
    for (std::uint32_t x = 0; x < got.width; ++x)
      if (got.pixel(x, y) != want.pixel(x, y))
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): got " + std::to_string(got.pixel(x, y)) +
               ", want " + std::to_string(want.pixel(x, y));
  return std::nullopt;
}

void scalar(RgbaCanvas& c, TriangleVertex p0, TriangleVertex p1, TriangleVertex p2, double s0, double s1, double s2,
            const ColorLookup& l) {
  const TriangleVertex p[3] = {p0, p1, p2};
  const double s[3] = {s0, s1, s2};
  fill_triangle_scalar(c, p, s, l);
}

// ---- triangles ------------------------------------------------------------

TEST(TriangleFill, PixelCentresInside) {
  RgbaCanvas c(6, 5);
  scalar(c, {0, 0}, {4, 0}, {0, 4}, 5, 5, 5, two_band_lookup());
  // Centres (x + 0.5, y + 0.5) with x + y + 1 <= 4; the hypotenuse's centres belong to it.
  EXPECT_EQ(picture(c, {{A, 'A'}}),
            "AAAA..\n"
            "AAA...\n"
            "AA....\n"
            "A.....\n"
            "......\n");
}

TEST(TriangleFill, ValuesThroughTheLookup) {
  struct Row {
    double value;
    ColorLookup lookup;
    char want;
  };
  const Row rows[] = {
      {0, two_band_lookup(), 'A'},
      {9.999, two_band_lookup(), 'A'},
      {10, two_band_lookup(), 'B'},
      {20, two_band_lookup(), 'B'},  // the top colour without an over colour
      {25, two_band_lookup(), 'B'},
      {20, two_band_lookup(std::nullopt, OVER), 'O'},
      {-1, two_band_lookup(), '.'},
      {-1, two_band_lookup(UNDER), 'U'},
      {4.9, two_band_lookup(UNDER, std::nullopt, 5.0), '.'},  // masked despite the under colour
      {5, two_band_lookup(UNDER, std::nullopt, 5.0), 'A'},
  };
  for (const Row& row : rows) {
    RgbaCanvas c(2, 2);
    scalar(c, {0, 0}, {2, 0}, {0, 2}, row.value, row.value, row.value, row.lookup);
    EXPECT_EQ(picture(c, {{A, 'A'}, {B, 'B'}, {OVER, 'O'}, {UNDER, 'U'}}).substr(0, 1), std::string(1, row.want))
        << row.value;
  }
}

TEST(TriangleFill, DrawsNothingForBadInput) {
  const ColorLookup l = two_band_lookup();
  const std::function<void(RgbaCanvas&)> cases[] = {
      [&](RgbaCanvas& c) {
        scalar(c, {0, 0}, {8, 0}, {0, 8}, 5, 5, nan, l);
      },
      [&](RgbaCanvas& c) {
        scalar(c, {0, 0}, {8, 0}, {0, 8}, inf, 5, 5, l);
      },
      [&](RgbaCanvas& c) {
        scalar(c, {0, 0}, {4, 4}, {8, 8}, 5, 5, 5, l);
      },  // on a line
      [&](RgbaCanvas& c) {
        scalar(c, {0, 0}, {8, 0}, {nan, 8}, 5, 5, 5, l);
      },
      [&](RgbaCanvas& c) {
        scalar(c, {0, 0}, {8, 0}, {0, inf}, 5, 5, 5, l);
      },
      [&](RgbaCanvas& c) {
        scalar(c, {-9, 0}, {-1, 0}, {-9, 6}, 5, 5, 5, l);
      },  // left of the raster
      [&](RgbaCanvas& c) {
        scalar(c, {0, -9}, {6, -9}, {0, -1.5}, 5, 5, 5, l);
      },
      [&](RgbaCanvas& c) {
        scalar(c, {20, 20}, {30, 20}, {20, 30}, 5, 5, 5, l);
      },
      [&](RgbaCanvas& c) {
        scalar(c, {0, 0}, {8, 0}, {0, 8}, 5, 5, 5, ColorLookup{});
      },
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    RgbaCanvas c(6, 6);
    cases[i](c);
    EXPECT_EQ(painted(c), 0u) << "case " << i;
  }
  // A transparent interval colour leaves what was there.
  ColorLookup clear = l;
  clear.fill_colors = {pack_rgba(1, 2, 3, 0), B};
  RgbaCanvas kept(4, 4, UNDER);
  scalar(kept, {0, 0}, {8, 0}, {0, 8}, 5, 5, 5, clear);
  EXPECT_EQ(picture(kept, {{UNDER, 'U'}}), "UUUU\nUUUU\nUUUU\nUUUU\n");
  // A triangle past the raster is clipped to it.
  RgbaCanvas c(6, 6);
  scalar(c, {-100, -100}, {300, -100}, {-100, 300}, 5, 5, 5, l);
  EXPECT_EQ(painted(c), 36u);
}

TEST(TriangleFill, LaterTriangleWinsOnTheSharedEdge) {
  RgbaCanvas c(4, 4);
  scalar(c, {0, 0}, {4, 0}, {4, 4}, 5, 5, 5, two_band_lookup());
  scalar(c, {0, 0}, {4, 4}, {0, 4}, 15, 15, 15, two_band_lookup());
  EXPECT_EQ(picture(c, {{A, 'A'}, {B, 'B'}}),
            "BAAA\n"
            "BBAA\n"
            "BBBA\n"
            "BBBB\n");
}

TEST(TriangleFill, GouraudBlendsCorners) {
  // Two transparent red corners along the top, an opaque green one far
  // below: the weight of the green corner in row y is (y + 0.5) / 1000, so
  // rows 0 and 1 round to alpha 0 and stay empty, rows 2 and 3 get alpha 1.
  RgbaCanvas c(8, 4);
  const TriangleVertex p[3] = {{0, 0}, {8, 0}, {0, 1000}};
  const Rgba colors[3] = {pack_rgba(255, 0, 0, 0), pack_rgba(255, 0, 0, 0), pack_rgba(0, 255, 0, 255)};
  fill_triangle_gouraud(c, p, colors);
  EXPECT_EQ(picture(c, {{pack_rgba(254, 1, 0, 1), 'g'}}),
            "........\n"
            "........\n"
            "gggggggg\n"
            "gggggggg\n");
  // Three transparent corners draw nothing, even where they carry colour.
  RgbaCanvas d(4, 4);
  const TriangleVertex big[3] = {{0, 0}, {9, 0}, {0, 9}};
  const Rgba clear[3] = {pack_rgba(255, 0, 0, 0), pack_rgba(255, 0, 0, 0), pack_rgba(255, 0, 0, 0)};
  fill_triangle_gouraud(d, big, clear);
  EXPECT_EQ(painted(d), 0u);
}

TEST(SoftenEdges, BorderAndHoleNeighboursLoseAlpha) {
  RgbaCanvas c(5, 4, A);
  c.set_pixel(3, 2, 0);                          // a hole
  c.set_pixel(0, 0, pack_rgba(200, 0, 0, 100));  // already faint
  soften_raster_edges(c);
  const std::uint8_t want[4][5] = {
      {100, 216, 216, 216, 216},
      {216, 255, 216, 216, 216},
      {216, 255, 216, 0, 216},
      {216, 216, 216, 216, 216},
  };
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) {
      EXPECT_EQ(alpha_of(c.pixel(x, y)), want[y][x]) << x << "," << y;
      if (want[y][x] != 0) {
        EXPECT_EQ(red_of(c.pixel(x, y)), 200);
      }
    }
  // Rasters one pixel wide or high are left alone.
  RgbaCanvas thin(1, 5, A), flat(7, 1, A);
  soften_raster_edges(thin);
  soften_raster_edges(flat);
  EXPECT_EQ(thin.pixel(0, 2), A);
  EXPECT_EQ(flat.pixel(3, 0), A);
}

// The pass keeps its flags 64 pixels a word and skips words with no edge;
// every pixel's 3 x 3 neighbourhood is the reference, on rasters of every
// width round a word, with scattered holes, a transparent run across a word's
// end and faint pixels.
TEST(SoftenEdges, EqualsTheNeighbourhoodRule) {
  std::uint32_t seed = 3;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
  std::vector<std::uint32_t> widths;
  for (std::uint32_t w = 2; w <= 27; ++w) widths.push_back(w);
  // Round the 64-pixel words the flags are kept in.
  for (std::uint32_t w : {63u, 64u, 65u, 127u, 128u, 129u, 150u}) widths.push_back(w);
  for (std::uint32_t w : widths)
    for (std::uint32_t h : {2u, 3u, 7u}) {
      RgbaCanvas c(w, h, A);
      for (std::uint32_t k = next() % 6; k > 0; --k) c.set_pixel(next() % w, next() % h, 0);
      for (std::uint32_t x = 60; x < std::min(w, 70u); ++x) c.set_pixel(x, h / 2, 0);
      c.set_pixel(next() % w, next() % h, pack_rgba(200, 0, 0, 100));
      const RgbaCanvas before = c;
      soften_raster_edges(c);
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
          bool edge = y == 0 || y + 1 == h || x == 0 || x + 1 == w;
          for (int dy = -1; dy <= 1 && !edge; ++dy)
            for (int dx = -1; dx <= 1; ++dx) edge = edge || alpha_of(before.pixel(x + dx, y + dy)) == 0;
          const std::uint8_t a = alpha_of(before.pixel(x, y));
          ASSERT_EQ(alpha_of(c.pixel(x, y)), edge && a > 216 ? 216 : a) << w << "x" << h << " " << x << "," << y;
        }
    }
}

// ---- the map data raster: per-pixel references -------------------------------
//
// Each reference follows its method pixel by pixel, the plain way: no
// bounding boxes, no hoisting, grid indices clamped into the grid.

std::size_t idx(double v) { return v > 0 ? std::size_t(v) : 0; }

std::uint8_t chan(double v) { return std::isnan(v) ? 0 : std::uint8_t(std::clamp(std::round(v), 0.0, 255.0)); }

double mix4(double q00, double q10, double q01, double q11, double fx, double fy) {
  const double q[4] = {q00, q10, q01, q11};
  bool all = true;
  for (double v : q) all = all && std::isfinite(v);
  if (all) return (1 - fy) * ((1 - fx) * q00 + fx * q10) + fy * ((1 - fx) * q01 + fx * q11);
  for (double v : q)
    if (std::isfinite(v)) return v;
  return nan;
}

void paint_value(RgbaCanvas& out, std::uint32_t x, std::uint32_t y, const ColorLookup& l, double value) {
  if (std::isnan(value) || (l.mask_below && value < *l.mask_below)) return;
  if (auto c = lookup_fill_color(l, value)) out.set_pixel(x, y, *c);
}

RgbaCanvas reference_straight(const MapDataInputs& in) {
  RgbaCanvas out(in.width, in.height);
  const double sx = std::max(double(in.width) - 1, 1.0), sy = std::max(double(in.height) - 1, 1.0);
  const double gnx = std::max(double(in.nx) - 1, 1.0), gny = std::max(double(in.ny) - 1, 1.0);
  const auto v = [&](std::size_t i, std::size_t j) {
    return in.values[std::min(j, in.ny - 1) * in.nx + std::min(i, in.nx - 1)];
  };
  for (std::uint32_t py = 0; py < in.height; ++py)
    for (std::uint32_t px = 0; px < in.width; ++px) {
      const double gy = (in.height - 1.0 - py) / sy * gny, gx = px / sx * gnx;
      double value;
      if (in.nearest_sampling) {
        value = v(idx(std::round(gx)), idx(std::round(gy)));
      } else {
        const std::size_t i0 = std::min(idx(std::floor(gx)), in.nx - 1), j0 = std::min(idx(std::floor(gy)), in.ny - 1);
        const double fx = in.nx == 1 ? 0 : gx - i0, fy = in.ny == 1 ? 0 : gy - j0;
        value = mix4(v(i0, j0), v(i0 + 1, j0), v(i0, j0 + 1), v(i0 + 1, j0 + 1), fx, fy);
      }
      paint_value(out, px, py, *in.lookup, value);
    }
  return out;
}

RgbaCanvas reference_resampling(const MapDataInputs& in) {
  RgbaCanvas out(in.width, in.height);
  const auto& g = *in.rgba_grid;
  const double sx = std::max(double(in.width) - 1, 1.0), sy = std::max(double(in.height) - 1, 1.0);
  const double gnx = std::max(double(in.nx) - 1, 1.0), gny = std::max(double(in.ny) - 1, 1.0);
  const auto c = [&](std::size_t i, std::size_t j) {
    return g[std::min(j, in.ny - 1) * in.nx + std::min(i, in.nx - 1)];
  };
  for (std::uint32_t py = 0; py < in.height; ++py)
    for (std::uint32_t px = 0; px < in.width; ++px) {
      const double gy = (in.height - 1.0 - py) / sy * gny, gx = px / sx * gnx;
      const std::size_t i0 = std::min(idx(std::floor(gx)), in.nx - 1), j0 = std::min(idx(std::floor(gy)), in.ny - 1);
      const double fx = std::clamp(gx - i0, 0.0, 1.0), fy = std::clamp(gy - j0, 0.0, 1.0);
      const Rgba k[4] = {c(i0, j0), c(i0 + 1, j0), c(i0, j0 + 1), c(i0 + 1, j0 + 1)};
      if (!alpha_of(k[0]) && !alpha_of(k[1]) && !alpha_of(k[2]) && !alpha_of(k[3])) continue;
      std::uint8_t ch[4];
      for (int n = 0; n < 4; ++n) {
        const auto at = [&](int m) { return double((k[m] >> (8 * n)) & 0xFF); };
        const double lower = chan((at(1) - at(0)) * fx + at(0)), upper = chan((at(3) - at(2)) * fx + at(2));
        ch[n] = chan((upper - lower) * fy + lower);
      }
      if (ch[3] != 0) out.set_pixel(px, py, pack_rgba(ch[0], ch[1], ch[2], ch[3]));
    }
  return out;
}

// Every pixel against every triangle in drawing order; the last that holds
// its centre paints it. Then the edge pass.
RgbaCanvas reference_triangles(const MapDataInputs& in) {
  RgbaCanvas out(in.width, in.height);
  const auto& pix = *in.pixels;
  for (std::uint32_t py = 0; py < in.height; ++py)
    for (std::uint32_t px = 0; px < in.width; ++px) {
      const double cx = px + 0.5, cy = py + 0.5;
      for (std::size_t j = 0; j + 1 < in.ny; ++j)
        for (std::size_t i = 0; i + 1 < in.nx; ++i) {
          const std::size_t k00 = j * in.nx + i, k10 = k00 + 1, k01 = k00 + in.nx, k11 = k01 + 1;
          if (!pix[k00].valid() || !pix[k10].valid() || !pix[k01].valid() || !pix[k11].valid()) continue;
          for (const auto& t : {std::array<std::size_t, 3>{k00, k10, k11}, std::array<std::size_t, 3>{k00, k11, k01}}) {
            const double x0 = pix[t[0]].px, y0 = pix[t[0]].py, x1 = pix[t[1]].px, y1 = pix[t[1]].py;
            const double x2 = pix[t[2]].px, y2 = pix[t[2]].py;
            const double area = (x2 - x0) * (y1 - y0) - (x1 - x0) * (y2 - y0);
            if (std::fabs(area) < 1e-9) continue;
            const double inv = 1.0 / area;
            const double w2 = ((cx - x0) * (y1 - y0) - (cy - y0) * (x1 - x0)) * inv;
            const double w0 = ((cx - x1) * (y2 - y1) - (cy - y1) * (x2 - x1)) * inv;
            const double w1 = ((cx - x2) * (y0 - y2) - (cy - y2) * (x0 - x2)) * inv;
            if (w0 < -1e-6 || w1 < -1e-6 || w2 < -1e-6) continue;
            if (in.rgba_grid) {
              const auto& g = *in.rgba_grid;
              if (!alpha_of(g[t[0]]) && !alpha_of(g[t[1]]) && !alpha_of(g[t[2]])) continue;
              std::uint8_t ch[4];
              for (int n = 0; n < 4; ++n) {
                const auto at = [&](std::size_t k) { return double((g[k] >> (8 * n)) & 0xFF); };
                ch[n] = chan(w0 * at(t[0]) + w1 * at(t[1]) + w2 * at(t[2]));
              }
              if (ch[3] != 0) out.set_pixel(px, py, pack_rgba(ch[0], ch[1], ch[2], ch[3]));
            } else {
              const double s0 = in.values[t[0]], s1 = in.values[t[1]], s2 = in.values[t[2]];
              if (!std::isfinite(s0) || !std::isfinite(s1) || !std::isfinite(s2)) continue;
              paint_value(out, px, py, *in.lookup, w0 * s0 + w1 * s1 + w2 * s2);
            }
          }
        }
    }
  soften_raster_edges(out);
  return out;
}

RgbaCanvas reference_inverse(const MapDataInputs& in) {
  RgbaCanvas out(in.width, in.height);
  const std::size_t nx = in.nx, ny = in.ny;
  const double lat0 = in.grid_lats[0], dlat = (in.grid_lats[(ny - 1) * nx] - lat0) / (ny - 1.0);
  const double lon0 = in.grid_lons[0];
  double dlon = in.grid_lons[1] - lon0;
  if (dlon > 180) dlon -= 360;
  if (dlon < -180) dlon += 360;
  if (!std::isfinite(dlat) || !std::isfinite(dlon) || std::fabs(dlat) < 1e-9 || std::fabs(dlon) < 1e-9) return out;
  const double tol = std::max(1.5 * std::fabs(dlon), 1e-6);
  std::size_t period = 0;
  if (std::fabs(std::fabs(dlon) * nx - 360) <= tol) {
    period = nx;
  } else if (std::fabs(std::fabs(dlon) * (nx - 1.0) - 360) <= tol) {
    period = nx - 1;
  }
  const double mid = lon0 + dlon * (nx - 1.0) / 2;
  const double sx = std::max(double(in.width) - 1, 1.0), sy = std::max(double(in.height) - 1, 1.0);
  const ProjectedExtent& e = *in.extent;
  const auto v = [&](std::size_t i, std::size_t j) { return in.values[j * nx + i]; };
  for (std::uint32_t py = 0; py < in.height; ++py)
    for (std::uint32_t px = 0; px < in.width; ++px) {
      const double y = e.y_max - py / sy * (e.y_max - e.y_min), x = e.x_min + px / sx * (e.x_max - e.x_min);
      const auto geo = inverse_project_point(*in.projection, x, y);
      if (!geo) continue;
      if (in.geo_clip && !geo_bounds_contains(*in.geo_clip, geo->lat, geo->lon)) continue;
      const double gy = (geo->lat - lat0) / dlat;
      if (gy < 0 || gy > ny - 1.0) continue;
      double gx;
      if (period) {
        gx = std::fmod((geo->lon - lon0) / dlon, double(period));
        if (gx < 0) gx += period;
      } else {
        double lon = geo->lon;
        while (lon >= 180) lon -= 360;
        while (lon < -180) lon += 360;
        while (lon - mid > 180) lon -= 360;
        while (mid - lon > 180) lon += 360;
        gx = (lon - lon0) / dlon;
        if (gx < 0 || gx > nx - 1.0) continue;
      }
      double value;
      if (in.nearest_sampling) {
        const std::size_t i = period ? idx(std::round(gx)) % period : std::min(idx(std::round(gx)), nx - 1);
        value = v(i, std::min(idx(std::round(gy)), ny - 1));
      } else {
        const std::size_t i0 = std::min(idx(std::floor(gx)), nx - 1), j0 = idx(std::floor(gy));
        const std::size_t i1 = period ? (i0 + 1) % period : std::min(i0 + 1, nx - 1), j1 = std::min(j0 + 1, ny - 1);
        value = mix4(v(i0, j0), v(i1, j0), v(i0, j1), v(i1, j1), gx - i0, gy - j0);
      }
      paint_value(out, px, py, *in.lookup, value);
    }
  return out;
}

// ---- one small field, drawn by all five methods --------------------------------

// A frame coloured from values on an nx x ny grid, without pixel positions.
MapDataInputs value_inputs(std::uint32_t w, std::uint32_t h, std::size_t nx, std::size_t ny,
                           const std::vector<double>& values, const ColorLookup& lookup) {
  MapDataInputs in;
  in.width = w;
  in.height = h;
  in.nx = nx;
  in.ny = ny;
  in.values = values;
  in.lookup = &lookup;
  return in;
}

// A global 8 x 5 grid: columns at 22.5 + 45 i degrees east (so the last
// column meets the first across the date line... and across 0 E, where the
// seam lies), rows at -60 + 30 j. Values 4 i + 7 j - 2, one of them missing;
// the lookup masks values below 3.
struct SmallField {
  std::size_t nx = 8, ny = 5;
  std::vector<double> values, lats, lons;
  std::vector<Rgba> colors;  // the values coloured, transparent where nothing is drawn
  ColorLookup lookup;
  MapProjection geographic{MapProjection::Geographic{0.0}};

  SmallField() {
    std::vector<Rgba> palette;
    for (int k = 0; k < 9; ++k) palette.push_back(pack_rgba(std::uint8_t(30 * k), std::uint8_t(240 - 25 * k), 90));
    std::vector<double> levels;
    for (int k = 0; k <= 45; k += 5) levels.push_back(k);
    lookup = prepare_color_lookup(palette, levels, Extend::Both, 3.0, ScaleRefinement{1, 1000, 1, 1, 1000});
    for (std::size_t j = 0; j < ny; ++j)
      for (std::size_t i = 0; i < nx; ++i) {
        values.push_back(4.0 * i + 7.0 * j - 2.0);
        lats.push_back(-60.0 + 30.0 * j);
        lons.push_back(22.5 + 45.0 * i);
      }
    values[2 * nx + 5] = nan;
    for (double v : values) colors.push_back(lookup_fill_color(lookup, v).value_or(0));
  }

  MapDataInputs inputs(std::uint32_t w, std::uint32_t h) const { return value_inputs(w, h, nx, ny, values, lookup); }

  // Plate carree positions of the grid points inside a w x h frame, kept off
  // pixel centres.
  std::vector<ProjectedPixel> pixels(std::uint32_t w, std::uint32_t h) const {
    std::vector<ProjectedPixel> out;
    for (std::size_t k = 0; k < values.size(); ++k)
      out.push_back({true, 3.3 + (lons[k] - 22.5) / 315.0 * (w - 7.0), 2.7 + (60.0 - lats[k]) / 120.0 * (h - 6.0)});
    return out;
  }
};

TEST(MapDataRaster, FiveMethodsAgainstPerPixelReferences) {
  const SmallField f;
  const std::uint32_t w = 61, h = 37;
  const std::vector<ProjectedPixel> pix = f.pixels(w, h);
  for (bool nearest : {false, true}) {
    MapDataInputs in = f.inputs(w, h);
    in.nearest_sampling = nearest;
    const RgbaCanvas straight = rasterize_map_data(in);
    EXPECT_EQ(first_difference(straight, reference_straight(in)), std::nullopt) << "straight " << nearest;
    EXPECT_GT(painted(straight), 0u);

    in.pixels = pix;
    const RgbaCanvas triangles = rasterize_map_data(in);
    EXPECT_EQ(first_difference(triangles, reference_triangles(in)), std::nullopt) << "triangles " << nearest;

    in.rgba_grid = f.colors;
    const RgbaCanvas colored = rasterize_map_data(in);
    EXPECT_EQ(first_difference(colored, reference_triangles(in)), std::nullopt) << "colour triangles " << nearest;

    in.pixels.reset();
    const RgbaCanvas resampled = rasterize_map_data(in);
    EXPECT_EQ(first_difference(resampled, reference_resampling(in)), std::nullopt) << "resampling " << nearest;

    // The inverse raster over the whole globe, once geographic and once
    // Robinson; the seam between the last column and the first runs
    // through the middle of the frame.
    const MapProjection robinson{MapProjection::Robinson{0.0}};
    const std::pair<const MapProjection*, ProjectedExtent> frames[] = {
        {&f.geographic, {-180, 180, -90, 90}},
        {&robinson, {-17'100'000, 17'100'000, -8'700'000, 8'700'000}},
    };
    for (const auto& [projection, extent] : frames) {
      MapDataInputs inv = f.inputs(w, h);
      inv.nearest_sampling = nearest;
      inv.inverse_raster = true;
      inv.extent = extent;
      inv.projection = projection;
      inv.grid_lats = f.lats;
      inv.grid_lons = f.lons;
      const RgbaCanvas inverse = rasterize_map_data(inv);
      EXPECT_EQ(first_difference(inverse, reference_inverse(inv)), std::nullopt)
          << "inverse " << int(projection->number()) << " " << nearest;
      EXPECT_GT(painted(inverse), 0u);
    }
  }
}

// The field read as f32 draws what the same values widened to f64 draw, in
// every value method: values on levels, missing, infinite, below the mask and
// one with no short decimal form.
TEST(MapDataRaster, FloatValuesDrawAsTheirWidenedDoubles) {
  const SmallField f;
  std::vector<float> narrow(f.values.begin(), f.values.end());
  narrow[3] = INFINITY;
  narrow[9] = -INFINITY;
  narrow[14] = 12.3f;
  narrow[20] = 2.5f;  // masked
  const std::vector<double> wide(narrow.begin(), narrow.end());
  const std::uint32_t w = 61, h = 37;
  const std::vector<ProjectedPixel> pix = f.pixels(w, h);
  for (int method = 0; method < 4; ++method)
    for (bool nearest : {false, true}) {
      MapDataInputs in = f.inputs(w, h);
      in.nearest_sampling = nearest;
      if (method == 1) in.pixels = pix;
      if (method >= 2) {
        in.inverse_raster = true;
        in.extent = ProjectedExtent{-180, 180, -90, 90};
        in.projection = &f.geographic;
        in.grid_lats = f.lats;
        in.grid_lons = f.lons;
      }
      if (method == 3) in.geo_clip = GeoBounds{-100.0, 120.0, -50.0, 40.0};
      in.values = wide;
      const RgbaCanvas a = rasterize_map_data(in);
      in.values = {};
      in.float_values = narrow;
      const RgbaCanvas b = rasterize_map_data(in);
      EXPECT_GT(painted(a), 0u) << method;
      EXPECT_EQ(first_difference(a, b), std::nullopt) << method << " " << nearest;
    }
}

// A grid several times finer than the pixels, curved and turned, running
// past the frame on every side, with missing values, points without a
// position and one off the finite plane: most cells hold no pixel centre and
// are passed over, and the picture must still be the per-pixel reference's
// exactly (no pixel may differ), in values and in precoloured corners.
TEST(MapDataRaster, GridFinerThanThePixelsMatchesTheReference) {
  const std::uint32_t w = 41, h = 29;
  const std::size_t nx = 150, ny = 110;
  ColorLookup lookup = two_band_lookup(UNDER, OVER, -4.0);
  std::vector<double> values;
  std::vector<ProjectedPixel> pix;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const double u = double(i) / double(nx - 1), v = double(j) / double(ny - 1);
      const double x = -3.0 + 48.0 * u + 2.5 * std::sin(3.1 * v) + 1.7 * v;
      const double y = -2.5 + 34.0 * v - 1.9 * std::sin(2.3 * u) + 0.9 * u * u;
      pix.push_back({true, x, y});
      values.push_back(-6.0 + 30.0 * u + 8.0 * std::sin(7.0 * v) * std::cos(5.0 * u));
    }
  for (std::size_t k = 411; k < values.size(); k += 997) values[k] = nan;
  for (std::size_t k = 905; k < pix.size(); k += 1303) pix[k] = ProjectedPixel{};
  pix[60 * nx + 70].px = inf;
  std::vector<Rgba> colors;
  for (double v : values) colors.push_back(lookup_fill_color(lookup, v).value_or(0));

  MapDataInputs in = value_inputs(w, h, nx, ny, values, lookup);
  in.pixels = pix;
  const RgbaCanvas fast = rasterize_map_data(in);
  EXPECT_EQ(first_difference(fast, reference_triangles(in)), std::nullopt);
  EXPECT_GT(painted(fast), std::size_t(w) * h * 3 / 4);
  in.rgba_grid = colors;
  EXPECT_EQ(first_difference(rasterize_map_data(in), reference_triangles(in)), std::nullopt) << "precoloured";
}

// Uneven levels (one band transparent), values on the levels themselves and
// grid points on pixel centres and on the half-way lines between them: the
// band of every value and the cells found to hold centres must be the
// per-pixel reference's exactly.
TEST(MapDataRaster, UnevenLevelsAndPointsOnPixelCentres) {
  const std::uint32_t w = 23, h = 19;
  const std::size_t nx = 53, ny = 41;
  ColorLookup lookup;
  lookup.fill_levels = {-5.0, -1.0, 0.0, 0.5, 7.0, 8.0, 20.0};
  for (int k = 0; k < 6; ++k) lookup.fill_colors.push_back(pack_rgba(std::uint8_t(40 * k), 100, 200));
  lookup.fill_colors[3] = pack_rgba(1, 2, 3, 0);
  lookup.under_color = UNDER;
  lookup.over_color = OVER;
  std::vector<double> values;
  std::vector<ProjectedPixel> pix;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      // Every fourth point on a centre or a half-way line, the others off them.
      const double x = -1.0 + 0.5 * double(i) + ((i + j) % 4 == 0 ? 0.0 : 0.013 * double(j % 7));
      const double y = -1.0 + 0.5 * double(j) + (j % 3 == 0 ? 0.0 : 0.021 * double(i % 5));
      pix.push_back({true, x, y});
      const double levels[] = {-5.0, -1.0, 0.0, 0.5, 7.0, 8.0, 20.0};
      values.push_back((i * 7 + j * 3) % 5 == 0 ? levels[(i + j) % 7] : -8.0 + 0.61 * double(i) - 0.17 * double(j));
    }
  MapDataInputs in = value_inputs(w, h, nx, ny, values, lookup);
  in.pixels = pix;
  const RgbaCanvas fast = rasterize_map_data(in);
  EXPECT_EQ(first_difference(fast, reference_triangles(in)), std::nullopt);
  EXPECT_GT(painted(fast), std::size_t(w) * h / 2);
  in.pixels.reset();
  EXPECT_EQ(first_difference(rasterize_map_data(in), reference_straight(in)), std::nullopt) << "straight";
}

// A grid a little finer than the pixels, as a model grid on a map frame
// (about half a pixel centre per cell), of odd sizes, turned and curved and
// running off the frame on every side: most cells hold a single centre, for
// which both triangles are answered at once. With missing and infinite
// values, a masked range and a transparent band, unplaced corners, a far and an infinite
// corner, a row folded onto the next (cells of no area) and points on pixel
// centres and half-way lines, the picture must be the per-pixel reference's,
// from f64 and f32 values alike.
TEST(MapDataRaster, CellsHoldingOneCentreMatchTheReference) {
  const std::uint32_t w = 67, h = 45;
  const std::size_t nx = 97, ny = 71;
  ColorLookup lookup;
  lookup.fill_levels = {-10.0, -5.0, 0.0, 5.0, 10.0, 15.0, 20.0, 25.0};
  for (int k = 0; k < 7; ++k) lookup.fill_colors.push_back(pack_rgba(std::uint8_t(30 * k), 200, std::uint8_t(90 + k)));
  lookup.fill_colors[2] = pack_rgba(9, 9, 9, 0);
  lookup.under_color = UNDER;
  lookup.over_color = OVER;
  lookup.mask_below = -12.0;
  std::vector<float> narrow;
  std::vector<ProjectedPixel> pix;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const double u = double(i) / double(nx - 1), v = double(j) / double(ny - 1);
      double x = -4.0 + 74.0 * u + 3.0 * std::sin(2.7 * v) + 2.0 * v;
      double y = -3.0 + 50.0 * v - 2.2 * std::sin(2.1 * u) + 1.1 * u * u;
      if ((i * 5 + j * 3) % 11 == 0) {
        x = std::round(2.0 * x) / 2.0;
        y = std::round(2.0 * y) / 2.0;
      }
      pix.push_back({true, x, y});
      narrow.push_back(float(-15.0 + 42.0 * u + 6.0 * std::sin(5.0 * v) * std::cos(4.0 * u)));
    }
  for (std::size_t k = 488; k < narrow.size(); k += 613) narrow[k] = NAN;
  for (std::size_t k = 777; k < narrow.size(); k += 1201) narrow[k] = k % 2 == 0 ? INFINITY : -INFINITY;
  for (std::size_t k = 301; k < pix.size(); k += 887) pix[k] = ProjectedPixel{};
  for (std::size_t i = 0; i < nx; ++i) pix[55 * nx + i] = pix[54 * nx + i];
  pix[40 * nx + 50].px = 1e16;
  pix[20 * nx + 30].px = inf;
  const std::vector<double> wide(narrow.begin(), narrow.end());

  // The lanes work evenly stepped levels out and read the others; they keep
  // a mask of the transparent bands where it fits in a vector and read the
  // colours beyond that: levels of each kind, with transparent bands.
  ColorLookup uneven = lookup;
  uneven.fill_levels[3] = 4.75;
  ColorLookup tenths = lookup;  // 0.1 x k, not all exactly -10 + k x 0.1
  ColorLookup many = lookup;    // a mask of the transparent bands does not fit in the lanes
  tenths.fill_levels.clear();
  many.fill_levels.clear();
  for (int k = 0; k <= 350; ++k) tenths.fill_levels.push_back(0.1 * (k - 100));
  for (int k = 0; k < 600; ++k) many.fill_levels.push_back(-20.0 + 0.0625 * k);
  for (ColorLookup* l : {&tenths, &many}) {
    l->fill_colors.clear();
    for (std::size_t k = 0; k + 1 < l->fill_levels.size(); ++k)
      l->fill_colors.push_back(pack_rgba(std::uint8_t(k), std::uint8_t(k / 7), 200, k % 5 == 2 ? 0 : 255));
  }
  for (const auto& [name, l] : {std::pair{"stepped", &lookup}, std::pair{"uneven", &uneven},
                                std::pair{"tenths", &tenths}, std::pair{"many", &many}}) {
    MapDataInputs in = value_inputs(w, h, nx, ny, wide, *l);
    in.pixels = pix;
    const RgbaCanvas want = reference_triangles(in);
    EXPECT_GT(painted(want), std::size_t(w) * h / 2) << name;
    // Every vector unit of this CPU, whose lanes hold masks of different sizes.
    test::for_each_simd_target([&] {
      in.values = wide;
      in.float_values = {};
      EXPECT_EQ(first_difference(rasterize_map_data(in), want), std::nullopt) << name << " f64";
      in.values = {};
      in.float_values = narrow;
      EXPECT_EQ(first_difference(rasterize_map_data(in), want), std::nullopt) << name << " f32";
    });
  }
}

TEST(MapDataRaster, SeamNanAndMaskInTheInverseRaster) {
  const SmallField f;
  const auto v = [&](std::size_t i, std::size_t j) { return f.values[j * 8 + i]; };
  // One row at latitude -15 (half way between grid rows 1 and 2),
  // longitudes -180 to 180 by 10.
  MapDataInputs in = f.inputs(37, 1);
  in.inverse_raster = true;
  in.extent = ProjectedExtent{-180, 180, -15, -15};
  in.projection = &f.geographic;
  in.grid_lats = f.lats;
  in.grid_lons = f.lons;
  const RgbaCanvas r = rasterize_map_data(in);
  // Pixel 18 is longitude 0, 7.5 columns east of the first: half way from
  // column 7 (337.5 E) across the seam to column 0 (22.5 E).
  const double seam = 0.5 * (0.5 * v(7, 1) + 0.5 * v(0, 1)) + 0.5 * (0.5 * v(7, 2) + 0.5 * v(0, 2));
  EXPECT_EQ(seam, 22.5);
  EXPECT_EQ(r.pixel(18, 0), *lookup_fill_color(f.lookup, seam));
  // Pixel 4 is longitude -140 (220 E), 4.39 columns: its cell's corner
  // (5, 2) is the missing value, so the first finite corner (4, 1) stands
  // in for the mix (which would be near 26).
  EXPECT_EQ(v(4, 1), 21.0);
  EXPECT_EQ(r.pixel(4, 0), *lookup_fill_color(f.lookup, 21.0));
  EXPECT_NE(r.pixel(4, 0), *lookup_fill_color(f.lookup, 26.0));
  // On the southern row: -2 and 2 lie below the mask of 3, 6 is drawn.
  const std::pair<double, std::optional<double>> south[] = {{22.5, std::nullopt}, {67.5, std::nullopt}, {112.5, 6.0}};
  for (const auto& [lon, value] : south) {
    MapDataInputs one = in;
    one.width = 1;
    one.extent = ProjectedExtent{lon, lon, -60, -60};
    const RgbaCanvas p = rasterize_map_data(one);
    if (value) {
      EXPECT_EQ(p.pixel(0, 0), *lookup_fill_color(f.lookup, *value)) << lon;
    } else {
      EXPECT_EQ(painted(p), 0u) << lon;
    }
  }
}

// ---- the straight methods ---------------------------------------------------------

TEST(MapDataRaster, NearestSamplingRepeatsGridValuesInBlocks) {
  const std::vector<double> values = {0, 1, 2, 3, 4, 5, 6, 7, 8};  // 3 x 3, value j * 3 + i
  ColorLookup l;
  for (int k = 0; k <= 9; ++k) l.fill_levels.push_back(k);
  for (int k = 0; k < 9; ++k) l.fill_colors.push_back(pack_rgba(std::uint8_t('a' + k), 0, 0));
  MapDataInputs in;
  in.width = in.height = 5;
  in.nx = in.ny = 3;
  in.values = values;
  in.lookup = &l;
  in.nearest_sampling = true;
  std::vector<std::pair<Rgba, char>> key;
  for (int k = 0; k < 9; ++k) key.push_back({l.fill_colors[k], char('0' + k)});
  // The top row is grid row 2; gx = px / 2 rounds half away from zero.
  EXPECT_EQ(picture(rasterize_map_data(in), key),
            "67788\n"
            "67788\n"
            "34455\n"
            "34455\n"
            "01122\n");
}

TEST(MapDataRaster, BilinearTakesTheFirstFiniteCornerNextToNaN) {
  // 2 x 2 onto 3 x 3: gx = px / 2, gy = (2 - py) / 2.
  const ColorLookup l = two_band_lookup();
  MapDataInputs in;
  in.width = in.height = 3;
  in.nx = in.ny = 2;
  in.lookup = &l;
  // (0, 0) missing, (1, 0) = 15, (0, 1) = 5, (1, 1) = 15. The top row
  // interpolates 5 to 15 (A, then 10 and 15 in B); below it every pixel
  // whose corners include the NaN takes q10 = 15, even where q10 has no
  // weight, and the right column never reads the NaN.
  const std::vector<double> values = {nan, 15, 5, 15};
  in.values = values;
  EXPECT_EQ(picture(rasterize_map_data(in), {{A, 'A'}, {B, 'B'}}),
            "ABB\n"
            "BBB\n"
            "BBB\n");
  // (0, 1) missing: the lower rows mix nothing and take q00 = 5.
  const std::vector<double> mixed = {5, 15, nan, 15};
  in.values = mixed;
  EXPECT_EQ(picture(rasterize_map_data(in), {{A, 'A'}, {B, 'B'}}),
            "BBB\n"
            "AAB\n"
            "AAB\n");
  // No finite corner at all: nothing.
  const std::vector<double> none = {nan, nan, nan, nan};
  in.values = none;
  EXPECT_EQ(painted(rasterize_map_data(in)), 0u);
}

TEST(MapDataRaster, SingleRowAndColumnStayInsideTheGrid) {
  ColorLookup l;
  l.fill_levels = {0, 1, 2, 3, 4, 5};
  l.fill_colors = {pack_rgba(10, 0, 0), pack_rgba(20, 0, 0), pack_rgba(30, 0, 0), pack_rgba(40, 0, 0),
                   pack_rgba(50, 0, 0)};
  const std::vector<double> values = {0.5, 1.5, 2.5, 3.5};
  const std::vector<Rgba> colors = {pack_rgba(10, 0, 0), pack_rgba(20, 0, 0), pack_rgba(30, 0, 0), pack_rgba(40, 0, 0)};
  const std::pair<std::size_t, std::size_t> shapes[] = {{4, 1}, {1, 4}, {1, 1}};
  for (const auto& [nx, ny] : shapes) {
    for (bool nearest : {false, true}) {
      MapDataInputs in;
      in.width = 7;
      in.height = 5;
      in.nx = nx;
      in.ny = ny;
      in.values = std::span<const double>(values).first(nx * ny);
      in.lookup = &l;
      in.nearest_sampling = nearest;
      const RgbaCanvas straight = rasterize_map_data(in);
      EXPECT_EQ(first_difference(straight, reference_straight(in)), std::nullopt) << nx << "x" << ny;
      EXPECT_EQ(painted(straight), 35u) << nx << "x" << ny;
      in.rgba_grid = std::span<const Rgba>(colors).first(nx * ny);
      const RgbaCanvas resampled = rasterize_map_data(in);
      EXPECT_EQ(first_difference(resampled, reference_resampling(in)), std::nullopt) << nx << "x" << ny;
      EXPECT_EQ(painted(resampled), 35u) << nx << "x" << ny;
    }
  }
  // A single column spans the whole frame in its one colour band per row.
  MapDataInputs in;
  in.width = 3;
  in.height = 4;
  in.nx = 1;
  in.ny = 4;
  in.values = values;
  in.lookup = &l;
  EXPECT_EQ(
      picture(rasterize_map_data(in),
              {{l.fill_colors[0], '0'}, {l.fill_colors[1], '1'}, {l.fill_colors[2], '2'}, {l.fill_colors[3], '3'}}),
      "333\n"
      "222\n"
      "111\n"
      "000\n");
}

TEST(MapDataRaster, PrecolouredResamplingFadesTowardsTransparentRows) {
  const Rgba clear = pack_rgba(0, 0, 255, 0), opaque = pack_rgba(255, 0, 0, 255);
  const std::vector<Rgba> grid = {clear, clear, opaque, opaque};  // bottom row transparent
  MapDataInputs in;
  in.width = 2;
  in.height = 600;
  in.nx = in.ny = 2;
  in.rgba_grid = grid;
  const RgbaCanvas r = rasterize_map_data(in);
  EXPECT_EQ(r.pixel(0, 0), opaque);  // the top row is grid row 1
  EXPECT_EQ(alpha_of(r.pixel(1, 599)), 0);
  // Partly transparent in between, and transparent only where the alpha rounds to 0.
  for (std::uint32_t y = 0; y < 600; ++y) {
    const double fy = (599.0 - y) / 599.0;
    const long alpha = std::lround(255.0 * fy);
    EXPECT_EQ(alpha_of(r.pixel(0, y)), alpha) << y;
    if (alpha != 0) {
      EXPECT_EQ(red_of(r.pixel(0, y)), std::lround(255.0 * fy)) << y;
      EXPECT_EQ(blue_of(r.pixel(0, y)), std::lround(255.0 - 255.0 * fy)) << y;
    }
  }
}

TEST(MapDataRaster, TrianglesCoverTheCellAndNeedAllCorners) {
  const Rgba c = pack_rgba(10, 200, 30);
  const std::vector<Rgba> grid(4, c);
  std::vector<ProjectedPixel> pix = {{true, 0.0, 6.0}, {true, 6.0, 6.0}, {true, 0.0, 0.0}, {true, 6.0, 0.0}};
  MapDataInputs in;
  in.width = in.height = 6;
  in.nx = in.ny = 2;
  in.rgba_grid = grid;
  in.pixels = pix;
  const RgbaCanvas full = rasterize_map_data(in);
  EXPECT_EQ(painted(full), 36u);
  EXPECT_EQ(full.pixel(2, 2), c);
  EXPECT_EQ(full.pixel(0, 3), (c & 0x00FF'FFFFu) | (216u << 24));  // the softened rim
  pix[3] = ProjectedPixel{};
  EXPECT_EQ(painted(rasterize_map_data(in)), 0u);
  // A table of the wrong length draws nothing, rather than reading past it.
  in.pixels = std::span<const ProjectedPixel>(pix).first(3);
  pix[3] = {true, 6.0, 0.0};
  EXPECT_EQ(painted(rasterize_map_data(in)), 0u);
}

// A grid of 11-pixel cells that reaches past a 100 x 100 frame on every side, its corners off
// the frame within the margin: with the edge positions the cells the frame's edge cuts are drawn
// up to it, every pixel painted, each as the same grid draws it on a frame 10 pixels larger all
// round that holds those cells whole (its colour; the rim alone is softened). Without them the
// cut cells stay transparent.
TEST(MapDataRaster, CellsTheFramesEdgeCutsAreDrawnUpToIt) {
  constexpr std::size_t n = 11;
  std::vector<double> x, y, values;
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) {
      const double px = -4.3 + 11.0 * double(i) + 0.4 * std::sin(double(j));
      const double py = -3.7 + 11.0 * double(j) + 0.3 * std::cos(double(i));
      x.push_back(px);
      y.push_back(99.0 - py);  // the extent below puts y upwards
      values.push_back(px + 0.37 * py);
    }
  ColorLookup lookup;
  for (int k = -10; k <= 150; ++k) lookup.fill_levels.push_back(k);
  for (int k = 0; k < 160; ++k)
    lookup.fill_colors.push_back(pack_rgba(std::uint8_t(k), std::uint8_t(255 - k), std::uint8_t(k * 7)));
  const ProjectedExtent extent{0.0, 99.0, 0.0, 99.0};
  const std::vector<ProjectedPixel> table = projected_pixel_table(x, y, extent, 100, 100);
  ASSERT_LT(std::size_t(std::count_if(table.begin(), table.end(), [](const ProjectedPixel& p) { return p.valid(); })),
            n * n);
  MapDataInputs in;
  in.width = in.height = 100;
  in.nx = in.ny = n;
  in.values = values;
  in.lookup = &lookup;
  in.pixels = table;
  EXPECT_LT(painted(rasterize_map_data(in)), 100u * 100u) << "cut cells are left out without the edge";
  in.edge = FrameEdgePositions{x, y, extent, 100, 100};
  const RgbaCanvas got = rasterize_map_data(in);
  EXPECT_EQ(painted(got), 100u * 100u);

  std::vector<ProjectedPixel> whole;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const ProjectedPixel p = in.edge->at(k);
    ASSERT_TRUE(p.valid()) << k;
    whole.emplace_back(true, p.px + 10.0, p.py + 10.0);
  }
  MapDataInputs big = in;
  big.width = big.height = 120;
  big.pixels = whole;
  big.edge.reset();
  const RgbaCanvas want = rasterize_map_data(big);
  for (std::uint32_t py = 0; py < 100; ++py)
    for (std::uint32_t px = 0; px < 100; ++px)
      ASSERT_EQ(got.pixel(px, py) & 0x00FF'FFFFu, want.pixel(px + 10, py + 10) & 0x00FF'FFFFu) << px << ", " << py;
}

TEST(MapDataRaster, ShortListsGiveAnEmptyRaster) {
  const std::vector<double> values(5, 15.0);  // a 3 x 2 grid needs 6
  const std::vector<Rgba> colors(5, A);
  const std::vector<ProjectedPixel> pix(6, {true, 1.0, 1.0});
  const ColorLookup l = two_band_lookup();
  const SmallField f;
  const auto base = [&] {
    MapDataInputs in;
    in.width = in.height = 8;
    in.nx = 3;
    in.ny = 2;
    in.values = values;
    in.lookup = &l;
    return in;
  };
  std::vector<MapDataInputs> cases(5, base());
  cases[1].pixels = pix;
  cases[2].rgba_grid = colors;
  cases[3].rgba_grid = colors;
  cases[3].pixels = pix;
  cases[4].inverse_raster = true;
  cases[4].extent = ProjectedExtent{-1, 1, -1, 1};
  cases[4].projection = &f.geographic;
  cases[4].grid_lats = std::span<const double>(f.lats).first(6);
  cases[4].grid_lons = std::span<const double>(f.lons).first(6);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(painted(rasterize_map_data(cases[i])), 0u) << i;
  // A frame without pixels is an empty raster.
  MapDataInputs empty = base();
  empty.width = 0;
  const RgbaCanvas none = rasterize_map_data(empty);
  EXPECT_EQ(none.pixels.size(), 0u);
}

// ---- the inverse raster ---------------------------------------------------------

// A field of value 10 x column index on a two-row grid, looked up through a
// one-pixel geographic frame at latitude 0.5, half way between the rows.
struct LongitudeRow {
  std::size_t nx;
  std::vector<double> values, lats, lons;
  ColorLookup lookup;
  MapProjection projection{MapProjection::Geographic{0.0}};

  LongitudeRow(std::size_t columns, double lon0, double dlon) : nx(columns) {
    for (std::size_t j = 0; j < 2; ++j)
      for (std::size_t i = 0; i < nx; ++i) {
        values.push_back(10.0 * double(i));
        lats.push_back(double(j));
        lons.push_back(lon0 + dlon * double(i));
      }
    // One colour per unit of value up to 4000.
    for (int k = 0; k <= 4000; ++k) lookup.fill_levels.push_back(k);
    for (int k = 0; k < 4000; ++k)
      lookup.fill_colors.push_back(pack_rgba(std::uint8_t(k % 256), std::uint8_t(k / 256), 0));
  }

  // The colour drawn for a pixel at the longitude, or none.
  std::optional<Rgba> at(double lon, bool nearest = false) const {
    MapDataInputs in;
    in.width = in.height = 1;
    in.nx = nx;
    in.ny = 2;
    in.values = values;
    in.lookup = &lookup;
    in.nearest_sampling = nearest;
    in.inverse_raster = true;
    in.extent = ProjectedExtent{lon, lon, 0.5, 0.5};
    in.projection = &projection;
    in.grid_lats = lats;
    in.grid_lons = lons;
    const RgbaCanvas r = rasterize_map_data(in);
    if (alpha_of(r.pixel(0, 0)) == 0) return std::nullopt;
    return r.pixel(0, 0);
  }
  Rgba of(double value) const { return *lookup_fill_color(lookup, value); }
};

TEST(InverseRaster, LongitudeWrap) {
  // 360 columns at 1 degree wrap with period 360: half way past the last
  // column lies half way to the first, (3590 + 0) / 2.
  const LongitudeRow global(360, 0.0, 1.0);
  EXPECT_EQ(global.at(-0.5), global.of(1795));
  EXPECT_EQ(global.at(-0.5, true), global.of(0));  // round(359.5) = 360 wraps to column 0
  EXPECT_EQ(global.at(10.25), global.of(102.5));
  // 361 columns from -180 to 180: |361 - 360| is within 1.5 steps, period 361.
  const LongitudeRow closed(361, -180.0, 1.0);
  EXPECT_EQ(closed.at(179.75), closed.of(3597.5));
  // 362 columns: period 361, the last column repeats the first. From
  // -179.5, longitude -179.75 lies 360.75 columns on: a quarter of the way
  // from column 360 (3600) to column 0.
  const LongitudeRow extra(362, -179.5, 1.0);
  EXPECT_EQ(extra.at(-179.75), extra.of(900));
  // A regional grid does not wrap: outside its span the pixel stays empty.
  const LongitudeRow regional(40, -100.0, 1.0);
  EXPECT_EQ(regional.at(-80.0), regional.of(200));
  EXPECT_FALSE(regional.at(-50.0));
  EXPECT_FALSE(regional.at(-100.5));
  // 170 to 190, or 170 to -170 as stored: longitude -175 is found at 185.
  const LongitudeRow east(21, 170.0, 1.0);
  EXPECT_EQ(east.at(-175.0), east.of(150));
  LongitudeRow wrapped(21, 170.0, 1.0);
  for (double& lon : wrapped.lons)
    if (lon > 180) lon -= 360;
  EXPECT_EQ(wrapped.at(-175.0), wrapped.of(150));
  // Descending longitudes work the same way.
  const LongitudeRow westward(21, 190.0, -1.0);
  EXPECT_EQ(westward.at(-175.0), westward.of(50));
}

TEST(InverseRaster, AbsurdLongitudesDoNotHang) {
  // A grid at 1e30 degrees: the turn towards its middle is counted at once.
  // Whatever it finds there, the lookup returns.
  const LongitudeRow far(10, 1e30, 1e20);
  (void)far.at(5.0);
  LongitudeRow irregular(10, 0.0, 1.0);
  irregular.lons[1] = irregular.lons[0];  // no longitude step
  EXPECT_FALSE(irregular.at(0.0));
}

TEST(InverseRaster, OutsideTheProjection) {
  const SmallField f;
  const auto base = [&](const MapProjection* p, ProjectedExtent e, std::uint32_t w, std::uint32_t h) {
    MapDataInputs in = f.inputs(w, h);
    in.inverse_raster = true;
    in.extent = e;
    in.projection = p;
    in.grid_lats = f.lats;
    in.grid_lons = f.lons;
    return in;
  };
  // Lambert conformal: the apex (x = 0, y = rho0, the north pole) has no
  // point; its neighbours do, on a grid that reaches the poles.
  const MapProjection lambert{lambert_conformal_constants(30, 60, 0, 40)};
  const double rho0 = std::get<MapProjection::LambertConformal>(lambert.kind).rho0;
  std::vector<double> ten(8 * 7, 10.0), lats, lons;
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 8; ++i) {
      lats.push_back(-90.0 + 30.0 * j);
      lons.push_back(45.0 * i);
    }
  MapDataInputs apex = base(&lambert, {-400'000, 400'000, rho0 - 400'000, rho0}, 5, 5);
  apex.ny = 7;
  apex.values = ten;
  apex.grid_lats = lats;
  apex.grid_lons = lons;
  const RgbaCanvas cone = rasterize_map_data(apex);
  EXPECT_EQ(alpha_of(cone.pixel(2, 0)), 0);
  EXPECT_NE(alpha_of(cone.pixel(1, 0)), 0);
  EXPECT_NE(alpha_of(cone.pixel(2, 1)), 0);
  // Polar stereographic has no inverse: nothing at all.
  const MapProjection polar{MapProjection::PolarStereographic{0.0, 1.0, false}};
  EXPECT_EQ(painted(rasterize_map_data(base(&polar, {-1e6, 1e6, -1e6, 1e6}, 8, 8))), 0u);
  // Robinson: the frame's corners lie beyond the outline.
  const MapProjection robinson{MapProjection::Robinson{0.0}};
  const RgbaCanvas rob = rasterize_map_data(base(&robinson, {-17'100'000, 17'100'000, -8'700'000, 8'700'000}, 21, 11));
  EXPECT_EQ(alpha_of(rob.pixel(0, 0)), 0);
  EXPECT_EQ(alpha_of(rob.pixel(20, 10)), 0);
  EXPECT_NE(alpha_of(rob.pixel(10, 5)), 0);
  // A geographic clip keeps only the pixels inside its bounds.
  MapDataInputs clipped = base(&f.geographic, {-180, 180, -60, 60}, 37, 13);
  clipped.geo_clip = GeoBounds{100, 150, -20, 20};
  const RgbaCanvas c = rasterize_map_data(clipped);
  for (std::uint32_t y = 0; y < 13; ++y)
    for (std::uint32_t x = 0; x < 37; ++x) {
      const double lon = -180.0 + 10.0 * x, lat = 60.0 - 10.0 * y;
      const bool inside = lon >= 100 && lon <= 150 && lat >= -20 && lat <= 20;
      if (!inside) {
        EXPECT_EQ(alpha_of(c.pixel(x, y)), 0) << lon << "," << lat;
      }
      if (inside) {
        EXPECT_NE(alpha_of(c.pixel(x, y)), 0) << lon << "," << lat;
      }
    }
}

TEST(MapDataRaster, MethodChoice) {
  const SmallField f;
  const std::vector<ProjectedPixel> pix = f.pixels(20, 10);
  // The inverse raster needs the projected extent; without it the field is sampled straight.
  MapDataInputs in = f.inputs(20, 10);
  in.inverse_raster = true;
  in.projection = &f.geographic;
  in.grid_lats = f.lats;
  in.grid_lons = f.lons;
  EXPECT_EQ(first_difference(rasterize_map_data(in), reference_straight(in)), std::nullopt);
  // With a precoloured grid the precoloured methods apply even on an inverse-raster frame.
  in.extent = ProjectedExtent{-180, 180, -90, 90};
  in.rgba_grid = f.colors;
  EXPECT_EQ(first_difference(rasterize_map_data(in), reference_resampling(in)), std::nullopt);
  in.pixels = pix;
  EXPECT_EQ(first_difference(rasterize_map_data(in), reference_triangles(in)), std::nullopt);
  in.rgba_grid.reset();
  EXPECT_EQ(first_difference(rasterize_map_data(in), reference_inverse(in)), std::nullopt);
}

}  // namespace
}  // namespace velmor::render
