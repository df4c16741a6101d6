/*
 * Checks how stored element bytes turn into C++ values, from a single element up to a shaped
 * array. The tests build a datatype, hand it over with literal bytes and compare the result, or
 * the exact refusal, with values worked out by hand. Two failure styles matter throughout:
 * decode_scalar, decode_elements and decode_element_bytes return an Hdf5Error, while decode_slice
 * returns nullopt when it has no bulk answer to give. The tests share only the small datatype
 * builders and no mutable state, so they can run in any order.
 */
#include "velmor/hdf5/read/element.hpp"

#include <gtest/gtest.h>

#include "../h5py_fixtures.hpp"
#include "../test_print.hpp"

#include <cmath>
#include <cstring>

namespace velmor::hdf5 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::operator+;

// Leaves the bit offset and precision at their defaults; tests that need a narrower field inside
// the element build FixedPointType themselves.
Datatype fixed(std::uint8_t size, bool is_signed, ByteOrder order = ByteOrder::LittleEndian) {
  return Datatype{FixedPointType{size, is_signed, order}};
}
Datatype floating(std::uint8_t size, ByteOrder order = ByteOrder::LittleEndian) {
  return Datatype{FloatingPointType{size, order}};
}

TEST(ElementDecoders, ReinterpretTheStoredBitsOfTheirOwnClassAndSize) {
  const Bytes ff{0xFF, 0xFF};
  // The requested C++ type decides the sign, not the datatype's is_signed flag: the same FF FF
  // reads as 65535 or -1 although the type is declared signed both times.
  EXPECT_EQ(decode_scalar<std::uint16_t>(ff, fixed(2, true)), 65535);
  EXPECT_EQ(decode_scalar<std::int16_t>(ff, fixed(2, true)), -1);
  EXPECT_EQ(decode_slice<std::uint16_t>(ff, fixed(2, true), 1), std::vector<std::uint16_t>{0xFFFF});
  EXPECT_EQ(decode_slice<std::int16_t>(ff, fixed(2, false), 1), std::vector<std::int16_t>{-1});
  const Bytes word{0x00, 0x00, 0x01, 0x02};
  EXPECT_EQ(decode_scalar<std::uint32_t>(word, fixed(4, false, ByteOrder::BigEndian)), 258u);
  // Same bytes, opposite order: 00 00 01 02 read little-endian is 0x02010000 = 33619968, against
  // 258 read big-endian.
  EXPECT_EQ(decode_scalar<std::uint32_t>(word, fixed(4, false)), 33619968u);
  EXPECT_EQ(decode_slice<std::uint32_t>(word, fixed(4, false, ByteOrder::BigEndian), 1),
            std::vector<std::uint32_t>{258});
  // One-byte decoders ignore the byte order and have no bulk decoder.
  EXPECT_EQ(decode_scalar<std::int8_t>(Bytes{0x80}, fixed(1, false, ByteOrder::BigEndian)), -128);
  // nullopt rather than an error, so a caller can still read the elements one at a time.
  EXPECT_EQ(decode_slice<std::uint8_t>(Bytes{1, 2}, fixed(1, false), 2), std::nullopt);
  // Floats pass bit for bit: a NaN payload and a negative zero.
  const std::uint32_t nan_bits = 0x7FC00123;
  Bytes nan(4);
  // memcpy writes the pattern in host order, so it matches the little-endian datatype below only
  // on a little-endian host.
  std::memcpy(nan.data(), &nan_bits, 4);
  const float got = *decode_scalar<float>(nan, floating(4));
  std::uint32_t back;
  // The bits are compared instead of the floats because a NaN never equals itself, and a float
  // comparison could not show the payload anyway.
  std::memcpy(&back, &got, 4);
  EXPECT_EQ(back, nan_bits);
  // signbit is needed because -0.0 == 0.0 would hold even if the sign were lost.
  EXPECT_TRUE(
      std::signbit(*decode_scalar<double>(Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}, floating(8, ByteOrder::BigEndian))));
  // Twelve bytes: the first eight decode.
  Bytes twelve(12, 0);
  // Bytes 7 and 6 are the top two of a little-endian double, giving 0x3FF0000000000000, which is
  // 1.0; the four bytes after them are left over.
  twelve[7] = 0x3F;
  twelve[6] = 0xF0;
  EXPECT_EQ(decode_scalar<double>(twelve, floating(8)), 1.0);
}

