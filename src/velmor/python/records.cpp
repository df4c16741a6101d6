#include "velmor/python/records.hpp"

#include "velmor/core/json_record.hpp"

namespace velmor::python {

using core::json_field;
using core::JsonReader;
using core::JsonRecord;
using core::JsonResult;

namespace {

// Nothing for `null`, else the value `read` gives.
template <class T, class Read>
JsonResult<std::optional<T>> optional_value(JsonReader& r, Read read) {
  auto null = r.take_null();
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) return std::optional<T>{};
  auto value = read(r);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>{std::move(*value)};
}

}  // namespace

JsonResult<SoundingMetadata> deserialize_sounding_metadata(JsonReader& r) {
  using M = SoundingMetadata;
  // The three optional numbers after the texts are positions the array form must fill; the
  // last three may be left off it. An object without `valid_time` has no time, as a column
  // without metadata has none: it is not refused.
  static const JsonRecord<M> rec("SoundingMetadata",
                                 {
                                     json_field("station_id", &M::station_id),
                                     json_field("valid_time", &M::valid_time).optional(),
                                     json_field("latitude_deg", &M::latitude_deg),
                                     json_field("longitude_deg", &M::longitude_deg),
                                     json_field("elevation_m", &M::elevation_m),
                                     json_field("sample_method", &M::sample_method).defaulted(),
                                     json_field("box_radius_lat_deg", &M::box_radius_lat_deg).defaulted(),
                                     json_field("box_radius_lon_deg", &M::box_radius_lon_deg).defaulted(),
                                 });
  return rec.read(r);
}

JsonResult<std::optional<RenderMapsEnsembleRequestJson>> deserialize_render_maps_ensemble_selector(JsonReader& r) {
  using E = RenderMapsEnsembleRequestJson;
  static const JsonRecord<E> rec = JsonRecord<E>("RenderMapsEnsembleRequestJson",
                                                 {
                                                     json_field("selector", &E::selector),
                                                     json_field("member_index", &E::member_index),
                                                     json_field("stat", &E::stat),
                                                 })
                                       .all_defaulted();
  return optional_value<E>(r, [](JsonReader& in) { return rec.read(in); });
}

JsonResult<std::optional<core::GeoPoint>> deserialize_geo_point(JsonReader& r) {
  return optional_value<core::GeoPoint>(r, core::read_geo_point);
}

}  // namespace velmor::python
