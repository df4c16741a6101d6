/*
 * Turns the datasets of an HDF5 group into netCDF variables. For each dataset the scale check
 * comes first, then the type mapping, then the dimensions, found by following DIMENSION_LIST
 * through the global heap to scale addresses and looking those up in the caller's map. Sizes
 * follow, with checked multiplication, and then the attributes. The `lenient` flag decides whether
 * an unreadable scale marker, an unmappable type or a broken dimension list fails the group or is
 * worked round; an overflowing size fails it either way.
 */
#include "velmor/netcdf/nc4/variables.hpp"

#include <fmt/format.h>

#include <string_view>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/heaps.hpp"
#include "velmor/hdf5/io.hpp"
#include "velmor/hdf5/objects/attribute_api.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/netcdf/nc4/attributes.hpp"
#include "velmor/netcdf/paths.hpp"

namespace velmor::netcdf {
namespace {

// HDF5 marks a dimension without an upper limit by a maximum size with all bits set.
constexpr std::uint64_t kUnlimited = UINT64_MAX;

NcError dataset_error(const hdf5::Dataset& d, std::string_view what) {
  return NcError::invalid_data(fmt::format("dataset '{}' {}", d.name, what));
}
NcError dataset_error(const hdf5::Dataset& d, std::string_view what, const hdf5::Hdf5Error& cause) {
  return NcError::invalid_data(fmt::format("dataset '{}' {}: {}", d.name, what, hdf5::fmt_hdf5_error(cause)));
}

}  // namespace

std::expected<std::vector<std::uint64_t>, NcError> nc4_dimension_list_addresses(const hdf5::Dataset& d,
                                                                                const hdf5::Group& group) {
  const hdf5::AttributeMessage* m = find_attribute_message(d, "DIMENSION_LIST");
  if (!m) return std::unexpected(dataset_error(d, "is missing required DIMENSION_LIST metadata"));
  const hdf5::Attribute a = hdf5::build_attribute(*m, group.file);
  const std::uint64_t rank = d.dataspace.dims.size();
  // The attribute must exist even for a scalar, as the lookup above comes first; only its contents
  // are not looked at.
  if (rank == 0) return std::vector<std::uint64_t>{};
  const std::uint8_t s = group.file.size_of_offsets();
  if (a.raw_data.empty()) return std::unexpected(dataset_error(d, "has empty DIMENSION_LIST metadata"));
  // An entry takes 4 bytes of count, `s` of address and 4 of index: 16 bytes with 8-byte offsets,
  // so rank 3 needs 48. Dividing the length, rather than multiplying the rank, keeps a huge rank
  // from overflowing the test.
  if (a.raw_data.size() / (s + 8u) < rank) {
    return std::unexpected(dataset_error(d, "has truncated DIMENSION_LIST metadata"));
  }
  // The undefined address is all ones in the file's offset width, such as 0xFFFFFFFF for 4-byte
  // offsets. Width 8 is handled apart because shifting a 64-bit value by 64 is undefined in C++.
  std::uint64_t undefined = s >= 8 ? UINT64_MAX : (std::uint64_t{1} << (8 * s)) - 1;
  hdf5::ByteCursor cur(a.raw_data);
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i < rank; ++i) {
    auto count = cur.read_u32();
    if (!count) return std::unexpected(dataset_error(d, "has invalid DIMENSION_LIST entry count", count.error()));
    auto address = cur.read_sized_uint(s);
    if (!address) {
      return std::unexpected(dataset_error(d, "has invalid DIMENSION_LIST heap address", address.error()));
    }
    auto index = cur.read_u32();
    if (!index) return std::unexpected(dataset_error(d, "has invalid DIMENSION_LIST heap index", index.error()));
    // The result must hold one address per dimension, so an axis without a scale fails the whole
    // list; skipping it would shift the later axes.
    if (*count == 0 || *address == undefined) {
      return std::unexpected(dataset_error(d, "has an unresolved DIMENSION_LIST reference"));
    }
    // Every variable's references may share one collection: it is read once per open file.
    auto collection = hdf5::cached_global_heap_collection(group.file, *address);
    if (!collection) {
      return std::unexpected(dataset_error(d, "has unreadable DIMENSION_LIST heap object", collection.error()));
    }
    // Object ids in a global heap are 16 bits wide while the entry stores 32, so an index of
    // 0x00010002 looks for object 2.
    const auto wanted = static_cast<std::uint16_t>(*index & 0xFFFF);
    const hdf5::GlobalHeapObject* object = (*collection)->find(wanted);
    if (!object) {
      return std::unexpected(dataset_error(d, fmt::format("references missing DIMENSION_LIST heap object {}", wanted)));
    }
    auto refs = hdf5::read_sized_uint_vec(object->data, s);
    if (!refs) return std::unexpected(dataset_error(d, "has invalid DIMENSION_LIST references", refs.error()));
    if (refs->empty()) return std::unexpected(dataset_error(d, "has empty DIMENSION_LIST references"));
    out.push_back(refs->front());
  }
  return out;
}

