#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../render/scoped_env.hpp"
#include "frame_peers.hpp"
#include "place_rooms.hpp"
#include "velmor/products/domains/custom_poi.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"
#include "velmor/render/color/color.hpp"
#include "velmor/render/map/compose.hpp"
#include "velmor/render/map/linework.hpp"
#include "velmor/render/map/render_map.hpp"
#include "velmor/render/map/render_state.hpp"
#include "velmor/render/map/request.hpp"
#include "velmor/render/projection/projected_map.hpp"

namespace velmor::products {
namespace {

using render::GeoBounds;
using render::pack_rgba;
using render::PlaceLabel;
using Density = PlaceLabelDensity;

GeoBounds box_of(std::string_view slug) {
  for (const auto& d : all_named_domains(std::vector<NamedDomain>{}))
    if (d.slug == slug) return std::get<DomainArea>(d.geometry).bounds;
  ADD_FAILURE() << "no domain " << slug;
  return {};
}

std::vector<std::string> selected(std::string_view slug, Density density, std::vector<std::string> include = {}) {
  const auto policy = place_label_policy_for_domain(slug);
  EXPECT_TRUE(policy) << slug;
  if (!policy) return {};
  std::vector<std::string> out;
  for (const auto& p : select_domain_places(box_of(slug), *policy, PlaceLabelOptions{std::move(include), density}))
    out.push_back(p.slug);
  return out;
}

// A plain latitude/longitude grid over the lower 48 states, every 2.5 degrees.
struct Grid {
  std::vector<float> lats, lons;
  Grid(double south = 20.0, double north = 55.0, double west = -130.0, double east = -60.0) {
    for (double lat = south; lat <= north; lat += 2.5)
      for (double lon = west; lon <= east; lon += 2.5) {
        lats.push_back(float(lat));
        lons.push_back(float(lon));
      }
  }
};

std::expected<std::vector<PlaceLabel>, std::string> overlay(std::string_view slug, Density density,
                                                            std::vector<std::string> include = {},
                                                            std::optional<core::GridProjection> projection = {}) {
  const Grid grid;
  std::vector<PlaceLabel> labels(1);  // a label already on the map stays first and untouched
  labels[0].text = "kept";
  auto done = overlay_domain_places(labels, true, PlaceLabelOptions{std::move(include), density}, slug, box_of(slug),
                                    grid.lats, grid.lons, projection);
  if (!done) return std::unexpected(done.error());
  EXPECT_EQ(labels.front().text, "kept");
  labels.erase(labels.begin());
  return labels;
}

TEST(PlaceTables, SizesAndTiers) {
  EXPECT_EQ(major_places().size(), 58u);
  EXPECT_EQ(auxiliary_places().size(), 138u);
  EXPECT_EQ(minor_places().size(), 50u);
  const std::pair<std::string_view, int> tiers[] = {
      {"ks_wichita", 0}, {"mo_springfield", 1}, {"id_coeur_dalene", 1}, {"wy_laramie", 2}, {"nowhere", 0}};
  for (auto [slug, tier] : tiers) EXPECT_EQ(place_tier(slug), tier) << slug;
  EXPECT_EQ(auxiliary_places()[31].label, "Coeur d'Alene, ID");
  EXPECT_EQ(minor_places().back().slug, "wy_laramie");
}

TEST(PlacePolicy, ByDomain) {
  struct Case {
    std::string_view slug;
    std::uint64_t max_labels;
    double spacing_km, overlap;
    PlaceLabelMode mode;
  };
  const Case cases[] = {
      {"conus", 16, 360.0, 0.2, PlaceLabelMode::Conus},
      {"california_square", 7, 150.0, 0.35, PlaceLabelMode::Region},
      {"california_southwest", 7, 150.0, 0.35, PlaceLabelMode::Region},
      {"reno_square", 4, 110.0, 0.35, PlaceLabelMode::Region},
      {"rockies_high_plains", 8, 220.0, 0.35, PlaceLabelMode::Region},
      {"ny_new_york_city", 4, 55.0, 0.8, PlaceLabelMode::Metro},
  };
  for (const auto& c : cases) {
    const auto p = place_label_policy_for_domain(c.slug);
    ASSERT_TRUE(p) << c.slug;
    EXPECT_EQ(p->max_labels, c.max_labels) << c.slug;
    EXPECT_EQ(p->spacing_km, c.spacing_km) << c.slug;
    EXPECT_EQ(p->overlap_fraction, c.overlap) << c.slug;
    EXPECT_EQ(p->mode, c.mode) << c.slug;
    EXPECT_EQ(p->focus_slug, c.mode == PlaceLabelMode::Metro ? std::optional<std::string>(c.slug) : std::nullopt);
  }
  for (std::string_view none : {"global", "usa", "amarillo_chicago", "Conus", "my_box"})
    EXPECT_FALSE(place_label_policy_for_domain(none)) << none;
}

TEST(PlacePolicy, Densities) {
  const std::pair<std::string_view, std::optional<Density>> texts[] = {{"0", Density::None},
                                                                       {"OFF", Density::None},
                                                                       {"none", Density::None},
                                                                       {"1", Density::Major},
                                                                       {"Major", Density::Major},
                                                                       {"2", Density::MajorAndAux},
                                                                       {"major+aux", Density::MajorAndAux},
                                                                       {"MAJOR_AND_AUX", Density::MajorAndAux},
                                                                       {"3", Density::Dense},
                                                                       {"dense", Density::Dense},
                                                                       {"full", Density::Dense},
                                                                       {"major and aux", std::nullopt},
                                                                       {" dense", std::nullopt},
                                                                       {"4", std::nullopt}};
  for (auto [text, want] : texts) EXPECT_EQ(parse_place_label_density(text), want) << text;

  const auto dense = densified_place_label_policy(*place_label_policy_for_domain("conus"), Density::Dense);
  EXPECT_EQ(dense.max_labels, 64u);
  EXPECT_NEAR(dense.spacing_km, 162.0, 1e-12);
  EXPECT_NEAR(dense.overlap_fraction, 0.6, 1e-12);
  const auto metro = densified_place_label_policy(*place_label_policy_for_domain("il_chicago"), Density::MajorAndAux);
  EXPECT_EQ(metro.max_labels, 8u);
  EXPECT_NEAR(metro.spacing_km, 38.5, 1e-12);
  EXPECT_EQ(metro.overlap_fraction, 0.9);
  EXPECT_EQ(metro.focus_slug, "il_chicago");
  const auto same = densified_place_label_policy(*place_label_policy_for_domain("conus"), Density::Major);
  EXPECT_EQ(same.max_labels, 16u);
  PlaceLabelPolicy huge{std::numeric_limits<std::uint64_t>::max() / 3, 10.0, 0.0, std::nullopt, PlaceLabelMode::Region};
  EXPECT_EQ(densified_place_label_policy(huge, Density::Dense).max_labels, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(densified_place_label_policy(huge, Density::Dense).spacing_km, 20.0);
}

TEST(PlaceSelection, GoldenSelections) {
  struct Case {
    std::string_view domain;
    Density density;
    std::vector<std::string> places;
  };
  // Of two places competing for the same room the bigger city is named. Before, the places
  // were walked by a score of their distance from the box's edges and centre: Wichita, Little
  // Rock and Louisville came first on "major", and the default named Newark, Fargo and
  // Burlington VT but not New York City or Boston.
  const Case cases[] = {
      {"conus",
       Density::Major,
       {"ny_new_york_city", "ca_los_angeles", "il_chicago", "tx_houston", "az_phoenix", "tx_dallas_fort_worth",
        "oh_columbus", "nc_charlotte", "ca_san_francisco_bay", "wa_seattle", "co_denver", "tn_nashville",
        "nm_albuquerque", "ne_omaha", "fl_miami", "mn_minneapolis"}},
      // The default: the 16 of "major" as "major" chooses them, then the metros that quota left
      // out where the looser limits leave room beside them; they fill the default's 32 before an
      // auxiliary place is taken.
      {"conus", Density::MajorAndAux, {"ny_new_york_city", "ca_los_angeles",    "il_chicago",
                                       "tx_houston",       "az_phoenix",        "tx_dallas_fort_worth",
                                       "oh_columbus",      "nc_charlotte",      "ca_san_francisco_bay",
                                       "wa_seattle",       "co_denver",         "tn_nashville",
                                       "nm_albuquerque",   "ne_omaha",          "fl_miami",
                                       "mn_minneapolis",   "dc_washington",     "ok_oklahoma_city",
                                       "ma_boston",        "nv_las_vegas",      "mi_detroit",
                                       "ga_atlanta",       "fl_tampa",          "la_new_orleans",
                                       "mo_st_louis",      "nv_reno",           "id_boise",
                                       "ar_little_rock",   "ut_salt_lake_city", "sd_sioux_falls",
                                       "ms_jackson",       "sc_charleston"}},
      // Places inside the box first; those outside it count when their collision box reaches into
      // it. San Diego and Sacramento lose their room to Los Angeles and the Bay.
      {"california",
       Density::Major,
       {"ca_los_angeles", "ca_san_francisco_bay", "nv_las_vegas", "nv_reno", "az_phoenix", "id_boise",
        "ut_salt_lake_city"}},
      {"il_chicago", Density::Major, {"il_chicago", "wi_milwaukee"}},
      {"il_chicago",
       Density::MajorAndAux,
       {"il_chicago", "wi_milwaukee", "in_fort_wayne", "mi_grand_rapids", "il_peoria", "mi_lansing", "ia_davenport"}},
      {"conus", Density::None, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selected(c.domain, c.density), c.places) << c.domain << " density " << int(c.density);
}

// A denser setting names every place a sparser one names, on every domain with place labels:
// the major places first, as "major" chooses them, then the others where room is left. Before,
// the default named 8 of the 16 conus metros "major" names (no Denver, Dallas-Fort Worth,
// Washington or New Orleans), and southern_plains lost Denver, Oklahoma City and Austin.
TEST(PlaceSelection, DenserSettingsNameEveryPlaceOfTheSparserOnes) {
  for (std::string_view slug : {"conus", "southern_plains", "california", "midwest", "southeast", "il_chicago",
                                "tx_dallas_fort_worth", "reno_square"}) {
    SCOPED_TRACE(slug);
    std::vector<std::string> previous;
    for (const Density density : {Density::Major, Density::MajorAndAux, Density::Dense}) {
      std::vector<std::string> names = selected(slug, density);
      // The sparser setting's places come first, in its order.
      ASSERT_GE(names.size(), previous.size()) << int(density);
      EXPECT_TRUE(std::equal(previous.begin(), previous.end(), names.begin())) << int(density);
      previous = std::move(names);
    }
  }
  const auto sp = selected("southern_plains", Density::MajorAndAux);
  for (const char* metro :
       {"co_denver", "ok_oklahoma_city", "tx_dallas_fort_worth", "ar_little_rock", "tx_houston", "tx_san_antonio"})
    EXPECT_NE(std::find(sp.begin(), sp.end(), metro), sp.end()) << metro;
}

// Of two places that compete for the same room (nearer than the density's spacing, or their
// boxes sharing more than its overlap), the bigger city is named, within the order of the
// tables: every place a map leaves out meets a named place that comes before it, or the quota
// is full. The one exception keeps a denser setting to adding names: a lesser place a sparser
// setting named keeps its room from a metro that only the denser limits would let in (on
// northeast at "dense", Bangor keeps Portland ME out and Norfolk Richmond). Before, the choice walked the places by a
// score of their distance from the box's edges and centre, so New York City lost its room to Newark, San Antonio to
// Austin, Kansas City to Topeka and Tulsa to Fayetteville.
TEST(PlaceSelection, TheBiggerCityTakesTheRoom) {
  for (std::string_view slug :
       {"conus", "southern_plains", "northeast", "midwest", "southeast", "california", "ny_new_york_city"})
    for (const Density density : {Density::Major, Density::MajorAndAux, Density::Dense}) {
      SCOPED_TRACE(fmt::format("{} density {}", slug, int(density)));
      const GeoBounds box = box_of(slug);
      const PlaceLabelPolicy policy = *place_label_policy_for_domain(slug);
      const PlaceLabelPolicy limits = densified_place_label_policy(policy, density);
      const auto named = select_domain_places(box, policy, {{}, density});
      ASSERT_FALSE(named.empty());
      const auto sparser = density == Density::Major
                               ? std::vector<SelectedPlace>{}
                               : select_domain_places(box, policy, {{}, Density(int(density) - 1)});
      for (const SelectedPlace& left : velmor::testing::offered_places(box, policy.mode, density)) {
        if (std::any_of(named.begin(), named.end(), [&](const SelectedPlace& n) { return n.slug == left.slug; }))
          continue;
        if (const auto fault = velmor::testing::left_out_without_holder(left, named, sparser, box, limits))
          ADD_FAILURE() << *fault;
      }
    }
  // Where the spacing leaves room beside New York, Philadelphia is named; Newark, 15 km away,
  // never is.
  for (const Density density : {Density::Major, Density::MajorAndAux, Density::Dense}) {
    const auto northeast = selected("northeast", density);
    EXPECT_EQ(northeast.front(), "ny_new_york_city");
    EXPECT_EQ(std::count(northeast.begin(), northeast.end(), "pa_philadelphia"), density == Density::Dense ? 1 : 0);
    EXPECT_EQ(std::count(northeast.begin(), northeast.end(), "nj_newark"), 0);
  }
}

TEST(PlaceSelection, IncludeListAndLimits) {
  EXPECT_EQ(selected("conus", Density::Dense, {"fl_key_west", "co_denver", "nowhere"}),
            (std::vector<std::string>{"co_denver", "fl_key_west"}));
  // Laramie is far enough from Denver, but its box lies inside Denver's.
  EXPECT_EQ(selected("conus", Density::Dense, {"wy_laramie", "co_denver"}), std::vector<std::string>{"co_denver"});
  const std::vector<PlaceSpec> rows(major_places().begin(), major_places().end());
  EXPECT_TRUE(select_places(rows, box_of("conus"), {0, 0.0, 1.0, false}).empty());
  // No spacing and any overlap: every candidate whose box meets the domain, the bigger first.
  const auto all = select_places(rows, box_of("conus"), {1000, 0.0, 1.0, false});
  EXPECT_EQ(all.size(), 58u);
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1].population, all[i].population);
  EXPECT_EQ(all.front().slug, "ny_new_york_city");
  // On southern_plains the places inside the box come first: Chicago, bigger than Houston, only
  // reaches into it.
  const auto south = select_places(rows, box_of("southern_plains"), {1000, 0.0, 1.0, false});
  ASSERT_GE(south.size(), 2u);
  EXPECT_EQ(south.front().slug, "tx_houston");
  const GeoBounds sp = box_of("southern_plains");
  const auto outside = [&](const SelectedPlace& p) {
    return !(sp.west <= p.lon && p.lon <= sp.east && sp.south <= p.lat && p.lat <= sp.north);
  };
  EXPECT_TRUE(std::is_partitioned(south.begin(), south.end(), [&](const SelectedPlace& p) { return !outside(p); }));
  EXPECT_TRUE(std::any_of(south.begin(), south.end(), [](const SelectedPlace& p) { return p.slug == "il_chicago"; }));
}

TEST(PlaceSelection, CursorScores) {
  // Two candidates on a 10 by 10 degree box: the one at the centre scores
  // the full edge and centre parts and the first-index part. East-west
  // lengths shrink with the cosine of the latitude.
  const PlaceSpec rows[] = {{"ks_wichita", "Wichita, KS", 40.0, -95.0}, {"far", "Far, XX", 60.0, -95.0}};
  const GeoBounds box{-100.0, -90.0, 35.0, 45.0};
  PlaceCandidateCursor cursor(rows, box, true);
  const auto first = next_scored_place(cursor);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->place.index, 0u);
  EXPECT_NEAR(first->place.center_km, 0.0, 1e-9);
  EXPECT_NEAR(first->place.edge_km, 5.0 * std::cos(40.0 * 0.017453292519943295) * 111.32, 1e-9);
  EXPECT_NEAR(first->place.score, 1.0, 1e-12);
  const double e = 1.9 * 4.0 / 3.0 / std::cos(40.0 * 0.017453292519943295);
  EXPECT_NEAR(first->collision_box.west, -95.0 - e, 1e-12);
  EXPECT_NEAR(first->collision_box.north, 41.9, 1e-12);
  EXPECT_FALSE(next_scored_place(cursor));  // the second lies outside the box
}

TEST(PlaceSelection, FocusMetroComesFirst) {
  // A metro map of Milwaukee whose box is centred on Chicago: the greedy choice takes Chicago,
  // the bigger city, and the spacing keeps Milwaukee out, so Milwaukee is put in front.
  const PlaceLabelPolicy policy{4, 200.0, 0.8, std::string("wi_milwaukee"), PlaceLabelMode::Metro};
  const GeoBounds box{-90.8, -84.5, 39.7, 44.1};
  const auto places = select_domain_places(box, policy, PlaceLabelOptions{{}, Density::Major});
  ASSERT_GE(places.size(), 2u);
  EXPECT_EQ(places[0].slug, "wi_milwaukee");
  EXPECT_EQ(places[0].score, std::numeric_limits<double>::infinity());
  EXPECT_EQ(places[0].center_km, 0.0);
  EXPECT_EQ(places[0].population, 577222u);
  EXPECT_EQ(places[1].slug, "il_chicago");
  for (std::size_t i = 2; i < places.size(); ++i) EXPECT_GE(places[i - 1].population, places[i].population);
  // Left out of the candidates, it is not brought back.
  const auto without = select_domain_places(box, policy, PlaceLabelOptions{{"il_chicago"}, Density::Major});
  EXPECT_EQ(without.size(), 1u);
}

TEST(PlaceLabels, ConusLabels) {
  auto labels = overlay("conus", Density::MajorAndAux);
  ASSERT_TRUE(labels) << labels.error();
  const auto places = select_domain_places(box_of("conus"), *place_label_policy_for_domain("conus"),
                                           PlaceLabelOptions{{}, Density::MajorAndAux});
  ASSERT_EQ(labels->size(), 32u);
  const Grid grid;
  std::vector<core::GeoPoint> points;
  for (const auto& p : places) points.push_back({p.lat, p.lon});
  const auto xy = project_points_for_grid(points, grid.lats, grid.lons, std::nullopt);
  ASSERT_TRUE(xy);
  const GeoBounds box = box_of("conus");
  const double clat = (box.south + box.north) / 2, clon = (box.west + box.east) / 2;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const PlaceLabel& l = (*labels)[i];
    const bool major = place_tier(places[i].slug) == 0;
    EXPECT_EQ(l.text, places[i].label);  // the whole label on the CONUS map
    EXPECT_EQ(l.x, (*xy)[i].first);
    EXPECT_EQ(l.y, (*xy)[i].second);
    EXPECT_EQ(l.anchor, 5 + (places[i].lat > clat ? 2 : 0) + (places[i].lon <= clon ? 1 : 0)) << places[i].slug;
    EXPECT_EQ(l.rank, major ? 0 : 1) << places[i].slug;
    EXPECT_EQ(l.bold, 0);
    EXPECT_EQ(l.dot_radius, major ? 2u : 1u);
    EXPECT_EQ(l.dot_fill, major ? pack_rgba(255, 255, 255, 220) : pack_rgba(255, 255, 255, 185));
    EXPECT_EQ(l.dot_outline, major ? pack_rgba(0x26, 0x30, 0x3c, 220) : pack_rgba(0x28, 0x31, 0x3d, 185));
    EXPECT_EQ(l.text_color, major ? pack_rgba(0x1c, 0x22, 0x2a, 245) : pack_rgba(0x3a, 0x43, 0x4d, 215));
    EXPECT_EQ(l.halo_radius, major ? 2u : 1u);
    EXPECT_EQ(l.offset_x, major ? 6 : 4);
    EXPECT_EQ(l.offset_y, major ? -2 : -1);
  }
  // Houston lies south-east of the CONUS centre, Seattle north-west of it.
  EXPECT_EQ((*labels)[3].text, "Houston, TX");
  EXPECT_EQ((*labels)[3].anchor, 5);
  EXPECT_EQ((*labels)[9].text, "Seattle, WA");
  EXPECT_EQ((*labels)[9].anchor, 8);
}

