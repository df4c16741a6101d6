// velmor_hdf5_tree FILE: the tree of an HDF5 file as this reader sees it, one fact a line
// (tab-separated), for tools/hdf5_tree/compare_hdf5_tree.py to hold against h5py:
//
//   file-error MESSAGE                         the walk failed
//   group PATH ADDRESS LINKS                   LINKS: the number of links; ADDRESS of the
//                                              object header, as the file stores it
//   datatype PATH ADDRESS                      a named (committed) datatype
//   dataset PATH ADDRESS SHAPE TYPE            SHAPE comma-separated ("" for a scalar, "null"
//                                              for a null dataspace); TYPE i1 ... f8, or
//                                              "other" for a type the typed reads do not take
//   data PATH COUNT SHA256                     the typed values, little-endian, hashed
//   data-error PATH MESSAGE                    the typed read failed
//   attr PATH NAME num:TYPE COUNT SHA256       a numeric attribute's values, hashed as above
//   attr PATH NAME str HEX                     a text (UTF-8 bytes in hexadecimal)
//   attr PATH NAME strs HEX,HEX,...            a list of texts
//   attr PATH NAME other                       any other type
//   attr-error PATH NAME MESSAGE               the attribute's value could not be read
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "velmor/core/atomic.hpp"
#include "velmor/hdf5/file/file.hpp"
#include "velmor/hdf5/file/walk.hpp"
#include "velmor/hdf5/objects/attribute_api.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/hdf5/read/dataset_read.hpp"

