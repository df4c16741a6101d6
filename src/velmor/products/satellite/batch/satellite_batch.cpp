/*
 * Turns one batch request into rendered images and a report by running fixed stages: request
 * checks, scan discovery, channel and GLM downloads, rendering, an optional GIF, then the JSON
 * report. The small helpers map free request text to product ids, buckets and folder names, so the
 * main function deals with settled values. Discovery's list of scans drives the rest: downloads
 * are kept in the same order and matched by index, and the last scan supplies the report's
 * identity and the folder stamp. A failed stage ends the run with its error, and the report is
 * written last, so an aborted run writes none.
 */
#include "velmor/products/satellite/batch/satellite_batch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "velmor/core/duration.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/try.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/products/satellite/batch/bucket.hpp"
#include "velmor/products/satellite/batch/discovery.hpp"
#include "velmor/products/satellite/batch/downloads.hpp"
#include "velmor/products/satellite/batch/product_render.hpp"
#include "velmor/products/satellite/batch/sequence_gif.hpp"
#include "velmor/products/satellite/goes/names.hpp"

namespace velmor::products {

namespace fs = std::filesystem;

namespace {

// Plain range tests keep the result independent of the locale and accept a negative char, which
// std::isalnum must not be given.
bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An already existing folder is no error here, so a repeated run can reuse its output tree.
std::expected<void, GoesError> create_folders(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(GoesError::io(ec));
  return {};
}

// Longitudes need only be finite, because west may exceed east. Latitudes must lie within -90 to
// 90 with south strictly below north, so a box of zero height is refused.
bool valid_bounds(const render::GeoBounds& b) {
  return std::isfinite(b.west) && std::isfinite(b.east) && std::isfinite(b.south) && std::isfinite(b.north) &&
         b.north >= -90 && b.north <= 90 && b.south >= -90 && b.south <= 90 && b.south < b.north;
}

// Brings a sector word to the spelling the table below uses: "Full-Disk" and "full disk" both
// become "full_disk".
std::string sector_suffix_key(std::string_view sector) {
  std::string out = core::ascii_lower(sector);
  std::replace(out.begin(), out.end(), '-', '_');
  std::replace(out.begin(), out.end(), ' ', '_');
  return out;
}

std::optional<std::string_view> sector_suffix(std::string_view key) {
  // Names must be lower case with underscores, since keys arrive through sector_suffix_key and are
  // compared exactly; an entry with a capital, hyphen or blank would never match.
  static const std::pair<std::string_view, std::string_view> kTable[] = {
      {"c", "C"},
      {"conus", "C"},
      {"continental_us", "C"},
      {"continental_united_states", "C"},
      {"f", "F"},
      {"fd", "F"},
      {"full", "F"},
      {"fulldisk", "F"},
      {"fulldisc", "F"},
      {"full_disk", "F"},
      {"full_disc", "F"},
      {"meso", "M"},
      {"mesoscale", "M"},
      {"m1", "M1"},
      {"meso1", "M1"},
      {"mesoscale1", "M1"},
      {"mesoscale_1", "M1"},
      {"m2", "M2"},
      {"meso2", "M2"},
      {"mesoscale2", "M2"},
      {"mesoscale_2", "M2"},
  };
  for (const auto& [name, suffix] : kTable)
    if (name == key) return suffix;
  return std::nullopt;
}

// Goes by the last letter of the id, so it also holds for an abi_product given directly without a
// sector word, in any case and with blanks around it.
bool is_full_disk(std::string_view product_id) {
  return core::ascii_upper(core::trim_unicode_space(product_id)).ends_with('F');
}

}  // namespace

// Used for folder levels built from request text: separators such as "/" and "." become "_", so
// the result cannot climb out of or add a level to the path. "../My  Area!" is collected as
// "_my_area_" and returned as "my_area".
std::string domain_folder_slug(std::string_view text) {
  std::string out;
  bool last_made = false;
  for (char c : text) {
    if (ascii_alnum(c)) {
      out.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
      last_made = false;
    } else if (!last_made) {
      // Every byte of a non-ASCII character is outside the kept set, so a character of any
      // length gives at most one "_" with its neighbours.
      out.push_back('_');
      last_made = true;
    }
  }
  // Runs are already collapsed, so at most one "_" stands at either end. Empty text and text made
  // up of separators both find no kept character and give "default".
  const std::size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return "default";
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

std::string satellite_folder_name(std::string_view satellite_code) {
  return domain_folder_slug(core::ascii_lower(satellite_code));
}

std::expected<std::string, GoesError> batch_abi_product_id(const SatelliteBatchRequest& request) {
  return abi_product_id_for(request.abi_product, request.sector);
}

// A usable sector word replaces the whole product id, not just its last letter: abi_product
// "ABI-L2-CMIPC" with sector "Meso-1" goes through the key "meso_1", which the table lacks, and
// fails, while "meso1" gives "ABI-L2-CMIPM1". A blank word counts as absent, and abi_product is
// then returned trimmed but otherwise unchecked.
std::expected<std::string, GoesError> abi_product_id_for(std::string_view abi_product,
                                                         const std::optional<std::string>& sector_word) {
  if (sector_word) {
    const std::string_view sector = core::trim_unicode_space(*sector_word);
    if (!sector.empty()) {
      const auto suffix = sector_suffix(sector_suffix_key(sector));
      if (!suffix)
        return std::unexpected(invalid_data_error(
            fmt::format("unsupported GOES ABI sector '{}', expected conus, full_disk, meso1, or meso2", sector)));
      return "ABI-L2-CMIP" + std::string(*suffix);
    }
  }
  return std::string(core::trim_unicode_space(abi_product));
}

// Reads the sector back from the id's ending, so "ABI-L2-CMIPM1" gives "mesoscale_1" and
// "ABI-L2-CMIPM" gives "mesoscale". An id with another ending is labelled "unknown" rather than
// refused.
std::string abi_sector_label(std::string_view product_id) {
  const std::string id = core::ascii_upper(core::trim_unicode_space(product_id));
  if (id.size() >= 2 && id.ends_with("M1")) return "mesoscale_1";
  if (id.size() >= 2 && id.ends_with("M2")) return "mesoscale_2";
  if (id.ends_with('C')) return "conus";
  if (id.ends_with('F')) return "full_disk";
  if (id.ends_with('M')) return "mesoscale";
  return "unknown";
}

std::expected<BatchProducts, GoesError> resolve_batch_products(const SatelliteBatchRequest& request,
                                                               std::string_view product_id) {
  std::vector<std::string> texts =
      resolve_goes_products(request.products, product_id, request.allow_high_resolution_full_disk);
  // An empty resolved list falls back to the full set of slugs, so the loop below has texts to
  // parse.
  if (texts.empty()) texts = all_goes_product_slugs();
  BatchProducts out;
  for (const std::string& text : texts) {
    auto product = parse_goes_product(text);
    if (!product) return std::unexpected(std::move(product.error()));
    std::string slug = goes_product_slug(*product);
    // Duplicates are judged by the parsed product's slug, not by the request text, so two
    // spellings of one product are rendered once. Skipping before the pushes keeps products and
    // slugs parallel.
    if (std::find(out.slugs.begin(), out.slugs.end(), slug) != out.slugs.end()) continue;
    out.products.push_back(*product);
    out.slugs.push_back(std::move(slug));
    for (std::uint8_t c : goes_product_channels(*product)) out.channels.push_back(c);
  }
  // Products can share channels, and std::unique drops only neighbouring equals, so the sort must
  // come first: 13, 2, 13 becomes 2, 13, 13 and then 2, 13.
  std::sort(out.channels.begin(), out.channels.end());
  out.channels.erase(std::unique(out.channels.begin(), out.channels.end()), out.channels.end());
  return out;
}

std::expected<std::string, GoesError> batch_bucket(std::string_view satellite) {
  // Hyphens are dropped for the comparison, so "GOES-18" matches "goes18". The error at the end
  // still quotes the text as the caller gave it.
  std::string key = core::ascii_lower(core::trim_unicode_space(satellite));
  std::erase(key, '-');
  static const std::pair<std::string_view, GoesSatellite::Kind> kNames[] = {
      {"goes16", GoesSatellite::Kind::Goes16}, {"g16", GoesSatellite::Kind::Goes16},
      {"goes17", GoesSatellite::Kind::Goes17}, {"g17", GoesSatellite::Kind::Goes17},
      {"goes18", GoesSatellite::Kind::Goes18}, {"g18", GoesSatellite::Kind::Goes18},
      {"goes19", GoesSatellite::Kind::Goes19}, {"g19", GoesSatellite::Kind::Goes19},
  };
  for (const auto& [name, kind] : kNames)
    if (key == name) return *goes_satellite_bucket(GoesSatellite{kind, {}});
  // The length test refuses a bare prefix of seven characters or fewer. The key has lost its
  // hyphens by now, hence the comparison with the unhyphenated prefix and the normalizing step.
  if (key.size() > 7 && key.starts_with(goes_bucket_prefix_unhyphenated())) {
    std::string bucket = normalize_goes_bucket(key);
    // Checked here, with the other request checks, so that a name that cannot be a bucket
    // (or a cache folder) fails before anything is created or sent.
    VELMOR_TRY_VOID(check_goes_bucket(bucket));
    return bucket;
  }
  return std::unexpected(invalid_data_error(fmt::format("unsupported GOES satellite: {}", satellite)));
}

// The stages depend on their order: checks that need neither disk nor network come first, and the
// skip test sits between discovery and the downloads. Images already rendered stay on disk when a
// later stage fails.
std::expected<SatelliteBatchReport, GoesError> render_goes_satellite_batch(const SatelliteBatchRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  if (!valid_bounds(request.bounds))
    return std::unexpected(
        invalid_data_error("bounds must be finite [west,east,south,north] with valid latitudes and south < north"));
  std::string product_id;
  VELMOR_TRY_ASSIGN(product_id, batch_abi_product_id(request));
  const std::string sector_label = abi_sector_label(product_id);
  BatchProducts products;
  VELMOR_TRY_ASSIGN(products, resolve_batch_products(request, product_id));
  // Checked on the resolved channels, so a composite that merely uses a fine channel is caught
  // too. Channels 2, 3 and 13 leave "02" and "03", which the message joins as "C02,C03".
  if (is_full_disk(product_id) && !request.allow_high_resolution_full_disk) {
    std::vector<std::string> fine;
    for (std::uint8_t c : products.channels)
      if (c == 1 || c == 2 || c == 3 || c == 5) fine.push_back(fmt::format("{:02}", c));
    if (!fine.empty())
      return std::unexpected(invalid_data_error(
          fmt::format("full-disk GOES channels C{} are high-resolution and can require very large memory; request "
                      "lower-resolution IR/RGB products or set allow_high_resolution_full_disk=true",
                      fmt::join(fine, ",C"))));
  }
  const GoesSatellite satellite = parse_goes_satellite(request.satellite);
  const std::string satellite_code = goes_satellite_code(satellite);
  std::string bucket;
  VELMOR_TRY_ASSIGN(bucket, batch_bucket(request.satellite));
  // The bucket's name and the endpoint setting, once and before any folder or listing: every
  // listing and download would meet the same fault, after its pauses.
  VELMOR_TRY_VOID(check_goes_bucket(bucket));
  VELMOR_TRY_VOID(goes_bucket_endpoint());

  // What the cache cannot keep is kept for this run elsewhere, and told once; the report lists it.
  const core::WarningCollector cache_warnings(request.cache_dir);
  core::make_cache_root_or_warn(request.cache_dir);
  VELMOR_TRY_VOID(create_folders(request.out_dir));
  const download::DownloadClient agent = satellite_http_agent();

  auto discovery_started = std::chrono::steady_clock::now();
  std::vector<DiscoveredScan> scans;
  // A sequence_count of 0 is raised to 1, so at least one scan is asked for.
  VELMOR_TRY_ASSIGN(scans, discover_abi_scans(agent, bucket, product_id, products.channels, request.scan_lookback_hours,
                                              request.discovery_retries, request.retry_sleep_ms,
                                              std::size_t(std::max<std::uint64_t>(request.sequence_count, 1))));
  SatelliteBatchReport report;
  report.warnings = request.warnings;
  report.timing.discovery_ms = core::elapsed_ms(discovery_started);
  if (scans.empty()) return std::unexpected(invalid_data_error("GOES ABI discovery returned no scans"));
  // A reference into scans, which must therefore not be changed from here on. Taking the last
  // element relies on the scans being ordered oldest to newest.
  const DiscoveredScan& newest = scans.back();

  report.satellite = satellite_code;
  report.source_bucket = bucket;
  report.abi_product = product_id;
  report.abi_sector = sector_label;
  report.scan_id = newest.scan_id;
  report.scan_time_utc = newest.start_time;
  report.scan_end_time_utc = newest.end_time;
  report.domain = request.domain;
  report.domain_label = request.label;
  report.bounds = {request.bounds.west, request.bounds.east, request.bounds.south, request.bounds.north};
  report.width = request.width;
  report.height = request.height;
  report.products = products.slugs;
  // Lists the object keys of all scans, whereas channel_files further down describes the newest
  // scan alone.
  for (const DiscoveredScan& scan : scans)
    for (const auto& [channel, object] : scan.channel_objects) report.source_keys.push_back(object.key);

  // A caller that already has this scan gets a report with skipped set and ok still true. It
  // returns before any download, render or report file, so artifacts, channel_files and
  // report_path stay empty.
  if (request.skip_scan_id && *request.skip_scan_id == newest.scan_id) {
    report.skipped = true;
    report.generated_at_utc = utc_now();
    report.timing.total_ms = core::elapsed_ms(started);
    return report;
  }

  const auto download_started = std::chrono::steady_clock::now();
  std::vector<std::map<std::uint8_t, DownloadedObject>> downloads;
  // One entry is pushed per scan, in scan order, because the render loop pairs downloads[s] with
  // scans[s].
  for (const DiscoveredScan& scan : scans) {
    auto got = download_scan_channels(agent, bucket, request.cache_dir, scan.channel_objects, products.channels,
                                      request.use_cache);
    if (!got) return std::unexpected(std::move(got.error()));
    downloads.push_back(std::move(*got));
  }
  report.timing.abi_download_ms = core::elapsed_ms(download_started);

  const auto glm_started = std::chrono::steady_clock::now();
  std::optional<GlmFetch> glm;
  // GLM files are fetched only if a product that draws them is among those requested and
  // download_glm allows it; otherwise glm stays empty and the render calls get no folder and an
  // empty file list.
  const bool wants_glm = std::any_of(products.products.begin(), products.products.end(),
                                     [](const GoesProduct& p) { return p.kind == GoesProduct::Kind::GlmFedGeoColor; });
  if (wants_glm && request.download_glm) {
    // Fetched once, relative to the end of the newest scan, and handed to the rendering of all
    // frames.
    auto fetched = fetch_glm_files(agent, bucket, request.cache_dir, newest.end_time, request.glm_lookback_hours,
                                   std::size_t(request.glm_fetch_count), request.use_cache);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    glm = std::move(*fetched);
    for (const DownloadedObject& f : glm->glm_files) report.glm_source_keys.push_back(f.key);
  }
  report.timing.glm_download_ms = core::elapsed_ms(glm_started);

  // Every level is one folder name, whatever the request's texts hold.
  const std::string stamp = scan_time_stamp(newest.start_time);
  // The "sequence_" prefix keeps a multi-scan run out of the folder of a single-scan run with the
  // same newest scan.
  const fs::path run_dir = request.out_dir / "satellite" / satellite_folder_name(satellite_code) /
                           domain_folder_slug(request.domain) / (scans.size() == 1 ? stamp : "sequence_" + stamp);
  VELMOR_TRY_VOID(create_folders(run_dir));

  const auto render_started = std::chrono::steady_clock::now();
  const std::optional<fs::path> glm_dir = glm ? glm->glm_folder : std::nullopt;
  // The files the GLM step selected, read from where it kept them: its folder may hold others.
  std::vector<fs::path> glm_files;
  if (glm)
    for (const DownloadedObject& f : glm->glm_files) glm_files.push_back(f.local_path);
  // With several scans each frame gets a subfolder stamped with its own start time; a single scan
  // renders straight into run_dir.
  for (std::size_t s = 0; s < scans.size(); ++s) {
    fs::path frame_dir = run_dir;
    if (scans.size() > 1) {
      frame_dir /= scan_time_stamp(scans[s].start_time);
      VELMOR_TRY_VOID(create_folders(frame_dir));
    }
    // Artifacts are appended scan by scan, products in request order. Two scans of three products
    // give six artifacts, of which the GIF takes the two showing the first product.
    for (const GoesProduct& product : products.products) {
      auto artifact =
          render_batch_product(product, request, frame_dir, downloads[s], glm_dir, satellite_code, scans[s], glm_files);
      if (!artifact) return std::unexpected(std::move(artifact.error()));
      report.artifacts.push_back(std::move(*artifact));
    }
  }
  // With a single scan the GIF is passed over without an error, and sequence_gif_path stays
  // absent.
  if (request.sequence_gif && scans.size() >= 2) {
    fs::path gif;
    VELMOR_TRY_ASSIGN(gif, write_sequence_gif(report.artifacts, run_dir / "goes_satellite_sequence.gif",
                                              request.sequence_gif_delay_ms));
    report.sequence_gif_path = std::move(gif);
  }
  report.timing.render_ms = core::elapsed_ms(render_started);

  for (const auto& [channel, object] : downloads.back()) {
    ChannelFile file;
    file.key = object.key;
    VELMOR_TRY_ASSIGN(file.url, goes_object_url(bucket, object.key));
    file.size_bytes = object.size_bytes;
    file.last_modified = object.last_modified;
    file.local_path = object.local_path;
    file.cache_hit = object.cache_hit;
    report.channel_files.emplace(channel, std::move(file));
  }
  // The path, time and total are set before writing because the file contains them; total_ms
  // therefore leaves out the time spent writing the report.
  const fs::path report_path = run_dir / "velmor_satellite_report.json";
  report.report_path = report_path;
  report.generated_at_utc = utc_now();
  report.timing.total_ms = core::elapsed_ms(started);
  for (std::string& text : cache_warnings.texts()) report.warnings.push_back(std::move(text));
  VELMOR_TRY_VOID(write_satellite_batch_report(report_path, report));
  return report;
}

}  // namespace velmor::products
