#pragma once
// The group view of a NetCDF-4 file: one NcGroup per HDF5 group with its dimensions (from the
// dimension scales of the group and, unless shadowed by name, of its ancestors), variables,
// attributes and child groups, built once per open file on first use.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/hdf5/file/chunk_cache.hpp"
#include "velmor/netcdf/file.hpp"
#include "velmor/netcdf/nc4/variables.hpp"

namespace velmor::netcdf {

// The two build-once cells of an Nc4File. Builds run outside any lock; the first store wins
// and a failed build stores nothing.
struct Nc4Metadata {
  hdf5::OnceCell<NcGroup> root;  // the root without its child groups
  hdf5::OnceCell<NcGroup> tree;  // the root with every group below it
};

// Deeper group trees are refused with InvalidData; a link back to a group on the current path
// is refused as a cycle before that, and so is a second link to a group built already: the
// groups of a netCDF file form a tree, each group with one path.
inline constexpr std::size_t kMaxGroupDepth = 256;

std::expected<const NcGroup*, NcError> nc4_root_group(const Nc4File& file);
std::expected<const NcGroup*, NcError> nc4_metadata_tree(const Nc4File& file);
// The classic root, or the NetCDF-4 root without child groups.
std::expected<const NcGroup*, NcError> nc_root_group(const NcFile& file);

std::expected<NcGroup, NcError> nc4_build_group_at_path(const hdf5::Hdf5File& file, std::string_view path, bool lenient,
                                                        bool with_subgroups);
// Own dimensions first, then every inherited one whose name no own dimension has.
std::vector<NcDimension> nc4_merge_dimensions(const std::vector<NcDimension>& own,
                                              const std::vector<NcDimension>& inherited);

}  // namespace velmor::netcdf
