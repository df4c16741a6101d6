#pragma once
// What the request handlers share about names, places and dates: the forgiving name
// normaliser, the two ways a request names its map area (a domain name, or a bounds list with
// a name), the cache folder used when a request names none, and the run date's intake check.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmor/core/ids.hpp"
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
// or pass bounds=[west,east,south,north]", with "(did you mean `southern_plains`?)" after the
// name when a built-in slug is near it.
std::expected<MapDomain, std::string> lookup_bounded_domain(std::string_view name);

// Exactly four finite numbers west, east, south, north, longitudes within [-180, 360]
// (check_bounds_longitudes), latitudes within [-90, 90] and south below north (west above east
// is a box across the date line). The slug is the name normalised
// by trim_lowercase and must then be a plain file-name word (a-z, 0-9, "_", "-"), since slugs
// end up in output file names.
std::expected<MapDomain, std::string> custom_bounds_domain(std::string_view name, std::span<const double> bounds);

// West and east within -180..360, the longitudes a grid may use: "bounds west -1000 is outside
// -180..360" (`name` and the edge lead the text; without a name, the edge's own key: "west
// -1000 is outside -180..360"). A box beyond them names no place on the
// globe, and would be drawn as the whole grid under the box's label.
std::expected<void, std::string> check_bounds_longitudes(double west, double east, std::string_view name = "bounds");

// The model and source of a request by name, as the model catalogue parses them; a name it does
// not know is refused with the catalogue's text and the names it takes ("unknown model 'hrr'
// (did you mean `hrrr`?); expected one of hrrr, hrrr-ak, ...").
std::expected<core::ModelId, std::string> parse_request_model(std::string_view text);
std::expected<core::SourceId, std::string> parse_request_source(std::string_view text);

// A run date is checked against the calendar first ("invalid cycle date '20261345', expected
// YYYYMMDD", an empty text included), then refused when it is after today's date in UTC ("date
// 20270301 is after today (UTC)"): no server publishes it yet, and the search for it would only
// meet 404s.
std::expected<void, std::string> check_run_date_not_after_today(std::string_view date_yyyymmdd);

// The largest side of an image a request may ask for, in pixels.
inline constexpr std::uint32_t kMaxOutputSidePx = 10000;
// Width and height within 1..kMaxOutputSidePx when given, else "width 100000 px is beyond the
// largest side of 10000 px" (the name is the request's key for the side).
std::expected<void, std::string> check_output_size(std::optional<std::uint32_t> width, std::string_view width_name,
                                                   std::optional<std::uint32_t> height, std::string_view height_name);

// A cycle hour the model runs at, else "gfs has no 03z run; it runs at 00z, 06z, 12z and 18z".
// Hours above 23 are left to the cycle-hour check, and models without listed cycles pass.
std::expected<void, std::string> check_model_runs_cycle(core::ModelId model, std::optional<std::uint8_t> cycle_utc);

// VELMOR_CACHE_DIR when set and not empty (read at every call), else "velmor_outputs/cache".
std::filesystem::path default_cache_root();

}  // namespace velmor::python
