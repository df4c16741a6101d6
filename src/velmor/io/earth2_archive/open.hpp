#pragma once
// Archive files of AI-model runs: the byte test that tells them from GRIB2, the two ways to
// open one (the HDF5 reader over a read-only memory map, or the netCDF access layer) and the
// member count a file declares.
//
// A memory-mapped archive must not be rewritten in place while it is open: the kernel would
// then fault (SIGBUS) on pages past a truncated end. Replace archive files by renaming a new
// file over the old one; an open map keeps reading the old inode.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <variant>

#include "velmor/hdf5/file/file.hpp"
#include "velmor/io/earth2_archive/detect.hpp"
#include "velmor/io/error.hpp"
#include "velmor/netcdf/access.hpp"

namespace velmor::io {

// An opened archive: the HDF5 kind, or the netCDF kind (which remembers the path it was
// opened from, none for bytes).
struct Earth2ArchiveHandle {
  std::variant<hdf5::Hdf5File, netcdf::NetcdfHandle> file;
  const hdf5::Hdf5File* hdf5() const { return std::get_if<hdf5::Hdf5File>(&file); }
  const netcdf::NetcdfHandle* netcdf() const { return std::get_if<netcdf::NetcdfHandle>(&file); }
};

// Metadata readable (links followed) and a regular file; a folder does not count.
bool names_regular_file(const std::filesystem::path& path);
std::expected<hdf5::Hdf5File, IoError> open_earth2_hdf5(const std::filesystem::path& path);
// From the path when it names a regular file, else from the bytes.
std::expected<netcdf::NetcdfHandle, IoError> open_earth2_netcdf(std::span<const std::uint8_t> bytes,
                                                                const std::optional<std::filesystem::path>& path);
// HDF5 over a map of the path when that works, else the netCDF access layer.
std::expected<Earth2ArchiveHandle, IoError> open_earth2_archive(std::span<const std::uint8_t> bytes,
                                                                const std::optional<std::filesystem::path>& path);
// The member count the file declares (member variable or dimension, a member-shaped surface
// variable, the ensemble_size attribute), none when it declares none.
std::expected<std::optional<std::uint64_t>, IoError> count_archive_members(const std::filesystem::path& path);

}  // namespace velmor::io
