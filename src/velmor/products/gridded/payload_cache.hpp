#pragma once
// The decoded-payload cache: decoded bundles kept on disk, one record per file, in the folder
// "decoded" of the fetch-cache folder of the fetch whose bytes were decoded, so that a second
// run over the same hour reads arrays instead of decoding GRIB2 messages again.
//
//   <request folder>/decoded/<payload name>.bin                         surface.bin, pressure.bin, ...
//   <request folder>/decoded/<name>_crop_<x0>_<x1>_<y0>_<y1>.bin         a bundle cut to a window
//
// A file is an envelope (all integers little-endian, no padding):
//
//   u32 format version (3) | u64 payload length | u64 64, payload SHA-256 as hex text |
//   u64 64, SHA-256 of the fetch request as hex text | u64 N, the payload's N bytes
//
// The payload is the record in the form of io/payload_codec.hpp. The request digest ties the
// file to the exact fetch it was decoded from: the request folder's name keeps only a cleaned
// form of the request (pattern lists are cut and sanitised, letter case is dropped), so two
// different requests can share a folder, and neither may be answered with the other's decode.
//
// A load never fails for a missing, foreign, outdated or damaged file. A file of another
// request is a miss and stays in place for that request's store to replace. A damaged or
// outdated file is moved aside as "<name>.corrupt-<outcome>-<pid>-<nanoseconds>" and is a miss:
// "payload_attestation_mismatch" (length or digest wrong), "payload_decode_error" (attested
// but the record does not decode), "schema_mismatch" (an envelope of another version, or one
// of the older layouts without a request digest: the version-1 layout, a u32 and the record,
// and the bare record) and "decode_error" (nothing decodes). Only an existing file that cannot
// be read, or a failed store, is an error.
//
// No locks: stores replace the file by a rename, so a reader sees the old file or the new one
// whole, and a load that finds the file gone between two steps of a concurrent store or
// quarantine reports a miss.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/io/fetch_request.hpp"
#include "velmor/io/payload_codec.hpp"
#include "velmor/products/gridded/bundle_error.hpp"
#include "velmor/products/gridded/crop.hpp"

