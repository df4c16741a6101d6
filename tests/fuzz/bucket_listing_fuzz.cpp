// Bucket object listings: the XML page reader and the object keys it hands on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "velmor/products/satellite/batch/bucket.hpp"
#include "velmor/products/satellite/batch/listing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::products;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto page = parse_listing_page(text);
  if (!page) return 0;
  for (const ListedObject& object : page->objects) {
    velmor::fuzz::require(!object.key.empty(), "a listed object without a key");
    // A key that passes the check stays below the cache folder.
    auto path = satellite_object_path("/cache", "noaa-goes19", object.key);
    if (path) {
      const std::string p = path->lexically_normal().string();
      velmor::fuzz::require(p.starts_with("/cache/satellite/noaa-goes19/"), "a checked key left the cache folder");
    }
    velmor::fuzz::require(object_request_path(object.key).front() == '/', "an object path without its slash");
  }
  if (page->next_token) velmor::fuzz::require(!page->next_token->empty(), "an empty continuation token");
  return 0;
}
