/*
 * Decodes HDF5 datatype descriptions and compares the result with expected debug text, sizes and
 * cursor positions. Small builders assemble descriptions octet by octet and nest by concatenation,
 * since a compound, enumeration, array or variable-length type carries its member or base
 * descriptions inside its own. Generated files supply further messages, which are also truncated
 * and altered. Two entry points are exercised: decode_datatype stops where the description ends,
 * while decode_datatype_message is also given a body length and leaves the cursor at the end of
 * that body.
 */
#include "velmor/hdf5/messages/datatype.hpp"

#include <gtest/gtest.h>

#include "test_print.hpp"

#include "h5py_fixtures.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;
using Bytes = std::vector<std::uint8_t>;

using testing::append_le;

// The 8-byte head of a description: class, version, class bits, size.
Bytes head(unsigned cls, unsigned version, std::uint32_t bits, std::uint32_t size) {
  Bytes b;
  // The class takes the low four bits of the first octet and the version the high four; the class
  // bits fill the next three octets. Class 6, version 3, bits 1 gives 0x136, stored as 36 01 00
  // 00.
  append_le(b, cls | (version << 4) | (bits << 8), 4);
  append_le(b, size, 4);
  return b;
}

// The left operand is taken by value, so a temporary or moved buffer is extended without copying
// what it already holds; the deep nesting test relies on this.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Twelve octets: the head, a 16-bit bit offset of 0 and a 16-bit precision. The precision's high
// octet is fixed at 0, so sizes must stay below 32.
Bytes int_type(std::uint32_t size, bool is_signed = true) {
  return head(0, 1, is_signed ? 0x08 : 0, size) + Bytes{0, 0, static_cast<std::uint8_t>(8 * size), 0};
}
// IEEE single precision in twelve property octets: bit offset 0, precision 32, exponent at bit 23
// and 8 bits wide, mantissa at bit 0 and 23 bits wide, bias 127.
Bytes float4() { return head(1, 1, 0x20, 4) + Bytes{0, 0, 32, 0, 23, 8, 0, 23, 127, 0, 0, 0}; }

// A name field padded to a multiple of 8, terminating zero included.
Bytes padded_name(std::string_view name) {
  Bytes b(name.begin(), name.end());
  // The zero goes in before the padding, so a name of exactly 8 characters takes 16 octets, not 8.
  b.push_back(0);
  while (b.size() % 8) b.push_back(0);
  return b;
}

// The cursor is local, so tests that check where decoding stopped make their own.
std::expected<DecodedDatatype, Hdf5Error> decode(const Bytes& b) {
  ByteCursor c(b);
  return decode_datatype(c);
}

// A failure comes back as text too, so a comparison that goes wrong shows the decoder's message.
std::string debug_of(const Bytes& b) {
  auto d = decode(b);
  return d ? fmt_datatype_debug(d->datatype) : "error: " + d.error().message();
}

TEST(Datatype, EveryClassWrittenByLibhdf5DecodesAsH5pyReportsIt) {
  int rows = 0;
  for (const auto& row : testing::generated_tsv("datatypes.tsv")) {
    SCOPED_TRACE(row[0] + " " + row[1]);
    ++rows;
    Bytes file = testing::generated_bytes(row[0]);
    // Columns 2 and 3 locate the message in the file; column 4 is its size and column 5 its debug
    // text.
    const std::uint64_t offset = std::stoull(row[2]), length = std::stoull(row[3]);
    // The cursor spans the whole file: the message must stop at its own end.
    ByteCursor cur(file, offset);
    auto d = decode_datatype_message(cur, length);
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(fmt_datatype_debug(d->datatype), row[5]);
    EXPECT_EQ(datatype_size(d->datatype), std::stoull(row[4]));
    EXPECT_EQ(d->declared_size, std::stoull(row[4]));
    EXPECT_EQ(cur.pos(), offset + length);
  }
  // Without a floor on the count, an empty or shortened table would let the loop pass having
  // checked little or nothing.
  EXPECT_GT(rows, 60);
}

