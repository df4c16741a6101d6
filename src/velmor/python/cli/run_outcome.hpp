#pragma once
// Whether a command's report shows a run that produced none of what was asked. Such a run
// ends the command with exit code 1 and its first blocker on standard error, so that scripts
// can tell it from success; the report itself is printed as always.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/json.hpp"

namespace velmor::python::cli {

// Reads the report of one command and gives its first blocker when nothing was produced and
// the report lists a cause; none when something was produced, no cause is listed, or the
// text is no report of this kind. A fetch that every source failed is told in one short line
// naming the run, the hour and each source's outcome ("hrrr 13z run of 20261216 f007 not found
// (nomads, aws: HTTP 404; google, azure unreachable)"), then, a line each, what the lane was
// doing and each source's account, no URL twice. Any other blocker whose every answer was a
// 404 is told first as the run the server lacks ("hrrr 12z run of 20240302 not found on nomads
// (HTTP 404): <blocker>").
using NothingProducedCheck = std::optional<std::string> (*)(std::string_view report_text);

// render-maps: no map in any domain (the unified lanes' "output_count" and the heavy
// lanes' outputs), and a blocker of some lane, domain by domain.
std::optional<std::string> render_maps_nothing_produced(std::string_view report_text);
// prepare-data: no fetch prepared, and an error that is not a skipped plan.
std::optional<std::string> prepare_data_nothing_produced(std::string_view report_text);
// sample-point-timeseries: no hour with a value, and a blocker.
std::optional<std::string> point_timeseries_nothing_produced(std::string_view report_text);

// A failure that tells of a host it could not reach, told first as that host ("could not
// reach http://host:port"), the whole account on the next line (a fetch of every source as
// above); none for any other text.
std::optional<std::string> network_failure_text(std::string_view message);

// What a run that produced part of what was asked left out, one line each for standard error,
// from its report (a failed fetch by the first line above alone). None for a text that is no
// report of this kind.
using LeftOutList = std::vector<std::string> (*)(std::string_view report_text);

// render-maps: "qpf_6h not drawn: 6-h QPF requires forecast hour >= 6", one per blocker of any
// lane (with its domain when the run drew more than one).
std::vector<std::string> render_maps_left_out(std::string_view report_text);
// prepare-data: "f007 of sfc not prepared: <error>", one per error that is not a skipped plan.
std::vector<std::string> prepare_data_left_out(std::string_view report_text);
// sample-point-timeseries: "f007 has no values: <blocker>", one per hour whose every value is
// missing (with the hour's first blocker), and "<variable> missing at f007: <blocker>" for the
// other blockers.
std::vector<std::string> point_timeseries_left_out(std::string_view report_text);

// A listed cause in the words the command line tells it ("hrrr 12z run of 20240301 f004 not
// found (nomads: HTTP 404)"), for a report's "message" beside its fixed "reason", so that a
// Python caller reads what a command-line user reads. `run` names the run where known
// ("model", "date_yyyymmdd", "cycle_utc", "forecast_hour", "source"). None when the words are
// the cause's own.
std::optional<std::string> cause_in_user_words(std::string_view cause, const core::JsonValue& run);

}  // namespace velmor::python::cli
