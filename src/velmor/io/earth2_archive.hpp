#pragma once
// The field extraction's door to the local AI-model archives (NetCDF-4/HDF5 files of Earth2 and
// AIFS runs): the test that tells archive bytes from GRIB2, and the archive read itself.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "velmor/core/selectors.hpp"
#include "velmor/io/error.hpp"
#include "velmor/io/fetch_request.hpp"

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

// The archive file of a request whose override is AifsInference or Earth2Archive: the run's
// relative path ("20240501T06Z/lead012.nc") under each archive folder that is set, the
// override's own setting (VELMOR_AIFS_INFERENCE_ARCHIVE / VELMOR_EARTH2_ARCHIVE) first. The
// first candidate that is a regular file, else the first candidate. Reads no file content.
std::expected<std::filesystem::path, IoError> select_local_archive_path(const FetchRequest& request);

// The archive's answer to a request: "file://" and the path, no bytes (the reader opens the
// file later), the override as source. A path that is missing, a folder or a symbolic link is
// an error.
std::expected<SourceFetch, IoError> fetch_local_archive(const FetchRequest& request);

// Whether the request's archive file is there as a regular file; never an error.
bool archive_file_available(const FetchRequest& request);

}  // namespace velmor::io
