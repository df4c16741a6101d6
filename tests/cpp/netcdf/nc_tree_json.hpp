/*
 * Renders an opened netCDF file as one flat JSON object keyed by group path, and compares two such
 * trees. nc_tree_json takes the root group from the classic header or the NetCDF-4 metadata, and
 * tree_group walks down from it, appending to one shared string. Variable data is read through the
 * file by path, so the group and the file passed along must belong together. tree_diff walks two
 * parsed trees in step and collects a line of text per difference.
 */
#pragma once
// Our view of a netCDF file as JSON, in the form tools/netcdf_tree/netcdf_tree.py writes the peers' view:
// {"/group/path": {"dimensions": [[name, length, unlimited]...], "variables": {name: {"dtype",
// "shape", "dims", "attributes", "data"}}, "attributes": {...}}}. Numeric data is listed for
// variables of at most kTreeDataLimit elements. Used by the metadata tests and by the
// velmor_netcdf_tree tool.
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "velmor/core/json.hpp"
#include "velmor/netcdf/file.hpp"
#include "velmor/netcdf/lookup.hpp"
#include "velmor/netcdf/model.hpp"
#include "velmor/netcdf/nc4/groups.hpp"
#include "velmor/netcdf/read.hpp"

namespace velmor::netcdf::testing {

inline constexpr std::uint64_t kTreeDataLimit = 100'000;

inline std::string tree_kind_name(NcType::Kind k) {
  // Indexed by the enum's numeric value, so the order must follow NcType::Kind and a new kind
  // needs its name at the same position.
  static const char* names[] = {"Byte", "Char",  "Short",  "Int",    "Float",    "Double", "UByte", "UShort",
                                "UInt", "Int64", "UInt64", "String", "Compound", "Opaque", "Array", "VLen"};
  return names[static_cast<int>(k)];
}

inline std::string tree_number(double v) {
  // JSON has no literal for NaN or the infinities, so they go out as quoted texts. tree_diff then
  // compares them as strings, which lets nan match nan.
  if (std::isnan(v)) return "\"nan\"";
  if (std::isinf(v)) return v > 0 ? "\"inf\"" : "\"-inf\"";
  return core::json_f64_text(v);
}

inline std::string tree_attribute_value(const NcAttrValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // Text becomes one JSON string, while other values stay an array even when there is just
        // one: 7 is written as [7].
        if constexpr (std::is_same_v<V, std::string>) {
          return core::json_quote(v);
        } else {
          std::string out = "[";
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ",";
            if constexpr (std::is_same_v<V, std::vector<std::string>>) {
              out += core::json_quote(v[i]);
            } else {
              // 64-bit integers pass through double here, so beyond 2^53 neighbours can merge:
              // 9007199254740993 becomes 9007199254740992.
              out += tree_number(static_cast<double>(v[i]));
            }
          }
          return out + "]";
        }
      },
      value.data);
}

inline std::string tree_attributes(const std::vector<NcAttribute>& attributes) {
  std::string out = "{";
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    if (i) out += ",";
    out += core::json_quote(attributes[i].name) + ":" + tree_attribute_value(attributes[i].value);
  }
  return out + "}";
}

inline void tree_group(const NcFile& file, const NcGroup& g, const std::string& path, std::string& out) {
  // More than one character means a group already follows the opening brace, so the caller must
  // start `out` with exactly "{".
  if (out.size() > 1) out += ",";
  out += core::json_quote(path) + ":{\"dimensions\":[";
  for (std::size_t i = 0; i < g.dimensions.size(); ++i) {
    const NcDimension& d = g.dimensions[i];
    if (i) out += ",";
    out +=
        "[" + core::json_quote(d.name) + "," + std::to_string(d.size) + "," + (d.is_unlimited ? "true" : "false") + "]";
  }
  out += "],\"variables\":{";
  for (std::size_t i = 0; i < g.variables.size(); ++i) {
    const NcVariable& v = g.variables[i];
    if (i) out += ",";
    std::string shape = "[", dims = "[";
    std::uint64_t count = 1;
    for (std::size_t j = 0; j < v.dimensions.size(); ++j) {
      if (j) shape += ",", dims += ",";
      shape += std::to_string(v.dimensions[j].size);
      dims += core::json_quote(v.dimensions[j].name);
      // Saturates instead of wrapping: two dimensions of 2^40 would multiply to 0 and slip under
      // the data limit, but here give UINT64_MAX. The test for zero comes first to avoid dividing
      // by it, and a zero size makes the count 0. A scalar keeps the initial 1.
      count = v.dimensions[j].size != 0 && count > UINT64_MAX / v.dimensions[j].size ? UINT64_MAX
                                                                                     : count * v.dimensions[j].size;
    }
    out += core::json_quote(v.name) + ":{\"dtype\":" + core::json_quote(tree_kind_name(v.dtype.kind())) +
           ",\"shape\":" + shape + "],\"dims\":" + dims + "],\"attributes\":" + tree_attributes(v.attributes);
    if (v.dtype.is_numeric() && count <= kTreeDataLimit) {
      // The reader gets the path without its leading slash: variable t in "/a/b" is read as
      // "a/b/t", and in the root as plain "t".
      const std::string var_path = path == "/" ? v.name : path.substr(1) + "/" + v.name;
      auto read = nc_read_variable_f64(file, var_path);
      if (read) {
        out += ",\"data\":[";
        for (std::size_t k = 0; k < read->values().size(); ++k) {
          if (k) out += ",";
          out += tree_number(read->values()[k]);
        }
        out += "]";
      } else {
        // A failed read is recorded in place of the data, so the walk goes on and the rest of the
        // file is still listed.
        out += ",\"data_error\":" + core::json_quote(read.error().message());
      }
    }
    out += "}";
  }
  out += "},\"attributes\":" + tree_attributes(g.attributes) + "}";
  // Children follow their parent as siblings in the same object and are not nested in it. The root
  // is a special case, so that its child a becomes "/a" and not "//a".
  for (const NcGroup& child : g.groups)
    tree_group(file, child, path == "/" ? "/" + child.name : path + "/" + child.name, out);
}

