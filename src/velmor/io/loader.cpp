#include "velmor/io/loader.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "velmor/core/interrupt.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/download/requests.hpp"
#include "velmor/io/cache.hpp"
#include "velmor/io/cache_layout.hpp"
#include "velmor/io/cache_lock.hpp"
#include "velmor/io/earth2_archive.hpp"
#include "velmor/io/remote_fetch.hpp"

namespace velmor::io {
namespace {

using Found = std::expected<std::optional<FetchedBytes>, IoError>;

std::expected<FetchedBytes, IoError> with_paths(SourceFetch fetch, const FetchCachePaths& paths) {
  FetchedBytes out{std::move(fetch.resolved_url), std::move(fetch.bytes),
                   fetch.resolved_source,         paths.bytes_path,
                   paths.metadata_path,           false};
  out.indexed_subset = fetch.indexed_subset;
  return out;
}

bool names_local_archive(const FetchRequest& request) {
  return request.source_override && (*request.source_override == core::SourceId::AifsInference ||
                                     *request.source_override == core::SourceId::Earth2Archive);
}

// The archive's file answers; nothing under the cache root is read, written or locked.
std::expected<FetchedBytes, IoError> load_local_archive(const std::filesystem::path& root,
                                                        const FetchRequest& request) {
  auto path = archive_path_candidates(request);
  if (!path) return std::unexpected(std::move(path.error()));
  auto fetch = resolve_local_archive_path(request);
  if (!fetch) return std::unexpected(std::move(fetch.error()));
  auto paths = fetch_cache_paths(root, request);
  if (!paths) return std::unexpected(std::move(paths.error()));
  return FetchedBytes{std::move(fetch->resolved_url),  {},   fetch->resolved_source, std::move(*path),
                      std::move(paths->metadata_path), false};
}

// A lock that cannot even be created is no reason to fail the fetch: it goes on without the
// lock (and the store after it is atomic). Waiting past the time limit, or a wait cut short
// by Ctrl-C, stays an error.
bool lock_is_unavailable(const IoError& error) {
  return !core::interrupt_requested() && !error.message().starts_with("cache error: timed out waiting for");
}

void warn_unlocked(const std::filesystem::path& folder, const IoError& error) {
  core::report_cache_write_warning(
      folder,
      fmt::format("fetch cache: could not lock {}: {}; fetching without the lock", folder.string(), error.message()),
      error.message());
}

// The steps under the request's lock (or, when it could not be made, without it), first result
// wins. A fetch from the sources hands the lock to its store, which releases it once the store
// has ended.
std::expected<FetchedBytes, IoError> load_holding(const std::filesystem::path& root, const FetchRequest& request,
                                                  std::optional<FetchLock>& held) {
  if (auto hit = held ? load_fetch_cache(root, request, *held) : load_fetch_cache(root, request)) {
    return std::move(*hit);
  }
  Found raw = lookup_raw_fetch(root, request);
  if (!raw) return std::unexpected(std::move(raw.error()));
  if (*raw) return std::move(**raw);
  Found whole = fetch_into_raw_cache(root, request);
  if (!whole) return std::unexpected(std::move(whole.error()));
  if (*whole) return std::move(**whole);
  // The store records the bytes' digest: taken as they arrive, it overlaps the waits on the server.
  auto fetch = fetch_from_sources(request, true);
  if (!fetch) return std::unexpected(std::move(fetch.error()));
  auto paths = fetch_cache_paths(root, request);
  if (!paths) return std::unexpected(std::move(paths.error()));
  // A fetch cache that cannot be written (a read-only or full disk, a folder blocked by a file)
  // costs the entry, never the fetched bytes: they are used unstored, with a warning.
  return store_fetch_cache_or_warn(*paths, request, std::move(*fetch), std::exchange(held, std::nullopt));
}

}  // namespace

bool is_whole_file_request(const FetchRequest& request) {
  return !request.earth2_ensemble &&
         (request.variable_patterns.empty() || request.source_override == core::SourceId::Nomads);
}

namespace {

// What follows a miss of the request's own entry, looked up before the lock: the raw entry,
// then the steps under the lock.
std::expected<FetchedBytes, IoError> load_past_entry_miss(const std::filesystem::path& cache_root,
                                                          const FetchRequest& request) {
  Found raw = lookup_raw_fetch(cache_root, request);
  if (!raw) return std::unexpected(std::move(raw.error()));
  if (*raw) return std::move(**raw);

  auto lock = acquire_fetch_lock(cache_root, request);
  if (!lock) {
    if (!lock_is_unavailable(lock.error())) return std::unexpected(std::move(lock.error()));
    auto paths = fetch_cache_paths(cache_root, request);
    warn_unlocked(paths ? paths->bytes_path.parent_path() : cache_root, lock.error());
    std::optional<FetchLock> none;
    return load_holding(cache_root, request, none);
  }
  std::optional<FetchLock> held(std::move(*lock));
  std::expected<FetchedBytes, IoError> result = load_holding(cache_root, request, held);
  if (held) release_fetch_lock(std::move(*held));
  return result;
}

}  // namespace

std::expected<FetchedBytes, IoError> load_request_bytes(const std::filesystem::path& cache_root,
                                                        const FetchRequest& request, bool use_cache) {
  if (names_local_archive(request)) return load_local_archive(cache_root, request);
  if (!use_cache) {
    auto fetch = fetch_from_sources(request);
    if (!fetch) return std::unexpected(std::move(fetch.error()));
    auto paths = fetch_cache_paths(cache_root, request);
    if (!paths) return std::unexpected(std::move(paths.error()));
    return with_paths(std::move(*fetch), *paths);
  }
  // Lookups before the lock: a cached request never waits.
  if (auto hit = load_fetch_cache(cache_root, request)) return std::move(*hit);
  return load_past_entry_miss(cache_root, request);
}

std::expected<MappedFetch, IoError> load_request_buffer(const std::filesystem::path& cache_root,
                                                        const FetchRequest& request, bool use_cache) {
  // The lookup before the lock maps the entry; a miss goes on as load_request_bytes does.
  const bool entry_first = use_cache && !names_local_archive(request);
  if (entry_first) {
    if (auto hit = load_fetch_cache_mapped(cache_root, request)) return std::move(*hit);
  }
  auto fetched =
      entry_first ? load_past_entry_miss(cache_root, request) : load_request_bytes(cache_root, request, use_cache);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  core::StorageBuffer bytes(std::exchange(fetched->bytes, {}));
  return MappedFetch{std::move(*fetched), std::move(bytes)};
}

Found lookup_raw_fetch(const std::filesystem::path& cache_root, const FetchRequest& request) {
  if (!is_whole_file_request(request)) return std::nullopt;
  auto candidates = candidate_sources(request);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  for (const models::SourceCandidate& c : *candidates) {
    if (auto hit = load_raw_fetch_cache(cache_root, c.source, c.grib_url)) return hit;
  }
  return std::nullopt;
}

Found fetch_into_raw_cache(const std::filesystem::path& cache_root, const FetchRequest& request) {
  if (!is_whole_file_request(request)) return std::nullopt;
  const download::DownloadClient client = new_fetch_client();
  auto candidates = candidate_sources(request);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  std::vector<std::string> notes;
  for (const models::SourceCandidate& c : *candidates) {
    if (auto hit = load_raw_fetch_cache(cache_root, c.source, c.grib_url)) return hit;
    const FetchCachePaths raw_paths = raw_fetch_cache_paths(cache_root, c.source, c.grib_url);
    auto lock = acquire_raw_fetch_lock(cache_root, c.source, c.grib_url);
    if (!lock) {
      if (!lock_is_unavailable(lock.error())) return std::unexpected(std::move(lock.error()));
      warn_unlocked(raw_paths.bytes_path.parent_path(), lock.error());
    }
    const auto release = [&] {
      if (lock) release_fetch_lock(std::move(*lock));
    };
    // Another holder may have stored the file while this one waited.
    if (lock) {
      if (auto hit = load_raw_fetch_cache(cache_root, c.source, c.grib_url, *lock)) {
        release();
        return hit;
      }
    }
    auto bytes = fetch_candidate_bytes(client, c, request.variable_patterns);
    if (!bytes) {
      notes.push_back(candidate_failure_note(c.source, bytes.error()));
      release();
      continue;
    }
    SourceFetch fetch{c.grib_url, std::move(bytes->bytes), c.source, bytes->indexed_subset};
    std::optional<FetchLock> held;
    if (lock) held = std::move(*lock);
    return store_raw_fetch_cache_or_warn(cache_root, request, std::move(fetch), std::move(held));
  }
  return std::unexpected(all_sources_failed(request, notes));
}

}  // namespace velmor::io
