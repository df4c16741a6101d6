/*
 * Runs a native sequence from options to written report: it checks the input, resolves the bucket,
 * discovers the scans, then downloads and renders them one after another. Checks that need no
 * network come first, so bad options fail before folders are made or retries begin. Errors travel
 * back as GoesError, and the first one ends the run before the report is written. Names taken from
 * the options are reduced to single plain path levels before they become folders.
 */
#include "velmor/products/satellite/native_sequence/runner.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <system_error>

#include "velmor/core/duration.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/try.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/products/satellite/abi/native_crop.hpp"
#include "velmor/products/satellite/batch/bucket.hpp"
#include "velmor/products/satellite/batch/downloads.hpp"
#include "velmor/products/satellite/batch/satellite_batch.hpp"
#include "velmor/products/satellite/catalogue.hpp"
#include "velmor/products/satellite/native_sequence/discovery.hpp"
#include "velmor/products/satellite/native_sequence/worker_pool.hpp"

namespace velmor::products {

namespace fs = std::filesystem;

namespace {

std::expected<void, GoesError> make_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(GoesError::io(ec));
  return {};
}

std::expected<void, GoesError> validate(const NativeSequenceOptions& o) {
  const auto& [west, east, south, north] = o.bounds;
  // This must come before the range tests: comparisons with NaN are false, so a NaN latitude would
  // pass all of them. West and east need only be finite; no order between them is required here.
  if (!std::isfinite(west) || !std::isfinite(east) || !std::isfinite(south) || !std::isfinite(north))
    return std::unexpected(invalid_data_error("GOES native sequence bounds must be finite"));
  if (std::fabs(south) > 90.0 || north < -90.0 || north > 90.0 || south >= north)
    return std::unexpected(invalid_data_error("GOES native sequence latitude bounds are invalid"));
  if (!std::isfinite(o.downsample) || o.downsample < 1.0)
    return std::unexpected(invalid_data_error("--downsample must be finite and >= 1"));
  return {};
}

// The satellite's folder: one plain level below "satellite", never a climb or a separator.
std::expected<std::string, GoesError> satellite_folder(std::string_view code) {
  std::string folder = core::ascii_lower(code);
  // The explicit length 3 makes the NUL byte part of the searched set; without it the view would
  // end at the NUL and miss it.
  const bool plain = !folder.empty() && folder != "." && folder != ".." &&
                     folder.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
  if (!plain) return std::unexpected(invalid_data_error(fmt::format("unsupported GOES satellite: {}", code)));
  return folder;
}

}  // namespace

std::expected<std::string, GoesError> native_abi_product_id(std::string_view abi_product,
                                                            const std::optional<std::string>& sector) {
  return abi_product_id_for(abi_product, sector);
}

std::expected<std::string, GoesError> native_sequence_bucket(std::string_view satellite) {
  std::string key = core::ascii_lower(core::trim_unicode_space(satellite));
  // Case, outer spaces and hyphens are dropped before matching, so "GOES-19", " goes19 " and "G19"
  // all reach the same table row.
  std::erase(key, '-');
  const auto unsupported = [&] {
    return std::unexpected(invalid_data_error(fmt::format("unsupported GOES satellite: {}", satellite)));
  };
  static constexpr std::string_view kNames[][2] = {
      {"goes16", "g16"}, {"goes17", "g17"}, {"goes18", "g18"}, {"goes19", "g19"}};
  for (const auto& names : kNames) {
    if (key == names[0] || key == names[1]) {
      if (auto bucket = goes_satellite_bucket(parse_goes_satellite(names[1]))) return *bucket;
      return unsupported();
    }
  }
  // The key has lost its hyphens by now, hence the unhyphenated prefix and the call to
  // normalize_goes_bucket on the next line.
  if (!key.starts_with(goes_bucket_prefix_unhyphenated())) return unsupported();
  std::string bucket = normalize_goes_bucket(key);
  // The name becomes a host name and a cache folder: only a well-formed bucket name passes.
  VELMOR_TRY_VOID(check_goes_bucket(bucket));
  return bucket;
}