// The tree of `file`, or {"error": message} when its groups cannot be built.
inline std::string nc_tree_json(const NcFile& file) {
  const NcGroup* root = nullptr;
  if (const ClassicFile* c = file.classic()) {
    root = &c->root;
  } else {
    auto tree = nc4_metadata_tree(*file.nc4());
    if (!tree) return "{\"error\":" + core::json_quote(tree.error().message()) + "}";
    // The result holds a pointer and not the group itself, so root can be used after the local
    // `tree` is gone.
    root = *tree;
  }
  std::string out = "{";
  tree_group(file, *root, "/", out);
  return out + "}";
}

// Where two trees differ: numbers compare by value ("nan" and the infinities as texts), a
// peer variable that is a coordinate variable (one dimension of its own name) is a dimension
// in our model and is left out, and a key present on one side only is a difference.
inline void tree_diff(const core::JsonValue& ours, const core::JsonValue& theirs, const std::string& at,
                      std::vector<std::string>& out) {
  if (ours.is_number() && theirs.is_number()) {
    // Compares as doubles, so 1 and 1.0 match however they are written.
    if (*ours.to_f64() != *theirs.to_f64()) out.push_back(at + ": " + ours.to_string() + " vs " + theirs.to_string());
    return;
  }
  if (ours.is_object() && theirs.is_object()) {
    for (const auto& [key, value] : theirs.members()) {
      const core::JsonValue* mine = ours.find(key);
      if (!mine) {
        const core::JsonValue* dims = value.find("dims");
        // The exception holds only directly under a "variables" object: a peer's time with dims
        // ["time"] is left out, while time with dims ["time","x"] is reported.
        const bool coordinate = at.ends_with("/variables") && dims && dims->is_array() &&
                                dims->as_array().size() == 1 && dims->as_array()[0].is_string() &&
                                dims->as_array()[0].as_string() == key;
        if (!coordinate) out.push_back(at + "/" + key + ": missing in ours");
        continue;
      }
      tree_diff(*mine, value, at + "/" + key, out);
    }
    // The first loop has already compared the shared keys, so this one only looks for keys the
    // peer lacks.
    for (const auto& [key, value] : ours.members()) {
      if (!theirs.find(key)) out.push_back(at + "/" + key + ": only in ours");
    }
    return;
  }
  if (ours.is_array() && theirs.is_array()) {
    if (ours.as_array().size() != theirs.as_array().size()) {
      out.push_back(at + ": " + std::to_string(ours.as_array().size()) + " items vs " +
                    std::to_string(theirs.as_array().size()));
      // Stops at unequal lengths, so one missing item gives one line and not a line for each
      // shifted element.
      return;
    }
    for (std::size_t i = 0; i < ours.as_array().size(); ++i) {
      // Items pair up by position, so the order of dimensions and values counts.
      tree_diff(ours.as_array()[i], theirs.as_array()[i], at + "[" + std::to_string(i) + "]", out);
    }
    return;
  }
  // Strings, booleans, nulls and pairs of different types end here, so a number against the text
  // "nan" is a difference.
  if (!(ours == theirs)) out.push_back(at + ": " + ours.to_string() + " vs " + theirs.to_string());
}

}  // namespace velmor::netcdf::testing
