#pragma once

// How far apart wind barbs and streamline seeds are drawn: the grid's index
// extent inside the map bounds divided by a target count of barbs per axis
// that depends on the size of the map area, scaled by the density settings.

#include <cstdint>
#include <utility>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/products/direct/memo.hpp"
#include "velmor/render/projection/projection.hpp"

namespace velmor::products {

// Grid cells between barbs (or seeds) along a row and along a column.
struct Strides {
  std::uint64_t x = 2;
  std::uint64_t y = 2;
  bool operator==(const Strides&) const = default;
};

// A wind pair on a map: the two selectors and the bounds, the bounds compared
// by the exact bits of their four numbers.
struct WindLayerKey {
  core::FieldSelector u;
  core::FieldSelector v;
  render::GeoBounds bounds;
  bool operator==(const WindLayerKey& other) const;
};
struct WindLayerKeyHash {
  std::size_t operator()(const WindLayerKey& key) const;
};

// Barb strides per wind pair and bounds, for one lane run.
using BarbStrideMemo = OnceMemo<WindLayerKey, Strides, WindLayerKeyHash>;

// A box over the contiguous United States or one of like size: not across the
// date line, west >= -132, east <= -60, south >= 20, north <= 56, a latitude
// span of 5 to 38 and a longitude span of 8 to 75 degrees.
bool conus_like_bounds(const render::GeoBounds& bounds);

// Barb strides in 2..128 (x) and 2..96 (y); VELMOR_BARB_DENSITY is read on a
// memo miss only, so the first request of a key fixes it for the lane run.
Strides barb_strides(const core::FieldSelector& u, const core::FieldSelector& v, const core::LatLonGrid& grid,
                     const render::GeoBounds& bounds, BarbStrideMemo& memo);

// The barb strides divided by VELMOR_STREAMLINE_DENSITY (read at every call),
// in 2..96 (x) and 2..64 (y).
Strides streamline_strides(const core::FieldSelector& u, const core::FieldSelector& v, const core::LatLonGrid& grid,
                           const render::GeoBounds& bounds, BarbStrideMemo& memo);

// A density setting: positive and finite after trimming, clamped to
// [0.25, 4]; anything else gives 1.
double density_from_env(const char* name);

}  // namespace velmor::products
