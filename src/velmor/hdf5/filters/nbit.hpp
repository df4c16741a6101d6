#pragma once
// Decoding of HDF5 filter 5, n-bit: the significant bits of every atomic value packed back to
// back, rebuilt at full size from the type descriptor the writer put in the client data.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmor/hdf5/error.hpp"

namespace velmor::hdf5 {

// Descriptors nested deeper than this are refused (datatypes cannot nest deeper either).
inline constexpr int kMaxNbitDepth = 64;

// The output (elements x element size, from the client data) may not pass `max_output` bytes.
std::expected<std::vector<std::uint8_t>, Hdf5Error> nbit_filter(std::span<const std::uint8_t> input,
                                                                std::span<const std::uint32_t> client_data,
                                                                std::uint64_t max_output);

}  // namespace velmor::hdf5
