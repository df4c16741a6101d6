/*
 * Pins down how the byte cursor reads integers and strings, and how the UTF-8 helpers and the
 * integer splitter treat odd input. Tests run several reads on one cursor, so each expected value
 * depends on where the previous read left the position. Errors are compared with their details,
 * and the position after a failure is checked too, because it differs by kind of read: failed
 * integer reads stay put, while failed string reads may move on.
 */
#include "velmor/hdf5/io.hpp"

#include <gtest/gtest.h>

#include "test_print.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(ByteCursor, ReadsLittleEndianAndReportsShortReads) {
  const Bytes data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  ByteCursor c(data);
  EXPECT_EQ(*c.read_u8(), 0x01);
  EXPECT_EQ(*c.read_u16(), 0x0302);
  EXPECT_EQ(*c.read_u32(), 0x07060504u);
  EXPECT_EQ(c.pos(), 7u);
  auto fail = c.read_u32();
  ASSERT_FALSE(fail.has_value());
  // The error carries the position, the bytes asked for and the bytes left: 9 - 7 = 2.
  EXPECT_EQ(fail.error(), Hdf5Error::unexpected_eof(7, 4, 2));
  EXPECT_EQ(c.pos(), 7u);  // a failed read moves nothing
  EXPECT_EQ(c.skip_bytes(3).error(), Hdf5Error::unexpected_eof(7, 3, 2));
  auto two = c.read_bytes(2);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ((*two)[1], 0x09);
  EXPECT_EQ(c.read_u8().error(), Hdf5Error::unexpected_eof(9, 1, 0));
  // Past the end, and a count whose end would overflow.
  c.set_pos(20);
  // Position 20 lies beyond the 9 bytes, so the count left must come out as 0 and not wrap below
  // zero.
  EXPECT_EQ(c.read_u8().error(), Hdf5Error::unexpected_eof(20, 1, 0));
  c.set_pos(2);
  // 2 + UINT64_MAX wraps round to 1, so a plain check of the end position would let this read
  // through.
  EXPECT_EQ(c.read_bytes(UINT64_MAX).error(), Hdf5Error::unexpected_eof(2, UINT64_MAX, 7));
}

TEST(ByteCursor, SizedReadsCheckTheWidthBeforeTheBounds) {
  const Bytes data = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  for (std::uint8_t size : {2, 4, 8}) {
    ByteCursor c(data);
    auto v = c.read_sized_uint(size);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, size == 2 ? 0x2211u : size == 4 ? 0x44332211u : 0x8877665544332211u);
    ByteCursor l(data);
    EXPECT_EQ(*l.read_sized_length(size), *v);
  }
  // With no data every read must fail, so the kind of error shows which check came first: widths 3
  // and 5 are refused as widths, while the valid width 8 reaches the bounds check.
  ByteCursor empty(std::span<const std::uint8_t>{});
  EXPECT_EQ(empty.read_sized_uint(3).error(), Hdf5Error::of(Kind::UnsupportedOffsetSize, 3));
  EXPECT_EQ(empty.read_sized_length(5).error(), Hdf5Error::of(Kind::UnsupportedLengthSize, 5));
  EXPECT_EQ(empty.read_sized_uint(8).error(), Hdf5Error::unexpected_eof(0, 8, 0));
  EXPECT_EQ(empty.pos(), 0u);
}