// Every label style, at every rank the densities give it, reads on any fill: the name is drawn
// over its halo, which is laid opaque, and stands out from it by at least 3:1 (the drawing aims
// at 4.5:1). Before, the auxiliary names' translucent halo took the fill's colour (a faint
// pink on magenta) and the translucent grey text on it stood out by about 1.8:1.
TEST(PlaceLabels, EveryStyleStandsOutFromItsHalo) {
  std::size_t seen = 0;
  for (std::string_view slug : {"conus", "southern_plains", "il_chicago"})
    for (const Density density : {Density::Major, Density::MajorAndAux, Density::Dense}) {
      auto labels = overlay(slug, density);
      ASSERT_TRUE(labels) << labels.error();
      for (const PlaceLabel& l : *labels) {
        const render::PlaceLabelInk ink = render::place_label_ink(l);
        ASSERT_GT(ink.halo_radius, 0) << *l.text;
        EXPECT_EQ(render::alpha_of(ink.halo), 255) << *l.text;
        EXPECT_EQ(ink.text & 0x00FFFFFFu, l.text_color & 0x00FFFFFFu) << "the text keeps its colour";
        EXPECT_EQ(ink.halo & 0x00FFFFFFu, l.halo_color & 0x00FFFFFFu) << "the halo keeps its colour";
        const double ratio = render::contrast_ratio(render::over(ink.text, ink.halo), ink.halo);
        EXPECT_GE(ratio, 3.0) << slug << " " << *l.text << " rank " << int(l.rank);
        // Over magenta, black and white fills alike: the opaque halo hides the fill.
        for (const render::Rgba fill : {pack_rgba(255, 0, 255), pack_rgba(0, 0, 0), pack_rgba(255, 255, 255)})
          EXPECT_EQ(render::over(ink.halo, fill), ink.halo | 0xFF000000u);
        ++seen;
      }
    }
  EXPECT_GT(seen, 100u);
}

