/*
 * Checks named map domains: built-in regions, metros and routes, and countries whose boxes are
 * computed from shapefile outlines. Tests of the built-in tables pass an empty country list, so
 * their counts and positions don't depend on basemap data. Country tests build up from country_box
 * on bare points, through the committed 110 m file, to a small generated fixture that is copied
 * and damaged. Boxes are written west, east, south, north, but a GeoPoint is latitude then
 * longitude. West greater than east means the box crosses the date line.
 */
#include "velmor/products/domains/named_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../render/basemap_test_fixtures.hpp"
#include "velmor/render/basemap/dbf.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using render::GeoBounds;
using render::test::ScratchDir;

// Compares edge by edge without normalising longitudes, so -180 and 180 count as different
// although they are the same meridian. The text in what names the table row when a check fails.
void expect_box(const GeoBounds& got, const GeoBounds& want, const std::string& what, double tol = 1e-6) {
  EXPECT_NEAR(got.west, want.west, tol) << what;
  EXPECT_NEAR(got.east, want.east, tol) << what;
  EXPECT_NEAR(got.south, want.south, tol) << what;
  EXPECT_NEAR(got.north, want.north, tol) << what;
}

// Holds only for regions, metros and countries: std::get throws std::bad_variant_access if the
// geometry is a DomainRoute. The reference points into d, so d must outlive it.
const DomainArea& area_of(const NamedDomain& d) { return std::get<DomainArea>(d.geometry); }

std::vector<std::string> slugs_of(const std::vector<NamedDomain>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.slug);
  return out;
}

// Returns a pointer into the list, or nullptr when no slug matches, so the list must stay alive
// and unchanged while the result is used.
const NamedDomain* by_slug(const std::vector<NamedDomain>& list, std::string_view slug) {
  for (const auto& d : list)
    if (d.slug == slug) return &d;
  return nullptr;
}

// VELMOR_SOURCE_DIR must be defined by the build as a string literal; the fixture command further
// down joins it to neighbouring literals.
const fs::path committed_countries =
    fs::path(VELMOR_SOURCE_DIR) / "assets" / "basemap" / "natural_earth_110m" / "ne_110m_admin_0_countries.shp";

// ---- built-in domains -------------------------------------------------------------

TEST(BuiltInDomains, TablesInOrder) {
  // The explicit empty list leaves out countries, which would otherwise come first and shift every
  // index below. What remains is 14 regions, 58 metros and 6 routes, 78 in all.
  const auto all = all_named_domains(std::vector<NamedDomain>{});
  ASSERT_EQ(all.size(), 78u);
  const auto slugs = slugs_of(all);
  // Regions, then metros, then routes, each in table order.
  EXPECT_EQ(std::vector<std::string>(slugs.begin(), slugs.begin() + 14),
            (std::vector<std::string>{"global", "midwest", "conus", "california", "california_square", "reno_square",
                                      "southeast", "southern_plains", "oklahoma", "northeast", "great_lakes",
                                      "pacific_northwest", "california_southwest", "rockies_high_plains"}));
  EXPECT_EQ(slugs[14], "al_birmingham");
  EXPECT_EQ(slugs[14 + 36], "ny_new_york_city");
  // Index 14 + 57 = 71 is the last metro, so the routes start at 72. Adding a region or metro
  // moves these offsets and the limits in the kind loop.
  EXPECT_EQ(slugs[14 + 57], "wy_cheyenne");
  EXPECT_EQ(std::vector<std::string>(slugs.begin() + 72, slugs.end()),
            (std::vector<std::string>{"amarillo_chicago", "kansas_city_chicago", "san_francisco_tahoe",
                                      "sacramento_reno", "los_angeles_mojave", "san_diego_imperial"}));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const DomainKind want = i < 14 ? DomainKind::Region : i < 72 ? DomainKind::Metro : DomainKind::Route;
    EXPECT_EQ(all[i].kind, want) << all[i].slug;
  }
}

