/*
 * Turns the stored bytes of an HDF5 datatype description into a Datatype tree, and compares,
 * measures and prints such trees. decode_datatype_message confines reading to the message body and
 * calls decode_datatype, which starts decode_at_depth at depth 0. That reads an 8-byte head and
 * branches on the class; compound, enumeration, variable-length and array types come back to it
 * through decode_nested, which counts the depth. The parts are stored back to back, so a branch
 * must consume exactly its own bytes or whatever follows is read from the wrong place.
 */
#include "velmor/hdf5/messages/datatype.hpp"
#include "velmor/core/utf8.hpp"

#include <fmt/format.h>

#include "velmor/core/debug_text.hpp"
#include "velmor/core/try.hpp"

namespace velmor::hdf5 {

// A default box holds a default Datatype, not null, so the base of a freshly made EnumType or
// ArrayType can be dereferenced before it is assigned.
DatatypeBox::DatatypeBox() : ptr_(std::make_unique<Datatype>()) {}
DatatypeBox::DatatypeBox(Datatype value) : ptr_(std::make_unique<Datatype>(std::move(value))) {}
// Copies deeply: copying the Datatype copies the boxes inside it in turn, so two trees never share
// a node.
DatatypeBox::DatatypeBox(const DatatypeBox& other) : ptr_(std::make_unique<Datatype>(*other)) {}
DatatypeBox& DatatypeBox::operator=(const DatatypeBox& other) {
  if (this != &other) ptr_ = std::make_unique<Datatype>(*other);
  return *this;
}
// Defined here, where Datatype is complete, because unique_ptr needs the complete type to delete
// it.
DatatypeBox::~DatatypeBox() = default;
bool DatatypeBox::operator==(const DatatypeBox& other) const {
  // Two empty boxes are equal as null pointers and an empty box differs from a full one; only past
  // this line may both be dereferenced.
  if (!ptr_ || !other.ptr_) return ptr_ == other.ptr_;  // only moved-from boxes are empty
  return *ptr_ == *other.ptr_;
}

// These comparisons and the box's call each other, so equality walks the whole tree, as deep as
// the types nest.
bool CompoundType::operator==(const CompoundType& o) const { return size == o.size && fields == o.fields; }
bool ArrayType::operator==(const ArrayType& o) const { return base == o.base && dims == o.dims; }
bool EnumType::operator==(const EnumType& o) const { return base == o.base && members == o.members; }
bool VarLenType::operator==(const VarLenType& o) const { return base == o.base; }
bool Datatype::operator==(const Datatype& o) const { return value == o.value; }

namespace {

using Kind = Hdf5Error::Kind;

// The outer % 8 turns a gap of 8 into 0, so a multiple of 8 stays as it is: 5 gives 8, 8 gives 8,
// 0 gives 0.
std::uint64_t round_up8(std::uint64_t n) { return n + (8 - n % 8) % 8; }

// Names of compound and enumeration members; versions below 3 pad the name field, terminating
// zero included, to a multiple of 8 bytes.
std::expected<std::string, Hdf5Error> read_member_name(ByteCursor& cur, unsigned version) {
  std::uint64_t start = cur.pos();
  VELMOR_TRY(name, cur.read_nul_terminated_string());
  if (version < 3) {
    // The read consumed the terminating zero, so it is counted here: "abc" used 4 bytes and 4 more
    // are skipped, while a name of 7 letters used 8 and nothing is skipped.
    std::uint64_t used = cur.pos() - start;
    VELMOR_TRY_VOID(cur.skip_bytes(round_up8(used) - used));
  }
  return name;
}

// Width of a version 3 compound member offset: the fewest bytes that hold the compound size.
std::uint64_t member_offset_width(std::uint32_t size) {
  // The limits are the largest values of one, two and three bytes: a size of 255 gives 1, 256
  // gives 2, 65536 gives 3 and 0x1000000 gives 4.
  if (size <= 0xFF) return 1;
  if (size <= 0xFFFF) return 2;
  if (size < 0x1000000) return 3;
  return 4;
}

std::expected<DecodedDatatype, Hdf5Error> decode_at_depth(ByteCursor& cur, int depth);

std::expected<Datatype, Hdf5Error> decode_nested(ByteCursor& cur, int depth) {
  // Bounds the recursion, which the file's bytes would otherwise control: each level costs a stack
  // frame of the decoders. The outermost type has depth 0, so a type may have kMaxDatatypeDepth
  // levels beneath it before the next one is refused.
  if (depth >= kMaxDatatypeDepth) {
    return std::unexpected(
        Hdf5Error::invalid_data(fmt::format("datatype nesting deeper than {} levels", kMaxDatatypeDepth)));
  }
  // The declared size of the inner type is dropped here; only the outermost one reaches the
  // caller.
  VELMOR_TRY(inner, decode_at_depth(cur, depth + 1));
  return std::move(inner.datatype);
}

std::expected<CompoundType, Hdf5Error> decode_compound(ByteCursor& cur, unsigned version, std::uint32_t bits,
                                                       std::uint32_t size, int depth) {
  CompoundType out{size, {}};
  // The member count is the low 16 bits of the class bits. It is not used to reserve memory, so a
  // false count costs nothing up front: the loop ends at the first member that does not fit the
  // data.
  const unsigned count = bits & 0xFFFF;
  for (unsigned i = 0; i < count; ++i) {
    CompoundField field;
    VELMOR_TRY_ASSIGN(field.name, read_member_name(cur, version));
    if (version < 3) {
      VELMOR_TRY_ASSIGN(field.byte_offset, cur.read_u32());
    } else {
      // The width follows from the size of the whole compound, not from the member: in a compound
      // of 300 bytes even offset 0 takes 2 bytes.
      VELMOR_TRY(offset, cur.read_var_uint(member_offset_width(size)));
      // At most 4 bytes were read, so the cast keeps the whole value.
      field.byte_offset = static_cast<std::uint32_t>(offset);
    }
    // Version 1 members carry an old-style array description: dimensionality, reserved,
    // permutation, reserved and four dimension sizes.
    if (version == 1) VELMOR_TRY_VOID(cur.skip_bytes(28));
    // The member's type has a head of its own with its own version; the compound's version governs
    // only the name, the offset and the old array description.
    VELMOR_TRY_ASSIGN(field.datatype, decode_nested(cur, depth));
    out.fields.push_back(std::move(field));
  }
  return out;
}

std::expected<EnumType, Hdf5Error> decode_enum(ByteCursor& cur, unsigned version, std::uint32_t bits,
                                               std::uint32_t size, int depth) {
  EnumType out;
  // The base type is stored ahead of the names, so it must be decoded first even though only the
  // values depend on it.
  VELMOR_TRY_ASSIGN(out.base, decode_nested(cur, depth));
  const unsigned count = bits & 0xFFFF;
  for (unsigned i = 0; i < count; ++i) {
    EnumMember member;
    VELMOR_TRY_ASSIGN(member.name, read_member_name(cur, version));
    out.members.push_back(std::move(member));
  }
  // All names are stored before all values, hence two loops: the first creates the members, the
  // second fills them in the same order.
  for (auto& member : out.members) {
    // Each value takes the size declared by the enumeration's own head, and its bytes are kept as
    // stored, without regard to the base type's byte order.
    VELMOR_TRY(value, cur.read_bytes(size));
    member.value.assign(value.begin(), value.end());
  }
  return out;
}

std::expected<ArrayType, Hdf5Error> decode_array(ByteCursor& cur, unsigned version, int depth) {
  ArrayType out;
  VELMOR_TRY(rank, cur.read_u8());
  // Older versions pad the one-byte rank to 4 bytes.
  if (version < 3) VELMOR_TRY_VOID(cur.skip_bytes(3));
  // A rank of 0 leaves dims empty, which datatype_size counts as a single element.
  for (unsigned i = 0; i < rank; ++i) {
    VELMOR_TRY(dim, cur.read_u32());
    out.dims.push_back(dim);
  }
  if (version < 3) VELMOR_TRY_VOID(cur.skip_bytes(4 * std::uint64_t{rank}));  // permutation indices
  // The element type comes last, after the dimensions, so the skips above must be exact for its
  // head to be found.
  VELMOR_TRY_ASSIGN(out.base, decode_nested(cur, depth));
  return out;
}

// The IEEE 754 layouts of half, single and double precision, with the hidden leading bit.
bool is_ieee_layout(const FloatFields& f, std::uint8_t size) {
  struct Layout {
    std::uint8_t size, exponent_size, mantissa_size;
    std::uint32_t bias;
  };
  // Each row gives size, exponent bits, mantissa bits and bias. For size 4 the test asks for
  // precision 32, sign at bit 31, 8 exponent bits starting at bit 23, 23 mantissa bits starting at
  // bit 0 and bias 127.
  for (const Layout& l : {Layout{2, 5, 10, 15}, Layout{4, 8, 23, 127}, Layout{8, 11, 52, 1023}}) {
    if (l.size != size) continue;
    const unsigned bits = 8u * size;
    return f.bit_offset == 0 && f.precision == bits && f.sign_location == bits - 1 &&
           f.exponent_location == l.mantissa_size && f.exponent_size == l.exponent_size && f.mantissa_location == 0 &&
           f.mantissa_size == l.mantissa_size && f.exponent_bias == l.bias && f.normalization == 2 && !f.vax_order;
  }
  // A size without a row, such as 16, is never taken for IEEE, so its layout is kept in full.
  return false;
}

ByteOrder order_bit(std::uint32_t bits) { return (bits & 1) ? ByteOrder::BigEndian : ByteOrder::LittleEndian; }

std::expected<DecodedDatatype, Hdf5Error> decode_at_depth(ByteCursor& cur, int depth) {
  VELMOR_TRY(head, cur.read_u32());
  VELMOR_TRY(size, cur.read_u32());
  // The first word packs class, version and 24 class bits from the low end. 0x00000810 splits into
  // class 0, version 1 and bits 0x08, which for a fixed-point type means signed and little-endian.
  const unsigned cls = head & 0x0F;
  const unsigned version = (head >> 4) & 0x0F;
  const std::uint32_t bits = head >> 8;
  const auto low = static_cast<std::uint8_t>(size & 0xFF);
  DecodedDatatype out;
  // Kept beside the type because not every type stores it: arrays and variable-length types have
  // no size of their own.
  out.declared_size = size;
  switch (cls) {
    case 0: {                                     // fixed-point: bit offset, bit precision
      VELMOR_TRY(properties, cur.read_bytes(4));  // taken whole, as one field
      ByteCursor p(properties);
      // The 4 bytes are known to be there, so these reads cannot fail and are dereferenced
      // unchecked.
      const std::uint16_t offset = *p.read_u16();
      const std::uint16_t precision = *p.read_u16();
      FixedPointType f{low, (bits & 0x08) != 0, order_bit(bits)};
      // Offset and precision are stored only when the value does not fill its bytes. A 4-byte
      // integer with offset 0 and precision 32 leaves them unset; one with precision 24 records
      // both.
      if (offset != 0 || precision != 8u * low) {
        f.bit_offset = offset;
        f.precision = precision;
      }
      out.datatype.value = f;
      break;
    }
    case 1: {  // floating-point: bit offset, precision, exponent and mantissa layout, bias
      VELMOR_TRY(properties, cur.read_bytes(12));  // taken whole, as one field
      ByteCursor p(properties);
      FloatFields fields;
      fields.bit_offset = *p.read_u16();
      fields.precision = *p.read_u16();
      fields.exponent_location = *p.read_u8();
      fields.exponent_size = *p.read_u8();
      fields.mantissa_location = *p.read_u8();
      fields.mantissa_size = *p.read_u8();
      fields.exponent_bias = *p.read_u32();
      // The sign position and the normalization come from the class bits in the head, not from the
      // 12 property bytes.
      fields.sign_location = static_cast<std::uint8_t>((bits >> 8) & 0xFF);
      fields.normalization = static_cast<std::uint8_t>((bits >> 4) & 0x03);
      // Bit 6 with bit 0 marks the VAX order, which is read as little-endian.
      fields.vax_order = (bits & 0x01) && (bits & 0x40);
      ByteOrder order = ((bits & 0x01) && !(bits & 0x40)) ? ByteOrder::BigEndian : ByteOrder::LittleEndian;
      FloatingPointType f{low, order, std::nullopt};
      // Fields stay empty for the standard layouts, so a reader can take their absence to mean
      // plain IEEE 754 in the given byte order.
      if (!is_ieee_layout(fields, low)) f.fields = fields;
      out.datatype.value = f;
      break;
    }
    case 2: {  // time: bit precision
      VELMOR_TRY_VOID(cur.skip_bytes(2));
      // Time values are passed on as opaque bytes of the declared size under a fixed tag; their
      // precision is skipped, not kept.
      out.datatype.value = OpaqueType{size, "HDF5_TIME"};
      break;
    }
    case 3: {
      unsigned pad = bits & 0x0F;
      unsigned cset = (bits >> 4) & 0x0F;
      StringType s;
      // Padding codes other than 1 and 2 count as null-terminated, and character sets other than 1
      // as ASCII, so an unknown code is not an error.
      s.padding = pad == 1 ? StringPadding::NullPad : pad == 2 ? StringPadding::SpacePad : StringPadding::NullTerminate;
      s.encoding = cset == 1 ? StringEncoding::Utf8 : StringEncoding::Ascii;
      // A declared size of 0 stands for a variable-length string, so a fixed string of size 0
      // cannot arise here.
      s.size = size == 0 ? StringSize::Variable() : StringSize::Fixed(size);
      out.datatype.value = s;
      break;
    }
    case 4: {  // bit field: bit offset, bit precision
      // Offset and precision are not kept, but must be passed over so that the cursor ends behind
      // this type.
      VELMOR_TRY_VOID(cur.skip_bytes(4));
      out.datatype.value = BitfieldType{low, order_bit(bits)};
      break;
    }
    case 5: {
      // The low 8 bits give the length of the tag as stored, which may already include zero
      // padding.
      std::uint64_t n = bits & 0xFF;
      VELMOR_TRY(raw, cur.read_bytes(n));
      std::size_t len = raw.size();
      while (len > 0 && raw[len - 1] == 0) --len;
      // A tag that is not UTF-8 does not fail the decode, unlike a member name: the lossy
      // conversion stands in for it.
      out.datatype.value = OpaqueType{size, core::utf8_lossy(raw.first(len))};
      // Skips what is left to a multiple of 8: a tag of 5 bytes is followed by 3 more, one of 8 by
      // none.
      VELMOR_TRY_VOID(cur.skip_bytes(round_up8(n) - n));
      break;
    }
    case 6: {
      VELMOR_TRY(compound, decode_compound(cur, version, bits, size, depth));
      out.datatype.value = std::move(compound);
      break;
    }
    // References have no property bytes, so nothing is read after the head. Kinds other than 1
    // count as object references.
    case 7:
      out.datatype.value =
          ReferenceDatatype{(bits & 0x0F) == 1 ? ReferenceType::DatasetRegion : ReferenceType::Object, low};
      break;
    case 8: {
      VELMOR_TRY(e, decode_enum(cur, version, bits, size, depth));
      out.datatype.value = std::move(e);
      break;
    }
    case 9: {
      VELMOR_TRY(base, decode_nested(cur, depth));
      out.datatype.value = VarLenType{std::move(base)};
      break;
    }
    case 10: {
      VELMOR_TRY(array, decode_array(cur, version, depth));
      out.datatype.value = std::move(array);
      break;
    }
    // How many property bytes an unknown class has cannot be told, so decoding cannot step over it
    // and must stop.
    default:
      return std::unexpected(Hdf5Error::of(Kind::UnsupportedDatatypeClass, static_cast<std::uint8_t>(cls)));
  }
  return out;
}

std::string quoted_bytes(const std::vector<std::uint8_t>& bytes, bool pretty) {
  std::vector<std::string> items;
  items.reserve(bytes.size());
  // Each byte is printed as a decimal number, so the bytes 0x0A 0x00 are listed as 10 and 0.
  for (std::uint8_t b : bytes) items.push_back(std::to_string(b));
  return core::debug_list(items, pretty);
}

}  // namespace

std::expected<DecodedDatatype, Hdf5Error> decode_datatype(ByteCursor& cursor) { return decode_at_depth(cursor, 0); }

std::expected<DecodedDatatype, Hdf5Error> decode_datatype_message(ByteCursor& cursor, std::uint64_t body_length) {
  const std::uint64_t start = cursor.pos();
  // Nested descriptions may not run past the body: decode over the body's bytes only, keeping
  // positions as the caller counts them.
  ByteCursor body = cursor.limited(body_length);
  // On failure only the inner cursor has moved; the caller's is still at the start of the body.
  VELMOR_TRY(decoded, decode_datatype(body));
  cursor.set_pos(body.pos());
  // Passes over padding: a fixed-point type uses 12 bytes, so a body of 24 leaves 12 to skip.
  // limited() shortens the body silently where the data ends early, and it is this skip that then
  // reports the missing bytes.
  VELMOR_TRY_VOID(cursor.skip_bytes(body_length - (body.pos() - start)));
  return decoded;
}

// Bytes taken by one element: enumerations are replaced by their base, and arrays multiply their
// dimensions into a factor until another type is reached. An array of 3 by 4 whose base is an
// enumeration over 4-byte integers gives 12 * 4 = 48.
std::uint64_t datatype_size(const Datatype& datatype) {
  std::uint64_t factor = 1;
  const Datatype* t = &datatype;
  auto times = [&](std::uint64_t n) {
    // Saturates at UINT64_MAX instead of wrapping, so dimensions from a damaged file cannot yield
    // a small size. Testing factor for 0 first avoids dividing by it; once a dimension is 0, the
    // result stays 0.
    if (factor != 0 && n > UINT64_MAX / factor) return UINT64_MAX;
    return factor * n;
  };
  while (true) {
    if (const auto* e = t->get_if<EnumType>()) {
      t = &*e->base;
    } else if (const auto* a = t->get_if<ArrayType>()) {
      for (std::uint64_t d : a->dims) factor = times(d);
      t = &*a->base;
    } else {
      break;
    }
  }
  std::uint64_t element = std::visit(
      [](const auto& v) -> std::uint64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, StringType>) {
          // Variable-length strings and sequences count as 16 bytes, whatever size the file
          // declared for them.
          return v.size.variable ? 16 : v.size.fixed;
        } else if constexpr (std::is_same_v<T, VarLenType>) {
          return 16;
        } else if constexpr (std::is_same_v<T, ArrayType> || std::is_same_v<T, EnumType>) {
          return 0;  // unwrapped above
        } else {
          // Takes in the remaining types, which hold their own size; a compound therefore counts
          // its declared size, gaps included, not the sum of its members.
          return v.size;
        }
      },
      t->value);
  return times(element);
}

