/*
 * Supplies named map domains: regions, metros and routes from built-in tables, and countries read
 * from a Natural Earth shapefile with its attribute table. Each source is turned into NamedDomain
 * values with a slug, label, kind, groups and tags, and all_named_domains joins them in a fixed
 * order. For a country, country_from reads the attributes and country_box finds a padded box from
 * the outline, also across the 180 degree meridian. The country list is loaded once and shared by
 * the lookups that are not given a list. Name lookups compare slugified text, while slug lookups
 * compare exactly.
 */
#include "velmor/products/domains/named_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <system_error>

#include "velmor/core/text.hpp"
#include "velmor/core/utf8.hpp"
#include "velmor/render/basemap/basemap_files.hpp"
#include "velmor/render/basemap/dbf.hpp"
#include "velmor/render/basemap/shapefile.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using render::GeoBounds;
using render::wrap_longitude;

constexpr double deg_to_rad = 0.017453292519943295;

// Groups and tags are written as space-separated words.
struct RegionSpec {
  std::string_view slug;
  std::string_view label;
  std::string_view groups;
  std::string_view tags;
  // West, east, south, north, in degrees.
  GeoBounds bounds;
};

// The global box stops short of 180 so that west < east.
constexpr RegionSpec region_table[] = {
    {"global", "Global", "global_region", "global region", {-180.0, 179.999, -90.0, 90.0}},
    {"midwest", "Midwest", "us_region", "us region", {-104.0, -74.0, 28.0, 49.0}},
    {"conus", "CONUS", "us_region", "us region", {-127.0, -66.0, 23.0, 51.5}},
    {"california", "California", "us_region", "us region", {-124.9, -113.8, 31.9, 42.5}},
    {"california_square", "California Square", "us_region", "us region", {-124.9, -113.7, 31.8, 42.7}},
    {"reno_square", "Reno Square", "us_region", "us region", {-123.1, -116.1, 36.1, 43.1}},
    {"southeast", "Southeast", "us_region us_split_region", "us region split", {-96.0, -72.0, 24.0, 38.5}},
    {"southern_plains", "Southern Plains", "us_region us_split_region", "us region split", {-109.0, -90.0, 25.0, 40.5}},
    {"oklahoma", "Oklahoma", "us_region us_split_region", "us region split", {-103.75, -93.5, 32.75, 38.25}},
    {"northeast", "Northeast", "us_region us_split_region", "us region split", {-84.5, -65.0, 36.0, 48.5}},
    {"great_lakes", "Great Lakes", "us_region us_split_region", "us region split", {-97.5, -72.0, 39.0, 50.5}},
    {"pacific_northwest", "Pacific Northwest", "us_split_region", "us region split", {-125.0, -110.0, 41.0, 49.5}},
    {"california_southwest",
     "California / Southwest",
     "us_split_region",
     "us region split",
     {-125.0, -108.0, 31.0, 41.5}},
    {"rockies_high_plains", "Rockies / High Plains", "us_split_region", "us region split", {-112.0, -96.0, 37.0, 49.5}},
};

