/*
 * Checks how one hour's folder in a satellite bucket is named, how a single XML listing page is
 * parsed, and how a whole folder is read page by page. The prefix and page tests work on plain
 * strings, while the HourListing tests publish made-up buckets through the fixture and call
 * list_hour_objects against them. Those tests compare both the objects returned and the number of
 * requests counted, so a listing that stops early or asks too often fails. Tables of cases that
 * share the server reset it before each publish, which keeps one case's requests out of the next
 * one's count.
 */
#include "velmor/products/satellite/batch/listing.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../../../render/scoped_env.hpp"
#include "bucket_world.hpp"
#include "velmor/products/satellite/batch/bucket.hpp"

namespace velmor::products {
namespace {

using testing::abi_key;
using testing::at;
using testing::BucketWorld;
using testing::WorldBucket;
using testing::WorldFault;
using testing::WorldObject;

// The folder is product, year, three-digit day of year and hour; minutes and seconds drop out.
// 2024 is a leap year, so 31 December is day 366, while 1 March 2025 is 31 + 28 + 1 = day 060. A
// trailing M1 or M2 loses its digit because both mesoscale sectors share one folder. Outer spaces
// are trimmed but letter case is kept.
TEST(HourPrefix, FolderOfOneProductHour) {
  const struct {
    std::string product;
    core::UtcDateTime t;
    std::string prefix;
  } cases[] = {
      {"ABI-L2-CMIPC", at(2024, 2, 1, 5, 59, 59), "ABI-L2-CMIPC/2024/032/05/"},
      {"ABI-L2-CMIPC", at(2024, 12, 31, 23, 0), "ABI-L2-CMIPC/2024/366/23/"},
      {"ABI-L2-CMIPC", at(2025, 1, 1, 0, 0), "ABI-L2-CMIPC/2025/001/00/"},
      {"ABI-L2-CMIPM1", at(2025, 3, 1, 18, 5), "ABI-L2-CMIPM/2025/060/18/"},
      {" abi-l2-cmipm2 ", at(2025, 3, 1, 18, 5), "abi-l2-cmipm/2025/060/18/"},
      {"GLM-L2-LCFA", at(2025, 3, 1, 18, 5), "GLM-L2-LCFA/2025/060/18/"},
      {"X", at(2025, 3, 1, 18, 5), "X/2025/060/18/"},
      {"M1", at(2025, 3, 1, 18, 5), "M/2025/060/18/"},
  };
  for (const auto& c : cases) EXPECT_EQ(goes_hour_prefix(c.product, c.t), c.prefix) << c.product;
}

// Wraps records in a namespaced root element, so the parser must find its elements despite the
// default namespace. The tail holds page-level elements, such as the continuation token, that
// follow the records.
std::string page_of(const std::string& contents, const std::string& tail = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult "
         "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
         "<Name>b</Name>" +
         contents + tail + "</ListBucketResult>";
}

TEST(ListingPage, SizesKeysAndTimesAsTheRecordsGiveThem) {
  // A size that cannot be read becomes 0 and the record is kept. One leading plus is accepted, but
  // a minus, a space or a trailing letter is not. 18446744073709551615 is the largest 64-bit value
  // and must survive; the 21-digit number overflows and gives 0.
  const struct {
    std::string size_element;
    std::uint64_t size;
  } sizes[] = {
      {"<Size>+1024</Size>", 1024},
      {"<Size>-1</Size>", 0},
      {"<Size>12a</Size>", 0},
      {"<Size></Size>", 0},
      {"<Size>+</Size>", 0},
      {"<Size>123456789012345678901</Size>", 0},
      {"<Size>18446744073709551615</Size>", 18446744073709551615ull},
      {"<Size> 5</Size>", 0},
      {"", 0},
  };
  for (const auto& c : sizes) {
    auto page = parse_listing_page(page_of("<Contents><Key>k.nc</Key>" + c.size_element + "</Contents>"));
    ASSERT_TRUE(page) << c.size_element;
    ASSERT_EQ(page->objects.size(), 1u);
    EXPECT_EQ(page->objects[0].size, c.size) << c.size_element;
  }

  // Records with an empty or absent key are dropped, so four records give two objects. Entities
  // are decoded in keys and in the token, spaces around a key are part of it, and a missing time
  // or size reads as an empty string or 0.
  auto page = parse_listing_page(
      page_of("<Contents><Key></Key><Size>1</Size></Contents>"
              "<Contents><Size>2</Size></Contents>"
              "<Contents><Key>a&amp;b &lt;1&gt;.nc</Key><LastModified>2025-03-01T18:04:01.000Z</LastModified>"
              "<Size>3</Size></Contents>"
              "<Contents><Key>  spaced  </Key></Contents>",
              "<NextContinuationToken>t/+=&amp;</NextContinuationToken>"));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->objects.size(), 2u);
  EXPECT_EQ(page->objects[0], (ListedObject{"a&b <1>.nc", 3, "2025-03-01T18:04:01.000Z"}));
  EXPECT_EQ(page->objects[1], (ListedObject{"  spaced  ", 0, ""}));
  EXPECT_EQ(page->next_token, "t/+=&");

