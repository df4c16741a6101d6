#pragma once
// One ABI scan on the GOES-R fixed grid: the scan angles of its columns (x) and rows (y), the
// geostationary projection of goes_imager_projection and the identity from the file name;
// loaded with one 2-D variable as physical values; navigated to geodetic latitude and
// longitude. Grids are row-major in the file's own order: pixel (r, c) is r * width + c.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/utc_time.hpp"
#include "velmor/netcdf/access.hpp"
#include "velmor/products/satellite/abi/packed.hpp"
#include "velmor/products/satellite/goes/error.hpp"
#include "velmor/products/satellite/goes/names.hpp"

namespace velmor::products {

enum class SweepAxis : std::uint8_t { X, Y };

struct AbiProjection {
  double perspective_point_height = 0;  // above the ellipsoid, in the axes' unit
  double semi_major_axis = 0;
  double semi_minor_axis = 0;
  double longitude_of_projection_origin = 0;  // degrees east
  SweepAxis sweep_angle_axis = SweepAxis::X;
  bool operator==(const AbiProjection&) const = default;
};

struct AbiSceneSector {
  enum class Kind : std::uint8_t { FullDisk, Conus, Meso1, Meso2, Meso, Other };
  Kind kind = Kind::Other;
  std::string other;  // the product id of Other, unchanged
  bool operator==(const AbiSceneSector&) const = default;
};

struct AbiScene {
  std::string path;
  std::string product_id;
  std::vector<double> x;  // radians, per column, as stored
  std::vector<double> y;  // radians, per row, as stored
  std::size_t width = 0;
  std::size_t height = 0;
  GoesSatellite satellite;
  AbiSceneSector sector;
  AbiProjection projection;
  core::UtcDateTime start_time;
  core::UtcDateTime end_time;
  std::optional<std::uint8_t> channel;
};

struct AbiCmi {
  AbiScene scene;
  std::string variable;
  std::vector<float> values;  // width * height, NaN where missing
  std::optional<std::string> units;
};

struct AbiLatLon {
  std::vector<float> lat;
  std::vector<float> lon;
};

struct AbiBounds {
  double west = 0, east = 0, south = 0, north = 0;
  bool operator==(const AbiBounds&) const = default;
};

// The options every open of the satellite side passes.
netcdf::NcOpenOptions abi_open_options();

std::expected<AbiScene, GoesError> open_abi_scene(const std::string& path);
// The first attribute of that name as a number; "missing numeric projection attribute: {}".
std::expected<double, GoesError> projection_attribute_f64(const netcdf::VariableHandle& variable,
                                                          std::string_view name);
// Trimmed, lower-cased "y" gives Y; anything else X.
SweepAxis parse_sweep_angle_axis(std::string_view text);
AbiSceneSector abi_scene_sector(std::string_view product_id);
std::expected<AbiCmi, GoesError> load_abi_cmi(const std::string& path, std::string_view variable);
// The variable must hold width * height values shaped [n] or [height, width].
std::expected<void, GoesError> check_grid_shape(const AbiScene& scene, const ScaledVariable& variable);

// Every pixel's latitude and longitude (degrees, longitudes in (-180, 180]); NaN in both lists
// for a pixel whose line of sight misses the Earth or whose angles are not finite, and
// everywhere when the projection is unusable. Rows run in parallel; the values do not depend
// on how they are split.
AbiLatLon abi_scene_lat_lon(const AbiScene& scene);
// The box of a coarse sample of about `samples` x `samples` pixels (always the last row and
// column); none when no sampled pixel has a position.
std::optional<AbiBounds> abi_scene_bounds(const AbiScene& scene, std::size_t samples);

}  // namespace velmor::products
