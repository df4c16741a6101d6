#pragma once
// What the module's reports are assembled from.
//
// Map-run reports are value trees: each section writer below inserts exactly one key into
// the object it is given, building any nested object or list whole first, so a writer that
// fails leaves its key out. Keys come out sorted at every depth whatever the order of
// insertion. Durations are 128-bit millisecond counts; one beyond 64 bits fails the writer
// with "number out of range", and a path that is not UTF-8 with "path contains invalid UTF-8
// characters".
//
// Point, satellite and lightning reports are written member by member in declared order by
// the pretty JsonWriter; each field writer below appends one member to the object that is
// open. Durations are written in full, floats in shortest round-trip form (non-finite as
// null), date-times as RFC 3339 UTC text.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/core/json.hpp"
#include "velmor/core/utc_time.hpp"
#include "velmor/products/derived/memory_profile.hpp"
#include "velmor/products/satellite/batch/report.hpp"
#include "velmor/products/thermo_native/routes.hpp"
#include "velmor/products/windowed/catalogue.hpp"

namespace velmor::python {

using DurationMs = unsigned __int128;
// west, east, south, north in degrees.
using Bounds = std::array<double, 4>;

// Identifiers as JSON string values of their variant names ("HrrrAk", "Earth2Archive"), for
// value-tree reports; the same names core::write_json gives records. Call them qualified:
// core's functions of the same names (the names as text) are found by argument lookup too.
core::JsonValue model_id_name(core::ModelId model);
core::JsonValue source_id_name(core::SourceId source);

// ---- map-run report sections (value trees) ------------------------------------------------

// How a recipe's data was obtained: the derived routing's own record.
using products::SourceRoute;
// "canonical_derived", "direct_native_exact", ..., "blocked_no_fast_route".
std::string_view source_route_text(SourceRoute route);

// The windowed products of the product catalogue; the report lists name each product by its
// variant name (its report name).
using products::kWindowedProductCount;
using products::WindowedProduct;
// "Qpf1h", ..., "Temp2m0to24hMax", ..., "Vpd2m0to48hRange".
std::string_view windowed_product_variant_name(WindowedProduct product);

// The identity of one written output file.
struct ContentIdentity {
  std::uint64_t bytes_len = 0;
  std::string sha256;  // hexadecimal
};

// Building the render request of one map, by step.
struct RenderStateTiming {
  DurationMs validate_ms = 0, data_buffer_ms = 0, projected_grid_ms = 0, projected_lines_ms = 0,
             projected_polygons_ms = 0, contour_prep_ms = 0, barb_prep_ms = 0, state_prep_ms = 0;
};

// Drawing one map image, by stage, with what the image used.
struct ImageRenderTiming {
  DurationMs layout_ms = 0, background_ms = 0, polygon_fill_ms = 0, projected_pixel_ms = 0, rasterize_ms = 0,
             raster_blit_ms = 0, linework_ms = 0, contour_ms = 0, barb_ms = 0, outside_frame_clear_ms = 0,
             chrome_ms = 0, colorbar_ms = 0, downsample_ms = 0, postprocess_ms = 0, total_ms = 0;
  std::uint32_t map_w = 0, map_h = 0;
  bool has_projected_grid = false;
  bool has_inverse_raster = false;
  bool projection_clip_mask_present = false;
  // In the order the renderer recorded it; absent when it recorded none.
  std::optional<std::array<std::uint32_t, 4>> domain_clip_rect;
};

struct RenderedRecipeTiming {
  DurationMs render_to_image_ms = 0, data_layer_draw_ms = 0, overlay_draw_ms = 0, render_state_prep_ms = 0,
             png_encode_ms = 0, file_write_ms = 0, render_ms = 0, total_ms = 0;
  RenderStateTiming state_timing;
  ImageRenderTiming image_timing;
};

// One rendered map.
struct RenderedRecipeEntry {
  std::string recipe_slug;
  std::string title;
  SourceRoute source_route = SourceRoute::CanonicalDerived;
  std::filesystem::path output_path;
  ContentIdentity content_identity;
  std::vector<std::string> input_fetch_keys;
  RenderedRecipeTiming timing;
};

// A requested recipe that was not rendered, and why.
struct RecipeBlockerEntry {
  std::string recipe_slug;
  SourceRoute source_route = SourceRoute::CanonicalDerived;
  std::string reason;
  // What happened in the reader's words, where they differ from the reason.
  std::optional<std::string> message;
};

// A recipe answered from native-level thermodynamic fields.
struct NativeThermoArtifactEntry {
  std::string recipe_slug;
  SourceRoute source_route = SourceRoute::CanonicalDerived;
  bool proxy = false;  // "proxy_equivalent" when set, else "exact_equivalent"
  bool auto_eligible = false;
  std::string native_label;
  std::string native_detail;
  std::string native_fetch_product;
};

// The one-time loading a render-maps run shares among its domains.
struct SharedPrepareTiming {
  DurationMs resolve_run_ms = 0, shared_load_decode_ms = 0, shared_fetch_ms_total = 0,
             shared_decode_surface_ms_total = 0, shared_decode_pressure_ms_total = 0;
  std::uint64_t shared_fetched_bundle_count = 0, shared_surface_decode_count = 0, shared_pressure_decode_count = 0;
  DurationMs shared_direct_prepare_ms = 0, shared_derived_prepare_ms = 0, shared_windowed_prepare_ms = 0,
             total_prepare_ms = 0;
};

// The spread of a run over its domains.
struct DomainFanoutTiming {
  DurationMs domain_context_build_ms = 0, domain_fanout_wall_ms = 0, domain_render_sum_ms = 0, domain_render_max_ms = 0,
             conus_wall_ms = 0, city_domains_sum_ms = 0, city_domains_max_ms = 0;
};

// What a run was asked to render, in the plan's order.
struct RequestedRecipeLists {
  std::vector<std::string> direct_recipe_slugs;
  std::vector<std::string> derived_recipe_slugs;
  std::vector<WindowedProduct> windowed_products;
};

// How one planned bundle was fetched. The bundle kind is written twice: as the bundle's
// analysis slug ("surface_analysis") and as its family ("surface").
struct BundleFetchRecord {
  core::AnalysisKind planned_bundle = core::AnalysisKind::SurfaceAnalysis;
  core::AnalysisKind planned_family = core::AnalysisKind::SurfaceAnalysis;
  std::string planned_product;
  std::string resolved_native_product;
  std::string fetched_product;
  core::SourceId requested_source = core::SourceId::Aws;
  core::SourceId resolved_source = core::SourceId::Aws;
  std::string resolved_url;
};

struct FetchDecodeTiming {
  DurationMs fetch_surface_ms = 0, fetch_pressure_ms = 0, decode_surface_ms = 0, decode_pressure_ms = 0;
  bool fetch_surface_cache_hit = false, fetch_pressure_cache_hit = false, decode_surface_cache_hit = false,
       decode_pressure_cache_hit = false;
  BundleFetchRecord surface_fetch;
  BundleFetchRecord pressure_fetch;
};

// The grid crop of heavy computation and the memory it needed.
using CropMemoryProfile = products::MemoryProfile;

enum class CropKind : std::uint8_t { Full, Crop, Empty };  // "full", "crop", "empty"

// The heavy (ECAPE and severe) computation of one domain-hour.
struct HeavyComputeTiming {
  std::uint64_t full_cells = 0, cropped_cells = 0, pressure_levels = 0;
  CropKind crop_kind = CropKind::Full;
  DurationMs crop_ms = 0, prepare_height_agl_ms = 0, broadcast_pressure_ms = 0;
  std::uint64_t pressure_3d_bytes = 0;
  DurationMs ecape_triplet_ms = 0, severe_fields_ms = 0, render_ms = 0, total_ms = 0;
};

// The derived lane's loading and computation; absent parts are left out of the report.
struct DerivedComputeTiming {
  std::optional<FetchDecodeTiming> fetch_decode;
  DurationMs compute_ms = 0, project_ms = 0, native_extract_ms = 0, native_compare_ms = 0;
  std::optional<CropMemoryProfile> memory_profile;
  std::optional<HeavyComputeTiming> heavy_timing;
};

// One input fetch of one forecast hour.
struct HourInputFetchEntry {
  std::uint16_t hour = 0;
  std::string planned_product;
  std::string fetched_product;
  core::SourceId requested_source = core::SourceId::Aws;
  core::SourceId resolved_source = core::SourceId::Aws;
  std::string resolved_url;
  bool fetch_cache_hit = false;
  // The report form of the fetch's input-fetch record, as its own writer built it; an entry
  // without one leaves "input_fetch" out.
  std::optional<core::JsonValue> input_fetch;
};

// "content_identity": {"bytes_len", "sha256"}.
void serialize_content_identity(core::JsonValue& object, const ContentIdentity& identity);
// "state_timing".
core::JsonResult<void> serialize_request_build_timing(core::JsonValue& object, const RenderStateTiming& timing);
// "image_timing" (with "domain_clip_rect" only when the renderer recorded one).
core::JsonResult<void> serialize_image_render_timing(core::JsonValue& object, const ImageRenderTiming& timing);
// "domain_clip_rect": the four numbers as recorded.
void serialize_domain_clip_rect(core::JsonValue& object, const std::array<std::uint32_t, 4>& rect);
// "source_route".
void serialize_source_route(core::JsonValue& object, SourceRoute route);
// "recipes": one object per rendered map; [] when there are none.
core::JsonResult<void> serialize_rendered_recipe(core::JsonValue& object,
                                                 const std::vector<RenderedRecipeEntry>& recipes);
// "blockers" and "native_thermo_artifacts": callers leave the key out rather than pass an
// empty list.
void serialize_recipe_blocker(core::JsonValue& object, const std::vector<RecipeBlockerEntry>& blockers);
void serialize_native_thermo_artifacts(core::JsonValue& object,
                                       const std::vector<NativeThermoArtifactEntry>& artifacts);
// "shared_timing" of a whole render-maps run.
core::JsonResult<void> serialize_shared_prepare_timing(core::JsonValue& object, const SharedPrepareTiming& timing);
// "fanout_timing".
core::JsonResult<void> serialize_domain_fanout_timing(core::JsonValue& object, const DomainFanoutTiming& timing);
// "requested".
void serialize_requested_recipes(core::JsonValue& object, const RequestedRecipeLists& requested);
// "shared_timing" of a domain-hour or lane report.
core::JsonResult<void> serialize_derived_compute_timing(core::JsonValue& object, const DerivedComputeTiming& timing);
// Under `key` ("surface_fetch" or "pressure_fetch").
void serialize_bundle_fetch_record(core::JsonValue& object, std::string_view key, const BundleFetchRecord& record);
// "memory_profile".
void serialize_crop_memory_profile(core::JsonValue& object, const CropMemoryProfile& profile);
// "heavy_timing".
core::JsonResult<void> serialize_heavy_compute_timing(core::JsonValue& object, const HeavyComputeTiming& timing);
// Under `key` ("surface_hour_fetches", "uh_hour_fetches", ...): one object per fetch; [] when
// there are none.
void serialize_hour_input_fetch(core::JsonValue& object, std::string_view key,
                                const std::vector<HourInputFetchEntry>& fetches);

// ---- point, satellite and lightning report fields (pretty records) ---------------------

struct LightningTiming {
  DurationMs ingest_ms = 0, render_request_ms = 0, render_ms = 0, write_json_ms = 0, total_ms = 0;
};

// The satellite report forms live with the satellite batch, which writes its report below the
// module; the lightning report writes its bounds with the same field writer.
using products::ChannelFile;
using products::MapboxOverlay;
using products::SatelliteArtifact;
using products::SatelliteTiming;
using products::write_band_field;
using products::write_bounds_field;
using products::write_channel_files_field;
using products::write_satellite_artifacts_field;
using products::write_satellite_timing_field;

// The model run a point report sampled.
struct PointRun {
  core::ModelId model = core::ModelId::Hrrr;
  std::string date_yyyymmdd;
  std::uint8_t cycle_utc = 0;
  core::SourceId source = core::SourceId::Aws;
  std::string surface_product;
};

struct PointVariable {
  std::string slug;
  std::string label;
  std::string units;
};

// One GRIB fetch of a point report.
struct PointFetch {
  std::uint16_t forecast_hour = 0;
  std::string product;
  core::SourceId resolved_source = core::SourceId::Aws;
  std::string resolved_url;
  bool fetch_cache_hit = false;
  std::uint64_t bytes_len = 0;
  DurationMs fetch_ms = 0;
  DurationMs extract_ms = 0;
  std::uint64_t selected_field_cache_hits = 0;
  std::uint64_t selected_field_cache_misses = 0;
};

// What kept a point report from a value: an hour, a variable, both or neither.
struct PointBlocker {
  std::optional<std::uint16_t> forecast_hour;
  std::optional<std::string> variable;
  std::string reason;
  // What happened in the reader's words, where they differ from the reason.
  std::optional<std::string> message;
};

// "timing" of the lightning report.
void write_lightning_timing_field(core::JsonWriter& w, const LightningTiming& timing);
// "run", "variables", "fetches" of the point reports.
void write_point_run_field(core::JsonWriter& w, const PointRun& run);
void write_point_variables_field(core::JsonWriter& w, const std::vector<PointVariable>& variables);
void write_point_fetches_field(core::JsonWriter& w, const std::vector<PointFetch>& fetches);
// "blockers": the caller leaves the key out rather than pass an empty list.
void write_point_blockers_field(core::JsonWriter& w, const std::vector<PointBlocker>& blockers);

}  // namespace velmor::python
