#pragma once
// What one satellite batch is asked to do. The module's handler fills it from the request JSON
// (its defaults are the ones below, the cache root from VELMOR_CACHE_DIR); the batch only reads it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmor/render/projection/projection.hpp"
#include "velmor/render/raster/png.hpp"

namespace velmor::products {

struct SatelliteBatchRequest {
  std::string satellite = "goes18";  // a satellite name or a bucket name
  std::string abi_product = "ABI-L2-CMIPC";
  std::string domain = "pacific_southwest";
  std::string label = "Pacific Southwest";
  std::filesystem::path out_dir = "velmor_outputs";
  std::filesystem::path cache_dir = "velmor_outputs/cache";
  std::vector<std::string> products;  // empty: the default list
  std::optional<std::string> sector;  // decides the ABI product when present and not blank
  std::optional<std::string> skip_scan_id;
  render::GeoBounds bounds{-127.0, -111.0, 30.0, 44.5};  // west may exceed east
  std::uint64_t retry_sleep_ms = 20000;
  std::uint64_t glm_fetch_count = 90;
  double glm_max_age_min = 30.0;
  std::uint64_t sequence_count = 1;
  std::uint32_t width = 1400;
  std::uint32_t height = 1100;
  std::uint32_t scan_lookback_hours = 6;
  std::uint32_t discovery_retries = 2;
  std::uint32_t glm_lookback_hours = 3;
  std::uint32_t sequence_gif_delay_ms = 180;
  bool use_cache = true;
  bool download_glm = true;
  bool auto_bounds = false;
  bool allow_high_resolution_full_disk = false;
  bool sequence_gif = false;
  render::PngCompression png_compression = render::PngCompression::Fast;
  // What the caller's request asked that the batch will not do (keys no field reads, options
  // a request file replaced): kept in the report's "warnings".
  std::vector<std::string> warnings;
};

}  // namespace velmor::products