// The same, read off drawn pixels: every label style at every rank, drawn over a light and a
// saturated fill, gives its text's darkest pixel against its halo's lightest at least 3:1.
// Before, the auxiliary and minor names passed the test above while their thin strokes, drawn
// in translucent mid grey, came out at 2.0-3.0:1 on the picture.
TEST(PlaceLabels, EveryStyleReadsOnItsDrawnPixels) {
  const auto luminance = [](const render::RgbaCanvas& c, std::uint32_t x, std::uint32_t y) {
    return render::relative_luminance(c.pixel(x, y) | 0xFF000000u);
  };
  std::set<std::string> styles;
  for (std::string_view slug : {"conus", "southern_plains", "il_chicago"})
    for (const Density density : {Density::Major, Density::MajorAndAux, Density::Dense}) {
      auto labels = overlay(slug, density);
      ASSERT_TRUE(labels) << labels.error();
      for (std::size_t i = 0; i < labels->size(); ++i) {
        const PlaceLabel& l = (*labels)[i];
        const std::string style = fmt::format("{:08x} {:08x} {} {} {} {}", l.text_color, l.halo_color, l.halo_radius,
                                              l.text_size, int(l.rank), int(l.bold));
        // One label of each style is enough; the longer names show thin strokes best.
        if (!styles.insert(style).second) continue;
        for (const render::Rgba fill : {pack_rgba(0xee, 0xee, 0xee), pack_rgba(0xff, 0x00, 0xff)}) {
          render::RgbaCanvas canvas(420, 60, fill);
          render::PlacedPlaceLabel placed;
          placed.index = i;
          placed.dot = {10.0, 30.0};
          placed.text = render::PlacedLabelText{*l.text, 16, 18, {}};
          const render::PlacedPlaceLabel one[] = {placed};
          render::draw_placed_place_labels(canvas, *labels, one);
          double darkest = 2.0, lightest = -1.0;
          for (std::uint32_t y = 0; y < canvas.height; ++y)
            for (std::uint32_t x = 0; x < canvas.width; ++x) {
              const double v = luminance(canvas, x, y);
              darkest = std::min(darkest, v);
              if ((canvas.pixel(x, y) & 0x00FFFFFFu) != (fill & 0x00FFFFFFu)) lightest = std::max(lightest, v);
            }
          ASSERT_GE(lightest, 0.0) << "nothing drawn for " << *l.text;
          const double ratio = (lightest + 0.05) / (darkest + 0.05);
          EXPECT_GE(ratio, 3.0) << slug << " \"" << *l.text << "\" rank " << int(l.rank) << " on "
                                << fmt::format("{:06x}", fill & 0xFFFFFFu) << " (" << style << ")";
        }
      }
    }
  EXPECT_GE(styles.size(), 9u) << "every mode's three tiers";
}

