#pragma once
// Metadata checksum (Jenkins lookup3 hashlittle, initial value 0) and the decode step of the
// Fletcher-32 chunk filter.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmor/hdf5/error.hpp"

namespace velmor::hdf5 {

std::uint32_t jenkins_lookup3(std::span<const std::uint8_t> bytes);

// Compares the u32 stored after `covered` with the hash of `covered`:
// ChecksumMismatch {expected: stored, actual: computed} when they differ.
std::expected<void, Hdf5Error> verify_lookup3(std::span<const std::uint8_t> covered, std::uint32_t stored);

// The Fletcher-32 checksum of the filter, over big-endian 16-bit words.
std::uint32_t fletcher32(std::span<const std::uint8_t> bytes);

// The data without its trailing checksum, once the checksum matches.
std::expected<std::vector<std::uint8_t>, Hdf5Error> fletcher32_filter(std::span<const std::uint8_t> bytes);

}  // namespace velmor::hdf5
