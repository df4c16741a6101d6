#pragma once
// The room two places of a map compete for, worked out apart from the selection: their distance
// and the share their collision boxes have of the smaller one, as the density's limits count
// them, and which of the two takes the room first.

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "velmor/products/domains/named_geometry.hpp"

namespace velmor::testing {

// A place's collision box, from the ground lengths: 111.32 km a degree, east-west lengths by the
// cosine of the latitude (at least 0.25), four units wide for three high, half heights 1.9, 1.05
// and 0.58 degrees by tier.
inline render::GeoBounds collision_box(const products::SelectedPlace& p) {
  const double r = std::array{1.9, 1.05, 0.58}[products::place_tier(p.slug)];
  const double e = r * 4.0 / 3.0 / std::max(std::fabs(std::cos(p.lat * 0.017453292519943295)), 0.25);
  return {p.lon - e, p.lon + e, p.lat - r, p.lat + r};
}

inline double area_km2(const render::GeoBounds& b) {
  const double k = std::max(std::fabs(std::cos((b.south + b.north) * 0.5 * 0.017453292519943295)), 0.25);
  return (b.north - b.south) * 111.32 * (b.east - b.west) * k * 111.32;
}

// The share two boxes have of the smaller one, at most 1.
inline double shared_fraction(const render::GeoBounds& a, const render::GeoBounds& b) {
  const render::GeoBounds i{std::max(a.west, b.west), std::min(a.east, b.east), std::max(a.south, b.south),
                            std::min(a.north, b.north)};
  if (!(i.north > i.south && i.east > i.west)) return 0.0;
  return std::min(area_km2(i) / std::max(std::min(area_km2(a), area_km2(b)), 1.0), 1.0);
}

inline bool in_box(const render::GeoBounds& box, const products::SelectedPlace& p) {
  return box.west <= p.lon && p.lon <= box.east && box.south <= p.lat && p.lat <= box.north;
}

// Whether two places compete for the same room under the limits: nearer than the spacing, or
// their boxes sharing more than the overlap.
inline bool compete(const products::SelectedPlace& a, const products::SelectedPlace& b,
                    const products::PlaceLabelPolicy& limits) {
  return products::haversine_km(a.lat, a.lon, b.lat, b.lon) < limits.spacing_km ||
         shared_fraction(collision_box(a), collision_box(b)) > limits.overlap_fraction;
}

// Every place of the density's tables that a map could name (inside the box on a metro map,
// its collision box meeting the domain's elsewhere).
inline std::vector<products::SelectedPlace> offered_places(const render::GeoBounds& box, products::PlaceLabelMode mode,
                                                           products::PlaceLabelDensity density) {
  using products::PlaceLabelDensity;
  std::vector<std::span<const products::PlaceSpec>> tables{products::major_places()};
  if (density != PlaceLabelDensity::Major) tables.push_back(products::auxiliary_places());
  if (density == PlaceLabelDensity::Dense) tables.push_back(products::minor_places());
  std::vector<products::SelectedPlace> out;
  for (const auto& table : tables)
    for (const products::PlaceSpec& row : table) {
      products::SelectedPlace p;
      p.slug = row.slug;
      p.label = row.label;
      p.lat = row.lat;
      p.lon = row.lon;
      p.population = row.population;
      const render::GeoBounds c = collision_box(p);
      const bool offered = mode == products::PlaceLabelMode::Metro ? in_box(box, p)
                                                                   : c.south <= box.north && box.west <= c.east &&
                                                                         box.east >= c.west && box.south <= c.north;
      if (offered) out.push_back(std::move(p));
    }
  return out;
}

// Which of two competing places a map names first: the more prominent table, then a place inside
// the box (one outside may not reach the map), then the bigger city.
inline bool takes_the_room_before(const products::SelectedPlace& a, const products::SelectedPlace& b,
                                  const render::GeoBounds& box) {
  if (products::place_tier(a.slug) != products::place_tier(b.slug))
    return products::place_tier(a.slug) < products::place_tier(b.slug);
  if (in_box(box, a) != in_box(box, b)) return in_box(box, a);
  return a.population > b.population;
}

// Why a place the map leaves out should have been named, or nothing when it is held out: a
// named place that competes with it takes the room first, or (when none competes) the quota is
// full. The one exception keeps a denser setting to adding names: a lesser place that the
// sparser setting named keeps its room from a metro only the denser limits would let in.
inline std::optional<std::string> left_out_without_holder(const products::SelectedPlace& left,
                                                          std::span<const products::SelectedPlace> named,
                                                          std::span<const products::SelectedPlace> sparser,
                                                          const render::GeoBounds& box,
                                                          const products::PlaceLabelPolicy& limits) {
  const auto named_sparser = [&](const products::SelectedPlace& p) {
    return std::any_of(sparser.begin(), sparser.end(),
                       [&](const products::SelectedPlace& n) { return n.slug == p.slug; });
  };
  std::vector<std::string> rivals;
  for (const products::SelectedPlace& n : named) {
    if (!compete(n, left, limits)) continue;
    if (!takes_the_room_before(left, n, box)) return std::nullopt;
    if (products::place_tier(n.slug) > products::place_tier(left.slug) && named_sparser(n)) return std::nullopt;
    rivals.push_back(n.slug);
  }
  if (rivals.empty()) {
    if (named.size() >= limits.max_labels) return std::nullopt;
    return fmt::format("{} is left out with room and quota to spare", left.slug);
  }
  return fmt::format("{} ({}) loses its room to {}", left.slug, left.population, fmt::join(rivals, ", "));
}

}  // namespace velmor::testing
