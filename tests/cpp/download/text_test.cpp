#include "velmor/download/text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmor::download::detail;

TEST(DownloadText, PlainUnsignedNumbers) {
  EXPECT_EQ(parse_plain_u32("4294967295"), 4294967295u);
  EXPECT_EQ(parse_plain_u32("+007"), 7u);
  for (const char* bad : {"", "+", "-1", "4294967296", " 1", "1 ", "1.0", "++1", "0x1"}) {
    EXPECT_FALSE(parse_plain_u32(bad)) << bad;
  }
  EXPECT_EQ(parse_plain_u64("18446744073709551615"), 18446744073709551615ull);
  EXPECT_FALSE(parse_plain_u64("18446744073709551616"));
  EXPECT_TRUE(parse_plain_u128("340282366920938463463374607431768211455"));
  EXPECT_FALSE(parse_plain_u128("340282366920938463463374607431768211456"));
}

TEST(DownloadText, CredentialsAreRedacted) {
  EXPECT_EQ(redact_credentials("http://user:pw@proxy.test:3128/x and https://h.test/a@b"),
            "http://***@proxy.test:3128/x and https://h.test/a@b");
  EXPECT_EQ(redact_credentials("Unsupported proxy syntax in 'http://u:p@[::1'"),
            "Unsupported proxy syntax in 'http://***@[::1'");
  EXPECT_EQ(redact_credentials("no urls here"), "no urls here");
  ::setenv("https_proxy", "alice:wonderland@proxy.test:8080", 1);
  EXPECT_EQ(redact_credentials("auth wonderland failed for alice:wonderland"), "auth *** failed for ***");
  ::unsetenv("https_proxy");
}