TEST(PlaceLabels, RegionAndMetroStyles) {
  auto conus = overlay("conus", Density::Major, {"tx_dallas_fort_worth"});
  ASSERT_TRUE(conus);
  ASSERT_EQ(conus->size(), 1u);
  EXPECT_EQ(conus->front().text, "Dallas-Fort Worth, TX");
  auto region = overlay("southern_plains", Density::Major, {"tx_dallas_fort_worth"});
  ASSERT_TRUE(region);
  ASSERT_EQ(region->size(), 1u);
  EXPECT_EQ(region->front().text, "Dallas-Fort Worth");
  EXPECT_EQ(region->front().dot_radius, 3u);
  EXPECT_EQ(region->front().text_color, pack_rgba(0x18, 0x1f, 0x27, 250));

  auto metro = overlay("il_chicago", Density::Major);
  ASSERT_TRUE(metro);
  ASSERT_EQ(metro->size(), 2u);
  const PlaceLabel& chicago = (*metro)[0];
  EXPECT_EQ(chicago.text, "Chicago");
  EXPECT_EQ(chicago.bold, 1);
  EXPECT_EQ(chicago.text_size, 2u);
  EXPECT_EQ(chicago.dot_radius, 4u);
  EXPECT_EQ(chicago.dot_outline, pack_rgba(0x17, 0x1d, 0x25, 255));
  EXPECT_EQ(chicago.dot_outline_width, 2u);
  EXPECT_EQ(chicago.offset_x, 8);
  EXPECT_EQ(chicago.offset_y, -4);
  const PlaceLabel& milwaukee = (*metro)[1];
  EXPECT_EQ(milwaukee.text, "Milwaukee");
  EXPECT_EQ(milwaukee.bold, 0);
  EXPECT_EQ(milwaukee.text_size, 1u);
  EXPECT_EQ(milwaukee.dot_radius, 3u);
  EXPECT_EQ(milwaukee.text_color, pack_rgba(0x1c, 0x22, 0x2a, 255));
  EXPECT_EQ(milwaukee.offset_x, 7);
  EXPECT_EQ(milwaukee.offset_y, -3);

  // The minor tier of the region style draws a dot without an outline.
  auto minor = overlay("rockies_high_plains", Density::Dense, {"wy_laramie"});
  ASSERT_TRUE(minor);
  ASSERT_EQ(minor->size(), 1u);
  EXPECT_EQ(minor->front().dot_radius, 1u);
  EXPECT_EQ(minor->front().dot_outline_width, 0u);
  EXPECT_EQ(minor->front().offset_y, 0);
}

