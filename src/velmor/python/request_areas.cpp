#include "velmor/python/request_areas.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "velmor/core/atomic.hpp"
#include "velmor/core/env.hpp"
#include "velmor/core/ids.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/utc_time.hpp"
#include "velmor/models/registry.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/python/request_warnings.hpp"

namespace velmor::python {

std::string trim_lowercase(std::string_view text) {
  std::string out = core::ascii_lower(core::trim_unicode_space(text));
  for (char& c : out) {
    if (c == ' ' || c == '-') c = '_';
  }
  return out;
}

std::expected<void, std::string> check_run_date_not_after_today(std::string_view date_yyyymmdd) {
  // A day the calendar does not have (or an empty text) is told as such, not as a future date.
  if (auto valid = core::parse_cycle_date(date_yyyymmdd); !valid)
    return std::unexpected(with_echoed_name(valid.error().message(), date_yyyymmdd));
  const std::uint64_t nanos = core::unix_nanos_now();
  const core::UtcCivil today =
      core::utc_civil(core::UtcDateTime::from_unix(static_cast<std::int64_t>(nanos / 1000000000), 0));
  // Eight digits compare as the dates they spell.
  if (date_yyyymmdd <= fmt::format("{:04}{:02}{:02}", today.year, today.month, today.day)) return {};
  return std::unexpected(fmt::format("date {} is after today (UTC)", date_yyyymmdd));
}

std::expected<void, std::string> check_output_size(std::optional<std::uint32_t> width, std::string_view width_name,
                                                   std::optional<std::uint32_t> height, std::string_view height_name) {
  for (const auto& [side, name] : {std::pair{width, width_name}, std::pair{height, height_name}}) {
    if (side && *side > kMaxOutputSidePx)
      return std::unexpected(
          fmt::format("{} {} px is beyond the largest side of {} px", name, *side, kMaxOutputSidePx));
  }
  return {};
}

std::expected<void, std::string> check_model_runs_cycle(core::ModelId model, std::optional<std::uint8_t> cycle_utc) {
  if (!cycle_utc || *cycle_utc > 23) return {};
  const auto cycles = models::model_registry_record(model).cycle_hours_utc;
  if (cycles.empty() || std::find(cycles.begin(), cycles.end(), *cycle_utc) != cycles.end()) return {};
  std::string list;
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    if (i > 0) list += i + 1 == cycles.size() ? " and " : ", ";
    list += fmt::format("{:02}z", cycles[i]);
  }
  return std::unexpected(
      fmt::format("{} has no {:02}z run; it runs at {}", core::model_id_slug(model), *cycle_utc, list));
}

std::expected<MapDomain, std::string> lookup_bounded_domain(std::string_view name) {
  const std::string normalised = trim_lowercase(name);
  if (auto domain = products::find_named_domain(normalised)) {
    if (const auto* area = std::get_if<products::DomainArea>(&domain->geometry))
      return MapDomain{domain->slug, area->bounds};
    // A route is drawn over the box around its points.
    const auto& points = std::get<products::DomainRoute>(domain->geometry).points;
    if (!points.empty()) {
      render::GeoBounds box{points[0].lon_deg, points[0].lon_deg, points[0].lat_deg, points[0].lat_deg};
      for (const core::GeoPoint& p : points) {
        box.west = std::min(box.west, p.lon_deg);
        box.east = std::max(box.east, p.lon_deg);
        box.south = std::min(box.south, p.lat_deg);
        box.north = std::max(box.north, p.lat_deg);
      }
      return MapDomain{domain->slug, box};
    }
  }
  auto country = products::find_country_domain(name);
  if (!country) country = products::find_country_domain(normalised);
  if (country) return MapDomain{country->first, country->second};
  // The views below point into the domains, which must outlive the search for a near name.
  const std::vector<products::NamedDomain> domains = products::all_named_domains();
  std::vector<std::string_view> slugs;
  for (const products::NamedDomain& d : domains) slugs.push_back(d.slug);
  std::string refusal = fmt::format("unknown bounded domain '{}'", echoed_name(name));
  if (auto near = nearest_known_word(normalised, slugs)) refusal += fmt::format(" (did you mean `{}`?)", *near);
  return std::unexpected(refusal + "; use velmor list-domains or pass bounds=[west,east,south,north]");
}

