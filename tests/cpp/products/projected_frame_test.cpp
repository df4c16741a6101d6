/*
 * Checks how a map frame is chosen for a domain and then built. The choice runs from a setting's
 * words to a projection template, a box fitted to the aspect, an origin latitude, a clip and
 * padding, and the tests take those stages one by one before building whole frames and comparing
 * them with PROJ. Settings travel through environment variables, which EnvVar holds for the length
 * of a scope, so the position of each EnvVar decides which calls see it. The last test covers the
 * frames shared between callers, where the order of requests matters because few are kept.
 */
#include "velmor/products/projected_frame/projected_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "../render/projected_frames.hpp"
#include "../render/scoped_env.hpp"
#include "frame_peers.hpp"

namespace {

using namespace velmor;
using products::ProjectionVariant;
using render::EnvVar;
using render::GeoBounds;
using render::ProjectionTemplate;
using T = render::ProjectionTemplate;

const core::GridProjection kLatLon = core::LatitudeLongitudeProjection{};
// The central longitude is written in 0 to 360 form; 262.5 is the meridian -97.5. The tests expect
// it back unchanged when the grid's own projection is used.
const core::GridProjection kLambert = core::LambertConformalProjection{38.5, 38.5, 262.5};
const GeoBounds kConus{-127.0, -66.0, 23.0, 51.5};

// "lcc 27.75 46.75 -96.5", "geographic", ...: one text per template for the tables.
std::string describe(const ProjectionTemplate& t) {
  // Comparing text makes a mismatch readable in the test output. std::to_string writes six
  // decimals, so a parallel at 43 1/3 degrees is compared as 43.333333 and smaller differences go
  // unseen.
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, T::Geographic>) return "geographic";
        if constexpr (std::is_same_v<K, T::Robinson>) return "robinson " + std::to_string(k.central_lon_deg);
        if constexpr (std::is_same_v<K, T::AlbersEqualArea>)
          return "albers " + std::to_string(k.parallel_1_deg) + " " + std::to_string(k.parallel_2_deg) + " " +
                 std::to_string(k.central_lon_deg) + " " + std::to_string(k.origin_lat_deg);
        // This kind has no origin latitude in its text, unlike Albers. The frame gets that value
        // separately, see presentation_origin_latitude below.
        if constexpr (std::is_same_v<K, T::LambertConformal>)
          return "lcc " + std::to_string(k.parallel_1_deg) + " " + std::to_string(k.parallel_2_deg) + " " +
                 std::to_string(k.central_lon_deg);
        if constexpr (std::is_same_v<K, T::PolarStereographic>)
          return std::string(k.south_pole ? "south" : "north") + " stere " + std::to_string(k.true_scale_lat_deg) +
                 " " + std::to_string(k.central_lon_deg);
        if constexpr (std::is_same_v<K, T::Mercator>)
          return "merc " + std::to_string(k.true_scale_lat_deg) + " " + std::to_string(k.central_lon_deg);
        // No table expects this word, so a template kind not handled above fails its comparison.
        return "unsupported";
      },
      t.kind);
}
// Arguments are the two parallels, then the central longitude.
std::string lcc(double a, double b, double c) { return describe(T{T::LambertConformal{a, b, c}}); }

TEST(ProjectedFrame, VariantWords) {
  struct Case {
    std::optional<std::string> value;
    // Case, surrounding blanks and the hyphen in Web-Mercator make no difference. An unknown word
    // means Auto rather than an error, and so do plain "lambert" and a byte that is not valid
    // UTF-8.
    ProjectionVariant want;
  } cases[] = {
      {std::nullopt, ProjectionVariant::Auto},
      {"", ProjectionVariant::Auto},
      {"  Plate-Carree \t", ProjectionVariant::Geographic},
      {"crop", ProjectionVariant::Geographic},
      {"AEA", ProjectionVariant::Albers},
      {"albers_equal_area", ProjectionVariant::Albers},
      {"Web-Mercator", ProjectionVariant::Mercator},
      {"WEBMERCATOR", ProjectionVariant::Mercator},
      {"webmap", ProjectionVariant::Mercator},
      {"atlas", ProjectionVariant::Robinson},
      {"lambert", ProjectionVariant::Auto},
      {"lambert-presentation", ProjectionVariant::LambertPresentation},
      {"LCC", ProjectionVariant::LambertPresentation},
      {"\xff", ProjectionVariant::Auto},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that one case's value is gone before the next is set.
    EnvVar v("VELMOR_PROJECTION_VARIANT", c.value);
    EXPECT_EQ(products::projection_variant_from_env(), c.want) << c.value.value_or("<unset>");
  }
}

