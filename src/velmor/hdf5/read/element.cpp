/*
 * Turns the stored bytes of numeric datatypes into C++ values in two ways: plain layouts are
 * copied and byte-swapped when big-endian, while integers with their own precision and floats with
 * their own field positions are rebuilt from their bits. decode_element_bytes checks sizes and
 * hands over to decode_elements, which tries decode_slice, then a plain copy for one-byte
 * integers, then decode_scalar on one element after another; array_of_shape adds the shape at the
 * end. The bit-level helpers test neither class nor size themselves, so check_scalar_type or the
 * same tests in decode_slice must come first. Nothing is kept between calls.
 */
#include "velmor/hdf5/read/element.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "velmor/core/bytes.hpp"
#include "velmor/core/try.hpp"

namespace velmor::hdf5 {
namespace {

// The class and size a datatype stores, when it is a number, and whether its value fills the
// element in the standard layout (every bit of an integer, the IEEE 754 fields of a float).
struct NumberLayout {
  bool floating = false;
  std::uint8_t size = 0;
  ByteOrder order = ByteOrder::LittleEndian;
  // When false, class, size and order are not enough to decode the element: the datatype's own bit
  // fields have to be read as well.
  bool plain = true;
};

// Precision 0 at bit offset 0 is how an integer that fills its element appears here; a 2-byte
// integer with precision 12 is not plain. A float is plain when it carries no field description.
// Any other datatype gives nullopt, which callers treat as a class mismatch.
std::optional<NumberLayout> number_layout(const Datatype& datatype) {
  if (const auto* f = datatype.get_if<FixedPointType>())
    return NumberLayout{false, f->size, f->byte_order, f->bit_offset == 0 && f->precision == 0};
  if (const auto* f = datatype.get_if<FloatingPointType>())
    return NumberLayout{true, f->size, f->byte_order, !f->fields.has_value()};
  return std::nullopt;
}

// The element's bits as one unsigned number, its stored byte order undone.
std::uint64_t element_bits(const std::uint8_t* bytes, std::size_t size, ByteOrder order) {
  return order == ByteOrder::BigEndian ? core::load_uint<std::endian::big>(bytes, size)
                                       : core::load_uint<std::endian::little>(bytes, size);
}

// Shifting a 64-bit value by 64 is undefined in C++, so n of 64 or more takes the all-ones branch.
// low_mask(12) is 0xFFF and low_mask(0) is 0.
std::uint64_t low_mask(unsigned n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

// An integer of `precision` bits at `bit_offset`: shifted down, the padding masked off and,
// for a signed type, its top bit carried into the bits above.
bool integer_layout_fits(const FixedPointType& f) {
  const unsigned bits = 8u * f.size;
  // The order of the tests matters: precision <= bits is known before bits - precision is formed,
  // so the unsigned subtraction cannot wrap. With size 2 and precision 12, bit offsets 0 to 4 pass
  // and 5 is refused.
  return f.size <= 8 && f.precision >= 1 && f.precision <= bits && f.bit_offset <= bits - f.precision;
}

std::uint64_t integer_value_bits(std::uint64_t raw, const FixedPointType& f) {
  std::uint64_t v = (raw >> f.bit_offset) & low_mask(f.precision);
  // The stored type's signed flag decides the sign extension, not the type being decoded to. For a
  // signed 12-bit value at offset 4, raw 0xFFE0 shifts and masks to 0xFFE; bit 11 is set, so the
  // bits above are filled and the value is -2. Unsigned, the same bits stay 4094.
  if (f.is_signed && f.precision < 64 && (v >> (f.precision - 1)) & 1) v |= ~low_mask(f.precision);
  return v;
}

// A float layout decodes into T when every value it can hold is a value of T: a hidden
// leading bit, fields inside the element, a mantissa no wider than T's and an exponent range
// inside T's (subnormals included). Such a value converts without rounding, so the result is
// the one libhdf5 converts to. Other layouts are refused rather than rounded another way.
template <class T>
bool float_layout_fits(const FloatFields& f, std::uint8_t size) {
  const unsigned bits = 8u * size;
  if (f.vax_order || f.normalization != 2 || size > 8) return false;
  // The cap of 30 exponent bits keeps the shift that computes max_exponent far inside 64 bits.
  if (f.exponent_size < 1 || f.exponent_size > 30 || f.mantissa_size < 1) return false;
  // Keeping each field inside an element of at most 64 bits also keeps the shifts in float_value
  // below 64, where they are defined.
  if (f.sign_location >= bits || f.exponent_location + f.exponent_size > bits ||
      f.mantissa_location + f.mantissa_size > bits) {
    return false;
  }
  // digits counts the hidden leading bit, so one is taken off: 23 stored mantissa bits for float,
  // 52 for double.
  constexpr int kMantissa = std::numeric_limits<T>::digits - 1;
  if (f.mantissa_size > kMantissa) return false;
  const std::int64_t bias = f.exponent_bias;
  // The all-ones exponent is reserved for infinity and NaN, hence the - 2. With 8 exponent bits,
  // bias 127 and 23 mantissa bits, max_exponent is 254 - 127 = 127 and min_bit is 1 - 127 - 23 =
  // -149.
  const std::int64_t max_exponent = (std::int64_t{1} << f.exponent_size) - 2 - bias;
  const std::int64_t min_bit = 1 - bias - f.mantissa_size;  // the lowest bit of the smallest subnormal
  // numeric_limits gives both exponents one higher than the power of two used here: for float 128
  // and -125. That is why the upper test is strict and the lower one subtracts 1, giving -125 - 1
  // - 23 = -149 as the lowest bit allowed.
  return max_exponent < std::numeric_limits<T>::max_exponent &&
         min_bit >= std::numeric_limits<T>::min_exponent - 1 - kMantissa;
}

// Relies on float_layout_fits having accepted the fields for this T: the significand then has at
// most 53 bits, so it goes through double exactly, and the final cast to T does not round.
template <class T>
T float_value(std::uint64_t raw, const FloatFields& f) {
  const bool negative = (raw >> f.sign_location) & 1;
  const std::uint64_t exponent = (raw >> f.exponent_location) & low_mask(f.exponent_size);
  const std::uint64_t mantissa = (raw >> f.mantissa_location) & low_mask(f.mantissa_size);
  T value;
  if (exponent == low_mask(f.exponent_size)) {
    // A NaN's payload is not carried over: any nonzero mantissa here becomes T's quiet NaN.
    value = mantissa == 0 ? std::numeric_limits<T>::infinity() : std::numeric_limits<T>::quiet_NaN();
  } else if (exponent == 0) {
    // A zero exponent has no hidden bit and uses the same scale as exponent 1. A zero mantissa
    // comes out as 0 through the same formula.
    value = static_cast<T>(std::ldexp(static_cast<double>(mantissa),
                                      static_cast<int>(1 - std::int64_t{f.exponent_bias} - f.mantissa_size)));
  } else {
    // With a 10-bit mantissa at bit 0 and a 5-bit exponent at bit 10 with bias 15, raw 0x3E00 has
    // exponent 15 and mantissa 512. The significand is 1024 + 512 = 1536, scaled by 2^(15 - 15 -
    // 10), which is 1.5.
    const std::uint64_t significand = mantissa | (std::uint64_t{1} << f.mantissa_size);
    value = static_cast<T>(
        std::ldexp(static_cast<double>(significand),
                   static_cast<int>(static_cast<std::int64_t>(exponent) - f.exponent_bias - f.mantissa_size)));
  }
  // Negating after the fact also keeps the sign of zero and of infinity.
  return negative ? -value : value;
}

// TypeMismatch's text for a layout the decoders do not read.
std::string layout_text(const Datatype& datatype) {
  if (const auto* f = datatype.get_if<FixedPointType>()) {
    return fmt::format("FixedPoint(size={}, precision={}, bit_offset={})", f->size, f->precision, f->bit_offset);
  }
  // The dereferences hold because check_scalar_type calls this only for a number that is not
  // plain, and a float is not plain exactly when its fields are present.
  const FloatFields& f = *datatype.get_if<FloatingPointType>()->fields;
  return fmt::format(
      "FloatingPoint(size={}, sign at bit {}, exponent of {} bits at bit {} with bias {}, mantissa of {} bits at bit "
      "{}, normalization {}{})",
      datatype.get_if<FloatingPointType>()->size, f.sign_location, f.exponent_size, f.exponent_location,
      f.exponent_bias, f.mantissa_size, f.mantissa_location, f.normalization, f.vax_order ? ", VAX order" : "");
}

// Whether the decoders read this layout as T; only called for layouts that are not plain.
template <class T>
bool layout_decodes(const Datatype& datatype) {
  // The caller has already matched the class to T, so an integer datatype arrives here only for an
  // integer T, and a floating one only for a floating T.
  if (const auto* f = datatype.get_if<FixedPointType>()) return integer_layout_fits(*f);
  const auto* f = datatype.get_if<FloatingPointType>();
  if constexpr (std::is_floating_point_v<T>) return float_layout_fits<T>(*f->fields, f->size);
  return false;
}

// One element of a layout that layout_decodes accepted.
template <class T>
T decode_laid_out(const std::uint8_t* bytes, const Datatype& datatype) {
  if constexpr (std::is_floating_point_v<T>) {
    const auto* f = datatype.get_if<FloatingPointType>();
    // sizeof(T) stands in for the stored size, which callers have compared beforehand.
    // element_bits undoes the byte order, so the result must not be swapped again.
    return float_value<T>(element_bits(bytes, sizeof(T), f->byte_order), *f->fields);
  } else {
    const auto* f = datatype.get_if<FixedPointType>();
    const std::uint64_t v = integer_value_bits(element_bits(bytes, sizeof(T), f->byte_order), *f);
    using U = std::make_unsigned_t<T>;
    // The sign bits filled in above T's width are dropped by the cast to U; the cast to T then
    // reads the rest as two's complement. For int16_t, 0xFFFFFFFFFFFFFFFE becomes 0xFFFE and then
    // -2.
    return static_cast<T>(static_cast<U>(v));
  }
}

// make_unsigned does not accept floating types, so a float first picks the integer of its own
// size. The bits move through memcpy because reading them through a cast pointer would break the
// aliasing rules.
template <class T>
T byte_swapped(T value) {
  using U = std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>,
                                                    std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>, T>>;
  U bits;
  std::memcpy(&bits, &value, sizeof(T));
  bits = std::byteswap(bits);
  std::memcpy(&value, &bits, sizeof(T));
  return value;
}

}  // namespace

template <class T>
const char* element_type_name() {
  if constexpr (std::is_floating_point_v<T>) return sizeof(T) == 4 ? "f32" : "f64";
  // Indexed by size minus one; the empty entries are sizes that none of the instantiated types
  // has.
  constexpr const char* signed_names[] = {"i8", "i16", "", "i32", "", "", "", "i64"};
  constexpr const char* unsigned_names[] = {"u8", "u16", "", "u32", "", "", "", "u64"};
  return std::is_signed_v<T> ? signed_names[sizeof(T) - 1] : unsigned_names[sizeof(T) - 1];
}

// Native means little-endian: the copies below swap big-endian data only, which presumes a
// little-endian host. A one-byte integer marked big-endian is therefore not native here, although
// decode_elements still copies it unchanged.
template <class T>
bool is_native_layout(const Datatype& datatype) {
  const auto layout = number_layout(datatype);
  return layout && layout->floating == std::is_floating_point_v<T> && layout->size == sizeof(T) &&
         layout->order == ByteOrder::LittleEndian && layout->plain;
}

namespace {

// decode_scalar's refusals of the datatype itself.
template <class T>
std::expected<void, Hdf5Error> check_scalar_type(const Datatype& datatype) {
  // Class, size and layout are tested in that order because layout_decodes and layout_text
  // dereference the datatype as T's class, and decode_laid_out reads sizeof(T) bytes.
  const auto layout = number_layout(datatype);
  if (!layout || layout->floating != std::is_floating_point_v<T>) {
    return std::unexpected(Hdf5Error::type_mismatch(element_type_name<T>(), fmt_datatype_debug(datatype)));
  }
  if (layout->size != sizeof(T)) {
    return std::unexpected(Hdf5Error::type_mismatch(
        element_type_name<T>(),
        fmt::format("{}(size={})", layout->floating ? "FloatingPoint" : "FixedPoint", layout->size)));
  }
  if (!layout->plain && !layout_decodes<T>(datatype))
    return std::unexpected(Hdf5Error::type_mismatch(element_type_name<T>(), layout_text(datatype)));
  return {};
}

}  // namespace

template <class T>
std::expected<void, Hdf5Error> check_decodes_as(const Datatype& datatype) {
  if constexpr (sizeof(T) == 1) {
    // decode_elements copies one-byte integers of any order as they stand.
    const auto* f = datatype.get_if<FixedPointType>();
    // This condition has to match the one-byte copy in decode_elements. It leaves bit_offset out,
    // whereas check_scalar_type refuses a nonzero offset with precision 0, so the two paths differ
    // for that datatype.
    if (f && f->size == 1 && f->precision == 0) return {};
  }
  return check_scalar_type<T>(datatype);
}

template <class T>
std::expected<T, Hdf5Error> decode_scalar(std::span<const std::uint8_t> bytes, const Datatype& datatype) {
  // The type is checked before the length, so a wrong type is reported as TypeMismatch even when
  // the bytes are also too few.
  VELMOR_TRY_VOID(check_scalar_type<T>(datatype));
  if (bytes.size() < sizeof(T)) {
    return std::unexpected(Hdf5Error::invalid_data(fmt::format("expected {} bytes, got {}", sizeof(T), bytes.size())));
  }
  const auto layout = number_layout(datatype);
  if (!layout->plain) return decode_laid_out<T>(bytes.data(), datatype);
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  if constexpr (sizeof(T) > 1) {
    if (layout->order == ByteOrder::BigEndian) value = byte_swapped(value);
  }
  return value;
}

template <class T>
std::optional<std::vector<T>> decode_slice(std::span<const std::uint8_t> bytes, const Datatype& datatype,
                                           std::uint64_t count) {
  if constexpr (sizeof(T) == 1) {
    return std::nullopt;
  } else {
    const auto layout = number_layout(datatype);
    if (!layout || layout->floating != std::is_floating_point_v<T> || layout->size != sizeof(T)) return std::nullopt;
    // Dividing the byte count avoids an overflow in count * sizeof(T) and bounds the allocation
    // below. For 10 bytes of a 4-byte type, 10 / 4 is 2, so a count of 3 gives nullopt.
    if (count > bytes.size() / sizeof(T)) return std::nullopt;
    if (!layout->plain) {
      // No reason is returned; decode_elements falls through to the scalar decoder, which names
      // the layout in its error.
      if (!layout_decodes<T>(datatype)) return std::nullopt;
      std::vector<T> out(static_cast<std::size_t>(count));
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = decode_laid_out<T>(bytes.data() + i * sizeof(T), datatype);
      return out;
    }
    std::vector<T> out(static_cast<std::size_t>(count));
    // An empty vector or span may have a null data pointer, which memcpy must not be given even
    // for zero bytes.
    if (count != 0) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    if (layout->order == ByteOrder::BigEndian) {
      for (T& v : out) v = byte_swapped(v);
    }
    return out;
  }
}

template <class T>
std::expected<std::vector<T>, Hdf5Error> decode_elements(std::span<const std::uint8_t> bytes, const Datatype& datatype,
                                                         std::uint64_t count) {
  // An empty result covers a wrong type, an unread layout, too few bytes and the one-byte types
  // alike; the paths below sort these out.
  if (auto bulk = decode_slice<T>(bytes, datatype, count)) return std::move(*bulk);
  if constexpr (sizeof(T) == 1) {
    // One-byte integers have no bulk decoder: the stored bytes are the values, in any order.
    const auto* f = datatype.get_if<FixedPointType>();
    if (f && f->size == 1 && f->precision == 0 && count <= bytes.size()) {
      std::vector<T> out(static_cast<std::size_t>(count));
      if (count != 0) std::memcpy(out.data(), bytes.data(), out.size());
      return out;
    }
  }
  // One-byte integers with a precision of their own are decoded by the loop below, and refusals
  // from decode_scalar arise there. With a count of 0 the loop does not run, so a mismatched type
  // yields an empty vector and no error.
  const std::uint64_t stride = datatype_size(datatype);
  std::vector<T> out;
  // Room for no more values than the bytes can hold: a count past them fails at the first
  // element that does not fit.
  out.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes.size() / std::max<std::uint64_t>(stride, 1) + 1)));
  // With 10 bytes, a stride of 4 and a count of 3, the third element starts at 8 and has 2 bytes
  // left, so decode_scalar reports "expected 4 bytes, got 2". An element starting at or past the
  // end is passed as an empty span, since subspan must not start beyond the data.
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = i * stride;  // below bytes.size() + stride: the loop ends at the first short element
    const std::span<const std::uint8_t> element =
        at < bytes.size() ? bytes.subspan(static_cast<std::size_t>(at)) : std::span<const std::uint8_t>{};
    auto value = decode_scalar<T>(element.first(std::min<std::size_t>(element.size(), stride)), datatype);
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(*value);
  }
  return out;
}

