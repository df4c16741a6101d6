/*
 * Turns the HDF5 attributes of a group or dataset into netCDF attribute values. Each attribute
 * passes three steps in order: reserved names are dropped, a mapping is chosen from the datatype
 * and element count alone, and only then is the value decoded according to that mapping. The group
 * and variable entry points differ just in how they obtain the HDF5 list; both hand it to the same
 * conversion loop. The numeric decoder tests no sizes itself, because it relies on the mapping
 * step having rejected the widths it cannot handle.
 */
#include "velmor/netcdf/nc4/attributes.hpp"

#include <fmt/format.h>

#include <optional>

#include "velmor/hdf5/objects/attribute_api.hpp"
#include "velmor/hdf5/objects/group.hpp"

namespace velmor::netcdf {
namespace {

enum class Mapping { Unsupported, Numeric, Text, Strings, VarLenStrings };

// An empty shape gives 1, so a scalar counts as one element; shape {2, 3} gives 6, and a zero
// extent gives 0.
std::uint64_t element_count(const hdf5::Attribute& a) {
  std::uint64_t n = 1;
  for (std::uint64_t d : a.shape) {
    // A count past 64 bits cannot be backed by stored bytes: saturate, the decoder refuses it.
    if (__builtin_mul_overflow(n, d, &n)) return UINT64_MAX;
  }
  return n;
}

Mapping mapping_of(const hdf5::Attribute& a) {
  const hdf5::Datatype& t = a.datatype;
  if (auto* f = t.get_if<hdf5::FixedPointType>()) {
    return (f->size == 1 || f->size == 2 || f->size == 4 || f->size == 8) ? Mapping::Numeric : Mapping::Unsupported;
  }
  if (auto* f = t.get_if<hdf5::FloatingPointType>()) {
    return (f->size == 4 || f->size == 8) ? Mapping::Numeric : Mapping::Unsupported;
  }
  // Only a count of exactly 1 becomes Text: a scalar or shape {1} does, while {3} and the empty
  // {0} become string lists.
  if (t.get_if<hdf5::StringType>()) return element_count(a) == 1 ? Mapping::Text : Mapping::Strings;
  if (auto* v = t.get_if<hdf5::VarLenType>()) {
    auto* base = v->base->get_if<hdf5::FixedPointType>();
    // A variable-length sequence of unsigned single bytes is taken as a string; with any other
    // base the attribute is Unsupported.
    if (base && base->size == 1 && !base->is_signed) {
      return element_count(a) == 1 ? Mapping::Text : Mapping::VarLenStrings;
    }
  }
  return Mapping::Unsupported;
}

template <class T>
std::expected<NcAttrValue, hdf5::Hdf5Error> numeric_value(const hdf5::Attribute& a) {
  auto values = hdf5::read_attribute_typed<T>(a);
  if (!values) return std::unexpected(std::move(values.error()));
  // The vector's element type selects the variant alternative, and so the attribute's kind:
  // int16_t gives Shorts, uint8_t gives UBytes.
  return NcAttrValue{std::move(*values)};
}

std::expected<NcAttrValue, hdf5::Hdf5Error> numeric(const hdf5::Attribute& a) {
  if (auto* f = a.datatype.get_if<hdf5::FixedPointType>()) {
    switch (f->size) {
      case 1:
        return f->is_signed ? numeric_value<std::int8_t>(a) : numeric_value<std::uint8_t>(a);
      case 2:
        return f->is_signed ? numeric_value<std::int16_t>(a) : numeric_value<std::uint16_t>(a);
      case 4:
        return f->is_signed ? numeric_value<std::int32_t>(a) : numeric_value<std::uint32_t>(a);
      // Only size 8 arrives here, since mapping_of lets through no integer widths but 1, 2, 4 and
      // 8.
      default:
        return f->is_signed ? numeric_value<std::int64_t>(a) : numeric_value<std::uint64_t>(a);
    }
  }
  // The pointer is not null: Numeric is given only to fixed-point and floating-point types, and
  // the first was handled above.
  return a.datatype.get_if<hdf5::FloatingPointType>()->size == 4 ? numeric_value<float>(a) : numeric_value<double>(a);
}

std::expected<NcAttrValue, hdf5::Hdf5Error> decode(const hdf5::Attribute& a, Mapping m, const hdf5::Hdf5File& file) {
  if (m == Mapping::Numeric) return numeric(a);
  if (m == Mapping::Text) {
    auto text = hdf5::attribute_string(a);
    if (!text) return std::unexpected(std::move(text.error()));
    return NcAttrValue{std::move(*text)};
  }
  // Fixed-size texts, or several variable-length strings (how string-list attributes are stored).
  auto texts = hdf5::attribute_strings(a, file);
  if (!texts) return std::unexpected(std::move(texts.error()));
  return NcAttrValue{std::move(*texts)};
}

}  // namespace

bool nc4_is_reserved_attribute(std::string_view name) {
  // Names are grouped by length, so a new one must go under the case equal to its character count
  // or it will never match.
  switch (name.size()) {
    case 4:
      return name == "NAME";
    case 5:
      return name == "CLASS";
    case 11:
      return name == "_nc3_strict";
    case 13:
      return name == "_NCProperties" || name == "_Netcdf4Dimid";
    case 14:
      return name == "DIMENSION_LIST" || name == "REFERENCE_LIST";
    case 19:
      return name == "_Netcdf4Coordinates";
    default:
      return false;
  }
}

std::expected<std::vector<NcAttribute>, NcError> nc4_convert_attributes(const std::vector<hdf5::Attribute>& attributes,
                                                                        const hdf5::Hdf5File& file, bool lenient) {
  std::vector<NcAttribute> out;
  for (const hdf5::Attribute& a : attributes) {
    // Tested before the datatype, so a bookkeeping attribute of an unsupported type cannot make a
    // strict conversion fail.
    if (nc4_is_reserved_attribute(a.name)) continue;
    const Mapping m = mapping_of(a);
    if (m == Mapping::Unsupported) {
      if (lenient) continue;
      return std::unexpected(NcError::invalid_data(fmt::format("attribute '{}' uses unsupported NetCDF-4 datatype {}",
                                                               a.name, hdf5::fmt_datatype_debug(a.datatype))));
    }
    auto value = decode(a, m, file);
    if (!value) {
      if (lenient) continue;
      return std::unexpected(NcError::invalid_data(
          fmt::format("attribute '{}' could not be decoded: {}", a.name, hdf5::fmt_hdf5_error(value.error()))));
    }
    out.push_back(NcAttribute{a.name, std::move(*value)});
  }
  return out;
}

std::expected<std::vector<NcAttribute>, NcError> nc4_group_attributes(const hdf5::Group& group, bool lenient) {
  auto attributes = hdf5::group_attributes(group);
  if (!attributes) return std::unexpected(NcError::hdf5(std::move(attributes.error())));
  return nc4_convert_attributes(*attributes, group.file, lenient);
}

std::expected<std::vector<NcAttribute>, NcError> nc4_variable_attributes(const hdf5::Dataset& dataset, bool lenient) {
  return nc4_convert_attributes(hdf5::dataset_attributes(dataset), dataset.file, lenient);
}

}  // namespace velmor::netcdf
