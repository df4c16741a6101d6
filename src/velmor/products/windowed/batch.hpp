#pragma once
// The windowed lane of one forecast hour before anything is drawn: the folders, the grid and
// the domain's projected frame (from the surface bundle, else from three 2 m messages alone),
// the forecast-hour rules, one shared fetch plan for the hours of all four input families, the
// precipitation strategy (a window read whole from the hour-F file, else summed from hourly
// increments fetched in a second plan) and the build of every admitted product. A batch can be
// prepared once per hour and read by the lanes of several domains.
//
// Each family's products are built right after its hours are loaded and its hour maps released
// before the next family loads, so that a long run holds one family's hours at a time.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/ids.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/products/manifest/input_fetch.hpp"
#include "velmor/products/windowed/builder.hpp"
#include "velmor/products/windowed/catalogue.hpp"
#include "velmor/products/windowed/hourly_inputs.hpp"
#include "velmor/render/projection/projected_map.hpp"
#include "velmor/render/projection/projection.hpp"
#include "velmor/render/raster/png.hpp"

namespace velmor::products {

// The request of one windowed domain-hour. Read only, from several threads at once.
struct WindowedBatchRequest {
  std::filesystem::path out_dir;
  std::filesystem::path cache_dir;
  // Off: the decoded-payload cache is neither read nor written and cache_dir is not created.
  bool use_cache = true;
  std::uint16_t forecast_hour = 0;
  // Request order; repeats allowed (the first one counts).
  std::vector<WindowedProduct> products;
  std::uint32_t width = 1100;
  std::uint32_t height = 850;
  render::GeoBounds bounds;
  core::ModelId model = core::ModelId::Hrrr;
  // Eight ASCII digits; part of every file name.
  std::string date_yyyymmdd;
  // A plain file-name word (core::is_path_safe_slug); part of every file name.
  std::string domain_slug;
  std::optional<PlaceLabelPolicy> place_label_policy;
  // Which places the labels name, with a policy present.
  PlaceLabelDensity place_label_density = PlaceLabelDensity::MajorAndAux;
  render::PngCompression png_compression = render::PngCompression::Default;
};

// None, or "invalid windowed request: {what}" for a domain slug that is not a plain name or a
// date that is not eight ASCII digits. Both reach file names.
std::optional<std::string> windowed_request_problem(const WindowedBatchRequest& request);

// The message of a product that cannot be made: a forecast-hour blocker or a build failure.
struct WindowedProductFailure {
  WindowedProduct product = WindowedProduct::Qpf1h;
  std::string message;
  bool operator==(const WindowedProductFailure&) const = default;
};

struct WindowedGeometry {
  core::LatLonGrid grid;
  std::optional<core::GridProjection> projection;
  // The domain framed on the whole grid at the request's canvas size.
  render::ProjectedMap frame;
};

struct WindowedBatchSummary {
  InputFetchRecord geometry_input_fetch;
  bool geometry_fetch_cache_hit = false;
  bool geometry_decode_cache_hit = false;
  std::vector<WindowedFetchRecord> surface_hour_fetches;
  std::vector<WindowedFetchRecord> uh_hour_fetches;
  std::vector<WindowedFetchRecord> wind_hour_fetches;
  std::vector<WindowedFetchRecord> temp_hour_fetches;
  // Ascending.
  std::vector<std::uint16_t> surface_hours_loaded;
  std::vector<std::uint16_t> nat_hours_loaded;
  std::vector<std::uint16_t> wind_hours_loaded;
  std::vector<std::uint16_t> temp_hours_loaded;
  core::DurationMs fetch_geometry_ms = 0, decode_geometry_ms = 0;
  // The render driver's frame time; 0 in the batch.
  core::DurationMs project_ms = 0;
  core::DurationMs fetch_surface_ms = 0, decode_surface_ms = 0;
  core::DurationMs fetch_nat_ms = 0, decode_nat_ms = 0;
  core::DurationMs fetch_wind_ms = 0, decode_wind_ms = 0;
  core::DurationMs fetch_temp_ms = 0, decode_temp_ms = 0;
  // The sum of the per-family builds.
  core::DurationMs compute_products_ms = 0;
  core::DurationMs total_ms = 0;
};

struct WindowedBatch {
  WindowedGeometry geometry;
  WindowedBatchSummary summary;
  // Request order.
  std::vector<WindowedBuilt> built;
  // The forecast-hour blockers in request order, then the build failures in request order.
  std::vector<WindowedProductFailure> blockers;
  std::string date_yyyymmdd;
  std::uint8_t cycle_hour = 0;
  core::SourceId source = core::SourceId::Aws;
  core::ModelId model = core::ModelId::Hrrr;
};

// The frame of the grid for every distinct non-empty canvas size (the layout of a filled map
// with colour bar and title), or the first frame error.
using WindowedFrames = std::map<std::pair<std::uint32_t, std::uint32_t>, render::ProjectedMap>;
std::expected<WindowedFrames, std::string> projected_frame_for_grid(
    std::span<const double> lats, std::span<const double> lons, const std::optional<core::GridProjection>& projection,
    const render::GeoBounds& bounds, std::span<const std::pair<std::uint32_t, std::uint32_t>> sizes);

// The length of the window a precipitation product reads whole from the hour-F file (qpf_total:
// F), and the hours it sums otherwise; none for the other products.
std::optional<std::uint16_t> windowed_qpf_window_length(WindowedProduct product, std::uint16_t forecast_hour);
// Whether a model's precipitation products may load the hours of their window beyond F (HRRR,
// HRRR-AK and RAP always; GFS, GDAS and AIGFS up to F120); the others read hour F alone.
bool windowed_qpf_sums_hours(core::ModelId model, std::uint16_t forecast_hour);

// Width over height of the map area of a filled map with colour bar and title on a canvas of
// that size (automatic layout scale 1200 x 900, 1 to 3): every windowed frame is fitted to it.
double windowed_frame_aspect_ratio(std::uint32_t width, std::uint32_t height);

// Errors are their display texts.
std::expected<WindowedBatch, std::string> run_windowed_batch(const WindowedBatchRequest& request,
                                                             const WindowedRun& run);

}  // namespace velmor::products
