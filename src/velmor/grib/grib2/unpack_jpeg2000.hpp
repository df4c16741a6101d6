#pragma once
// JPEG 2000 packing (data representation 5.40): the packed integers are the samples of the
// first component of a JPEG 2000 image, read from memory.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmor/grib/error.hpp"
#include "velmor/grib/grib2/parser.hpp"

namespace velmor::grib {

// One scaled value per sample of component 0, in stored order. Images whose component 0 has
// more samples than `limit` (the grid's point count) fail before they are decoded.
std::expected<std::vector<double>, GribError> unpack_jpeg2000(std::span<const std::uint8_t> data,
                                                              const DataRepresentation& d, std::uint64_t limit);

enum class Jpeg2000Format { Jp2, Codestream };

// A JP2 file (signature box, or its last four octets 0D 0A 87 0A at the start) or a raw code
// stream (FF 4F FF 51).
std::expected<Jpeg2000Format, GribError> detect_jpeg2000_format(std::span<const std::uint8_t> data);

namespace detail {

// The user data of the decoder's input stream: a read position over borrowed octets.
struct MemoryStream {
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  const std::uint8_t* data = nullptr;
};

// The stream callbacks, in the decoder's C conventions: sizes unsigned, offsets signed 64-bit,
// a failed read is the all-ones size.
std::size_t memory_stream_read(void* destination, std::size_t count, void* stream);
std::int64_t memory_stream_skip(std::int64_t count, void* stream);
int memory_stream_seek(std::int64_t offset, void* stream);
void memory_stream_free(void* stream);

}  // namespace detail

}  // namespace velmor::grib
