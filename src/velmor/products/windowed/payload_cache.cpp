/*
 * Stores and reads back decoded hourly inputs as cache entries, with one codec for field lists and
 * one for 2 m snapshots. Writing encodes the payload and wraps it with its length and digests.
 * Reading tries the envelope first, then the versioned form, then the bare payload, and ends in a
 * hit, a miss or an error text. Forms that carry no source digest must also match the point count
 * of the file's grid before they count as a hit.
 */
#include "velmor/products/windowed/payload_cache.hpp"

#include <system_error>

#include "velmor/core/atomic.hpp"
#include "velmor/io/cache_files.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;

// A list with no fields matches any grid, as there is nothing to compare.
bool cells_match(const WindowFieldList& list, std::size_t cells) {
  for (const WindowField& f : list.fields) {
    if (f.values.size() != cells) return false;
  }
  return true;
}

// A snapshot without any field is never stored (such an hour is an error), so bytes that read
// as one are some other form's.
bool cells_match(const HrrrSurfaceSnapshotDecode& s, std::size_t cells) {
  if (!s.temperature_2m && !s.relative_humidity_2m && !s.dewpoint_2m) return false;
  for (const auto* v : {&s.temperature_2m, &s.relative_humidity_2m, &s.dewpoint_2m}) {
    // An absent list is accepted; only lists that are present must have the grid's size.
    if (*v && (*v)->size() != cells) return false;
  }
  return true;
}

// A payload of a form without digests: decoded and, to count, laid on the file's grid.
template <class Payload>
std::optional<Payload> decode_on_grid(std::span<const std::uint8_t> bytes, const WindowedPayloadSource& source) {
  std::optional<Payload> p = PayloadRecordCodec<Payload>::decode(bytes);
  if (!p) return std::nullopt;
  // The grid is asked for only once the bytes have decoded, so damaged bytes never cost that call.
  // An unset callback or a file without a grid gives no count, and then the payload is refused.
  const std::optional<std::size_t> cells = source.grid_cells ? source.grid_cells() : std::nullopt;
  if (!cells || !cells_match(*p, *cells)) return std::nullopt;
  return p;
}

}  // namespace

std::size_t PayloadRecordCodec<WindowFieldList>::size(const WindowFieldList& list) {
  // Must agree with encode: 8 bytes for the field count, then 2 for each window length plus its
  // list. One field of 3 values takes 8 + 2 + 8 + 24 = 42 bytes.
  std::size_t n = 8;
  for (const WindowField& f : list.fields) n += 2 + io::payload_doubles_size(f.values);
  return n;
}

void PayloadRecordCodec<WindowFieldList>::encode(const WindowFieldList& list, io::PayloadWriter& w) {
  w.uint<std::uint64_t>(list.fields.size());
  for (const WindowField& f : list.fields) {
    w.uint(f.window_hours);
    w.doubles(f.values);
  }
}

// Reads in the order encode writes. The count is checked before the resize, so a damaged one
// cannot ask for a huge allocation. The 10 bytes are a 2-byte window and an 8-byte list count:
// with 25 bytes left, at most 2 fields are accepted.
std::optional<WindowFieldList> PayloadRecordCodec<WindowFieldList>::decode(std::span<const std::uint8_t> payload) {
  io::PayloadReader r(payload);
  const auto count = r.read<std::uint64_t>();
  // Each field takes at least 10 bytes: a count past what is left is damage, not a size.
  if (!count || *count > r.remaining() / 10) return std::nullopt;
  WindowFieldList out;
  out.fields.resize(static_cast<std::size_t>(*count));
  for (WindowField& f : out.fields) {
    const auto window = r.read<std::uint16_t>();
    if (!window || !io::read_payload_doubles(r, f.values)) return std::nullopt;
    f.window_hours = *window;
  }
  return out;
}

std::size_t PayloadRecordCodec<HrrrSurfaceSnapshotDecode>::size(const HrrrSurfaceSnapshotDecode& s) {
  return io::payload_optional_doubles_size(s.temperature_2m) +
         io::payload_optional_doubles_size(s.relative_humidity_2m) + io::payload_optional_doubles_size(s.dewpoint_2m);
}

void PayloadRecordCodec<HrrrSurfaceSnapshotDecode>::encode(const HrrrSurfaceSnapshotDecode& s, io::PayloadWriter& w) {
  w.optional_doubles(s.temperature_2m);
  w.optional_doubles(s.relative_humidity_2m);
  w.optional_doubles(s.dewpoint_2m);
}

std::optional<HrrrSurfaceSnapshotDecode> PayloadRecordCodec<HrrrSurfaceSnapshotDecode>::decode(
    std::span<const std::uint8_t> payload) {
  io::PayloadReader r(payload);
  HrrrSurfaceSnapshotDecode out;
  // The short-circuit keeps the stored order, temperature, humidity, dewpoint, and stops at the
  // first list that fails to read.
  if (!io::read_payload_optional_doubles(r, out.temperature_2m) ||
      !io::read_payload_optional_doubles(r, out.relative_humidity_2m) ||
      !io::read_payload_optional_doubles(r, out.dewpoint_2m)) {
    return std::nullopt;
  }
  return out;
}

