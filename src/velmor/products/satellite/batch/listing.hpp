#pragma once
// Bucket object listings: the key prefix of one product hour, the reading of one list-objects
// (list type 2) answer with a real XML parser, and the page loop that follows continuation
// tokens until a folder has been read to its end.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/utc_time.hpp"
#include "velmor/products/satellite/goes/error.hpp"

namespace velmor::download {
struct DownloadClient;
}

namespace velmor::products {

// One listed object. `key` is never empty.
struct ListedObject {
  std::string key;
  std::uint64_t size = 0;     // 0 when the answer gives no readable size
  std::string last_modified;  // empty when absent
  bool operator==(const ListedObject&) const = default;
};

// "PRODUCT/YYYY/DDD/HH/": the product id trimmed, with the last character of an id ending in
// M1 or M2 (any case) dropped, so both mesoscale sectors share the ABI-L2-CMIPM folder.
std::string goes_hour_prefix(std::string_view product_id, const core::UtcDateTime& t);

struct ListingPage {
  std::vector<ListedObject> objects;      // in the order of the answer's Contents elements
  std::optional<std::string> next_token;  // NextContinuationToken, when present and not empty
};

// One answer. Element texts are entity-decoded; a Contents element without a Key or with an
// empty one is skipped; Size reads as an unsigned decimal (one "+" allowed) or 0; LastModified
// is empty when absent. A body that is not well-formed XML is "malformed bucket listing: {}".
std::expected<ListingPage, GoesError> parse_listing_page(std::string_view body);

// The most pages one folder may take: 100,000 objects, far above any GOES hour folder.
inline constexpr std::size_t kMaxListingPages = 100;

// Every object under the prefix, page after page: each page is one GET with a body of at most
// 10 MiB, the next carries the previous answer's continuation token. A failed request or read
// returns at once; so does a token seen before, a page without objects that still carries a
// token, and a folder that needs more than kMaxListingPages pages.
std::expected<std::vector<ListedObject>, GoesError> list_hour_objects(const download::DownloadClient& agent,
                                                                      std::string_view bucket, std::string_view prefix);

}  // namespace velmor::products
