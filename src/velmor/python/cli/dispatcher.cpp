/*
 * Runs one command line from its words to a CliOutcome: it picks the command, prints a usage text
 * or report through the given printer, and returns an exit code or a failure message, with notes,
 * for the caller to write. The request commands share one path, run_request_command, which reads
 * the options into a record, checks the settings, calls the handler and passes its result to
 * print_report. There the callbacks of a command decide whether a finished run counts as having
 * produced nothing and what it left out. The handlers come in as a parameter, so the dispatch does
 * not depend on the default set.
 */
#include "velmor/python/cli/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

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
#include "velmor/python/request_warnings.hpp"
#include "velmor/python/satellite_requests.hpp"

namespace velmor::python::cli {
namespace {

// The same version stands in the first line of kTopUsage and in kPackageVersion. They are separate
// literals, so they have to be changed together.
constexpr std::string_view kVersionText = "velmor 0.5.11\n";

// Plain text, not derived from the handlers: a changed default, option or command name has to be
// changed here by hand. The exit codes it promises are the ones handler_error_code and
// print_report give.
constexpr std::string_view kTopUsage =
    "velmor 0.5.11\n"
    "\n"
    "USAGE:\n"
    "  velmor capabilities\n"
    "  velmor list-domains [--kind country|region|metro|route] [--limit N]\n"
    "  velmor prepare-data --date YYYYMMDD [--model hrrr] [--cycle H] [--forecast-hour H] [--product PRODUCT] "
    "[--forecast-hours 0-6,12]\n"
    "  velmor render-maps --date YYYYMMDD [--model hrrr] [--cycle H] [--forecast-hour H] [--domain conus] "
    "[--product PRODUCT] [--out-dir DIR]\n"
    "  velmor render-maps --request request.json\n"
    "  velmor render-lightning [--domain california] [--data-dir DIR] [--out-dir DIR]\n"
    "  velmor render-satellite [--domain pacific_southwest] [--cache-dir DIR] [--out-dir DIR]\n"
    "  velmor sample-point-timeseries --date YYYYMMDD --lat LAT --lon LON [--forecast-hour-end H] "
    "[--forecast-hours 0,6,12]\n"
    "\n"
    "Without --cycle a command uses the newest run the data server publishes; the default source is nomads (see "
    "--help of each command for what it does by default). Exit codes: 0 done, 1 the work failed or produced "
    "nothing, 2 the request was refused before any work.\n"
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
    "products, the domain kinds and count, and the fields of each request. It takes no options.\n";

constexpr std::string_view kListDomainsUsage =
    "USAGE:\n"
    "  velmor list-domains [--kind country|region|metro|route] [--limit N]\n"
    "\n"
    "By default lists every built-in domain of every kind (JSON).\n";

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
    "By default: model hrrr, the newest run of the date (without --cycle), forecast hour 0, the model's default "
    "product, from the source where the newest run was found, or with --cycle from each of the model's sources in "
    "turn until one has the file (for hrrr nomads, read whole, then the buckets aws, google and azure); --source "
    "names one.\n"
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
    "By default: model hrrr, the newest run of the date (without --cycle), forecast hour 0, domain conus, the "
    "model's default product (for hrrr 2 m temperature with 10 m winds), 1400x1100 PNGs under velmor_outputs/maps, "
    "source nomads (read whole; the buckets --source aws|google are read by .idx byte ranges).\n"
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
    "By default maps the flashes of the last 30 minutes in the GLM files of the data dir over california, "
    "1500x1300, under velmor_outputs.\n"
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
    "Default variables: meteogram-ready T/Td/Tw/RH, wind/gust, QPF, clouds, MSLP, VPD, HDW, fire composite.\n"
    "\n"
    "By default: model hrrr, the newest run of the date (without --cycle), hours from 0 to the run's end (at most "
    "48), nearest grid point, source nomads.\n";

// The satellite usage names the bucket the satellite handler really reads by default.
std::string render_satellite_usage() {
  // Looked up at each call, not written into the text, so it follows kDefaultGoesSatellite. If the
  // lookup has no value the name is left blank and the usage is still printed.
  const std::string bucket =
      products::goes_satellite_bucket(products::parse_goes_satellite(std::string(kDefaultGoesSatellite))).value_or("");
  return "USAGE:\n"
         "  velmor render-satellite [--satellite " +
         std::string(kDefaultGoesSatellite) +
         "] [--domain pacific_southwest] [--cache-dir DIR] "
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
         "Raw NetCDF cache defaults to velmor_outputs/cache or VELMOR_CACHE_DIR.\n"
         "\n"
         "By default draws every product of the newest CONUS scan over pacific_southwest, 1400x1100, with GLM "
         "flashes, under velmor_outputs.\n";
}

// The commands as the usage names them; the aliases run them too.
constexpr std::string_view kCommands[] = {
    "capabilities",     "list-domains",     "prepare-data",           "render-maps",
    "render-lightning", "render-satellite", "sample-point-timeseries"};
// Starts with a blank because it is appended directly to a finished message.
constexpr std::string_view kSeeHelp = " (velmor --help shows the usage)";

// Looks at every word, wherever it stands, so `render-maps --date --help` shows the usage and does
// not take "--help" for the date. Help thus wins over any mistake in the other options.
bool wants_help(std::span<const std::string> words) {
  return std::any_of(words.begin(), words.end(), [](const std::string& w) { return w == "--help" || w == "-h"; });
}

// Prints the report with one newline; a handler error becomes the command's message. A report
// of a run that produced nothing (by `nothing_produced`) ends with exit code 1 and its cause.
CliOutcome print_report(const HandlerResult& result, const CliPrinter& print,
                        NothingProducedCheck nothing_produced = nullptr, LeftOutList left_out = nullptr) {
  if (!result) {
    // The outcome's value holds either a message or an exit code. Here it is the message, so the
    // exit code travels separately in failure_code, and nothing goes to the printer.
    CliOutcome failed{handler_error_message(result.error())};
    failed.failure_code = handler_error_code(result.error());
    // Only the wording is replaced. The exit code was set from the error's kind just above and
    // stays as it is.
    if (auto told = network_failure_text(std::get<std::string>(failed.value))) failed.value = std::move(*told);
    return failed;
  }
  // A copy, because the callbacks below read the report again and should get it without the added
  // newline.
  std::string line = *result;
  line += '\n';
  print(line);
  if (nothing_produced != nullptr) {
    // The report has been printed by now even if the run produced nothing; the blocker adds the
    // exit code 1 and becomes the outcome's note.
    if (auto blocker = nothing_produced(*result)) {
      // A map run that drew nothing still names every other product it left out, each once: a
      // product the request alone ruled out is not hidden behind the first blocker of the
      // others. Hours are not listed: the failure line already says the run or hour is missing.
      CliOutcome failed{1, std::move(*blocker)};
      if (left_out != nullptr) {
        for (std::string& line : left_out(*result)) {
          const std::size_t at = line.find(": ");
          // Keeps only lines with " not drawn" before the first ": ". In "cape not drawn: no
          // field" they stand at 4 and 14, so the line passes. Without " not drawn" the search
          // gives npos, which is greater than any position, and the line is skipped.
          if (at == std::string::npos || line.find(" not drawn") > at) continue;
          // Compares the cause alone, the text after ": ", with the first blocker. In the example
          // above that is "no field", and if the note already contains it the line would tell
          // nothing new.
          if (failed.note->find(std::string_view(line).substr(at + 2)) == std::string::npos)
            failed.notes.push_back(std::move(line));
        }
      }
      return failed;
    }
  }
  // Partial work still ends with 0; what is missing shows only in the notes.
  CliOutcome done{0};
  // A run that produced part of what was asked says what it left out.
  if (left_out != nullptr) done.notes = left_out(*result);
  return done;
}

// A refusal of a request made from options names what the user typed: the option, not the
// request key the module's callers write.
std::string in_option_words(std::string message) {
  struct Whole {
    std::string_view ending, said;
  };
  // Matched at the end of the message, and the whole message is replaced, so whatever name stands
  // before " request requires" is dropped with it.
  static constexpr Whole kWhole[] = {
      {" request requires date_yyyymmdd", "missing --date YYYYMMDD (the run's date)"},
      {" request requires point={lat_deg,lon_deg} or lat/lon", "missing --lat LAT and --lon LON (the point)"},
  };
  // A match in this table or the next one returns at once. Only a message that none of the special
  // cases claims reaches the key replacement at the end.
  for (const Whole& w : kWhole)
    if (message.ends_with(w.ending)) return std::string(w.said);
  // A point out of range is told by the option that gave it.
  struct Lead {
    std::string_view starts, option;
  };
  // Both the start and " is outside " must be present. For "latitude 95 is outside ..." the nine
  // characters of "latitude " are cut off and the option put in front, which gives "--lat 95 is
  // outside ...".
  static constexpr Lead kLeads[] = {{"latitude ", "--lat "},
                                    {"longitude ", "--lon "},
                                    {"bounds west ", "--bounds west "},
                                    {"bounds east ", "--bounds east "}};
  for (const Lead& l : kLeads)
    if (message.starts_with(l.starts) && message.find(" is outside ") != std::string::npos)
      return std::string(l.option) + message.substr(l.starts.size());
  // A domain name that is none is told by the option that named it.
  if (message.starts_with("unknown bounded domain '")) {
    // Only the leading words change: "unknown bounded domain 'x'" becomes "unknown --domain 'x'",
    // with the quoted name kept.
    message.replace(0, std::string_view("unknown bounded domain").size(), "unknown --domain");
    // Searches from the end, so the hint at the back of the message is preferred to the same text
    // inside the quoted name at the front.
    if (const std::size_t at = message.rfind("bounds=[west,east,south,north]"); at != std::string::npos)
      message.replace(at, std::string_view("bounds=[west,east,south,north]").size(), "--bounds west,east,south,north");
    return message;
  }
  struct Key {
    std::string_view key, option;
  };
  // The order matters because all keys are applied in turn to the same message. With "max_age_min"
  // first, "glm_max_age_min" would turn into "glm_--max-age-min". Once replaced, the text has
  // hyphens and the shorter key no longer finds it.
  static constexpr Key kKeys[] = {
      {"place_label_density", "--place-label-density"},
      {"source_mode", "--source-mode"},
      {"output_width", "--width"},
      {"output_height", "--height"},
      {"forecast_hour_start", "--forecast-hour-start"},
      {"forecast_hour_end", "--forecast-hour-end"},
      // The longer key first: the other is a part of it.
      {"glm_max_age_min", "--glm-max-age-min"},
      {"max_age_min", "--max-age-min"},
  };
  for (const Key& k : kKeys) {
    for (std::size_t at = message.find(k.key); at != std::string::npos; at = message.find(k.key, at)) {
      message.replace(at, k.key.size(), k.option);
      // Moves past the inserted option, so the search goes on behind it and cannot match inside
      // its own replacement.
      at += k.option.size();
    }
  }
  return message;
}

// Tells whether the user supplied the request as JSON. The keys in a message are then the user's
// own words and must not be turned into options.
bool from_request_text(std::span<const std::string> words) {
  return std::any_of(words.begin(), words.end(),
                     [](const std::string& w) { return w == "--request" || w == "--request-json"; });
}

// The request's warnings (unknown keys, options a request file replaces), on standard error
// before the work starts.
void print_request_warnings(std::span<const std::string> warnings) {
  // Written directly and not put into the outcome's notes, because cli_main_body writes those only
  // after the run is over.
  for (const std::string& text : warnings) std::fprintf(stderr, "velmor: warning: %s\n", text.c_str());
  // cli_main_body writes to the descriptor itself, past the C stream, so text still buffered here
  // could otherwise appear after its lines.
  std::fflush(stderr);
}

// The order of the steps is part of the behaviour. Help comes first, so it works beside missing or
// bad options; the warnings come before the settings check, so they show even when a setting is
// refused; the handler comes last, so a refusal costs no work. Refusals returned here leave
// failure_code at its default. A command without `settings` skips that check, and one without the
// two callbacks ends with 0 whenever its handler returns a report.
template <class Record, class Handler>
CliOutcome run_request_command(std::span<const std::string> words, std::string_view usage,
                               CliResult<Record> (*read)(std::span<const std::string>), const Handler& handler,
                               const CliPrinter& print, std::optional<SettingsOf> settings = std::nullopt,
                               NothingProducedCheck nothing_produced = nullptr, LeftOutList left_out = nullptr) {
  if (wants_help(words)) {
    print(usage);
    return {0};
  }
  auto record = read(words);
  if (!record) return {std::move(record.error())};
  print_request_warnings(record->warnings);
  // The settings the command depends on, once and before any work.
  if (settings) {
    if (auto bad = invalid_command_setting(*settings)) return {std::move(*bad)};
  }
  // A host given up on stays so for the rest of the command: every hour, family and channel.
  const download::UnreachableHostsScope unreachable_hosts;
  // The handler runs to its end before print_report starts, so the report is printed in one piece
  // after the work. The call has to stay within the lifetime of unreachable_hosts, which lasts
  // until this function returns.
  CliOutcome outcome = print_report(handler(*record), print, nothing_produced, left_out);
  // Only failure messages are reworded; the notes of a finished run are left alone. A message
  // about "output_width" says "--width" when the request came from options and keeps the key when
  // it came from "--request".
  if (auto* message = std::get_if<std::string>(&outcome.value); message && !from_request_text(words))
    *message = in_option_words(std::move(*message));
  return outcome;
}

}  // namespace

std::string handler_error_message(const HandlerError& error) { return error.message; }

// An error of kind Value means the request itself was refused and gives 2; every other kind counts
// as failed work and gives 1.
int handler_error_code(const HandlerError& error) { return error.kind == HandlerError::Kind::Value ? 2 : 1; }

std::string_view version_text() { return kVersionText; }
std::string_view top_usage_text() { return kTopUsage; }

// Holds the request commands only. The documents of `capabilities` and `list-domains` are built by
// run_cli itself and cannot be replaced through this record.
CliHandlers default_cli_handlers() {
  CliHandlers h;
  h.prepare_model_data = run_prepare_model_data_request;
  h.sample_point_timeseries = run_sample_point_timeseries_request;
  h.render_maps = run_render_maps_request;
  h.render_glm_lightning = run_render_glm_lightning_request;
  h.render_goes_satellite = run_render_goes_satellite_request;
  return h;
}

// Expects the program name in words[0] and the command in words[1], so the size is checked before
// either is used. Each branch compares the command with its exact spellings and returns; a word
// that matches none falls through to the refusal at the end.
CliOutcome run_cli(std::span<const std::string> words, const CliHandlers& handlers, const CliPrinter& print) {
  // A command is needed: without one there is nothing to do, a usage error as a missing value is.
  if (words.size() < 2) return {with_accepted_words("missing command", "", kCommands) + std::string(kSeeHelp)};
  const std::string& command = words[1];
  const std::span<const std::string> rest = words.subspan(2);
  // "help render-maps" is "render-maps --help"; "help" alone, the top-level usage.
  if (command == "help" && !rest.empty()) {
    // Only the first word after "help" is kept: `help render-maps extra` runs as `render-maps
    // --help`. `help help` is rewritten twice, first to `help --help` and then to `--help --help`,
    // and ends at the top-level usage. The vector lives until the inner call returns, so the spans
    // into it stay valid.
    const std::vector<std::string> asked = {words[0], rest.front(), "--help"};
    return run_cli(asked, handlers, print);
  }
  // "help" arrives here only when no word follows it, as the branch above takes the other case.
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
    // It takes nothing: a word given is a mistake, refused as every command refuses one.
    if (!rest.empty())
      return {"unknown capabilities option '" + echoed_name(rest.front()) + "'; capabilities takes no options"};
    // The plain string converts to a successful HandlerResult. With no callbacks passed,
    // print_report just adds the newline and returns 0.
    return print_report(build_capabilities_document(), print);
  }
  // Does not go through run_request_command, as there is no request record behind it: "--request",
  // request warnings and the settings check do not apply.
  if (command == "list-domains" || command == "domains") {
    if (wants_help(rest)) {
      print(kListDomainsUsage);
      return {0};
    }
    auto options = parse_list_domains_options(rest);
    if (!options) return {std::move(options.error())};
    return print_report(list_domains_document(options->kind, options->limit), print);
  }
  // Whichever alias was typed, an unknown option is reported under "prepare-data", because
  // parse_prepare_data_options passes that fixed name to the walk. The same holds for the aliases
  // of the other request commands.
  if (command == "prepare-data" || command == "prepare-model-data" || command == "fetch")
    return run_request_command(rest, kPrepareDataUsage, parse_prepare_data_options, handlers.prepare_model_data, print,
                               SettingsOf::ModelRun, prepare_data_nothing_produced, prepare_data_left_out);
  // MapRun checks the same settings as ModelRun and the worker counts as well, which is why the
  // two commands do not share one value.
  if (command == "render-maps" || command == "render-map")
    return run_request_command(rest, kRenderMapsUsage, parse_render_maps_options, handlers.render_maps, print,
                               SettingsOf::MapRun, render_maps_nothing_produced, render_maps_left_out);
  // Passes neither settings nor callbacks, so no setting is checked up front and a report from the
  // handler ends with 0, whatever it says.
  if (command == "render-lightning" || command == "render-glm-lightning" || command == "lightning")
    return run_request_command(rest, kRenderLightningUsage, parse_render_lightning_options,
                               handlers.render_glm_lightning, print);
  if (command == "render-satellite" || command == "render-goes-satellite" || command == "satellite") {
    // Kept in a local because run_request_command takes only a view of it. The text is put
    // together on every run of the command, not just for "--help".
    const std::string usage = render_satellite_usage();
    return run_request_command(rest, usage, parse_render_satellite_options, handlers.render_goes_satellite, print,
                               SettingsOf::Satellite);
  }
  // Checks the ModelRun settings, as prepare-data does, but brings its own callbacks, since they
  // have to read the report of this handler.
  if (command == "sample-point-timeseries" || command == "point-timeseries" || command == "meteogram-data")
    return run_request_command(rest, kSamplePointUsage, parse_sample_point_options, handlers.sample_point_timeseries,
                               print, SettingsOf::ModelRun, point_timeseries_nothing_produced,
                               point_timeseries_left_out);
  // The refusal offers the names in kCommands, so an alias such as "fetch" runs but is not among
  // the suggested words.
  return {with_accepted_words("unknown command '" + echoed_name(command) + "'", command, kCommands) +
          std::string(kSeeHelp)};
}

}  // namespace velmor::python::cli
