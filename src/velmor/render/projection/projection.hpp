#pragma once

// Map projections on a sphere of radius EARTH_RADIUS_M: the template a
// request asks for, the resolved projection with the constants the per-point
// transform needs, the forward transform, its inverse for the per-pixel data
// raster, the automatic choice for a set of grid points, and the small
// longitude rules the whole renderer shares.
//
// Projected coordinates are metres for every kind but Geographic, whose x is
// the longitude offset from the central longitude and y the latitude, both in
// degrees. x grows eastward and y northward.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace velmor::render {

inline constexpr double EARTH_RADIUS_M = 6'370'000.0;

// A box in degrees; a wrapped west east of the wrapped east crosses the 180
// degree meridian, a longitude span of at least 359 degrees is global.
struct GeoBounds {
  double west = 0.0;
  double east = 0.0;
  double south = 0.0;
  double north = 0.0;
};

// The kinds of projection template and of resolved projection. They live
// outside the records that hold them so that the records default to the
// first kind.
namespace projection_template {
struct Geographic {};  // central longitude from the caller or the data
struct Robinson {
  double central_lon_deg = 0.0;
};
struct AlbersEqualArea {
  double parallel_1_deg = 0.0, parallel_2_deg = 0.0, central_lon_deg = 0.0, origin_lat_deg = 0.0;
};
struct LambertConformal {  // origin latitude from the caller or the data
  double parallel_1_deg = 0.0, parallel_2_deg = 0.0, central_lon_deg = 0.0;
};
struct PolarStereographic {
  bool south_pole = false;
  double true_scale_lat_deg = 0.0, central_lon_deg = 0.0;
};
struct Mercator {
  double true_scale_lat_deg = 0.0, central_lon_deg = 0.0;
};
struct Unsupported {};
}  // namespace projection_template

namespace map_projection {
struct Geographic {
  double central_lon_deg = 0.0;
};
struct Robinson {
  double central_lon_deg = 0.0;
};
struct AlbersEqualArea {
  double n = 0.0, c = 0.0, rho0 = 0.0, central_lon_deg = 0.0;
};
struct LambertConformal {
  double n = 0.0, f = 0.0, rho0 = 0.0, central_lon_rad = 0.0;
  // The unclamped arguments the constants were made from.
  double parallel_1_deg = 0.0, parallel_2_deg = 0.0, central_lon_deg = 0.0, origin_lat_deg = 0.0;
};
struct PolarStereographic {
  double central_lon_deg = 0.0, k = 1.0;
  bool south_pole = false;
};
struct Mercator {
  double central_lon_deg = 0.0, k = 1.0;
};
}  // namespace map_projection

// The projection asked for, kinds 0 to 6.
struct ProjectionTemplate {
  using Geographic = projection_template::Geographic;
  using Robinson = projection_template::Robinson;
  using AlbersEqualArea = projection_template::AlbersEqualArea;
  using LambertConformal = projection_template::LambertConformal;
  using PolarStereographic = projection_template::PolarStereographic;
  using Mercator = projection_template::Mercator;
  using Unsupported = projection_template::Unsupported;

  std::variant<Geographic, Robinson, AlbersEqualArea, LambertConformal, PolarStereographic, Mercator, Unsupported> kind;

  std::uint8_t number() const { return std::uint8_t(kind.index()); }
};

// A resolved projection, kinds 0 to 5 numbered as the templates.
struct MapProjection {
  using Geographic = map_projection::Geographic;
  using Robinson = map_projection::Robinson;
  using AlbersEqualArea = map_projection::AlbersEqualArea;
  using LambertConformal = map_projection::LambertConformal;
  using PolarStereographic = map_projection::PolarStereographic;
  using Mercator = map_projection::Mercator;

  std::variant<Geographic, Robinson, AlbersEqualArea, LambertConformal, PolarStereographic, Mercator> kind;

  std::uint8_t number() const { return std::uint8_t(kind.index()); }
};

struct ProjectedPoint {
  double x = 0.0;
  double y = 0.0;
};

struct GeoPosition {
  double lat = 0.0;
  double lon = 0.0;
};

