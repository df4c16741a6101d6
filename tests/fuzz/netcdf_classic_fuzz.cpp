// netCDF files: classic (CDF-1, CDF-2, CDF-5) header parsing, whole-variable reads and
// hyperslab reads of every variable; NetCDF-4 group trees with their dimensions, variables and
// attributes, and the reads of every variable found in them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "velmor/netcdf/classic/slice.hpp"
#include "velmor/netcdf/classic/variable.hpp"
#include "velmor/netcdf/file.hpp"
#include "velmor/netcdf/lookup.hpp"
#include "velmor/netcdf/nc4/groups.hpp"
#include "velmor/netcdf/read.hpp"

namespace {

// Variables read per input: enough for every seed, few enough to keep runs fast.
constexpr std::size_t kMaxVariables = 64;

// Every variable of the tree, whole and by its first point, through its path.
void read_nc4_group(const velmor::netcdf::NcFile& file, const velmor::netcdf::NcGroup& group, const std::string& prefix,
                    std::size_t& read) {
  using namespace velmor::netcdf;
  for (const NcVariable& v : group.variables) {
    if (++read > kMaxVariables) return;
    const std::string path = prefix + v.name;
    velmor::fuzz::require(nc_find_variable(file, path).has_value(), "a listed variable is not found by its path");
    (void)nc_read_variable_f64(file, path);
    std::vector<SliceSpec> first(v.dimensions.size(), slice_index(0));
    (void)nc_read_slice_f64(file, path, first);
  }
  for (const NcGroup& g : group.groups) read_nc4_group(file, g, prefix + g.name + "/", read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::netcdf;
  auto file = nc_from_bytes(std::span<const std::uint8_t>(data, size));
  if (!file) return 0;
  if (const Nc4File* nc4 = file->nc4()) {
    auto root = nc4_root_group(*nc4);
    auto tree = nc4_metadata_tree(*nc4);
    if (root && tree) velmor::fuzz::require((*root)->variables == (*tree)->variables, "root and tree disagree");
    std::size_t read = 0;
    if (tree) read_nc4_group(*file, **tree, "", read);
    return 0;
  }
  const ClassicFile* classic = file->classic();
  velmor::fuzz::require(classic != nullptr, "an open file without content");
  std::size_t read = 0;
  for (const NcVariable& v : classic->root.variables) {
    if (++read > kMaxVariables) break;
    // Reads go by name, and a damaged header may repeat one: check only the variable found.
    if (classic_find_variable(*classic, v.name) != &v) continue;
    auto whole = classic_read_variable_f64(*file, v.name);
    if (whole) {
      auto count = variable_element_count(v);
      velmor::fuzz::require(count && whole->size() == *count, "whole read differs from the element count");
    }
    // Every point, every other point from the second on, and the last point of each axis.
    std::vector<SliceSpec> all, strided, last;
    for (const NcDimension& d : v.dimensions) {
      all.push_back(slice_all());
      strided.push_back(slice_range(1, UINT64_MAX, 2));
      last.push_back(slice_index(d.size == 0 ? 0 : d.size - 1));
    }
    auto every = nc_read_slice_f64(*file, v.name, all);
    if (whole && every) velmor::fuzz::require(every->values().size() == whole->values().size(), "slice of all differs");
    (void)nc_read_slice_f64(*file, v.name, strided);
    (void)nc_read_slice_f64(*file, v.name, last);
  }
  return 0;
}
