#pragma once
// The request records of the map, data-preparation and lightning commands, read from the
// caller's JSON text by the shared record rules (object or array form, keys exact, unknown
// keys skipped with their values, a repeated key refused naming the field's own key). The
// readers check JSON kinds and integer ranges only; defaults and meaning are the handlers'.
// A reading error is the reader's message with its line and column; each caller puts its
// command prefix before it ("Invalid render-maps request: ").
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/json.hpp"
#include "velmor/core/utc_time.hpp"
#include "velmor/python/records.hpp"
#include "velmor/render/raster/png.hpp"

namespace velmor::python {

// The request of render_maps_json and `render-maps`. Every field has a default, so `{}` and
// `[]` both read; only direct_product_overrides refuses null.
struct RenderMapsRequestJson {
  std::optional<std::string> model;
  std::optional<std::string> date_yyyymmdd;    // alias "date"
  std::optional<std::uint8_t> cycle_utc;       // alias "cycle"
  std::optional<std::uint16_t> forecast_hour;  // alias "forecastHour"
  std::optional<std::string> source;
  std::optional<std::string> region;
  std::optional<std::string> domain;
  std::optional<std::vector<std::string>> domains;
  std::optional<std::vector<double>> bounds;
  std::optional<std::filesystem::path> out_dir;  // alias "out"
  std::optional<std::filesystem::path> cache_dir;
  std::optional<bool> use_cache;
  std::optional<bool> no_cache;
  std::optional<std::string> source_mode;
  std::optional<std::vector<std::string>> products;
  std::optional<std::vector<std::string>> direct_recipes;
  std::optional<std::vector<std::string>> derived_recipes;
  std::optional<std::uint32_t> output_width;   // alias "width"
  std::optional<std::uint32_t> output_height;  // alias "height"
  std::optional<std::string> place_label_density;
  std::map<std::string, std::string> direct_product_overrides;
  std::optional<std::string> surface_product_override;
  std::optional<std::string> pressure_product_override;
  std::optional<bool> allow_large_heavy_domain;
  std::optional<std::vector<std::string>> windowed_products;
  std::optional<std::vector<core::JsonValue>> composites;
  std::optional<std::vector<core::JsonValue>> grid_overlays;
  std::optional<std::uint64_t> domain_jobs;  // a machine word ("usize")
  std::optional<RenderMapsEnsembleRequestJson> ensemble;
  // Not a key: what the request asks that the run will not do (unknown keys, options a
  // request file replaces), for the report and standard error.
  std::vector<std::string> warnings;
  bool operator==(const RenderMapsRequestJson&) const = default;
};

core::JsonResult<RenderMapsRequestJson> parse_render_maps_request(std::string_view text);

// The request of prepare_model_data_json and `prepare-data`: eleven optional fields; null
// counts as absent and a short array leaves the rest absent.
struct PrepareModelDataRequestJson {
  std::optional<std::string> model;
  std::optional<std::string> date_yyyymmdd;    // alias "date"
  std::optional<std::uint8_t> cycle_utc;       // alias "cycle"
  std::optional<std::uint16_t> forecast_hour;  // alias "forecastHour"
  std::optional<std::vector<std::uint16_t>> forecast_hours;
  std::optional<std::string> source;
  std::optional<std::vector<std::string>> products;
  std::optional<std::filesystem::path> cache_dir;
  std::optional<bool> use_cache;
  std::optional<bool> no_cache;
  std::optional<std::uint64_t> download_workers;  // a machine word ("usize")
  // Not a key: what the request asks that the run will not do (unknown keys, options a
  // request file replaces), for the report and standard error.
  std::vector<std::string> warnings;
  bool operator==(const PrepareModelDataRequestJson&) const = default;
};

core::JsonResult<PrepareModelDataRequestJson> parse_prepare_model_data_request(std::string_view text);

// The request of render_glm_lightning_json and `render-lightning`: nine optional members,
// no defaults applied.
struct RenderGlmLightningRequestJson {
  std::optional<std::string> domain;
  std::optional<std::vector<double>> bounds;
  std::optional<std::string> label;
  std::optional<std::string> data_dir;
  std::optional<std::string> out_dir;  // alias "out"
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<double> max_age_min;
  std::optional<bool> high_speed_png;
  // Not a key: what the request asks that the run will not do (unknown keys, options a
  // request file replaces), for the report and standard error.
  std::vector<std::string> warnings;
  bool operator==(const RenderGlmLightningRequestJson&) const = default;
};

core::JsonResult<RenderGlmLightningRequestJson> parse_render_glm_lightning_request(std::string_view text);

// How hard the PNG writer of a satellite request compresses: "default", "fast" or "fastest"
// (the writer's adaptive setting is not a request value). Read as the text or {"text": null};
// null leaves it unset.
core::JsonResult<void> deserialize_png_compression(core::JsonReader& reader,
                                                   std::optional<render::PngCompression>& out);

// The request of render_goes_satellite_json and `render-satellite`: 29 optional fields, no
// defaults applied and no ranges checked; the paired switches stay independent.
struct RenderGoesSatelliteRequestJson {
  std::optional<std::string> satellite;
  std::optional<std::string> abi_product;
  std::optional<std::string> sector;  // alias "abi_sector"
  std::optional<std::string> domain;
  std::optional<std::vector<double>> bounds;
  std::optional<std::string> label;
  std::optional<std::filesystem::path> out_dir;  // alias "out"
  std::optional<std::filesystem::path> cache_dir;
  std::optional<std::vector<std::string>> products;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> scan_lookback_hours;
  std::optional<std::uint32_t> discovery_retries;
  std::optional<std::uint64_t> retry_sleep_ms;
  std::optional<bool> use_cache;
  std::optional<bool> no_cache;
  std::optional<bool> download_glm;
  std::optional<bool> no_glm;
  std::optional<std::uint64_t> glm_fetch_count;  // a machine word ("usize")
  std::optional<std::uint32_t> glm_lookback_hours;
  std::optional<double> glm_max_age_min;
  std::optional<bool> high_speed_png;
  std::optional<render::PngCompression> png_compression;
  std::optional<std::string> skip_scan_id;
  std::optional<bool> auto_bounds;
  std::optional<bool> allow_high_resolution_full_disk;
  std::optional<std::uint64_t> sequence_count;  // a machine word ("usize")
  std::optional<bool> sequence_gif;
  std::optional<std::uint32_t> sequence_gif_delay_ms;
  // Not a key: what the request asks that the run will not do (unknown keys, options a
  // request file replaces), for the report and standard error.
  std::vector<std::string> warnings;
  bool operator==(const RenderGoesSatelliteRequestJson&) const = default;
};

core::JsonResult<RenderGoesSatelliteRequestJson> parse_render_goes_satellite_request(std::string_view text);

// The request of render_goes_native_sequence_json: 29 optional fields, no defaults applied;
// the box checks are the handler's. Date-times are RFC 3339 texts with an offset, kept in UTC.
struct RenderGoesNativeSequenceRequestJson {
  std::optional<std::string> satellite;
  std::optional<std::string> abi_product;
  std::optional<std::string> abi_sector;  // alias "sector"
  std::optional<std::string> product;
  std::optional<std::string> domain_slug;   // alias "domain"
  std::optional<std::string> domain_label;  // alias "label"
  std::optional<std::vector<double>> bounds;
  std::optional<double> west;
  std::optional<double> east;
  std::optional<double> south;
  std::optional<double> north;
  std::optional<std::filesystem::path> out_dir;  // alias "out"
  std::optional<std::filesystem::path> cache_dir;
  std::optional<core::UtcDateTime> start_time_utc;  // alias "start"
  std::optional<core::UtcDateTime> end_time_utc;    // alias "end"
  std::optional<std::uint64_t> latest_count;        // a machine word ("usize")
  std::optional<std::uint32_t> scan_lookback_hours;
  std::optional<std::uint32_t> min_step_minutes;
  std::optional<bool> use_cache;
  std::optional<bool> no_cache;
  std::optional<double> downsample;
  std::optional<std::uint32_t> max_width;
  std::optional<std::uint32_t> max_height;
  std::optional<std::uint64_t> download_workers;  // a machine word ("usize")
  std::optional<std::uint64_t> render_workers;    // a machine word ("usize")
  std::optional<std::uint32_t> discovery_retries;
  std::optional<std::uint64_t> retry_sleep_ms;
  std::optional<bool> high_speed_png;
  std::optional<render::PngCompression> png_compression;
  // Not a key: the request's unknown keys, for the report.
  std::vector<std::string> warnings;
  bool operator==(const RenderGoesNativeSequenceRequestJson&) const = default;
};

core::JsonResult<RenderGoesNativeSequenceRequestJson> parse_render_goes_native_sequence_request(std::string_view text);

}  // namespace velmor::python
