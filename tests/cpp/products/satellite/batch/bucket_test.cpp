/*
 * Checks the string work behind bucket requests: percent-encoding, listing and object request
 * paths, which keys and bucket names are accepted, and how the host is built. No server runs here;
 * the functions are called directly and their text or error is compared with expected values,
 * mostly from tables. Where a result depends on a setting, a ScopedEnv sets the environment
 * variable first and must stay alive until the last call that reads it.
 */
#include "velmor/products/satellite/batch/bucket.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../../../render/scoped_env.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;

using ScopedEnv = render::EnvVar;

// Bytes are encoded one at a time: the two UTF-8 bytes c3 a9 of a single letter become %C3%A9,
// with upper-case hex digits.
TEST(BucketRequests, PercentEncodingOfQueryValuesAndKeyParts) {
  const struct {
    std::string text, query;
  } cases[] = {
      {"ABI-L2-CMIPC/2025/060/18/", "ABI-L2-CMIPC%2F2025%2F060%2F18%2F"},
      {"a=b c", "a%3Db%20c"},
      {"-._~AZaz09", "-._~AZaz09"},
      {"x+y&z", "x%2By%26z"},
      {"\xc3\xa9", "%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode_query_value(c.text), c.query) << c.text;

  EXPECT_EQ(listing_request_path("GLM-L2-LCFA/2025/060/18/", std::nullopt),
            "/?list-type=2&prefix=GLM-L2-LCFA%2F2025%2F060%2F18%2F&max-keys=1000");
  EXPECT_EQ(listing_request_path("P/", "a/b+c="),
            "/?list-type=2&prefix=P%2F&max-keys=1000&continuation-token=a%2Fb%2Bc%3D");
  // In an object path the slashes stay as separators, while a listing prefix carries them as %2F.
  EXPECT_EQ(object_request_path("ABI-L2-CMIPC/2025/060/18/a b+c&d.nc"), "/ABI-L2-CMIPC/2025/060/18/a%20b%2Bc%26d.nc");
}

// Whole path parts are judged, so "..b" and "c.." pass while a part that is exactly ".." does not.
// The key with a NUL is built with its length, 3; a plain literal would end at "a" and test
// something else.
TEST(BucketRequests, ObjectKeysThatMayNotBecomePaths) {
  const struct {
    std::string key;
    bool ok;
  } cases[] = {
      {"ABI-L2-CMIPC/2025/060/18/OR_x.nc", true},
      {"x.nc", true},
      {"a/..b/c..", true},
      {"", false},
      {"/etc/passwd", false},
      {"C:/x.nc", false},
      {"c:x.nc", false},
      {"a\\b.nc", false},
      {"a/../b.nc", false},
      {"../x.nc", false},
      {"./x.nc", false},
      {"a/.", false},
      {"a//b.nc", false},
      {"a/", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    auto checked = check_object_key(c.key);
    EXPECT_EQ(checked.has_value(), c.ok) << c.key;
    if (!c.ok) {
      EXPECT_TRUE(checked.error().message().starts_with("refused GOES object key \"")) << c.key;
    }
  }
  auto path = satellite_object_path("/cache", "noaa-goes19", "ABI-L2-CMIPC/2025/060/18/f.nc");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, fs::path("/cache/satellite/noaa-goes19/ABI-L2-CMIPC/2025/060/18/f.nc"));
  EXPECT_FALSE(satellite_object_path("/cache", "noaa-goes19", "../../x.nc"));
  EXPECT_FALSE(satellite_object_path("/cache", "..", "x.nc"));
}

TEST(BucketRequests, BucketNamesAreTheSatelliteSettingsOrWellFormed) {
  // Upper case and "_" are refused by the form rule, as "Noaa-goes19" and "x_y" show; "Mirror_G17"
  // passes because it is the value of this setting.
  ScopedEnv custom("VELMOR_GOES17_BUCKET", "Mirror_G17");
  const struct {
    std::string bucket;
    bool ok;
  } cases[] = {
      {"noaa-goes19", true},
      {"my.mirror-1", true},
      {"abc", true},
      {"Mirror_G17", true},
      {"ab", false},
      {"a..b", false},
      {"-abc", false},
      {"abc.", false},
      {"Noaa-goes19", false},
      {"a/b", false},
      {std::string(64, 'a'), false},
      {"..", false},
      {"x_y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_goes_bucket(c.bucket).has_value(), c.ok) << c.bucket;
  EXPECT_EQ(check_goes_bucket("a..b").error().message(), "invalid GOES bucket name: \"a..b\"");

  EXPECT_EQ(goes_satellite_bucket(parse_goes_satellite("G17")), "Mirror_G17");
  EXPECT_EQ(goes_satellite_bucket(parse_goes_satellite("goes-19")), "noaa-goes19");
  EXPECT_EQ(goes_satellite_bucket(parse_goes_satellite("G20")), std::nullopt);
  {
    // The prefix is joined with the satellite's number: "mirror-goes" and 16 give "mirror-goes16".
    ScopedEnv prefix("VELMOR_GOES_BUCKET_PREFIX", "mirror-goes");
    EXPECT_EQ(goes_satellite_bucket(parse_goes_satellite("G16")), "mirror-goes16");
  }
}

TEST(BucketRequests, HostsComeOnlyFromTheEndpointSetting) {
  {
    // A value from the caller's shell would replace the default host, so it is cleared first.
    ScopedEnv unset("VELMOR_GOES_BUCKET_ENDPOINT", std::nullopt);
    EXPECT_EQ(goes_object_url("noaa-goes19", "A/b.nc"), "https://noaa-goes19.s3.amazonaws.com/A/b.nc");
  }
  const struct {
    const char* endpoint;
    std::optional<std::string> base;
  } cases[] = {
      {"http://localhost:8080", "http://noaa-goes16.localhost:8080"},
      {"https://storage.example.org/", "https://noaa-goes16.storage.example.org"},
      {"ftp://localhost", std::nullopt},
      {"http://a/b", std::nullopt},
      {"http://a:0", std::nullopt},
      {"http://user@host", std::nullopt},
      {"http://", std::nullopt},
  };
  for (const auto& c : cases) {
    // The bucket becomes the first label of the endpoint's host, the port is kept and a closing
    // slash dropped. A foreign scheme, a path, a user part, port 0 or an empty host gives no base.
    ScopedEnv endpoint("VELMOR_GOES_BUCKET_ENDPOINT", c.endpoint);
    auto base = bucket_base_url("noaa-goes16");
    EXPECT_EQ(base ? std::optional(*base) : std::nullopt, c.base) << c.endpoint;
  }
  // A bucket cannot add labels of its own to the host.
  EXPECT_FALSE(bucket_base_url("evil.com/x"));
}

}  // namespace
}  // namespace velmor::products