TEST(Datatype, TruncatedAndDamagedMessagesFailCleanly) {
  // A fixed seed makes the same damage on each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (const auto& row : testing::generated_tsv("datatypes.tsv")) {
    SCOPED_TRACE(row[0] + " " + row[1]);
    Bytes file = testing::generated_bytes(row[0]);
    const std::size_t offset = std::stoull(row[2]), length = std::stoull(row[3]);
    const Bytes message(file.begin() + offset, file.begin() + offset + length);
    for (std::size_t cut = 0; cut < length; ++cut) {
      // The full length is still declared while the buffer holds only `cut` octets, so each
      // prefix, the empty one included, must end in UnexpectedEof.
      ByteCursor c(std::span<const std::uint8_t>(message).first(cut));
      auto d = decode_datatype_message(c, length);
      ASSERT_FALSE(d.has_value());
      EXPECT_EQ(d.error().kind(), Kind::UnexpectedEof);
    }
    for (int round = 0; round < 50; ++round) {
      Bytes damaged = message;
      for (int flips = 0; flips < 3; ++flips)
        damaged[next() % damaged.size()] ^= static_cast<std::uint8_t>(next() >> 8);
      ByteCursor c(damaged);
      auto d = decode_datatype_message(c, damaged.size());
      // Altered octets may still form a valid description, so either outcome is accepted. A
      // successful decode must consume the whole body, and its result must be fit to measure and
      // print, in both the plain and the pretty form.
      if (d) {
        EXPECT_EQ(c.pos(), damaged.size());
        (void)datatype_size(d->datatype);
        (void)fmt_datatype_debug(d->datatype, round % 2 == 0);
      }
    }
  }
}

