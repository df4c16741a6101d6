/*
 * Checks that the URL handler builds a file URL under the directory named by an environment
 * variable, and that the same call fails once that variable is unset.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "velmor/python/handlers.hpp"

namespace velmor::python {
namespace {

TEST(HandlersCatalogue, AifsUrlsComeFromTheEarth2Archive) {
  ::setenv("VELMOR_EARTH2_ARCHIVE", "/data/archive", 1);
  // One 6 becomes `T06Z` in the path, the other `lead006`.
  auto text = handle_resolve_urls_json(ResolveUrlsArgs{"aifs", "20240301", 6, 6, std::nullopt});
  ::unsetenv("VELMOR_EARTH2_ARCHIVE");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[\n  {\n    \"source\": \"Earth2Archive\",\n    \"grib_url\": "
            "\"file:///data/archive/aifs/20240301T06Z/lead006.nc\",\n    \"idx_url\": null\n  }\n]");
  auto unset = handle_resolve_urls_json(ResolveUrlsArgs{"aifs", "20240301", 6, 6, std::nullopt});
  ASSERT_FALSE(unset);
}

}  // namespace
}  // namespace velmor::python