TEST(ByteCursor, VariableWidthIntegers) {
  const Bytes data = {0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ByteCursor c(data);
  EXPECT_EQ(*c.read_var_uint(3), 0x030201u);
  EXPECT_EQ(*c.read_var_uint(8), UINT64_MAX);
  // Widths 1 to 8 are the limits here; 0 and 9 are refused without moving the cursor from 11,
  // where the 3-byte and 8-byte reads left it.
  auto zero = c.read_var_uint(0);
  EXPECT_EQ(zero.error().message(), "invalid data: unsupported variable integer size: 0");
  EXPECT_EQ(c.read_var_uint(9).error().message(), "invalid data: unsupported variable integer size: 9");
  EXPECT_EQ(c.pos(), 11u);
  EXPECT_EQ(c.read_var_uint(1).error(), Hdf5Error::unexpected_eof(11, 1, 0));
}

TEST(ByteCursor, FixedStringsDropOnlyTrailingZeros) {
  Bytes ab = {0x61, 0x62, 0x00, 0x00};
  ByteCursor c1(ab);
  EXPECT_EQ(*c1.read_fixed_string(4), "ab");
  Bytes inner = {0x61, 0x00, 0x62, 0x00};
  ByteCursor c2(inner);
  // The explicit length keeps the inner zero, at which a plain literal would end.
  EXPECT_EQ(*c2.read_fixed_string(4), std::string("a\0b", 3));
  Bytes bad = {0x61, 0xFF, 0x00, 0x7A};
  ByteCursor c3(bad);
  auto e = c3.read_fixed_string(2);
  EXPECT_EQ(e.error().message(), "invalid data: invalid UTF-8 string: invalid utf-8 sequence of 1 bytes from index 1");
  EXPECT_EQ(c3.pos(), 2u);  // consumed even though the text failed
  EXPECT_EQ(c3.read_fixed_string(3).error(), Hdf5Error::unexpected_eof(2, 3, 2));
}

TEST(ByteCursor, NulTerminatedStrings) {
  Bytes data = {'h', 'i', 0, 0, 'x', 0xE2, 0x82, 0, 'y', 'z'};
  ByteCursor c(data);
  EXPECT_EQ(*c.read_nul_terminated_string(), "hi");
  EXPECT_EQ(c.pos(), 3u);
  // A zero byte right at the cursor gives an empty string and uses up just that byte.
  EXPECT_EQ(*c.read_nul_terminated_string(), "");
  EXPECT_EQ(c.pos(), 4u);
  auto bad = c.read_nul_terminated_string();
  // Index 1 counts from the start of the string, at position 4, not from the start of the data.
  EXPECT_EQ(bad.error().message(), "invalid data: invalid UTF-8 string: incomplete utf-8 byte sequence from index 1");
  EXPECT_EQ(c.pos(), 7u);  // left at the zero byte
  c.set_pos(8);
  // No zero byte follows y and z, so the search runs to the end and reports one byte missing
  // there.
  EXPECT_EQ(c.read_nul_terminated_string().error(), Hdf5Error::unexpected_eof(10, 1, 0));
  EXPECT_EQ(c.pos(), 10u);  // moved to the end
}

TEST(Utf8, DescribesTheFirstBadSequence) {
  struct Case {
    std::string text;
    // Empty for valid text.
    std::optional<std::string> error;
    // Each bad sequence becomes one U+FFFD, the bytes EF BF BD.
    std::string lossy;
  };
  // A sequence cut off by the end of the text is "incomplete"; one broken by a wrong byte is
  // "invalid", with the length of its good start. After ED, A0 would begin a surrogate, so ED
  // alone is bad, then A0 and 80 each fail on their own: three replacements. F4 90 would pass
  // U+10FFFF and gives four. Literals are split before A because a hex escape would take it as
  // another digit.
  const std::vector<Case> cases = {
      {"plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", std::nullopt, "plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD"},
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2", "ab\xEF\xBF\xBD"},
      {"\xE2\x82"
       "A",
       "invalid utf-8 sequence of 2 bytes from index 0",
       "\xEF\xBF\xBD"
       "A"},
      {"x\xF0\x9F\x98y", "invalid utf-8 sequence of 3 bytes from index 1", "x\xEF\xBF\xBDy"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\x80z", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since the cases share the same checks.
    SCOPED_TRACE(c.text);
    Bytes b = bytes_of(c.text);
    EXPECT_EQ(utf8_error(b), c.error);
    EXPECT_EQ(utf8_lossy(b), c.lossy);
  }
}

TEST(ReadSizedUintVec, SplitsWholeWidths) {
  Bytes ten = {1, 0, 0, 0, 2, 0, 0, 0, 9, 9};
  // 10 / 4 gives two whole values; the last two bytes are ignored.
  EXPECT_EQ(*read_sized_uint_vec(ten, 4), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(read_sized_uint_vec(ten, 0)->empty());
  // Three bytes hold no whole 5-byte value, so nothing is read and the unsupported width goes
  // unreported. Below, width 3 fits into ten bytes and does fail.
  EXPECT_TRUE(read_sized_uint_vec(Bytes{1, 2, 3}, 5)->empty());
  EXPECT_EQ(read_sized_uint_vec(ten, 3).error(), Hdf5Error::of(Kind::UnsupportedOffsetSize, 3));
}

}  // namespace
}  // namespace velmor::hdf5
