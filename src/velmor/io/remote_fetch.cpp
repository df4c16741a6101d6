/*
 * Finds and downloads one model-run product by walking its candidate sources in the order the
 * model catalogue gives them. A request overridden to a local archive is answered from disk before
 * a client is made; others become a candidate list, which a fetch tries until one succeeds,
 * keeping a note for each failure. Sources that serve indexed subsets can give only the messages
 * matching the patterns, with the whole file as the fallback. The availability calls walk the same
 * candidates with cheap tests, and the forecast-hour listing repeats that walk for each hour.
 */
#include "velmor/io/remote_fetch.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tbb/parallel_for.h>

#include "velmor/download/downloads.hpp"
#include "velmor/download/idx.hpp"
#include "velmor/download/requests.hpp"
#include "velmor/io/earth2_archive.hpp"
#include "velmor/models/cadence.hpp"
#include "velmor/models/catalogue_json.hpp"

namespace velmor::io {
namespace {

using core::SourceId;
using download::ByteRange;
using download::DownloadClient;

bool is_local_archive(SourceId source) {
  return source == SourceId::AifsInference || source == SourceId::Earth2Archive;
}

// Looks at the override alone: without one the request goes to the candidate walk, where
// candidate_answers handles archive candidates itself.
bool local_archive_request(const FetchRequest& request) {
  return request.source_override && is_local_archive(*request.source_override);
}

// Brings download errors to plain text, the form in which failures are gathered into notes across
// the candidates.
template <class T>
std::expected<T, std::string> as_text(std::expected<T, download::DownloadError>&& r) {
  if (r) return std::move(*r);
  return std::unexpected(download::fmt_download_error(r.error()));
}

// Adjacent and overlapping ranges become one, so each contiguous run of messages costs one
// request. An open end stays open.
std::vector<ByteRange> merge_ranges(std::vector<ByteRange> ranges) {
  // Ends are inclusive, so ranges 0-99, 100-199 and 300-399 become 0-199 and 300-399. The sort by
  // start lets each range be compared with the last merged one alone.
  if (ranges.size() < 2) return ranges;
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  std::vector<ByteRange> merged{ranges.front()};
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    ByteRange& last = merged.back();
    const ByteRange& r = ranges[i];
    // After an open range nothing can start outside it, because later ranges start no earlier. The
    // `+ 1` joins ranges that touch without overlapping, and the max keeps the longer end when one
    // range lies inside another.
    if (last.open_ended() || r.start <= last.end + 1) {
      last.end = std::max(last.end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

// The selected messages of an indexed file, or none when the inventory cannot serve the
// patterns (then the whole file is fetched).
std::optional<std::vector<ByteRange>> indexed_ranges(const DownloadClient& client, std::string_view idx_url,
                                                     std::span<const std::string> patterns) {
  auto text = download::download_text(client, idx_url);
  // A failed inventory download is not an error of the candidate; it only rules out the subset.
  if (!text) return std::nullopt;
  std::vector<download::IdxEntry> entries = download::parse_idx(*text);
  if (entries.empty()) return std::nullopt;
  download::IdxSelection selection;
  for (const std::string& pattern : patterns) {
    for (const download::IdxEntry& e : download::find_idx_entries(entries, pattern)) {
      // Two patterns can match the same message, and several inventory entries can share one
      // offset. Each offset is kept once, so its bytes are not asked for twice.
      const bool seen = std::any_of(selection.begin(), selection.end(),
                                    [&](const download::IdxEntry& s) { return s.byte_offset == e.byte_offset; });
      if (!seen) selection.emplace_back(e);
    }
  }
  if (selection.empty()) return std::nullopt;
  // An inventory entry tells where its message starts, not where it ends, so the full entry list
  // is passed along with the selection.
  return merge_ranges(download::idx_byte_ranges(entries, selection));
}

// The availability test of one candidate of `request`: a local archive's own existence test
// (its pseudo-URL is never asked over HTTP), one byte from the NOAA operational server, the
// inventory (else the file) by HEAD from any other source.
// A host that cannot be resolved or connected to is an error naming the host and the cause.
std::expected<bool, std::string> candidate_answers(const DownloadClient& client, const FetchRequest& request,
                                                   const models::SourceCandidate& c) {
  if (is_local_archive(c.source)) {
    FetchRequest local = request;
    // The request may carry no override, and the archive test works from the request, so the copy
    // names the candidate's archive.
    local.source_override = c.source;
    return local_archive_file_exists(local);
  }
  if (c.source == SourceId::Nomads) {
    if (download::download_range(client, c.grib_url, ByteRange{0, 0})) return true;
    // A failed one-byte read does not say whether the file is absent or the host is down. Only a
    // cause found here makes it an error; otherwise the file counts as not available.
    if (auto cause = download::unreachable_host_cause(client, c.grib_url))
      return std::unexpected(download::unreachable_host_text(c.grib_url, *cause));
    return false;
  }
  return download::probe_url_status(client, c.idx_url ? *c.idx_url : c.grib_url);
}

// Decides, when no source is named, whether a listing of hours must run one request at a time: a
// single such entry is enough.
bool lists_nomads(core::ModelId model) {
  std::span<const models::SourceEntry> entries = models::model_source_entries(model);
  return std::any_of(entries.begin(), entries.end(),
                     [](const models::SourceEntry& e) { return e.source == SourceId::Nomads; });
}

}  // namespace

DownloadClient new_fetch_client() { return download::new_download_client(download::download_config_from_env()); }

// fetch_failure_outcome splits notes at the first ": ", so this separator must stay the same in
// both.
std::string candidate_failure_note(SourceId source, std::string_view text) {
  return fmt::format("{}: {}", core::source_id_slug(source), text);
}

// Shortens the message of all_sources_failed to one outcome per source. For notes "a: status code
// 404 | b: Connection refused" it gives "a: HTTP 404; b: unreachable". A message that does not
// have the expected shape comes back whole. The prefix may stand anywhere in the message, so text
// put before it does no harm.
std::string fetch_failure_outcome(std::string_view message) {
  constexpr std::string_view kAll = "all sources failed for ";
  const std::size_t at = message.find(kAll);
  if (at == std::string_view::npos) return std::string(message);
  std::string_view rest = message.substr(at + kAll.size());
  const std::size_t head = rest.find(": ");  // "hrrr f004"
  if (head == std::string_view::npos) return std::string(message);
  rest.remove_prefix(head + 2);
  const auto has = [](std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
  };
  std::vector<std::string> out;
  while (!rest.empty()) {
    const std::size_t bar = rest.find(" | ");
    // For the last note `bar` is npos, and substr then takes all that is left.
    const std::string_view note = rest.substr(0, bar);
    const std::size_t named = note.find(": ");
    if (named == std::string_view::npos) return std::string(message);
    const std::string_view source = note.substr(0, named), text = note.substr(named + 2);
    std::string outcome;
    constexpr std::string_view kStatus = "status code ";
    // The last status code in the text wins, and its digits are copied up to the first other
    // character.
    if (const std::size_t s = text.rfind(kStatus); s != std::string_view::npos) {
      std::size_t end = s + kStatus.size();
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      outcome = "HTTP " + std::string(text.substr(s + kStatus.size(), end - s - kStatus.size()));
    } else if (has(text, "could not reach") || has(text, "Failed to connect") || has(text, "Couldn't connect") ||
               has(text, "Could not resolve") || has(text, "Connection refused") || has(text, "Connection timed out")) {
      outcome = "unreachable";
    } else if (has(text, "timed out")) {
      // Reached, and then no answer in time.
      outcome = "timed out";
    } else {
      // The part before the first ": ", or the whole text when there is none, serves as the
      // outcome if it has at most 32 bytes; anything longer becomes "failed".
      const std::string_view kind = text.substr(0, text.find(": "));
      outcome = kind.size() <= 32 ? std::string(kind) : std::string("failed");
    }
    out.push_back(fmt::format("{}: {}", source, outcome));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 3);
  }
  return fmt::format("{}", fmt::join(out, "; "));
}

// The opening words, the ": " after the hour and the " | " between notes are what
// fetch_failure_outcome looks for, so they must change together. Hour 4 is written as f004.
IoError all_sources_failed(const FetchRequest& request, std::span<const std::string> notes) {
  return IoError::download(fmt::format("all sources failed for {} f{:03}: {}",
                                       core::model_id_slug(request.request.model), request.request.forecast_hour,
                                       fmt::join(notes, " | ")));
}

std::expected<std::vector<models::SourceCandidate>, IoError> candidate_sources(const FetchRequest& request) {
  auto resolved = models::resolve_source_urls(request.request);
  if (!resolved) return std::unexpected(IoError::model(std::move(resolved.error())));
  if (request.source_override) {
    // The remaining candidates keep their order, which is the order of trying. An override that
    // matches none leaves an empty list, not an error: a fetch then fails with no notes, and
    // hour_is_available answers false.
    std::erase_if(*resolved, [&](const models::SourceCandidate& c) { return c.source != *request.source_override; });
  }
  return std::move(*resolved);
}

bool source_reads_indexed_subset(SourceId source) { return source == SourceId::Aws || source == SourceId::Google; }

// Gets one candidate's bytes and says whether they are a subset. `digest` takes effect only on the
// range download; whole files are returned without a SHA-256, so a caller must be ready for its
// absence even after asking for it.
std::expected<CandidateBytes, std::string> fetch_candidate_bytes(const DownloadClient& client,
                                                                 const models::SourceCandidate& candidate,
                                                                 std::span<const std::string> patterns, bool digest) {
  const auto whole =
      [](std::expected<std::vector<std::uint8_t>, std::string>&& bytes) -> std::expected<CandidateBytes, std::string> {
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return CandidateBytes{std::move(*bytes), false};
  };
  // These sources are read whole whatever the patterns are, and their inventory is not consulted.
  if (!source_reads_indexed_subset(candidate.source)) {
    return whole(as_text(download::download_bytes(client, candidate.grib_url)));
  }
  if (!patterns.empty() && candidate.idx_url) {
    if (auto ranges = indexed_ranges(client, *candidate.idx_url, patterns)) {
      // A failed range download is the candidate's failure: the next source is tried rather
      // than the whole file of this one.
      if (digest) {
        auto hashed = as_text(download::download_ranges_digested(client, candidate.grib_url, *ranges));
        if (!hashed) return std::unexpected(std::move(hashed.error()));
        return CandidateBytes{std::move(hashed->bytes), true, std::move(hashed->sha256)};
      }
      auto bytes = as_text(download::download_ranges(client, candidate.grib_url, *ranges));
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      return CandidateBytes{std::move(*bytes), true};
    }
  }
  // Reached when there are no patterns, no inventory URL, or no ranges from the inventory.
  return whole(as_text(download::download_full_file(client, candidate.grib_url)));
}

std::expected<std::vector<std::uint8_t>, std::string> fetch_candidate(const DownloadClient& client,
                                                                      const models::SourceCandidate& candidate,
                                                                      std::span<const std::string> patterns) {
  // The subset flag is dropped here; a caller that must tell a subset from a whole file needs
  // fetch_candidate_bytes.
  auto fetched = fetch_candidate_bytes(client, candidate, patterns);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return std::move(fetched->bytes);
}

std::expected<SourceFetch, IoError> fetch_from_sources(const FetchRequest& request, bool digest) {
  // Must come before the candidate walk, which would treat the archive's pseudo-URL as something
  // to download.
  if (local_archive_request(request)) return resolve_local_archive_path(request);
  const DownloadClient client = new_fetch_client();
  auto candidates = candidate_sources(request);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  std::vector<std::string> notes;
  for (const models::SourceCandidate& c : *candidates) {
    auto bytes = fetch_candidate_bytes(client, c, request.variable_patterns, digest);
    if (bytes)
      return SourceFetch{c.grib_url, std::move(bytes->bytes), c.source, bytes->indexed_subset,
                         std::move(bytes->bytes_sha256)};
    // Failures are reported only if every candidate fails; after a success the notes gathered so
    // far are discarded.
    notes.push_back(candidate_failure_note(c.source, bytes.error()));
  }
  return std::unexpected(all_sources_failed(request, notes));
}

// The request must have a source override, since it is dereferenced below; probe_sources makes
// sure of that through local_archive_request. A missing file is a probe with a false answer, while
// a path that cannot be worked out is an error.
std::expected<SourceProbe, IoError> probe_archive_source(const FetchRequest& request) {
  auto path = archive_path_candidates(request);
  if (!path) return std::unexpected(std::move(path.error()));
  return SourceProbe{*request.source_override, local_archive_file_exists(request), "file://" + path->string(),
                     std::nullopt};
}

std::expected<std::vector<SourceProbe>, IoError> probe_sources(const FetchRequest& request) {
  if (local_archive_request(request)) {
    auto probe = probe_archive_source(request);
    if (!probe) return std::unexpected(std::move(probe.error()));
    return std::vector<SourceProbe>{std::move(*probe)};
  }
  const DownloadClient client = new_fetch_client();
  auto candidates = candidate_sources(request);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  std::vector<SourceProbe> probes;
  probes.reserve(candidates->size());
  for (const models::SourceCandidate& c : *candidates) {
    auto answers = candidate_answers(client, request, c);
    // An unreachable host is recorded as not available, so one dead host does not hide the answers
    // of the others. hour_is_available returns that case as an error instead.
    probes.push_back({c.source, answers && *answers, c.grib_url, c.idx_url});
  }
  return probes;
}

std::expected<bool, IoError> hour_is_available(const DownloadClient& client, const FetchRequest& request) {
  if (local_archive_request(request)) return local_archive_file_exists(request);
  auto candidates = candidate_sources(request);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  for (const models::SourceCandidate& c : *candidates) {
    auto answers = candidate_answers(client, request, c);
    // Ends the walk at once, without asking later candidates; a false answer moves on to the next.
    if (!answers) return std::unexpected(IoError::download(std::move(answers.error())));
    if (*answers) return true;
  }
  return false;
}

std::vector<std::uint16_t> available_forecast_hours(core::ModelId model, std::string_view date, std::uint8_t hour,
                                                    std::string_view product, std::optional<SourceId> source) {
  // Any failure turns into an empty list, which looks the same as a cycle with no hours yet.
  // Callers that need the difference use the checked form.
  return available_forecast_hours_checked(model, date, hour, product, source).value_or(std::vector<std::uint16_t>{});
}

std::expected<std::vector<std::uint16_t>, IoError> available_forecast_hours_checked(core::ModelId model,
                                                                                    std::string_view date,
                                                                                    std::uint8_t hour,
                                                                                    std::string_view product,
                                                                                    std::optional<SourceId> source) {
  const DownloadClient client = new_fetch_client();
  const std::vector<std::uint16_t> hours = models::model_forecast_hours(model, hour);
  // Bytes rather than vector<bool>, whose packed bits would make parallel writes to neighbouring
  // hours a data race. Here each test writes only its own element, so no lock is needed.
  std::vector<char> kept(hours.size(), 0);
  // The first hour that failed in list order; once a host is unreachable the later probes
  // fail at once, so the walk ends quickly.
  std::vector<std::optional<IoError>> failures(hours.size());
  std::atomic<bool> failed{false};
  auto test = [&](std::size_t i) {
    // The flag only saves work, so relaxed order is enough: tests already running may still
    // finish, and the results are read after the loop has ended.
    if (failed.load(std::memory_order_relaxed)) return;
    auto cycle = core::new_cycle_spec(date, hour);
    // A date or hour that makes no valid cycle leaves every hour unkept, so the result is an empty
    // list and not an error. Hours at or past the model's bound are skipped without a request.
    if (!cycle || hours[i] >= models::forecast_hour_bound(model)) return;
    FetchRequest request{{model, std::move(*cycle), hours[i], std::string(product)}, {}, std::nullopt, source};
    auto answers = hour_is_available(client, request);
    if (!answers) {
      failures[i] = std::move(answers.error());
      failed.store(true, std::memory_order_relaxed);
      return;
    }
    kept[i] = *answers;
  };
  // The NOAA operational server is asked one request at a time; other hosts in parallel.
  const bool serial = source ? *source == SourceId::Nomads : lists_nomads(model);
  if (serial) {
    for (std::size_t i = 0; i < hours.size(); ++i) test(i);
  } else {
    tbb::parallel_for(std::size_t{0}, hours.size(), test);
  }
  // One failure discards all the hours found. In a parallel run several may be recorded, and the
  // one earliest in the list is returned.
  for (std::optional<IoError>& f : failures) {
    if (f) return std::unexpected(std::move(*f));
  }
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i < hours.size(); ++i) {
    if (kept[i]) out.push_back(hours[i]);
  }
  // Callers get ascending hours whatever order the model's list has.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace velmor::io
