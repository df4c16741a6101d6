#pragma once
// The list of built-in map domains (countries, regions, metros and cross-section routes) with
// slug, label, kind, groups, tags and bounds, optionally of one kind and cut to a count.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor/core/json.hpp"
#include "velmor/python/bridge.hpp"
#include "velmor/python/cli/option_values.hpp"

namespace velmor::python {

// Sorts by each value's "slug" text, byte by byte and stably; a value without a text slug
// sorts as "".
void sort_json_by_slug(std::vector<core::JsonValue>& values);

struct ListDomainsOptions {
  std::optional<std::string> kind;  // as typed; the listing checks it
  std::optional<std::uint64_t> limit;
  bool operator==(const ListDomainsOptions&) const = default;
};

// The document, or ValueError "unsupported domain kind '{}'" (the kind after trim_lowercase).
HandlerResult list_domains_document(const std::optional<std::string>& kind, std::optional<std::uint64_t> limit);

// list_domains_json(kind=None, limit=None)
struct ListDomainsArgs {
  std::optional<std::string> kind;
  std::optional<std::uint64_t> limit;
};
HandlerResult handle_list_domains_json(const ListDomainsArgs& args);

namespace cli {
CliResult<ListDomainsOptions> parse_list_domains_options(std::span<const std::string> words);
}  // namespace cli

}  // namespace velmor::python
