// The JSON texts the module's functions take, through every request reader: map, preparation,
// lightning, satellite and point requests, the projected and WRF render and surface specs,
// cross sections, projections and sounding columns. Each reader either gives its record or a
// clean error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmor/python/point_timeseries_json.hpp"
#include "velmor/python/requests.hpp"
#include "velmor/python/sounding_column.hpp"
#include "velmor/python/wrf_render/cross_section.hpp"
#include "velmor/python/wrf_render/projection.hpp"
#include "velmor/python/wrf_render/render_spec.hpp"
#include "velmor/python/wrf_render/surface_spec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::python;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_render_maps_request(text);
  (void)parse_prepare_model_data_request(text);
  (void)parse_render_glm_lightning_request(text);
  (void)parse_render_goes_satellite_request(text);
  (void)parse_render_goes_native_sequence_request(text);
  (void)parse_sample_point_timeseries_request(text);
  (void)parse_warm_point_timeseries_store_request(text);
  (void)parse_sample_point_timeseries_store_request(text);
  (void)parse_render_spec(text);
  (void)parse_projected_surface_spec(text);
  (void)parse_cross_section_request(text);
  (void)parse_projection_spec_text(text);
  (void)parse_sounding_column(text);
  return 0;
}