template <class Payload>
std::expected<std::optional<Payload>, std::string> read_windowed_payload_entry(const PayloadEntry& entry,
                                                                               const WindowedPayloadSource& source,
                                                                               std::vector<std::uint8_t>* scratch) {
  using Result = std::optional<Payload>;
  std::vector<std::uint8_t> own;
  // bytes below views the buffer filled here, so neither scratch nor own may change until the
  // payload has been decoded.
  auto file = read_payload_entry_file_into(entry.path, scratch ? *scratch : own);
  if (!file) return std::unexpected(file.error().message());
  // No file is a plain miss, with nothing to move aside.
  if (!*file) return Result();
  const std::span<const std::uint8_t> bytes = **file;
  // Moves the entry aside and reports a miss, so the caller decodes the input again instead of
  // failing.
  const auto reject = [&](std::string_view outcome) {
    quarantine_cache_file(entry, outcome);
    return Result();
  };
  if (const auto envelope = view_payload_envelope(bytes)) {
    const bool sourced = envelope->format_version == kSourcedPayloadFormatVersion;
    if (!sourced && envelope->format_version != 2) return reject("schema_mismatch");
    // The cheap length comparison comes first and spares the hash when it already fails. Both
    // checks come before any decoding, so only payload bytes that match their digest reach the
    // codec.
    if (envelope->payload_len != envelope->payload.size() ||
        envelope->payload_sha256 != core::sha256_hex(envelope->payload)) {
      return reject("payload_attestation_mismatch");
    }
    if (sourced) {
      // A sound decode of another request or of other bytes: a miss, replaced by the next store.
      if (envelope->request_sha256 != entry.request_sha256 || envelope->source_sha256 != source.sha256) {
        return Result();
      }
      // No grid check is needed on this path: the source digest has just tied the payload to the
      // very bytes being asked for.
      auto p = PayloadRecordCodec<Payload>::decode(envelope->payload);
      if (!p) return reject("payload_decode_error");
      return Result(std::move(*p));
    }
    auto p = decode_on_grid<Payload>(envelope->payload, source);
    if (!p) return reject("payload_decode_error");
    return Result(std::move(*p));
  }
  // The versioned form is tried before the bare one. Its first 4 bytes are skipped, and the
  // version is looked at only if the rest decodes on the grid; otherwise the same bytes are read
  // again as a bare payload. A sound payload behind a version other than 1 is therefore rejected
  // as a schema mismatch, not as undecodable.
  if (bytes.size() >= 4) {
    if (auto p = decode_on_grid<Payload>(bytes.subspan(4), source)) {
      const std::uint32_t version = core::load<std::endian::little, std::uint32_t>(bytes.data());
      if (version != 1) return reject("schema_mismatch");
      return Result(std::move(*p));
    }
  }
  if (auto p = decode_on_grid<Payload>(bytes, source)) return Result(std::move(*p));
  return reject("decode_error");
}

template <class Payload>
std::expected<void, std::string> write_windowed_payload_entry(const PayloadEntry& entry, std::string_view source_sha256,
                                                              const Payload& payload) {
  // A path without a parent needs no folder. Folders that already exist are not an error for
  // create_directories.
  if (entry.path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(entry.path.parent_path(), ec);
    if (ec) return std::unexpected(io::IoError::cache_os(ec).message());
  }
  io::PayloadWriter w;
  // Reserving the exact size lets the encoder append without growing its buffer.
  w.reserve(PayloadRecordCodec<Payload>::size(payload));
  PayloadRecordCodec<Payload>::encode(payload, w);
  PayloadEnvelope envelope;
  envelope.format_version = kSourcedPayloadFormatVersion;
  // The bytes are taken from the writer first, because the length and the digest below are
  // computed from the envelope's own copy.
  envelope.payload = w.take();
  envelope.payload_len = envelope.payload.size();
  envelope.payload_sha256 = core::sha256_hex(envelope.payload);
  envelope.request_sha256 = entry.request_sha256;
  envelope.source_sha256 = std::string(source_sha256);
  if (auto written = io::write_cache_file_atomic(entry.path, encode_payload_envelope(envelope)); !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

// The templates are defined in this source file, so other files can link only against the payload
// types instantiated here. A new payload type needs its codec and its own pair of lines.
template std::expected<std::optional<WindowFieldList>, std::string> read_windowed_payload_entry<WindowFieldList>(
    const PayloadEntry&, const WindowedPayloadSource&, std::vector<std::uint8_t>*);
template std::expected<std::optional<HrrrSurfaceSnapshotDecode>, std::string>
read_windowed_payload_entry<HrrrSurfaceSnapshotDecode>(const PayloadEntry&, const WindowedPayloadSource&,
                                                       std::vector<std::uint8_t>*);
template std::expected<void, std::string> write_windowed_payload_entry<WindowFieldList>(const PayloadEntry&,
                                                                                        std::string_view,
                                                                                        const WindowFieldList&);
template std::expected<void, std::string> write_windowed_payload_entry<HrrrSurfaceSnapshotDecode>(
    const PayloadEntry&, std::string_view, const HrrrSurfaceSnapshotDecode&);

}  // namespace velmor::products
