#include "velmor/io/loader.hpp"

#include <string>
#include <utility>
#include <vector>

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

// The steps under the request's lock, first result wins.
std::expected<FetchedBytes, IoError> load_holding(const std::filesystem::path& root, const FetchRequest& request,
                                                  const FetchLock& held) {
  if (auto hit = load_fetch_cache(root, request, held)) return std::move(*hit);
  Found raw = lookup_raw_fetch(root, request);
  if (!raw) return std::unexpected(std::move(raw.error()));
  if (*raw) return std::move(**raw);
  Found whole = fetch_into_raw_cache(root, request);
  if (!whole) return std::unexpected(std::move(whole.error()));
  if (*whole) return std::move(**whole);
  auto fetch = fetch_from_sources(request);
  if (!fetch) return std::unexpected(std::move(fetch.error()));
  return store_fetch_cache(root, request, *fetch);
}

}  // namespace

bool is_whole_file_request(const FetchRequest& request) {
  return !request.earth2_ensemble &&
         (request.variable_patterns.empty() || request.source_override == core::SourceId::Nomads);
}

std::expected<FetchedBytes, IoError> load_request_bytes(const std::filesystem::path& cache_root,
                                                        const FetchRequest& request, bool use_cache) {
  if (request.source_override && (*request.source_override == core::SourceId::AifsInference ||
                                  *request.source_override == core::SourceId::Earth2Archive)) {
    return load_local_archive(cache_root, request);
  }
  if (!use_cache) {
    auto fetch = fetch_from_sources(request);
    if (!fetch) return std::unexpected(std::move(fetch.error()));
    auto paths = fetch_cache_paths(cache_root, request);
    if (!paths) return std::unexpected(std::move(paths.error()));
    return with_paths(std::move(*fetch), *paths);
  }
  // Lookups before the lock: a cached request never waits.
  if (auto hit = load_fetch_cache(cache_root, request)) return std::move(*hit);
  Found raw = lookup_raw_fetch(cache_root, request);
  if (!raw) return std::unexpected(std::move(raw.error()));
  if (*raw) return std::move(**raw);

  auto lock = acquire_fetch_lock(cache_root, request);
  if (!lock) return std::unexpected(std::move(lock.error()));
  std::expected<FetchedBytes, IoError> result = load_holding(cache_root, request, *lock);
  release_fetch_lock(std::move(*lock));
  return result;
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
    auto lock = acquire_raw_fetch_lock(cache_root, c.source, c.grib_url);
    if (!lock) return std::unexpected(std::move(lock.error()));
    // Another holder may have stored the file while this one waited.
    if (auto hit = load_raw_fetch_cache(cache_root, c.source, c.grib_url, *lock)) {
      release_fetch_lock(std::move(*lock));
      return hit;
    }
    auto bytes = fetch_candidate_bytes(client, c, request.variable_patterns);
    if (!bytes) {
      notes.push_back(candidate_failure_note(c.source, bytes.error()));
      release_fetch_lock(std::move(*lock));
      continue;
    }
    auto stored = store_raw_fetch_cache(
        cache_root, request, SourceFetch{c.grib_url, std::move(bytes->bytes), c.source, bytes->indexed_subset});
    release_fetch_lock(std::move(*lock));
    if (!stored) return std::unexpected(std::move(stored.error()));
    return std::move(*stored);
  }
  return std::unexpected(all_sources_failed(request, notes));
}

}  // namespace velmor::io