TEST(Datatype, ScalarClassesFromTheirClassBits) {
  struct Case {
    Bytes bytes;
    const char* debug;
    std::uint64_t size;
  };
  // Several rows pin how unusual values are read. A fixed-point size of 0x102 keeps only its low
  // octet, 2. A float is big-endian for class bits 0x01 but little-endian for 0x41. String bits
  // hold the padding in the low four and the encoding in the next four: 0x11 is NullPad with Utf8,
  // while 0x25 has neither a known padding nor a known encoding and falls back to NullTerminate
  // and Ascii. A string of size 0 is variable and measures 16, and reference type 2 reads as
  // Object.
  const std::vector<Case> cases = {
      {head(0, 1, 0x08, 4) + Bytes(4, 0), "FixedPoint { size: 4, signed: true, byte_order: LittleEndian }", 4},
      {head(0, 1, 0x01, 0x102) + Bytes(4, 0), "FixedPoint { size: 2, signed: false, byte_order: BigEndian }", 2},
      {head(1, 1, 0x41, 8) + Bytes(12, 0), "FloatingPoint { size: 8, byte_order: LittleEndian }", 8},
      {head(1, 1, 0x01, 8) + Bytes(12, 0), "FloatingPoint { size: 8, byte_order: BigEndian }", 8},
      {head(2, 1, 0, 8) + Bytes(2, 0), "Opaque { size: 8, tag: \"HDF5_TIME\" }", 8},
      {head(3, 1, 0, 0), "String { size: Variable, encoding: Ascii, padding: NullTerminate }", 16},
      {head(3, 1, 0x11, 10), "String { size: Fixed(10), encoding: Utf8, padding: NullPad }", 10},
      {head(3, 1, 0x25, 3), "String { size: Fixed(3), encoding: Ascii, padding: NullTerminate }", 3},
      {head(3, 1, 0x02, 6), "String { size: Fixed(6), encoding: Ascii, padding: SpacePad }", 6},
      {head(4, 1, 0x01, 2) + Bytes(4, 0), "Bitfield { size: 2, byte_order: BigEndian }", 2},
      {head(7, 1, 0, 8), "Reference { ref_type: Object, size: 8 }", 8},
      {head(7, 1, 1, 12), "Reference { ref_type: DatasetRegion, size: 12 }", 12},
      {head(7, 1, 2, 64), "Reference { ref_type: Object, size: 64 }", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    auto d = decode(c.bytes);
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(fmt_datatype_debug(d->datatype), c.debug);
    EXPECT_EQ(datatype_size(d->datatype), c.size);
  }
  // The four class bits can hold numbers up to 15, so classes without a decoder must be refused by
  // number.
  EXPECT_EQ(decode(head(11, 1, 0, 8)).error(), Hdf5Error::of(Kind::UnsupportedDatatypeClass, 11));
  EXPECT_EQ(decode(head(15, 3, 0, 8)).error().message(), "unsupported datatype class 15");
}

TEST(Datatype, OpaqueTagsArePaddedAndDecodedLossily) {
  // The tag length, 8, is in the class bits. The tag ends at its first zero, yet all 8 octets are
  // consumed: 8 + 8 = 16, leaving 0xAB unread.
  Bytes eight = head(5, 1, 8, 4) + Bytes{'a', 'b', 'c', 0, 0, 0, 0, 0} + Bytes{0xAB};
  ByteCursor c(eight);
  auto d = decode_datatype(c);
  EXPECT_EQ(fmt_datatype_debug(d->datatype), "Opaque { size: 4, tag: \"abc\" }");
  EXPECT_EQ(c.pos(), 16u);
  // A tag length that is not a multiple of 8 is followed by padding up to one.
  Bytes three = head(5, 1, 3, 2) + Bytes{'x', 0xFF, '"', 0, 0, 0, 0, 0};
  ByteCursor c3(three);
  d = decode_datatype(c3);
  // The octet 0xFF is not valid UTF-8 and becomes U+FFFD, the octets EF BF BD; the quote is
  // escaped by the printer.
  EXPECT_EQ(fmt_datatype_debug(d->datatype), "Opaque { size: 2, tag: \"x\xEF\xBF\xBD\\\"\" }");
  EXPECT_EQ(c3.pos(), 16u);
  // Head and tag end at position 11, where 5 octets of padding are needed and 1 is left.
  EXPECT_EQ(decode(head(5, 1, 3, 2) + Bytes{'x', 'y', 'z', 0}).error(), Hdf5Error::unexpected_eof(11, 5, 1));
}

TEST(Datatype, CompoundMemberLayoutsPerVersion) {
  // Version 1: padded names, u32 offsets, 28 bytes of member dimensions.
  Bytes v1 = head(6, 1, 2, 8) + padded_name("a") + Bytes{0, 0, 0, 0} + Bytes(28, 0) + int_type(4);
  // The first member ends at 8 (head) + 8 (name) + 4 (offset) + 28 (dimensions) + 12 (type) = 60.
  const std::size_t second = v1.size();
  v1 = v1 + padded_name("b") + Bytes{4, 0, 0, 0} + Bytes(28, 0) + int_type(4);
  EXPECT_EQ(second, 60u);
  EXPECT_EQ(debug_of(v1),
            "Compound { size: 8, fields: [CompoundField { name: \"a\", byte_offset: 0, datatype: FixedPoint { size: 4, "
            "signed: true, byte_order: LittleEndian } }, CompoundField { name: \"b\", byte_offset: 4, datatype: "
            "FixedPoint { size: 4, signed: true, byte_order: LittleEndian } }] }");

  // Version 3: unpadded names and offsets as wide as the compound size needs.
  for (auto [size, width] : {std::pair{255u, 1}, {300u, 2}, {65535u, 2}, {70000u, 3}, {16777216u, 4}}) {
    SCOPED_TRACE(size);
    Bytes v3 = head(6, 3, 1, size) + Bytes{'z', 0};
    // The width follows from the compound size, not from the offset itself: 16777216 needs four
    // octets, although the offset 16777215 would fit in three. The one-octet member ends exactly
    // at the end of the compound.
    append_le(v3, size - 1, width);
    v3 = v3 + int_type(1, false);
    ByteCursor c(v3);
    auto d = decode_datatype(c);
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(d->datatype.get_if<CompoundType>()->fields.at(0).byte_offset, size - 1);
    EXPECT_EQ(c.pos(), v3.size());
    EXPECT_EQ(datatype_size(d->datatype), size);
  }
  // 0xC3 opens a two-octet sequence that 0x28 cannot continue. Member names are held to valid
  // UTF-8, unlike opaque tags, whose bad octets are replaced.
  Bytes bad_name = head(6, 3, 1, 4) + Bytes{0xC3, 0x28, 0, 0} + int_type(1);
  EXPECT_EQ(decode(bad_name).error().message(),
            "invalid data: invalid UTF-8 string: invalid utf-8 sequence of 1 bytes from index 0");
}

TEST(Datatype, EnumerationNamesThenValues) {
  // The class bits give the member count. The base type comes first, then all the names, then all
  // the values, so a value can be found only after every name has been passed.
  Bytes v1 = head(8, 1, 2, 1) + int_type(1, false) + padded_name("RED") + padded_name("GREEN") + Bytes{7, 9};
  ByteCursor c(v1);
  auto d = decode_datatype(c);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  // Head, base type, two names padded to 8 octets each, and two one-octet values.
  EXPECT_EQ(c.pos(), 8u + 12 + 16 + 2);
  EXPECT_EQ(fmt_datatype_debug(d->datatype),
            "Enum { base: FixedPoint { size: 1, signed: false, byte_order: LittleEndian }, members: [EnumMember { "
            "name: \"RED\", value: [7] }, EnumMember { name: \"GREEN\", value: [9] }] }");
  EXPECT_EQ(datatype_size(d->datatype), 1u);
  // Values take the enumeration's declared size, even when the base says otherwise.
  Bytes v3 = head(8, 3, 1, 2) + int_type(1) + Bytes{'A', 0} + Bytes{1, 2};
  // The base is one octet wide and the enumeration two, so both octets belong to the value.
  EXPECT_EQ(decode(v3)->datatype.get_if<EnumType>()->members[0].value, (Bytes{1, 2}));
}

TEST(Datatype, ArraysAndVariableLengthSizes) {
  // Version 2 has three reserved octets after the rank and a four-octet permutation index per
  // dimension after the sizes; the version 3 arrays below have neither. The size is 2 × 3 × 4 =
  // 24.
  Bytes v2 = head(10, 2, 0, 24) + Bytes{2, 0, 0, 0} + Bytes{2, 0, 0, 0, 3, 0, 0, 0} + Bytes(8, 0) + float4();
  auto d = decode(v2);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(fmt_datatype_debug(d->datatype),
            "Array { base: FloatingPoint { size: 4, byte_order: LittleEndian }, dims: [2, 3] }");
  EXPECT_EQ(datatype_size(d->datatype), 24u);
  Bytes scalar = head(10, 3, 0, 4) + Bytes{0} + float4();
  // With no dimensions the product is 1, which leaves the size of the base.
  EXPECT_EQ(datatype_size(decode(scalar)->datatype), 4u);
  Bytes vlen = head(9, 1, 0, 16) + (head(6, 3, 1, 400) + Bytes{'q', 0, 0, 0} + int_type(8));
  // A variable-length type measures its own 16 octets, not the 400 of its base.
  EXPECT_EQ(datatype_size(decode(vlen)->datatype), 16u);
  // Dimensions whose product passes 64 bits saturate rather than wrap.
  Bytes huge = head(10, 3, 0, 0) + Bytes{3} +
               Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF} + int_type(8);
  // Two dimensions of 2^32 − 1 still multiply within 64 bits; the third passes them.
  EXPECT_EQ(datatype_size(decode(huge)->datatype), UINT64_MAX);
}

