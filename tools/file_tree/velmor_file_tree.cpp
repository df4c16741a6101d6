// Prints our reader's whole view of a file as JSON, for tools/netcdf_tree_compare.py to set
// beside the peers' (netCDF4-python, h5py):
//
//   velmor_file_tree netcdf PATH    groups, dimensions, variables (with numeric data), attributes
//   velmor_file_tree hdf5 PATH      groups and datasets by path, with attributes and numeric data
//
// The netCDF form is the one the metadata tests compare; a file the reader refuses prints
// {"error": message}.
#include <cstdio>
#include <string>
#include <string_view>

#include "../../tests/cpp/netcdf/nc_tree_json.hpp"
#include "velmor/hdf5/objects/attribute_api.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/hdf5/read/dataset_read.hpp"
#include "velmor/netcdf/access.hpp"
#include "velmor/netcdf/nc4/attributes.hpp"

namespace {

using velmor::core::json_quote;
using velmor::netcdf::testing::tree_attributes;
using velmor::netcdf::testing::tree_number;

constexpr std::uint64_t kDataLimit = velmor::netcdf::testing::kTreeDataLimit;

// Attributes as the netCDF layer maps them; what has no netCDF form is left out.
std::string hdf5_attributes(const std::vector<velmor::hdf5::Attribute>& attributes,
                            const velmor::hdf5::Hdf5File& file) {
  auto converted = velmor::netcdf::nc4_convert_attributes(attributes, file, true);
  return converted ? tree_attributes(*converted) : "{}";
}

// The dataset's values read in its own element type, as `,"data":[...]`; nothing for a type
// that is not numeric.
template <class T>
std::string typed_data(const velmor::hdf5::Dataset& d) {
  auto values = velmor::hdf5::read_dataset_typed<T>(d);
  if (!values) return ",\"data_error\":" + json_quote(velmor::hdf5::fmt_hdf5_error(values.error()));
  std::string out = ",\"data\":[";
  for (std::size_t k = 0; k < values->values().size(); ++k) {
    if (k) out += ",";
    out += tree_number(static_cast<double>(values->values()[k]));
  }
  return out + "]";
}

std::string dataset_data(const velmor::hdf5::Dataset& d) {
  if (const auto* f = d.datatype.get_if<velmor::hdf5::FixedPointType>()) {
    switch (f->size) {
      case 1:
        return f->is_signed ? typed_data<std::int8_t>(d) : typed_data<std::uint8_t>(d);
      case 2:
        return f->is_signed ? typed_data<std::int16_t>(d) : typed_data<std::uint16_t>(d);
      case 4:
        return f->is_signed ? typed_data<std::int32_t>(d) : typed_data<std::uint32_t>(d);
      case 8:
        return f->is_signed ? typed_data<std::int64_t>(d) : typed_data<std::uint64_t>(d);
      default:
        return ",\"data_error\":\"integer size\"";
    }
  }
  if (const auto* f = d.datatype.get_if<velmor::hdf5::FloatingPointType>()) {
    if (f->size == 4) return typed_data<float>(d);
    if (f->size == 8) return typed_data<double>(d);
    return ",\"data_error\":\"float size\"";
  }
  return "";
}

void hdf5_group(const velmor::hdf5::Group& group, const std::string& path, std::string& out, int depth) {
  if (depth > 64) return;
  auto attributes = velmor::hdf5::group_attributes(group);
  if (out.size() > 1) out += ",";
  out += json_quote(path) +
         ":{\"kind\":\"group\",\"attributes\":" + (attributes ? hdf5_attributes(*attributes, group.file) : "{}") + "}";
  auto members = velmor::hdf5::group_members(group);
  if (!members) return;
  for (const velmor::hdf5::Dataset& d : members->datasets) {
    const std::string at = (path == "/" ? "/" : path + "/") + d.name;
    std::string shape = "[";
    std::uint64_t count = 1;
    for (std::size_t i = 0; i < d.dataspace.dims.size(); ++i) {
      if (i) shape += ",";
      shape += std::to_string(d.dataspace.dims[i]);
      count = d.dataspace.dims[i] != 0 && count > UINT64_MAX / d.dataspace.dims[i] ? UINT64_MAX
                                                                                   : count * d.dataspace.dims[i];
    }
    out += "," + json_quote(at) + ":{\"kind\":\"dataset\",\"shape\":" + shape +
           "],\"attributes\":" + hdf5_attributes(velmor::hdf5::dataset_attributes(d), d.file);
    if (count <= kDataLimit) out += dataset_data(d);
    out += "}";
  }
  for (const velmor::hdf5::Group& child : members->groups) {
    hdf5_group(child, (path == "/" ? "/" : path + "/") + child.name, out, depth + 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velmor_file_tree netcdf|hdf5 PATH\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  std::string out;
  if (mode == "netcdf") {
    auto file = velmor::netcdf::nc_open_path(argv[2]);
    out =
        file ? velmor::netcdf::testing::nc_tree_json(*file) : "{\"error\":" + json_quote(file.error().message()) + "}";
  } else if (mode == "hdf5") {
    auto file = velmor::hdf5::open_hdf5_path(argv[2]);
    auto root = file ? velmor::hdf5::root_group(*file) : std::unexpected(file.error());
    if (root) {
      out = "{";
      hdf5_group(*root, "/", out, 0);
      out += "}";
    } else {
      out = "{\"error\":" + json_quote(velmor::hdf5::fmt_hdf5_error(root.error())) + "}";
    }
  } else {
    std::fprintf(stderr, "velmor_file_tree: unknown mode '%s'\n", argv[1]);
    return 2;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