// Every metro row is 1.9 degrees half height (PlaceSpec's default). The populations, here and in
// the place tables, are the 2020 Census counts of the incorporated city (of a consolidated
// city-county, its balance); the two rows named after an area count their biggest city (San
// Francisco, Dallas).
constexpr PlaceSpec metro_table[] = {
    {"al_birmingham", "Birmingham, AL", 33.52, -86.8, 200733},
    {"az_phoenix", "Phoenix, AZ", 33.45, -112.07, 1608139},
    {"ar_little_rock", "Little Rock, AR", 34.75, -92.29, 202591},
    {"ca_los_angeles", "Los Angeles, CA", 34.05, -118.24, 3898747},
    {"ca_san_francisco_bay", "San Francisco Bay, CA", 37.8, -122.27, 873965},
    {"ca_sacramento", "Sacramento, CA", 38.58, -121.49, 524943},
    {"ca_san_diego", "San Diego, CA", 32.72, -117.16, 1386932},
    {"co_denver", "Denver, CO", 39.74, -104.99, 715522},
    {"ct_hartford", "Hartford, CT", 41.77, -72.67, 121054},
    {"de_wilmington", "Wilmington, DE", 39.74, -75.55, 70898},
    {"dc_washington", "Washington, DC", 38.91, -77.04, 689545},
    {"fl_miami", "Miami, FL", 25.76, -80.19, 442241},
    {"fl_tampa", "Tampa, FL", 27.95, -82.46, 384959},
    {"fl_orlando", "Orlando, FL", 28.54, -81.38, 307573},
    {"ga_atlanta", "Atlanta, GA", 33.75, -84.39, 498715},
    {"id_boise", "Boise, ID", 43.62, -116.2, 235684},
    {"il_chicago", "Chicago, IL", 41.88, -87.63, 2746388},
    {"in_indianapolis", "Indianapolis, IN", 39.77, -86.16, 887642},
    {"ia_des_moines", "Des Moines, IA", 41.59, -93.62, 214133},
    {"ks_wichita", "Wichita, KS", 37.69, -97.34, 397532},
    {"ky_louisville", "Louisville, KY", 38.25, -85.76, 633045},
    {"la_new_orleans", "New Orleans, LA", 29.95, -90.07, 383997},
    {"me_portland", "Portland, ME", 43.66, -70.26, 68408},
    {"md_baltimore", "Baltimore, MD", 39.29, -76.61, 585708},
    {"ma_boston", "Boston, MA", 42.36, -71.06, 675647},
    {"mi_detroit", "Detroit, MI", 42.33, -83.05, 639111},
    {"mn_minneapolis", "Minneapolis, MN", 44.98, -93.27, 429954},
    {"ms_jackson", "Jackson, MS", 32.3, -90.18, 153701},
    {"mo_st_louis", "St. Louis, MO", 38.63, -90.2, 301578},
    {"mt_billings", "Billings, MT", 45.78, -108.5, 117116},
    {"ne_omaha", "Omaha, NE", 41.26, -95.94, 486051},
    {"nv_las_vegas", "Las Vegas, NV", 36.17, -115.14, 641903},
    {"nv_reno", "Reno, NV", 39.53, -119.81, 264165},
    {"nh_manchester", "Manchester, NH", 42.99, -71.45, 115644},
    {"nj_newark", "Newark, NJ", 40.74, -74.17, 311549},
    {"nm_albuquerque", "Albuquerque, NM", 35.08, -106.65, 564559},
    {"ny_new_york_city", "New York City, NY", 40.71, -74.0, 8804190},
    {"nc_charlotte", "Charlotte, NC", 35.23, -80.84, 874579},
    {"nd_fargo", "Fargo, ND", 46.88, -96.79, 125990},
    {"oh_columbus", "Columbus, OH", 39.96, -82.99, 905748},
    {"ok_oklahoma_city", "Oklahoma City, OK", 35.47, -97.52, 681054},
    {"or_portland", "Portland, OR", 45.52, -122.68, 652503},
    {"pa_philadelphia", "Philadelphia, PA", 39.95, -75.17, 1603797},
    {"ri_providence", "Providence, RI", 41.82, -71.41, 190934},
    {"sc_charleston", "Charleston, SC", 32.78, -79.93, 150227},
    {"sd_sioux_falls", "Sioux Falls, SD", 43.55, -96.73, 192517},
    {"tn_nashville", "Nashville, TN", 36.16, -86.78, 689447},
    {"tx_dallas_fort_worth", "Dallas-Fort Worth, TX", 32.9, -97.04, 1304379},
    {"tx_houston", "Houston, TX", 29.76, -95.37, 2304580},
    {"tx_austin", "Austin, TX", 30.27, -97.74, 961855},
    {"tx_san_antonio", "San Antonio, TX", 29.42, -98.49, 1434625},
    {"ut_salt_lake_city", "Salt Lake City, UT", 40.76, -111.89, 199723},
    {"vt_burlington", "Burlington, VT", 44.48, -73.21, 44743},
    {"va_richmond", "Richmond, VA", 37.54, -77.44, 226610},
    {"wa_seattle", "Seattle, WA", 47.61, -122.33, 737015},
    {"wv_charleston", "Charleston, WV", 38.35, -81.63, 48864},
    {"wi_milwaukee", "Milwaukee, WI", 43.04, -87.91, 577222},
    {"wy_cheyenne", "Cheyenne, WY", 41.14, -104.82, 65132},
};

