/*
 * Builds grids and fields after checking that their lists fit the grid's shape, and samples a
 * field at a geographic point. The two builders return an error instead of an object when the
 * lengths disagree. A grid is scanned for NaN coordinates when it is made, and its lists then sit
 * behind a shared pointer to constant data. Sampling passes over the grid points once to keep the
 * nearest few, turns their distances into weights and blends the values that are finite.
 */
#include "velmor/core/latlon_grid.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "velmor/core/json.hpp"
#include "velmor/core/json_record.hpp"

namespace velmor::core {

void write_json(JsonWriter& w, const GeoPoint& point) {
  w.begin_object();
  w.member("lat_deg", point.lat_deg);
  w.member("lon_deg", point.lon_deg);
  w.end_object();
}

JsonResult<GeoPoint> read_geo_point(JsonReader& r) {
  static const JsonRecord<GeoPoint> rec("GeoPoint", {
                                                        json_field("lat_deg", &GeoPoint::lat_deg),
                                                        json_field("lon_deg", &GeoPoint::lon_deg),
                                                    });
  return rec.read(r);
}

std::expected<LatLonGrid, CoreError> new_lat_lon_grid(std::size_t nx, std::size_t ny, std::vector<float> lat,
                                                      std::vector<float> lon) {
  std::size_t n = 0;
  // Overflow is tested first because a wrapped product could match short lists: with 64-bit sizes,
  // 2^32 by 2^32 wraps to 0 and would accept two empty ones.
  if (__builtin_mul_overflow(nx, ny, &n) || lat.size() != n || lon.size() != lat.size()) {
    return std::unexpected(CoreError::invalid_grid_shape(nx, ny));
  }
  LatLonGrid grid;
  grid.nx_ = nx;
  grid.ny_ = ny;
  // In blocks with no early exit inside, so the comparisons run as vector instructions: a grid
  // read back from a cache is scanned at memory speed.
  const auto has_nan = [](const std::vector<float>& v) {
    constexpr std::size_t kBlock = 16;
    const float* p = v.data();
    std::size_t k = 0;
    for (; k + kBlock <= v.size(); k += kBlock) {
      unsigned nan = 0;
      // NaN is the one float value that differs from itself.
      for (std::size_t j = 0; j < kBlock; ++j) nan |= static_cast<unsigned>(p[k + j] != p[k + j]);
      if (nan != 0) return true;
    }
    for (; k < v.size(); ++k)
      if (p[k] != p[k]) return true;
    return false;
  };
  // The scan has to finish before the lists are moved into the shared coordinates below.
  const bool nan = has_nan(lat) || has_nan(lon);
  grid.coords_ =
      std::make_shared<const LatLonGrid::Coordinates>(LatLonGrid::Coordinates{std::move(lat), std::move(lon), nan});
  return grid;
}

const std::vector<float>& LatLonGrid::no_coordinates() {
  // One empty list for the whole process, so lat() and lon() can return a reference even for a
  // grid that has no coordinates.
  static const std::vector<float> none;
  return none;
}

std::expected<SelectedField2D, CoreError> new_selected_field(const FieldSelector& selector, std::string_view units,
                                                             LatLonGrid grid, std::vector<float> values) {
  const std::size_t expected = grid.nx() * grid.ny();
  if (values.size() != expected) {
    return std::unexpected(CoreError::invalid_field_data_length(expected, values.size()));
  }
  return SelectedField2D{selector, std::string(units), std::move(grid), std::move(values), std::nullopt};
}

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kMinDistance = 1e-12;

// Longitude difference in (−180, 180]; one reduction first so that a difference many turns
// away cannot keep the loops going.
double wrap_lon_diff(double dlon) {
  // The negated test also sends NaN through fmod, and an infinity becomes NaN there; both loops
  // then stop at once. 350 ends as -10, and 900 is first reduced to 180, which stays.
  if (!(std::abs(dlon) <= 540)) dlon = std::fmod(dlon, 360.0);
  while (dlon <= -180) dlon += 360;
  while (dlon > 180) dlon -= 360;
  return dlon;
}

}  // namespace

