#pragma once
// Decoding of HDF5 filter 6, scale-offset: minbits-wide differences from the chunk minimum,
// for integers and for floating point scaled by a power of ten (D-scale).
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmor/hdf5/error.hpp"

namespace velmor::hdf5 {

// `client_data` is the pipeline entry's 20 words; every parameter is taken from them. The
// output (elements x element size, from the client data) may not pass `max_output` bytes.
std::expected<std::vector<std::uint8_t>, Hdf5Error> scaleoffset_filter(std::span<const std::uint8_t> input,
                                                                       std::span<const std::uint32_t> client_data,
                                                                       std::uint64_t max_output);

}  // namespace velmor::hdf5