// The remainder by 360 brought into (-180, 180]: 180 and -180 both give 180.
double wrap_longitude(double lon);
// Degrees of longitude a box spans eastward from its west edge. A raw
// difference of at least 359 degrees counts as the whole globe (at most 360)
// before the edges are wrapped.
double longitude_span(const GeoBounds& bounds);
// The meridian halfway along the box's eastward span, in (-180, 180]; 0 for a
// box spanning at least 359 degrees.
double central_longitude(const GeoBounds& bounds);
// Clamped to [-85, 85]; |lat| < 1 becomes -10 or +10 by its sign (0 is +10).
double normalize_parallel(double lat);
// Circular mean of the finite longitudes; none without one.
std::optional<double> mean_longitude(std::span<const float> lons);

// The caller's origin latitude serves Lambert only, the caller's central
// longitude Geographic only; the lists are read only when those are absent.
std::expected<MapProjection, std::string> resolve_projection(const ProjectionTemplate& tmpl,
                                                             std::optional<double> origin_lat,
                                                             std::optional<double> central_lon,
                                                             std::span<const float> lats, std::span<const float> lons);

MapProjection::LambertConformal lambert_conformal_constants(double parallel_1_deg, double parallel_2_deg,
                                                            double central_lon_deg, double origin_lat_deg);

// Never fails; non-finite input gives non-finite output ("no point").
ProjectedPoint project_point(const MapProjection& projection, double lat, double lon);

// project_point over lists of equal length (the shorter length is used),
// choosing the kind once for the whole run.
void project_points(const MapProjection& projection, std::span<const float> lats, std::span<const float> lons,
                    std::span<double> x, std::span<double> y);
void project_points(const MapProjection& projection, std::span<const double> lats, std::span<const double> lons,
                    std::span<double> x, std::span<double> y);

// Geographic for data that circles the globe, else a Lambert conformal
// projection fitted to the latitude range; none without a finite latitude
// or longitude.
std::optional<ProjectionTemplate> auto_projection_for_points(std::span<const float> lats, std::span<const float> lons);
// The same from the smallest and largest finite latitude, already at hand.
std::optional<ProjectionTemplate> auto_projection_for_latitudes(double lat_min, double lat_max,
                                                                std::span<const float> lons);

bool geo_bounds_contains(const GeoBounds& bounds, double lat, double lon);

// geo_bounds_contains with the work that depends only on the box done once,
// for testing many points against one box.
struct GeoBoundsTest {
  explicit GeoBoundsTest(const GeoBounds& bounds);
  bool contains(double lat, double lon) const;

  double south, north;
  double west = 0.0, east = 0.0;  // the eastward edges (east >= west) unless global
  bool global;                    // a longitude span of at least 359 degrees
};

// The box of the coordinate pairs whose latitude and longitude are both
// finite (plain minima and maxima of each), or none.
std::optional<GeoBounds> finite_coordinate_box(std::span<const float> lats, std::span<const float> lons);

// ---- inverse ----------------------------------------------------------------
//
// Takes a point of the projected plane back to latitude and longitude, with
// longitudes in (-180, 180]. None where the plane has no point of the earth
// (outside the Robinson outline, the apex of a cone, non-finite results) and
// for the polar stereographic projection, which the data raster does not
// invert. Everything that depends only on y is computed once per row.

class InverseProjection {
 public:
  explicit InverseProjection(const MapProjection& projection);

  // The y-only part of the inverse for one row of the plane.
  struct Row {
    double y = 0.0;
    double a = 0.0;  // per kind: latitude, rho0 - y, ...
    double b = 0.0;  // per kind: (rho0 - y)^2, parallel length, ...
    bool skip = true;
  };

  Row row(double y) const;
  std::optional<GeoPosition> at(const Row& row, double x) const;
  std::optional<GeoPosition> operator()(double x, double y) const { return at(row(y), x); }

 private:
  MapProjection projection_;
};

inline std::optional<GeoPosition> inverse_project_point(const MapProjection& projection, double x, double y) {
  return InverseProjection(projection)(x, y);
}

}  // namespace velmor::render