Hdf5Error short_data_error(std::uint64_t have, std::uint64_t need, std::uint64_t count) {
  return Hdf5Error::invalid_data(
      fmt::format("stored data of {} bytes is shorter than the {} bytes of its {} elements", have, need, count));
}

// decode_element_bytes does not compare count with the shape itself; a disagreement surfaces here,
// as from_shape's refusal turned into InvalidData.
template <class T>
std::expected<core::NdArray<T>, Hdf5Error> array_of_shape(std::vector<std::uint64_t> shape, std::vector<T> values) {
  auto array = core::NdArray<T>::from_shape(std::move(shape), std::move(values));
  if (!array) return std::unexpected(Hdf5Error::invalid_data(fmt::format("array shape error: {}", array.error())));
  return std::move(*array);
}

template <class T>
std::expected<core::NdArray<T>, Hdf5Error> decode_element_bytes(const Datatype& datatype,
                                                                std::span<const std::uint8_t> bytes,
                                                                std::uint64_t count, std::vector<std::uint64_t> shape) {
  std::vector<T> values;
  if (count != 0) {
    std::uint64_t values_bytes, need;
    // values_bytes is computed only for its overflow test, on the size of the result; need is the
    // stored size that the bytes are measured against.
    if (__builtin_mul_overflow(count, sizeof(T), &values_bytes) ||
        __builtin_mul_overflow(count, datatype_size(datatype), &need)) {
      return std::unexpected(Hdf5Error::invalid_data("decoded element count exceeds platform usize capacity"));
    }
    // Testing the total first makes short data fail with this error before any element is decoded
    // or the type is checked. Three 4-byte elements need 12 bytes, so 10 are refused.
    if (bytes.size() < need) return std::unexpected(short_data_error(bytes.size(), need, count));
    VELMOR_TRY_ASSIGN(values, decode_elements<T>(bytes, datatype, count));
  }
  return array_of_shape<T>(std::move(shape), std::move(values));
}

