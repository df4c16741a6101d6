#pragma once
// render_goes_satellite_json (and the command line's render-satellite) and
// render_goes_native_sequence_json: the request's area, folders, numbers and switches settled
// with their defaults into the run's own request, the run made, and its report written as
// JSON text (the same text the run wrote to its report file).
#include <expected>
#include <string_view>

#include "velmor/products/satellite/batch/request.hpp"
#include "velmor/products/satellite/native_sequence/records.hpp"
#include "velmor/python/bridge.hpp"
#include "velmor/python/handlers.hpp"
#include "velmor/python/requests.hpp"

namespace velmor::python {

// The satellite a satellite request reads when it names none.
inline constexpr std::string_view kDefaultGoesSatellite = "goes18";

// The sector texts that name the full disk or a mesoscale sector (after trim_lowercase): f,
// fd, full, fulldisk, fulldisc, full_disk, full_disc, m1, m2, meso, meso1, meso2, mesoscale,
// mesoscale1, mesoscale2, mesoscale_1, mesoscale_2. Nothing else (conus, c, full-disk, "").
bool is_full_disk_or_meso_sector(std::string_view sector);

// The batch request of a satellite request: the area (bounds, else a full-disk or mesoscale
// sector's whole-globe box, else the named domain, pacific_southwest by default) and every
// default. A ValueError for an area that cannot be settled.
std::expected<products::SatelliteBatchRequest, HandlerError> goes_satellite_batch_request(
    const RenderGoesSatelliteRequestJson& request);

// The report text, or ValueError (area) / RuntimeError (the batch, the report writer).
HandlerResult run_render_goes_satellite_request(const RenderGoesSatelliteRequestJson& request);

// render_goes_satellite_json(request_json): read with the lock held, run without it.
std::expected<RenderGoesSatelliteRequestJson, HandlerError> read_render_goes_satellite_args(const RequestArgs& args);

// The options of a native sequence request: the box (bounds, else the four edges, each
// required) and every default. A ValueError for a box that is not four numbers or an edge left
// out; the values themselves are the runner's to check.
std::expected<products::NativeSequenceOptions, HandlerError> goes_native_sequence_options(
    const RenderGoesNativeSequenceRequestJson& request);

// The report text, or ValueError (box) / RuntimeError (the runner, the report writer).
HandlerResult run_render_goes_native_sequence_request(const RenderGoesNativeSequenceRequestJson& request);

// render_goes_native_sequence_json(request_json): only the reading holds the lock; the box is
// tested with it released.
std::expected<RenderGoesNativeSequenceRequestJson, HandlerError> read_render_goes_native_sequence_args(
    const RequestArgs& args);

}  // namespace velmor::python