namespace {

// The result is in axis order, so entry j belongs to extent j and to maximum j of the dataspace. A
// scale that the map does not hold is an error, which makes a lenient caller match by extent
// instead.
std::expected<std::vector<NcDimension>, NcError> listed_dimensions(const hdf5::Dataset& d, const hdf5::Group& group,
                                                                   const DimensionScaleMap& scales) {
  VELMOR_TRY(addresses, nc4_dimension_list_addresses(d, group));
  std::vector<NcDimension> out;
  for (std::uint64_t address : addresses) {
    auto it = scales.find(address);
    if (it == scales.end()) {
      return std::unexpected(
          dataset_error(d, fmt::format("references unknown dimension scale address {:#x}", address)));
    }
    out.push_back(it->second);
  }
  return out;
}

// Each extent takes the first visible dimension of that size not taken yet, else a new one.
std::vector<NcDimension> matched_dimensions(const hdf5::Dataset& d, const std::vector<NcDimension>& visible) {
  // Marks are kept by position so that one dimension cannot serve two axes. Extents {10, 10}
  // against `time` and `x`, both of size 10, give `time` and `x`; against `time` alone the second
  // extent becomes a new `dim_10`.
  std::vector<bool> taken(visible.size(), false);
  std::vector<NcDimension> out;
  for (std::uint64_t extent : d.dataspace.dims) {
    bool found = false;
    for (std::size_t i = 0; i < visible.size(); ++i) {
      if (!taken[i] && visible[i].size == extent) {
        taken[i] = true;
        out.push_back(visible[i]);
        found = true;
        break;
      }
    }
    if (!found) out.push_back(NcDimension{fmt::format("dim_{}", extent), extent, false});
  }
  return out;
}

// The builtin reports whether the full product fits in 64 bits, so an oversized result becomes an
// error that names `label` and not a small wrapped number.
std::expected<std::uint64_t, NcError> checked_mul(std::uint64_t a, std::uint64_t b, std::string_view label) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::unexpected(NcError::overflow(label));
  return r;
}

}  // namespace

std::string nc4_variable_name(std::string stored) {
  // The size test leaves a name that is just the prefix as it is, since stripping it would give an
  // empty name.
  if (stored.starts_with(kNonCoordinatePrefix) && stored.size() > kNonCoordinatePrefix.size()) {
    stored.erase(0, kNonCoordinatePrefix.size());
  }
  return stored;
}