TEST(ElementDecoders, RefuseAnotherClassOrSizeAndShortBytes) {
  const Datatype i4 = fixed(4, true);
  // Four bytes are enough for a float, so the refusal can only come from the class of the type,
  // not from the length.
  EXPECT_EQ(decode_scalar<float>(Bytes(4), i4).error(), Hdf5Error::type_mismatch("f32", fmt_datatype_debug(i4)));
  EXPECT_EQ(decode_scalar<float>(Bytes(8), floating(8)).error(),
            Hdf5Error::type_mismatch("f32", "FloatingPoint(size=8)"));
  EXPECT_EQ(decode_scalar<std::int32_t>(Bytes(4), fixed(2, true)).error(),
            Hdf5Error::type_mismatch("i32", "FixedPoint(size=2)"));
  EXPECT_EQ(decode_scalar<double>(Bytes(7), floating(8)).error(), Hdf5Error::invalid_data("expected 8 bytes, got 7"));
  EXPECT_EQ(decode_scalar<std::uint8_t>(Bytes{}, fixed(1, false)).error(),
            Hdf5Error::invalid_data("expected 1 bytes, got 0"));
  // Three floats need 12 bytes. With 11 the bulk decoder declines as a whole instead of returning
  // the two complete elements.
  EXPECT_EQ(decode_slice<float>(Bytes(11), floating(4), 3), std::nullopt);
  EXPECT_EQ(decode_slice<float>(Bytes(12), floating(4), 3)->size(), 3u);
  EXPECT_EQ(decode_slice<float>(Bytes(12), fixed(4, true), 3), std::nullopt);
  // Zero elements is a successful empty vector, which is distinct from nullopt.
  EXPECT_EQ(decode_slice<float>(Bytes{}, floating(4), 0), std::vector<float>{});
  // The element walk hands the scalar decoder's refusal on, and reads one-byte types.
  EXPECT_EQ(decode_elements<std::uint8_t>(Bytes{7, 8}, fixed(1, true), 2), (std::vector<std::uint8_t>{7, 8}));
  EXPECT_EQ(decode_elements<float>(Bytes(8), fixed(4, true), 2).error().kind(), Hdf5Error::Kind::TypeMismatch);
  // The first element takes two bytes and the second finds one left, so the message counts the
  // bytes remaining for that element, not the whole buffer.
  EXPECT_EQ(decode_elements<std::uint16_t>(Bytes{1, 0, 2}, fixed(2, false), 2).error(),
            Hdf5Error::invalid_data("expected 2 bytes, got 1"));
  // Signedness does not affect the layout check, but byte order does, even for one-byte types
  // whose scalar decoder ignores it.
  EXPECT_TRUE(is_native_layout<std::int64_t>(fixed(8, false)));
  EXPECT_FALSE(is_native_layout<std::int8_t>(fixed(1, true, ByteOrder::BigEndian)));
  EXPECT_FALSE(is_native_layout<float>(fixed(4, true)));
}

