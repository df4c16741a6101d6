#pragma once
// The reader's model of a netCDF file, the same for every format: groups holding dimensions,
// variables and attributes, and the element types.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmor/core/array.hpp"
#include "velmor/core/slice_spec.hpp"

namespace velmor::netcdf {

// Selections and the n-dimensional array of the results are core's, shared with the HDF5
// reader.
using core::ArrayF64;
using core::NdArray;
using core::slice_all;
using core::slice_index;
using core::slice_range;
using core::SliceIndex;
using core::SliceRange;
using core::SliceSpec;

enum class NcFormat : std::uint8_t {
  Classic,     // "CDF" 1: 32-bit offsets
  Offset64,    // "CDF" 2: 64-bit offsets
  Cdf5,        // "CDF" 5: 64-bit sizes and counts
  Nc4,         // HDF5 file
  Nc4Classic,  // HDF5 file whose root group carries "_nc3_strict"
};

bool is_classic_format(NcFormat format);

struct NcCompoundField;

// An element type. The atomic kinds carry nothing; Compound, Opaque, Array and VLen come only
// from NetCDF-4 files. Immutable, so copies share their nested parts.
class NcType {
 public:
  enum class Kind : std::uint8_t {
    Byte,
    Char,
    Short,
    Int,
    Float,
    Double,
    UByte,
    UShort,
    UInt,
    Int64,
    UInt64,
    String,
    Compound,
    Opaque,
    Array,
    VLen,
  };

  // An atomic type (Byte to String); any other kind is a programming error.
  NcType(Kind atomic);  // NOLINT: atomic kinds convert implicitly
  static NcType compound(std::uint32_t size, std::vector<NcCompoundField> fields);
  static NcType opaque(std::uint32_t size, std::string tag);
  static NcType array(NcType base, std::vector<std::uint64_t> dims);
  static NcType vlen(NcType base);
  // The classic header's nc_type code: 1 to 11 map to Byte to UInt64.
  static std::optional<NcType> from_classic_code(std::uint32_t code);

  Kind kind() const { return kind_; }
  bool is_atomic() const { return kind_ <= Kind::String; }
  // Byte, Short, Int, Float, Double and the unsigned and 64-bit integers: what reads as f64.
  bool is_numeric() const { return kind_ <= Kind::UInt64 && kind_ != Kind::Char; }
  std::uint32_t size() const { return size_; }  // Compound, Opaque
  const std::vector<NcCompoundField>& fields() const;
  const std::string& tag() const { return tag_; }
  const NcType& base() const { return *base_; }  // Array, VLen
  const std::vector<std::uint64_t>& dims() const { return dims_; }

  // Variant name and fields, e.g. Opaque { size: 16, tag: "blob" }.
  std::string debug() const;
  bool operator==(const NcType& o) const;

 private:
  explicit NcType(Kind kind, int) : kind_(kind) {}
  Kind kind_;
  std::uint32_t size_ = 0;
  std::shared_ptr<const std::vector<NcCompoundField>> fields_;
  std::string tag_;
  std::shared_ptr<const NcType> base_;
  std::vector<std::uint64_t> dims_;
};

struct NcCompoundField {
  std::string name;
  std::uint64_t offset = 0;
  NcType dtype = NcType::Kind::Byte;

  std::string debug() const;
  bool operator==(const NcCompoundField&) const = default;
};

// Bytes of one element. Array multiplies without overflow tests; callers test what they form.
std::uint64_t nc_element_size(const NcType& type);
inline bool nc_type_equals(const NcType& a, const NcType& b) { return a == b; }

// The values of one attribute. The alternative index is the variant number: Bytes, Text,
// Shorts, Ints, Floats, Doubles, UBytes, UShorts, UInts, Int64s, UInt64s, Strings.
struct NcAttrValue {
  enum class Kind : std::uint8_t {
    Bytes,
    Text,
    Shorts,
    Ints,
    Floats,
    Doubles,
    UBytes,
    UShorts,
    UInts,
    Int64s,
    UInt64s,
    Strings
  };
  using Data = std::variant<std::vector<std::int8_t>, std::string, std::vector<std::int16_t>, std::vector<std::int32_t>,
                            std::vector<float>, std::vector<double>, std::vector<std::uint8_t>,
                            std::vector<std::uint16_t>, std::vector<std::uint32_t>, std::vector<std::int64_t>,
                            std::vector<std::uint64_t>, std::vector<std::string>>;
  Data data;

  Kind kind() const { return static_cast<Kind>(data.index()); }
  bool operator==(const NcAttrValue&) const = default;
};

struct NcAttribute {
  std::string name;
  NcAttrValue value;
  bool operator==(const NcAttribute&) const = default;
};

struct NcDimension {
  std::string name;
  // Current length: for a classic unlimited dimension the record count (0 when the header has none).
  std::uint64_t size = 0;
  bool is_unlimited = false;
  bool operator==(const NcDimension&) const = default;
};

struct NcVariable {
  std::string name;
  std::vector<NcDimension> dimensions;  // the variable's own copies, one per axis
  std::vector<NcAttribute> attributes;
  NcType dtype = NcType::Kind::Byte;
  // Classic: file offset of the data (of record 0 for a record variable).
  std::uint64_t data_offset = 0;
  std::uint64_t data_size = 0;    // classic: vsize of a fixed variable, else 0
  std::uint64_t record_size = 0;  // classic: vsize of a record variable, else 0
  bool is_record = false;         // any dimension is unlimited
  bool operator==(const NcVariable&) const = default;
};

struct NcGroup {
  std::string name;  // "/" for the root
  std::vector<NcDimension> dimensions;
  std::vector<NcVariable> variables;
  std::vector<NcAttribute> attributes;
  std::vector<NcGroup> groups;
  bool operator==(const NcGroup&) const = default;
};

}  // namespace velmor::netcdf
