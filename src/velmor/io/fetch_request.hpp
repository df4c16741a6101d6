#pragma once
// What the data-access layer is asked for and what it answers: the key of one fetch, the bytes
// one source delivered for it, and the loader's result with where the bytes live in the fetch
// cache. Plain values, owned by the call that made them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/core/selectors.hpp"

namespace velmor::io {

struct FetchRequest {
  core::ModelRunRequest request;
  // `.idx` variable patterns ("TMP" or "TMP:2 m above ground"), in order; empty means the
  // whole file.
  std::vector<std::string> variable_patterns;
  // Which output of an ensemble archive to read.
  std::optional<core::EnsembleSelector> earth2_ensemble;
  // The one source the caller forces; none lets the candidate order decide.
  std::optional<core::SourceId> source_override;
  bool operator==(const FetchRequest&) const = default;
};

struct SourceFetch {
  // The GRIB2 URL that answered, or "file://" and the archive path for a local archive.
  std::string resolved_url;
  // Empty for a local archive: its reader opens the file through the path.
  std::vector<std::uint8_t> bytes;
  core::SourceId resolved_source = core::SourceId::Aws;
  // True when the bytes are the selected messages fetched by byte range through the
  // inventory; false when they are the whole file (or a local archive).
  bool indexed_subset = false;
  // The SHA-256 (lower-case hex) of `bytes` when the fetch took it as they arrived; empty
  // otherwise. Whoever puts other bytes in `bytes` empties it. A memo of the bytes, so not
  // part of equality.
  std::string bytes_sha256;
  bool operator==(const SourceFetch& o) const {
    return resolved_url == o.resolved_url && bytes == o.bytes && resolved_source == o.resolved_source &&
           indexed_subset == o.indexed_subset;
  }
};

struct FetchedBytes {
  std::string resolved_url;
  std::vector<std::uint8_t> bytes;
  core::SourceId resolved_source = core::SourceId::Aws;
  // `fetch.grib2` of the entry that holds (or would hold) the bytes; a local archive's file.
  std::filesystem::path bytes_path;
  // `fetch_meta.json` of that entry.
  std::filesystem::path metadata_path;
  // True only when the bytes came from the fetch cache (request or raw entry).
  bool fetch_cache_hit = false;
  // The SHA-256 (lower-case hex) of `bytes` when the loader has it at hand (a fetch-cache hit
  // checks the bytes against the digest of the entry's record; a store records their digest),
  // so that records need not hash them again; empty otherwise. Whoever puts other bytes in
  // `bytes` empties it. A memo of the bytes, so not part of equality.
  std::string bytes_sha256;
  // As SourceFetch::indexed_subset. For a fetch-cache hit it is taken from the entry's record:
  // a subset where the record's patterns were asked of a source that reads ranges.
  bool indexed_subset = false;
  bool operator==(const FetchedBytes& o) const {
    return resolved_url == o.resolved_url && bytes == o.bytes && resolved_source == o.resolved_source &&
           bytes_path == o.bytes_path && metadata_path == o.metadata_path && fetch_cache_hit == o.fetch_cache_hit;
  }
};

}  // namespace velmor::io