namespace {

using namespace velmor::hdf5;

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The element type code the typed reads take for the datatype, or "" for none.
std::string element_code(const Datatype& datatype) {
  if (const auto* f = datatype.get_if<FixedPointType>()) {
    if (f->size == 1 || f->size == 2 || f->size == 4 || f->size == 8)
      return std::string(f->is_signed ? "i" : "u") + std::to_string(f->size);
  }
  if (const auto* f = datatype.get_if<FloatingPointType>()) {
    if (f->size == 4 || f->size == 8) return "f" + std::to_string(f->size);
  }
  return "";
}

// Calls f(T{}) for the element type of a code.
template <class F>
auto with_code(const std::string& code, F f) {
  if (code == "i1") return f(std::int8_t{});
  if (code == "u1") return f(std::uint8_t{});
  if (code == "i2") return f(std::int16_t{});
  if (code == "u2") return f(std::uint16_t{});
  if (code == "i4") return f(std::int32_t{});
  if (code == "u4") return f(std::uint32_t{});
  if (code == "i8") return f(std::int64_t{});
  if (code == "u8") return f(std::uint64_t{});
  if (code == "f4") return f(float{});
  return f(double{});
}

template <class T>
std::string digest(const std::vector<T>& values) {
  return std::to_string(values.size()) + "\t" +
         velmor::core::sha256_hex(
             std::span(reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * sizeof(T)));
}

void print_attribute(const Hdf5File& file, const std::string& owner, const Attribute& a) {
  const std::string head = owner + "\t" + one_line(a.name) + "\t";
  const std::string code = element_code(a.datatype);
  if (!code.empty()) {
    with_code(code, [&]<class T>(T) {
      auto values = read_attribute_typed<T>(a);
      if (!values) {
        std::printf("attr-error\t%s%s\n", head.c_str(), one_line(values.error().message()).c_str());
      } else {
        std::printf("attr\t%snum:%s\t%s\n", head.c_str(), code.c_str(), digest(*values).c_str());
      }
    });
    return;
  }
  const auto* vlen = a.datatype.get_if<VarLenType>();
  const auto* vlen_char = vlen ? vlen->base->get_if<FixedPointType>() : nullptr;
  if (a.datatype.get_if<StringType>() || (vlen_char && vlen_char->size == 1)) {
    const bool many = !a.shape.empty() && !(a.shape.size() == 1 && a.shape[0] == 1);
    if (many) {
      auto texts = attribute_strings(a, file);
      if (texts) {
        std::string joined;
        for (std::size_t i = 0; i < texts->size(); ++i) joined += (i ? "," : "") + hex((*texts)[i]);
        std::printf("attr\t%sstrs\t%s\n", head.c_str(), joined.c_str());
        return;
      }
    }
    auto text = attribute_string(a);
    if (!text) {
      std::printf("attr-error\t%s%s\n", head.c_str(), one_line(text.error().message()).c_str());
    } else {
      std::printf("attr\t%sstr\t%s\n", head.c_str(), hex(*text).c_str());
    }
    return;
  }
  std::printf("attr\t%sother\n", head.c_str());
}

// The group at a walked path, by its link names from the root.
std::expected<Group, Hdf5Error> group_at(const Hdf5File& file, const std::string& path) {
  auto group = root_group(file);
  std::size_t at = 1;
  while (group && at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    group = child_group(*group, path.substr(at, end - at));
    at = end + 1;
  }
  return group;
}

void print_dataset(const Hdf5File& file, const std::string& path, std::uint64_t address) {
  auto ds = resolve_object_path(file, path);
  if (!ds) {
    std::printf("dataset\t%s\t%llu\t?\tother\n", path.c_str(), static_cast<unsigned long long>(address));
    std::printf("data-error\t%s\t%s\n", path.c_str(), one_line(ds.error().message()).c_str());
    return;
  }
  std::string shape;
  if (ds->dataspace.kind == DataspaceKind::Null) shape = "null";
  for (std::uint64_t d : ds->dataspace.dims) shape += (shape.empty() ? "" : ",") + std::to_string(d);
  const std::string code = element_code(ds->datatype);
  std::printf("dataset\t%s\t%llu\t%s\t%s\n", path.c_str(), static_cast<unsigned long long>(address), shape.c_str(),
              code.empty() ? "other" : code.c_str());
  if (!code.empty()) {
    with_code(code, [&]<class T>(T) {
      auto values = read_dataset_typed<T>(*ds);
      if (!values) {
        std::printf("data-error\t%s\t%s\n", path.c_str(), one_line(values.error().message()).c_str());
      } else {
        std::printf("data\t%s\t%s\n", path.c_str(), digest(values->values()).c_str());
      }
    });
  }
  for (const Attribute& a : dataset_attributes(*ds)) print_attribute(file, path, a);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmor_hdf5_tree FILE\n");
    return 2;
  }
  auto file = open_hdf5_path(argv[1]);
  if (!file) {
    std::printf("file-error\t%s\n", one_line(file.error().message()).c_str());
    return 0;
  }
  auto objects = walk_file(*file);
  if (!objects) {
    std::printf("file-error\t%s\n", one_line(objects.error().message()).c_str());
    return 0;
  }
  for (const WalkedObject& object : *objects) {
    if (object.is_named_datatype) {
      std::printf("datatype\t%s\t%llu\n", object.path.c_str(), static_cast<unsigned long long>(object.address));
      // group_attributes reads only the object header at the address, so it serves a named
      // datatype's attributes too.
      const Group at{object.path, *file, object.address, file->superblock().root_address()};
      auto attributes = group_attributes(at);
      if (!attributes) continue;
      for (const Attribute& a : *attributes) print_attribute(*file, object.path, a);
      continue;
    }
    if (!object.is_group) {
      print_dataset(*file, object.path, object.address);
      continue;
    }
    std::printf("group\t%s\t%llu\t%zu\n", object.path.c_str(), static_cast<unsigned long long>(object.address),
                object.links.size());
    auto group = group_at(*file, object.path);
    if (!group) continue;
    auto attributes = group_attributes(*group);
    if (!attributes) continue;
    for (const Attribute& a : *attributes) print_attribute(*file, object.path, a);
  }
  return 0;
}