GridPointSample sample_grid_point(const LatLonGrid& grid, std::span<const float> values, double lat_deg, double lon_deg,
                                  PointSampleMethod method) {
  GridPointSample out;
  out.lat_deg = lat_deg;
  out.lon_deg = lon_deg;
  out.method = method;
  const std::size_t want = method == PointSampleMethod::Nearest ? 1 : 4;
  // Shrinks east-west degrees to match north-south ones: at latitude 60 the factor is 0.5. The
  // floor of 0.2 takes over beyond about 78.5 degrees.
  const double c = std::max(std::abs(std::cos(lat_deg * kDegToRad)), 0.2);

  // The nearest points so far, ordered by distance; a new point goes after every kept point
  // at most as far, so among equal distances the lower index stays first.
  struct Kept {
    double d;
    std::size_t index;
  };
  std::array<Kept, 4> kept{};
  std::size_t count = 0;
  const float* lat = grid.lat().data();
  const float* lon = grid.lon().data();
  const std::size_t n = grid.size();
  for (std::size_t k = 0; k < n; ++k) {
    const double dlon = wrap_lon_diff(static_cast<double>(lon[k]) - lon_deg) * c;
    const double dlat = static_cast<double>(lat[k]) - lat_deg;
    // The distance stays squared, so 1 / d below is already the inverse-square weight.
    const double d = dlat * dlat + dlon * dlon;
    // A NaN distance (coordinates off the Earth's disc, a NaN query) is no distance at all.
    if (std::isnan(d)) continue;
    std::size_t pos = count;
    while (pos > 0 && kept[pos - 1].d > d) --pos;
    if (pos >= want) continue;
    // While slots are free the shift opens a new one; once full it overwrites the farthest. With
    // distances 1, 4, 9, 16 kept, a new 4 goes to slot 2, 9 moves to slot 3 and 16 drops out.
    const std::size_t last = std::min(count, want - 1);
    for (std::size_t m = last; m > pos; --m) kept[m] = kept[m - 1];
    kept[pos] = {d, k};
    count = std::min(count + 1, want);
  }
  if (count == 0) return out;

  std::array<double, 4> w{};
  // A query practically on a grid point takes that point alone. If its value is missing the result
  // is absent, with no fallback to the other neighbours.
  if (want == 1 || kept[0].d <= kMinDistance) {
    count = 1;
    w[0] = 1;
  } else {
    double s = 0;
    for (std::size_t j = 0; j < count; ++j) {
      w[j] = 1 / std::max(kept[j].d, kMinDistance);
      s += w[j];
    }
    s = std::max(s, kMinDistance);
    for (std::size_t j = 0; j < count; ++j) w[j] /= s;
  }

  out.neighbours.resize(count);
  double m = 0;
  for (std::size_t j = 0; j < count; ++j) {
    SampleNeighbour& nb = out.neighbours[j];
    nb.grid_index = kept[j].index;
    nb.lat_deg = lat[nb.grid_index];
    nb.lon_deg = lon[nb.grid_index];
    nb.weight = w[j];
    if (nb.grid_index < values.size()) nb.value = values[nb.grid_index];
    if (nb.value && std::isfinite(*nb.value)) m += w[j];
  }
  // m is the weight held by finite values. Weights 0.5, 0.3 and 0.2 with the last value missing
  // give m = 0.8 and become 0.625, 0.375 and 0.
  if (!(m > 0)) return out;
  double sum = 0;
  for (SampleNeighbour& nb : out.neighbours) {
    if (nb.value && std::isfinite(*nb.value)) {
      nb.weight /= m;
      sum += static_cast<double>(*nb.value) * nb.weight;
    } else {
      nb.weight = 0;
    }
  }
  out.value = static_cast<float>(sum);
  return out;
}

}  // namespace velmor::core
