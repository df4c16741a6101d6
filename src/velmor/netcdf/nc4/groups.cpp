#include "velmor/netcdf/nc4/groups.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/objects/attribute_api.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/hdf5/read/element.hpp"
#include "velmor/netcdf/nc4/attributes.hpp"
#include "velmor/netcdf/nc4/variables.hpp"
#include "velmor/netcdf/paths.hpp"

namespace velmor::netcdf {
namespace {

constexpr std::string_view kNoVariablePrefix = "This is a netCDF dimension but not a netCDF variable";

// The largest extent along each dimension scale (by object address) over every dataset of the
// file's group tree that lists the scale. netCDF-C never extends the scale of an unlimited
// dimension, so its length is the longest of its variables. Walked once per build and only
// when an unlimited scale asks for it; the walk reads object headers, never data. Each group
// object is walked once, however many links lead to it: a group linked twice at every level
// has paths that double with each level, and a second walk could add no extent.
class ScaleExtents {
 public:
  explicit ScaleExtents(const hdf5::Hdf5File& file) : file_(file) {}

  std::uint64_t longest(std::uint64_t scale_address) {
    if (!walked_) {
      walked_ = true;
      if (auto root = hdf5::root_group(file_)) {
        std::unordered_set<std::uint64_t> walked_groups;
        walk(*root, 0, walked_groups);
      }
    }
    auto it = extents_.find(scale_address);
    return it == extents_.end() ? 0 : it->second;
  }

 private:
  void walk(const hdf5::Group& group, std::size_t depth, std::unordered_set<std::uint64_t>& walked_groups) {
    if (depth >= kMaxGroupDepth || !walked_groups.insert(group.address).second) return;
    auto members = hdf5::group_members(group);
    if (!members) return;
    for (const hdf5::Dataset& d : members->datasets) {
      if (!find_attribute_message(d, "DIMENSION_LIST")) continue;
      auto addresses = nc4_dimension_list_addresses(d, group);
      if (!addresses) continue;
      const auto& dims = d.dataspace.dims;
      for (std::size_t j = 0; j < addresses->size() && j < dims.size(); ++j) {
        std::uint64_t& longest = extents_[(*addresses)[j]];
        longest = std::max(longest, dims[j]);
      }
    }
    for (const hdf5::Group& child : members->groups) walk(child, depth + 1, walked_groups);
  }

