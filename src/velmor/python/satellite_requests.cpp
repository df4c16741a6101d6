/*
 * Turns parsed satellite requests into the options of two kinds of run, makes the run and hands
 * back its report as JSON text. Each path has the same stages: a read function parses the
 * arguments, an options function settles the area and the defaults, and a run function calls the
 * products layer. What the options functions refuse is returned as a value error before any run
 * starts, while failures of the run or of the report writer become runtime errors. The two paths
 * share the cache switch rule and the area helpers, but some of their defaults differ, so a change
 * to one does not carry over to the other.
 */
#include "velmor/python/satellite_requests.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "velmor/core/text.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/products/satellite/batch/report.hpp"
#include "velmor/products/satellite/batch/satellite_batch.hpp"
#include "velmor/products/satellite/catalogue.hpp"
#include "velmor/products/satellite/goes/names.hpp"
#include "velmor/products/satellite/native_sequence/runner.hpp"
#include "velmor/python/lightning_request.hpp"
#include "velmor/python/native_sequence_report.hpp"
#include "velmor/python/request_areas.hpp"
#include "velmor/python/request_warnings.hpp"

namespace velmor::python {
namespace {

// Compares exactly, so callers pass text that has already been through trim_lowercase; the word
// lists hold lower-case spellings only.
template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

constexpr std::array<std::string_view, 7> kFullDiskWords = {"f",        "fd",        "full",     "fulldisk",
                                                            "fulldisc", "full_disk", "full_disc"};
constexpr std::array<std::string_view, 4> kMeso2Words = {"m2", "meso2", "mesoscale2", "mesoscale_2"};
// A bare "meso" or "mesoscale" counts as the first mesoscale sector; the second needs its number.
constexpr std::array<std::string_view, 6> kMeso1Words = {"m1",        "meso",       "meso1",
                                                         "mesoscale", "mesoscale1", "mesoscale_1"};

// The area of a satellite request; errors are the area rules' own ValueError texts.
std::expected<MapDomain, std::string> satellite_area(const RenderGoesSatelliteRequestJson& request) {
  // Explicit bounds win over both domain and sector; a domain given beside them only supplies the
  // slug, "custom" when there is none.
  if (request.bounds) return custom_bounds_domain(request.domain.value_or("custom"), *request.bounds);
  // The sector decides the area only when no domain is named. A sector such as "conus" fails the
  // test and falls through to the default domain.
  if (!request.domain && request.sector && is_full_disk_or_meso_sector(*request.sector)) {
    // A whole sector: its slug from the sector word, the globe's box; the batch narrows it.
    const std::string word = trim_lowercase(*request.sector);
    // The last branch needs no test because the guard above admits just the three word lists. A
    // fourth list added to is_full_disk_or_meso_sector would land here as goes_mesoscale_1 unless
    // it gets its own branch.
    const char* slug = one_of(word, kFullDiskWords) ? "goes_full_disk"
                       : one_of(word, kMeso2Words)  ? "goes_mesoscale_2"
                                                    : "goes_mesoscale_1";
    return MapDomain{slug, {-180.0, 180.0, -75.0, 75.0}};
  }
  const std::string name = request.domain.value_or("pacific_southwest");
  // The default box is fixed and keeps the name as it was given, letter case and all; only
  // the folder names are normalised, by the batch.
  if (trim_lowercase(name) == "pacific_southwest") return MapDomain{name, {-127.0, -111.0, 30.0, 44.5}};
  return lookup_bounded_domain(name);
}

// The satellite, the sector and the products of a batch, read before any work: a word none of
// them takes is the caller's mistake, told with the words it could have been.
std::expected<void, std::string> check_batch_names(const products::SatelliteBatchRequest& b) {
  if (auto bucket = products::batch_bucket(b.satellite); !bucket) {
    static constexpr std::string_view kSatellites[] = {"goes16", "goes17", "goes18", "goes19"};
    std::string word = core::ascii_lower(core::trim_unicode_space(b.satellite));
    // Hyphens are dropped so that the word compares with the accepted spellings: " GOES-20 "
    // becomes "goes20", which is close to "goes16" and its neighbours.
    std::erase(word, '-');
    // A bucket name that cannot be one says why; an unknown word lists the satellites.
    const std::string message = with_echoed_name(bucket.error().message(), b.satellite);
    // This depends on the exact opening of the message from batch_bucket. If that wording changes,
    // the early return is taken and the caller no longer sees the list of satellites.
    if (!message.starts_with("unsupported GOES satellite: ")) return std::unexpected(message);
    return std::unexpected(with_accepted_words(message, word, kSatellites) + " (or the name of a GOES bucket)");
  }
  // The product id is worked out from the whole batch, so abi_product and sector must already be
  // set in it. An absent sector is echoed as empty text.
  auto product_id = products::batch_abi_product_id(b);
  if (!product_id) {
    static constexpr std::string_view kSectors[] = {"conus", "full_disk", "meso1", "meso2"};
    return std::unexpected(
        with_echoed_name(product_id.error().message(), core::trim_unicode_space(b.sector.value_or(""))) +
        did_you_mean_note(trim_lowercase(b.sector.value_or("")), kSectors));
  }
  const std::vector<std::string> slugs = products::all_goes_product_slugs();
  // The views point into the strings of slugs, which must stay alive and unchanged while the loop
  // below uses them.
  const std::vector<std::string_view> views(slugs.begin(), slugs.end());
  // Stops at the first name that does not parse, so one refusal names one product. An empty list
  // passes.
  for (const std::string& text : b.products) {
    auto product = products::parse_goes_product(text);
    if (product) continue;
    // The sixteen bands by their range, the composites by name.
    std::string refusal =
        with_echoed_name(product.error().message(), text) + did_you_mean_note(trim_lowercase(text), views);
    refusal += "; expected goes_abi_band_01 to goes_abi_band_16";
    for (const std::string& slug : slugs) {
      if (slug.starts_with("goes_abi_band_")) continue;
      refusal += (slug == slugs.front() ? " or one of " : ", ") + slug;
    }
    return std::unexpected(std::move(refusal));
  }
  return {};
}

// An unset optional equals neither true nor false, so with both switches absent the cache is on.
// Either switch alone can turn it off: use_cache true together with no_cache true gives off.
bool cache_on(const std::optional<bool>& use_cache, const std::optional<bool>& no_cache) {
  return !(use_cache == false || no_cache == true);
}

}  // namespace

bool is_full_disk_or_meso_sector(std::string_view sector) {
  const std::string word = trim_lowercase(sector);
  return one_of(word, kFullDiskWords) || one_of(word, kMeso2Words) || one_of(word, kMeso1Words);
}

// Checks run in a fixed order, and the first failure is the one reported: the area, then the flash
// age window, then the names. The names come last because check_batch_names reads the filled
// batch, defaults included.
std::expected<products::SatelliteBatchRequest, HandlerError> goes_satellite_batch_request(
    const RenderGoesSatelliteRequestJson& request) {
  auto area = satellite_area(request);
  if (!area) return std::unexpected(HandlerError::value(area.error()));
  if (auto window = check_flash_age_window(request.glm_max_age_min, "glm_max_age_min"); !window)
    return std::unexpected(HandlerError::value(std::move(window.error())));
  products::SatelliteBatchRequest b;
  b.satellite = request.satellite.value_or(std::string(kDefaultGoesSatellite));
  b.abi_product = request.abi_product.value_or("ABI-L2-CMIPC");
  b.sector = request.sector;
  b.domain = area->slug;
  // The label follows the settled slug rather than the request's domain, so a full-disk request
  // without a label is labelled from "goes_full_disk".
  b.label = request.label ? *request.label : domain_label_for_slug(area->slug);
  b.bounds = area->bounds;
  b.out_dir = request.out_dir.value_or("velmor_outputs");
  b.cache_dir = request.cache_dir ? *request.cache_dir : default_cache_root();
  // Only an absent list means every product; a list that is present but empty is kept empty.
  b.products = request.products ? *request.products : products::all_goes_product_slugs();
  b.skip_scan_id = request.skip_scan_id;
  b.width = request.width.value_or(1400);
  b.height = request.height.value_or(1100);
  b.scan_lookback_hours = request.scan_lookback_hours.value_or(6);
  b.discovery_retries = request.discovery_retries.value_or(2);
  b.retry_sleep_ms = request.retry_sleep_ms.value_or(20000);
  b.glm_fetch_count = request.glm_fetch_count.value_or(90);
  b.glm_lookback_hours = request.glm_lookback_hours.value_or(3);
  b.glm_max_age_min = request.glm_max_age_min.value_or(30.0);
  // A count of 0 is raised to 1, the same as leaving it out.
  b.sequence_count = std::max<std::uint64_t>(request.sequence_count.value_or(1), 1);
  b.sequence_gif = request.sequence_gif.value_or(false);
  b.sequence_gif_delay_ms = request.sequence_gif_delay_ms.value_or(180);
  b.use_cache = cache_on(request.use_cache, request.no_cache);
  // Same rule as cache_on: on unless one of the two switches clearly says off.
  b.download_glm = !(request.download_glm == false || request.no_glm == true);
  // An explicit value wins, even false. Otherwise the sector word alone decides, also when bounds
  // or a domain settled the box above.
  b.auto_bounds = request.auto_bounds ? *request.auto_bounds
                                      : request.sector.has_value() && is_full_disk_or_meso_sector(*request.sector);
  b.allow_high_resolution_full_disk = request.allow_high_resolution_full_disk.value_or(false);
  // high_speed_png set to true overrides png_compression; false or unset leaves the choice to
  // png_compression, and then to Fast.
  b.png_compression = request.high_speed_png == true ? render::PngCompression::Fast
                                                     : request.png_compression.value_or(render::PngCompression::Fast);
  b.warnings = request.warnings;
  if (auto named = check_batch_names(b); !named) return std::unexpected(HandlerError::value(std::move(named.error())));
  return b;
}

// Refusals from goes_satellite_batch_request pass through with their own error kind; only the
// batch and the report text are wrapped as runtime errors.
HandlerResult run_render_goes_satellite_request(const RenderGoesSatelliteRequestJson& request) {
  auto batch_request = goes_satellite_batch_request(request);
  if (!batch_request) return std::unexpected(std::move(batch_request.error()));
  auto report = products::render_goes_satellite_batch(*batch_request);
  if (!report) return std::unexpected(HandlerError::runtime(report.error().message()));
  auto text = products::satellite_batch_report_json(*report);
  if (!text) return std::unexpected(HandlerError::runtime(text.error().message()));
  return std::move(*text);
}

// Applies no defaults and judges no names: an unknown satellite word is still plain text here and
// is refused later by check_batch_names.
std::expected<RenderGoesSatelliteRequestJson, HandlerError> read_render_goes_satellite_args(const RequestArgs& args) {
  return read_request_record(parse_render_goes_satellite_request(args.request_json), "render-goes-satellite",
                             args.request_json);
}

std::expected<products::NativeSequenceOptions, HandlerError> goes_native_sequence_options(
    const RenderGoesNativeSequenceRequestJson& request) {
  std::array<double, 4> box{};
  if (request.bounds) {
    // The size is tested before the copy because box has exactly four slots; a longer list would
    // write past its end and a shorter one would leave zeros as edges.
    if (request.bounds->size() != 4)
      return std::unexpected(HandlerError::value("bounds must be [west, east, south, north]"));
    std::copy(request.bounds->begin(), request.bounds->end(), box.begin());
  } else {
    // The order is that of bounds and of the slots in box: west, east, south, north. When several
    // edges are missing, the first in this order is named. Edges sent along with bounds are
    // ignored.
    const std::pair<const std::optional<double>*, const char*> edges[] = {
        {&request.west, "west"}, {&request.east, "east"}, {&request.south, "south"}, {&request.north, "north"}};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!*edges[i].first)
        return std::unexpected(
            HandlerError::value(std::string(edges[i].second) + " is required when bounds is omitted"));
      box[i] = **edges[i].first;
    }
  }
  // Both forms of the box meet here, so the longitude rule covers either one. Slots 0 and 1 are
  // west and east; the latitudes are not tested at this point.
  if (auto on_globe = check_bounds_longitudes(box[0], box[1], request.bounds ? "bounds" : ""); !on_globe)
    return std::unexpected(HandlerError::value(std::move(on_globe.error())));
  products::NativeSequenceOptions o;
  // This default differs from kDefaultGoesSatellite, which the batch path uses.
  o.satellite = request.satellite.value_or("goes19");
  o.abi_product = request.abi_product.value_or("ABI-L2-CMIPC");
  o.abi_sector = request.abi_sector;
  o.product = request.product.value_or("geocolor");
  o.domain_slug = request.domain_slug.value_or("native_crop");
  // Reads o.domain_slug, so it must come after the slug has been settled.
  o.domain_label = request.domain_label ? *request.domain_label : domain_label_for_slug(o.domain_slug);
  o.bounds = box;
  o.out_dir = request.out_dir.value_or("velmor_outputs");
  o.cache_dir = request.cache_dir ? *request.cache_dir : default_cache_root();
  o.start_time_utc = request.start_time_utc;
  o.end_time_utc = request.end_time_utc;
  o.latest_count = std::size_t(std::max<std::uint64_t>(request.latest_count.value_or(1), 1));
  o.min_step_minutes = request.min_step_minutes;
  o.max_width = request.max_width;
  o.max_height = request.max_height;
  o.downsample = request.downsample.value_or(1.0);
  o.download_workers = std::size_t(request.download_workers.value_or(8));
  o.render_workers = std::size_t(request.render_workers.value_or(0));
  o.retry_sleep_ms = request.retry_sleep_ms.value_or(10000);
  // A lookback of 0 hours becomes 1 here, whereas the batch path keeps a 0 as given.
  o.scan_lookback_hours = std::max<std::uint32_t>(request.scan_lookback_hours.value_or(6), 1);
  o.discovery_retries = request.discovery_retries.value_or(1);
  o.use_cache = cache_on(request.use_cache, request.no_cache);
  // Without either setting this path uses Default, not the Fast of the batch path.
  o.png_compression = request.high_speed_png == true
                          ? render::PngCompression::Fast
                          : request.png_compression.value_or(render::PngCompression::Default);
  return o;
}

