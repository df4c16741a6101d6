#include "velmor/io/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "velmor/core/atomic.hpp"
#include "velmor/core/flush_behind.hpp"
#include "velmor/core/huge_pages.hpp"
#include "velmor/core/storage.hpp"
#include "velmor/core/try.hpp"
#include "velmor/core/utf8.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/io/cache_files.hpp"
#include "velmor/io/cache_layout.hpp"
#include "velmor/io/cache_metadata.hpp"
#include "velmor/io/remote_fetch.hpp"

namespace velmor::io {

namespace fs = std::filesystem;

namespace {

// Why a load rejected an entry; only the quarantine names record it.
struct OutcomeCodes {
  std::string_view incomplete;
  std::string_view bytes_read_error;
  std::string_view metadata_read_error;
  std::string_view metadata_decode_error;
  std::string_view metadata_mismatch;
};

constexpr OutcomeCodes kRequestCodes{"incomplete_fetch_cache", "fetch_bytes_read_error", "fetch_metadata_read_error",
                                     "fetch_metadata_decode_error", "fetch_metadata_mismatch"};
constexpr OutcomeCodes kRawCodes{"incomplete_raw_fetch_cache", "raw_fetch_bytes_read_error",
                                 "raw_fetch_metadata_read_error", "raw_fetch_metadata_decode_error",
                                 "raw_fetch_metadata_mismatch"};

// The family an older raw record is completed with; raw entries never compare it.
constexpr std::string_view kRawLegacyFamily = "<raw-fetch-cache>";

std::optional<std::vector<std::uint8_t>> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Bytes read into `into`; 0 at the end, -1 on failure.
  const auto read_some = [fd](std::uint8_t* into, std::size_t want) {
    for (;;) {
      const ssize_t n = ::read(fd, into, want);
      if (n >= 0 || errno != EINTR) return n;
    }
  };
  struct stat st {};
  // Entries are replaced by a rename, never rewritten in place, so the size taken here is
  // normally all there is; a file that grows all the same is read to its end.
  const std::size_t size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
  std::vector<std::uint8_t> bytes;
  // A cached file is tens of megabytes: in huge pages the list is faulted in a few hundred
  // steps instead of one every four kilobytes, which cost more than the read itself.
  core::reserve_huge_pages(bytes, size);
  bytes.resize(size);
  std::size_t got = 0;
  ssize_t n = 1;
  while (got < bytes.size() && (n = read_some(bytes.data() + got, bytes.size() - got)) > 0) got += n;
  bytes.resize(got);
  std::uint8_t more[1 << 16];
  while (n > 0 && (n = read_some(more, sizeof more)) > 0) bytes.insert(bytes.end(), more, more + n);
  ::close(fd);
  if (n < 0) return std::nullopt;
  return bytes;
}

bool holds_entry_lock(const FetchLock& held, const FetchCachePaths& paths) {
  return held.path() == fetch_lock_path(paths.bytes_path);
}

// An entry's bytes as a load holds them: read into a list of their own, or (`map`) the file
// mapped read-only, which a fetch-cache entry may be: entries are replaced by a rename, never
// rewritten in place, so a mapping stays whole (core::MemoryMap).
struct EntryBytes {
  std::vector<std::uint8_t> owned;
  std::shared_ptr<const core::MemoryMap> map;
  std::span<const std::uint8_t> view() const { return map ? map->bytes() : std::span<const std::uint8_t>(owned); }
};

std::optional<EntryBytes> read_entry_bytes(const fs::path& path, bool mapped) {
  EntryBytes out;
  if (mapped) {
    if (auto map = core::MemoryMap::open(path.string())) {
      out.map = std::move(*map);
      return out;
    }
  }
  auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  out.owned = std::move(*bytes);
  return out;
}

// A hit: its bytes in `fetched.bytes`, or in `map` (and `fetched.bytes` empty) when a mapping
// was asked for and could be made.
struct EntryHit {
  FetchedBytes fetched;
  std::shared_ptr<const core::MemoryMap> map;
};

// The entry's bytes when its metadata says they are what `answers` asks for. `answers` holds
// the checks of identity (cheap, before the digest): their failure is a plain miss.
template <class Answers>
std::optional<EntryHit> load_entry(const fs::path& root, const FetchCachePaths& paths, const OutcomeCodes& codes,
                                   std::string_view legacy_family, bool may_quarantine, bool mapped,
                                   const Answers& answers) {
  const auto damaged = [&](std::string_view reason) -> std::optional<EntryHit> {
    if (may_quarantine) {
      const fs::path both[] = {paths.bytes_path, paths.metadata_path};
      quarantine_cache_paths(root, both, reason);
    }
    return std::nullopt;
  };
  const bool has_bytes = cache_path_present(paths.bytes_path);
  const bool has_metadata = cache_path_present(paths.metadata_path);
  if (!has_bytes && !has_metadata) return std::nullopt;
  if (!has_bytes || !has_metadata) return damaged(codes.incomplete);
  auto bytes = read_entry_bytes(paths.bytes_path, mapped);
  if (!bytes) return damaged(codes.bytes_read_error);
  const std::span<const std::uint8_t> view = bytes->view();
  auto text = read_whole_file(paths.metadata_path);
  if (!text || !core::utf8_valid(*text)) return damaged(codes.metadata_read_error);
  auto metadata = decode_fetch_metadata(core::as_text(*text), view, legacy_family);
  if (!metadata) return damaged(codes.metadata_decode_error);
  if (metadata->bytes_len != view.size()) return damaged(codes.metadata_mismatch);
  if (!answers(*metadata)) return std::nullopt;
  std::string digest = core::sha256_hex(view);
  if (metadata->bytes_sha256 != digest) return damaged(codes.metadata_mismatch);
  return EntryHit{FetchedBytes{std::move(metadata->resolved_url), std::move(bytes->owned), metadata->resolved_source,
                               paths.bytes_path, paths.metadata_path, true, std::move(digest)},
                  std::move(bytes->map)};
}

std::optional<EntryHit> load_request_entry(const fs::path& root, const FetchRequest& request, const FetchLock* held,
                                           bool mapped = false) {
  auto paths = fetch_cache_paths(root, request);
  if (!paths) return std::nullopt;
  auto hit =
      load_entry(root, *paths, kRequestCodes, request.request.product, held && holds_entry_lock(*held, *paths), mapped,
                 [&](const CachedFetchMetadata& m) {
                   return request_matches_cached(m.request, request) && m.source_override == request.source_override &&
                          m.variable_patterns == request.variable_patterns &&
                          m.earth2_ensemble == request.earth2_ensemble && m.resolved_family == request.request.product;
                 });
  // The record keeps no fetch mode; a source that reads ranges was asked for the patterns.
  if (hit)
    hit->fetched.indexed_subset =
        !request.variable_patterns.empty() && source_reads_indexed_subset(hit->fetched.resolved_source);
  return hit;
}

std::optional<FetchedBytes> load_raw_entry(const fs::path& root, core::SourceId source, std::string_view url,
                                           const FetchLock* held) {
  const FetchCachePaths paths = raw_fetch_cache_paths(root, source, url);
  auto hit =
      load_entry(root, paths, kRawCodes, kRawLegacyFamily, held && holds_entry_lock(*held, paths), false,
                 [&](const CachedFetchMetadata& m) { return m.resolved_source == source && m.resolved_url == url; });
  if (!hit) return std::nullopt;
  hit->fetched.resolved_source = source;
  return std::move(hit->fetched);
}

// The entry's two files written to their temporaries, neither flushed nor renamed yet.
struct BegunEntry {
  core::PendingFileWrite bytes, metadata;
  std::string digest;
};

// The metadata is encoded before anything is written, so a record that cannot be stored
// leaves the entry as it was; the two files then follow one another as closely as they can.
// A metadata file that cannot even be begun still lets the bytes file finish (`failure`), as
// when each file was written whole before the next.
struct BeginOutcome {
  BegunEntry entry;
  std::optional<IoError> failure;
};

std::expected<BeginOutcome, IoError> begin_entry(const FetchCachePaths& paths, CachedFetchMetadata metadata,
                                                 const SourceFetch& fetch) {
  std::error_code ec;
  fs::create_directories(paths.bytes_path.parent_path(), ec);
  if (ec) return std::unexpected(IoError::cache_os(ec));
  metadata.resolved_source = fetch.resolved_source;
  metadata.resolved_url = fetch.resolved_url;
  metadata.bytes_len = fetch.bytes.size();
  metadata.bytes_sha256 = fetch.bytes_sha256.empty() ? core::sha256_hex(fetch.bytes) : fetch.bytes_sha256;
  BeginOutcome out;
  out.entry.digest = metadata.bytes_sha256;
  auto text = encode_fetch_metadata({kFetchMetadataSchemaVersion, std::move(metadata)});
  if (!text) return std::unexpected(IoError::cache(text.error().message()));
  VELMOR_TRY(bytes, begin_cache_file_write(paths.bytes_path, fetch.bytes));
  out.entry.bytes = std::move(bytes);
  auto meta = begin_cache_file_write(paths.metadata_path,
                                     std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
  if (meta)
    out.entry.metadata = std::move(*meta);
  else
    out.failure = std::move(meta.error());
  return out;
}

// Flushes and renames the bytes file, then the metadata file: the first failure, which leaves
// the metadata unwritten when it is the bytes'.
std::expected<void, IoError> finish_entry(BeginOutcome& begun) {
  VELMOR_TRY_VOID(finish_cache_file_write(begun.entry.bytes));
  if (begun.failure) return std::unexpected(std::move(*begun.failure));
  return finish_cache_file_write(begun.entry.metadata);
}

FetchedBytes stored_bytes(SourceFetch&& fetch, const FetchCachePaths& paths, std::string digest) {
  FetchedBytes out{std::move(fetch.resolved_url),
                   std::move(fetch.bytes),
                   fetch.resolved_source,
                   paths.bytes_path,
                   paths.metadata_path,
                   false,
                   std::move(digest)};
  out.indexed_subset = fetch.indexed_subset;
  return out;
}

std::expected<FetchedBytes, IoError> store_entry(const FetchCachePaths& paths, CachedFetchMetadata metadata,
                                                 const SourceFetch& fetch) {
  VELMOR_TRY(begun, begin_entry(paths, std::move(metadata), fetch));
  VELMOR_TRY_VOID(finish_entry(begun));
  return stored_bytes(SourceFetch(fetch), paths, std::move(begun.entry.digest));
}

void warn_unstored(const FetchCachePaths& paths, const IoError& error) {
  core::report_cache_write_warning(paths.bytes_path,
                                   fmt::format("fetch cache: could not store {}: {}; the fetched bytes are used",
                                               paths.bytes_path.string(), error.message()),
                                   error.message());
}

// store_entry for a caller that goes on with the bytes whatever happens: the flushes, renames
// and the lock's release go behind the caller when a scope is open (core/flush_behind.hpp).
FetchedBytes store_entry_or_warn(const FetchCachePaths& paths, CachedFetchMetadata metadata, SourceFetch fetch,
                                 std::optional<FetchLock> lock) {
  auto begun = begin_entry(paths, std::move(metadata), fetch);
  if (!begun) {
    warn_unstored(paths, begun.error());
    if (lock) release_fetch_lock(std::move(*lock));
    std::string digest = std::move(fetch.bytes_sha256);
    return stored_bytes(std::move(fetch), paths, std::move(digest));
  }
  std::string digest = begun->entry.digest;
  // Shared, as a job is copied; the lock is held until the store has ended.
  struct Finishing {
    BeginOutcome begun;
    std::optional<FetchLock> lock;
  };
  auto finishing = std::make_shared<Finishing>(Finishing{std::move(*begun), std::move(lock)});
  core::flush_behind(paths.bytes_path, [finishing, paths] {
    if (auto done = finish_entry(finishing->begun); !done) warn_unstored(paths, done.error());
    if (finishing->lock) release_fetch_lock(std::move(*finishing->lock));
  });
  return stored_bytes(std::move(fetch), paths, std::move(digest));
}

CachedFetchMetadata metadata_of(const FetchRequest& request) {
  CachedFetchMetadata m;
  m.request = request.request;
  m.source_override = request.source_override;
  m.variable_patterns = request.variable_patterns;
  m.earth2_ensemble = request.earth2_ensemble;
  m.resolved_family = request.request.product;
  return m;
}

// A raw entry is keyed by its URL alone and records no patterns.
CachedFetchMetadata raw_metadata_of(const FetchRequest& request) {
  CachedFetchMetadata m = metadata_of(request);
  m.variable_patterns.clear();
  return m;
}

}  // namespace

bool request_matches_cached(const core::ModelRunRequest& stored, const FetchRequest& requested) {
  const core::ModelRunRequest& asked = requested.request;
  return stored.model == asked.model && stored.cycle.hour_utc == asked.cycle.hour_utc &&
         stored.cycle.date_yyyymmdd == asked.cycle.date_yyyymmdd && stored.product == asked.product &&
         (is_all_hours_request(requested) || stored.forecast_hour == asked.forecast_hour);
}

std::optional<FetchedBytes> load_fetch_cache(const fs::path& root, const FetchRequest& request) {
  auto hit = load_request_entry(root, request, nullptr);
  if (!hit) return std::nullopt;
  return std::move(hit->fetched);
}

std::optional<FetchedBytes> load_fetch_cache(const fs::path& root, const FetchRequest& request, const FetchLock& held) {
  auto hit = load_request_entry(root, request, &held);
  if (!hit) return std::nullopt;
  return std::move(hit->fetched);
}

std::optional<MappedFetch> load_fetch_cache_mapped(const fs::path& root, const FetchRequest& request) {
  auto hit = load_request_entry(root, request, nullptr, true);
  if (!hit) return std::nullopt;
  MappedFetch out{std::move(hit->fetched), {}};
  if (hit->map) {
    const std::span<const std::uint8_t> bytes = hit->map->bytes();
    out.bytes = core::StorageBuffer(std::move(hit->map), bytes, 0, bytes.size());
  } else {
    out.bytes = core::StorageBuffer(std::exchange(out.fetched.bytes, {}));
  }
  return out;
}

std::expected<FetchedBytes, IoError> store_fetch_cache(const fs::path& root, const FetchRequest& request,
                                                       const SourceFetch& fetch) {
  VELMOR_TRY(paths, fetch_cache_paths(root, request));
  return store_entry(paths, metadata_of(request), fetch);
}

FetchedBytes store_fetch_cache_or_warn(const FetchCachePaths& paths, const FetchRequest& request, SourceFetch fetch,
                                       std::optional<FetchLock> lock) {
  return store_entry_or_warn(paths, metadata_of(request), std::move(fetch), std::move(lock));
}

FetchedBytes store_raw_fetch_cache_or_warn(const fs::path& root, const FetchRequest& request, SourceFetch fetch,
                                           std::optional<FetchLock> lock) {
  const FetchCachePaths paths = raw_fetch_cache_paths(root, fetch.resolved_source, fetch.resolved_url);
  return store_entry_or_warn(paths, raw_metadata_of(request), std::move(fetch), std::move(lock));
}

std::optional<FetchedBytes> load_raw_fetch_cache(const fs::path& root, core::SourceId source, std::string_view url) {
  return load_raw_entry(root, source, url, nullptr);
}

std::optional<FetchedBytes> load_raw_fetch_cache(const fs::path& root, core::SourceId source, std::string_view url,
                                                 const FetchLock& held) {
  return load_raw_entry(root, source, url, &held);
}

std::expected<FetchedBytes, IoError> store_raw_fetch_cache(const fs::path& root, const FetchRequest& request,
                                                           const SourceFetch& fetch) {
  return store_entry(raw_fetch_cache_paths(root, fetch.resolved_source, fetch.resolved_url), raw_metadata_of(request),
                     fetch);
}

}  // namespace velmor::io
