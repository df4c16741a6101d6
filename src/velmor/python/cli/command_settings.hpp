#pragma once
// The settings a command depends on, read and checked once before the command does any work.
// The layers below read them again where they are used and take an invalid value for the
// default; on the command line an invalid value is the user's mistake, told at once (exit code
// 2) by the setting's name and what it expects, rather than met late, or hidden, in every
// hour, family or channel.
#include <optional>
#include <string>

namespace velmor::python::cli {

enum class SettingsOf {
  ModelRun,   // prepare-data, sample-point-timeseries: the data servers, time-out and pacing
  MapRun,     // render-maps: those, and the domain and render worker counts
  Satellite,  // render-satellite: the bucket endpoint and the time-out
};

// The message of the first setting that is set and invalid, e.g. `invalid
// VELMOR_DOWNLOAD_TIMEOUT_SECONDS "abc": expected a whole number of seconds (0 for the default
// of 300)`; none when every setting the command reads is unset or valid.
std::optional<std::string> invalid_command_setting(SettingsOf command);

}  // namespace velmor::python::cli
