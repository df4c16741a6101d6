/*
 * Checks Unicode-aware trimming and splitting, ASCII-only case change and the rule for path-safe
 * slugs. Trimming and splitting treat ill-formed bytes as text, so damaged input is kept rather
 * than cut.
 */
#include "velmor/core/text.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

using namespace velmor::core;

TEST(Text, TrimsUnicodeSpaceButNotMalformedBytes) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"\xE3\x80\x80 gfs\t\xC2\xA0", "gfs"},
      {"\xE2\x80\xA8x\xE2\x81\x9F", "x"},
      {"\xC0\xA0x", "\xC0\xA0x"},  // an overlong space is text, not space
      {" \xE3\x80", "\xE3\x80"},   // a cut sequence is text
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out);
  // The two bytes of the non-ASCII letter pass through unchanged in both directions.
  EXPECT_EQ(ascii_lower("GFS-Ä"), "gfs-Ä");
  EXPECT_EQ(ascii_upper("abi-l2-cmipf-ä"), "ABI-L2-CMIPF-ä");
}

TEST(Text, PathSafeSlugs) {
  using namespace std::string_view_literals;
  for (std::string_view ok : {"usa"sv, "ny_new_york_city"sv, "rrfs-a"sv, "0"sv, "-"sv})
    EXPECT_TRUE(is_path_safe_slug(ok)) << ok;
  // The sv suffix keeps the length past an embedded NUL; a plain literal would end at "usa" and be
  // accepted.
  for (std::string_view bad : {""sv, ".."sv, "."sv, "a/b"sv, "a\\b"sv, "../usa"sv, "usa.png"sv, "USA"sv, "us a"sv,
                               "c\xC3\xB4te"sv, "usa\0x"sv, "usa\n"sv, "/"sv, "C:"sv})
    EXPECT_FALSE(is_path_safe_slug(bad)) << bad;
}

TEST(Text, SplitsAtUnicodeSpace) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_unicode_space("pid=42\xC2\xA0model=hrrr\n"), (Words{"pid=42", "model=hrrr"}));
  EXPECT_EQ(split_unicode_space("\xE3\x80\x80 a\t\tb \xC0\xA0"), (Words{"a", "b", "\xC0\xA0"}));
  // Runs of space yield no empty words, so blank input gives an empty list.
  EXPECT_EQ(split_unicode_space(" \n "), Words{});
  EXPECT_EQ(split_unicode_space(""), Words{});
}
