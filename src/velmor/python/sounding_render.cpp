/*
 * Takes a column from JSON text to an image file and a JSON result, in two stages. The first
 * parses the text and collects warnings about unknown keys; the second owns the request it is
 * given and does the slow work on plain C++ data. That split lets a caller run the second stage
 * without the interpreter lock. Errors of the first stage keep the kind the reader gave them,
 * while those of the second become runtime errors.
 */
#include "velmor/python/sounding_render.hpp"

#include <filesystem>
#include <system_error>

#include "velmor/core/atomic.hpp"
#include "velmor/sounding/bridge/column_bridge.hpp"
#include "velmor/sounding/page/compositor.hpp"

namespace velmor::python {

namespace {

// The values are matched by position, so their order must follow the members of ColumnMetadata.
// The strings of the column stay intact, as the result takes them later.
sounding::ColumnMetadata column_metadata(const SoundingMetadata& m) {
  return {m.station_id,  m.valid_time,         m.latitude_deg,       m.longitude_deg,
          m.elevation_m, m.box_radius_lat_deg, m.box_radius_lon_deg, m.sample_method};
}

}  // namespace

std::expected<SoundingRenderResult, std::string> run_render_sounding_column(SoundingColumn column,
                                                                            std::string output_path) {
  const std::filesystem::path path(output_path);
  const std::filesystem::path parent = path.parent_path();
  // A bare file name such as "skewt.png" has an empty parent, and creating an empty path would
  // report an error. Folders that already exist are no error.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(sounding::SoundingBridgeError::io(ec).message());
  }
  const sounding::ColumnInput input{
      column.pressure_hpa, column.height_m_msl, column.temperature_c, column.dewpoint_c,
      column.u_ms,         column.v_ms,         column.omega_pa_s,    column_metadata(column.metadata)};
  auto analysis = sounding::analyze_sounding_column(input);
  if (!analysis) return std::unexpected(sounding::fmt_sounding_bridge_error(analysis.error()));
  const std::vector<std::uint8_t> png = sounding::render_sounding_image(*analysis);
  // The whole image is in memory before the file is touched, so a failed analysis leaves an
  // earlier image in place.
  if (auto written = core::write_file_atomic(path, png); !written) {
    return std::unexpected(sounding::SoundingBridgeError::io(written.error()).message());
  }
  SoundingRenderResult result;
  result.output_path = std::move(output_path);
  // Counts the levels passed in, not those used: 40 pressures of which the analysis drops 2 still
  // give 40.
  result.levels = column.pressure_hpa.size();
  result.station_id = std::move(column.metadata.station_id);
  result.valid_time = std::move(column.metadata.valid_time);
  result.warnings = std::move(analysis->warnings);
  return result;
}

std::expected<SoundingColumnRequest, HandlerError> read_sounding_column_request(std::string_view column_json,
                                                                                std::string output_path) {
  auto column = parse_sounding_column(column_json);
  if (!column) return std::unexpected(std::move(column.error()));
  return SoundingColumnRequest{std::move(*column), std::move(output_path), sounding_column_key_warnings(column_json)};
}

HandlerResult run_sounding_column_request(SoundingColumnRequest request) {
  auto result = run_render_sounding_column(std::move(request.column), std::move(request.output_path));
  if (!result) return std::unexpected(HandlerError::runtime(std::move(result.error())));
  // Inserting at the front puts the unknown keys ahead of what the analysis reported. The
  // request's warnings are still intact here, since only its column and path were moved out.
  result->warnings.insert(result->warnings.begin(), request.warnings.begin(), request.warnings.end());
  return serialize_sounding_render_result(*result);
}

std::expected<SoundingColumnRequest, HandlerError> read_render_sounding_column_json_args(
    const RenderSoundingColumnJsonArgs& args) {
  return read_sounding_column_request(args.column_json, args.output_path);
}

}  // namespace velmor::python