TEST(PlaceLabels, DenseSizeClasses) {
  // Five places that are not major and one that is, far apart: f = 3.
  const std::vector<std::string> include{"wa_spokane",  "me_bangor", "tx_el_paso",
                                         "fl_key_west", "mn_duluth", "co_denver"};
  auto labels = overlay("conus", Density::Dense, include);
  ASSERT_TRUE(labels);
  ASSERT_EQ(labels->size(), 6u);
  const auto places = select_domain_places(box_of("conus"), *place_label_policy_for_domain("conus"),
                                           PlaceLabelOptions{include, Density::Dense});
  std::vector<int> lesser;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (places[i].slug == "co_denver") {
      EXPECT_EQ((*labels)[i].rank, 0);
    } else {
      lesser.push_back((*labels)[i].rank);
    }
  }
  EXPECT_EQ(lesser, (std::vector<int>{1, 1, 1, 2, 2}));
  auto major = overlay("conus", Density::Major, include);
  ASSERT_TRUE(major);
  ASSERT_EQ(major->size(), 1u);
  EXPECT_EQ(major->front().rank, 0);
}

TEST(PlaceLabels, QuietCases) {
  const Grid grid;
  for (std::string_view slug : {"global", "usa", "amarillo_chicago"}) {
    std::vector<PlaceLabel> labels;
    EXPECT_TRUE(overlay_domain_places(labels, true, {}, slug, {-130, -60, 20, 55}, grid.lats, grid.lons, {}));
    EXPECT_TRUE(labels.empty()) << slug;
  }
  auto none = overlay("conus", Density::None);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Not drawn in a projected frame: no labels, not even a projection attempt.
  std::vector<PlaceLabel> labels;
  const std::optional<core::GridProjection> other = core::OtherProjection{90};
  EXPECT_TRUE(overlay_domain_places(labels, false, {}, "conus", box_of("conus"), grid.lats, grid.lons, other));
  EXPECT_TRUE(draw_domain_places(labels, false, {}, "conus", box_of("conus"), grid.lats, grid.lons, other));
  EXPECT_TRUE(labels.empty());
}

