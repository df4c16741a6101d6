/*
 * Resolves a slash-separated path to a variable, dimension or group attribute. The file-level
 * functions first get a starting group, which for NetCDF-4 may build the group tree and fail, then
 * run the same walk as the group-level functions and turn a null into the matching not-found
 * error. Returned pointers refer into the file or group and must not outlive it.
 */
#include "velmor/netcdf/lookup.hpp"

#include "velmor/netcdf/nc4/groups.hpp"
#include "velmor/netcdf/paths.hpp"

namespace velmor::netcdf {
namespace {

// The first entry of `list` (through `pick`) named like the path's last component, in the
// group its other components lead to.
template <class T, class Pick>
const T* walk(const NcGroup& start, std::string_view path, Pick pick) {
  path = trim_slashes(path);
  if (path.empty()) return nullptr;
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // For "/a//b/temp" the trimmed path splits into the name "temp" and the groups "a//b", whose
  // components are "a", an empty one that is skipped, and "b".
  std::string_view groups = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
  const NcGroup* g = &start;
  while (!groups.empty()) {
    auto end = groups.find('/');
    const std::string_view component = groups.substr(0, end);
    groups = end == std::string_view::npos ? std::string_view{} : groups.substr(end + 1);
    if (component.empty()) continue;
    const NcGroup* next = nullptr;
    // The first child with this name is final: a later sibling of the same name is not tried if
    // the rest of the path fails.
    for (const NcGroup& child : g->groups) {
      if (child.name == component) {
        next = &child;
        break;
      }
    }
    if (!next) return nullptr;
    g = next;
  }
  for (const T& item : pick(*g)) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

std::expected<const NcGroup*, NcError> start_group(const NcFile& file, std::string_view path) {
  if (const ClassicFile* c = file.classic()) return &c->root;
  // The path goes along because a NetCDF-4 lookup can be refused for the particular groups it
  // passes through.
  return nc4_lookup_tree(*file.nc4(), path);
}

template <class T, class Find>
std::expected<const T*, NcError> find(const NcFile& file, std::string_view path, Find find_in,
                                      NcError (*not_found)(std::string)) {
  auto start = start_group(file, path);
  if (!start) return std::unexpected(std::move(start.error()));
  if (const T* found = find_in(**start, path)) return found;
  return std::unexpected(not_found(std::string(path)));
}

}  // namespace

const NcVariable* group_find_variable(const NcGroup& group, std::string_view path) {
  // The return type must stay a reference. A plain lambda would return a copy of the list, and
  // walk would hand out a pointer into that temporary.
  return walk<NcVariable>(
      group, path, [](const NcGroup& g) -> const auto& { return g.variables; });
}
const NcDimension* group_find_dimension(const NcGroup& group, std::string_view path) {
  return walk<NcDimension>(
      group, path, [](const NcGroup& g) -> const auto& { return g.dimensions; });
}
const NcAttribute* group_find_attribute(const NcGroup& group, std::string_view path) {
  return walk<NcAttribute>(
      group, path, [](const NcGroup& g) -> const auto& { return g.attributes; });
}

std::expected<const NcVariable*, NcError> nc_find_variable(const NcFile& file, std::string_view path) {
  return find<NcVariable>(file, path, group_find_variable, NcError::variable_not_found);
}
std::expected<const NcDimension*, NcError> nc_find_dimension(const NcFile& file, std::string_view path) {
  return find<NcDimension>(file, path, group_find_dimension, NcError::dimension_not_found);
}
std::expected<const NcAttribute*, NcError> nc_find_attribute(const NcFile& file, std::string_view path) {
  return find<NcAttribute>(file, path, group_find_attribute, NcError::attribute_not_found);
}

}  // namespace velmor::netcdf
