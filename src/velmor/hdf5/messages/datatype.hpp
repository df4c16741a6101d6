#pragma once
// The reader's model of an element type, decoded from datatype descriptions, with its element
// size and its debug text (which other layers put into their error messages).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/io.hpp"

namespace velmor::hdf5 {

enum class ByteOrder : std::uint8_t { LittleEndian = 0, BigEndian = 1 };
enum class StringEncoding : std::uint8_t { Ascii = 0, Utf8 = 1 };
enum class StringPadding : std::uint8_t { NullTerminate = 0, NullPad = 1, SpacePad = 2 };
enum class ReferenceType : std::uint8_t { Object = 0, DatasetRegion = 1 };

struct StringSize {
  bool variable = false;
  std::uint32_t fixed = 0;  // the byte count when not variable
  static StringSize Fixed(std::uint32_t n) { return {false, n}; }
  static StringSize Variable() { return {true, 0}; }
  bool operator==(const StringSize&) const = default;
};

struct Datatype;
struct CompoundField;
struct EnumMember;

// An owned nested datatype with value semantics (deep copy, deep comparison).
class DatatypeBox {
 public:
  DatatypeBox();
  DatatypeBox(Datatype value);  // NOLINT: implicit, like the value it holds
  DatatypeBox(const DatatypeBox& other);
  DatatypeBox(DatatypeBox&&) noexcept = default;
  DatatypeBox& operator=(const DatatypeBox& other);
  DatatypeBox& operator=(DatatypeBox&&) noexcept = default;
  ~DatatypeBox();
  const Datatype& operator*() const { return *ptr_; }
  const Datatype* operator->() const { return ptr_.get(); }
  bool operator==(const DatatypeBox& other) const;

 private:
  std::unique_ptr<Datatype> ptr_;
};

// An integer fills its whole size unless `precision` says otherwise: then only `precision`
// bits from `bit_offset` (counted from the least significant bit) are the value, and the
// other bits are padding. Decoding keeps 0/0 for a value that fills every bit, so a full-width
// type equals one built from size, sign and order alone.
struct FixedPointType {
  std::uint8_t size = 0;
  bool is_signed = false;
  ByteOrder byte_order = ByteOrder::LittleEndian;
  std::uint16_t bit_offset = 0;
  std::uint16_t precision = 0;  // 0: every bit of the size
  bool operator==(const FixedPointType&) const = default;
};

// Where the fields of a float lie, for any layout but the IEEE 754 one of its size. Bit
// positions count from the least significant bit of the whole element.
struct FloatFields {
  std::uint16_t bit_offset = 0;
  std::uint16_t precision = 0;
  std::uint8_t sign_location = 0;
  std::uint8_t exponent_location = 0;
  std::uint8_t exponent_size = 0;
  std::uint8_t mantissa_location = 0;
  std::uint8_t mantissa_size = 0;
  std::uint32_t exponent_bias = 0;
  std::uint8_t normalization = 0;  // 0 none, 1 most significant bit stored, 2 implied
  bool vax_order = false;          // the VAX byte order, which no decoder here reads
  bool operator==(const FloatFields&) const = default;
};

struct FloatingPointType {
  std::uint8_t size = 0;
  ByteOrder byte_order = ByteOrder::LittleEndian;
  // Absent for the IEEE 754 layout of sizes 2, 4 and 8 in either byte order.
  std::optional<FloatFields> fields;
  bool operator==(const FloatingPointType&) const = default;
};
struct StringType {
  StringSize size;
  StringEncoding encoding = StringEncoding::Ascii;
  StringPadding padding = StringPadding::NullTerminate;
  bool operator==(const StringType&) const = default;
};
struct CompoundType {
  std::uint32_t size = 0;
  std::vector<CompoundField> fields;
  bool operator==(const CompoundType&) const;
};
struct ArrayType {
  DatatypeBox base;
  std::vector<std::uint64_t> dims;
  bool operator==(const ArrayType&) const;
};
struct EnumType {
  DatatypeBox base;
  std::vector<EnumMember> members;
  bool operator==(const EnumType&) const;
};
struct VarLenType {
  DatatypeBox base;  // sequences and variable-length strings alike
  bool operator==(const VarLenType&) const;
};
struct OpaqueType {
  std::uint32_t size = 0;
  std::string tag;  // "HDF5_TIME" for the time class
  bool operator==(const OpaqueType&) const = default;
};
struct ReferenceDatatype {
  ReferenceType ref_type = ReferenceType::Object;
  std::uint8_t size = 0;
  bool operator==(const ReferenceDatatype&) const = default;
};
struct BitfieldType {
  std::uint8_t size = 0;
  ByteOrder byte_order = ByteOrder::LittleEndian;
  bool operator==(const BitfieldType&) const = default;
};

// The alternatives in the order of their debug names: FixedPoint, FloatingPoint, String,
// Compound, Array, Enum, VarLen, Opaque, Reference, Bitfield.
struct Datatype {
  using Variant = std::variant<FixedPointType, FloatingPointType, StringType, CompoundType, ArrayType, EnumType,
                               VarLenType, OpaqueType, ReferenceDatatype, BitfieldType>;
  Variant value;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const Datatype&) const;
};

struct CompoundField {
  std::string name;
  std::uint32_t byte_offset = 0;
  Datatype datatype;
  bool operator==(const CompoundField&) const = default;
};

struct EnumMember {
  std::string name;
  std::vector<std::uint8_t> value;  // as stored, the enumeration's declared size
  bool operator==(const EnumMember&) const = default;
};

struct DecodedDatatype {
  Datatype datatype;
  std::uint32_t declared_size = 0;  // the stored size field (attribute element size)
};

// Nesting deeper than this is refused with InvalidData rather than recursed into.
inline constexpr int kMaxDatatypeDepth = 64;

std::expected<DecodedDatatype, Hdf5Error> decode_datatype(ByteCursor& cursor);
// Decodes within the body and leaves the cursor at the body end.
std::expected<DecodedDatatype, Hdf5Error> decode_datatype_message(ByteCursor& cursor, std::uint64_t body_length);

// Bytes of one element in raw data (variable-length elements take 16). Saturates at
// UINT64_MAX instead of wrapping when array dimensions multiply past 64 bits.
std::uint64_t datatype_size(const Datatype& datatype);

// Debug texts; `pretty` prints one field per line.
std::string fmt_datatype_debug(const Datatype& datatype, bool pretty = false);
std::string fmt_datatype_debug(const CompoundField& field, bool pretty = false);
std::string fmt_datatype_debug(const EnumMember& member, bool pretty = false);
std::string fmt_datatype_debug(StringSize size, bool pretty = false);
const char* fmt_datatype_debug(ByteOrder order);
const char* fmt_datatype_debug(StringEncoding encoding);
const char* fmt_datatype_debug(StringPadding padding);
const char* fmt_datatype_debug(ReferenceType type);

}  // namespace velmor::hdf5