TEST(BuiltInDomains, Boxes) {
  struct Case {
    std::string_view slug;
    GeoBounds box;
  };
  // The New York row shows the metro rule: 40.71 plus and minus 1.9 gives 38.81 to 42.61. The half
  // width is 1.9 * 4/3 = 2.5333, divided by cos(40.71) = 0.758 to give 3.342 degrees of longitude
  // around -74. Seattle lies further north, so its box spans more degrees.
  const Case cases[] = {
      {"global", {-180.0, 179.999, -90.0, 90.0}},
      {"conus", {-127.0, -66.0, 23.0, 51.5}},
      {"oklahoma", {-103.75, -93.5, 32.75, 38.25}},
      {"rockies_high_plains", {-112.0, -96.0, 37.0, 49.5}},
      // Metros: 1.9 degrees half height, four wide for three high on the ground.
      {"ny_new_york_city", {-77.342038, -70.657962, 38.81, 42.61}},
      {"wa_seattle", {-126.087688, -118.572312, 45.71, 49.51}},
  };
  const auto all = all_named_domains(std::vector<NamedDomain>{});
  for (const auto& c : cases) {
    const NamedDomain* d = by_slug(all, c.slug);
    ASSERT_NE(d, nullptr) << c.slug;
    expect_box(area_of(*d).bounds, c.box, std::string(c.slug));
  }
  const NamedDomain& nyc = *by_slug(all, "ny_new_york_city");
  EXPECT_EQ(nyc.label, "New York City, NY");
  // The anchor is optional: a metro keeps the city point its box was built around, while conus, a
  // plain box, has none.
  EXPECT_EQ(area_of(nyc).anchor, (core::GeoPoint{40.71, -74.0}));
  EXPECT_FALSE(area_of(*by_slug(all, "conus")).anchor);
}

TEST(BuiltInDomains, GroupsTagsAndRoutes) {
  const auto all = all_named_domains(std::vector<NamedDomain>{});
  const NamedDomain& split = *by_slug(all, "southeast");
  EXPECT_EQ(split.label, "Southeast");
  EXPECT_EQ(split.groups, (std::vector<std::string>{"us_region", "us_split_region"}));
  EXPECT_EQ(split.tags, (std::vector<std::string>{"us", "region", "split"}));
  EXPECT_EQ(by_slug(all, "global")->groups, std::vector<std::string>{"global_region"});
  EXPECT_EQ(by_slug(all, "california_southwest")->label, "California / Southwest");

  const NamedDomain& metro = *by_slug(all, "tx_dallas_fort_worth");
  EXPECT_EQ(metro.label, "Dallas-Fort Worth, TX");
  EXPECT_EQ(metro.groups, std::vector<std::string>{"us_major_metro"});
  EXPECT_EQ(metro.tags, (std::vector<std::string>{"us", "metro", "major"}));

  const NamedDomain& route = *by_slug(all, "amarillo_chicago");
  EXPECT_EQ(route.label, "Amarillo to Chicago");
  EXPECT_EQ(route.groups, std::vector<std::string>{"cross_section_proof_route"});
  EXPECT_EQ(route.tags, (std::vector<std::string>{"route", "cross_section", "fixed"}));
  ASSERT_TRUE(std::holds_alternative<DomainRoute>(route.geometry));
  EXPECT_EQ(std::get<DomainRoute>(route.geometry).points,
            (std::vector<core::GeoPoint>{{35.222, -101.8313}, {41.8781, -87.6298}}));
}

TEST(BuiltInDomains, KindTexts) {
  const std::pair<DomainKind, std::string_view> kinds[] = {
      {DomainKind::Country, "country"},      {DomainKind::Metro, "metro"}, {DomainKind::Region, "region"},
      {DomainKind::WatchArea, "watch_area"}, {DomainKind::Route, "route"}, {DomainKind::Other, "other"}};
  // Each kind must survive the trip to text and back. Parsing also takes the hyphen spelling of
  // watch_area, but it is case-sensitive, so "Metro" gives no value.
  for (auto [kind, text] : kinds) {
    EXPECT_EQ(domain_kind_text(kind), text);
    EXPECT_EQ(parse_domain_kind(text), kind);
  }
  EXPECT_EQ(parse_domain_kind("watch-area"), DomainKind::WatchArea);
  EXPECT_FALSE(parse_domain_kind("Metro"));
}

