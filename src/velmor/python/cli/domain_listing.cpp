/*
 * Builds the JSON list of built-in domains and reads the options that narrow it.
 * parse_list_domains_options turns command words into a kind and a limit without judging the kind;
 * list_domains_document resolves the kind, filters the domains, sorts their entries by slug and
 * cuts them to the limit. handle_list_domains_json passes its arguments straight to that function.
 * Filter, sort, cut and count have to stay in this order, because the count describes what is
 * left.
 */
#include "velmor/python/cli/domain_listing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/python/request_areas.hpp"
#include "velmor/python/request_warnings.hpp"

namespace velmor::python {
namespace {

// The kinds a listing offers: those that hold built-in domains (a watch area reads, and lists none).
constexpr std::string_view kKindsWithDomains[] = {"country", "region", "metro", "route"};

using core::JsonValue;

// Expects text already trimmed and lower-cased; "Metro" would not match here. "city" and "watch"
// are second spellings, and nullopt becomes the caller's error.
std::optional<products::DomainKind> listing_kind(std::string_view normalised) {
  using K = products::DomainKind;
  if (normalised == "country") return K::Country;
  if (normalised == "region") return K::Region;
  if (normalised == "metro" || normalised == "city") return K::Metro;
  if (normalised == "watch_area" || normalised == "watch") return K::WatchArea;
  if (normalised == "route") return K::Route;
  if (normalised == "other") return K::Other;
  return std::nullopt;
}

// A route has no box of its own; it lists the box around its points.
render::GeoBounds listed_bounds(const products::NamedDomain& domain) {
  if (const auto* area = std::get_if<products::DomainArea>(&domain.geometry)) return area->bounds;
  const auto& points = std::get<products::DomainRoute>(domain.geometry).points;
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // Without points there is no box: bound_value keeps these NaNs out of the document, and
  // points[0] below would read past the end.
  if (points.empty()) return {nan, nan, nan, nan};
  // Seeded from a real position, in the order west, east, south, north: longitudes -100 and -95
  // with latitudes 35 and 40 give {-100, -95, 35, 40}.
  render::GeoBounds b{points[0].lon_deg, points[0].lon_deg, points[0].lat_deg, points[0].lat_deg};
  for (const auto& p : points) {
    b.west = std::min(b.west, p.lon_deg);
    b.east = std::max(b.east, p.lon_deg);
    b.south = std::min(b.south, p.lat_deg);
    b.north = std::max(b.north, p.lat_deg);
  }
  return b;
}

// JSON has no NaN or infinity, so a bound that is not finite becomes a default JsonValue instead
// of a number.
JsonValue bound_value(double v) { return std::isfinite(v) ? JsonValue(v) : JsonValue(); }

JsonValue texts(const std::vector<std::string>& list) {
  JsonValue::Array out;
  for (const auto& t : list) out.emplace_back(t);
  return JsonValue(std::move(out));
}

JsonValue domain_entry(const products::NamedDomain& domain) {
  const render::GeoBounds b = listed_bounds(domain);
  JsonValue entry = JsonValue::object();
  entry.set("bounds", JsonValue(JsonValue::Array{bound_value(b.west), bound_value(b.east), bound_value(b.south),
                                                 bound_value(b.north)}));
  entry.set("groups", texts(domain.groups));
  entry.set("kind", JsonValue(products::domain_kind_text(domain.kind)));
  entry.set("label", JsonValue(domain.label));
  entry.set("slug", JsonValue(domain.slug));
  entry.set("tags", texts(domain.tags));
  return entry;
}

// The view points into `v` and must not outlive it. A value that is no object, or whose slug is no
// text, gives an empty view and so sorts first.
std::string_view slug_of(const JsonValue& v) {
  if (!v.is_object()) return {};
  const JsonValue* slug = v.find("slug");
  return slug != nullptr && slug->is_string() ? std::string_view(slug->as_string()) : std::string_view();
}

}  // namespace

void sort_json_by_slug(std::vector<core::JsonValue>& values) {
  std::stable_sort(values.begin(), values.end(),
                   [](const JsonValue& a, const JsonValue& b) { return slug_of(a) < slug_of(b); });
}

HandlerResult list_domains_document(const std::optional<std::string>& kind, std::optional<std::uint64_t> limit) {
  std::optional<products::DomainKind> wanted;
  if (kind) {
    const std::string normalised = trim_lowercase(*kind);
    wanted = listing_kind(normalised);
    if (!wanted) {
      // Offered: the kinds that hold domains. Every kind that reads is a word it may have meant.
      static constexpr std::string_view kKinds[] = {"country",    "region", "metro", "city",
                                                    "watch_area", "route",  "other"};
      return std::unexpected(HandlerError::value(with_accepted_words(
          "unsupported domain kind '" + echoed_name(normalised) + "'" + did_you_mean_note(normalised, kKinds), "",
          kKindsWithDomains)));
    }
  }
  std::vector<JsonValue> entries;
  for (const products::NamedDomain& domain : products::all_named_domains()) {
    if (!wanted || domain.kind == *wanted) entries.push_back(domain_entry(domain));
  }
  sort_json_by_slug(entries);
  // Cut after sorting, so a limit of 3 keeps the three lowest slugs. The size test keeps resize
  // from padding a short list with empty values; a limit of 0 leaves none.
  if (limit && entries.size() >= *limit) entries.resize(static_cast<std::size_t>(*limit));
  JsonValue document = JsonValue::object();
  // Read before the move below takes `entries` away.
  document.set("count", JsonValue(static_cast<std::uint64_t>(entries.size())));
  document.set("domains", JsonValue(std::move(entries)));
  return document.to_pretty_string();
}

HandlerResult handle_list_domains_json(const ListDomainsArgs& args) {
  return list_domains_document(args.kind, args.limit);
}

namespace cli {

CliResult<ListDomainsOptions> parse_list_domains_options(std::span<const std::string> words) {
  ListDomainsOptions options;
  // take_option_value leaves the index on the value and the loop's ++ steps past it. A repeated
  // option replaces the earlier one; no words leave both fields unset, which lists every domain.
  for (CliWords w{words, 0}; !w.done(); ++w.index) {
    const std::string& word = w.current();
    if (word == "--kind") {
      auto v = take_option_value(w, word);
      if (!v) return std::unexpected(with_accepted_words(std::move(v.error()), "", kKindsWithDomains));
      options.kind = std::move(*v);
    } else if (word == "--limit") {
      auto v = parse_u64_option(w, word);
      if (!v) return std::unexpected(std::move(v.error()));
      options.limit = *v;
    } else {
      static constexpr std::string_view kOptions[] = {"--kind", "--limit"};
      return std::unexpected(unknown_option_text("list-domains", word, kOptions));
    }
  }
  return options;
}

}  // namespace cli
}  // namespace velmor::python
