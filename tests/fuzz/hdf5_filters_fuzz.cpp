// HDF5 filter pipelines: a pipeline message and one stored chunk, undone by the built-in
// filters (DEFLATE, shuffle, Fletcher-32, n-bit, scale-offset, LZ4).
//
// Input: a 2-byte little-endian length P, P bytes of filter pipeline message body, the
// decoded chunk size (4 bytes little-endian, taken modulo 4 MiB), the filter mask (4 bytes),
// the element size (1 byte), then the stored chunk.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "velmor/hdf5/filters.hpp"
#include "velmor/hdf5/io.hpp"
#include "velmor/hdf5/messages/header_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::hdf5;
  const std::span<const std::uint8_t> input(data, size);
  if (size < 2) return 0;
  const std::size_t body = input[0] | std::size_t{input[1]} << 8;
  if (size < 2 + body + 9) return 0;
  ByteCursor cursor(input.subspan(2, body));
  auto filters = decode_filter_pipeline(cursor, body);
  if (!filters) return 0;
  const std::size_t at = 2 + body;
  const std::uint64_t chunk_bytes = velmor::fuzz::le32(input, at) % (std::uint64_t{1} << 22);
  const std::uint32_t filter_mask = velmor::fuzz::le32(input, at + 4);
  const std::uint64_t element_size = input[at + 8];
  const auto stored = input.subspan(at + 9);
  auto decoded = apply_filter_pipeline(stored, *filters, filter_mask, element_size, chunk_bytes, nullptr);
  if (decoded) velmor::fuzz::require(decoded->size() == chunk_bytes, "decoded chunk of another size");
  return 0;
}
