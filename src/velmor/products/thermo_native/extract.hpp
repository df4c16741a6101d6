#pragma once
// One native field pulled out of a fetched model file for a routed derived recipe: the
// candidate of the model and parcel quantity is looked up again, the first matching GRIB2
// message is decoded, and its grid is put into the system's grid order (io/grid_order.hpp):
// north row first, points eastward, longitudes folded to at most 180, and only on grids whose
// rows are parallels every row turned by one shift to start at its westernmost point.
// Projected and rotated grids that cross 180 degrees keep their columns in file order.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/core/storage.hpp"
#include "velmor/products/gridded/bundle_error.hpp"
#include "velmor/products/thermo_native/routes.hpp"

namespace velmor::products {

struct NativeThermoField {
  // native_parameter_units of the message's parameter.
  std::string units;
  core::LatLonGrid grid;
  // nx × ny, row-major in the grid's order; NaN where the bitmap marks a point missing.
  std::vector<double> values;
  std::string parameter_name;
  std::string level_name;
  std::string label;
  std::string detail;
  std::string product;
  std::string candidate_parameter_name;
  std::string candidate_level_name;
  NativeThermoKind kind = NativeThermoKind::SurfaceCape;
  bool proxy = false;
  bool auto_eligible = false;
  // The message's first fixed-surface value as decoded (Pa for isobaric surfaces).
  double level_value = 0.0;
  // GRIB2 code table 4.5.
  std::uint8_t level_type = 0;
};

// GRIB2 code table 4.5 names, "Unknown Level Type" for codes not listed.
std::string_view grib2_level_type_name(std::uint8_t code);
// The unit text of a parameter (code tables 4.1 and 4.2), "?" for parameters not listed.
std::string_view native_parameter_units(std::uint8_t discipline, std::uint8_t category, std::uint8_t number);

// The field, none (no candidate for the model and kind, or no matching message), or the
// parse, coordinate and unpacking error, or InvalidGridShape when the grid has no points
// along a side or its coordinates or values are not nx × ny long. A candidate's surface value
// matches a message within 0.25 (NaN never does); without one any value matches.
std::expected<std::optional<NativeThermoField>, BundleError> extract_native_thermo_field(
    core::ModelId model, NativeThermoKind kind, const core::StorageBuffer& bytes);
std::expected<std::optional<NativeThermoField>, BundleError> extract_native_thermo_field(
    core::ModelId model, NativeThermoKind kind, std::span<const std::uint8_t> bytes);

}  // namespace velmor::products
