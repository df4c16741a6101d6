#pragma once
// The decoded hourly inputs of the windowed products in the decoded-payload cache: one entry
// per input family and fetch, "<cache name>.bin" in the "decoded" folder of the fetch's request
// folder, beside the bundles of gridded/payload_cache.hpp and in its envelope.
//
// Payloads (little-endian, no padding): a field list is a u64 count and per field its
// window_hours (u16) and its values (u64 count, f64 each); a snapshot is three optional f64
// lists (byte 0 absent, 1 present and the list).
//
// An entry is written in the sourced envelope (tag 5): the payload's length and digest, the
// digest of the fetch request and the SHA-256 of the GRIB2 bytes it was decoded from, so that
// it answers only for those bytes; an entry of other bytes or of another request is a miss that
// the next store replaces. Entries without these digests are still read: the tag-2 envelope
// (length and payload digest only), the versioned form (a u32 version, 1, and the payload) and
// the bare payload; since nothing ties them to the file, they count only when every list holds
// one value per point of the file's grid. A rejected entry is moved aside as
// "<name>.corrupt-<outcome>-<pid>-<ns>" and is a miss: "schema_mismatch" (another tag, or a
// versioned form of another version), "payload_attestation_mismatch" (length or digest wrong),
// "payload_decode_error" (attested but not a payload of this grid), "decode_error" (nothing
// decodes). Only an existing entry that cannot be read, or a failed store, is an error.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmor/products/gridded/payload_cache.hpp"
#include "velmor/products/windowed/hourly_payloads.hpp"

namespace velmor::products {

template <>
struct PayloadRecordCodec<WindowFieldList> {
  static std::size_t size(const WindowFieldList& list);
  static void encode(const WindowFieldList& list, io::PayloadWriter& w);
  static std::optional<WindowFieldList> decode(std::span<const std::uint8_t> payload);
};

template <>
struct PayloadRecordCodec<HrrrSurfaceSnapshotDecode> {
  static std::size_t size(const HrrrSurfaceSnapshotDecode& snapshot);
  static void encode(const HrrrSurfaceSnapshotDecode& snapshot, io::PayloadWriter& w);
  static std::optional<HrrrSurfaceSnapshotDecode> decode(std::span<const std::uint8_t> payload);
};

// The GRIB2 bytes an entry is looked up for: their SHA-256 text, and the point count of their
// grid, asked for only when an entry without digests must be checked (none when the bytes hold
// no grid).
struct WindowedPayloadSource {
  std::string_view sha256;
  std::function<std::optional<std::size_t>()> grid_cells;
};

// A hit, a miss (none), or the text of an existing entry that cannot be read. The file is read
// into `scratch` when given (a buffer kept for the entries of many hours), else into a buffer
// of its own.
template <class Payload>
std::expected<std::optional<Payload>, std::string> read_windowed_payload_entry(
    const PayloadEntry& entry, const WindowedPayloadSource& source, std::vector<std::uint8_t>* scratch = nullptr);

// Writes the payload in the sourced envelope, replacing the file by a rename.
template <class Payload>
std::expected<void, std::string> write_windowed_payload_entry(const PayloadEntry& entry, std::string_view source_sha256,
                                                              const Payload& payload);

}  // namespace velmor::products
