#include "velmor/python/cli/dispatcher.hpp"

#include <algorithm>
#include <array>

#include "velmor/download/unreachable_hosts.hpp"
#include "velmor/products/satellite/batch/bucket.hpp"
#include "velmor/python/cli/capabilities.hpp"
#include "velmor/python/cli/command_options.hpp"
#include "velmor/python/cli/command_settings.hpp"
#include "velmor/python/cli/domain_listing.hpp"
#include "velmor/python/cli/run_outcome.hpp"
#include "velmor/python/handlers.hpp"
#include "velmor/python/lightning_request.hpp"
#include "velmor/python/prepare_data.hpp"
#include "velmor/python/render_maps.hpp"
#include "velmor/python/satellite_requests.hpp"

namespace velmor::python::cli {
namespace {

constexpr std::string_view kVersionText = "velmor 0.5.11\n";

constexpr std::string_view kTopUsage =
    "velmor 0.5.11\n"
    "\n"
    "USAGE:\n"
    "  velmor capabilities\n"
    "  velmor list-domains [--kind country|region|metro|watch-area] [--limit N]\n"
    "  velmor prepare-data --date YYYYMMDD [--model hrrr] [--cycle H] [--forecast-hour H] [--product PRODUCT]\n"
    "  velmor render-maps --date YYYYMMDD [--model hrrr] [--cycle H] [--forecast-hour H] [--domain conus] "
    "[--product PRODUCT] [--out-dir DIR]\n"
    "  velmor render-maps --request request.json\n"
    "  velmor render-lightning [--domain california] [--data-dir DIR] [--out-dir DIR]\n"
    "  velmor render-satellite [--domain pacific_southwest] [--cache-dir DIR] [--out-dir DIR]\n"
    "  velmor sample-point-timeseries --date YYYYMMDD --lat LAT --lon LON [--forecast-hour-end 48]\n"
    "\n"
    "Python API: velmor.agent_capabilities_json(), velmor.list_domains_json(), "
    "velmor.prepare_model_data_json(request_json), velmor.render_maps_json(request_json), "
    "velmor.render_glm_lightning_json(request_json), velmor.render_goes_satellite_json(request_json), "
    "velmor.sample_point_timeseries_json(request_json).\n";

constexpr std::string_view kCapabilitiesUsage =
    "USAGE:\n"
    "  velmor capabilities\n"
    "\n"
    "Prints the capabilities document (JSON): the entry points, every model with its cycles, forecast reach and "
    "products, the domain kinds and count, and the fields of each request.\n";

constexpr std::string_view kListDomainsUsage =
    "USAGE:\n"
    "  velmor list-domains [--kind country|region|metro|watch-area] [--limit N]\n";

constexpr std::string_view kPrepareDataUsage =
    "USAGE:\n"
    "  velmor prepare-data --date YYYYMMDD [--model hrrr] [--cycle H] [--forecast-hour H] [--product PRODUCT]\n"
    "  velmor prepare-data --date YYYYMMDD --forecast-hours 0-2 --products "
    "2m_temperature_10m_winds,2m_dewpoint_10m_winds\n"
    "  velmor prepare-data --request request.json\n"
    "\n"
    "Prepare Data resolves each requested product to its Velmor fetch plan and warms the shared GRIB cache without "
    "rendering PNGs. Options include --source, --cache-dir, and --no-cache.\n"
    "\n"
    "Default cache: velmor_outputs/cache, or VELMOR_CACHE_DIR when set.\n";

constexpr std::string_view kRenderMapsUsage =
    "USAGE:\n"
    "  velmor render-maps --date YYYYMMDD [--model hrrr] [--cycle H] [--forecast-hour H] [--domain conus] "
    "[--product PRODUCT] [--out-dir DIR]\n"
    "  velmor render-maps --request request.json\n"
    "\n"
    "Options include --source, --bounds west,east,south,north, --direct-recipe, --derived-recipe, "
    "--windowed-product, --member N, --stat mean|std|min|max|p10|p50|p90, --place-label-density, --width, "
    "--height, --cache-dir, --no-cache.\n"
    "\n"
    "Default cache: velmor_outputs/cache, or VELMOR_CACHE_DIR when set.\n";

constexpr std::string_view kRenderLightningUsage =
    "USAGE:\n"
    "  velmor render-lightning [--domain california] [--data-dir DIR] [--out-dir DIR]\n"
    "  velmor render-lightning --bounds west,east,south,north [--label NAME]\n"
    "  velmor render-lightning --request request.json\n"
    "\n"
    "Options include --width, --height, --max-age-min, and --high-speed-png.\n"
    "\n"
    "Default GLM data dir: VELMOR_GLM_DIR, KPZ_GLM_DIR, or ~/lightning-test/data/glm.\n";

constexpr std::string_view kSamplePointUsage =
    "USAGE:\n"
    "  velmor sample-point-timeseries --date YYYYMMDD --lat LAT --lon LON [--cycle H] [--forecast-hour-start H] "
    "[--forecast-hour-end H]\n"
    "  velmor sample-point-timeseries --request request.json\n"
    "\n"
    "Options include --model, --source, --forecast-hours comma-list, --variable, --cache-dir, --method "
    "nearest|inverse-distance-4, and --no-cache.\n"
    "\n"
    "Default variables: meteogram-ready T/Td/Tw/RH, wind/gust, QPF, clouds, MSLP, VPD, HDW, fire composite.\n";

// The satellite usage names the bucket the satellite handler really reads by default.
std::string render_satellite_usage() {
  const std::string bucket = products::goes_satellite_bucket(products::parse_goes_satellite("goes19")).value_or("");
  return "USAGE:\n"
         "  velmor render-satellite [--satellite goes19] [--domain pacific_southwest] [--cache-dir DIR] "
         "[--out-dir DIR]\n"
         "  velmor render-satellite --sector full-disk --auto-bounds [--product goes_abi_band_13]\n"
         "  velmor render-satellite --sector meso1 --auto-bounds --sequence-count 8 --sequence-gif "
         "[--product goes_abi_band_13]\n"
         "  velmor render-satellite --bounds west,east,south,north [--label NAME]\n"
         "  velmor render-satellite --request request.json\n"
         "\n"
         "Options include --sector conus|full_disk|meso1|meso2, --auto-bounds, --allow-high-resolution-full-disk, "
         "--sequence-count, --sequence-gif, --product comma-list, --width, --height, --scan-lookback-hours, "
         "--glm-fetch-count, --no-glm, --no-cache, and --high-speed-png.\n"
         "\n"
         "Default ABI source: NOAA " +
         bucket +
         " / ABI-L2-CMIPC. Full-disk defaults avoid high-resolution visible channels unless explicitly allowed. "
         "Raw NetCDF cache defaults to velmor_outputs/cache or VELMOR_CACHE_DIR.\n";
}

bool wants_help(std::span<const std::string> words) {
  return std::any_of(words.begin(), words.end(), [](const std::string& w) { return w == "--help" || w == "-h"; });
}

// Prints the report with one newline; a handler error becomes the command's message. A report
// of a run that produced nothing (by `nothing_produced`) ends with exit code 1 and its cause.
CliOutcome print_report(const HandlerResult& result, const CliPrinter& print,
                        NothingProducedCheck nothing_produced = nullptr) {
  if (!result) return {handler_error_message(result.error())};
  std::string line = *result;
  line += '\n';
  print(line);
  if (nothing_produced != nullptr) {
    if (auto blocker = nothing_produced(*result)) return {1, std::move(*blocker)};
  }
  return {0};
}

template <class Record, class Handler>
CliOutcome run_request_command(std::span<const std::string> words, std::string_view usage,
                               CliResult<Record> (*read)(std::span<const std::string>), const Handler& handler,
                               const CliPrinter& print, std::optional<SettingsOf> settings = std::nullopt,
                               NothingProducedCheck nothing_produced = nullptr) {
  if (wants_help(words)) {
    print(usage);
    return {0};
  }
  auto record = read(words);
  if (!record) return {std::move(record.error())};
  // The settings the command depends on, once and before any work.
  if (settings) {
    if (auto bad = invalid_command_setting(*settings)) return {std::move(*bad)};
  }
  // A host given up on stays so for the rest of the command: every hour, family and channel.
  const download::UnreachableHostsScope unreachable_hosts;
  return print_report(handler(*record), print, nothing_produced);
}

}  // namespace

std::string handler_error_message(const HandlerError& error) {
  return (error.kind == HandlerError::Kind::Value ? "ValueError: " : "RuntimeError: ") + error.message;
}

std::string_view version_text() { return kVersionText; }
std::string_view top_usage_text() { return kTopUsage; }

CliHandlers default_cli_handlers() {
  CliHandlers h;
  h.prepare_model_data = run_prepare_model_data_request;
  h.sample_point_timeseries = run_sample_point_timeseries_request;
  h.render_maps = run_render_maps_request;
  h.render_glm_lightning = run_render_glm_lightning_request;
  h.render_goes_satellite = run_render_goes_satellite_request;
  return h;
}

CliOutcome run_cli(std::span<const std::string> words, const CliHandlers& handlers, const CliPrinter& print) {
  if (words.size() < 2) {
    print(kTopUsage);
    return {0};
  }
  const std::string& command = words[1];
  const std::span<const std::string> rest = words.subspan(2);
  if (command == "-h" || command == "--help" || command == "help") {
    print(kTopUsage);
    return {0};
  }
  if (command == "-V" || command == "--version" || command == "version") {
    print(kVersionText);
    return {0};
  }
  if (command == "capabilities") {
    // Asked for help, the command shows its usage like every other command, not the document.
    if (wants_help(rest)) {
      print(kCapabilitiesUsage);
      return {0};
    }
    return print_report(build_capabilities_document(), print);
  }
  if (command == "list-domains" || command == "domains") {
    if (wants_help(rest)) {
      print(kListDomainsUsage);
      return {0};
    }
    auto options = parse_list_domains_options(rest);
    if (!options) return {std::move(options.error())};
    return print_report(list_domains_document(options->kind, options->limit), print);
  }
  if (command == "prepare-data" || command == "prepare-model-data" || command == "fetch")
    return run_request_command(rest, kPrepareDataUsage, parse_prepare_data_options, handlers.prepare_model_data, print,
                               SettingsOf::ModelRun, prepare_data_nothing_produced);
  if (command == "render-maps" || command == "render-map")
    return run_request_command(rest, kRenderMapsUsage, parse_render_maps_options, handlers.render_maps, print,
                               SettingsOf::MapRun, render_maps_nothing_produced);
  if (command == "render-lightning" || command == "render-glm-lightning" || command == "lightning")
    return run_request_command(rest, kRenderLightningUsage, parse_render_lightning_options,
                               handlers.render_glm_lightning, print);
  if (command == "render-satellite" || command == "render-goes-satellite" || command == "satellite") {
    const std::string usage = render_satellite_usage();
    return run_request_command(rest, usage, parse_render_satellite_options, handlers.render_goes_satellite, print,
                               SettingsOf::Satellite);
  }
  if (command == "sample-point-timeseries" || command == "point-timeseries" || command == "meteogram-data")
    return run_request_command(rest, kSamplePointUsage, parse_sample_point_options, handlers.sample_point_timeseries,
                               print, SettingsOf::ModelRun, point_timeseries_nothing_produced);
  return {"unknown command '" + command + "'"};
}

}  // namespace velmor::python::cli
