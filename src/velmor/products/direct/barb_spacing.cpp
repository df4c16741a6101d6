/*
 * Works out the spacing of wind barbs and streamline seeds from the grid points inside the map
 * bounds. Barb strides are computed once per wind pair and bounds and kept in the caller's memo.
 * Streamline strides start from that same memo entry and are rescaled at each call.
 */
#include "velmor/products/direct/barb_spacing.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "velmor/core/env.hpp"
#include "velmor/products/projected_frame/domain_crop.hpp"

namespace velmor::products {
namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Equality must use the same bits that the hash mixes. With ==, 0.0 and -0.0 would be equal keys
// with different hashes, which an unordered container does not allow.
bool same_bits(const render::GeoBounds& a, const render::GeoBounds& b) {
  return bits(a.west) == bits(b.west) && bits(a.east) == bits(b.east) && bits(a.south) == bits(b.south) &&
         bits(a.north) == bits(b.north);
}

// Nearest integer (halves away from zero) saturated to unsigned, raised to 2
// when below 3, then capped.
std::uint64_t stride_of(double ratio, std::uint64_t cap) {
  const double r = std::round(ratio);
  std::uint64_t n = 0;
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such ratios are
  // saturated first. NaN fails both tests, leaves n at 0 and ends as 2.
  if (r >= 18446744073709551615.0) {
    n = std::numeric_limits<std::uint64_t>::max();
  } else if (r > 0.0) {
    n = std::uint64_t(r);
  }
  if (n < 3) n = 2;
  return std::min(n, cap);
}

// Columns and rows of the index-space box that holds every grid point inside
// the bounds; the whole grid when none is inside.
std::pair<double, double> index_extent(const core::LatLonGrid& grid, const render::GeoBounds& b) {
  // Both ends of the box count: columns 3 to 12 make 10.
  if (const auto box = grid_points_inside(grid, b))
    return {double(box->col_max - box->col_min + 1), double(box->row_max - box->row_min + 1)};
  return {double(std::max<std::size_t>(grid.nx(), 1)), double(std::max<std::size_t>(grid.ny(), 1))};
}

}  // namespace

bool WindLayerKey::operator==(const WindLayerKey& other) const {
  return u == other.u && v == other.v && same_bits(bounds, other.bounds);
}

std::size_t WindLayerKeyHash::operator()(const WindLayerKey& key) const {
  std::size_t h = core::field_selector_hash(key.u);
  auto mix = [&h](std::size_t x) { h ^= x + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(core::field_selector_hash(key.v));
  for (double d : {key.bounds.west, key.bounds.east, key.bounds.south, key.bounds.north}) mix(bits(d));
  return h;
}

double density_from_env(const char* name) {
  const auto v = core::env_f64(name, core::EnvTrim::Yes);
  if (!v || !std::isfinite(*v) || !(*v > 0.0)) return 1.0;
  return std::clamp(*v, 0.25, 4.0);
}

bool conus_like_bounds(const render::GeoBounds& b) {
  const double w = render::wrap_longitude(b.west);
  const double e = render::wrap_longitude(b.east);
  if (w > e) return false;
  const double h = std::abs(b.north - b.south);
  const double l = render::longitude_span(b);
  return w >= -132.0 && b.north <= 56.0 && b.south >= 20.0 && h >= 5.0 && h <= 38.0 && e <= -60.0 && l >= 8.0 &&
         l <= 75.0;
}

Strides barb_strides(const core::FieldSelector& u, const core::FieldSelector& v, const core::LatLonGrid& grid,
                     const render::GeoBounds& bounds, BarbStrideMemo& memo) {
  // The grid is not part of the key, so one memo must not be shared between different grids for
  // the same wind pair and bounds.
  return memo.get(WindLayerKey{u, v, bounds}, [&] {
    const auto [cols, rows] = index_extent(grid, bounds);
    const double d = density_from_env("VELMOR_BARB_DENSITY");
    const double l = render::longitude_span(bounds);
    const double h = std::abs(bounds.north - bounds.south);
    double tx = 26, ty = 13;
    if (l >= 300.0 && h >= 100.0) {
      tx = 34;
      ty = 16;
    } else if (conus_like_bounds(bounds) || (h < 50.0 && l < 90.0)) {
      const bool small = l <= 20.0 && h <= 12.0;
      tx = small ? 28 : 23;
      ty = small ? 18 : 14;
    }
    // At density 1, a box 60 degrees wide and 25 high within the contiguous-US limits, holding 460
    // by 140 points, gets 460/23 = 20 and 140/14 = 10. Density 2 doubles the target counts and
    // gives 10 and 5.
    return Strides{stride_of(cols / (tx * d), 128), stride_of(rows / (ty * d), 96)};
  });
}

Strides streamline_strides(const core::FieldSelector& u, const core::FieldSelector& v, const core::LatLonGrid& grid,
                           const render::GeoBounds& bounds, BarbStrideMemo& memo) {
  const Strides barbs = barb_strides(u, v, grid, bounds, memo);
  const double s = density_from_env("VELMOR_STREAMLINE_DENSITY");
  // Higher density brings seeds closer: a barb stride of 20 becomes 10 at density 2 and 80 at
  // 0.25.
  return Strides{stride_of(double(barbs.x) / s, 96), stride_of(double(barbs.y) / s, 64)};
}

}  // namespace velmor::products