TEST(ProjectedFrame, AutomaticTemplates) {
  struct Case {
    GeoBounds box;
    // Lambert parallels lie a sixth of the box's height inside it, but at least 2 degrees. For 23
    // to 51.5 that is 28.5 / 6 = 4.75, giving 27.75 and 46.75; for 37 to 41 the 2 degrees apply
    // and both fall on 39. The box around the equator would get 0 that way and is expected at 10
    // instead.
    std::string want;
  } cases[] = {
      {kConus, lcc(27.75, 46.75, -96.5)},
      {{-20, 60, -40, 40}, "geographic"},
      {{0, 30, 60, 80}, describe(T{T::PolarStereographic{false, 71.0, 15.0}})},
      {{0, 30, -80, -60}, describe(T{T::PolarStereographic{true, -71.0, 15.0}})},
      {{0, 20, -2, 2}, lcc(10, 10, 10)},
      // A state-sized box: t = 2, the parallels 2 degrees inside the box.
      {{-110, -100, 37, 41}, lcc(39, 39, -105)},
      // Across the date line the centre is 180.
      {{170, -170, 40, 60}, lcc(43.333333, 56.666667, 180)},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(products::auto_projection_template(c.box)), c.want) << c.want;
}

TEST(ProjectedFrame, FrameTemplates) {
  const GeoBounds europe{-10, 30, 35, 60};
  const GeoBounds north_america{-150, -50, 15, 70};
  struct Case {
    const char* name;
    // Empty means that no projection is recorded for the grid.
    std::optional<core::GridProjection> grid;
    GeoBounds box;
    ProjectionVariant variant;
    // The order of precedence is a global box, then a projected grid's own projection, then the
    // variant. Mercator takes its true scale latitude from the middle of the box, (35 + 60) / 2 =
    // 47.5, and gives way to the polar template at high latitudes. The presentation variant has
    // fixed parallels for two regions and follows the automatic choice elsewhere.
    std::string want;
  } cases[] = {
      {"globe beats the grid", kLambert, {-180, 180, -90, 90}, ProjectionVariant::Albers, "robinson 0.000000"},
      {"grid's own", kLambert, kConus, ProjectionVariant::Geographic, lcc(38.5, 38.5, 262.5)},
      {"auto", kLatLon, kConus, ProjectionVariant::Auto, lcc(27.75, 46.75, -96.5)},
      {"albers anywhere", kLatLon, europe, ProjectionVariant::Albers,
       "albers 29.500000 45.500000 -96.000000 23.000000"},
      {"geographic", std::nullopt, europe, ProjectionVariant::Geographic, "geographic"},
      {"mercator", kLatLon, europe, ProjectionVariant::Mercator, "merc 47.500000 10.000000"},
      {"mercator near a pole",
       kLatLon,
       {0, 30, 60, 80},
       ProjectionVariant::Mercator,
       describe(T{T::PolarStereographic{false, 71.0, 15.0}})},
      {"presentation conus", kLatLon, kConus, ProjectionVariant::LambertPresentation, lcc(33, 45, -96)},
      {"presentation north america", kLatLon, north_america, ProjectionVariant::LambertPresentation, lcc(25, 60, -100)},
      {"presentation elsewhere", kLatLon, europe, ProjectionVariant::LambertPresentation,
       describe(products::auto_projection_template(europe))},
      {"robinson", kLatLon, europe, ProjectionVariant::Robinson, "robinson 10.000000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe(products::frame_projection_template(c.grid, c.box, c.variant)), c.want) << c.name;
}

TEST(ProjectedFrame, FittingGeographicBoxesToTheAspect) {
  const std::optional<ProjectionTemplate> geo = T{T::Geographic{}};
  struct Case {
    const char* name;
    GeoBounds box;
    std::optional<ProjectionTemplate> tmpl;
    // Width over height, both in plain degrees with no correction for latitude.
    double aspect;
    // The box grows about its centre in one direction and never shrinks: 10x10 at aspect 2 becomes
    // 20 wide, -5 to 15. At 85 to 88 with aspect 0.25 the height must be 40, which would reach
    // 106.5, so the box slides down until its top is at 89.5. Over the date line the east edge is
    // written as 200 so that west stays below east.
    GeoBounds want;
  } cases[] = {
      {"wider", {0, 10, 40, 50}, geo, 2.0, {-5, 15, 40, 50}},
      {"taller", {0, 10, 40, 50}, geo, 0.5, {0, 10, 35, 55}},
      {"cut by the pole", {0, 10, 85, 88}, geo, 0.25, {0, 10, 49.5, 89.5}},
      {"across the date line stays continuous", {170, -170, 0, 10}, geo, 4.0, {160, 200, 0, 10}},
      {"no height", {0, 10, 20, 20}, geo, 10.0, {0, 10, 19.5, 20.5}},
      {"lambert unchanged", {0, 10, 40, 50}, T{T::LambertConformal{33, 45, 5}}, 2.0, {0, 10, 40, 50}},
      {"no template unchanged", {0, 10, 40, 50}, std::nullopt, 2.0, {0, 10, 40, 50}},
      {"globe unchanged", {-180, 180, -90, 90}, geo, 3.0, {-180, 180, -90, 90}},
  };
  for (const Case& c : cases) {
    const GeoBounds got = products::fit_frame_bounds_to_aspect(c.box, c.tmpl, c.aspect);
    EXPECT_NEAR(got.west, c.want.west, 1e-9) << c.name;
    EXPECT_NEAR(got.east, c.want.east, 1e-9) << c.name;
    EXPECT_NEAR(got.south, c.want.south, 1e-9) << c.name;
    EXPECT_NEAR(got.north, c.want.north, 1e-9) << c.name;
  }
}

TEST(ProjectedFrame, OriginLatitudeAndExtentClass) {
  // The latitude depends on the region: 39 for the smaller box, 45 for the continental one. There
  // is none for a grid with its own projection, for the globe or for a region elsewhere.
  EXPECT_EQ(products::presentation_origin_latitude(kLatLon, kConus), 39.0);
  EXPECT_EQ(products::presentation_origin_latitude(std::nullopt, {-150, -50, 15, 70}), 45.0);
  EXPECT_EQ(products::presentation_origin_latitude(kLambert, kConus), std::nullopt);
  EXPECT_EQ(products::presentation_origin_latitude(kLatLon, {-180, 180, -90, 90}), std::nullopt);
  EXPECT_EQ(products::presentation_origin_latitude(kLatLon, {-10, 30, 35, 60}), std::nullopt);
  // The classes run from small to global. The same three boxes get default pads of 0.025, 0.045
  // and 0.06 in the pad table further down.
  EXPECT_EQ(products::extent_class_of({-110, -100, 37, 41}), 0);
  EXPECT_EQ(products::extent_class_of({-140, -70, 20, 50}), 1);
  EXPECT_EQ(products::extent_class_of({-180, 180, -90, 90}), 2);
}

// The inverse raster projection of a regular grid, by variant and setting.
TEST(ProjectedFrame, InverseRasterProjection) {
  // 15 rows of 29 points, 2.5 degrees apart both ways. It extends beyond kConus on all four sides.
  const auto g = render::testing::latlon_grid(20, 55, 15, -130, -60, 29);
  {
    EnvVar v("VELMOR_PROJECTION_VARIANT", "geographic");
    // Explicitly unset, since an unset clip and an empty one differ: the geographic variant clips
    // by default, while an empty value turns the clip off.
    EnvVar clip("VELMOR_INVERSE_RASTER_GEO_CLIP", std::nullopt);
    auto spec = products::choose_map_projection(kLatLon, kConus, g.lats, g.lons);
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(describe(spec->template_), "geographic");
    EXPECT_EQ(spec->central_lon, -96.5);
    EXPECT_EQ(spec->origin_lat, 39.0);
    ASSERT_TRUE(spec->geo_clip.has_value());
    EXPECT_EQ(spec->geo_clip->west, -127.0);
    for (const char* word : {"TRUE", " on "}) {
      // Hides the outer EnvVar of the same variable for one pass of the loop.
      EnvVar on("VELMOR_INVERSE_RASTER_GEO_CLIP", word);
      EXPECT_TRUE(products::choose_map_projection(kLatLon, kConus, g.lats, g.lons)->geo_clip.has_value()) << word;
    }
    // Once the variable is set, a word that does not mean on counts as off, even an unknown one.
    for (const char* word : {"", "off", "maybe"}) {
      EnvVar off("VELMOR_INVERSE_RASTER_GEO_CLIP", word);
      EXPECT_FALSE(products::choose_map_projection(kLatLon, kConus, g.lats, g.lons)->geo_clip.has_value()) << word;
    }
  }
  EnvVar v("VELMOR_PROJECTION_VARIANT", std::nullopt);
  // No projection is recorded, but the coordinates themselves form a regular grid, and that is
  // enough to qualify.
  auto lambert = products::choose_map_projection(std::nullopt, kConus, g.lats, g.lons);
  ASSERT_TRUE(lambert.has_value());
  EXPECT_EQ(describe(lambert->template_), lcc(27.75, 46.75, -96.5));
  EXPECT_FALSE(lambert->central_lon.has_value());
  EXPECT_FALSE(lambert->geo_clip.has_value());
  // Neither a grid with its own projection nor a box whose automatic template is polar gets an
  // inverse raster projection.
  EXPECT_FALSE(products::choose_map_projection(kLambert, kConus, g.lats, g.lons).has_value());
  EXPECT_FALSE(products::choose_map_projection(kLatLon, {0, 30, 60, 80}, g.lats, g.lons).has_value());
  // Rows that are not parallels: irregular without a recorded projection.
  std::vector<float> bent = g.lats;
  // Tilts the middle row by 0.01 degrees per column, up to 0.28 at the last one.
  for (std::size_t c = 0; c < 29; ++c) bent[7 * 29 + c] += 0.01f * float(c);
  EXPECT_FALSE(products::choose_map_projection(std::nullopt, kConus, bent, g.lons).has_value());
  // A recorded latitude/longitude projection settles the matter, and the same bent rows are
  // accepted.
  EXPECT_TRUE(products::choose_map_projection(kLatLon, kConus, bent, g.lons).has_value());
}

TEST(ProjectedFrame, FrameSourceAndPads) {
  const auto g = render::testing::latlon_grid(20, 55, 15, -130, -60, 29);
  EnvVar variant("VELMOR_PROJECTION_VARIANT", std::nullopt);
  struct Case {
    std::optional<std::string> source;
    std::optional<core::GridProjection> grid;
    // A native frame follows the grid's extent and so has no crop bounds. Unset and "auto" choose
    // it for a projected grid but not for a latitude/longitude one. "full domain" with a space is
    // not the word full_domain and leaves the box in place.
    bool native;
  } sources[] = {
      {std::nullopt, kLambert, true}, {"auto", kLambert, true},       {"bounds", kLambert, false},
      {"native", kLatLon, true},      {"full_domain", kLatLon, true}, {"full domain", kLatLon, false},
      {std::nullopt, kLatLon, false}, {"off", kLambert, false},
  };
  for (const Case& c : sources) {
    EnvVar s("VELMOR_PROJECTED_FRAME_SOURCE", c.source);
    const auto f = products::projected_frame_options(g.lats, g.lons, c.grid, kConus, 1.3);
    EXPECT_EQ(!f.options.crop_bounds.has_value(), c.native) << c.source.value_or("<unset>");
  }
  {
    // A latitude/longitude field framed natively: geographic, the grid's own extent.
    EnvVar s("VELMOR_PROJECTED_FRAME_SOURCE", "native");
    const auto f = products::projected_frame_options(g.lats, g.lons, kLatLon, kConus, 1.3);
    EXPECT_EQ(describe(*f.options.template_), "geographic");
    // The edges are the grid's -130 and 55, where the requested box has -127 and 51.5.
    EXPECT_EQ(f.frame_box.west, -130.0);
    EXPECT_EQ(f.frame_box.north, 55.0);
    EXPECT_FALSE(f.options.origin_lat_deg.has_value());
    struct Pad {
      std::optional<std::string> value;
      double want;
    } pads[] = {{std::nullopt, 0.02}, {"-0.1", 0.02}, {"0.4", 0.25}, {"0", 0.0}, {" 0.1 ", 0.1}, {"nan", 0.02}};
    // For native frames a negative or NaN pad falls back to the default 0.02, and a large one is
    // held at 0.25.
    for (const Pad& p : pads) {
      EnvVar pad("VELMOR_PROJECTED_FRAME_PAD_FRACTION", p.value);
      EXPECT_EQ(products::projected_frame_options(g.lats, g.lons, kLatLon, kConus, 1.3).options.pad_fraction, p.want)
          << p.value.value_or("<unset>");
    }
  }
  EnvVar s("VELMOR_PROJECTED_FRAME_SOURCE", "bounds");
  struct Pad {
    std::optional<std::string> value;
    GeoBounds box;
    // Here a negative pad becomes 0 instead of the default, unlike the native pad above. Text that
    // is not a number gives the default of the box's extent class, and 0.25 is again the ceiling.
    double want;
  } pads[] = {
      {std::nullopt, {-110, -100, 37, 41}, 0.025}, {std::nullopt, {-140, -70, 20, 50}, 0.045},
      {std::nullopt, {-180, 180, -90, 90}, 0.06},  {"-1", {-110, -100, 37, 41}, 0.0},
      {"0.3", {-110, -100, 37, 41}, 0.25},         {"x", {-110, -100, 37, 41}, 0.025},
  };
  for (const Pad& p : pads) {
    EnvVar pad("VELMOR_PRESENTATION_PAD_FRACTION", p.value);
    const auto f = products::projected_frame_options(g.lats, g.lons, kLatLon, p.box, 1.3);
    EXPECT_EQ(f.options.pad_fraction, p.want) << p.value.value_or("<unset>");
    // The clip pads and the basemap style do not vary with the box or the pad setting.
    EXPECT_EQ(f.options.polygon_clip_pad, 0.5);
    EXPECT_EQ(f.options.line_clip_pad, 0.1);
    EXPECT_EQ(f.options.basemap_style, render::BasemapStyle::Filled);
  }
}

// Frames built for a domain land every grid point where PROJ puts it under the
// chosen projection (with the chosen origin latitude).
TEST(ProjectedFrame, FramesAgainstPyproj) {
  // 7 rows of 9 points, 63 in all, reaching just past the box.
  const auto g = render::testing::latlon_grid(22, 52, 7, -128, -64, 9);
  EnvVar source("VELMOR_PROJECTED_FRAME_SOURCE", std::nullopt);
  struct Case {
    std::optional<std::string> variant;
    // The origin 39 in the Lambert cases is the presentation latitude of this box, while Albers
    // brings its own 23. Mercator's 37.25 is the middle of the box, (23 + 51.5) / 2.
    std::string proj;
  } cases[] = {
      {std::nullopt, "+proj=lcc +lat_1=27.75 +lat_2=46.75 +lon_0=-96.5 +lat_0=39"},
      {"lcc", "+proj=lcc +lat_1=33 +lat_2=45 +lon_0=-96 +lat_0=39"},
      {"albers", "+proj=aea +lat_1=29.5 +lat_2=45.5 +lon_0=-96 +lat_0=23"},
      {"mercator", "+proj=merc +lat_ts=37.25 +lon_0=-96.5"},
  };
  for (const Case& c : cases) {
    EnvVar v("VELMOR_PROJECTION_VARIANT", c.variant);
    auto map = products::build_projected_map_frame(g.lats, g.lons, kLatLon, kConus, 1.4);
    ASSERT_TRUE(map.has_value()) << map.error();
    std::vector<float> points;
    // Latitude goes first in each pair sent to the peer. The answer is x then y per point in the
    // same order, hence the indices 2i and 2i + 1 below.
    for (std::size_t i = 0; i < g.lats.size(); ++i) points.insert(points.end(), {g.lats[i], g.lons[i]});
    const auto peer = velmor::testing::frame_peer("proj", c.proj + "\n" + velmor::testing::numbers_line(points) + "\n");
    ASSERT_EQ(peer.size(), 2 * g.lats.size()) << c.proj;
    for (std::size_t i = 0; i < g.lats.size(); ++i) {
      EXPECT_NEAR(map->x[i], peer[2 * i], 1e-3) << c.proj << " point " << i;
      EXPECT_NEAR(map->y[i], peer[2 * i + 1], 1e-3) << c.proj << " point " << i;
    }
    ASSERT_TRUE(map->inverse_raster.has_value());
  }
  // The errors are the projected map builder's.
  EXPECT_EQ(products::build_projected_map_frame({}, {}, kLatLon, kConus, 1.4).error(),
            "lat/lon arrays must not be empty");
  // Three longitudes against 63 latitudes.
  EXPECT_EQ(products::build_projected_map_frame(g.lats, std::vector<float>(3), kLatLon, kConus, 1.4).error(),
            "lat/lon arrays must have the same length");
}

// The kept frames: the same inputs and settings give the kept frame itself,
// equal to a fresh build; another box, aspect, grid content or frame setting
// gives a frame of its own; a grid with the same coordinates in another
// block finds the kept one; only four are kept; failures are not kept.
TEST(ProjectedFrame, SharedFramesAreKeptPerInputsAndSettings) {
  EnvVar source("VELMOR_PROJECTED_FRAME_SOURCE", std::nullopt);
  EnvVar variant("VELMOR_PROJECTION_VARIANT", std::nullopt);
  const auto g = render::testing::latlon_grid(22, 52, 7, -128, -64, 9);
  // Columns come first here, 9 by 7, while latlon_grid above takes its rows first.
  const core::LatLonGrid grid = *core::new_lat_lon_grid(9, 7, g.lats, g.lons);
  const auto first = products::shared_projected_map_frame(grid, kLatLon, kConus, 1.4);
  ASSERT_TRUE(first.has_value()) << first.error();
  // Built directly, without going through the kept frames, so it takes none of the four places and
  // serves as an independent reference.
  const auto fresh = products::build_projected_map_frame(g.lats, g.lons, kLatLon, kConus, 1.4);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ((*first)->x, fresh->x);
  EXPECT_EQ((*first)->y, fresh->y);
  EXPECT_EQ((*first)->line_overlays.size(), fresh->line_overlays.size());
  EXPECT_EQ((*first)->polygon_fills.size(), fresh->polygon_fills.size());
  EXPECT_EQ((*first)->inverse_raster.has_value(), fresh->inverse_raster.has_value());

  // Compares the handles, not the frames behind them: a rebuilt frame with identical contents
  // would not pass.
  const auto same = [&](const auto& a, const auto& b) { return a.has_value() && b.has_value() && *a == *b; };
  EXPECT_TRUE(same(products::shared_projected_map_frame(grid, kLatLon, kConus, 1.4), first));
  const core::LatLonGrid copied = *core::new_lat_lon_grid(9, 7, g.lats, g.lons);
  EXPECT_TRUE(same(products::shared_projected_map_frame(copied, kLatLon, kConus, 1.4), first))
      << "equal coordinates in another block";

  std::vector<float> moved = g.lats;
  // One latitude out of 63 moves by half a degree. The size of the grid is unchanged, so the
  // coordinates themselves must take part in the lookup.
  moved[4] += 0.5f;
  const core::LatLonGrid other = *core::new_lat_lon_grid(9, 7, moved, g.lons);
  // The ASSERT returns from this lambda only, so the test goes on after a failed request.
  const auto differs = [&](const auto& frame) {
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_NE(*frame, *first);
  };
  // This request and the next two change one input each: the grid, the aspect, then the north edge
  // from 51.5 to 51. Together with the one under "lcc" they are the four that push out the first
  // frame, so adding or removing a request here changes what the final check proves.
  differs(products::shared_projected_map_frame(other, kLatLon, kConus, 1.4));
  differs(products::shared_projected_map_frame(grid, kLatLon, kConus, 1.5));
  differs(products::shared_projected_map_frame(grid, kLatLon, GeoBounds{-127.0, -66.0, 23.0, 51.0}, 1.4));
  {
    EnvVar lcc("VELMOR_PROJECTION_VARIANT", "lcc");
    const auto under_lcc = products::shared_projected_map_frame(grid, kLatLon, kConus, 1.4);
    differs(under_lcc);
    // Must stay inside the block, while the variant is still "lcc", or it would build the
    // automatic Lambert frame.
    const auto built = products::build_projected_map_frame(g.lats, g.lons, kLatLon, kConus, 1.4);
    EXPECT_EQ((*under_lcc)->x, built->x);
  }
  // Four other frames were asked for since the first: it is no longer kept.
  differs(products::shared_projected_map_frame(grid, kLatLon, kConus, 1.4));

  // A grid of two NaN points can be created; it is the frame that cannot be built from it.
  const core::LatLonGrid nowhere =
      *core::new_lat_lon_grid(2, 1, std::vector<float>{NAN, NAN}, std::vector<float>{NAN, NAN});
  const auto failed = products::shared_projected_map_frame(nowhere, kLatLon, kConus, 1.4);
  ASSERT_FALSE(failed.has_value());
  // The shared path has to pass on the builder's error unchanged.
  EXPECT_EQ(failed.error(),
            products::build_projected_map_frame(nowhere.lat(), nowhere.lon(), kLatLon, kConus, 1.4).error());
}

}  // namespace
