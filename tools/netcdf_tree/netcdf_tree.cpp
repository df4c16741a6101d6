// Prints our reader's whole view of a netCDF file as JSON (groups, dimensions with lengths,
// variables with numeric data, attributes), the form the metadata tests compare, for
// tools/netcdf_tree/compare_netcdf_tree.py to set beside netCDF4-python's:
//
//   velmor_netcdf_tree PATH
//
// A file the reader refuses prints {"error": message}.
#include <cstdio>
#include <string>

#include "../../tests/cpp/netcdf/nc_tree_json.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmor_netcdf_tree PATH\n");
    return 2;
  }
  auto file = velmor::netcdf::nc_open_path(argv[1]);
  const std::string out = file ? velmor::netcdf::testing::nc_tree_json(*file)
                               : "{\"error\":" + velmor::core::json_quote(file.error().message()) + "}";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
