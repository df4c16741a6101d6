#pragma once
// Request records nested in the module's requests: the metadata of a sounding column, the
// ensemble choice of a map request and the sampling point of a point request. Each reader
// takes the value at the reader's position in object form (keys exact and case-sensitive,
// unknown keys skipped, a repeated key refused before its value is read) or in array form
// (fields by position in declared order), and fills no defaults: the handlers do.
#include <cstdint>
#include <optional>
#include <string>

#include "velmor/core/json.hpp"
#include "velmor/core/latlon_grid.hpp"

namespace velmor::python {

// Where and when a caller's sounding column lies. The reader checks no ranges and parses no
// times. The default record (empty texts, nothing else set) stands for a column without
// metadata.
struct SoundingMetadata {
  std::string station_id;
  std::string valid_time;
  std::optional<double> latitude_deg;
  std::optional<double> longitude_deg;
  std::optional<double> elevation_m;
  std::optional<std::string> sample_method;
  std::optional<double> box_radius_lat_deg;
  std::optional<double> box_radius_lon_deg;
  bool operator==(const SoundingMetadata&) const = default;
};

// Every field is optional and null is absent: a text left out or null is empty, a number or
// sample method unset, as in the record of a column without metadata; the array form may stop
// after any element. `null` in place of the record is refused ("expected struct
// SoundingMetadata").
core::JsonResult<SoundingMetadata> deserialize_sounding_metadata(core::JsonReader& r);

// The `ensemble` value of a map request, taken as given: the meaning of `selector` and `stat`
// and which combinations are allowed are the map handler's to judge.
struct RenderMapsEnsembleRequestJson {
  std::optional<std::string> selector;
  std::optional<std::uint16_t> member_index;
  std::optional<std::string> stat;
  bool operator==(const RenderMapsEnsembleRequestJson&) const = default;
};

// `null` gives nothing (no selector); every field is optional in both forms, and an array of
// more than three elements fails with "trailing characters".
core::JsonResult<std::optional<RenderMapsEnsembleRequestJson>> deserialize_render_maps_ensemble_selector(
    core::JsonReader& r);

// The `point` value of a point request: `null` gives nothing, otherwise a GeoPoint with both
// fields required (core::read_geo_point: [lat, lon] exactly, numbers only, no range applied).
core::JsonResult<std::optional<core::GeoPoint>> deserialize_geo_point(core::JsonReader& r);

}  // namespace velmor::python
