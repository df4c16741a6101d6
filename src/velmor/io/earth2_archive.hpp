#pragma once
// The field extraction's door to the local AI-model archives (NetCDF-4/HDF5 files of Earth2 and
// AIFS runs): the test that tells archive bytes from GRIB2, and the archive read itself.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "velmor/core/selectors.hpp"
#include "velmor/io/error.hpp"

namespace velmor::io {

struct SelectedFieldsResult;

// True when the bytes start with the HDF5 signature or with "CDF" and a version octet of 1, 2
// or 5, and hold the octet strings "lat" and "lon" and one of "t2m", "t1000" or "member"
// anywhere. Reads nothing but the buffer.
bool sniff_earth2_netcdf(std::span<const std::uint8_t> bytes);

// The selected fields of an archive. The archive reader is not part of this build yet: every
// call fails with an Earth2Archive error that says so and names the location.
std::expected<SelectedFieldsResult, IoError> read_earth2_selected_fields(std::span<const std::uint8_t> bytes,
                                                                         std::optional<std::string_view> location,
                                                                         std::span<const core::FieldSelector> selectors,
                                                                         core::EnsembleSelector ensemble);

}  // namespace velmor::io