// The pointer goes into the dataset's own message list, so it is good only while that dataset
// lives and its list is unchanged.
const hdf5::AttributeMessage* find_attribute_message(const hdf5::Dataset& dataset, std::string_view name) {
  for (const hdf5::AttributeMessage& m : dataset.attribute_messages) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

std::expected<NcType, NcError> nc4_type_from_datatype(const hdf5::Datatype& datatype) {
  // Enumerations are unwrapped first, however deeply nested, so one over signed 1-byte integers
  // maps to Byte and its member names are not kept.
  const hdf5::Datatype* t = &datatype;
  while (auto* e = t->get_if<hdf5::EnumType>()) t = &*e->base;
  using K = NcType::Kind;
  if (auto* f = t->get_if<hdf5::FixedPointType>()) {
    switch (f->size) {
      case 1:
        return NcType(f->is_signed ? K::Byte : K::UByte);
      case 2:
        return NcType(f->is_signed ? K::Short : K::UShort);
      case 4:
        return NcType(f->is_signed ? K::Int : K::UInt);
      case 8:
        return NcType(f->is_signed ? K::Int64 : K::UInt64);
      default:
        return std::unexpected(
            NcError::invalid_data(fmt::format("unsupported HDF5 integer size {} for NetCDF-4", f->size)));
    }
  }
  if (auto* f = t->get_if<hdf5::FloatingPointType>()) {
    if (f->size == 4) return NcType(K::Float);
    if (f->size == 8) return NcType(K::Double);
    return std::unexpected(NcError::invalid_data(fmt::format("unsupported HDF5 float size {} for NetCDF-4", f->size)));
  }
  if (t->get_if<hdf5::StringType>()) return NcType(K::String);
  // Compound, array and variable-length types map their parts by recursion, and one part that
  // cannot be mapped fails the whole type.
  if (auto* c = t->get_if<hdf5::CompoundType>()) {
    std::vector<NcCompoundField> fields;
    for (const hdf5::CompoundField& m : c->fields) {
      VELMOR_TRY(dtype, nc4_type_from_datatype(m.datatype));
      fields.push_back(NcCompoundField{m.name, m.byte_offset, std::move(dtype)});
    }
    return NcType::compound(c->size, std::move(fields));
  }
  if (auto* a = t->get_if<hdf5::ArrayType>()) {
    VELMOR_TRY(base, nc4_type_from_datatype(*a->base));
    return NcType::array(std::move(base), a->dims);
  }
  if (auto* v = t->get_if<hdf5::VarLenType>()) {
    // A sequence of unsigned bytes is taken for a string, while one of signed bytes becomes a
    // variable-length list of Byte.
    auto* f = v->base->get_if<hdf5::FixedPointType>();
    if (f && f->size == 1 && !f->is_signed) return NcType(K::String);
    VELMOR_TRY(base, nc4_type_from_datatype(*v->base));
    return NcType::vlen(std::move(base));
  }
  if (auto* o = t->get_if<hdf5::OpaqueType>()) return NcType::opaque(o->size, o->tag);
  return std::unexpected(
      NcError::invalid_data(fmt::format("HDF5 datatype {} has no NetCDF-4 equivalent", hdf5::fmt_datatype_debug(*t))));
}

// There are three outcomes: a variable, an error, and an empty optional, which means that the
// dataset is left out without a failure.
std::expected<std::optional<NcVariable>, NcError> nc4_variable_from_dataset(const hdf5::Dataset& dataset,
                                                                            const hdf5::Group& group,
                                                                            const std::vector<NcDimension>& visible,
                                                                            const DimensionScaleMap& scales,
                                                                            bool lenient) {
  // When lenient, an unreadable CLASS counts as no scale marker and the dataset goes on as a
  // candidate variable.
  if (const hdf5::AttributeMessage* m = find_attribute_message(dataset, "CLASS")) {
    auto text = hdf5::attribute_string(hdf5::build_attribute(*m, group.file));
    if (!text && !lenient)
      return std::unexpected(dataset_error(dataset, "has unreadable CLASS attribute", text.error()));
    if (text && *text == "DIMENSION_SCALE") return std::nullopt;
  }
  auto dtype = nc4_type_from_datatype(dataset.datatype);
  if (!dtype) {
    if (lenient) return std::nullopt;
    return std::unexpected(NcError::invalid_data(
        fmt::format("dataset '{}' uses unsupported NetCDF-4 type: {}", dataset.name, dtype.error().message())));
  }
  NcVariable v;
  auto listed = listed_dimensions(dataset, group, scales);
  if (listed) {
    v.dimensions = std::move(*listed);
  } else if (!lenient) {
    return std::unexpected(std::move(listed.error()));
  } else {
    // One bad entry gives up the whole list: every axis is then matched by extent, including those
    // whose references were sound.
    v.dimensions = matched_dimensions(dataset, visible);
  }
  const auto& dims = dataset.dataspace.dims;
  if (const auto& max = dataset.dataspace.max_dims) {
    // The two lengths come from different sources, so the loop stops at the shorter. The flag is
    // only set here, never cleared, and on this variable's copies, so the dimensions in the
    // caller's map keep theirs.
    for (std::size_t j = 0; j < max->size() && j < v.dimensions.size(); ++j) {
      if ((*max)[j] == kUnlimited) v.dimensions[j].is_unlimited = true;
    }
  }
  for (const NcDimension& d : v.dimensions) v.is_record = v.is_record || d.is_unlimited;
  // A scalar has no extents and keeps the count of 1, while an extent of 0 makes the whole count
  // 0.
  std::uint64_t count = 1;
  for (std::uint64_t e : dims) VELMOR_TRY_ASSIGN(count, checked_mul(count, e, "NetCDF-4 variable element count"));
  const std::uint64_t element = nc_element_size(*dtype);
  VELMOR_TRY_ASSIGN(v.data_size, checked_mul(count, element, "NetCDF-4 variable size in bytes"));
  // A record is one step along the first axis: a record variable of extents {100, 20, 30} with
  // 4-byte elements has 600 elements and 2400 bytes per record. A fixed variable, or a record
  // variable with one axis, keeps 1 and so gets the size of a single element.
  std::uint64_t record = 1;
  if (v.is_record && dims.size() >= 2) {
    for (std::size_t i = 1; i < dims.size(); ++i) {
      VELMOR_TRY_ASSIGN(record, checked_mul(record, dims[i], "NetCDF-4 record element count"));
    }
  }
  VELMOR_TRY_ASSIGN(v.record_size, checked_mul(record, element, "NetCDF-4 record size in bytes"));
  VELMOR_TRY_ASSIGN(v.attributes, nc4_variable_attributes(dataset, lenient));
  v.name = nc4_variable_name(after_last_slash(dataset.name));
  // The type is moved out only now because its element size was needed above.
  v.dtype = std::move(*dtype);
  v.data_offset = dataset.address;
  return v;
}

std::expected<std::vector<NcVariable>, NcError> nc4_group_variables(const std::vector<hdf5::Dataset>& datasets,
                                                                    const hdf5::Group& group,
                                                                    const std::vector<NcDimension>& visible,
                                                                    const DimensionScaleMap& scales, bool lenient) {
  std::vector<NcVariable> out;
  for (const hdf5::Dataset& d : datasets) {
    // Datasets without a variable are dropped here, so positions in the result do not correspond
    // to positions in `datasets`.
    VELMOR_TRY(v, nc4_variable_from_dataset(d, group, visible, scales, lenient));
    if (v) out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace velmor::netcdf
