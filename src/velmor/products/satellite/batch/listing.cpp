/*
 * Builds the key prefix of one product hour and reads the bucket listing under such a prefix into
 * one vector. list_hour_objects requests a page, hands the body to parse_listing_page and puts the
 * token found there into the next request, until an answer carries none. The result is complete or
 * an error: a failure on a later page drops the objects gathered before it.
 */
#include "velmor/products/satellite/batch/listing.hpp"

#include <fmt/format.h>

#include <pugixml.hpp>
#include <unordered_set>

#include "velmor/core/debug_text.hpp"
#include "velmor/core/env.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/try.hpp"
#include "velmor/download/requests.hpp"
#include "velmor/products/satellite/batch/bucket.hpp"

namespace velmor::products {

namespace {

// Rounds toward negative infinity where C++ division rounds toward zero, so a time before 1970
// falls into its own day: for -1 and 86400 the quotient is 0, the remainder is -1, and the result
// is -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

// The element's text: its character data and CDATA children, entities decoded by the parser.
std::string element_text(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

}  // namespace

std::string goes_hour_prefix(std::string_view product_id, const core::UtcDateTime& t) {
  std::string_view id = core::trim_unicode_space(product_id);
  if (id.size() > 1) {
    // The upper-case copy serves the comparison alone; the prefix keeps the letter case of the id
    // it was given.
    const std::string upper = core::ascii_upper(id);
    if (upper.ends_with("M1") || upper.ends_with("M2")) id.remove_suffix(1);
  }
  const core::UtcCivil civil = core::utc_civil(t);
  const core::UtcDateTime jan1 = *core::utc_date_time(civil.year, 1, 1, 0, 0, 0);
  // Both times are cut to whole days before the subtraction, so the hour plays no part, and 1 is
  // added because day numbers start at 001. 1 March 2024 lies 31 + 29 = 60 days after 1 January
  // and gives 061.
  const std::int64_t day_of_year = floor_div(t.unix_seconds, 86400) - floor_div(jan1.unix_seconds, 86400) + 1;
  return fmt::format("{}/{:04}/{:03}/{:02}/", id, civil.year, day_of_year, civil.hour);
}

std::expected<ListingPage, GoesError> parse_listing_page(std::string_view body) {
  pugi::xml_document doc;
  // A key of blanks alone is kept as it is, not dropped as formatting.
  const pugi::xml_parse_result parsed = doc.load_buffer(
      body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
  if (!parsed) {
    return std::unexpected(invalid_data_error(
        fmt::format("malformed bucket listing: {} at byte {}", parsed.description(), parsed.offset)));
  }
  ListingPage page;
  // pugixml compares the literal element name at any depth, so a default xmlns on the root element
  // does not hide the entries.
  for (pugi::xpath_node hit : doc.select_nodes("//Contents")) {
    const pugi::xml_node contents = hit.node();
    const pugi::xml_node key = contents.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "Key"; });
    if (!key) continue;
    ListedObject object;
    object.key = element_text(key);
    if (object.key.empty()) continue;
    // An unreadable size becomes 0 instead of failing the page; download_object then has no listed
    // length to check the body against.
    if (pugi::xml_node size = contents.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "Size"; }))
      object.size = core::parse_env_u64(element_text(size)).value_or(0);
    if (pugi::xml_node modified =
            contents.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "LastModified"; }))
      object.last_modified = element_text(modified);
    page.objects.push_back(std::move(object));
  }
  if (pugi::xml_node token =
          doc.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "NextContinuationToken"; })) {
    std::string text = element_text(token);
    // An empty token element counts as no token, which ends the page loop.
    if (!text.empty()) page.next_token = std::move(text);
  }
  return page;
}

std::expected<std::vector<ListedObject>, GoesError> list_hour_objects(const download::DownloadClient& agent,
                                                                      std::string_view bucket,
                                                                      std::string_view prefix) {
  VELMOR_TRY(base, bucket_base_url(bucket));
  std::vector<ListedObject> objects;
  std::unordered_set<std::string> tokens_seen;
  std::optional<std::string> token;
  for (std::size_t page_number = 0;; ++page_number) {
    // Tested before the request is sent: pages 0 to 99 are read, and the error comes when a 101st
    // would be needed.
    if (page_number == kMaxListingPages) {
      return std::unexpected(invalid_data_error(
          fmt::format("bucket listing of {} needs more than {} pages", core::debug_quote(prefix), kMaxListingPages)));
    }
    const std::string url = base + listing_request_path(prefix, token);
    VELMOR_TRY(body, bucket_get(agent, url, download::kTextBodyLimit));
    VELMOR_TRY(page, parse_listing_page(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())));
    // An empty page without a token is a normal end, so an hour without objects gives an empty
    // vector.
    if (page.objects.empty() && page.next_token) {
      return std::unexpected(invalid_data_error(
          fmt::format("bucket listing of {} returned a page without objects that still carries a continuation token",
                      core::debug_quote(prefix))));
    }
    objects.insert(objects.end(), std::make_move_iterator(page.objects.begin()),
                   std::make_move_iterator(page.objects.end()));
    if (!page.next_token) return objects;
    // The set takes a copy, so this has to come before the move below. Tokens A, B, A end the loop
    // at the third page instead of circling until the page limit.
    if (!tokens_seen.insert(*page.next_token).second) {
      return std::unexpected(
          invalid_data_error(fmt::format("bucket listing of {} repeated continuation token {}",
                                         core::debug_quote(prefix), core::debug_quote(*page.next_token))));
    }
    token = std::move(page.next_token);
  }
}

}  // namespace velmor::products
