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

// A text, or the empty text for `null`: a station or time not known is absent.
JsonResult<std::string> text_or_null(JsonReader& r) {
  auto null = r.take_null();
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) return std::string();
  return r.read_string();
}

}  // namespace

JsonResult<SoundingMetadata> deserialize_sounding_metadata(JsonReader& r) {
  using M = SoundingMetadata;
  // Every field may be left out (the array form may stop after any element) or given as null:
  // a column whose station or time is not known is described as far as it is, as a column
  // without metadata is not described at all, and neither is refused.
  static const JsonRecord<M> rec = JsonRecord<M>("SoundingMetadata",
                                                 {
                                                     json_field("station_id", &M::station_id, text_or_null),
                                                     json_field("valid_time", &M::valid_time, text_or_null),
                                                     json_field("latitude_deg", &M::latitude_deg),
                                                     json_field("longitude_deg", &M::longitude_deg),
                                                     json_field("elevation_m", &M::elevation_m),
                                                     json_field("sample_method", &M::sample_method),
                                                     json_field("box_radius_lat_deg", &M::box_radius_lat_deg),
                                                     json_field("box_radius_lon_deg", &M::box_radius_lon_deg),
                                                 })
                                       .all_defaulted();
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