TEST(PlaceLabels, ProjectionErrorAppendsNothing) {
  auto failed = overlay("conus", Density::Major, {}, core::OtherProjection{90});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "projection template is not supported by velmor-render");
  const Grid grid;
  std::vector<PlaceLabel> labels;
  EXPECT_FALSE(
      draw_domain_places(labels, true, {}, "conus", box_of("conus"), grid.lats, grid.lons, core::OtherProjection{90}));
  EXPECT_TRUE(labels.empty());
}

TEST(PlaceLabels, DrawLeavesSizeClassesAndServesMapRequests) {
  const Grid grid;
  std::vector<PlaceLabel> drawn;
  ASSERT_TRUE(draw_domain_places(drawn, true, {}, "conus", box_of("conus"), grid.lats, grid.lons, {}));
  ASSERT_EQ(drawn.size(), 32u);
  for (const auto& l : drawn) EXPECT_EQ(l.rank, 0);

  render::MapRenderRequest request;
  ASSERT_TRUE(overlay_domain_places(request, {}, "conus", box_of("conus"), grid.lats, grid.lons, {}));
  EXPECT_TRUE(request.place_labels.empty());
  request.projected_domain = render::ProjectedDomain{};
  ASSERT_TRUE(overlay_domain_places(request, {}, "conus", box_of("conus"), grid.lats, grid.lons, {}));
  ASSERT_EQ(request.place_labels.size(), 32u);
  // The default's 32 are all metros: the first size class.
  EXPECT_EQ(request.place_labels[16].text, "Washington, DC");
  for (const auto& l : request.place_labels) EXPECT_EQ(l.rank, 0) << *l.text;
  // Under "dense" the places past the metros take the smaller classes.
  render::MapRenderRequest dense;
  dense.projected_domain = render::ProjectedDomain{};
  ASSERT_TRUE(overlay_domain_places(dense, {{}, Density::Dense}, "conus", box_of("conus"), grid.lats, grid.lons, {}));
  const auto chosen =
      select_domain_places(box_of("conus"), *place_label_policy_for_domain("conus"), {{}, Density::Dense});
  ASSERT_EQ(dense.place_labels.size(), chosen.size());
  ASSERT_GT(chosen.size(), 32u);
  for (std::size_t i = 0; i < chosen.size(); ++i)
    EXPECT_EQ(dense.place_labels[i].rank == 0, place_tier(chosen[i].slug) == 0) << chosen[i].slug;
}

// Labels land where the map's frame puts their places, whatever projection the
// frame chose for the domain: a latitude/longitude grid is drawn in Lambert,
// Albers, Mercator, Robinson or plain degrees depending on the domain and the
// variant, never in the grid's own plane. The selected places are added to
// the grid as points of their own, so the frame itself projects each of them
// with the rest of the grid: its point is the oracle.
TEST(PlaceLabels, LandWhereTheFramePutsTheirPlaces) {
  struct GridCase {
    std::string name;
    Grid grid;
    std::optional<core::GridProjection> projection;
  };
  const GridCase grids[] = {
      {"hrrr lambert", Grid(21.0, 53.0, -134.0, -61.0), core::LambertConformalProjection{38.5, 38.5, 262.5}},
      {"gfs global", Grid(-90.0, 90.0, 0.0, 357.5), core::LatitudeLongitudeProjection{}},
      {"regional latlon", Grid(15.0, 60.0, -140.0, -55.0), std::nullopt},
  };
  const char* variants[] = {nullptr, "albers", "geographic", "mercator", "lcc", "robinson"};
  render::EnvVar source("VELMOR_PROJECTED_FRAME_SOURCE", std::nullopt);
  for (const GridCase& g : grids) {
    for (std::string_view slug : {"conus", "southern_plains", "ks_wichita"}) {
      const GeoBounds box = box_of(slug);
      const auto places = select_domain_places(box, *place_label_policy_for_domain(slug), {});
      ASSERT_FALSE(places.empty()) << slug;
      std::vector<float> lats = g.grid.lats, lons = g.grid.lons;
      const std::size_t first = lats.size();
      for (const SelectedPlace& p : places) {
        lats.push_back(float(p.lat));
        lons.push_back(float(p.lon));
      }
      for (const char* variant : variants) {
        const std::string what = g.name + " / " + std::string(slug) + " / " + (variant ? variant : "auto");
        render::EnvVar v("VELMOR_PROJECTION_VARIANT", variant ? std::optional<std::string>(variant) : std::nullopt);
        auto frame = build_projected_map_frame(lats, lons, g.projection, box, 1.45);
        ASSERT_TRUE(frame) << what << ": " << frame.error();
        render::MapRenderRequest request;
        render::apply_projected_map(request, *frame);
        ASSERT_TRUE(overlay_domain_places(request, {}, slug, box, lats, lons, g.projection)) << what;
        ASSERT_EQ(request.place_labels.size(), places.size()) << what;
        const render::ProjectedExtent& e = frame->extent;
        const double tol = 1e-6 * std::max(e.x_max - e.x_min, e.y_max - e.y_min);
        for (std::size_t i = 0; i < places.size(); ++i) {
          const PlaceLabel& label = request.place_labels[i];
          EXPECT_NEAR(label.x, frame->x[first + i], tol) << what << " " << places[i].slug;
          EXPECT_NEAR(label.y, frame->y[first + i], tol) << what << " " << places[i].slug;
          // A place outside the box whose collision box reaches into it may lie off the frame
          // (the renderer leaves out those beyond its margin); those inside the box lie on it.
          const bool inside_box = places[i].lat >= box.south && places[i].lat <= box.north &&
                                  places[i].lon >= box.west && places[i].lon <= box.east;
          if (inside_box) {
            EXPECT_TRUE(label.x >= e.x_min && label.x <= e.x_max && label.y >= e.y_min && label.y <= e.y_max)
                << what << " " << places[i].slug << " outside the frame";
          }
        }
      }
    }
  }
}