TEST(BuiltInDomains, TagsKeepTheirFirstPosition) {
  NamedDomain d = new_named_domain("x", "X", DomainKind::Other, {1, 2, 3, 4});
  d.tags = {"old"};
  // Setting tags replaces the old list, so "old" disappears, and the second "us" is dropped
  // without moving the first.
  set_domain_tags(d, std::vector<std::string>{"us", "metro", "us"});
  EXPECT_EQ(d.tags, (std::vector<std::string>{"us", "metro"}));
  push_unique_text(d.groups, "a");
  // Uniqueness is by exact text: "A" is kept beside "a", and only the repeated "a" is refused.
  push_unique_text(d.groups, "A");
  push_unique_text(d.groups, "a");
  EXPECT_EQ(d.groups, (std::vector<std::string>{"a", "A"}));
}

// Unlike the country search, which accepts codes, names and tags in any case, this lookup neither
// folds case nor trims spaces.
TEST(DomainLookup, SlugsAreExact) {
  EXPECT_FALSE(find_named_domain("Conus"));
  EXPECT_FALSE(find_named_domain(" conus"));
  const auto conus = find_named_domain("conus");
  ASSERT_TRUE(conus);
  EXPECT_EQ(conus->kind, DomainKind::Region);
  const auto route = find_named_domain("amarillo_chicago");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->kind, DomainKind::Route);
}

TEST(DomainLookup, ProcessCountriesComeFirst) {
  // The process list is read through the same basemap search, once.
  const auto countries = country_domains();
  EXPECT_EQ(slugs_of(countries), slugs_of(load_country_domains()));
  const auto all = all_named_domains();
  // With no arguments the process countries are put before the 78 built-in domains. If the country
  // list is empty, the loop does nothing and "global" is expected at index 0.
  ASSERT_EQ(all.size(), countries.size() + 78);
  for (std::size_t i = 0; i < countries.size(); ++i) EXPECT_EQ(all[i].kind, DomainKind::Country);
  EXPECT_EQ(all[countries.size()].slug, "global");
}

TEST(Slugify, Names) {
  // A run of bytes other than ASCII letters and digits becomes one underscore, and none is left at
  // either end. The two bytes of the accented letter therefore give a single one in "c_te", and
  // "---" gives an empty slug. The "A1" literal is split because b and 2 are hex digits and would
  // otherwise be read as part of the \xFE escape.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"C\xC3\xB4te d'Ivoire", "c_te_d_ivoire"},
      {"North America", "north_america"},
      {"U.S.A.", "u_s_a"},
      {"---", ""},
      {"  Bosnia and Herz.  ", "bosnia_and_herz"},
      {"iso_a3:USA", "iso_a3_usa"},
      {"A1\xFF\xFE"
       "b2",
       "a1_b2"},  // bytes that are not UTF-8 are separators too
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(slugify_name(in), out) << in;
}

// ---- countries ------------------------------------------------------------------

TEST(CountryBox, WorkedExamples) {
  // Input points are (x, y), longitude first, while the anchor is latitude first: the point {10,
  // 50} has the anchor {50, 10}.
  struct Case {
    std::string what;
    std::vector<std::pair<double, double>> points;  // (x, y)
    GeoBounds box;
    core::GeoPoint anchor;
  };
  // In the first row the longitudes run on past 180, from 177 to 180.5. A margin of 0.6 gives
  // 176.4 to 181.1, which is written as -178.9, with the centre at 178.75. The latitudes span only
  // 1.5 degrees, so the height is raised to the minimum of 3 around -16.75. The single point gets
  // the minimum of 3 degrees both ways.
  std::vector<Case> cases = {
      {"across the date line",
       {{177.0, -16.0}, {178.5, -17.5}, {180.0, -16.5}, {-180.0, -16.5}, {-179.5, -16.2}},
       {176.4, -178.9, -18.25, -15.25},
       {-16.75, 178.75}},
      {"one point", {{10.0, 50.0}}, {8.5, 11.5, 48.5, 51.5}, {50.0, 10.0}},
      {"a point on either side of 180 within the minimum width",
       {{179.9, 0.0}, {-179.9, 1.0}},
       {178.5, -178.5, -1.0, 2.0},
       {0.5, 180.0}},
  };
  // The outline covers every longitude, so the box takes the full -180 to 180 with its centre at
  // 0. The 20 degrees of latitude get a margin of 1.2, which puts the north edge at -68.8. The
  // south edge stops at -89.5, and the anchor is the middle of that limited box: (-89.5 - 68.8) /
  // 2 = -79.15.
  Case pole{"round the pole", {{0.0, -90.0}}, {-180.0, 180.0, -89.5, -68.8}, {-79.15, 0.0}};
  for (int lon = -180; lon <= 180; lon += 2) pole.points.emplace_back(double(lon), -70.0);
  cases.push_back(pole);
  for (const auto& c : cases) {
    const auto got = country_box(c.points);
    ASSERT_TRUE(got) << c.what;
    expect_box(got->bounds, c.box, c.what, 1e-9);
    EXPECT_NEAR(got->anchor.lat_deg, c.anchor.lat_deg, 1e-9) << c.what;
    EXPECT_NEAR(got->anchor.lon_deg, c.anchor.lon_deg, 1e-9) << c.what;
  }
  // No points means no box, not an empty or default one.
  EXPECT_FALSE(country_box({}));
}

