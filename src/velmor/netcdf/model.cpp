/*
 * Implements the netCDF type description: building atomic and composite types, printing them,
 * comparing them and giving the size of one element. A composite type holds its base or field list
 * through a shared pointer to const data, so copies of a type share it. Printing, comparison and
 * sizing switch on the kind first, since the kind decides which payload members are filled, and
 * recurse into nested types.
 */
#include "velmor/netcdf/model.hpp"

#include <stdexcept>

#include "velmor/hdf5/debug_text.hpp"

namespace velmor::netcdf {
namespace {

using Kind = NcType::Kind;

// Indexed by the numeric value of Kind, so a new kind needs its name at the matching position.
constexpr const char* kTypeNames[] = {"Byte", "Char",  "Short",  "Int",    "Float",    "Double", "UByte", "UShort",
                                      "UInt", "Int64", "UInt64", "String", "Compound", "Opaque", "Array", "VLen"};

// Lets fields() return a reference even for a type that has no field list.
const std::vector<NcCompoundField>& no_fields() {
  static const std::vector<NcCompoundField> empty;
  return empty;
}

}  // namespace

// Nc4Classic is not included despite its name: such a file is stored as HDF5 and has no
// ClassicFile content.
bool is_classic_format(NcFormat format) {
  return format == NcFormat::Classic || format == NcFormat::Offset64 || format == NcFormat::Cdf5;
}

NcType::NcType(Kind atomic) : kind_(atomic) {
  // Refuses kinds such as Array, whose base_ would stay null and be dereferenced by debug() and
  // operator==. The composite factories use the two-argument constructor instead.
  if (!is_atomic()) throw std::logic_error("NcType: composite kinds need their payload");
}

NcType NcType::compound(std::uint32_t size, std::vector<NcCompoundField> fields) {
  NcType t(Kind::Compound, 0);
  t.size_ = size;
  t.fields_ = std::make_shared<const std::vector<NcCompoundField>>(std::move(fields));
  return t;
}

NcType NcType::opaque(std::uint32_t size, std::string tag) {
  NcType t(Kind::Opaque, 0);
  t.size_ = size;
  t.tag_ = std::move(tag);
  return t;
}

NcType NcType::array(NcType base, std::vector<std::uint64_t> dims) {
  NcType t(Kind::Array, 0);
  // Held by pointer because an NcType cannot contain another NcType by value.
  t.base_ = std::make_shared<const NcType>(std::move(base));
  t.dims_ = std::move(dims);
  return t;
}

NcType NcType::vlen(NcType base) {
  NcType t(Kind::VLen, 0);
  t.base_ = std::make_shared<const NcType>(std::move(base));
  return t;
}

std::optional<NcType> NcType::from_classic_code(std::uint32_t code) {
  // Codes are one above the kind's value: 1 becomes kind 0 (Byte) and 11 becomes kind 10 (UInt64).
  // The lower bound also keeps code 0 from wrapping around in the subtraction.
  if (code < 1 || code > 11) return std::nullopt;
  return NcType(static_cast<Kind>(code - 1));
}

const std::vector<NcCompoundField>& NcType::fields() const { return fields_ ? *fields_ : no_fields(); }

std::string NcType::debug() const {
  using hdf5::detail::debug_list;
  using hdf5::detail::debug_quote;
  const char* name = kTypeNames[static_cast<int>(kind_)];
  hdf5::detail::DebugStruct s(name, false);
  switch (kind_) {
    case Kind::Compound: {
      std::vector<std::string> items;
      for (const NcCompoundField& f : fields()) items.push_back(f.debug());
      return s.field("size", std::to_string(size_)).field("fields", debug_list(items, false)).finish();
    }
    case Kind::Opaque:
      return s.field("size", std::to_string(size_)).field("tag", debug_quote(tag_)).finish();
    case Kind::Array: {
      std::vector<std::string> items;
      for (std::uint64_t d : dims_) items.push_back(std::to_string(d));
      return s.field("base", base_->debug()).field("dims", debug_list(items, false)).finish();
    }
    case Kind::VLen:
      return s.field("base", base_->debug()).finish();
    default:
      return name;
  }
}

bool NcType::operator==(const NcType& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Compound:
      return size_ == o.size_ && fields() == o.fields();
    case Kind::Opaque:
      return size_ == o.size_ && tag_ == o.tag_;
    case Kind::Array:
      // Compares the bases themselves, not the pointers, so two types built separately are equal.
      // Both pointers are set, as the kinds are already known to match.
      return *base_ == *o.base_ && dims_ == o.dims_;
    case Kind::VLen:
      return *base_ == *o.base_;
    default:
      return true;
  }
}

std::string NcCompoundField::debug() const {
  return hdf5::detail::DebugStruct("NcCompoundField", false)
      .field("name", hdf5::detail::debug_quote(name))
      .field("offset", std::to_string(offset))
      .field("dtype", dtype.debug())
      .finish();
}

std::uint64_t nc_element_size(const NcType& type) {
  switch (type.kind()) {
    case Kind::Byte:
    case Kind::Char:
    case Kind::UByte:
      return 1;
    case Kind::Short:
    case Kind::UShort:
      return 2;
    case Kind::Int:
    case Kind::Float:
    case Kind::UInt:
      return 4;
    case Kind::Double:
    case Kind::Int64:
    case Kind::UInt64:
    // Strings and variable-length lists count 8 bytes whatever their content or base type.
    case Kind::String:
    case Kind::VLen:
      return 8;
    case Kind::Compound:
    case Kind::Opaque:
      return type.size();
    case Kind::Array: {
      std::uint64_t size = nc_element_size(type.base());
      // An Int array with dims 2 and 3 gives 4 * 2 * 3 = 24; without dims the base size remains,
      // and a zero dim makes it 0.
      for (std::uint64_t d : type.dims()) size *= d;
      return size;
    }
  }
  return 0;
}

}  // namespace velmor::netcdf