// A blank field over the grid, in the frame the domain box gets, drawn at width x height
// without supersampling; the frame's extent with it.
struct BlankMap {
  render::MapRenderRequest request;
  render::ProjectedExtent extent;
};
std::optional<BlankMap> blank_map(const Grid& g, std::size_t nx, const std::optional<core::GridProjection>& projection,
                                  const GeoBounds& box, std::uint32_t width, std::uint32_t height) {
  auto frame = build_projected_map_frame(g.lats, g.lons, projection, box, double(width) / double(height));
  EXPECT_TRUE(frame) << frame.error();
  auto grid = core::new_lat_lon_grid(nx, g.lats.size() / nx, g.lats, g.lons);
  if (!frame || !grid) return std::nullopt;
  auto field = render::new_map_field("t", "K", std::move(*grid), std::vector<float>(g.lats.size(), 0.0f));
  if (!field) return std::nullopt;
  BlankMap m{render::new_map_render_request(std::move(*field)), frame->extent};
  render::apply_projected_map(m.request, *frame);
  m.request.width = width;
  m.request.height = height;
  m.request.supersample_factor = 1;
  return m;
}

// On a drawn map of a global latitude/longitude grid in the Mercator variant,
// each label's dot rings the pixel where PROJ puts its city in that frame.
TEST(PlaceLabels, DotsSitOnTheirCitiesOnADrawnGlobalGridMap) {
  render::EnvVar source("VELMOR_PROJECTED_FRAME_SOURCE", std::nullopt);
  render::EnvVar variant("VELMOR_PROJECTION_VARIANT", "mercator");
  const Grid g(-90.0, 90.0, 0.0, 357.5);  // 73 rows of 144
  const GeoBounds box = box_of("southern_plains");
  const std::optional<core::GridProjection> latlon = core::LatitudeLongitudeProjection{};
  auto map = blank_map(g, 144, latlon, box, 1200, 900);
  ASSERT_TRUE(map);
  render::MapRenderRequest& request = map->request;
  const auto style = render::PlotStyle::Baseline;
  const auto bare = render::render_map_canvas(request, style);
  ASSERT_TRUE(bare);
  ASSERT_TRUE(overlay_domain_places(request, {}, "southern_plains", box, g.lats, g.lons, latlon));
  ASSERT_FALSE(request.place_labels.empty());
  const auto drawn = render::render_map_canvas(request, style);
  ASSERT_TRUE(drawn);
  auto prepared = render::prepare_map_render(request, style, render::thread_buffer_pool());
  ASSERT_TRUE(prepared);
  const render::MapLayout layout = render::compose_layout(prepared->state);
  ASSERT_EQ(drawn->canvas.width, bare->canvas.width);

  const auto places = select_domain_places(box, *place_label_policy_for_domain("southern_plains"), {});
  ASSERT_EQ(places.size(), request.place_labels.size());
  std::vector<double> points;
  for (const SelectedPlace& p : places) points.insert(points.end(), {double(float(p.lat)), double(float(p.lon))});
  const auto peer = velmor::testing::frame_peer(
      "proj", "+proj=merc +lat_ts=32.75 +lon_0=-99.5\n" + velmor::testing::numbers_line(points) + "\n");
  ASSERT_EQ(peer.size(), 2 * places.size());
  const render::ProjectedExtent& e = map->extent;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const double u = (peer[2 * i] - e.x_min) / (e.x_max - e.x_min);
    const double v = 1.0 - (peer[2 * i + 1] - e.y_min) / (e.y_max - e.y_min);
    const auto px = std::uint32_t(std::lround(layout.map_x + u * (layout.map_w - 1.0)));
    const auto py = std::uint32_t(std::lround(layout.map_y + v * (layout.map_h - 1.0)));
    // A place outside the box whose collision box reaches into it may lie off the map.
    const bool inside_box = places[i].lat >= box.south && places[i].lat <= box.north && places[i].lon >= box.west &&
                            places[i].lon <= box.east;
    if (!inside_box && !(px >= 4 && px + 4 < drawn->canvas.width && py >= 4 && py + 4 < drawn->canvas.height)) continue;
    ASSERT_TRUE(px >= 4 && px + 4 < drawn->canvas.width && py >= 4 && py + 4 < drawn->canvas.height) << places[i].slug;
    // The dot is a small ring: the pixels it changes close round the city's pixel.
    double sx = 0.0, sy = 0.0;
    int changed = 0;
    for (std::uint32_t y = py - 4; y <= py + 4; ++y)
      for (std::uint32_t x = px - 4; x <= px + 4; ++x)
        if (drawn->canvas.pixel(x, y) != bare->canvas.pixel(x, y)) {
          sx += x;
          sy += y;
          ++changed;
        }
    ASSERT_GE(changed, 4) << places[i].slug << " at " << px << ", " << py;
    EXPECT_NEAR(sx / changed, double(px), 1.5) << places[i].slug;
    EXPECT_NEAR(sy / changed, double(py), 1.5) << places[i].slug;
  }
}

