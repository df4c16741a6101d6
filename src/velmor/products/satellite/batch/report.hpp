#pragma once
// The satellite batch report and the JSON forms every satellite report shares: the bounds
// array (a non-finite edge as null), the channel-files object (members named by channel number,
// ascending), the artifact objects with their web-map overlay, and the stage timing. Written
// member by member in declared order by the pretty JsonWriter; the module's report writers use
// the same field writers.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/json.hpp"
#include "velmor/core/utc_time.hpp"
#include "velmor/products/satellite/goes/error.hpp"

namespace velmor::products {

using ReportDurationMs = unsigned __int128;
// west, east, south, north in degrees.
using ReportBounds = std::array<double, 4>;

struct SatelliteTiming {
  ReportDurationMs discovery_ms = 0, abi_download_ms = 0, glm_download_ms = 0, render_ms = 0, total_ms = 0;
};

// One downloaded ABI channel file as reported: the download and the object's address.
struct ChannelFile {
  std::string key;  // the object key
  std::string url;
  std::uint64_t size_bytes = 0;
  std::string last_modified;
  std::filesystem::path local_path;
  bool cache_hit = false;
};

// Where a PNG sits as an image layer of a web map.
struct MapboxOverlay {
  std::string overlay_type;
  ReportBounds bounds{};
  std::array<std::array<double, 2>, 4> coordinates{};  // [lon, lat]: top-left, top-right, bottom-right, bottom-left
  double opacity = 0;
  core::UtcDateTime timestamp;
};

// One rendered satellite product.
struct SatelliteArtifact {
  std::string product;
  std::string title;
  std::string kind;
  std::optional<std::uint8_t> band;
  std::string satellite;
  core::UtcDateTime scan_time_utc;
  core::UtcDateTime product_time_utc;
  std::string domain;
  std::string domain_label;
  ReportBounds bounds{};
  std::string resolution;
  std::filesystem::path png_path;
  std::vector<std::string> source_keys;
  core::UtcDateTime generated_at_utc;
  MapboxOverlay mapbox_overlay;
  ReportDurationMs timing_ms = 0;
};

// "bounds": always four numbers, a non-finite edge as null.
void write_bounds_field(core::JsonWriter& w, const ReportBounds& bounds);
// "band": the band number or null.
void write_band_field(core::JsonWriter& w, std::optional<std::uint8_t> band);
// "timing" of the satellite batch report.
void write_satellite_timing_field(core::JsonWriter& w, const SatelliteTiming& timing);
// "channel_files": one member per channel, named by its number, in ascending order.
core::JsonResult<void> write_channel_files_field(core::JsonWriter& w, const std::map<std::uint8_t, ChannelFile>& files);
// "artifacts".
core::JsonResult<void> write_satellite_artifacts_field(core::JsonWriter& w,
                                                       const std::vector<SatelliteArtifact>& artifacts);
// `key`: an RFC 3339 UTC text.
void write_time_member(core::JsonWriter& w, std::string_view key, const core::UtcDateTime& t);
// `key`: a path's text; a path that is not UTF-8 fails and the member is left unfinished, so
// the caller drops the whole text.
core::JsonResult<void> write_path_member(core::JsonWriter& w, std::string_view key, const std::filesystem::path& path);
// `key`: an array of texts.
void write_texts_member(core::JsonWriter& w, std::string_view key, const std::vector<std::string>& texts);

// What one satellite batch did; the members of velmor_satellite_report.json in this order.
struct SatelliteBatchReport {
  bool ok = true;
  bool skipped = false;
  core::UtcDateTime generated_at_utc;
  std::string satellite;
  std::string source_bucket;
  std::string abi_product;
  std::string abi_sector;
  std::string scan_id;
  core::UtcDateTime scan_time_utc;
  core::UtcDateTime scan_end_time_utc;
  std::string domain;
  std::string domain_label;
  ReportBounds bounds{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::string> products;
  std::vector<std::string> source_keys;
  std::vector<std::string> glm_source_keys;
  std::map<std::uint8_t, ChannelFile> channel_files;
  std::vector<SatelliteArtifact> artifacts;
  std::optional<std::filesystem::path> sequence_gif_path;  // the member is left out when absent
  std::optional<std::filesystem::path> report_path;        // null when absent
  SatelliteTiming timing;
  std::vector<std::string> warnings;  // the request's; the member is left out when empty
};

// The pretty JSON text (two blanks per level, no final line break); fails only for a path that
// is not UTF-8.
core::JsonResult<std::string> satellite_batch_report_json(const SatelliteBatchReport& report);
// The text written with write_file_atomic: the file is the old one or the new one whole.
std::expected<void, GoesError> write_satellite_batch_report(const std::filesystem::path& path,
                                                            const SatelliteBatchReport& report);

}  // namespace velmor::products
