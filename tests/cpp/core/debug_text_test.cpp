#include "velmor/core/debug_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmor::core {
namespace {

TEST(DebugQuote, EscapesQuotesBackslashesAndEveryControlCharacter) {
  struct Case {
    std::string text, quoted;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"grid", "\"grid\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("x\0y", 3), "\"x\\0y\""},
      {"\x01\x1b\x1f", "\"\\u{1}\\u{1b}\\u{1f}\""},
      {"\x7f", "\"\\u{7f}\""},
      // U+0080 and U+009F, the ends of the C1 range, and U+0085 (next line).
      {"\xC2\x80\xC2\x85\xC2\x9F", "\"\\u{80}\\u{85}\\u{9f}\""},
      // Printable text outside ASCII stays as it is: U+00A0, e acute, the replacement
      // character and a character outside the basic plane.
      {"\xC2\xA0\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x8C\xA7", "\"\xC2\xA0\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x8C\xA7\""},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_quote(c.text), c.quoted) << c.quoted;
}

TEST(DebugQuote, BytesOfNoWellFormedSequencePassUnchanged) {
  // A lone continuation byte (in the C1 range were it a character), a lead byte cut short at
  // the end, an overlong NUL, a surrogate and a byte that never starts a sequence: none is
  // read as a character, so none is escaped as one, and what follows is quoted as usual.
  struct Case {
    std::string bytes, quoted;
  };
  const Case cases[] = {
      {"\x85", "\"\x85\""},
      {"a\xC2", "\"a\xC2\""},
      {"\xC0\x80", "\"\xC0\x80\""},
      {"\xED\xA0\x80", "\"\xED\xA0\x80\""},
      {"\xFF\n\"", "\"\xFF\\n\\\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_quote(c.bytes), c.quoted) << c.quoted;
}

TEST(DebugText, CompactAndPrettyForms) {
  EXPECT_EQ(DebugStruct("Empty", false).finish(), "Empty");
  EXPECT_EQ(DebugStruct("Point", false).field("x", "1").field("y", "2").finish(), "Point { x: 1, y: 2 }");
  EXPECT_EQ(debug_tuple("Fixed", "4", false), "Fixed(4)");
  EXPECT_EQ(debug_list({}, false), "[]");
  EXPECT_EQ(debug_list({"1", "2"}, false), "[1, 2]");

  // Pretty text puts one field or item on each line and indents nested text one level more.
  const std::string inner = DebugStruct("Inner", true).field("a", "1").finish();
  EXPECT_EQ(inner, "Inner {\n    a: 1,\n}");
  EXPECT_EQ(DebugStruct("Outer", true).field("inner", inner).field("b", debug_list({"x"}, true)).finish(),
            "Outer {\n    inner: Inner {\n        a: 1,\n    },\n    b: [\n        x,\n    ],\n}");
  EXPECT_EQ(debug_tuple("Wrap", inner, true), "Wrap(\n    Inner {\n        a: 1,\n    },\n)");
  EXPECT_EQ(debug_list({}, true), "[]");
}

TEST(DebugQuote, PassesStrayBytesThroughWithoutHidingTheNextCharacter) {
  struct Case {
    std::string_view text, quoted;
  };
  const Case cases[] = {
      {"a\"b\\c\n\t\r", R"("a\"b\\c\n\t\r")"},
      {std::string_view("\0\x01\x7f", 3), R"("\0\u{1}\u{7f}")"},
      {"\xC2\x85 \xC2\xA0 \xC3\xA9 \xF0\x9F\x98\x80", "\"\\u{85} \xC2\xA0 \xC3\xA9 \xF0\x9F\x98\x80\""},
      // A byte that begins no character stays as it is and does not hide the next one.
      {"\xC3\"", "\"\xC3\\\"\""},
      {"\x80\n", "\"\x80\\n\""},
      {"x\xE2\x82", "\"x\xE2\x82\""},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_quote(c.text), c.quoted) << c.text;
}

}  // namespace
}  // namespace velmor::core