// The committed 110 m file; the boxes were checked against an independent
// reading of the same shapefile with pyshp.
TEST(CountryDomains, CommittedFile) {
  const auto list = load_country_domains(committed_countries);
  ASSERT_EQ(list.size(), 177u);
  // Strictly less proves two things: the list is sorted by slug, and no slug occurs twice.
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].slug, list[i].slug);

  struct Case {
    std::string_view slug, label;
    GeoBounds box;
    core::GeoPoint anchor;
    std::vector<std::string> tags;
  };
  // Keep Fiji at index 1, because the lookup check after the loops reads its box from there.
  // Russia shows the centre of a box across the date line: 13.66 east to -163.90 is a span of
  // 196.10 degrees, so the middle is 13.66 + 98.05 = 104.88. Northern Cyprus has the minimum
  // height of 3 degrees.
  const Case cases[] = {
      {"usa",
       "United States of America",
       {-177.791917919, -60.966069661, 15.770178740, 74.503587132},
       {45.136882936, -119.378993790},
       {"country", "global", "admin0", "iso_a3:usa", "iso_a2:us", "continent:north_america"}},
      {"fji",
       "Fiji",
       {176.685572856, -179.194797948, -18.887519327, -15.421183357},
       {-17.154351342, 178.745387454},
       {"country", "global", "admin0", "iso_a3:fji", "iso_a2:fj", "continent:oceania"}},
      {"rus",
       "Russia",
       {13.661596616, -163.898298983, 38.745849352, 83.656063929},
       {61.200956641, 104.881648816},
       {"country", "global", "admin0", "iso_a3:rus", "iso_a2:ru", "continent:europe"}},
      {"ata",
       "Antarctica",
       {-180.0, 180.0, -89.5, -61.666888287},
       {-75.583444144, 0.0},
       {"country", "global", "admin0", "iso_a3:ata", "iso_a2:aq", "continent:antarctica"}},
      // ISO_A3 is -99: the code and its tag come from ADM0_A3, and there is no two-letter code.
      {"cyn",
       "Northern Cyprus",
       {32.133327333, 35.176545765, 33.836122344, 36.836122344},
       {35.336122344, 33.654936549},
       {"country", "global", "admin0", "iso_a3:cyn", "continent:asia"}},
      {"civ",
       "C\xC3\xB4te d'Ivoire",
       {-9.202286023, -1.961425614, 3.738604082, 11.124905777},
       {7.431754930, -5.581855819},
       {"country", "global", "admin0", "iso_a3:civ", "iso_a2:ci", "continent:africa"}},
  };
  for (const auto& c : cases) {
    const NamedDomain* d = by_slug(list, c.slug);
    ASSERT_NE(d, nullptr) << c.slug;
    EXPECT_EQ(d->label, c.label);
    EXPECT_EQ(d->kind, DomainKind::Country);
    EXPECT_EQ(d->groups, std::vector<std::string>{"country"});
    EXPECT_EQ(d->tags, c.tags) << c.slug;
    expect_box(area_of(*d).bounds, c.box, std::string(c.slug));
    ASSERT_TRUE(area_of(*d).anchor);
    EXPECT_NEAR(area_of(*d).anchor->lat_deg, c.anchor.lat_deg, 1e-6) << c.slug;
    EXPECT_NEAR(area_of(*d).anchor->lon_deg, c.anchor.lon_deg, 1e-6) << c.slug;
  }

  // A query may be the slug, the two-letter code, the label, the continent or a plain tag. When
  // several countries share the match, the first in slug order wins, so "country" gives "afg" and
  // "Oceania" gives "aus".
  const struct {
    std::string_view query, slug;
  } finds[] = {{"usa", "usa"},
               {"US", "usa"},
               {"United States of America", "usa"},
               {"fj", "fji"},
               {"C\xC3\xB4te d'Ivoire", "civ"},
               {"Oceania", "aus"},
               {"country", "afg"}};
  for (const auto& f : finds) {
    const auto got = find_country_domain(f.query, list);
    ASSERT_TRUE(got) << f.query;
    EXPECT_EQ(got->first, f.slug) << f.query;
  }
  expect_box(find_country_domain("fji", list)->second, cases[1].box, "fji lookup");
  // Queries without a letter or digit find nothing, rather than matching the first country.
  for (std::string_view none : {"   ", "!?.", "", "Atlantis"}) EXPECT_FALSE(find_country_domain(none, list)) << none;
}

