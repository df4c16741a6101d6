#pragma once
// Bytes of one request from the network, and what the sources have: the candidates of a
// request in source order, the first candidate that delivers (on the AWS and Google buckets only
// the messages the request's inventory patterns select), a probe of every candidate, and the
// forecast hours of a run that some source answers for.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/io/error.hpp"
#include "velmor/io/fetch_request.hpp"
#include "velmor/models/sources.hpp"

namespace velmor::download {
struct DownloadClient;
}

namespace velmor::io {

// One candidate's availability.
struct SourceProbe {
  core::SourceId source = core::SourceId::Aws;
  bool available = false;
  std::string grib_url;
  std::optional<std::string> idx_url;
  bool operator==(const SourceProbe&) const = default;
};

// The resolved candidates of the request, only those of the override when one is given (the
// list may then be empty). A resolution failure is the Model error.
std::expected<std::vector<models::SourceCandidate>, IoError> candidate_sources(const FetchRequest& request);

// The client of one network operation: from the download settings, no download cache. Its
// time-out bounds every request, probes included.
download::DownloadClient new_fetch_client();

// "{source slug}: {text}", one candidate's failure.
std::string candidate_failure_note(core::SourceId source, std::string_view text);

// What each source answered to a fetch that every source failed, in a few words a source
// ("aws: HTTP 500", "nomads: timed out", "google: unreachable"), for a text that names a value
// left out because of it; a message that is no such failure is given as it stands.
std::string fetch_failure_outcome(std::string_view message);
// Download "all sources failed for {model} f{hour:03}: {notes joined by " | "}".
IoError all_sources_failed(const FetchRequest& request, std::span<const std::string> notes);

// Whether a source reads the selected messages of a file by byte range (Aws and Google);
// every other source is downloaded whole.
bool source_reads_indexed_subset(core::SourceId source);

// One candidate's bytes and whether they are an indexed subset.
struct CandidateBytes {
  std::vector<std::uint8_t> bytes;
  bool indexed_subset = false;
  // Their SHA-256 when it was asked for and taken during the download; empty otherwise.
  std::string bytes_sha256;
};

// One candidate's bytes, or the download error's text. Only Aws and Google fetch an indexed
// subset (selected messages as merged ranges, in file order); a missing or unmatched
// inventory falls back to the whole file there. With `digest`, an indexed subset comes with
// its SHA-256, taken as its ranges arrive (download::download_ranges_digested).
std::expected<CandidateBytes, std::string> fetch_candidate_bytes(const download::DownloadClient& client,
                                                                 const models::SourceCandidate& candidate,
                                                                 std::span<const std::string> patterns,
                                                                 bool digest = false);
// The bytes of fetch_candidate_bytes alone.
std::expected<std::vector<std::uint8_t>, std::string> fetch_candidate(const download::DownloadClient& client,
                                                                      const models::SourceCandidate& candidate,
                                                                      std::span<const std::string> patterns);

// The first candidate that delivers; a local-archive override is answered by the archive.
// When none does: Download "all sources failed for {model} f{hour:03}: {notes}". With
// `digest`, as fetch_candidate_bytes (for a fetch that is to be stored, whose record needs it).
std::expected<SourceFetch, IoError> fetch_from_sources(const FetchRequest& request, bool digest = false);

// Every candidate with whether its data are there (no early stop).
std::expected<std::vector<SourceProbe>, IoError> probe_sources(const FetchRequest& request);

// The one probe of a local-archive request: "file://" and the archive path.
std::expected<SourceProbe, IoError> probe_archive_source(const FetchRequest& request);

// Whether some candidate of the request answers (the first one that does ends the walk).
std::expected<bool, IoError> hour_is_available(const download::DownloadClient& client, const FetchRequest& request);

// The forecast hours of one run that answer, rising. An invalid date or hour gives none; no
// failure is reported. Probes run one at a time whenever the NOAA operational server may be
// asked, else in parallel.
std::vector<std::uint16_t> available_forecast_hours(core::ModelId model, std::string_view date, std::uint8_t hour,
                                                    std::string_view product, std::optional<core::SourceId> source);
// The same, but a host that cannot be resolved or connected to ends the walk with a Download
// error naming the host and the cause ("could not reach {host}: {why}").
std::expected<std::vector<std::uint16_t>, IoError> available_forecast_hours_checked(
    core::ModelId model, std::string_view date, std::uint8_t hour, std::string_view product,
    std::optional<core::SourceId> source);

}  // namespace velmor::io
