#pragma once
// Groups and paths: the links of a group whatever form stores them (symbol table, compact link
// messages, dense links), soft links resolved, groups told from datasets, the members and
// attributes of a group, and datasets found by slash-separated path through the file's cache
// of datasets opened by path.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/file/file.hpp"
#include "velmor/hdf5/objects/attribute_api.hpp"
#include "velmor/hdf5/objects/dataset.hpp"

namespace velmor::hdf5 {

struct Group {
  std::string name;  // "/" for the root, else the link name it was opened under
  Hdf5File file;
  std::uint64_t address = 0;       // of its object header
  std::uint64_t root_address = 0;  // of the root group's: absolute soft links start there
};

struct GroupMembers {
  std::vector<Group> groups;
  std::vector<Dataset> datasets;
};

// Nested soft-link resolutions deeper than this fail: a chain of soft links that leads back to
// itself ends there.
inline constexpr std::uint32_t kMaxSoftLinkDepth = 16;

// InvalidData "superblock has no root group reference" when the superblock names none.
std::expected<Group, Hdf5Error> root_group(const Hdf5File& file);
// GroupNotFound with the name (also for a named datatype), or with "'{}' is a dataset, not a
// group".
std::expected<Group, Hdf5Error> child_group(const Group& group, std::string_view name);
// In link order. An entry that cannot be classified but opens as a dataset counts as one; any
// other is taken as a group. Objects that fail to open never fail the listing.
std::expected<GroupMembers, Hdf5Error> group_members(const Group& group);
std::expected<std::vector<Attribute>, Hdf5Error> group_attributes(const Group& group);
// AttributeNotFound with the name when none has it.
std::expected<Attribute, Hdf5Error> group_attribute(const Group& group, std::string_view name);

// The dataset at a path from the root ("a/b", "/a/b" and "//a/b/" are one path; "." and ".."
// are ordinary names). Failures below the root group come as Context {path, error}. The first
// dataset opened under a path is kept, so later calls copy it without walking the groups.
std::expected<Dataset, Hdf5Error> resolve_object_path(const Hdf5File& file, std::string_view path);

// The links of the group: the symbol table's when it has one, else the compact links in header
// order and then the dense links (a dense link equal in name and address to one listed before
// is left out). Soft links appear with the address they resolve to and are left out when they
// do not resolve; external links are never listed.
std::expected<std::vector<LinkEntry>, Hdf5Error> list_group_links(const Group& group);
// The object header address a soft link's target path names, from `group`.
std::expected<std::uint64_t, Hdf5Error> resolve_soft_link(const Group& group, std::string_view target);
// True for a group, false for a dataset: the first Data Layout message, or the first link,
// link info, group info or symbol table message, decides; with none the object is a group. A
// named datatype is neither: its callers ask is_named_datatype first.
std::expected<bool, Hdf5Error> classify_object(const Hdf5File& file, std::uint64_t address);
// True for a committed (named) datatype: a header holding a datatype and nothing of a dataset
// (layout, dataspace) or of a group (links, link info, group info, symbol table).
std::expected<bool, Hdf5Error> is_named_datatype(const Hdf5File& file, std::uint64_t address);
// DatasetNotFound with the name when no link has it or no dataset opens there.
std::expected<Dataset, Hdf5Error> child_dataset(const Group& group, std::string_view name);

}  // namespace velmor::hdf5
