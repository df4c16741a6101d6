#pragma once
// Every decoded field ends up on a LatLonGrid: the latitude and longitude of each point, stored
// point by point, so that cropping, rendering and sampling never need the source's projection.
// Also the geographic point, the decoded field and point sampling.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/core/selectors.hpp"

namespace velmor::core {

class JsonError;
class JsonReader;
class JsonWriter;

struct GeoPoint {
  double lat_deg = 0;
  double lon_deg = 0;
  bool operator==(const GeoPoint&) const = default;
};

// {"lat_deg": …, "lon_deg": …}; the reader also takes [lat, lon].
void write_json(JsonWriter& w, const GeoPoint& point);
std::expected<GeoPoint, JsonError> read_geo_point(JsonReader& r);

// Point k (0-based) is row k / nx, column k % nx; lists of values laid on the grid use the same
// order. Longitudes may follow any convention (0 to 360 or −180 to 180).
// The coordinates never change once made, so copies of a grid share them: the
// several fields of one model run hold one set of coordinates, and copying a
// field or comparing the grids of two fields made from one grid costs nothing.
class LatLonGrid {
 public:
  std::size_t nx() const { return nx_; }
  std::size_t ny() const { return ny_; }
  std::size_t size() const { return lat().size(); }
  const std::vector<float>& lat() const { return coords_ ? coords_->lat : no_coordinates(); }
  const std::vector<float>& lon() const { return coords_ ? coords_->lon : no_coordinates(); }
  // Same shape and every coordinate equal (a NaN never matches), shared or not.
  bool operator==(const LatLonGrid& o) const {
    if (nx_ != o.nx_ || ny_ != o.ny_) return false;
    if (coords_ == o.coords_ && (!coords_ || !coords_->has_nan)) return true;
    return lat() == o.lat() && lon() == o.lon();
  }

 private:
  friend std::expected<LatLonGrid, CoreError> new_lat_lon_grid(std::size_t, std::size_t, std::vector<float>,
                                                               std::vector<float>);
  struct Coordinates {
    std::vector<float> lat, lon;
    bool has_nan = false;  // such a grid matches no grid, itself included
  };
  static const std::vector<float>& no_coordinates();
  std::size_t nx_ = 0, ny_ = 0;
  std::shared_ptr<const Coordinates> coords_;
};

// Takes the lists over; InvalidGridShape {nx, ny} unless both hold exactly nx × ny entries
// (a product beyond the machine size included), in which case the lists are released.
std::expected<LatLonGrid, CoreError> new_lat_lon_grid(std::size_t nx, std::size_t ny, std::vector<float> lat,
                                                      std::vector<float> lon);

// The map projection of a field decoded from GRIB2, by its grid template. Angles in degrees.
struct LatitudeLongitudeProjection {
  bool operator==(const LatitudeLongitudeProjection&) const = default;
};
struct LambertConformalProjection {
  double latin1 = 0, latin2 = 0, lov = 0;
  bool operator==(const LambertConformalProjection&) const = default;
};
struct PolarStereographicProjection {
  double lad = 0, lov = 0;
  bool south_pole = false;
  bool operator==(const PolarStereographicProjection&) const = default;
};
struct MercatorProjection {
  double lad = 0, central_lon = 0;
  bool operator==(const MercatorProjection&) const = default;
};
struct OtherProjection {
  std::uint16_t template_number = 0;
  bool operator==(const OtherProjection&) const = default;
};
using GridProjection = std::variant<LatitudeLongitudeProjection, LambertConformalProjection,
                                    PolarStereographicProjection, MercatorProjection, OtherProjection>;

// One decoded field. `values` holds one value per grid point in grid order, NaN where missing;
// `projection` is set only for fields decoded from GRIB2.
struct SelectedField2D {
  FieldSelector selector;
  std::string units;
  LatLonGrid grid;
  std::vector<float> values;
  std::optional<GridProjection> projection;
  // The grid resolves vector components (u and v winds) along its own x and y axes instead of
  // east and north (see core/grid_winds.hpp). Set from the flags of the field's own GRIB2
  // message: fields of one grid may differ in it, and only winds read it.
  bool grid_relative_winds = false;
};

// InvalidFieldDataLength {nx × ny, values.size()} unless there is one value per grid point.
std::expected<SelectedField2D, CoreError> new_selected_field(const FieldSelector& selector, std::string_view units,
                                                             LatLonGrid grid, std::vector<float> values);

enum class PointSampleMethod : std::uint8_t { Nearest, InverseDistance4 };

struct SampleNeighbour {
  // Absent when the index lies beyond the values that were passed in.
  std::optional<float> value;
  std::size_t grid_index = 0;
  double lat_deg = 0, lon_deg = 0;
  // The point's share of the sampled value.
  double weight = 0;
  bool operator==(const SampleNeighbour&) const = default;
};

struct GridPointSample {
  // Nearest first: at most 1 (Nearest) or 4 (InverseDistance4).
  std::vector<SampleNeighbour> neighbours;
  // Absent when no neighbour has a finite value.
  std::optional<float> value;
  double lat_deg = 0, lon_deg = 0;
  PointSampleMethod method = PointSampleMethod::Nearest;
};

// The value of `values` (laid on `grid`) at a point: the nearest grid point's, or an
// inverse-square-distance blend of the four nearest, distances measured in degrees with the
// east-west difference wrapped into (−180, 180] and scaled by max(|cos lat|, 0.2). Among equal
// distances the lower index comes first; points with NaN coordinates never take part; a blend
// uses only the neighbours with finite values, their weights renormalised. One pass over the
// grid, nothing copied.
GridPointSample sample_grid_point(const LatLonGrid& grid, std::span<const float> values, double lat_deg, double lon_deg,
                                  PointSampleMethod method);

}  // namespace velmor::core
