#pragma once
// WRF map projections: the projection record of a WRF file's attributes (MAP_PROJ and its
// angles), its resolution into one of four spherical projections, the forward transform,
// and the description every projected-map response carries (PROJ parameters included).
//
// The earth is a sphere of radius 6,370,000 m, as WRF itself assumes. Plane x runs east and
// y north in metres; for latitude-longitude x is the longitude and y the latitude.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmor/core/json.hpp"

namespace velmor::python {

inline constexpr double kWrfEarthRadiusM = 6'370'000.0;

// The projection as a WRF file states it; angles in degrees, absent when not given.
struct ProjectionSpec {
  std::int32_t map_proj = 0;
  std::optional<double> truelat1;
  std::optional<double> truelat2;
  std::optional<double> stand_lon;
  std::optional<double> cen_lat;
  std::optional<double> cen_lon;
};

namespace wrf_projection {
struct LambertConformal {
  double truelat1 = 0.0, truelat2 = 0.0, stand_lon = 0.0, cen_lat = 0.0;
  double n = 0.0, f = 0.0, rho0 = 0.0, lambda0 = 0.0;  // cone constant, F, rho0 (m), stand_lon (rad)
};
struct PolarStereographic {
  bool north = true;
  double truelat1 = 0.0, stand_lon = 0.0;
  double k = 0.0;  // R * (1 + sin |truelat1|)
};
struct Mercator {
  double truelat1 = 0.0, cen_lon = 0.0;
  double c = 0.0;  // R * cos(truelat1)
};
struct LatitudeLongitude {};
}  // namespace wrf_projection

struct WrfProjection {
  using LambertConformal = wrf_projection::LambertConformal;
  using PolarStereographic = wrf_projection::PolarStereographic;
  using Mercator = wrf_projection::Mercator;
  using LatitudeLongitude = wrf_projection::LatitudeLongitude;
  std::variant<LambertConformal, PolarStereographic, Mercator, LatitudeLongitude> kind;

  std::int32_t code() const;
  std::string_view kind_text() const;
};

// "Missing projection parameter TRUELAT1", "Unsupported MAP_PROJ value 4; expected one of 1,
// 2, 3, 6".
std::expected<WrfProjection, std::string> resolve_wrf_projection(const ProjectionSpec& spec);

struct PlanePoint {
  double x = 0.0;
  double y = 0.0;
};

// Never fails; singular points give huge, infinite or NaN coordinates. The longitude's offset
// from the central meridian is taken into [-180, 180) degrees, so a grid that crosses the
// 180th meridian stays in one piece.
PlanePoint project_wrf_point(const WrfProjection& projection, double lat, double lon);

// Projects lat/lon lists of equal length into x/y (same length), choosing the kind once. Lambert
// runs in the lanes of the vector unit, within a few units in the last place of
// project_wrf_point.
void project_wrf_points(const WrfProjection& projection, const double* lat, const double* lon, std::size_t count,
                        double* x, double* y);

// PROJ parameters of a projection, keys in ascending byte order; numbers or texts.
struct CrsValue {
  std::string key;
  std::variant<double, std::string> value;
};
std::vector<CrsValue> crs_parameters(const WrfProjection& projection);

// Readers: the record in object or six-element array form, and the holder of a `projection`
// member.
core::JsonResult<ProjectionSpec> read_projection_spec(core::JsonReader& r);
// The text as a projection record, else as any record with a `projection` member; fails with
// "Invalid projection spec: " and the second reading's message.
std::expected<ProjectionSpec, std::string> parse_projection_spec_text(std::string_view text);

// Writers of the projection blocks into a pretty writer, at a key's position.
void write_crs_parameters(core::JsonWriter& w, const WrfProjection& projection);
void write_projection_description(core::JsonWriter& w, const ProjectionSpec& spec, const WrfProjection& projection);

// The whole answer to a projection description: resolve, then the response text.
std::expected<std::string, std::string> describe_projection_json(const ProjectionSpec& spec);

}  // namespace velmor::python
