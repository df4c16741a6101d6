#pragma once
// CCSDS packing (data representation 5.42): the packed integers compressed by the adaptive
// entropy coder of CCSDS 121.0-B (Rice coding with optional unit-delay preprocessing).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "velmor/grib/error.hpp"
#include "velmor/grib/grib2/parser.hpp"

namespace velmor::grib {

// The decoded samples, scaled. `limit` is the grid's point count: no more samples than that
// are decoded.
std::expected<std::vector<double>, GribError> unpack_ccsds(std::span<const std::uint8_t> data,
                                                           const DataRepresentation& d, std::uint64_t limit);

namespace detail {

// Option flags of a coded stream.
inline constexpr unsigned kAecSigned = 1;
inline constexpr unsigned kAecPreprocess = 8;
inline constexpr unsigned kAecRestricted = 16;
inline constexpr unsigned kAecPadRsi = 32;

struct AecOptions {
  unsigned bits_per_sample = 0;  // 1 to 32
  unsigned flags = 0;
  unsigned block_size = 0;  // samples per block, J ≥ 1
  unsigned rsi = 0;         // blocks per reference sample interval, ≥ 1
};

// At most `budget` samples of the stream, each as its low 8, 16 or 32 bits (by the sample
// width). Running out of input ends the samples early; a code the stream cannot hold fails
// with its text.
std::expected<std::vector<std::uint32_t>, std::string> aec_decode(std::span<const std::uint8_t> data,
                                                                  const AecOptions& options, std::uint64_t budget);

}  // namespace detail

}  // namespace velmor::grib