// On drawn maps of conus and two regions at the default and the densest setting, the names
// keep off each other and off every other dot, each stays beside its own dot, and the boxes
// the layout reports hold every pixel the labels change. Most names still find a place, the
// crowded middle of conus included.
TEST(PlaceLabels, NamesKeepOffEachOtherAndBesideTheirDots) {
  // The domain's box in the HRRR cone, as the lanes frame a grid cut to it.
  render::EnvVar source("VELMOR_PROJECTED_FRAME_SOURCE", "bounds");
  render::EnvVar variant("VELMOR_PROJECTION_VARIANT", std::nullopt);
  const Grid g(0.0, 75.0, -160.0, -40.0);  // reaches past every frame: no coverage mask
  const std::optional<core::GridProjection> lambert = core::LambertConformalProjection{38.5, 38.5, 262.5};
  for (std::string_view slug : {"conus", "southern_plains", "midwest"}) {
    for (const Density density : {Density::MajorAndAux, Density::Dense}) {
      const std::string what = std::string(slug) + (density == Density::Dense ? " dense" : " default");
      const GeoBounds box = box_of(slug);
      auto map = blank_map(g, 49, lambert, box, 1400, 1100);
      ASSERT_TRUE(map) << what;
      render::MapRenderRequest& request = map->request;
      const auto style = render::PlotStyle::Baseline;
      const auto bare = render::render_map_canvas(request, style);
      ASSERT_TRUE(bare);
      ASSERT_TRUE(overlay_domain_places(request, {{}, density}, slug, box, g.lats, g.lons, lambert));
      const auto drawn = render::render_map_canvas(request, style);
      ASSERT_TRUE(drawn);
      auto prepared = render::prepare_map_render(request, style, render::thread_buffer_pool());
      ASSERT_TRUE(prepared);
      const render::MapLayout layout = render::compose_layout(prepared->state);
      const auto placed = render::place_place_labels(layout, map->extent, request.place_labels, nullptr, std::nullopt);
      // A place left out is one whose room a place before it holds: its dot would stand under
      // that place's name, or its name finds every side taken, so a named place stands beside
      // it on the map; or one whose dot would cross the line round the frame (within a dot's
      // reach and the line's of the edge).
      {
        std::set<std::size_t> got;
        for (const auto& p : placed) got.insert(p.index);
        const render::ProjectedExtent& e = map->extent;
        for (std::size_t i = 0; i < request.place_labels.size(); ++i) {
          if (got.contains(i)) continue;
          const render::PlaceLabel& l = request.place_labels[i];
          const double x = layout.map_x + (l.x - e.x_min) / (e.x_max - e.x_min) * (layout.map_w - 1.0);
          const double y = layout.map_y + (1.0 - (l.y - e.y_min) / (e.y_max - e.y_min)) * (layout.map_h - 1.0);
          const double edge = 10.0;
          if (x < layout.map_x + edge || x > layout.map_x + layout.map_w - 1.0 - edge || y < layout.map_y + edge ||
              y > layout.map_y + layout.map_h - 1.0 - edge)
            continue;
          const render::PlacedPlaceLabel* holder = nullptr;
          for (const auto& p : placed)
            if (p.index < i && p.text && std::hypot(p.dot.x - x, p.dot.y - y) < 60.0 &&
                (!holder || std::hypot(p.dot.x - x, p.dot.y - y) < std::hypot(holder->dot.x - x, holder->dot.y - y)))
              holder = &p;
          EXPECT_NE(holder, nullptr) << what << ": " << *l.text << " is left out with no place beside it";
        }
      }

      std::size_t named = 0;
      std::set<std::string> names;
      const auto meets = [](const render::PlaceLabelBox& a, const render::PlaceLabelBox& b) {
        return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
      };
      const auto dot_square = [](const render::PlacedPlaceLabel& p) {
        const auto x = std::int64_t(std::lround(p.dot.x)), y = std::int64_t(std::lround(p.dot.y));
        return render::PlaceLabelBox{x - p.dot_reach, y - p.dot_reach, x + p.dot_reach + 1, y + p.dot_reach + 1};
      };
      for (std::size_t i = 0; i < placed.size(); ++i) {
        if (!placed[i].text) continue;
        ++named;
        names.insert(*request.place_labels[placed[i].index].text);
        const render::PlaceLabelBox& b = placed[i].text->box;
        // Within 12 pixels of its own dot (the largest offset is 8), and off it.
        const double dx = std::max({double(b.x0) - placed[i].dot.x, placed[i].dot.x - double(b.x1 - 1), 0.0});
        const double dy = std::max({double(b.y0) - placed[i].dot.y, placed[i].dot.y - double(b.y1 - 1), 0.0});
        EXPECT_LE(std::max(dx, dy), 12.0) << what << " " << *request.place_labels[placed[i].index].text;
        for (std::size_t j = 0; j < placed.size(); ++j) {
          if (j == i) continue;
          if (placed[j].dot_radius != 0) {
            EXPECT_FALSE(meets(b, dot_square(placed[j]))) << what << " over a dot: " << i << " " << j;
          }
          if (j > i && placed[j].text) {
            EXPECT_FALSE(meets(b, placed[j].text->box)) << what << ": " << i << " " << j;
          }
        }
      }
      EXPECT_GE(double(named), 0.7 * double(placed.size())) << what;
      if (slug == "conus" && density == Density::MajorAndAux) {
        for (const char* name : {"New York City, NY", "St. Louis, MO", "Minneapolis, MN", "Denver, CO"})
          EXPECT_TRUE(names.contains(name)) << name;
      }

      // Every pixel the labels changed lies in a reported name box or dot.
      std::size_t changed = 0, stray = 0;
      for (std::uint32_t y = 0; y < drawn->canvas.height; ++y)
        for (std::uint32_t x = 0; x < drawn->canvas.width; ++x) {
          if (drawn->canvas.pixel(x, y) == bare->canvas.pixel(x, y)) continue;
          ++changed;
          const render::PlaceLabelBox px{x, y, x + 1, y + 1};
          const bool inside = std::any_of(placed.begin(), placed.end(), [&](const render::PlacedPlaceLabel& p) {
            return meets(px, dot_square(p)) || (p.text && meets(px, p.text->box));
          });
          stray += inside ? 0 : 1;
        }
      EXPECT_GT(changed, 0u) << what;
      EXPECT_EQ(stray, 0u) << what;
    }
  }
}

TEST(PlaceLabels, HaversineDistance) {
  EXPECT_NEAR(haversine_km(0, 0, 0, 1), 6371.0 * 0.017453292519943295, 1e-9);
  EXPECT_NEAR(haversine_km(41.88, -87.63, 43.04, -87.91), 131.0, 1.0);
  EXPECT_EQ(haversine_km(10, 20, 10, 20), 0.0);
}

}  // namespace
}  // namespace velmor::products
