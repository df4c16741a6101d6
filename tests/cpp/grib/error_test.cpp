#include "velmor/grib/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmor::grib {
namespace {

// GRIB errors quote their texts by the same rule as the other readers' debug forms: NUL as
// \0, and DEL and the C1 controls escaped like the other control characters.
TEST(GribError, DebugFormsQuoteControlCharactersLikeEveryReader) {
  EXPECT_EQ(GribError::parse(std::string("a\0b", 3)).debug(), "Parse(\"a\\0b\")");
  EXPECT_EQ(GribError::unpack("\x7f\xC2\x85\x1b").debug(), "Unpack(\"\\u{7f}\\u{85}\\u{1b}\")");
  EXPECT_EQ(GribError::unsupported_template(40, "grid\tdefinition").debug(),
            "UnsupportedTemplate { template: 40, detail: \"grid\\tdefinition\" }");
  EXPECT_EQ(GribError::io(std::make_error_code(std::errc::no_such_file_or_directory)).debug(),
            "Io(\"No such file or directory\")");
}

}  // namespace
}  // namespace velmor::grib