// The end points are given as latitude, then longitude.
struct RouteSpec {
  std::string_view slug;
  std::string_view label;
  core::GeoPoint start;
  core::GeoPoint end;
};

constexpr RouteSpec route_table[] = {
    {"amarillo_chicago", "Amarillo to Chicago", {35.222, -101.8313}, {41.8781, -87.6298}},
    {"kansas_city_chicago", "Kansas City to Chicago", {39.0997, -94.5786}, {41.8781, -87.6298}},
    {"san_francisco_tahoe", "San Francisco to Tahoe", {37.8044, -122.2712}, {38.9399, -119.9772}},
    {"sacramento_reno", "Sacramento to Reno", {38.5816, -121.4944}, {39.5296, -119.8138}},
    {"los_angeles_mojave", "Los Angeles to Mojave", {34.0522, -118.2437}, {35.0525, -118.1739}},
    {"san_diego_imperial", "San Diego to Imperial", {32.7157, -117.1611}, {32.792, -115.5631}},
};

// The two group names are added whole, while the tag texts are split at spaces, so a second word
// in a group constant would not become a second group.
constexpr std::string_view route_group = "cross_section_proof_route";
constexpr std::string_view route_tags = "route cross_section fixed";
constexpr std::string_view metro_group = "us_major_metro";
constexpr std::string_view metro_tags = "us metro major";

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    // When no space is left, find gives npos and the minimum turns it into the end of the text,
    // which closes the last word.
    const std::size_t j = std::min(text.find(' ', i), text.size());
    // Skips the empty pieces that leading or repeated spaces would give.
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

void push_words(std::vector<std::string>& list, std::string_view text) {
  for (const std::string& w : words(text)) push_unique_text(list, w);
}

// Four units wide for every three high in ground distance; the cosine floor
// keeps boxes near the poles from growing without bound.
GeoBounds metro_bounds(double lat, double lon) {
  // 1.9 * 4 / 3 = 2.5333 is the half width in degrees at the equator; dividing by the cosine keeps
  // the ground distance as meridians converge. At 60 degrees the cosine is 0.5 and the half width
  // about 5.07. The floor of 0.25 takes over beyond about 75.5 degrees and caps it at about 10.13.
  const double w = 2.533333333333333 / std::max(std::fabs(std::cos(lat * deg_to_rad)), 0.25);
  return {lon - w, lon + w, lat - 1.9, lat + 1.9};
}

// A route has no box, so callers must handle an empty result.
std::optional<GeoBounds> area_bounds(const NamedDomain& d) {
  if (const auto* area = std::get_if<DomainArea>(&d.geometry)) return area->bounds;
  return std::nullopt;
}

}  // namespace

// These texts are also what parse_domain_kind accepts, so changing one changes the accepted input
// too.
std::string_view domain_kind_text(DomainKind kind) {
  switch (kind) {
    case DomainKind::Country:
      return "country";
    case DomainKind::Metro:
      return "metro";
    case DomainKind::Region:
      return "region";
    case DomainKind::WatchArea:
      return "watch_area";
    case DomainKind::Route:
      return "route";
    case DomainKind::Other:
      return "other";
  }
  // Reached only by a value outside the listed enumerators.
  return "other";
}

std::optional<DomainKind> parse_domain_kind(std::string_view text) {
  // Compares with domain_kind_text, so the spellings are kept in one place; a new kind must be
  // added to this list as well as to the switch. The match is case-sensitive.
  for (auto k : {DomainKind::Country, DomainKind::Metro, DomainKind::Region, DomainKind::WatchArea, DomainKind::Route,
                 DomainKind::Other})
    if (text == domain_kind_text(k)) return k;
  // A second accepted spelling; output keeps the underscore.
  if (text == "watch-area") return DomainKind::WatchArea;
  return std::nullopt;
}