// The match by name still finds a country that holds a route, but find_country_domain must return
// bounds, which a route lacks, so it gives no value.
TEST(CountryDomains, NeverARoute) {
  NamedDomain road;
  road.slug = "road";
  road.label = "Road";
  road.kind = DomainKind::Country;
  road.geometry = DomainRoute{{{1, 2}, {3, 4}}};
  const std::vector<NamedDomain> list{road};
  EXPECT_TRUE(find_country_match("road", list));
  EXPECT_FALSE(find_country_domain("road", list));
}

// The fixture files are generated once and shared by the whole suite. Tests must leave them
// unchanged and do their damage in a directory made by copy().
class CountryFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir("country-fixtures");
    // Both paths are quoted so that spaces in them don't split the arguments.
    const std::string cmd =
        "python3 \"" VELMOR_SOURCE_DIR "/tests/fixtures/products/gen_countries.py\" \"" + dir_->path().string() + "\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "gen_countries.py failed (python3 with pyshp is needed)";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path shp() { return dir_->path() / "countries.shp"; }

  // A copy of the fixture under `name`, without the files whose extensions are given.
  static fs::path copy(const std::string& name, std::initializer_list<std::string_view> leave_out = {}) {
    const fs::path dest = dir_->path() / name / "countries.shp";
    fs::create_directories(dest.parent_path());
    for (std::string_view ext : {"shp", "shx", "dbf"}) {
      if (std::find(leave_out.begin(), leave_out.end(), ext) != leave_out.end()) continue;
      // replace_extension changes the path in place, so each round starts from fresh copies.
      fs::path from = shp(), to = dest;
      fs::copy_file(from.replace_extension(ext), to.replace_extension(ext), fs::copy_options::overwrite_existing);
    }
    return dest;
  }

  static inline ScratchDir* dir_ = nullptr;
};

TEST_F(CountryFixture, AttributeRules) {
  const auto list = load_country_domains(shp());
  // This has to be an ASSERT: the lookups below dereference by_slug without checking, relying on
  // these six slugs being present.
  ASSERT_EQ(slugs_of(list), (std::vector<std::string>{"abc", "ata", "cyn", "fji", "usa", "zzz"}));
  const NamedDomain& cyn = *by_slug(list, "cyn");
  EXPECT_EQ(cyn.label, "Northern Cyprus");
  // A code or continent without a usable value leaves its tag out altogether, so later tags move
  // up. The check of tags[4] for Fiji relies on its iso_a3 tag being present.
  EXPECT_EQ(cyn.tags, (std::vector<std::string>{"country", "global", "admin0", "iso_a3:cyn"}));
  // Trimmed code, ADMIN as the label, the first of two records with one code.
  const NamedDomain& abc = *by_slug(list, "abc");
  EXPECT_EQ(abc.label, "Abc Land");
  EXPECT_EQ(abc.tags, (std::vector<std::string>{"country", "global", "admin0", "iso_a3:abc", "iso_a2:ab",
                                                "continent:north_america"}));
  expect_box(area_of(abc).bounds, {-105.6, -94.4, 34.4, 45.6}, "abc");
  // ISO_A2 -99 falls back to ISO_A2_EH; the date line and the worked boxes come through the file.
  const NamedDomain& fji = *by_slug(list, "fji");
  EXPECT_EQ(fji.tags[4], "iso_a2:fj");
  expect_box(area_of(fji).bounds, {176.4, -178.9, -18.25, -15.25}, "fji");
  expect_box(area_of(*by_slug(list, "zzz")).bounds, {8.5, 11.5, 48.5, 51.5}, "tiny island from SOV_A3");
  EXPECT_EQ(by_slug(list, "zzz")->label, "Only Name");
  expect_box(area_of(*by_slug(list, "ata")).bounds, {-180.0, 180.0, -89.5, -68.8}, "all longitudes");

  // The two-letter code, the code and the long name all find the United States.
  for (std::string_view q : {"US", "usa", "United States", " united  states "}) {
    const auto got = find_country_domain(q, list);
    ASSERT_TRUE(got) << q;
    EXPECT_EQ(got->first, "usa") << q;
  }
  // A tag every country carries finds the first in slug order.
  EXPECT_EQ(find_country_domain("country", list)->first, "abc");
  EXPECT_EQ(find_country_domain("North America", list)->first, "abc");
}

