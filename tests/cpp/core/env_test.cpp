#include "velmor/core/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmor::core;

TEST(Env, UnicodeTextOnlyWhenSetAndValid) {
  constexpr const char* kName = "VELMOR_TEST_ENV_UNICODE";
  ::unsetenv(kName);
  EXPECT_EQ(env_unicode(kName), std::nullopt);
  ::setenv(kName, "", 1);
  EXPECT_EQ(env_unicode(kName), "");
  ::setenv(kName, " /data/m\xC3\xA9t\xC3\xA9o ", 1);
  EXPECT_EQ(env_unicode(kName), " /data/m\xC3\xA9t\xC3\xA9o ");
  ::setenv(kName, "/data/m\xE9t\xE9o", 1);  // Latin-1 bytes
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
