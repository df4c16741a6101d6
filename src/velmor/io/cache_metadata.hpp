#pragma once
// "fetch_meta.json": what a fetch-cache entry answers (the request, its patterns, override and
// ensemble selection), where its bytes came from, and their length and SHA-256. Written in one
// pretty-printed form with a schema version; read in that form and in the older one that had
// no ensemble selection, family or digest.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/ids.hpp"
#include "velmor/core/json.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/io/fetch_request.hpp"

namespace velmor::io {

// The schema version every writer stores.
inline constexpr std::uint32_t kFetchMetadataSchemaVersion = 2;

struct CachedFetchMetadata {
  core::ModelRunRequest request;
  std::optional<core::SourceId> source_override;
  // Empty for a whole-file fetch and for every raw entry.
  std::vector<std::string> variable_patterns;
  std::optional<core::EnsembleSelector> earth2_ensemble;
  core::SourceId resolved_source = core::SourceId::Aws;
  std::string resolved_url;
  // The request's product text.
  std::string resolved_family;
  std::uint64_t bytes_len = 0;
  // 64 lower-case hex digits.
  std::string bytes_sha256;
  bool operator==(const CachedFetchMetadata&) const = default;
};

template <class Payload>
struct VersionedJsonPayload {
  std::uint32_t schema_version = kFetchMetadataSchemaVersion;
  Payload payload;
  bool operator==(const VersionedJsonPayload&) const = default;
};

// The file text: two-space pretty JSON in field order, `earth2_ensemble` left out when none,
// no line break at the end. Fails when a text is not UTF-8, which the file could not carry.
core::JsonResult<std::string> encode_fetch_metadata(const VersionedJsonPayload<CachedFetchMetadata>& record);

// The record of the file text: the current form when its schema version is 2, else the older
// form, wrapped (any version) or bare. An older record is completed with no ensemble
// selection, `legacy_family` as its family and the digest of `bytes`, the entry's bytes.
core::JsonResult<CachedFetchMetadata> decode_fetch_metadata(std::string_view text, std::span<const std::uint8_t> bytes,
                                                            std::string_view legacy_family);

// The SHA-256 (64 lower-case hex digits) of the compact JSON of the request's members as the
// metadata file holds them: the request, the source override, the patterns and the ensemble
// selection. Equal requests give equal digests; any difference in a member (a pattern's letter
// case or spacing included, which the cache folder's name does not keep) gives another.
std::string fetch_request_sha256(const FetchRequest& request);

}  // namespace velmor::io
