#pragma once
// The option readers of the request commands: the words after the command word become the
// same request record the module's JSON function reads, so a command and a JSON request with
// the same content behave alike. The readers fill no defaults and judge no values.
#include <optional>
#include <span>
#include <string>

#include "velmor/python/cli/option_values.hpp"
#include "velmor/python/point_timeseries_json.hpp"
#include "velmor/python/requests.hpp"

namespace velmor::python::cli {

CliResult<PrepareModelDataRequestJson> parse_prepare_data_options(std::span<const std::string> words);
CliResult<RenderGlmLightningRequestJson> parse_render_lightning_options(std::span<const std::string> words);
CliResult<RenderGoesSatelliteRequestJson> parse_render_satellite_options(std::span<const std::string> words);
CliResult<SamplePointTimeseriesRequestJson> parse_sample_point_options(std::span<const std::string> words);
CliResult<RenderMapsRequestJson> parse_render_maps_options(std::span<const std::string> words);

}  // namespace velmor::python::cli
