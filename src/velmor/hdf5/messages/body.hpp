#pragma once
// Shared steps of the header message decoders.
#include <cstdint>
#include <expected>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/io.hpp"

namespace velmor::hdf5::detail {

// Message bodies may carry padding, reserved fields or trailing fields of later versions:
// every decoder that knows its body length ends exactly at the body end by skipping what it
// did not read. A decoder that read past the body leaves the cursor where it is.
inline std::expected<void, Hdf5Error> finish_body(ByteCursor& cursor, std::uint64_t start, std::uint64_t body_length) {
  const std::uint64_t used = cursor.pos() - start;
  if (used < body_length) return cursor.skip_bytes(body_length - used);
  return {};
}

// Bytes that pad a field of n bytes to the next multiple of 8.
inline std::uint64_t pad_to_8(std::uint64_t n) { return (8 - n % 8) % 8; }

}  // namespace velmor::hdf5::detail