  const hdf5::Hdf5File& file_;
  bool walked_ = false;
  std::unordered_map<std::uint64_t, std::uint64_t> extents_;
};

struct CollectedDimensions {
  std::vector<NcDimension> dimensions;  // sorted by _Netcdf4Dimid, keyless ones last
  DimensionScaleMap scales;
};

struct ScaleRecord {
  std::optional<std::int32_t> key;
  NcDimension dimension;
  std::uint64_t address = 0;
};

NcError unreadable(std::string_view what, const hdf5::Dataset& d, std::string_view attribute,
                   const hdf5::Hdf5Error& cause) {
  return NcError::invalid_data(
      fmt::format("{} '{}' has unreadable {} attribute: {}", what, d.name, attribute, hdf5::fmt_hdf5_error(cause)));
}

// The scale record of a dimension-scale dataset, none for any other dataset.
std::expected<std::optional<ScaleRecord>, NcError> scale_record(const hdf5::Dataset& d, bool lenient,
                                                                ScaleExtents* extents) {
  const hdf5::AttributeMessage* cls = find_attribute_message(d, "CLASS");
  if (!cls) return std::nullopt;
  auto text = hdf5::attribute_string(hdf5::build_attribute(*cls, d.file));
  if (!text) {
    if (lenient) return std::nullopt;
    return std::unexpected(unreadable("dataset", d, "CLASS", text.error()));
  }
  if (*text != "DIMENSION_SCALE") return std::nullopt;
  ScaleRecord r;
  r.dimension.name = after_last_slash(d.name);
  if (const hdf5::AttributeMessage* m = find_attribute_message(d, "NAME")) {
    auto name = hdf5::attribute_string(hdf5::build_attribute(*m, d.file));
    if (!name && !lenient) return std::unexpected(unreadable("dimension scale", d, "NAME", name.error()));
    if (name && !name->starts_with(kNoVariablePrefix)) r.dimension.name = std::move(*name);
  }
  const auto& dims = d.dataspace.dims;
  r.dimension.size = dims.empty() ? 0 : dims.front();
  const auto& max = d.dataspace.max_dims;
  r.dimension.is_unlimited = max && !max->empty() && max->front() == UINT64_MAX;
  if (r.dimension.is_unlimited && extents) {
    r.dimension.size = std::max(r.dimension.size, extents->longest(d.address));
  }
  if (const hdf5::AttributeMessage* m = find_attribute_message(d, "_Netcdf4Dimid")) {
    const hdf5::Attribute a = hdf5::build_attribute(*m, d.file);
    auto key = hdf5::decode_scalar<std::int32_t>(a.raw_data, a.datatype);
    if (!key && !lenient) return std::unexpected(unreadable("dimension scale", d, "_Netcdf4Dimid", key.error()));
    if (key) r.key = *key;
  }
  r.address = d.address;
  return r;
}

std::expected<CollectedDimensions, NcError> collect_dimensions(const std::vector<hdf5::Dataset>& datasets, bool lenient,
                                                               ScaleExtents* extents) {
  std::vector<ScaleRecord> records;
  for (const hdf5::Dataset& d : datasets) {
    VELMOR_TRY(r, scale_record(d, lenient, extents));
    if (r) records.push_back(std::move(*r));
  }
  std::stable_sort(records.begin(), records.end(), [](const ScaleRecord& a, const ScaleRecord& b) {
    const std::int64_t ka = a.key ? *a.key : INT64_MAX, kb = b.key ? *b.key : INT64_MAX;
    return ka < kb;
  });
  CollectedDimensions out;
  for (ScaleRecord& r : records) {
    out.scales.insert_or_assign(r.address, r.dimension);
    out.dimensions.push_back(std::move(r.dimension));
  }
  return out;
}

// The group's own dimensions, variables and attributes over the inherited ones.
struct GroupContent {
  NcGroup group;
  DimensionScaleMap scales;
};

std::expected<GroupContent, NcError> group_content(const hdf5::Group& g, std::string name,
                                                   const std::vector<hdf5::Dataset>& datasets,
                                                   const std::vector<NcDimension>& inherited,
                                                   const DimensionScaleMap& inherited_scales, bool lenient,
                                                   ScaleExtents& extents) {
  VELMOR_TRY(own, collect_dimensions(datasets, lenient, &extents));
  GroupContent c;
  c.group.name = std::move(name);
  c.group.dimensions = nc4_merge_dimensions(own.dimensions, inherited);
  c.scales = inherited_scales;
  for (auto& [address, dim] : own.scales) c.scales.insert_or_assign(address, std::move(dim));
  VELMOR_TRY_ASSIGN(c.group.variables, nc4_group_variables(datasets, g, c.group.dimensions, c.scales, lenient));
  VELMOR_TRY_ASSIGN(c.group.attributes, nc4_group_attributes(g, lenient));
  return c;
}

// The groups of one tree build: those on the path from the top of the build to the group being
// built, and every group built so far with the path it was built under.
struct TreeWalk {
  std::unordered_set<std::uint64_t> ancestors;
  std::unordered_map<std::uint64_t, std::string> built;
  // The groups a second link reaches, by each of their paths, and the first such refusal.
  std::unordered_map<std::string, NcError> refused;
  std::optional<NcError> first_refusal;
};

std::string child_path(const std::string& parent, std::string_view name) {
  return parent.ends_with('/') ? parent + std::string(name) : parent + "/" + std::string(name);
}

std::expected<NcGroup, NcError> build_tree(const hdf5::Group& group, std::string name, const std::string& path,
                                           const std::vector<NcDimension>& inherited,
                                           const DimensionScaleMap& inherited_scales, bool lenient, TreeWalk& walk,
                                           ScaleExtents& extents) {
  // HDF5 hard links may lead back to a group above: walking into it would never end.
  if (walk.ancestors.contains(group.address)) {
    return std::unexpected(NcError::invalid_data(
        fmt::format("group '{}' at address {:#x} links back to one of its ancestors", name, group.address)));
  }
  if (walk.ancestors.size() >= kMaxGroupDepth) {
    return std::unexpected(NcError::invalid_data(fmt::format("group nesting exceeds {} levels", kMaxGroupDepth)));
  }
  walk.built.emplace(group.address, path);
  auto members = hdf5::group_members(group);
  if (!members) return std::unexpected(NcError::hdf5(std::move(members.error())));
  VELMOR_TRY(content,
             group_content(group, std::move(name), members->datasets, inherited, inherited_scales, lenient, extents));
  walk.ancestors.insert(group.address);
  for (const hdf5::Group& child : members->groups) {
    std::string child_name = after_last_slash(child.name);
    const std::string at = child_path(path, child_name);
    // A netCDF group has one parent and one path. A group that a second link reaches has no
    // place in the tree (netCDF-C refuses such files), and walking it once per path would take
    // time that doubles with each level of a group linked twice at every level. It is left
    // out under both paths, and lookups through either fail; the rest of the tree stands.
    auto first = walk.built.find(child.address);
    if (first != walk.built.end() && !walk.ancestors.contains(child.address)) {
      NcError refusal = NcError::invalid_data(
          fmt::format("group '{}' at address {:#x} is also linked as '{}': the groups do not form a tree", at,
                      child.address, first->second));
      walk.refused.try_emplace(first->second, refusal);
      walk.refused.try_emplace(at, refusal);
      if (!walk.first_refusal) walk.first_refusal = std::move(refusal);
      continue;
    }
    auto built =
        build_tree(child, std::move(child_name), at, content.group.dimensions, content.scales, lenient, walk, extents);
    if (!built) {
      walk.ancestors.erase(group.address);
      return std::unexpected(std::move(built.error()));
    }
    content.group.groups.push_back(std::move(*built));
  }
  walk.ancestors.erase(group.address);
  return std::move(content.group);
}

std::expected<NcGroup, NcError> build_at_path(const hdf5::Hdf5File& file, std::string_view path, bool lenient,
                                              bool with_subgroups, TreeWalk& walk);

// The cell's build, made on first use; a failed build is kept like a good one.
template <bool Tree>
const Nc4Build& once_built(const Nc4File& file) {
  hdf5::OnceCell<Nc4Build>& cell = Tree ? file.metadata->tree : file.metadata->root;
  if (auto held = cell.get()) return *held;
  Nc4Build build;
  TreeWalk walk;
  ++file.metadata->builds;
  auto group = build_at_path(file.hdf5, "/", file.lenient, Tree, walk);
  if (group) {
    build.group = std::move(*group);
    build.failure = std::move(walk.first_refusal);
    build.refused = std::move(walk.refused);
  } else {
    build.failure = std::move(group.error());
  }
  // The cell keeps what it holds for as long as the file is open.
  return *cell.set_if_empty(std::make_shared<const Nc4Build>(std::move(build)));
}

std::expected<const NcGroup*, NcError> whole(const Nc4Build& build) {
  if (build.failure) return std::unexpected(*build.failure);
  return &*build.group;
}

}  // namespace

std::expected<const NcGroup*, NcError> nc4_root_group(const Nc4File& file) { return whole(once_built<false>(file)); }
std::expected<const NcGroup*, NcError> nc4_metadata_tree(const Nc4File& file) { return whole(once_built<true>(file)); }

std::expected<const NcGroup*, NcError> nc4_lookup_tree(const Nc4File& file, std::string_view path) {
  const Nc4Build& build = once_built<true>(file);
  if (!build.group) return std::unexpected(*build.failure);
  if (build.refused.empty()) return &*build.group;
  // Each group on the path, from the top: "/a", "/a/b", ... (the last component is no group).
  path = trim_slashes(path);
  std::string at;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) break;
    const std::string_view component = path.substr(pos, end - pos);
    pos = end + 1;
    if (component.empty()) continue;
    at = child_path(at.empty() ? "/" : at, component);
    if (auto it = build.refused.find(at); it != build.refused.end()) return std::unexpected(it->second);
  }
  return &*build.group;
}

