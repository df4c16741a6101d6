#pragma once
// The fetch cache: the GRIB2 bytes of one request (or of one whole file by source and URL)
// with "fetch_meta.json" beside them, read back only when the metadata describes exactly that
// request and exactly those bytes.
//
// A load never fails: anything it cannot use is a miss. What it finds damaged (one file of the
// two, an unreadable or undecodable file, a length or digest that does not fit the bytes) is
// moved aside under ".corrupt-<reason>-<pid>-<nanoseconds>" only by a caller that holds the
// entry's lock: without the lock the entry may be a store half done, so it is merely a miss.
// An entry written for another request that shares the folder (patterns that sanitise alike)
// is not damaged: it is a miss, and the next store overwrites it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "velmor/core/ids.hpp"
#include "velmor/core/storage.hpp"
#include "velmor/io/cache_layout.hpp"
#include "velmor/io/cache_lock.hpp"
#include "velmor/io/error.hpp"
#include "velmor/io/fetch_request.hpp"

namespace velmor::io {

// The entry of the request, with `fetch_cache_hit` true.
std::optional<FetchedBytes> load_fetch_cache(const std::filesystem::path& root, const FetchRequest& request);
// The same, for a caller holding `held`, the entry's lock: damaged entries are moved aside.
std::optional<FetchedBytes> load_fetch_cache(const std::filesystem::path& root, const FetchRequest& request,
                                             const FetchLock& held);

// A fetch-cache hit whose bytes stay where they are: `fetched` with its `bytes` empty, and
// `bytes` holding them, the entry's file mapped read-only (an entry is replaced by a rename,
// never rewritten in place, so the mapping stays whole) or, where it cannot be mapped, read.
struct MappedFetch {
  FetchedBytes fetched;
  core::StorageBuffer bytes;
};
// load_fetch_cache (without a lock) for a caller that reads the bytes through a buffer: no
// fresh list to fill, and no copy of the file's pages.
std::optional<MappedFetch> load_fetch_cache_mapped(const std::filesystem::path& root, const FetchRequest& request);

// Writes "fetch.grib2" and then "fetch_meta.json", each replaced whole; call it holding the
// entry's lock. The result has `fetch_cache_hit` false.
std::expected<FetchedBytes, IoError> store_fetch_cache(const std::filesystem::path& root, const FetchRequest& request,
                                                       const SourceFetch& fetch);

// store_fetch_cache (into `paths`, the request's entry) for a caller that goes on with the
// fetched bytes whatever the store does. The bytes become the result's without a copy; a store
// that fails is the warning "fetch cache: could not store <bytes path>: <cause>; the fetched
// bytes are used"; `lock` (the entry's, none when it could not be made) is released once the
// store has ended. Inside a core::FlushBehindScope over the entry the flushes, the renames, the
// release and the warning of a late failure run behind the caller, the scope waiting for them.
FetchedBytes store_fetch_cache_or_warn(const FetchCachePaths& paths, const FetchRequest& request, SourceFetch fetch,
                                       std::optional<FetchLock> lock);
// The same for the raw entry of the fetch's source and URL.
FetchedBytes store_raw_fetch_cache_or_warn(const std::filesystem::path& root, const FetchRequest& request,
                                           SourceFetch fetch, std::optional<FetchLock> lock);

// The raw entry of one source and URL, whatever request stored it.
std::optional<FetchedBytes> load_raw_fetch_cache(const std::filesystem::path& root, core::SourceId source,
                                                 std::string_view url);
std::optional<FetchedBytes> load_raw_fetch_cache(const std::filesystem::path& root, core::SourceId source,
                                                 std::string_view url, const FetchLock& held);

// Writes the raw entry of the fetch's source and URL, with no patterns; call it holding that
// entry's lock.
std::expected<FetchedBytes, IoError> store_raw_fetch_cache(const std::filesystem::path& root,
                                                           const FetchRequest& request, const SourceFetch& fetch);

// Same model, cycle and product, and the same forecast hour unless the request is an
// all-hours request (an entry for one hour of such a product serves every hour).
bool request_matches_cached(const core::ModelRunRequest& stored, const FetchRequest& requested);

}  // namespace velmor::io
