// netCDF files through the access layer, as the satellite and lightning readers open them:
// the open with its dimension lengths, every root variable found, read whole, as its first 2-D
// field and through a variable handle, and the GOES ABI and GLM variable reads over the same
// handle.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_support.hpp"
#include "velmor/netcdf/access.hpp"
#include "velmor/netcdf/lookup.hpp"
#include "velmor/netcdf/nc4/groups.hpp"
#include "velmor/products/lightning/flashes.hpp"
#include "velmor/products/satellite/abi/scaled_read.hpp"

namespace {

// Variables read per input: enough for every seed, few enough to keep runs fast.
constexpr std::size_t kMaxVariables = 32;
// Never-written chunked data reads as fill values of the declared size, which a small file may
// set to anything: reads of more elements are left out (the allocation would be the input's
// request, not a fault).
constexpr std::uint64_t kMaxReadElements = std::uint64_t{1} << 22;

// The elements a read of the variable takes: its stored extents (NetCDF-4 datasets, which a
// damaged file may not link to the dimensions its scales give) or its record size times the
// record count (classic).
std::uint64_t declared_elements(const velmor::netcdf::NcVariable& v) {
  std::uint64_t n = 1;
  for (const auto& d : v.dimensions) {
    if (d.size != 0 && n > UINT64_MAX / d.size) return UINT64_MAX;
    n *= d.size;
  }
  const std::uint64_t element = std::max<std::uint64_t>(velmor::netcdf::nc_element_size(v.dtype), 1);
  return std::max({n, v.data_size / element, v.record_size / element});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::netcdf;
  auto handle = open_netcdf_bytes(std::span<const std::uint8_t>(data, size));
  if (!handle) return 0;
  auto root = nc_root_group(*handle->file);
  if (root) {
    // Lookups go through the whole group tree, which a damaged file may not build although
    // its root does: a dimension not found is no fault.
    for (const NcDimension& d : (*root)->dimensions) (void)find_dimension(*handle, d.name);
    std::size_t read = 0;
    for (const NcVariable& v : (*root)->variables) {
      if (++read > kMaxVariables) break;
      if (declared_elements(v) > kMaxReadElements) continue;
      auto variable = find_variable(*handle, v.name);
      if (variable) (void)variable_read_f64(*variable);
      (void)read_variable_f64(*handle, v.name);
      (void)read_first_field_2d(*handle, v.name);
    }
  }
  // The satellite and lightning reads of the variables they look for, when those are small.
  const auto small = [&](const char* name) {
    auto v = velmor::netcdf::nc_find_variable(*handle->file, name);
    return v && declared_elements(**v) <= kMaxReadElements;
  };
  for (const char* name : {"CMI", "Rad", "x", "y"}) {
    if (small(name)) (void)velmor::products::read_scaled_variable(*handle, name);
  }
  if (small("CMI")) (void)velmor::products::read_window_scaled(*handle, "CMI", 1, 3, 2, 5);
  for (const char* name : {"flash_lat", "flash_lon", "flash_frame_time_offset_of_first_event"}) {
    if (small(name)) (void)velmor::products::read_flash_variable(*handle, name);
  }
  if (small("flash_energy")) (void)velmor::products::read_optional_flash_variable(*handle, "flash_energy", 4);
  (void)velmor::products::glm_file_start_time(*handle, "OR_GLM-L2-LCFA_G16_s20241231200000_e.nc");
  return 0;
}