// Keeps ASCII letters, digits, "-" and "_", turns each other character into "_", then trims "_"
// from both ends: "São Paulo/" becomes "S_o_Paulo". Dots and slashes cannot survive, so the result
// is always one folder level, and a slug with nothing left, such as "../", becomes "domain".
std::string domain_folder_name(std::string_view slug) {
  std::string out;
  for (std::size_t i = 0; i < slug.size();) {
    const unsigned char c = static_cast<unsigned char>(slug[i]);
    if (c < 0x80) {
      out += (std::isalnum(c) || c == '-' || c == '_') ? char(c) : '_';
      ++i;
      continue;
    }
    // One "_" per non-ASCII character: skip its continuation bytes.
    out += '_';
    ++i;
    while (i < slug.size() && (static_cast<unsigned char>(slug[i]) & 0xC0) == 0x80) ++i;
  }
  const std::size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return "domain";
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

// Expects scans oldest first, as discovery returns them, because the first and last entries are
// taken as the ends of the span.
std::string sequence_folder_stamp(std::span<const DiscoveredScan> scans) {
  if (scans.empty()) return "";
  if (scans.size() == 1) return scan_time_stamp(scans.front().start_time);
  return scan_time_stamp(scans.front().start_time) + "_to_" + scan_time_stamp(scans.back().start_time);
}

std::expected<NativeSequenceReport, GoesError> render_goes_native_sequence(
    const NativeSequenceOptions& options, const NativeSequenceReportWriter& write_report, const UtcClock& clock) {
  const auto total_start = std::chrono::steady_clock::now();
  VELMOR_TRY_VOID(validate(options));
  VELMOR_TRY(product_id, native_abi_product_id(options.abi_product, options.abi_sector));
  VELMOR_TRY(product, parse_goes_product(options.product));
  const std::vector<std::uint8_t> channels = goes_product_channels(product);
  const GoesSatellite satellite = parse_goes_satellite(options.satellite);
  const std::string satellite_code = goes_satellite_code(satellite);
  VELMOR_TRY(bucket, native_sequence_bucket(options.satellite));
  // The bucket's name and the endpoint setting, once and before any listing: every listing
  // and download would meet the same fault, after its pauses.
  VELMOR_TRY_VOID(check_goes_bucket(bucket));
  VELMOR_TRY_VOID(goes_bucket_endpoint());
  VELMOR_TRY(satellite_level, satellite_folder(satellite_code));
  // No error is taken from the cache folder step, whereas a failure to make the output folder ends
  // the run.
  core::make_cache_root_or_warn(options.cache_dir);
  VELMOR_TRY_VOID(make_folders(options.out_dir));

  const auto discovery_start = std::chrono::steady_clock::now();
  std::vector<DiscoveredScan> scans;
  {
    // The inner scope releases the listing client before the downloads start.
    const download::DownloadClient agent = satellite_http_agent();
    VELMOR_TRY(found, discover_native_sequence_scans(agent, bucket, product_id, channels, options, clock));
    scans = std::move(found);
  }
  NativeSequenceReport report;
  report.discovery_ms = core::elapsed_ms(discovery_start);

  // Discovery fails rather than return an empty list, so the stamp is never empty here. Neither
  // the satellite level nor the domain name can hold a slash; an absolute component would make the
  // path operator discard out_dir.
  const fs::path sequence_folder = options.out_dir / "satellite" / satellite_level / "native_sequence" /
                                   domain_folder_name(options.domain_slug) / sequence_folder_stamp(scans);
  VELMOR_TRY_VOID(make_folders(sequence_folder));

  for (const DiscoveredScan& scan : scans) {
    const auto download_start = std::chrono::steady_clock::now();
    // Declared outside the lambda, which fills it by reference. Two failures are kept apart: one
    // from running on the pool, returned by the macro, and one from the downloads themselves,
    // tested afterwards.
    std::expected<std::map<std::uint8_t, DownloadedObject>, GoesError> downloads;
    // The downloads run on the pool current inside the frame's own pool (the shared one for 0).
    VELMOR_TRY_VOID(run_on_worker_pool(options.download_workers, "download", [&] {
      downloads = download_frame_channels(bucket, options.cache_dir, scan, channels, options.use_cache, 0);
    }));
    if (!downloads) return std::unexpected(std::move(downloads.error()));
    const core::DurationMs download_ms = core::elapsed_ms(download_start);

    fs::path frame_folder = sequence_folder;
    // With several scans each frame gets a subfolder named by its start time, which keeps their
    // files apart. A single scan needs none, as the sequence folder already carries its stamp.
    if (scans.size() > 1) {
      frame_folder /= scan_time_stamp(scan.start_time);
      VELMOR_TRY_VOID(make_folders(frame_folder));
    }
    const auto render_start = std::chrono::steady_clock::now();
    VELMOR_TRY(frame, render_native_crop_frame(options, product, satellite, bucket, scan, *downloads, frame_folder));
    frame.download_ms = download_ms;
    frame.render_ms = core::elapsed_ms(render_start);
    report.download_ms += frame.download_ms;
    report.render_ms += frame.render_ms;
    report.frames.push_back(std::move(frame));
  }

  report.ok = true;
  // This reads the real time, not the injected clock, which serves only the discovery window.
  report.generated_at_utc = utc_now();
  report.satellite = satellite_code;
  report.source_bucket = bucket;
  report.abi_product = product_id;
  report.product = goes_product_slug(product);
  report.domain = options.domain_slug;
  report.domain_label = options.domain_label;
  report.bounds = options.bounds;
  report.downsample = options.downsample;
  report.max_width = options.max_width;
  report.max_height = options.max_height;
  report.scan_count = scans.size();
  // The path is set before the writer is called, so the writer can read it from the report. The
  // total time therefore leaves out the writing itself, and a failed write fails the whole run.
  report.report_path = sequence_folder / kNativeSequenceReportName;
  report.total_ms = core::elapsed_ms(total_start);
  VELMOR_TRY_VOID(write_report(report));
  return report;
}

}  // namespace velmor::products