const char* fmt_datatype_debug(ByteOrder order) { return order == ByteOrder::BigEndian ? "BigEndian" : "LittleEndian"; }
const char* fmt_datatype_debug(StringEncoding encoding) { return encoding == StringEncoding::Utf8 ? "Utf8" : "Ascii"; }
const char* fmt_datatype_debug(StringPadding padding) {
  switch (padding) {
    case StringPadding::NullPad:
      return "NullPad";
    case StringPadding::SpacePad:
      return "SpacePad";
    // Covers NullTerminate and keeps the function from ending without a return value.
    default:
      return "NullTerminate";
  }
}
const char* fmt_datatype_debug(ReferenceType type) {
  return type == ReferenceType::DatasetRegion ? "DatasetRegion" : "Object";
}

// Fixed sizes print as a tuple around the number, variable ones as a bare word.
std::string fmt_datatype_debug(StringSize size, bool pretty) {
  if (size.variable) return "Variable";
  return core::debug_tuple("Fixed", std::to_string(size.fixed), pretty);
}

std::string fmt_datatype_debug(const CompoundField& field, bool pretty) {
  return core::DebugStruct("CompoundField", pretty)
      .field("name", core::debug_quote(field.name))
      .field("byte_offset", std::to_string(field.byte_offset))
      .field("datatype", fmt_datatype_debug(field.datatype, pretty))
      .finish();
}

