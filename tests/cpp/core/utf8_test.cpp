/*
 * Checks UTF-8 validation, error location, replacement, decoding and encoding against one another.
 * A shared table holds, for each input, the first error and the text expected under both
 * replacement modes, and the decoder is run over the same rows so that it cannot drift from the
 * validator. Further tests cover stepping by position, the bounds of each encoded length and raw
 * byte input.
 */
#include "velmor/core/utf8.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

using namespace velmor::core;

namespace velmor::core {
// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the namespace of
// Utf8Error, outside the unnamed one.
void PrintTo(const Utf8Error& e, std::ostream* os) {
  *os << "{index " << e.index << ", length " << e.length << (e.incomplete ? ", incomplete}" : "}");
}
}  // namespace velmor::core

namespace {

constexpr std::string_view R = "\xEF\xBF\xBD";  // U+FFFD

std::string rep(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += R;
  return out;
}

// An empty error means the text is valid, and both replaced texts then equal the input.
struct Case {
  std::string_view text;
  std::optional<Utf8Error> error;
  std::string per_sequence;  // utf8_lossy, EachSequence
  std::string per_byte;      // utf8_lossy, EachByte
};

// The two modes differ only where a well-begun sequence is cut short: E2 82 before "A" is one
// error of length 2, giving one replacement by sequence and two by byte. Bytes that cannot begin
// or continue a sequence are errors of length 1, so both modes agree on them.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"", std::nullopt, "", ""},
      {"ascii only, longer than one word", std::nullopt, "ascii only, longer than one word",
       "ascii only, longer than one word"},
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", std::nullopt,
       "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      // Lone continuation bytes and bytes that never lead.
      {"\x80", Utf8Error{0, 1, false}, rep(1), rep(1)},
      {"a\x80\xBF"
       "b",
       Utf8Error{1, 1, false}, "a" + rep(2) + "b", "a" + rep(2) + "b"},
      {"\xFF", Utf8Error{0, 1, false}, rep(1), rep(1)},
      {"\xF5\x80\x80\x80", Utf8Error{0, 1, false}, rep(4), rep(4)},
      // Overlong forms of two, three and four bytes.
      {"\xC0\xAF", Utf8Error{0, 1, false}, rep(2), rep(2)},
      {"\xC1\xBFz", Utf8Error{0, 1, false}, rep(2) + "z", rep(2) + "z"},
      {"\xE0\x80\xAF", Utf8Error{0, 1, false}, rep(3), rep(3)},
      {"\xF0\x8F\xBF\xBF", Utf8Error{0, 1, false}, rep(4), rep(4)},
      // Surrogates and values past U+10FFFF.
      {"\xED\xA0\x80", Utf8Error{0, 1, false}, rep(3), rep(3)},
      {"ok\xED\xBF\xBF", Utf8Error{2, 1, false}, "ok" + rep(3), "ok" + rep(3)},
      {"\xF4\x90\x80\x80", Utf8Error{0, 1, false}, rep(4), rep(4)},
      // A sequence broken off by another character: one replacement, or one a byte.
      {"\xE2\x82"
       "A",
       Utf8Error{0, 2, false}, rep(1) + "A", rep(2) + "A"},
      {"x\xF0\x9F\x98y", Utf8Error{1, 3, false}, "x" + rep(1) + "y", "x" + rep(3) + "y"},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", Utf8Error{0, 3, false}, rep(1) + "\xF0\x9F\x98\x80",
       rep(3) + "\xF0\x9F\x98\x80"},
      // Truncated at the end.
      {"\xC3", Utf8Error{0, 1, true}, rep(1), rep(1)},
      {"\xE2\x82", Utf8Error{0, 2, true}, rep(1), rep(2)},
      {"\xC3\xA9\xF0\x9F\x98", Utf8Error{2, 3, true}, "\xC3\xA9" + rep(1), "\xC3\xA9" + rep(3)},
      // Found past the eight-byte ASCII steps.
      {"0123456789abcdef\xE9t\xE9", Utf8Error{16, 1, false}, "0123456789abcdef" + rep(1) + "t" + rep(1),
       "0123456789abcdef" + rep(1) + "t" + rep(1)},
  };
  return table;
}

TEST(Utf8, ValidatesFindsTheFirstErrorAndReplaces) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(utf8_valid(c.text), !c.error);
    EXPECT_EQ(utf8_first_error(c.text), c.error);
    EXPECT_EQ(utf8_lossy(c.text, Utf8Replace::EachSequence), c.per_sequence);
    EXPECT_EQ(utf8_lossy(c.text, Utf8Replace::EachByte), c.per_byte);
    // The decoder agrees: it reads one U+FFFD for each bad byte.
    std::string decoded;
    bool malformed = false;
    // The loop has no step of its own: utf8_next moves pos forward. The flag is shared by all
    // calls for a row and must stay set when good characters follow a bad byte.
    for (std::size_t pos = 0; pos < c.text.size();) utf8_append(decoded, utf8_next(c.text, pos, &malformed));
    EXPECT_EQ(malformed, c.error.has_value());
    EXPECT_EQ(decoded, c.per_byte);
  }
}

TEST(Utf8, DecodesOrReplacesOneByteAtATime) {
  // Offsets: "a" at 0, the two-byte letter at 1, the surrogate at 3 to 5 and the four-byte
  // character from 6 to the end at 10.
  std::string_view s = "a\xC3\xA9\xED\xA0\x80\xF0\x9F\x8C\xA7";
  std::size_t pos = 0;
  bool bad = false;
  EXPECT_EQ(utf8_next(s, pos), U'a');
  EXPECT_EQ(utf8_next(s, pos), U'\u00e9');
  EXPECT_EQ(utf8_next(s, pos, &bad), kReplacementChar);  // a surrogate
  EXPECT_TRUE(bad);
  EXPECT_EQ(pos, 4u);
  // Only one byte of the surrogate was consumed, so this skips its other two, which would each
  // read as another replacement.
  pos = 6;
  EXPECT_EQ(utf8_next(s, pos), U'\U0001F327');
  EXPECT_EQ(pos, s.size());
}

TEST(Utf8, EncodesEveryLengthAtItsBounds) {
  struct Row {
    char32_t cp;
    std::string_view bytes;
  };
  // The rows sit on both sides of each change in length, such as 0x7F in one byte and 0x80 in two.
  // NUL needs an explicit length, since a view made from the bare literal would be empty.
  const Row rows[] = {
      {0x00, std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Row& r : rows) {
    std::string out;
    utf8_append(out, r.cp);
    EXPECT_EQ(out, r.bytes) << std::hex << std::uint32_t(r.cp);
    std::size_t pos = 0;
    EXPECT_EQ(utf8_next(out, pos), r.cp);
    EXPECT_EQ(pos, out.size());
  }
}

TEST(Utf8, RawBytesReadAsText) {
  const std::vector<std::uint8_t> bytes = {'h', 0xC3, 0xA9, 0xE2, 0x82};
  EXPECT_FALSE(utf8_valid(bytes));
  // The first three bytes are whole characters; the last two start a three-byte sequence that the
  // input ends too early, hence index 3, length 2, incomplete.
  EXPECT_EQ(utf8_first_error(bytes), (Utf8Error{3, 2, true}));
  // With no mode given, the two cut bytes become a single replacement, as with EachSequence.
  EXPECT_EQ(utf8_lossy(bytes), "h\xC3\xA9\xEF\xBF\xBD");
  EXPECT_TRUE(utf8_valid(std::span(bytes).first(3)));
}

}  // namespace
