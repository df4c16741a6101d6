#pragma once
// The one way up to the bytes of one model-run product: from a local archive (the path only),
// straight from the network, or through the fetch cache, which is looked at before and again
// under the request's lock so that a request is fetched and stored once, however many threads
// and processes ask for it. Whole files (no patterns, or forced onto the NOAA operational
// server) are kept once per source and URL in the raw cache, shared by every request that
// resolves to the same file.
#include <expected>
#include <filesystem>
#include <optional>

#include "velmor/io/cache.hpp"
#include "velmor/io/error.hpp"
#include "velmor/io/fetch_request.hpp"

namespace velmor::io {

// No ensemble selection, and no patterns or the override Nomads.
bool is_whole_file_request(const FetchRequest& request);

std::expected<FetchedBytes, IoError> load_request_bytes(const std::filesystem::path& cache_root,
                                                        const FetchRequest& request, bool use_cache);
// load_request_bytes for a caller that takes the bytes over as a buffer: `fetched.bytes` is
// empty and `bytes` holds them, a request-entry hit's without reading the file into memory
// (load_fetch_cache_mapped), the rest moved over without a copy.
std::expected<MappedFetch, IoError> load_request_buffer(const std::filesystem::path& cache_root,
                                                        const FetchRequest& request, bool use_cache);

// The first raw-cache entry among the request's candidates; none for other requests.
std::expected<std::optional<FetchedBytes>, IoError> lookup_raw_fetch(const std::filesystem::path& cache_root,
                                                                     const FetchRequest& request);

// A whole-file request fetched through the raw cache, candidate by candidate under each
// entry's lock (never none for such a request); none for other requests.
std::expected<std::optional<FetchedBytes>, IoError> fetch_into_raw_cache(const std::filesystem::path& cache_root,
                                                                         const FetchRequest& request);

}  // namespace velmor::io