std::string fmt_datatype_debug(const EnumMember& member, bool pretty) {
  return core::DebugStruct("EnumMember", pretty)
      .field("name", core::debug_quote(member.name))
      .field("value", quoted_bytes(member.value, pretty))
      .finish();
}

// Nested types are printed by recursion, with pretty handed down so that the whole tree has one
// style.
std::string fmt_datatype_debug(const Datatype& datatype, bool pretty) {
  using core::DebugStruct;
  auto num = [](auto v) { return std::to_string(v); };
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, FixedPointType>) {
          // Bit offset and precision are left out, and so is the layout of a floating-point type
          // below; types that differ only there print the same text.
          return DebugStruct("FixedPoint", pretty)
              .field("size", num(v.size))
              .field("signed", v.is_signed ? "true" : "false")
              .field("byte_order", fmt_datatype_debug(v.byte_order))
              .finish();
        } else if constexpr (std::is_same_v<T, FloatingPointType>) {
          return DebugStruct("FloatingPoint", pretty)
              .field("size", num(v.size))
              .field("byte_order", fmt_datatype_debug(v.byte_order))
              .finish();
        } else if constexpr (std::is_same_v<T, StringType>) {
          return DebugStruct("String", pretty)
              .field("size", fmt_datatype_debug(v.size, pretty))
              .field("encoding", fmt_datatype_debug(v.encoding))
              .field("padding", fmt_datatype_debug(v.padding))
              .finish();
        } else if constexpr (std::is_same_v<T, CompoundType>) {
          std::vector<std::string> fields;
          for (const auto& f : v.fields) fields.push_back(fmt_datatype_debug(f, pretty));
          return DebugStruct("Compound", pretty)
              .field("size", num(v.size))
              .field("fields", core::debug_list(fields, pretty))
              .finish();
        } else if constexpr (std::is_same_v<T, ArrayType>) {
          std::vector<std::string> dims;
          for (auto d : v.dims) dims.push_back(num(d));
          return DebugStruct("Array", pretty)
              .field("base", fmt_datatype_debug(*v.base, pretty))
              .field("dims", core::debug_list(dims, pretty))
              .finish();
        } else if constexpr (std::is_same_v<T, EnumType>) {
          std::vector<std::string> members;
          for (const auto& m : v.members) members.push_back(fmt_datatype_debug(m, pretty));
          return DebugStruct("Enum", pretty)
              .field("base", fmt_datatype_debug(*v.base, pretty))
              .field("members", core::debug_list(members, pretty))
              .finish();
        } else if constexpr (std::is_same_v<T, VarLenType>) {
          return DebugStruct("VarLen", pretty).field("base", fmt_datatype_debug(*v.base, pretty)).finish();
        } else if constexpr (std::is_same_v<T, OpaqueType>) {
          return DebugStruct("Opaque", pretty)
              .field("size", num(v.size))
              .field("tag", core::debug_quote(v.tag))
              .finish();
        } else if constexpr (std::is_same_v<T, ReferenceDatatype>) {
          return DebugStruct("Reference", pretty)
              .field("ref_type", fmt_datatype_debug(v.ref_type))
              .field("size", num(v.size))
              .finish();
        } else {
          // Bit fields are what remains after the branches above. A new type added to the variant
          // would also land here, so it needs a branch of its own.
          return DebugStruct("Bitfield", pretty)
              .field("size", num(v.size))
              .field("byte_order", fmt_datatype_debug(v.byte_order))
              .finish();
        }
      },
      datatype.value);
}

}  // namespace velmor::hdf5
