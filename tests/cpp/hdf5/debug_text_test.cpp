#include "velmor/hdf5/debug_text.hpp"

#include <gtest/gtest.h>

namespace velmor::hdf5::detail {
namespace {

TEST(DebugQuote, EscapesByCharacterAndPassesStrayBytesThrough) {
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
}  // namespace velmor::hdf5::detail
