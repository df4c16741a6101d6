#pragma once
// The command line behind cli_main(): the command table, the help scan, the fixed usage
// texts and the printing rules. Every failure comes back as one message; only the caller
// prints it (to standard error) with its exit code: 2 for what is refused before any work, 1
// for work that failed. A printed report of a run that produced nothing comes back with exit
// code 1 and its first blocker.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmor/python/bridge.hpp"
#include "velmor/python/point_timeseries_json.hpp"
#include "velmor/python/requests.hpp"

namespace velmor::python::cli {

// An exit code (0 on every successful path) or the message of a failure. A run whose report
// was printed but that produced none of what was asked has exit code 1 and its first blocker
// as `note`, which the caller prints to standard error.
struct CliOutcome {
  std::variant<int, std::string> value;
  std::optional<std::string> note;
  // The exit code of a failure: 2 for a request refused before any work, 1 for work that
  // failed (a download included).
  int failure_code = 2;
  // Lines for standard error beside a report that was printed: each product or hour the run
  // left out ("qpf_6h not drawn: ..."), printed before `note`.
  std::vector<std::string> notes;
  bool failed() const { return std::holds_alternative<std::string>(value); }
};

// The request runners the commands call; each returns the report text or a handler error.
struct CliHandlers {
  std::function<HandlerResult(const PrepareModelDataRequestJson&)> prepare_model_data;
  std::function<HandlerResult(const RenderMapsRequestJson&)> render_maps;
  std::function<HandlerResult(const RenderGlmLightningRequestJson&)> render_glm_lightning;
  std::function<HandlerResult(const RenderGoesSatelliteRequestJson&)> render_goes_satellite;
  std::function<HandlerResult(const SamplePointTimeseriesRequestJson&)> sample_point_timeseries;
};

// The module's own runners.
CliHandlers default_cli_handlers();

// Writes one text to standard output. The caller keeps what became of the write: a reader
// that stopped reading ends the command quietly (exit code 141), any other failure is the
// one line "failed printing to stdout: <reason>" (exit code 2).
using CliPrinter = std::function<void(std::string_view)>;

// `words` is the whole argument list, program name first.
CliOutcome run_cli(std::span<const std::string> words, const CliHandlers& handlers, const CliPrinter& print);

// The message of a handler's error as the command line prints it: the text alone, without the
// exception type a module call raises.
std::string handler_error_message(const HandlerError& error);
// The exit code of a handler's error: 2 for a request refused (ValueError), 1 for a failure
// while running (RuntimeError).
int handler_error_code(const HandlerError& error);

std::string_view version_text();
std::string_view top_usage_text();

}  // namespace velmor::python::cli
