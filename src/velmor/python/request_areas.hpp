#pragma once
// What the request handlers share about names, places and dates: the forgiving name
// normaliser, the two ways a request names its map area (a domain name, or a bounds list with
// a name), the cache folder used when a request names none, and the run date's intake check.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "velmor/render/projection/projection.hpp"

namespace velmor::python {

// One map area of a run: a built-in domain, a country, or a custom box.
struct MapDomain {
  std::string slug;
  render::GeoBounds bounds;
};

// Unicode white space trimmed at both ends, ASCII letters lower-cased, then every space and
// hyphen turned into "_"; everything else unchanged. " Major And-Aux " gives "major_and_aux".
std::string trim_lowercase(std::string_view text);

// A built-in domain whose slug is the normalised name, else a country named by the name as
// given or normalised; else "unknown bounded domain '<name as given>'; use velmor list-domains
// or pass bounds=[west,east,south,north]".
std::expected<MapDomain, std::string> lookup_bounded_domain(std::string_view name);

// Exactly four finite numbers west, east, south, north, latitudes within [-90, 90] and south
// below north (west above east is a box across the date line). The slug is the name normalised
// by trim_lowercase and must then be a plain file-name word (a-z, 0-9, "_", "-"), since slugs
// end up in output file names.
std::expected<MapDomain, std::string> custom_bounds_domain(std::string_view name, std::span<const double> bounds);

// A run date of eight digits after today's date in UTC is refused ("date 20270301 is after
// today (UTC)"): no server publishes it yet, and the search for it would only meet 404s. Other
// texts are left to the cycle checks.
std::expected<void, std::string> check_run_date_not_after_today(std::string_view date_yyyymmdd);

// VELMOR_CACHE_DIR when set and not empty (read at every call), else "velmor_outputs/cache".
std::filesystem::path default_cache_root();

}  // namespace velmor::python
