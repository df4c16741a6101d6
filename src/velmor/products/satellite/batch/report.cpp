/*
 * Turns a satellite batch report into pretty-printed JSON and writes it to a file. One JsonWriter
 * is passed down through the field helpers, and each appends its part at the current position, so
 * the order of the calls is the order of the members in the text. Helpers that write a path return
 * a result, because that step can fail, and the callers pass the error up at once. The text is
 * taken from the writer after the outermost object has been closed.
 */
#include "velmor/products/satellite/batch/report.hpp"

#include "velmor/core/atomic.hpp"
#include "velmor/core/try.hpp"

namespace velmor::products {

using core::JsonResult;
using core::JsonWriter;

namespace {

// Writes the bare array without a key, in the order the edges are stored; product_render.cpp fills
// them as west, east, south, north.
void write_bounds_value(JsonWriter& w, const ReportBounds& bounds) {
  w.begin_array();
  for (double edge : bounds) w.value(edge);
  w.end_array();
}

// Expects the writer to be inside an array, as it opens an object without a key. An error leaves
// that object open, so the caller has to give up the whole text, as satellite_batch_report_json
// does.
JsonResult<void> write_artifact(JsonWriter& w, const SatelliteArtifact& a) {
  w.begin_object();
  w.member("product", a.product);
  w.member("title", a.title);
  w.member("kind", a.kind);
  write_band_field(w, a.band);
  w.member("satellite", a.satellite);
  write_time_member(w, "scan_time_utc", a.scan_time_utc);
  write_time_member(w, "product_time_utc", a.product_time_utc);
  w.member("domain", a.domain);
  w.member("domain_label", a.domain_label);
  write_bounds_field(w, a.bounds);
  w.member("resolution", a.resolution);
  VELMOR_TRY_VOID(write_path_member(w, "png_path", a.png_path));
  write_texts_member(w, "source_keys", a.source_keys);
  write_time_member(w, "generated_at_utc", a.generated_at_utc);
  const MapboxOverlay& o = a.mapbox_overlay;
  w.key("mapbox_overlay").begin_object();
  w.member("overlay_type", o.overlay_type);
  // The overlay has its own member named "bounds", nested one level below the artifact's, so the
  // two do not clash.
  write_bounds_field(w, o.bounds);
  w.key("coordinates").begin_array();
  // Each corner becomes an inner array of its numbers, which makes the member an array of arrays.
  for (const auto& corner : o.coordinates) {
    w.begin_array();
    for (double v : corner) w.value(v);
    w.end_array();
  }
  w.end_array();
  w.member("opacity", o.opacity);
  write_time_member(w, "timestamp", o.timestamp);
  w.end_object();
  w.member("timing_ms", a.timing_ms);
  w.end_object();
  return {};
}

}  // namespace

void write_time_member(JsonWriter& w, std::string_view key, const core::UtcDateTime& t) {
  w.key(key);
  core::write_json(w, t);
}

// The native form of the path is handed over, which is wide characters on Windows and bytes on
// POSIX systems. The key is already written when the value fails, so the text cannot be used after
// an error.
JsonResult<void> write_path_member(JsonWriter& w, std::string_view key, const std::filesystem::path& path) {
  w.key(key);
  return w.path(path.native());
}

// An empty list still writes its key, with an empty array; a caller that wants the member left out
// has to test first, as the report does for the warnings.
void write_texts_member(JsonWriter& w, std::string_view key, const std::vector<std::string>& texts) {
  w.key(key).begin_array();
  for (const std::string& s : texts) w.value(s);
  w.end_array();
}

void write_bounds_field(JsonWriter& w, const ReportBounds& bounds) {
  w.key("bounds");
  write_bounds_value(w, bounds);
}

void write_band_field(JsonWriter& w, std::optional<std::uint8_t> band) { w.member("band", band); }

void write_satellite_timing_field(JsonWriter& w, const SatelliteTiming& t) {
  w.key("timing").begin_object();
  w.member("discovery_ms", t.discovery_ms);
  w.member("abi_download_ms", t.abi_download_ms);
  w.member("glm_download_ms", t.glm_download_ms);
  w.member("render_ms", t.render_ms);
  w.member("total_ms", t.total_ms);
  w.end_object();
}

JsonResult<void> write_channel_files_field(JsonWriter& w, const std::map<std::uint8_t, ChannelFile>& files) {
  w.key("channel_files").begin_object();
  for (const auto& [channel, f] : files) {
    // JSON keys are strings, so the channel is written in decimal without padding: channel 2 is
    // "2", not "02". The map is sorted by number, which puts "2" before "13", unlike a sort of the
    // texts.
    w.key(std::to_string(channel)).begin_object();
    w.member("key", f.key);
    w.member("url", f.url);
    w.member("size_bytes", f.size_bytes);
    w.member("last_modified", f.last_modified);
    VELMOR_TRY_VOID(write_path_member(w, "local_path", f.local_path));
    w.member("cache_hit", f.cache_hit);
    w.end_object();
  }
  w.end_object();
  return {};
}

JsonResult<void> write_satellite_artifacts_field(JsonWriter& w, const std::vector<SatelliteArtifact>& artifacts) {
  w.key("artifacts").begin_array();
  // The first artifact that fails ends the array and with it the report; it is not skipped.
  for (const SatelliteArtifact& a : artifacts) VELMOR_TRY_VOID(write_artifact(w, a));
  w.end_array();
  return {};
}

JsonResult<std::string> satellite_batch_report_json(const SatelliteBatchReport& r) {
  JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  w.member("ok", r.ok);
  w.member("skipped", r.skipped);
  write_time_member(w, "generated_at_utc", r.generated_at_utc);
  w.member("satellite", r.satellite);
  w.member("source_bucket", r.source_bucket);
  w.member("abi_product", r.abi_product);
  w.member("abi_sector", r.abi_sector);
  w.member("scan_id", r.scan_id);
  write_time_member(w, "scan_time_utc", r.scan_time_utc);
  write_time_member(w, "scan_end_time_utc", r.scan_end_time_utc);
  w.member("domain", r.domain);
  w.member("domain_label", r.domain_label);
  write_bounds_field(w, r.bounds);
  w.member("width", r.width);
  w.member("height", r.height);
  write_texts_member(w, "products", r.products);
  write_texts_member(w, "source_keys", r.source_keys);
  write_texts_member(w, "glm_source_keys", r.glm_source_keys);
  VELMOR_TRY_VOID(write_channel_files_field(w, r.channel_files));
  VELMOR_TRY_VOID(write_satellite_artifacts_field(w, r.artifacts));
  // Absent values are treated in two ways that readers of the report may rely on: without a GIF
  // the member is missing altogether, while report_path is present in each report and null when
  // unset.
  if (r.sequence_gif_path) VELMOR_TRY_VOID(write_path_member(w, "sequence_gif_path", *r.sequence_gif_path));
  if (r.report_path) {
    VELMOR_TRY_VOID(write_path_member(w, "report_path", *r.report_path));
  } else {
    w.key("report_path").null();
  }
  write_satellite_timing_field(w, r.timing);
  // The member is left out when there are no warnings, unlike the lists above, which appear even
  // when empty.
  if (!r.warnings.empty()) write_texts_member(w, "warnings", r.warnings);
  w.end_object();
  return w.take();
}

std::expected<void, GoesError> write_satellite_batch_report(const std::filesystem::path& path,
                                                            const SatelliteBatchReport& report) {
  // The text is finished before the file is touched, so a report that cannot be serialised leaves
  // whatever is at the path as it was. Such a failure is returned as an invalid-data error, a
  // failed write as an I/O error.
  auto text = satellite_batch_report_json(report);
  if (!text) return std::unexpected(invalid_data_error(text.error().message()));
  if (auto written = core::write_file_atomic(path, *text); !written)
    return std::unexpected(GoesError::io(written.error()));
  return {};
}

}  // namespace velmor::products
