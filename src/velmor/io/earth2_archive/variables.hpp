#pragma once
// The archive grid and ensemble-aware variable reads: one field of nx * ny values on the grid
// for the deterministic run, one member, or an ensemble statistic (from an aggregate variable
// such as t2m_mean when the file has one, else computed over the member dimension).
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "velmor/core/selectors.hpp"
#include "velmor/io/earth2_archive/hdf5_reads.hpp"
#include "velmor/io/earth2_archive/open.hpp"

namespace velmor::io {

// A longitude moved by a whole multiple of 360 into (-180, 180]; NaN and infinities give NaN.
// One remainder and at most one step, so no value can stall it.
double normalize_longitude(double lon);
std::expected<Earth2Grid, IoError> read_earth2_grid(const Earth2ArchiveHandle& handle);
// Whether the archive has a variable of the name (a dataset that opens, or a netCDF variable).
bool earth2_variable_exists(const Earth2ArchiveHandle& handle, std::string_view name);
std::expected<std::vector<double>, IoError> read_earth2_variable(const Earth2ArchiveHandle& handle,
                                                                 const Earth2Grid& grid, std::string_view name,
                                                                 const core::EnsembleSelector& selector);
std::expected<std::vector<double>, IoError> read_earth2_member_slice(const Earth2ArchiveHandle& handle,
                                                                     const Earth2Grid& grid, std::string_view name,
                                                                     std::uint64_t member);
std::expected<std::vector<double>, IoError> take_member_plane(std::string_view name, std::span<const double> values,
                                                              std::uint64_t member, std::uint64_t plane,
                                                              const Earth2Grid& grid);
std::expected<std::vector<double>, IoError> reduce_earth2_members(std::string_view name, std::span<const double> values,
                                                                  std::uint64_t members, std::uint64_t plane,
                                                                  const Earth2Grid& grid,
                                                                  const core::EnsembleSelector& selector);
// The same over members stored as 32-bit floats, each widened as it is read.
std::expected<std::vector<double>, IoError> reduce_earth2_members(std::string_view name, std::span<const float> values,
                                                                  std::uint64_t members, std::uint64_t plane,
                                                                  const Earth2Grid& grid,
                                                                  const core::EnsembleSelector& selector);
// The required-field read: the whole field, or member 0 of a member variable.
std::expected<std::vector<double>, IoError> read_earth2_field_2d(const Earth2ArchiveHandle& handle,
                                                                 const Earth2Grid& grid, std::string_view name);

}  // namespace velmor::io
