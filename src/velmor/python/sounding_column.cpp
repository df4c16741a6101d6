#include "velmor/python/sounding_column.hpp"

#include "velmor/core/json_record.hpp"

namespace velmor::python {

std::expected<SoundingColumn, HandlerError> parse_sounding_column(std::string_view text) {
  using core::json_field;
  using C = SoundingColumn;
  static const core::JsonRecord<C> rec(
      "SoundingColumn", {
                            json_field("pressure_hpa", &C::pressure_hpa),
                            json_field("height_m_msl", &C::height_m_msl),
                            json_field("temperature_c", &C::temperature_c),
                            json_field("dewpoint_c", &C::dewpoint_c),
                            json_field("u_ms", &C::u_ms),
                            json_field("v_ms", &C::v_ms),
                            json_field("omega_pa_s", &C::omega_pa_s).defaulted(),
                            json_field("metadata", &C::metadata, deserialize_sounding_metadata).defaulted(),
                        });
  auto column = rec.parse(text);
  if (!column) return std::unexpected(HandlerError::value("Invalid sounding column: " + column.error().message()));
  return std::move(*column);
}

SoundingRenderResult sounding_render_result(const SoundingColumn& column, std::string output_path) {
  SoundingRenderResult r;
  r.output_path = std::move(output_path);
  r.levels = column.pressure_hpa.size();
  r.station_id = column.metadata.station_id;
  r.valid_time = column.metadata.valid_time;
  return r;
}

std::string serialize_sounding_render_result(const SoundingRenderResult& result) {
  core::JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  w.member("renderer", result.renderer);
  w.member("output_path", result.output_path);
  w.member("levels", result.levels);
  w.member("station_id", result.station_id);
  w.member("valid_time", result.valid_time);
  w.end_object();
  return w.take();
}

}  // namespace velmor::python
