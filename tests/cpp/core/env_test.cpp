/*
 * Checks how environment variables become text, switches and numbers. The parse functions take
 * text directly and must use all of it, while the env functions look a variable up by name and can
 * trim it first. The environment is shared by the whole process, so these tests use names of their
 * own and unset them when done.
 */
#include "velmor/core/env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace velmor::core;

TEST(Env, UnicodeTextOnlyWhenSetAndValid) {
  constexpr const char* kName = "VELMOR_TEST_ENV_UNICODE";
  ::unsetenv(kName);
  // Unset gives nullopt, while a variable set to nothing gives an empty string; callers can tell
  // the two apart.
  EXPECT_EQ(env_unicode(kName), std::nullopt);
  ::setenv(kName, "", 1);
  EXPECT_EQ(env_unicode(kName), "");
  ::setenv(kName, " /data/m\xC3\xA9t\xC3\xA9o ", 1);
  EXPECT_EQ(env_unicode(kName), " /data/m\xC3\xA9t\xC3\xA9o ");
  ::setenv(kName, "/data/m\xE9t\xE9o", 1);  // Latin-1 bytes
  // In UTF-8, E9 opens a three-byte sequence, but a plain t follows, so the text is invalid.
  // env_text still returns the raw bytes.
  EXPECT_EQ(env_unicode(kName), std::nullopt);
  EXPECT_EQ(env_text(kName), "/data/m\xE9t\xE9o");
  ::unsetenv(kName);
}

TEST(Env, SwitchWordsAreExact) {
  for (const char* on : {"1", "on", "yes", "true"}) EXPECT_EQ(switch_word(on), true) << on;
  for (const char* off : {"0", "no", "off", "false"}) EXPECT_EQ(switch_word(off), false) << off;
  for (const char* other : {"", "2", "True", " on", "y", "enabled"})
    EXPECT_EQ(switch_word(other), std::nullopt) << other;
}

TEST(Env, NumbersFillTheWholeText) {
  struct Case {
    const char* text;
    std::optional<double> f64;
    std::optional<std::uint32_t> u32;
  };
  // One leading plus is accepted, but not a second sign after it. 4294967295 is the largest 32-bit
  // value; one more still parses as a double but is rejected as u32 rather than wrapped.
  const Case cases[] = {
      {"3", 3.0, 3u},
      {"+3", 3.0, 3u},
      {"0.5", 0.5, std::nullopt},
      {".5", 0.5, std::nullopt},
      {"1e3", 1000.0, std::nullopt},
      {"-2", -2.0, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {" 3", std::nullopt, std::nullopt},
      {"3 ", std::nullopt, std::nullopt},
      {"3x", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"4294967295", 4294967295.0, 4294967295u},
      {"4294967296", 4294967296.0, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_env_f64(c.text), c.f64) << c.text;
    EXPECT_EQ(parse_env_u32(c.text), c.u32) << c.text;
  }
  EXPECT_TRUE(std::isinf(*parse_env_f64("inf")));
  // NaN compares unequal even to itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(*parse_env_f32("nan")));
  EXPECT_EQ(parse_env_u64("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(parse_env_u64("18446744073709551616"), std::nullopt);
}

TEST(Env, NumberSettingsTrimOnlyWhenAsked) {
  constexpr const char* kName = "VELMOR_TEST_ENV_NUMBER";
  ::unsetenv(kName);
  EXPECT_EQ(env_f64(kName, EnvTrim::Yes), std::nullopt);
  ::setenv(kName, " 0.5\t", 1);
  EXPECT_EQ(env_f64(kName, EnvTrim::Yes), 0.5);
  EXPECT_EQ(env_f64(kName, EnvTrim::No), std::nullopt);
  EXPECT_EQ(env_f32(kName, EnvTrim::Yes), 0.5f);
  ::setenv(kName, "\xE2\x80\x83+8 ", 1);  // em space before
  // Trimming covers Unicode white space as well as ASCII, leaving +8, which parses as 8.
  EXPECT_EQ(env_u32(kName, EnvTrim::Yes), 8u);
  EXPECT_EQ(env_u64(kName, EnvTrim::Yes), 8u);
  EXPECT_EQ(env_u32(kName, EnvTrim::No), std::nullopt);
  ::setenv(kName, "8\xFF", 1);  // not UTF-8
  EXPECT_EQ(env_u32(kName, EnvTrim::Yes), std::nullopt);
  ::setenv(kName, "  Force ", 1);
  // env_word trims and lowercases, whereas env_setting without trimming returns the value
  // untouched.
  EXPECT_EQ(env_word(kName), "force");
  EXPECT_EQ(env_setting(kName, EnvTrim::No), "  Force ");
  ::unsetenv(kName);
}
