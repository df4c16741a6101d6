// The files of the two caches on disk, which another process (or a full disk) may have left
// damaged: the fetch cache's metadata text over its stored bytes, and the decoded-payload
// cache's envelope with the surface and pressure family records inside it. The first input
// byte picks the file; for the metadata the next four give the length of the text, the rest
// are the entry's bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz_support.hpp"
#include "velmor/io/cache_metadata.hpp"
#include "velmor/io/payload_codec.hpp"
#include "velmor/products/gridded/payload_cache.hpp"
#include "velmor/products/gridded/pressure_family.hpp"
#include "velmor/products/gridded/surface_family.hpp"

namespace {

// A record that decodes is written back to exactly the size its codec states.
template <class Record>
void decode_record(std::span<const std::uint8_t> payload) {
  using Codec = velmor::products::PayloadRecordCodec<Record>;
  auto record = Codec::decode(payload);
  if (!record) return;
  velmor::io::PayloadWriter w;
  Codec::encode(*record, w);
  velmor::fuzz::require(w.take().size() == Codec::size(*record), "a decoded record re-encodes to another size");
}

void fetch_metadata(std::span<const std::uint8_t> in) {
  const std::uint32_t text_len = velmor::fuzz::le32(in, 0);
  if (in.size() < 4 || text_len > in.size() - 4) return;
  const std::string_view text(reinterpret_cast<const char*>(in.data() + 4), text_len);
  const auto bytes = in.subspan(4 + text_len);
  auto meta = velmor::io::decode_fetch_metadata(text, bytes, "sfc");
  if (!meta) return;
  // What was read is written again and reads back the same.
  auto encoded = velmor::io::encode_fetch_metadata({velmor::io::kFetchMetadataSchemaVersion, *meta});
  if (!encoded) return;
  auto again = velmor::io::decode_fetch_metadata(*encoded, bytes, "sfc");
  velmor::fuzz::require(again && *again == *meta, "fetch metadata does not read back as written");
}

void payload_envelope(std::span<const std::uint8_t> in) {
  auto whole = velmor::products::decode_payload_envelope(in);
  auto view = velmor::products::view_payload_envelope(in);
  velmor::fuzz::require(whole.has_value() == view.has_value(), "envelope decoders disagree");
  if (!view) return;
  velmor::fuzz::require(
      std::equal(whole->payload.begin(), whole->payload.end(), view->payload.begin(), view->payload.end()),
      "envelope payloads differ");
  decode_record<velmor::products::SurfaceFields>(view->payload);
  decode_record<velmor::products::PressureFields>(view->payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  if (data[0] & 1) {
    payload_envelope(in);
  } else {
    fetch_metadata(in);
  }
  return 0;
}