TEST(Datatype, NestingDepthIsBounded) {
  auto nested = [](int levels) {
    Bytes b;
    // Appended in place, so that 100,000 levels take linear time (seconds under the sanitizers).
    for (int i = 0; i < levels; ++i) b = std::move(b) + head(9, 1, 0, 16);
    return b + int_type(1);
  };
  // Exactly the limit of variable-length levels around an integer still decodes; one more is
  // refused.
  auto ok = decode(nested(kMaxDatatypeDepth));
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  auto deep = decode(nested(kMaxDatatypeDepth + 1));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message(), "invalid data: datatype nesting deeper than 64 levels");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(decode(nested(100000)).error().kind(), Kind::InvalidData);
}

TEST(Datatype, MessageBodyBoundsTheDescription) {
  // Twelve octets of description and three of filler, 15 in all.
  Bytes body = int_type(4) + Bytes{0xEE, 0xEE, 0xEE};
  ByteCursor longer(body);
  ASSERT_TRUE(decode_datatype_message(longer, body.size()).has_value());
  EXPECT_EQ(longer.pos(), body.size());  // the rest of the body is skipped
  ByteCursor shorter(body);
  // The body length limits reading even though the buffer goes on: after the 8-octet head, 4
  // property octets are needed and 10 − 8 = 2 remain.
  EXPECT_EQ(decode_datatype_message(shorter, 10).error(), Hdf5Error::unexpected_eof(8, 4, 2));
  ByteCursor past_end(body);
  // A body of 40 octets does not fit in the 15 there are, so the message fails although its
  // description is complete.
  EXPECT_EQ(decode_datatype_message(past_end, 40).error().kind(), Kind::UnexpectedEof);
}