HandlerResult run_render_goes_native_sequence_request(const RenderGoesNativeSequenceRequestJson& request) {
  auto options = goes_native_sequence_options(request);
  if (!options) return std::unexpected(std::move(options.error()));
  // Created before the run, and it must outlive it, since the report writer holds a pointer to it.
  const core::WarningCollector cache_warnings(options->cache_dir);
  auto report =
      products::render_goes_native_sequence(*options, native_sequence_report_writer(request.warnings, &cache_warnings));
  if (!report) return std::unexpected(HandlerError::runtime(report.error().message()));
  // Built after the run, when the collector has its texts: the request's warnings first, then
  // those of the cache.
  std::vector<std::string> warnings = request.warnings;
  for (std::string& text : cache_warnings.texts()) warnings.push_back(std::move(text));
  auto text = native_sequence_report_json(*report, warnings);
  if (!text) return std::unexpected(HandlerError::runtime(text.error().message()));
  return std::move(*text);
}

// A bounds list of three numbers still passes here; goes_native_sequence_options refuses it.
std::expected<RenderGoesNativeSequenceRequestJson, HandlerError> read_render_goes_native_sequence_args(
    const RequestArgs& args) {
  return read_request_record(parse_render_goes_native_sequence_request(args.request_json),
                             "render-goes-native-sequence", args.request_json);
}

}  // namespace velmor::python