NamedDomain new_named_domain(std::string_view slug, std::string_view label, DomainKind kind, const GeoBounds& bounds) {
  NamedDomain d;
  // The anchor starts empty, and so do the tags and groups; callers fill in what they have.
  d.geometry = DomainArea{std::nullopt, bounds};
  d.slug = slug;
  d.label = label;
  d.kind = kind;
  return d;
}

// Replaces the old tags instead of adding to them; duplicates are dropped and the first occurrence
// keeps its place.
void set_domain_tags(NamedDomain& domain, std::span<const std::string> tags) {
  domain.tags.clear();
  for (const std::string& t : tags) push_unique_text(domain.tags, t);
}

void push_unique_text(std::vector<std::string>& list, std::string_view text) {
  // A linear search, which suits the handful of words per domain and keeps the order in which they
  // were added.
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

// The table has static storage, so the span stays valid for the whole run.
std::span<const PlaceSpec> major_places() { return metro_table; }

std::vector<NamedDomain> region_domains() {
  std::vector<NamedDomain> out;
  out.reserve(std::size(region_table));
  for (const RegionSpec& r : region_table) {
    NamedDomain d = new_named_domain(r.slug, r.label, DomainKind::Region, r.bounds);
    set_domain_tags(d, words(r.tags));
    push_words(d.groups, r.groups);
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<NamedDomain> metro_domains() {
  std::vector<NamedDomain> out;
  out.reserve(std::size(metro_table));
  for (const PlaceSpec& m : metro_table) {
    NamedDomain d = new_named_domain(m.slug, m.label, DomainKind::Metro, metro_bounds(m.lat, m.lon));
    // new_named_domain stores a DomainArea, so this get cannot throw. The anchor is the city
    // itself, the middle of the box.
    std::get<DomainArea>(d.geometry).anchor = core::GeoPoint{m.lat, m.lon};
    set_domain_tags(d, words(metro_tags));
    push_unique_text(d.groups, metro_group);
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<NamedDomain> route_domains() {
  std::vector<NamedDomain> out;
  out.reserve(std::size(route_table));
  for (const RouteSpec& r : route_table) {
    // Built by hand because new_named_domain makes an area with bounds, while a route holds just
    // its two end points.
    NamedDomain d;
    d.geometry = DomainRoute{{r.start, r.end}};
    d.slug = r.slug;
    d.label = r.label;
    d.kind = DomainKind::Route;
    set_domain_tags(d, words(route_tags));
    push_unique_text(d.groups, route_group);
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<NamedDomain> country_domains() {
  // Built once; concurrent first callers wait for the one that builds it.
  static const std::vector<NamedDomain> countries = load_country_domains();
  // Returns a copy, so callers may change or move from it. An empty result of the first load is
  // kept as well: data files that appear later are not picked up by the running process.
  return countries;
}

std::vector<NamedDomain> all_named_domains() { return all_named_domains(country_domains()); }

// Takes the list by value so that a temporary can be moved in. The order is countries, regions,
// metros, routes, and it decides which entry find_named_domain returns if a slug occurs twice.
std::vector<NamedDomain> all_named_domains(std::vector<NamedDomain> countries) {
  std::vector<NamedDomain> out = std::move(countries);
  auto append = [&](std::vector<NamedDomain> list) {
    out.insert(out.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  };
  append(region_domains());
  append(metro_domains());
  append(route_domains());
  return out;
}

std::optional<NamedDomain> find_named_domain(std::string_view slug) {
  // The loop runs over a temporary list that lives until the loop ends, so the match can be moved
  // out of it. Each call builds the full list; for many lookups it is cheaper to keep one list.
  for (NamedDomain& d : all_named_domains())
    if (d.slug == slug) return std::move(d);
  return std::nullopt;
}

std::optional<NamedDomain> find_country_match(std::string_view query) {
  return find_country_match(query, country_domains());
}

std::optional<NamedDomain> find_country_match(std::string_view query, std::span<const NamedDomain> countries) {
  // Query and candidates go through the same normalisation, so case, spaces and punctuation do not
  // matter.
  const std::string key = slugify_name(query);
  // A query of punctuation only has no key; without this test it would match any name that also
  // normalises to nothing.
  if (key.empty()) return std::nullopt;
  auto tag_matches = [&](const std::string& tag) {
    // Only the part after the last colon is compared, so "US" finds the tag "iso_a2:us" and "USA"
    // finds "iso_a3:usa". A tag without a colon is compared whole.
    const std::size_t colon = tag.rfind(':');
    const std::string_view tail =
        colon == std::string::npos ? std::string_view(tag) : std::string_view(tag).substr(colon + 1);
    return slugify_name(tail) == key;
  };
  // The first country that matches in any of the three ways wins, so the order of the list settles
  // ties.
  for (const NamedDomain& c : countries) {
    if (slugify_name(c.slug) == key || slugify_name(c.label) == key ||
        std::any_of(c.tags.begin(), c.tags.end(), tag_matches))
      return c;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, GeoBounds>> find_country_domain(std::string_view query) {
  return find_country_domain(query, country_domains());
}

std::optional<std::pair<std::string, GeoBounds>> find_country_domain(std::string_view query,
                                                                     std::span<const NamedDomain> countries) {
  auto match = find_country_match(query, countries);
  if (!match) return std::nullopt;
  // A list passed in by a caller may hold a route, which has no bounds and gives no result.
  const auto bounds = area_bounds(*match);
  if (!bounds) return std::nullopt;
  // The bounds were copied out beforehand, so the slug can be moved from the match.
  return std::pair{std::move(match->slug), *bounds};
}

// Keeps ASCII letters, lowercased, and digits, and turns each run of other characters into one
// underscore, with none at either end: "St. Louis, MO" gives "st_louis_mo".
std::string slugify_name(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Decoding whole code points, which moves i forward, makes an accented letter count as one
    // character: "Côte" gives "c_te".
    const char32_t c = core::utf8_next(text, i);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      out.push_back(char(c));
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(char(c - 'A' + 'a'));
    } else if (!out.empty() && out.back() != '_') {
      out.push_back('_');
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// ---- countries ----------------------------------------------------------------

std::optional<std::string> first_text_field(const render::DbfRecord& record, std::span<const std::string_view> names) {
  // The names are tried in order of preference. A missing field, a blank one and the text "-99"
  // are passed over alike, so the next name gets its turn.
  for (std::string_view name : names) {
    const auto text = record.text(name);
    if (!text) continue;
    const std::string_view value = core::trim_unicode_space(*text);
    if (!value.empty() && value != "-99") return std::string(value);
  }
  return std::nullopt;
}

// Points are longitude, then latitude. The result is a padded box at least 3 degrees wide, with
// its centre as the anchor; no points give no box.
std::optional<CountryBox> country_box(std::span<const std::pair<double, double>> points) {
  if (points.empty()) return std::nullopt;
  double south0 = points.front().second, north0 = south0;
  std::vector<double> lons;
  lons.reserve(points.size());
  for (const auto& [x, y] : points) {
    south0 = std::min(south0, y);
    north0 = std::max(north0, y);
    // Brings the longitudes onto one turn of the circle, which the sorting and the gap search
    // below rely on.
    lons.push_back(wrap_longitude(x));
  }
  std::sort(lons.begin(), lons.end());
  // Nearly equal longitudes are merged, keeping the first of each group.
  lons.erase(std::unique(lons.begin(), lons.end(), [](double kept, double v) { return std::fabs(v - kept) <= 1e-9; }),
             lons.end());

  // The country runs eastward from just after its widest empty stretch of
  // longitude to just before it.
  double west0 = lons.front(), east0 = lons.front();
  if (lons.size() > 1) {
    const std::size_t n = lons.size();
    std::size_t best = 0;
    double widest = -1.0;
    for (std::size_t i = 0; i < n; ++i) {
      // The last gap closes the circle from the easternmost longitude back to the first. For -179,
      // -170, 170, 178 the gaps are 9, 340, 8 and 3, so the country runs from 170 to -170 across
      // the 180 degree meridian.
      const double gap = i + 1 < n ? lons[i + 1] - lons[i] : lons[0] + 360.0 - lons[n - 1];
      // The strict comparison keeps the first of equal gaps, and the start value of -1 makes sure
      // that one is chosen.
      if (gap > widest) {
        widest = gap;
        best = i;
      }
    }
    west0 = best + 1 < n ? lons[best + 1] : lons[0];
    east0 = lons[best];
  }

  GeoBounds b;
  // An east end below the west end means a crossing, so a full turn is added: from 170 to -170 the
  // span is 190 - 170 = 20.
  const double span = std::clamp((east0 < west0 ? east0 + 360.0 : east0) - west0, 0.0, 360.0);
  // Six percent of the span on each side, at least 0.6 and at most 6 degrees: a span of 20 gets
  // 1.2.
  const double pad = std::clamp(span * 0.06, 0.6, 6.0);
  // Once the padding leaves under about a degree free, wrapped edges could meet or pass each other
  // and describe a sliver. A span of 350 with a pad of 6 makes 362 and takes the full circle.
  const bool all_longitudes = !(span + 2.0 * pad < 359.0);
  if (all_longitudes) {
    b.west = -180.0;
    b.east = 180.0;
  } else {
    // After wrapping, west can be greater than east, which is how a box across the 180 degree
    // meridian is written: 170 to -170 with a pad of 1.2 gives 168.8 to -168.8.
    b.west = wrap_longitude(west0 - pad);
    b.east = wrap_longitude(east0 + pad);
  }
  const double lpad = std::clamp(std::max(north0 - south0, 0.0) * 0.06, 0.6, 6.0);
  // The limits keep the padded box half a degree away from the poles.
  b.south = std::max(south0 - lpad, -89.5);
  b.north = std::min(north0 + lpad, 89.5);

  if (!all_longitudes) {
    const double w = wrap_longitude(b.west), e = wrap_longitude(b.east);
    const double e2 = e < w ? e + 360.0 : e;
    // Small countries are widened about their centre: a span of 1 degree with a pad of 0.6 on each
    // side is 2.2 wide and becomes 3.
    if (std::clamp(e2 - w, 0.0, 360.0) < 3.0) {
      const double c = wrap_longitude((e2 + w) * 0.5);
      b.west = wrap_longitude(c - 1.5);
      b.east = wrap_longitude(c + 1.5);
    }
  }
  if (b.north - b.south < 3.0) {
    // The same minimum for the height. Close to a pole the limit of 89.5 comes first, so a centre
    // at 89 gives 87.5 to 89.5, only 2 degrees.
    const double c = std::clamp((b.north + b.south) * 0.5, -89.0, 89.0);
    b.south = std::max(c - 1.5, -89.5);
    b.north = std::min(c + 1.5, 89.5);
  }
  // Unwinds a crossing before averaging: 168.8 and -168.8 have their middle at 180, where the
  // plain mean would give 0.
  const double east2 = b.east < b.west ? b.east + 360.0 : b.east;
  return CountryBox{b, core::GeoPoint{(b.south + b.north) * 0.5, wrap_longitude((east2 + b.west) * 0.5)}};
}

namespace {

// In each list the preferred field comes first and the later ones stand in when it is blank or
// "-99".
constexpr std::string_view code3_fields[] = {"ISO_A3", "ADM0_A3", "SOV_A3"};
constexpr std::string_view code2_fields[] = {"ISO_A2", "ISO_A2_EH"};
constexpr std::string_view name_fields[] = {"NAME_LONG", "ADMIN", "NAME"};
constexpr std::string_view continent_fields[] = {"CONTINENT"};

// The country of one record, or nothing when it lacks what a domain needs.
std::optional<NamedDomain> country_from(const render::ShapeRecord& shape, const render::DbfRecord& attrs) {
  const auto code3 = first_text_field(attrs, code3_fields);
  const auto name = first_text_field(attrs, name_fields);
  // Code and name are both required, since they become the slug and the label; the two-letter code
  // and the continent are optional.
  if (!code3 || !name) return std::nullopt;
  const std::string slug = core::ascii_lower(*code3);
  // The slug names output files: only a plain file-name word is taken.
  if (!core::is_path_safe_slug(slug)) return std::nullopt;

  // Records with any other kind of shape, an empty one included, are left out.
  const auto* polygon = std::get_if<render::PolygonShape<render::ShapePoint>>(&shape);
  if (polygon == nullptr) return std::nullopt;
  // The points of all rings are pooled, so islands and distant parts widen the box too. Non-finite
  // coordinates are dropped because they would spoil the sorting and the minimum and maximum.
  std::vector<std::pair<double, double>> points;
  for (const auto& ring : polygon->rings)
    for (const auto& p : ring.points)
      if (std::isfinite(p.x) && std::isfinite(p.y)) points.emplace_back(p.x, p.y);
  const auto box = country_box(points);
  if (!box) return std::nullopt;

  NamedDomain d = new_named_domain(slug, *name, DomainKind::Country, box->bounds);
  std::get<DomainArea>(d.geometry).anchor = box->anchor;
  push_unique_text(d.groups, "country");
  // The prefixed codes are what lets find_country_match find a country by its ISO code.
  std::vector<std::string> tags{"country", "global", "admin0", "iso_a3:" + slug};
  if (const auto code2 = first_text_field(attrs, code2_fields)) tags.push_back("iso_a2:" + core::ascii_lower(*code2));
  if (const auto continent = first_text_field(attrs, continent_fields))
    tags.push_back("continent:" + slugify_name(*continent));
  set_domain_tags(d, tags);
  return d;
}

}  // namespace

std::vector<NamedDomain> load_country_domains() {
  const auto folder = render::find_basemap_file(render::natural_earth_110m_folder);
  if (!folder) return {};
  return load_country_domains(*folder / render::countries_110m_file);
}

// Missing or unreadable files give an empty list instead of an error, so the other domains remain
// available without the country data.
std::vector<NamedDomain> load_country_domains(const fs::path& shp_path) {
  const fs::path dbf_path = render::dbf_path_beside(shp_path);
  std::error_code ec;
  if (!fs::is_regular_file(dbf_path, ec)) return {};
  auto reader = render::open_shapefile(shp_path);
  if (!reader) return {};
  auto table = render::DbfTable::open(dbf_path);
  if (!table) return {};

  std::vector<NamedDomain> out;
  // The pass reads through the reader, which must therefore outlive it.
  render::ShapePass pass(*reader);
  // The counter advances for skipped and failed shapes too, because attribute record i belongs to
  // shape i; counting only accepted countries would pair outlines with the wrong names.
  for (std::size_t i = 0;; ++i) {
    auto shape = pass.next();
    if (!shape) {
      // With an index the failed entry is used up and the pass goes on;
      // without one the pass would stay on the same bytes, so it ends here.
      if (reader->index()) continue;
      break;
    }
    // A successful read that holds no shape marks the end of the file.
    if (!*shape) break;
    auto attrs = table->record(i);
    if (!attrs) continue;
    auto country = country_from(**shape, *attrs);
    if (!country) continue;
    // Several records can carry the same code; the first one is kept so that slugs stay unique
    // within the list.
    const bool seen =
        std::any_of(out.begin(), out.end(), [&](const NamedDomain& d) { return d.slug == country->slug; });
    if (!seen) out.push_back(std::move(*country));
  }
  // Sorting by the unique slugs makes the order independent of the order in the file, and with it
  // the first match of the country lookups.
  std::sort(out.begin(), out.end(), [](const NamedDomain& a, const NamedDomain& b) { return a.slug < b.slug; });
  return out;
}

}  // namespace velmor::products
