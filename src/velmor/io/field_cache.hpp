#pragma once
// The decoded-field cache: each decoded field kept on disk in its request's cache folder, so a
// later request reads it back instead of extracting it from the GRIB2 bytes again.
//
//   <request folder>/fields/<selector key>.bin          selector, units, values, grid key
//   <request folder>/fields/grids/<grid key>.bin        nx, ny, latitudes, longitudes, projection
//
// Fields on one grid share its grid payload. The byte format is the system's own,
// little-endian, unpadded (payload_codec in field_cache.cpp spells it out); the current forms
// are field schema 7 and grid schema 4, each sealed with an XXH3 checksum of its bytes, checked
// on every read. A field records how it was chosen from its file (selector_choice_version,
// io/extract.hpp): one chosen under a selector's earlier meaning is a miss, decoded again from
// the source file, so an upgraded cache never serves a field whose meaning changed (a run total
// that an older build filled with one hour's bucket). A read checks every file and moves a failing one aside
// (quarantine_cache_paths) under a reason code, "selected_field_digest_mismatch" and
// "selected_field_grid_digest_mismatch" for bytes damaged in place; it then counts as a miss, and the caller decodes
// and writes the field again. Payloads of older forms (sealed with a SHA-256, or not sealed at all) are misses that
// stay in place until rewritten.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/io/error.hpp"
#include "velmor/io/fetch_request.hpp"
#include "velmor/io/payload_codec.hpp"

namespace velmor::io {

struct CachedSelectedField {
  core::SelectedField2D field;
  // The field payload.
  std::filesystem::path path;
  // True when read from disk, false when just written.
  bool cache_hit = false;
};

// The field payload of a selector: request folder (forecast hour in its "f" form) / "fields" /
// sanitised selector key + ".bin". Cache when the request cannot name a folder under the root.
std::expected<std::filesystem::path, IoError> cached_field_path(const std::filesystem::path& root,
                                                                const FetchRequest& request,
                                                                const core::FieldSelector& selector);
// The grid payload of a key: request folder / "fields" / "grids" / key + ".bin". Cache unless
// the key is a grid key (is_grid_cache_key): a key read from a damaged payload never names a
// file.
std::expected<std::filesystem::path, IoError> cached_grid_path(const std::filesystem::path& root,
                                                               const FetchRequest& request, std::string_view key);

// FNV-1a 64 over nx and ny (8 bytes each, little-endian), then every latitude and every
// longitude as its 32-bit pattern widened to 8 little-endian bytes; 16 lower-case hex digits.
// The projection takes no part.
std::string grid_cache_key(const core::LatLonGrid& grid);
// Exactly 16 lower-case hexadecimal digits.
bool is_grid_cache_key(std::string_view key);

// Grids the cache accepts: nx and ny above 0, nx × ny coordinates, finite latitudes and finite
// longitudes within [−180, 180]. On a grid whose rows are parallels (no projection, or
// latitude/longitude) the longitudes never decrease along a row; a projected grid keeps its
// file order instead, and may mark points off its domain (a space view's off-disc points) by a
// NaN latitude and longitude together.
bool canonical_field_grid(const core::LatLonGrid& grid, const std::optional<core::GridProjection>& projection);

// The stored field with `cache_hit` true, or none; never fails, every problem is a miss.
std::optional<CachedSelectedField> read_cached_field(const std::filesystem::path& root, const FetchRequest& request,
                                                     const core::FieldSelector& selector);
// read_cached_field for each selector (entry i for selectors[i]), the payloads read side by
// side on the data-parallel pool. Fields that name one grid payload read it once and share
// its coordinates (their grids compare equal by identity, as copies of one grid do); a grid
// payload whose bytes are those of one read shortly before shares that read's coordinates. A
// grid payload that fails its checks moves every field naming it aside with it, under the
// reason the first of them would get. The values' lists come from `values_source` when it is
// set (called from the pool's threads at once), else they are new.
std::vector<std::optional<CachedSelectedField>> read_cached_fields(const std::filesystem::path& root,
                                                                   const FetchRequest& request,
                                                                   std::span<const core::FieldSelector> selectors,
                                                                   const FloatListSource& values_source = {});

// Writes the field payload (replacing it) and, when its grid has none yet in the current form,
// the grid payload;
// returns a copy of the field with `cache_hit` false, or Cache at the first failing step.
std::expected<CachedSelectedField, IoError> write_cached_field(const std::filesystem::path& root,
                                                               const FetchRequest& request,
                                                               const core::SelectedField2D& field);

// write_cached_field for callers that go on with the decoded field whatever the cache does: a
// failed write is reported as a warning (core/warnings.hpp) naming the field payload.
void write_cached_field_or_warn(const std::filesystem::path& root, const FetchRequest& request,
                                const core::SelectedField2D& field);
// The same for every field in order, each failure its own warning; the grid key is worked out
// once for fields on one grid.
void write_cached_fields_or_warn(const std::filesystem::path& root, const FetchRequest& request,
                                 std::span<const core::SelectedField2D> fields);

// The current payload forms, as written.
std::vector<std::uint8_t> encode_field_payload(const core::SelectedField2D& field, std::string_view grid_key);
std::vector<std::uint8_t> encode_grid_payload(const core::LatLonGrid& grid,
                                              const std::optional<core::GridProjection>& projection);

}  // namespace velmor::io