  // A page without records is a valid answer, and the absent token is what marks it as the last
  // page.
  auto empty = parse_listing_page(page_of("", "<IsTruncated>false</IsTruncated>"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->objects.empty());
  EXPECT_FALSE(empty->next_token);
}

TEST(ListingPage, ABodyThatIsNotWellFormedXmlIsAnError) {
  // The bodies are a document cut off before its closing tags, bare text, a mismatched closing tag
  // and an empty string. None may pass as an empty listing, which would look like an hour without
  // data.
  for (std::string body : {std::string("<ListBucketResult><Contents><Key>a.nc</Key>"), std::string("not xml <"),
                           page_of("<Contents><Key>a.nc</Size></Contents>"), std::string("")}) {
    auto page = parse_listing_page(body);
    ASSERT_FALSE(page) << body;
    EXPECT_TRUE(page.error().message().starts_with("malformed bucket listing: ")) << page.error().message();
  }
}

class HourListing : public BucketWorld {};

// The five-digit padding makes key order equal to numeric order, so object i is expected at
// position i of the listing. The size i % 7 marks that position for later checks.
WorldBucket numbered(int n, const std::string& prefix = "P/") {
  WorldBucket b;
  for (int i = 0; i < n; ++i) {
    char key[64];
    std::snprintf(key, sizeof key, "%sobj%05d.nc", prefix.c_str(), i);
    b.objects.push_back({key, static_cast<std::uint64_t>(i % 7)});
  }
  return b;
}

TEST_F(HourListing, EveryPageIsFollowedToTheEndOfTheFolder) {
  const auto agent = satellite_http_agent();
  // With 1000 keys a page, an empty folder still costs one request, and exactly 1000 objects must
  // not cause a second, empty one.
  const struct { int objects, pages; } cases[] = {{0, 1}, {1000, 1}, {1500, 2}, {2500, 3}};
  for (const auto& c : cases) {
    server_->reset();
    WorldBucket bucket = numbered(c.objects);
    bucket.objects.push_back({"Q/other.nc"});  // outside the prefix
    publish({{"noaa-goes19", bucket}});
    auto objects = list_hour_objects(agent, "noaa-goes19", "P/");
    ASSERT_TRUE(objects) << objects.error().message();
    ASSERT_EQ(objects->size(), static_cast<std::size_t>(c.objects));
    // Sizes reveal lost, repeated or swapped pages: object 1000 has size 1000 % 7 = 6, whereas
    // object 0 has size 0.
    for (int i = 0; i < c.objects; ++i) ASSERT_EQ((*objects)[i].size, static_cast<std::uint64_t>(i % 7));
    EXPECT_EQ(count("noaa-goes19:list"), c.pages) << c.objects;
    // The later pages carry the previous answer's token, percent-encoded.
    for (int p = 1; p < c.pages; ++p) {
      // The token next=1000/+ must be sent as next%3D1000%2F%2B. A bare plus in a query is
      // commonly read as a space, which would change the token. Each later page is asked for
      // exactly once.
      EXPECT_EQ(count("noaa-goes19:/?list-type=2&prefix=P%2F&max-keys=1000&continuation-token=next%3D" +
                      std::to_string(1000 * p) + "%2F%2B"),
                1);
    }
  }
}

TEST_F(HourListing, AMesoscaleHourOf1920KeysIsReadWhole) {
  // 2 sectors x 16 channels x 60 one-minute scans.
  WorldBucket bucket;
  const core::UtcDateTime hour = at(2025, 3, 1, 18, 0);
  // Objects are added by sector, then minute, then channel, yet the result must come back in key
  // order. The 1920 keys exceed one page of 1000, so the order must also hold across the page
  // break.
  for (const char* sector : {"ABI-L2-CMIPM1", "ABI-L2-CMIPM2"})
    for (int minute = 0; minute < 60; ++minute)
      for (std::uint8_t channel = 1; channel <= 16; ++channel)
        bucket.objects.push_back({abi_key(sector, channel, "G19", testing::plus_seconds(hour, 60 * minute + 17), 57)});
  publish({{"noaa-goes19", bucket}});
  auto objects = list_hour_objects(satellite_http_agent(), "noaa-goes19", "ABI-L2-CMIPM/2025/060/18/");
  ASSERT_TRUE(objects) << objects.error().message();
  EXPECT_EQ(objects->size(), 1920u);
  EXPECT_EQ(count("noaa-goes19:list"), 2);
  EXPECT_TRUE(std::is_sorted(objects->begin(), objects->end(),
                             [](const ListedObject& a, const ListedObject& b) { return a.key < b.key; }));
}

TEST_F(HourListing, EscapedKeysReadAsTheirCharacters) {
  // The two keys together contain the five characters for which XML predefines entities.
  publish({{"noaa-goes19", {{{"P/a&b.nc", 5}, {"P/x<y>\"z'.nc", 6}}}}});
  auto objects = list_hour_objects(satellite_http_agent(), "noaa-goes19", "P/");
  ASSERT_TRUE(objects);
  ASSERT_EQ(objects->size(), 2u);
  EXPECT_EQ((*objects)[0].key, "P/a&b.nc");
  EXPECT_EQ((*objects)[1].key, "P/x<y>\"z'.nc");
}

TEST_F(HourListing, BrokenAnswersEndTheListingWithAClearError) {
  // Keeps the stalled request from holding up the test; it must stay in force for the whole loop.
  render::EnvVar short_timeout("VELMOR_DOWNLOAD_TIMEOUT_SECONDS", "1");
  // The request count shows where each listing gives up. Bad statuses, a stall and malformed XML
  // end it at the first request, without a retry. A repeated token or an empty page with a token
  // shows only on the second answer, hence 2500 objects. In the last row the fault is aimed at
  // objects, not the listing, so 101 one-object pages run into the limit after 100 requests.
  const struct {
    WorldFault fault;
    int objects;
    std::optional<int> page_size;
    std::string message;  // a part of it
    int requests;
  } cases[] = {
      {{"status", "list", "", std::nullopt, 500}, 10, std::nullopt, "HTTP status 500: ", 1},
      {{"status", "list", "", std::nullopt, 403}, 10, std::nullopt, "status code 403", 1},
      {{"stall", "list", "", std::nullopt, 500, 3000}, 10, std::nullopt, "HTTP request failed for", 1},
      {{"repeat_token"}, 2500, std::nullopt, "repeated continuation token \"next=1000/+\"", 2},
      {{"empty_page"}, 2500, std::nullopt, "page without objects that still carries a continuation token", 2},
      {{"malformed"}, 10, std::nullopt, "malformed bucket listing", 1},
      {{"stall", "object", "", std::nullopt, 500, 0}, 101, 1, "needs more than 100 pages", 100},
  };
  for (const auto& c : cases) {
    server_->reset();
    WorldBucket bucket = numbered(c.objects);
    bucket.page_size = c.page_size;
    publish({{"noaa-goes19", bucket}}, {c.fault});
    auto objects = list_hour_objects(satellite_http_agent(), "noaa-goes19", "P/");
    ASSERT_FALSE(objects) << c.message;
    EXPECT_NE(objects.error().message().find(c.message), std::string::npos) << objects.error().message();
    EXPECT_EQ(count("noaa-goes19:list"), c.requests) << c.message;
  }
  EXPECT_EQ(list_hour_objects(satellite_http_agent(), "bad..bucket", "P/").error().message(),
            "invalid GOES bucket name: \"bad..bucket\"");
}

}  // namespace
}  // namespace velmor::products
