#pragma once
// Drawing the built products of a windowed batch for one domain: the grid cut to the domain
// plus a margin of cells, one projected frame for that grid, and one render worker per product
// on bounded threads (bounded_workers.hpp); the lane job that runs the batch (or takes the
// hour's prepared one) and then the driver.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/products/gridded/crop.hpp"
#include "velmor/products/windowed/batch.hpp"
#include "velmor/products/windowed/bounded_workers.hpp"
#include "velmor/render/map/request.hpp"

namespace velmor::products {

// What one worker draws: the driver's shared grid, frame and request, and one built product.
struct WindowedRenderJob {
  bool crop = false;
  CropWindow crop_window;
  const WindowedBuilt* product = nullptr;
  // The cropped grid (the whole grid when crop is false).
  const core::LatLonGrid* grid = nullptr;
  const std::filesystem::path* out_dir = nullptr;
  std::string date_yyyymmdd;
  std::string domain_slug;
  const WindowedBatchRequest* request = nullptr;
  const render::ProjectedMap* frame = nullptr;
  const std::optional<core::GridProjection>* projection = nullptr;
  std::uint64_t index = 0;
  std::uint16_t forecast_hour = 0;
  core::SourceId source = core::SourceId::Aws;
  core::ModelId model = core::ModelId::Hrrr;
  std::uint8_t cycle_hour = 0;
};

struct WindowedRenderRecord {
  std::uint64_t index = 0;
  std::filesystem::path output_path;
  core::DurationMs prepare_ms = 0;  // always 0
  // From the naming of the file to the end of the render.
  core::DurationMs render_ms = 0;
  core::DurationMs total_ms = 0;
  std::string description;
  std::vector<std::uint16_t> hours;
  std::optional<std::uint16_t> window_hours;
  WindowedProduct kind = WindowedProduct::Qpf1h;
  // The content identity of exactly the bytes written: SHA-256 (lower-case hex) and length.
  std::string sha256;
  std::uint64_t bytes_len = 0;
};

struct WindowedRenderReport {
  core::DurationMs total_ms = 0;
  // The batch's, with the driver's frame time as project_ms.
  WindowedBatchSummary summary;
  std::string domain_slug;
  render::GeoBounds bounds;
  std::string date_yyyymmdd;
  // In the order of the built products.
  std::vector<WindowedRenderRecord> outputs;
  // The batch's blockers.
  std::vector<WindowedProductFailure> failures;
  std::uint16_t forecast_hour = 0;
  std::uint8_t cycle_hour = 0;
  core::ModelId model = core::ModelId::Hrrr;
  core::SourceId source = core::SourceId::Aws;
};

// "velmor_{model slug, '-' as '_'}_{date}_{cycle hour}z_f{FFF}_{domain}_{product}.png"
std::string windowed_file_name(core::ModelId model, std::string_view date_yyyymmdd, std::uint8_t cycle_hour,
                               std::uint16_t forecast_hour, std::string_view domain_slug, WindowedProduct product);

// "F025-F048" for a 2 m window; from the hours and the window length otherwise.
std::string windowed_window_label(WindowedProduct product, std::uint16_t forecast_hour,
                                  const std::vector<std::uint16_t>& hours, std::optional<std::uint16_t> window_hours);

// At least 100 degrees of latitude and 300 of longitude.
bool windowed_domain_is_near_global(const render::GeoBounds& bounds);

// The chrome scale and supersampling of the environment, the visual mode (severe diagnostic for
// the updraft-helicity maps), and by the domain's span: a near-global map has no inset frame and
// the finer level refit (8, 5, 8), any other the inset frame and (4, 2, 4); the colour bar is
// continuous except on the dewpoint maps.
void set_windowed_map_presentation(render::MapRenderRequest& map, WindowedProduct product,
                                   const render::GeoBounds& bounds);

// VELMOR_DOMAIN_CROP_PAD_CELLS: digits with an optional '+'; 6 otherwise.
std::uint64_t windowed_crop_pad_cells();

// The window of the grid's points inside the domain box (date line allowed) padded by `pad`
// cells; none when the grid is empty, no point is inside or the padded box reaches every edge.
std::optional<CropWindow> windowed_domain_crop_window(const core::LatLonGrid& grid, const render::GeoBounds& bounds,
                                                      std::uint64_t pad);

// One product drawn and written. Errors are texts.
std::expected<WindowedRenderRecord, std::string> render_windowed_product(const WindowedRenderJob& job);

// Every built product of the batch drawn for the request's domain; all or nothing (files of
// products drawn before a failure stay written). `start` is when the lane began.
std::expected<WindowedRenderReport, std::string> render_windowed_products(const WindowedBatchRequest& request,
                                                                          const WindowedBatch& batch,
                                                                          std::chrono::steady_clock::time_point start,
                                                                          const WorkerThreadStarter& start_thread = {});

// What the hour planner hands the windowed lane of each domain: the batch it prepared once for
// all the hour's domains, or none.
struct WindowedLaneContext {
  std::shared_ptr<const WindowedBatch> prepared_batch;
};

// The windowed lane of one domain-hour: the prepared batch drawn for this domain, or a batch
// of its own run and drawn.
std::expected<WindowedRenderReport, std::string> run_windowed_lane_job(const WindowedBatchRequest& request,
                                                                       const WindowedRun& run,
                                                                       const WindowedLaneContext& context);

}  // namespace velmor::products