namespace velmor::products {

// The envelope version written now; every other version is outdated.
inline constexpr std::uint32_t kPayloadFormatVersion = 3;
// The envelope of the windowed hourly inputs: version 3's layout with, after the request
// digest, the SHA-256 of the GRIB2 bytes the payload was decoded from (u64 64 and hex text).
inline constexpr std::uint32_t kSourcedPayloadFormatVersion = 5;
// Bytes of a current envelope before its payload.
inline constexpr std::size_t kPayloadEnvelopeHeaderSize = 4 + 8 + 8 + 64 + 8 + 64 + 8;
// Bundles whose size estimate passes this are returned decoded but not stored.
inline constexpr std::uint64_t kPayloadStoreLimitBytes = 536'870'912;

// A cache entry: its file and the fetch whose bytes it holds decoded.
struct PayloadEntry {
  std::filesystem::path path;
  // io::fetch_request_sha256 of the fetch request.
  std::string request_sha256;
  // The fetch's forecast hour: a file of several hours is decoded at this one.
  std::uint16_t forecast_hour = 0;
  // The cache folder the entry lies below: a damaged entry is moved aside only through folders
  // reached from it without a link (when empty, from the entry's own folder).
  std::filesystem::path cache_root;
  bool operator==(const PayloadEntry&) const = default;
};

// The entry of `payload_name` ("surface", "pressure", "windowed_apcp", ...) for the fetch of
// `request` under the cache root. Creates nothing; the request folder's error when the request
// names no folder under the root.
std::expected<PayloadEntry, BundleError> decoded_cache_path(const std::filesystem::path& cache_root,
                                                            const io::FetchRequest& request,
                                                            std::string_view payload_name);

// The entry of the same bundle cut to `window`, beside the uncropped one:
// surface.bin -> surface_crop_100_400_20_300.bin.
PayloadEntry cropped_payload_entry(const PayloadEntry& entry, const CropWindow& window);

struct PayloadEnvelope {
  std::uint32_t format_version = kPayloadFormatVersion;
  std::uint64_t payload_len = 0;
  std::string payload_sha256;
  // Empty in envelopes of earlier versions, which did not record it.
  std::string request_sha256;
  std::vector<std::uint8_t> payload;
  // Only in envelopes of kSourcedPayloadFormatVersion, where it precedes the payload.
  std::string source_sha256;
  bool operator==(const PayloadEnvelope&) const = default;
};

// The file bytes of a current (or sourced) envelope.
std::vector<std::uint8_t> encode_payload_envelope(const PayloadEnvelope& envelope);
// The envelope of file bytes, in the layout of its version: version 3 as above, version 5 with
// the source digest too, any other the earlier layout without a request digest; none when the bytes run out, a text is
// not UTF-8, or the stored payload length exceeds the bytes. Bytes after the payload are ignored.
std::optional<PayloadEnvelope> decode_payload_envelope(std::span<const std::uint8_t> bytes);

// The same envelope read in place: the payload a view of `bytes`, which must outlive it. For
// readers that decode the payload at once, so that a large entry is not copied first.
struct PayloadEnvelopeView {
  std::uint32_t format_version = 0;
  std::uint64_t payload_len = 0;
  std::string payload_sha256;
  std::string request_sha256;
  std::string source_sha256;
  std::span<const std::uint8_t> payload;
};
std::optional<PayloadEnvelopeView> view_payload_envelope(std::span<const std::uint8_t> bytes);

// The whole file of an entry; none when it is not there, the error of a file that is there
// and cannot be read (a folder or another non-regular file included).
std::expected<std::optional<std::vector<std::uint8_t>>, BundleError> read_payload_entry_file(
    const std::filesystem::path& path);
// The same into `scratch`, grown when too small and never shrunk, so that one buffer serves the
// entries of many reads without fresh pages for each: a view of its first bytes, valid until
// `scratch` changes.
std::expected<std::optional<std::span<const std::uint8_t>>, BundleError> read_payload_entry_file_into(
    const std::filesystem::path& path, std::vector<std::uint8_t>& scratch);

// A failed read or store of an entry does not fail the data it was for: the fetched bytes are
// decoded instead, or the decoded data used unstored. These report it as a warning (see
// core/warnings.hpp) naming the entry and the error.
void warn_payload_read_failed(const std::filesystem::path& entry, std::string_view error);
void warn_payload_store_failed(const std::filesystem::path& entry, std::string_view error);

// Moves a rejected file aside under its outcome; does nothing when it is gone, and deletes it
// when the rename fails. Reports nothing.
void quarantine_cache_file(const PayloadEntry& entry, std::string_view outcome);

// How a record type is written and read: `size` is the exact byte count of `encode`'s output;
// `decode` reads one record from the front of a payload (trailing bytes ignored) or gives none.
template <class Record>
struct PayloadRecordCodec;

// Decodes one record from a payload and keeps it; false when the bytes hold none.
using PayloadRecordReader = std::function<bool(std::span<const std::uint8_t>)>;

// The steps of a load for any record type: true on a hit (the reader then holds the record),
// false on a miss.
std::expected<bool, BundleError> load_cached_payload_with(const PayloadEntry& entry, const PayloadRecordReader& read);

// Writes a current envelope whose payload is `framed` after its first
// kPayloadEnvelopeHeaderSize bytes (filled in here), replacing the file by a rename.
std::expected<void, BundleError> store_framed_payload(const PayloadEntry& entry, std::vector<std::uint8_t> framed);

// A hit with the record, a miss (none), or the error of reading an existing file.
template <class Record>
std::expected<std::optional<Record>, BundleError> load_cached_payload(const PayloadEntry& entry) {
  std::optional<Record> record;
  auto hit = load_cached_payload_with(entry, [&](std::span<const std::uint8_t> payload) {
    record = PayloadRecordCodec<Record>::decode(payload);
    return record.has_value();
  });
  if (!hit) return std::unexpected(std::move(hit.error()));
  if (!*hit) return std::optional<Record>();
  return record;
}

// Encodes the record into one buffer of its final size, attests it and writes it.
template <class Record>
std::expected<void, BundleError> store_cached_payload(const PayloadEntry& entry, const Record& record) {
  io::PayloadWriter w;
  w.reserve(kPayloadEnvelopeHeaderSize + PayloadRecordCodec<Record>::size(record));
  for (std::size_t i = 0; i < kPayloadEnvelopeHeaderSize; ++i) w.uint<std::uint8_t>(0);
  PayloadRecordCodec<Record>::encode(record, w);
  return store_framed_payload(entry, w.take());
}

}  // namespace velmor::products
