#pragma once
// Which run of a model is published: cycles are walked from the newest of the given date that
// has begun by the clock (then those of the day before) backwards, one cheap request per
// candidate URL, until a source answers.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/core/utc_time.hpp"
#include "velmor/models/error.hpp"
#include "velmor/models/sources.hpp"

namespace velmor::download {
struct DownloadClient;
}

namespace velmor::io {

struct LatestRun {
  core::ModelId model = core::ModelId::Hrrr;
  core::CycleSpec cycle;
  core::SourceId source = core::SourceId::Aws;
  bool operator==(const LatestRun&) const = default;
};

// The date itself, then the day before when the text is eight digits and that day's year is
// above 0. Month and day are not validated ("20240140" gives "20240139").
std::vector<std::string> candidate_dates(std::string_view date);

// The client of one search. Each probe is bounded by the download time-out: a server that
// accepts the connection and never answers counts as not answering.
download::DownloadClient new_probe_agent();

// One byte by GET from the NOAA operational server (a Nomads candidate, or any URL on its
// host); HEAD of the inventory, else the file, anywhere else. Redirects are followed; any
// final status below 400 answers. The body is not read.
bool probe_availability(const download::DownloadClient& agent, const models::SourceCandidate& candidate);
// The same, with a host that cannot be resolved or connected to as an error naming the host
// and the cause; the search then passes over that source's later candidates. Probes of the
// NOAA server wait for their slot as its fetches do.
std::expected<bool, std::string> probe_availability_status(const download::DownloadClient& agent,
                                                           const models::SourceCandidate& candidate);

// The newest run for forecast hour 0, for `forecast_hour`, and for `forecast_hour` with every
// product of `products` answering at one source (the default product when empty). With a
// source, only that one (and only if the model lists it). NoAvailableRun when nothing answers,
// its text followed by what was tried: "no run of 20261215 or 20261214 on nomads or aws;
// google, azure unreachable" (with the first host's failure when every source was unreachable).
std::expected<LatestRun, models::ModelsError> find_latest_run(core::ModelId model, std::optional<core::SourceId> source,
                                                              std::string_view date);
std::expected<LatestRun, models::ModelsError> find_latest_run_for_hour(core::ModelId model,
                                                                       std::optional<core::SourceId> source,
                                                                       std::string_view date,
                                                                       std::uint16_t forecast_hour);
std::expected<LatestRun, models::ModelsError> find_latest_run_with_products(core::ModelId model,
                                                                            std::optional<core::SourceId> source,
                                                                            std::string_view date,
                                                                            std::uint16_t forecast_hour,
                                                                            std::span<const std::string> products);
// The same with the clock read as `now`: the cycles of the date that have not begun by then are
// passed over (a date after it has none; a search of only those ends with "no cycle of ... has
// begun by ..."). When a probe is about to wait for the NOAA server's pacing, the search writes
// once to standard error "velmor: looking for the newest hrrr run on nomads ...".
std::expected<LatestRun, models::ModelsError> find_latest_run_with_products(
    core::ModelId model, std::optional<core::SourceId> source, std::string_view date, std::uint16_t forecast_hour,
    std::span<const std::string> products, const core::UtcDateTime& now);

}  // namespace velmor::io
