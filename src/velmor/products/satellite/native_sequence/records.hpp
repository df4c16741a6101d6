#pragma once
// What a native sequence run is given and what it returns: the run's options (every field
// already defaulted by the caller), one rendered frame and the run's report.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/utc_time.hpp"
#include "velmor/products/satellite/batch/downloads.hpp"
#include "velmor/render/raster/png.hpp"

namespace velmor::products {

struct NativeSequenceOptions {
  std::string satellite = "goes19";  // goes19, GOES-19, G19, or a bucket name
  std::string abi_product = "ABI-L2-CMIPC";
  std::optional<std::string> abi_sector;  // decides the product id when present and not blank
  std::string product = "goes_geocolor";
  std::string domain_slug;
  std::string domain_label;
  std::filesystem::path out_dir;
  std::filesystem::path cache_dir;
  std::optional<std::uint32_t> min_step_minutes;
  std::optional<std::uint32_t> max_width;
  std::optional<std::uint32_t> max_height;
  std::array<double, 4> bounds{};  // west, east, south, north in degrees
  std::size_t latest_count = 1;
  double downsample = 1.0;
  std::size_t download_workers = 0;  // 0: the shared pool
  std::size_t render_workers = 0;    // 0: the shared pool
  std::uint64_t retry_sleep_ms = 0;
  std::optional<core::UtcDateTime> start_time_utc;
  std::optional<core::UtcDateTime> end_time_utc;
  std::uint32_t scan_lookback_hours = 1;
  std::uint32_t discovery_retries = 0;
  bool use_cache = true;
  render::PngCompression png_compression = render::PngCompression::Default;
};

// One channel file of a frame as the report shows it: the download and the object's address.
struct FrameChannelFile {
  DownloadedObject download;
  std::string url;
  bool operator==(const FrameChannelFile&) const = default;
};

struct NativeSequenceFrame {
  std::string product;  // goes_product_slug
  std::string kind;     // "abi_native_fixed_grid_band_crop" or "abi_native_fixed_grid_rgb_crop"
  std::optional<std::uint8_t> band;
  std::string satellite;
  std::string scan_id;
  core::UtcDateTime scan_time_utc;
  core::UtcDateTime scan_end_time_utc;
  std::string domain;
  std::string domain_label;
  std::array<double, 4> bounds{};
  std::filesystem::path png_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t source_crop_width_px = 0;
  std::size_t source_crop_height_px = 0;
  std::vector<std::string> source_keys;                    // in the product's channel order
  std::map<std::uint8_t, FrameChannelFile> channel_files;  // ascending by channel
  core::DurationMs download_ms = 0;
  core::DurationMs render_ms = 0;
};

struct NativeSequenceReport {
  bool ok = true;
  core::UtcDateTime generated_at_utc;
  std::string satellite;
  std::string source_bucket;
  std::string abi_product;
  std::string product;
  std::string domain;
  std::string domain_label;
  std::array<double, 4> bounds{};
  double downsample = 1.0;
  std::optional<std::uint32_t> max_width;
  std::optional<std::uint32_t> max_height;
  std::size_t scan_count = 0;
  std::vector<NativeSequenceFrame> frames;
  std::filesystem::path report_path;
  core::DurationMs discovery_ms = 0, download_ms = 0, render_ms = 0, total_ms = 0;
};

// The report's file name in the sequence folder.
inline constexpr const char* kNativeSequenceReportName = "velmor_goes_native_sequence_report.json";

}  // namespace velmor::products
