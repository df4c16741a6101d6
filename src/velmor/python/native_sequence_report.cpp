/*
 * Turns a finished native sequence run into pretty-printed JSON text and puts that text on disk at
 * the path the run record carries. The text is built completely in memory first, so a frame or
 * path that fails to serialise ends the work before the disk is touched. JSON failures and write
 * failures come out as different kinds of GoesError. The two public ways to write share one helper
 * and differ only in the warnings they hand it.
 */
#include "velmor/python/native_sequence_report.hpp"

#include "velmor/core/atomic.hpp"
#include "velmor/core/try.hpp"
#include "velmor/python/reports.hpp"
#include "velmor/python/request_warnings.hpp"

namespace velmor::python {

namespace {

using core::JsonResult;
using core::JsonWriter;

using products::write_path_member;
using products::write_time_member;

// A failure returns with the frame's object still open, so the caller has to give up the writer as
// well instead of going on with it.
JsonResult<void> write_frame(JsonWriter& w, const products::NativeSequenceFrame& f) {
  w.begin_object();
  w.member("product", f.product);
  w.member("kind", f.kind);
  write_band_field(w, f.band);
  w.member("satellite", f.satellite);
  w.member("scan_id", f.scan_id);
  write_time_member(w, "scan_time_utc", f.scan_time_utc);
  write_time_member(w, "scan_end_time_utc", f.scan_end_time_utc);
  w.member("domain", f.domain);
  w.member("domain_label", f.domain_label);
  write_bounds_field(w, f.bounds);
  VELMOR_TRY_VOID(write_path_member(w, "png_path", f.png_path));
  w.member("width", f.width);
  w.member("height", f.height);
  w.member("source_crop_width_px", f.source_crop_width_px);
  w.member("source_crop_height_px", f.source_crop_height_px);
  w.member("source_keys", f.source_keys);
  // Copying into a map keyed by channel puts the files in ascending channel order, e.g. 2, 7, 13,
  // whatever order the source container has. The url comes from the file itself, the other values
  // from its download record.
  std::map<std::uint8_t, ChannelFile> files;
  for (const auto& [channel, file] : f.channel_files) {
    const products::DownloadedObject& d = file.download;
    files[channel] = ChannelFile{d.key, file.url, d.size_bytes, d.last_modified, d.local_path, d.cache_hit};
  }
  VELMOR_TRY_VOID(write_channel_files_field(w, files));
  w.member("download_ms", f.download_ms);
  w.member("render_ms", f.render_ms);
  w.end_object();
  return {};
}

}  // namespace

JsonResult<std::string> native_sequence_report_json(const products::NativeSequenceReport& r,
                                                    std::span<const std::string> warnings) {
  JsonWriter w(core::JsonStyle::Pretty);
  w.begin_object();
  w.member("ok", r.ok);
  write_time_member(w, "generated_at_utc", r.generated_at_utc);
  w.member("satellite", r.satellite);
  w.member("source_bucket", r.source_bucket);
  w.member("abi_product", r.abi_product);
  w.member("product", r.product);
  w.member("domain", r.domain);
  w.member("domain_label", r.domain_label);
  write_bounds_field(w, r.bounds);
  w.member("downsample", r.downsample);
  w.member("max_width", r.max_width);
  w.member("max_height", r.max_height);
  w.member("scan_count", r.scan_count);
  w.key("frames").begin_array();
  // A run without frames still yields an empty array here; the first frame that fails ends the
  // whole document.
  for (const products::NativeSequenceFrame& f : r.frames) VELMOR_TRY_VOID(write_frame(w, f));
  w.end_array();
  VELMOR_TRY_VOID(write_path_member(w, "report_path", r.report_path));
  w.key("timing").begin_object();
  w.member("discovery_ms", r.discovery_ms);
  w.member("download_ms", r.download_ms);
  w.member("render_ms", r.render_ms);
  w.member("total_ms", r.total_ms);
  w.end_object();
  write_report_warnings(w, warnings);
  w.end_object();
  return w.take();
}

namespace {

// The document written with write_file_atomic to the report's own path.
std::expected<void, products::GoesError> write_native_sequence_document(const products::NativeSequenceReport& report,
                                                                        std::span<const std::string> warnings) {
  auto text = native_sequence_report_json(report, warnings);
  if (!text) return std::unexpected(products::invalid_data_error(text.error().message()));
  if (auto written = core::write_file_atomic(report.report_path, *text); !written)
    return std::unexpected(products::GoesError::io(written.error()));
  return {};
}

}  // namespace

// `cache` is held as a bare pointer and read when the writer runs, so the collector must outlive
// the returned function. The warnings are moved in and owned by it.
products::NativeSequenceReportWriter native_sequence_report_writer(std::vector<std::string> warnings,
                                                                   const core::WarningCollector* cache) {
  return [warnings = std::move(warnings), cache](const products::NativeSequenceReport& report) {
    // A copy, because the captured list is const here and has to stay intact for a further call;
    // the cache texts are then appended to the copy.
    std::vector<std::string> texts = warnings;
    if (cache != nullptr)
      for (std::string& text : cache->texts()) texts.push_back(std::move(text));
    return write_native_sequence_document(report, texts);
  };
}

std::expected<void, products::GoesError> write_native_sequence_report(const products::NativeSequenceReport& report) {
  return write_native_sequence_document(report, {});
}

}  // namespace velmor::python