// The templates are defined in this source file, so other translation units can link only to the
// instantiations listed here. A template added to the header needs its own entry, or its users
// fail to link.
#define VELMOR_HDF5_ELEMENT(T)                                                                                         \
  template const char* element_type_name<T>();                                                                         \
  template bool is_native_layout<T>(const Datatype&);                                                                  \
  template std::expected<void, Hdf5Error> check_decodes_as<T>(const Datatype&);                                        \
  template std::expected<T, Hdf5Error> decode_scalar<T>(std::span<const std::uint8_t>, const Datatype&);               \
  template std::optional<std::vector<T>> decode_slice<T>(std::span<const std::uint8_t>, const Datatype&,               \
                                                         std::uint64_t);                                               \
  template std::expected<std::vector<T>, Hdf5Error> decode_elements<T>(std::span<const std::uint8_t>, const Datatype&, \
                                                                       std::uint64_t);                                 \
  template std::expected<core::NdArray<T>, Hdf5Error> array_of_shape<T>(std::vector<std::uint64_t>, std::vector<T>);   \
  template std::expected<core::NdArray<T>, Hdf5Error> decode_element_bytes<T>(                                         \
      const Datatype&, std::span<const std::uint8_t>, std::uint64_t, std::vector<std::uint64_t>);
VELMOR_HDF5_FOR_EACH_ELEMENT_TYPE(VELMOR_HDF5_ELEMENT)
#undef VELMOR_HDF5_ELEMENT

}  // namespace velmor::hdf5