std::expected<MapDomain, std::string> custom_bounds_domain(std::string_view name, std::span<const double> bounds) {
  if (bounds.size() != 4) return std::unexpected(std::string("bounds must be [west,east,south,north]"));
  const double west = bounds[0], east = bounds[1], south = bounds[2], north = bounds[3];
  const bool finite = std::isfinite(west) && std::isfinite(east) && std::isfinite(south) && std::isfinite(north);
  if (!finite || north > 90.0 || south < -90.0 || !(south < north)) {
    return std::unexpected(
        std::string("bounds must be finite [west,east,south,north] values with south < north and valid latitudes"));
  }
  if (auto on_globe = check_bounds_longitudes(west, east); !on_globe) return std::unexpected(on_globe.error());
  // A box across the date line has its west edge in the eastern half and its east edge in the
  // western (170, -170). Any other west at or past east is a slip of the order, which would
  // draw the whole grid under the box's label.
  const bool across_date_line = west > 0.0 && east < 0.0;
  if (!(west < east) && !across_date_line) {
    return std::unexpected(fmt::format(
        "bounds west {} is not west of east {}: bounds are [west,east,south,north] with west < east, or west > 0 > "
        "east for a box across the date line",
        west, east));
  }
  std::string slug = trim_lowercase(name);
  if (!core::is_path_safe_slug(slug))
    return std::unexpected(
        fmt::format("domain slug '{}' is not a plain name of a-z, 0-9, '_' and '-'", echoed_name(slug)));
  // The slug names a folder and is a part of every file name, which the file system bounds.
  if (slug.size() > kEchoedNameBytes)
    return std::unexpected(fmt::format("domain slug '{}' is longer than {} characters; a slug names folders and files",
                                       echoed_name(slug), kEchoedNameBytes));
  return MapDomain{std::move(slug), render::GeoBounds{west, east, south, north}};
}

std::expected<void, std::string> check_bounds_longitudes(double west, double east, std::string_view name) {
  for (const auto& [edge, value] : {std::pair{"west", west}, std::pair{"east", east}}) {
    // A value that is no number is left to the finiteness checks, which name all four.
    if (std::isfinite(value) && (value < -180.0 || value > 360.0))
      return std::unexpected(name.empty() ? fmt::format("{} {} is outside -180..360", edge, value)
                                          : fmt::format("{} {} {} is outside -180..360", name, edge, value));
  }
  return {};
}

std::expected<core::ModelId, std::string> parse_request_model(std::string_view text) {
  auto model = core::parse_model_id(text);
  if (model) return *model;
  std::vector<std::string_view> slugs;
  for (std::size_t i = 0; i < core::kModelCount; ++i) slugs.push_back(core::model_id_slug(core::ModelId(i)));
  // The name as the catalogue compared it, trimmed and in lower case.
  const std::string key = core::ascii_lower(core::trim_unicode_space(text));
  return std::unexpected(with_accepted_words(fmt::format("unknown model '{}'", echoed_name(key)), key, slugs));
}

std::expected<core::SourceId, std::string> parse_request_source(std::string_view text) {
  auto source = core::parse_source_id(text);
  if (source) return *source;
  std::vector<std::string_view> slugs;
  for (std::size_t i = 0; i < core::kSourceCount; ++i) slugs.push_back(core::source_id_slug(core::SourceId(i)));
  // The name as the catalogue compared it, trimmed and in lower case.
  const std::string key = core::ascii_lower(core::trim_unicode_space(text));
  return std::unexpected(with_accepted_words(fmt::format("unknown source '{}'", echoed_name(key)), key, slugs));
}

std::filesystem::path default_cache_root() {
  if (auto dir = core::env_text("VELMOR_CACHE_DIR"); dir && !dir->empty()) return std::filesystem::path(*dir);
  return std::filesystem::path("velmor_outputs") / "cache";
}

}  // namespace velmor::python
