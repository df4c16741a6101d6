#pragma once
// The group view of a NetCDF-4 file: one NcGroup per HDF5 group with its dimensions (from the
// dimension scales of the group and, unless shadowed by name, of its ancestors), variables,
// attributes and child groups, built once per open file on first use.
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmor/hdf5/file/chunk_cache.hpp"
#include "velmor/netcdf/file.hpp"
#include "velmor/netcdf/nc4/variables.hpp"

namespace velmor::netcdf {

// What one build of the group view came to, kept whether it succeeded or not: the file does
// not change while it is open, so a build that failed would fail again the same way.
struct Nc4Build {
  // The groups built; absent when the build failed outright.
  std::optional<NcGroup> group;
  // Why the view as a whole is refused: the build's error, or the first group found reached by
  // a second link. Lookups still use `group` in the second case.
  std::optional<NcError> failure;
  // Every path of a group reached by a second link, the first path it was built under
  // included, with the refusal of that second link ("/g0/a"). A lookup through one of them
  // fails with it; the groups reached by one path only are found.
  std::unordered_map<std::string, NcError> refused;
};

// The two build-once cells of an Nc4File. Builds run outside any lock; the first store wins.
struct Nc4Metadata {
  hdf5::OnceCell<Nc4Build> root;  // the root without its child groups
  hdf5::OnceCell<Nc4Build> tree;  // the root with every group below it
  // Builds made of either cell: one each, unless two threads race to the first.
  std::atomic<std::uint32_t> builds{0};
};

// Deeper group trees are refused with InvalidData; a link back to a group on the current path
// is refused as a cycle before that, and so is a second link to a group built already: the
// groups of a netCDF file form a tree, each group with one path.
inline constexpr std::size_t kMaxGroupDepth = 256;

std::expected<const NcGroup*, NcError> nc4_root_group(const Nc4File& file);
std::expected<const NcGroup*, NcError> nc4_metadata_tree(const Nc4File& file);
// The tree to look `path` up in (its last component names a variable, dimension or attribute):
// the built tree unless a group on the path is one a second link reaches, whose refusal is
// returned then; the build's error when no tree was built.
std::expected<const NcGroup*, NcError> nc4_lookup_tree(const Nc4File& file, std::string_view path);
// The classic root, or the NetCDF-4 root without child groups.
std::expected<const NcGroup*, NcError> nc_root_group(const NcFile& file);

std::expected<NcGroup, NcError> nc4_build_group_at_path(const hdf5::Hdf5File& file, std::string_view path, bool lenient,
                                                        bool with_subgroups);
// Own dimensions first, then every inherited one whose name no own dimension has.
std::vector<NcDimension> nc4_merge_dimensions(const std::vector<NcDimension>& own,
                                              const std::vector<NcDimension>& inherited);

}  // namespace velmor::netcdf