std::expected<const NcGroup*, NcError> nc_root_group(const NcFile& file) {
  if (const ClassicFile* c = file.classic()) return &c->root;
  return nc4_root_group(*file.nc4());
}

std::vector<NcDimension> nc4_merge_dimensions(const std::vector<NcDimension>& own,
                                              const std::vector<NcDimension>& inherited) {
  std::vector<NcDimension> out = own;
  for (const NcDimension& d : inherited) {
    const bool shadowed = std::any_of(own.begin(), own.end(), [&](const NcDimension& o) { return o.name == d.name; });
    if (!shadowed) out.push_back(d);
  }
  return out;
}

std::expected<NcGroup, NcError> nc4_build_group_at_path(const hdf5::Hdf5File& file, std::string_view path, bool lenient,
                                                        bool with_subgroups) {
  TreeWalk walk;
  VELMOR_TRY(group, build_at_path(file, path, lenient, with_subgroups, walk));
  if (walk.first_refusal) return std::unexpected(std::move(*walk.first_refusal));
  return group;
}

namespace {

std::expected<NcGroup, NcError> build_at_path(const hdf5::Hdf5File& file, std::string_view path, bool lenient,
                                              bool with_subgroups, TreeWalk& walk) {
  auto root = hdf5::root_group(file);
  if (!root) return std::unexpected(NcError::hdf5(std::move(root.error())));
  hdf5::Group current = std::move(*root);
  std::vector<NcDimension> inherited;
  DimensionScaleMap scales;
  std::string at = "/";  // the path walked, for messages
  ScaleExtents extents(file);
  std::size_t pos = 0;
  bool walked = false;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(pos, end - pos);
    pos = end + 1;
    if (component.empty()) continue;
    auto members = hdf5::group_members(current);
    if (!members) return std::unexpected(NcError::hdf5(std::move(members.error())));
    VELMOR_TRY(own, collect_dimensions(members->datasets, lenient, &extents));
    inherited = nc4_merge_dimensions(own.dimensions, inherited);
    for (auto& [address, dim] : own.scales) scales.insert_or_assign(address, std::move(dim));
    walk.ancestors.insert(current.address);
    auto child = hdf5::child_group(current, component);
    if (!child) return std::unexpected(NcError::group_not_found(std::string(path)));
    current = std::move(*child);
    at = child_path(at, component);
    walked = true;
  }
  std::string name = walked ? after_last_slash(current.name) : std::string("/");
  if (with_subgroups) {
    return build_tree(current, std::move(name), at, inherited, scales, lenient, walk, extents);
  }
  auto members = hdf5::group_members(current);
  if (!members) return std::unexpected(NcError::hdf5(std::move(members.error())));
  VELMOR_TRY(content, group_content(current, std::move(name), members->datasets, inherited, scales, lenient, extents));
  return std::move(content.group);
}

}  // namespace

}  // namespace velmor::netcdf