TEST_F(CountryFixture, IndexDbfAndDamage) {
  const auto slugs = slugs_of(load_country_domains(shp()));
  // The .shx index is optional, since the records can be read one after another, but without the
  // .dbf there are no codes or names and the list is empty.
  EXPECT_EQ(slugs_of(load_country_domains(copy("no-index", {"shx"}))), slugs);
  EXPECT_TRUE(load_country_domains(copy("no-dbf", {"dbf"})).empty());
  EXPECT_TRUE(load_country_domains(dir_->path() / "missing.shp").empty());

  auto bytes = render::test::read_bytes(shp());
  const fs::path bad_code = copy("bad-code");
  // A shapefile starts with the big-endian file code 9994, so 9995 in the first four bytes must
  // cause the whole file to be refused.
  render::test::put_be32(bytes, 0, 9995);
  render::test::write_bytes(bad_code, bytes);
  EXPECT_TRUE(load_country_domains(bad_code).empty());

  // Without an index, a main file cut inside a record ends the reading
  // there: the records before it are kept.
  const auto whole = render::test::read_bytes(shp());
  const fs::path cut = copy("cut", {"shx"});
  const fs::path index = fs::path(shp()).replace_extension("shx");
  const auto shx = render::test::read_bytes(index);
  // Index entry 3 (the United States) starts at its 16-bit word offset; cut
  // a few bytes into that record.
  const std::size_t usa_offset = 2 * ((std::size_t(shx[100 + 3 * 8]) << 24) | (std::size_t(shx[101 + 3 * 8]) << 16) |
                                      (std::size_t(shx[102 + 3 * 8]) << 8) | std::size_t(shx[103 + 3 * 8]));
  // The 20 bytes kept are the 8-byte record header and 12 bytes of content, so the cut falls
  // inside the record's bounding box. The file header still gives the full length.
  render::test::write_bytes(cut, std::vector<std::uint8_t>(whole.begin(), whole.begin() + long(usa_offset) + 20));
  // Records 0 to 2 survive but give only two slugs, sorted even though "cyn" comes first in the
  // file.
  EXPECT_EQ(slugs_of(load_country_domains(cut)), (std::vector<std::string>{"abc", "cyn"}));
}

TEST_F(CountryFixture, FieldsWithValues) {
  auto table = render::DbfTable::open(fs::path(shp()).replace_extension("dbf"));
  ASSERT_TRUE(table);
  // Records are numbered in file order, not slug order, so Northern Cyprus is 0 and "abc" is 1.
  auto cyprus = table->record(0);
  ASSERT_TRUE(cyprus);
  constexpr std::string_view codes[] = {"ISO_A3", "ADM0_A3", "SOV_A3"};
  constexpr std::string_view missing[] = {"NO_SUCH", "ISO_A2"};
  // Names are tried in the order given and the first with a usable value wins. The text keeps its
  // upper case here; the slug is what gets lowered.
  EXPECT_EQ(first_text_field(*cyprus, codes), "CYN");
  // A column that doesn't exist and one without a usable value are both passed over, and when none
  // is left the result is empty.
  EXPECT_FALSE(first_text_field(*cyprus, missing));
  auto abc = table->record(1);
  ASSERT_TRUE(abc);
  EXPECT_EQ(first_text_field(*abc, codes), "ABC");
}

}  // namespace
}  // namespace velmor::products