// Integers of fewer bits than their size are shifted down from their offset, masked and, when
// signed, sign-extended; floats are rebuilt from their own sign, exponent and mantissa fields.
// Layouts whose values the element type cannot hold exactly are refused with their layout in
// the message, whichever path (one element or the bulk decoder) meets them.
TEST(ElementDecoders, LaidOutIntegersAndFloatsDecodeOrAreRefused) {
  auto laid_out = [](std::uint8_t size, bool is_signed, ByteOrder order, std::uint16_t offset,
                     std::uint16_t precision) {
    return Datatype{FixedPointType{size, is_signed, order, offset, precision}};
  };
  auto custom_float = [](std::uint8_t size, FloatFields f) {
    return Datatype{FloatingPointType{size, ByteOrder::LittleEndian, f}};
  };
  // Sign at bit 26, 8 exponent bits at 18 (bias 127), 18 mantissa bits at 0, hidden leading bit.
  const FloatFields f27{0, 27, 26, 18, 8, 0, 18, 127, 2, false};
  // Each variant departs from the readable f27 layout to reach a refusal: VAX byte order, another
  // normalization, or a mantissa too wide. With 24 stored bits plus the hidden one, wide needs 25
  // significant bits, and a float holds 24.
  FloatFields vax = f27, msb = f27, wide = f27;
  vax.vax_order = true;
  msb.normalization = 1;
  wide.mantissa_size = 24;
  wide.exponent_location = 24;
  wide.sign_location = 31;
  wide.exponent_size = 7;
  const auto bits = [](std::uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  // -157.07 as h5py stores it in the 27-bit layout: -(1 + 59535 / 2^18) x 2^7.
  const std::uint32_t f27_bits = (1u << 26) | (134u << 18) | 59535u;
  // The bytes form 0x0B60; its low 12 bits are 2912 with bit 11 set, so sign extension gives 2912
  // - 4096 = -1184. The unsigned reading below keeps the extended bits and yields 64352.
  EXPECT_EQ(*decode_scalar<std::int16_t>(Bytes{0x60, 0x0B}, laid_out(2, true, ByteOrder::LittleEndian, 0, 12)), -1184);
  EXPECT_EQ(*decode_scalar<std::uint16_t>(Bytes{0x60, 0x0B}, laid_out(2, true, ByteOrder::LittleEndian, 0, 12)),
            65536 - 1184);
  // 0x3FF0 shifted down by 4 leaves ten set bits, 1023.
  EXPECT_EQ(*decode_scalar<std::uint16_t>(Bytes{0x3F, 0xF0}, laid_out(2, false, ByteOrder::BigEndian, 4, 10)), 1023);
  // 0x007FFFF0 shifted down by 4 is 0x7FFFF. Bit 19, the sign of a 20-bit field, is clear, so the
  // value stays positive.
  EXPECT_EQ(*decode_scalar<std::int32_t>(Bytes{0x00, 0x7F, 0xFF, 0xF0}, laid_out(4, true, ByteOrder::BigEndian, 4, 20)),
            524287);
  EXPECT_EQ(*decode_scalar<std::uint8_t>(Bytes{0xFF}, laid_out(1, false, ByteOrder::LittleEndian, 1, 5)), 31);
  // 0x3E >> 1 is 11111 in binary, or -1 in five bits; 0x20 >> 1 is 10000, or -16.
  EXPECT_EQ(decode_elements<std::int8_t>(Bytes{0x3E, 0x20}, laid_out(1, true, ByteOrder::LittleEndian, 1, 5), 2),
            (std::vector<std::int8_t>{-1, -16}));
  EXPECT_EQ(*decode_scalar<float>(bits(f27_bits), custom_float(4, f27)), -157.06982421875f);
  // The + joins two byte vectors. The second element has exponent 134 and an empty mantissa:
  // 2^(134 - 127) = 128.
  EXPECT_EQ(decode_slice<float>(bits(f27_bits) + bits(134u << 18), custom_float(4, f27), 2),
            (std::vector<float>{-157.06982421875f, 128.0f}));
  EXPECT_TRUE(std::isinf(*decode_scalar<float>(bits(255u << 18), custom_float(4, f27))));
  EXPECT_TRUE(std::isnan(*decode_scalar<float>(bits((255u << 18) | 1), custom_float(4, f27))));
  // Exponent zero means no hidden bit: 2^-18 x 2^-126 = 2^-144, which a float can still hold
  // exactly.
  EXPECT_EQ(*decode_scalar<float>(bits(1), custom_float(4, f27)), std::ldexp(1.0f, -144));  // a subnormal
  EXPECT_FALSE(is_native_layout<std::int16_t>(laid_out(2, true, ByteOrder::LittleEndian, 0, 12)));
  EXPECT_FALSE(is_native_layout<float>(custom_float(4, f27)));
  // The two integer layouts fail because offset 10 plus 8 bits runs past a 16-bit element, and
  // because a precision of 0 leaves no bits to read.
  const std::vector<std::pair<Datatype, std::string>> refused = {
      {laid_out(2, true, ByteOrder::LittleEndian, 10, 8), "FixedPoint(size=2, precision=8, bit_offset=10)"},
      {laid_out(2, true, ByteOrder::LittleEndian, 3, 0), "FixedPoint(size=2, precision=0, bit_offset=3)"},
      {custom_float(4, vax),
       "FloatingPoint(size=4, sign at bit 26, exponent of 8 bits at bit 18 with bias 127, mantissa of 18 bits at bit "
       "0, normalization 2, VAX order)"},
      {custom_float(4, msb),
       "FloatingPoint(size=4, sign at bit 26, exponent of 8 bits at bit 18 with bias 127, mantissa of 18 bits at bit "
       "0, normalization 1)"},
      {custom_float(4, wide),
       "FloatingPoint(size=4, sign at bit 31, exponent of 7 bits at bit 24 with bias 127, mantissa of 24 bits at bit "
       "0, normalization 2)"},
  };
  for (const auto& [type, text] : refused) {
    SCOPED_TRACE(text);
    const std::string expected = type.get_if<FixedPointType>() ? "i16" : "f32";
    const Hdf5Error error = Hdf5Error::type_mismatch(expected, text);
    if (type.get_if<FixedPointType>()) {
      // The buffers are long enough for the elements asked for, so only the layout can cause the
      // error, and both paths must report it identically.
      EXPECT_EQ(decode_scalar<std::int16_t>(Bytes(2), type).error(), error);
      EXPECT_EQ(decode_element_bytes<std::int16_t>(type, Bytes(4), 2, {2}).error(), error);
    } else {
      EXPECT_EQ(decode_scalar<float>(Bytes(4), type).error(), error);
      EXPECT_EQ(decode_element_bytes<float>(type, Bytes(8), 2, {2}).error(), error);
    }
  }
}

TEST(ElementDecoders, ElementBytesBecomeArraysOfTheGivenShape) {
  using Shape = std::vector<std::uint64_t>;
  const Datatype i4 = fixed(4, true), i4be = fixed(4, true, ByteOrder::BigEndian);
  const Datatype text{StringType{StringSize::Fixed(3), {}, StringPadding::NullPad}};
  const Datatype enum_i2{EnumType{Datatype{FixedPointType{2, true, ByteOrder::LittleEndian}}, {}}};
  // One call of decode_element_bytes with its outcome; count and shape are given separately so
  // that they can disagree.
  struct Case {
    Datatype type;
    Bytes bytes;
    std::uint64_t count;
    Shape shape;
    std::expected<std::vector<std::int32_t>, Hdf5Error::Kind> values;  // the i32 reading, or its error
  };
  // In the last row 2^62 elements of 4 bytes come to 2^64, which wraps to 0 in 64 bits; an
  // unchecked product would let the empty buffer pass as long enough.
  const std::vector<Case> cases = {
      {i4, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0}, 6, {2, 3}, {{1, 2, 3, 4, 5, 6}}},
      {i4be, {0, 0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFE}, 2, {2}, {{258, -2}}},
      {fixed(4, false), {0xFF, 0xFF, 0xFF, 0xFF, 9}, 1, {}, {{-1}}},  // zero-dimensional; spare byte ignored
      {text, {}, 0, {0, 5}, std::vector<std::int32_t>{}},             // nothing decoded, no type check
      {i4, {}, 0, {2, 3}, std::unexpected(Hdf5Error::Kind::InvalidData)},
      {i4, Bytes(20), 5, {2, 3}, std::unexpected(Hdf5Error::Kind::InvalidData)},
      {i4, Bytes(6), 2, {2}, std::unexpected(Hdf5Error::Kind::InvalidData)},  // short: refused, not padded
      {fixed(2, true), Bytes(4), 2, {2}, std::unexpected(Hdf5Error::Kind::TypeMismatch)},
      {enum_i2, Bytes(4), 1, {}, std::unexpected(Hdf5Error::Kind::TypeMismatch)},
      {i4, {}, 1ull << 62, {1ull << 62}, std::unexpected(Hdf5Error::Kind::InvalidData)},  // before any allocation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt_datatype_debug(c.type) + " count " + std::to_string(c.count));
    const auto got = decode_element_bytes<std::int32_t>(c.type, c.bytes, c.count, c.shape);
    if (c.values) {
      // ASSERT, not EXPECT, since the lines below dereference the result; a failure here ends the
      // whole test, and the trace names the row.
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->values(), *c.values);
      EXPECT_EQ(got->shape(), c.shape);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), c.values.error()) << got.error().message();
    }
  }
  // The table compares only error kinds, so the wording that tells a short buffer from a shape
  // mismatch is pinned here.
  EXPECT_EQ(decode_element_bytes<std::int32_t>(i4, Bytes(6), 2, {2}).error(),
            Hdf5Error::invalid_data("stored data of 6 bytes is shorter than the 8 bytes of its 2 elements"));
  EXPECT_TRUE(decode_element_bytes<std::int32_t>(i4, {}, 0, {2, 3})
                  .error()
                  .message()
                  .starts_with("invalid data: array shape error: "));
  // One-byte elements have no bulk decoder, so this array has to come from the element walk.
  EXPECT_EQ(decode_element_bytes<std::int8_t>(fixed(1, false), Bytes{255, 1}, 2, {2})->values(),
            (std::vector<std::int8_t>{-1, 1}));
  const Bytes one_be{0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(decode_element_bytes<double>(floating(8, ByteOrder::BigEndian), one_be, 1, {1})->values(),
            std::vector<double>{1.0});
}

}  // namespace
}  // namespace velmor::hdf5