TEST(Datatype, PrettyDebugTextAndCopies) {
  // A compound of 8 octets has one-octet member offsets, here 0 and 4. The array member holds two
  // 2-octet integers and so fills the second half.
  Bytes bytes = head(6, 3, 2, 8) + Bytes{'a', 0, 0} + head(3, 1, 0, 4) + Bytes{'b', 0, 4} +
                (head(10, 3, 0, 4) + Bytes{1, 2, 0, 0, 0} + int_type(2));
  auto d = decode(bytes);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(fmt_datatype_debug(d->datatype, true),
            "Compound {\n"
            "    size: 8,\n"
            "    fields: [\n"
            "        CompoundField {\n"
            "            name: \"a\",\n"
            "            byte_offset: 0,\n"
            "            datatype: String {\n"
            "                size: Fixed(\n"
            "                    4,\n"
            "                ),\n"
            "                encoding: Ascii,\n"
            "                padding: NullTerminate,\n"
            "            },\n"
            "        },\n"
            "        CompoundField {\n"
            "            name: \"b\",\n"
            "            byte_offset: 4,\n"
            "            datatype: Array {\n"
            "                base: FixedPoint {\n"
            "                    size: 2,\n"
            "                    signed: true,\n"
            "                    byte_order: LittleEndian,\n"
            "                },\n"
            "                dims: [\n"
            "                    2,\n"
            "                ],\n"
            "            },\n"
            "        },\n"
            "    ],\n"
            "}");
  // A copy must match in content through every nested level, the array's boxed base included.
  Datatype copy = d->datatype;
  EXPECT_EQ(copy, d->datatype);
  EXPECT_EQ(fmt_datatype_debug(copy), fmt_datatype_debug(d->datatype));
  // Members and nested types can be printed by themselves, with the same text they have inside the
  // whole.
  EXPECT_EQ(fmt_datatype_debug(copy.get_if<CompoundType>()->fields[1]),
            "CompoundField { name: \"b\", byte_offset: 4, datatype: Array { base: FixedPoint { size: 2, signed: true, "
            "byte_order: LittleEndian }, dims: [2] } }");
  EXPECT_EQ(fmt_datatype_debug(*copy.get_if<CompoundType>()->fields[1].datatype.get_if<ArrayType>()->base),
            "FixedPoint { size: 2, signed: true, byte_order: LittleEndian }");
  // The explicit length 6 keeps the embedded zero and the escape character after it, which a plain
  // C string would lose.
  EXPECT_EQ(fmt_datatype_debug(Datatype{OpaqueType{1, std::string("t\tq\\\0\x1b", 6)}}),
            "Opaque { size: 1, tag: \"t\\tq\\\\\\0\\u{1b}\" }");
  EXPECT_EQ(fmt_datatype_debug(Datatype{EnumType{DatatypeBox(Datatype{BitfieldType{1, ByteOrder::LittleEndian}}), {}}}),
            "Enum { base: Bitfield { size: 1, byte_order: LittleEndian }, members: [] }");
}

}  // namespace
}  // namespace velmor::hdf5
