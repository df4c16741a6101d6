/*
 * Checks how decoded weather fields become a direct map request, and how that request is drawn.
 * The first set of tests works on small synthetic fields: each goes into a selector-keyed map, a
 * projected frame is built from the filled field's grid, and the resulting request is inspected
 * for units, blanking, contours, barbs and fill settings. The second set crops larger analytic
 * fields to a domain, builds the request as the direct lane does, and renders it to PNG or pixels.
 * Requests may hold views into the fields and frame they came from, so these have to outlive the
 * request. Several expected values come from an outside peer calculation instead of constants, and
 * scoped environment variables have to be set before the build that reads them.
 */
#include "velmor/products/direct/map_layers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../render/scoped_env.hpp"
#include "frame_peers.hpp"
#include "velmor/products/projected_frame/domain_crop.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"
#include "velmor/products/render_context/render_context.hpp"
#include "velmor/render/map/render_map.hpp"
#include "velmor/render/projection/layout.hpp"

namespace {

using namespace velmor;
using core::CanonicalField;
using core::FieldSelector;
using core::VerticalLevel;
using render::EnvVar;
using render::GeoBounds;
using PK = core::StatisticalProductKind;

const models::DirectRecipe& recipe(const char* slug) {
  const models::DirectRecipe* r = models::find_plot_recipe(slug);
  EXPECT_NE(r, nullptr) << slug;
  return *r;
}

// A regular grid over the western US, nx x ny, row-major from the south-west.
core::LatLonGrid west_grid(std::size_t nx = 12, std::size_t ny = 10) {
  // Values are stored row by row, so point (r, c) sits at r * nx + c, which the tests use to
  // address single points. The default 12 x 10 grid runs from 32.0 to 45.5 north and from 124.0 to
  // 107.5 west, so its last column lies half a degree east of kWest.
  std::vector<float> lat, lon;
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t c = 0; c < nx; ++c) {
      lat.push_back(float(32.0 + 1.5 * double(r)));
      lon.push_back(float(-124.0 + 1.5 * double(c)));
    }
  return *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
}

// Fills the whole grid with one value, so a test can check any point that is not blanked. The
// units default to K whatever the selector is; tests that depend on units pass their own or check
// what the preparation makes of them.
core::SelectedField2D field(FieldSelector s, const core::LatLonGrid& grid, float value, const char* units = "K") {
  return core::SelectedField2D{s, units, grid, std::vector<float>(grid.size(), value),
                               core::LatitudeLongitudeProjection{}};
}

FieldSelector sel(CanonicalField f, VerticalLevel l, core::StatisticalProduct p = {}) { return {f, l, p}; }

const GeoBounds kWest{-124.0, -108.0, 32.0, 45.5};

// Holds the inputs of a build so that a test can run several in a row, changing only a field, the
// fill mode or the frame in between. The memos are shared by the runs of one Build, so a later run
// starts with whatever an earlier one left there. Adding a field whose selector is already present
// replaces the old one.
struct Build {
  products::DecodedFields fields;
  products::DirectLayerMemos memos;
  std::uint8_t fill_mode = 0;
  std::uint64_t fill_subdivisions = 8;
  GeoBounds frame = kWest;

  // The field being filled must have been added first, since at() throws for a missing selector.
  // The projected frame is made anew on each run because the build takes it over by move.
  std::expected<products::DirectMapBuild, render::RenderError> run(
      const models::DirectRecipe& r, const FieldSelector& filled,
      std::optional<core::EnsembleSelector> ensemble = std::nullopt) {
    const core::SelectedField2D& f = fields.at(filled);
    auto map = products::build_projected_map_frame(f.grid.lat(), f.grid.lon(), f.projection, frame, 1.3);
    EXPECT_TRUE(map.has_value());
    return products::build_direct_map_request(r, f, fields, std::move(*map), frame, 1100, 850, memos, fill_mode,
                                              fill_subdivisions, ensemble);
  }
  void add(core::SelectedField2D f) { fields.insert_or_assign(f.selector, std::move(f)); }
};

TEST(DirectMapLayers, NiceCeiling) {
  // The results are 1, 2, 2.5 or 5 times a power of ten, rounded upward: 2.2 gives 2.5, 7.0 goes
  // on to 10, and 0.003 gives 0.005. A value already on a step stays there, as 1.0 does, while
  // 1.01 moves to 2.
  const std::pair<double, double> cases[] = {{0.0625, 0.1}, {3.7, 5.0},  {1.0, 1.0},     {1.01, 2.0},
                                             {2.2, 2.5},    {7.0, 10.0}, {0.003, 0.005}, {120.0, 200.0}};
  for (auto [x, want] : cases) EXPECT_DOUBLE_EQ(products::nice_ceiling(x), want) << x;
}

TEST(DirectMapLayers, SpreadColourScale) {
  const auto levels_of = [](std::vector<float> v) { return products::spread_color_scale(v).levels; };
  std::vector<double> tenths;
  // Summed step by step because the levels are compared exactly. Repeated addition and
  // multiplication differ in the last bits: eight additions of 0.1 give 0.7999999999999999, while
  // 8 * 0.1 gives 0.8.
  for (int i = 0; i <= 10; ++i) tenths.push_back(i == 0 ? 0.0 : tenths.back() + 0.1);
  // With no positive value to measure, the scale falls back to a top of 1. Its step is a sixteenth
  // of that rounded up, 0.0625 to 0.1, which gives eleven levels. An empty list ends up the same
  // as one of zeros and NaN.
  EXPECT_EQ(levels_of({0, 0, NAN, 0}), tenths);
  EXPECT_EQ(levels_of({}), tenths);
  const std::vector<double> halves = {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5};
  // The largest finite value, 3.7, leads to a top of 5, and 5 * 0.0625 = 0.3125 rounds up to a
  // step of 0.5. The infinity must not count, or no finite top would come out.
  EXPECT_EQ(levels_of({3.7f, 1.0f, -2.0f, INFINITY}), halves);
  const auto scale = products::spread_color_scale(std::vector<float>{1.0f});
  EXPECT_EQ(scale.colors.size(), 8u);
  EXPECT_EQ(scale.colors.front(), render::pack_rgba(0xf7, 0xfb, 0xff, 255));
  EXPECT_EQ(scale.colors.back(), render::pack_rgba(0x08, 0x30, 0x6b, 255));
  EXPECT_EQ(scale.extend, render::Extend::Max);
  EXPECT_FALSE(scale.mask_below.has_value());

  // The 99th percentile of spread values as numpy takes it (1000 values, so
  // the quantile's index is whole), the top level its nice ceiling.
  std::mt19937 rng(7);
  std::gamma_distribution<float> spread(2.0f, 1.7f);
  for (int trial = 0; trial < 3; ++trial) {
    std::vector<float> v(1000);
    // The shift pushes some of the gamma samples below zero, so the percentile is tested on input
    // that mixes negative values and NaN with ordinary spreads.
    for (float& x : v) x = spread(rng) - 0.3f;
    v[17] = NAN;
    v.push_back(NAN);
    const auto peer = velmor::testing::frame_peer("p99", velmor::testing::numbers_line(v) + "\n");
    ASSERT_EQ(peer.size(), 1u);
    // Repeats the scale's rule on the peer's percentile. A percentile of 11 gives a top of 20, and
    // 20 * 0.0625 = 1.25 gives a step of 2. The floors of 0.1 and 0.01 keep a tiny spread from
    // collapsing the levels. As both are rounded up to a nice number, a small difference in the
    // percentile matters only next to a rounding step.
    const double top = std::max(products::nice_ceiling(peer[0]), 0.1);
    const double step = std::max(products::nice_ceiling(top * 0.0625), 0.01);
    const auto levels = levels_of(v);
    EXPECT_NEAR(levels.back(), top, 1e-9 * top) << peer[0];
    EXPECT_NEAR(levels[1], step, 1e-12) << peer[0];
  }
}

TEST(DirectMapLayers, DilationAgainstScipy) {
  std::mt19937 rng(3);
  // Besides an ordinary grid, these shapes include a single column, a single row and a 2 x 2
  // block, where the 3 x 3 neighbourhood hangs over the edges and has to be clipped without
  // wrapping into the next row.
  for (auto [nx, ny] : {std::pair<std::size_t, std::size_t>{13, 9}, {1, 5}, {6, 1}, {2, 2}}) {
    std::vector<std::uint8_t> mask(nx * ny);
    for (auto& m : mask) m = rng() % 7 == 0;
    // The last cell is set by hand so that no mask is empty and the far corner is exercised in
    // each shape, whatever the random draw gives.
    mask[nx * ny - 1] = 1;
    const auto got = products::dilate_mask_3x3(mask, nx, ny);
    const auto peer = velmor::testing::frame_peer(
        "dilate", std::to_string(nx) + " " + std::to_string(ny) + "\n" + velmor::testing::numbers_line(mask) + "\n");
    ASSERT_EQ(peer.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(double(got[i]), peer[i]) << nx << "x" << ny << " " << i;
  }
}

TEST(DirectMapLayers, DisplayUnits) {
  const auto grid = west_grid(3, 3);
  using S = models::WeatherStyle;
  const auto std_stat = core::EnsembleSelector::statistic(core::EnsembleStatistic::Std);
  // Each case pairs a style and selector with the value and units expected after preparation.
  // Temperatures near the ground go to Fahrenheit, 300 K to 80.33, while those on a pressure level
  // go to Celsius, 26.85. A standard deviation or spread is a difference and stays in K: with the
  // offset applied, 3 K would turn into about -454 degF. A maximum is still a temperature, so it
  // is converted.
  struct Case {
    S style;
    FieldSelector s;
    float value;
    std::optional<core::EnsembleSelector> ensemble;
    float want;
    std::string units;
  } cases[] = {
      {S::Temperature,
       sel(CanonicalField::Temperature, VerticalLevel::height_above_ground(2)),
       300,
       {},
       80.33f,
       "degF"},
      {S::Temperature, sel(CanonicalField::Temperature, VerticalLevel::isobaric(500)), 300, {}, 26.85f, "degC"},
      {S::Temperature, sel(CanonicalField::Temperature, VerticalLevel::height_above_ground(2)), 3, std_stat, 3, "K"},
      {S::Dewpoint,
       sel(CanonicalField::Dewpoint, VerticalLevel::height_above_ground(2), PK::EnsembleSpread),
       2,
       {},
       2,
       "K"},
      {S::Temperature, sel(CanonicalField::Temperature, VerticalLevel::height_above_ground(2)), 300,
       core::EnsembleSelector::statistic(core::EnsembleStatistic::Max), 80.33f, "degF"},
      {S::Pressure,
       sel(CanonicalField::PressureReducedToMeanSeaLevel, VerticalLevel::mean_sea_level()),
       101325,
       {},
       1013.25f,
       "hPa"},
      {S::Vorticity, sel(CanonicalField::AbsoluteVorticity, VerticalLevel::isobaric(500)), 2e-4f, {}, 20, "10^-5 s^-1"},
      {S::WindGust, sel(CanonicalField::WindGust, VerticalLevel::surface()), 10, {}, 19.438445f, "kt"},
      {S::PrecipitableWater,
       sel(CanonicalField::PrecipitableWater, VerticalLevel::entire_atmosphere()),
       25.4f,
       {},
       1,
       "in"},
      {S::Qpf, sel(CanonicalField::TotalPrecipitation, VerticalLevel::surface()), 50.8f, {}, 2, "in"},
      {S::Probability, sel(CanonicalField::TotalPrecipitation, VerticalLevel::surface()), 50.8f, {}, 50.8f, "mm"},
      {S::Visibility, sel(CanonicalField::Visibility, VerticalLevel::surface()), 1609.344f, {}, 1, "mi"},
      {S::Temperature,
       sel(CanonicalField::ColumnIntegratedSmoke, VerticalLevel::entire_atmosphere()),
       2e-6f,
       {},
       2,
       "mg/m^2"},
      {S::Rh, sel(CanonicalField::RelativeHumidity, VerticalLevel::height_above_ground(2)), 55, {}, 55, "K"},
  };
  // Index 4 is the centre of the 3 x 3 grid. The tolerance is relative above 1 and absolute below
  // it, so that 1013.25 and 1 can share one check. Name and grid must come through the conversion
  // unchanged, the name being the selector's key.
  for (const Case& c : cases) {
    const auto f = products::prepare_direct_field(c.style, field(c.s, grid, c.value), c.ensemble);
    EXPECT_NEAR(f.values[4], c.want, 1e-4f * std::max(1.0f, std::abs(c.want))) << core::field_selector_key(c.s);
    EXPECT_EQ(f.units, c.units) << core::field_selector_key(c.s);
    EXPECT_EQ(f.name, core::field_selector_key(c.s));
    EXPECT_EQ(f.grid, grid);
  }
}

// Surface pressure below 850 hPa at one interior point: it and its eight
// neighbours are blanked in the fill, the contours and the barbs, and the
// four cells of that block become two grey rings of 7 points.
TEST(DirectMapLayers, BelowGroundRings) {
  const auto grid = west_grid();
  const FieldSelector t850 = sel(CanonicalField::Temperature, VerticalLevel::isobaric(850));
  const FieldSelector psfc = sel(CanonicalField::Pressure, VerticalLevel::surface());
  // The interior point blanks a full 3 x 3 block. Its four cells form two strips of two cells,
  // each strip having six corners plus the repeated first one, hence 7 points. The corner point at
  // (0, 0) has only three neighbours, so 4 points are blanked and the single cell between them
  // closes with 5.
  struct Case {
    std::size_t row, col;
    std::size_t rings, points, blanked;
  } cases[] = {{4, 5, 2, 7, 9}, {0, 0, 1, 5, 4}};
  for (const Case& c : cases) {
    Build b;
    b.add(field(t850, grid, 280.0f));
    b.add(field(sel(CanonicalField::GeopotentialHeight, VerticalLevel::isobaric(850)), grid, 1500.0f, "gpm"));
    b.add(field(sel(CanonicalField::UWind, VerticalLevel::isobaric(850)), grid, 5.0f, "m/s"));
    b.add(field(sel(CanonicalField::VWind, VerticalLevel::isobaric(850)), grid, 5.0f, "m/s"));
    auto p = field(psfc, grid, 90000.0f, "Pa");
    // 84000 Pa is less than the 85000 Pa of the map's level, so this one point is below ground
    // while the 90000 Pa around it is not. In the first case the index is 4 * 12 + 5 = 53.
    p.values[c.row * 12 + c.col] = 84000.0f;
    p.values[0 * 12 + 11] = NAN;  // never below ground
    b.add(std::move(p));
    auto built = b.run(recipe("850mb_temperature_height_winds"), t850);
    ASSERT_TRUE(built.has_value());
    const auto& r = built->request;
    const auto nans = [](const std::vector<float>& v) {
      return std::size_t(std::count_if(v.begin(), v.end(), [](float x) { return std::isnan(x); }));
    };
    // The exact count also shows that the NaN pressure in the first row blanked nothing: had it
    // been taken as below ground, it and its neighbours would add to the total.
    EXPECT_EQ(nans(r.field.values), c.blanked);
    ASSERT_EQ(r.contours.size(), 1u);
    EXPECT_EQ(nans(r.contours[0].values), c.blanked);
    // The blanked list is the layer's own, holding the decametres it draws.
    EXPECT_TRUE(r.contours[0].lent_values.empty());
    // The last point of the grid is far from both masked blocks, so it keeps its height: 1500 gpm
    // * 0.1 = 150 decametres.
    EXPECT_EQ(r.contours[0].values.back(), 1500.0f * 0.1f);
    ASSERT_EQ(r.wind_barbs.size(), 1u);
    EXPECT_EQ(nans(r.wind_barbs[0].u), c.blanked);
    EXPECT_EQ(nans(r.wind_barbs[0].v), c.blanked);
    // A fatal check, since the peer's answers further down are indexed by the expected number of
    // rings.
    ASSERT_EQ(r.polygon_fills.size(), c.rings);
    std::string rings;
    for (const auto& fill : r.polygon_fills) {
      EXPECT_EQ(fill.color, render::pack_rgba(0xd2, 0xc8, 0xb5, 255));
      EXPECT_EQ(fill.role, render::PolygonRole::Generic);
      ASSERT_EQ(fill.rings.size(), 1u);
      EXPECT_EQ(fill.rings[0].size(), c.points);
      EXPECT_EQ(fill.rings[0].front(), fill.rings[0].back());
      for (const auto& [x, y] : fill.rings[0]) rings += velmor::testing::numbers_line(std::vector<double>{x, y});
      rings += "\n";
    }
    // The peer reads one ring per line and answers with two numbers for each: 1 when the ring is a
    // valid polygon, then a measure that must be positive. This catches rings whose points are
    // right in number but cross themselves or enclose nothing.
    const auto peer = velmor::testing::frame_peer("rings", rings);
    ASSERT_EQ(peer.size(), 2 * c.rings);
    for (std::size_t i = 0; i < c.rings; ++i) {
      EXPECT_EQ(peer[2 * i], 1.0) << "ring " << i << " is not a valid polygon";
      EXPECT_GT(peer[2 * i + 1], 0.0);
    }
  }
}

// A ground pressure field whose values do not fill its grid is never read
// past its end: the below-ground step is skipped.
TEST(DirectMapLayers, ShortGroundPressureIsSkipped) {
  const auto grid = west_grid();
  const FieldSelector t850 = sel(CanonicalField::Temperature, VerticalLevel::isobaric(850));
  Build b;
  b.add(field(t850, grid, 280.0f));
  auto p = field(sel(CanonicalField::Pressure, VerticalLevel::surface()), grid, 80000.0f, "Pa");
  // Only 10 of the 120 values are left. At 80000 Pa each would count as below the 850 hPa level,
  // so a masking step that still ran would leave polygons and a NaN at index 0, the two things
  // checked at the end.
  p.values.resize(10);
  b.add(std::move(p));
  auto built = b.run(recipe("850mb_temperature_height_winds"), t850);
  ASSERT_TRUE(built.has_value());
  EXPECT_TRUE(built->request.polygon_fills.empty());
  EXPECT_FALSE(std::isnan(built->request.field.values[0]));
}

TEST(DirectMapLayers, HeightOnlyAndHeightSpreadMaps) {
  const auto grid = west_grid();
  Build b;
  const FieldSelector mean = sel(CanonicalField::GeopotentialHeight, VerticalLevel::isobaric(500), PK::EnsembleMean);
  b.add(field(mean, grid, 5700.0f, "gpm"));
  auto h = b.run(recipe("href_mean_500mb_height"), mean);
  ASSERT_TRUE(h.has_value());
  EXPECT_FALSE(h->request.colorbar);
  EXPECT_EQ(h->request.visual_mode, render::VisualMode::OverlayAnalysis);
  ASSERT_EQ(h->request.contours.size(), 1u);
  // A contour layer may own its values or lend those of the field together with a scale, so the
  // test reads them through contour_values and checks the product: 5700 gpm as 570 decametres.
  const render::ContourValues heights = render::contour_values(h->request.contours[0]);
  EXPECT_FLOAT_EQ(heights.values[0] * heights.scale, 570.0f);
  const auto& blank = std::get<render::ColorScale>(h->request.scale);
  // With nothing to colour, the request still carries a scale, a plain one from 0 to 1, and the
  // colour bar is switched off.
  EXPECT_EQ(blank.levels, (std::vector<double>{0.0, 1.0}));
  EXPECT_TRUE(products::is_height_only_map(recipe("href_mean_500mb_height"), mean, std::nullopt));

  // A height spread is coloured by the spread scale, not drawn as height lines.
  const FieldSelector spread =
      sel(CanonicalField::GeopotentialHeight, VerticalLevel::isobaric(500), PK::EnsembleSpread);
  b.add(field(spread, grid, 37.0f, "gpm"));
  EXPECT_FALSE(products::is_height_only_map(recipe("href_sprd_500mb_height"), spread, std::nullopt));
  auto s = b.run(recipe("href_sprd_500mb_height"), spread);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->request.colorbar);
  EXPECT_TRUE(s->request.contours.empty());
  EXPECT_EQ(s->request.visual_mode, render::VisualMode::UpperAirAnalysis);
  const auto& scale = std::get<render::ColorScale>(s->request.scale);
  EXPECT_EQ(scale, products::spread_color_scale(std::vector<float>{37.0f}));
  // nice_ceiling takes the uniform spread of 37 to 50, and 50 * 0.0625 = 3.125 gives steps of 5.
  EXPECT_DOUBLE_EQ(scale.levels.back(), 50.0);
}

TEST(DirectMapLayers, WindSpeedFillsAndChrome) {
  // Has to be in place before the build, which puts the suffix into the title. The blanks around
  // the word are trimmed and parentheses added, giving "(test)" in the title checked below.
  EnvVar suffix("VELMOR_TITLE_SUFFIX", " test ");
  const auto grid = west_grid();
  Build b;
  const FieldSelector h500 = sel(CanonicalField::GeopotentialHeight, VerticalLevel::isobaric(500));
  b.add(field(h500, grid, 5700.0f, "gpm"));
  // Components of 3 and 4 m/s make a speed of exactly 5, or about 9.72 knots. The recipe is run
  // with the height as its filled field, yet wind speed becomes the fill, named after the slug,
  // and the heights turn into contour lines.
  b.add(field(sel(CanonicalField::UWind, VerticalLevel::isobaric(500)), grid, 3.0f, "m/s"));
  b.add(field(sel(CanonicalField::VWind, VerticalLevel::isobaric(500)), grid, 4.0f, "m/s"));
  auto w = b.run(recipe("500mb_height_winds"), h500);
  ASSERT_TRUE(w.has_value());
  const auto& r = w->request;
  EXPECT_EQ(r.field.name, "500mb_height_winds_wind_speed");
  EXPECT_EQ(r.field.units, "kt");
  EXPECT_FLOAT_EQ(r.field.values[0], float(5.0 * 1.9438445));
  ASSERT_EQ(r.contours.size(), 1u);
  const render::ContourValues heights = render::contour_values(r.contours[0]);
  EXPECT_FLOAT_EQ(heights.values[0] * heights.scale, 570.0f);
  EXPECT_EQ(r.wind_barbs.size(), 1u);
  EXPECT_EQ(r.title, "500mb Height / Winds (test)");
  EXPECT_TRUE(r.colorbar);
  // The Build passes 8 for the fill subdivisions, but this request ends up with 4: the argument is
  // not simply copied into the result.
  EXPECT_EQ((std::array{r.fill_subdivisions, r.fill_min_levels, r.color_subdivisions}),
            (std::array<std::uint64_t, 3>{4, 2, 4}));
  EXPECT_TRUE(r.continuous_colorbar);
  ASSERT_TRUE(r.domain_frame.has_value());
  EXPECT_EQ(r.domain_frame->inset_px, 5);
  EXPECT_EQ(r.domain_frame->line_width, 3u);
  EXPECT_EQ(r.width, 1100u);
  ASSERT_TRUE(r.projected_domain.has_value());
  EXPECT_EQ(r.projected_domain->x.size(), grid.size());
  EXPECT_FALSE(r.line_overlays.empty());

  // Without the v component the sea-level map fills the pressure itself.
  const FieldSelector mslp = sel(CanonicalField::PressureReducedToMeanSeaLevel, VerticalLevel::mean_sea_level());
  b.add(field(mslp, grid, 101000.0f, "Pa"));
  b.add(field(sel(CanonicalField::UWind, VerticalLevel::height_above_ground(10)), grid, 3.0f, "m/s"));
  auto m = b.run(recipe("mslp_10m_winds"), mslp);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->request.field.units, "hPa");
  EXPECT_FLOAT_EQ(m->request.field.values[0], 1010.0f);
  EXPECT_TRUE(m->request.wind_barbs.empty());

  // A component shorter than its grid fails the build.
  auto short_v = field(sel(CanonicalField::VWind, VerticalLevel::height_above_ground(10)), grid, 3.0f, "m/s");
  // One value short, 119 for a grid of 120 points. Here the component is present but malformed, so
  // the build returns an error instead of falling back to the pressure fill as it does when the
  // component is absent. The error carries the grid's shape, 12 by 10.
  short_v.values.pop_back();
  b.add(std::move(short_v));
  auto bad = b.run(recipe("mslp_10m_winds"), mslp);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), render::RenderError(render::render_error::InvalidGridShape{12, 10}).message());
}

TEST(DirectMapLayers, StatisticNearGlobalAndFilledContours) {
  const auto grid = west_grid();
  const FieldSelector t850 = sel(CanonicalField::Temperature, VerticalLevel::isobaric(850));
  Build b;
  auto t = field(t850, grid, 280.0f);
  // Rises by 0.25 K per column and 0.1 K per row, from 270 to 273.65 K, so that the filled
  // contours of mode 3 have a gradient to work on instead of one flat value.
  for (std::size_t i = 0; i < t.values.size(); ++i) t.values[i] = 270.0f + 0.25f * float(i % 12) + 0.1f * float(i / 12);
  b.add(std::move(t));
  b.add(field(sel(CanonicalField::GeopotentialHeight, VerticalLevel::isobaric(850)), grid, 1500.0f, "gpm"));
  b.add(field(sel(CanonicalField::UWind, VerticalLevel::isobaric(850)), grid, 5.0f, "m/s"));
  b.add(field(sel(CanonicalField::VWind, VerticalLevel::isobaric(850)), grid, 5.0f, "m/s"));
  // Heights and both wind components are present, yet a map of an ensemble statistic leaves out
  // contours, barbs and streamlines. The maximum is still shown in Celsius.
  auto stat = b.run(recipe("850mb_temperature_height_winds"), t850,
                    core::EnsembleSelector::statistic(core::EnsembleStatistic::Max));
  ASSERT_TRUE(stat.has_value());
  EXPECT_TRUE(stat->request.contours.empty());
  EXPECT_TRUE(stat->request.wind_barbs.empty());
  EXPECT_TRUE(stat->request.streamlines.empty());
  EXPECT_EQ(stat->request.field.units, "degC");

  // In this mode the colours come from polygons in polygon_fill_list, and the field itself is all
  // NaN so that the raster does not paint the same values a second time.
  b.fill_mode = 3;
  auto filled = b.run(recipe("850mb_temperature_height_winds"), t850);
  ASSERT_TRUE(filled.has_value());
  EXPECT_FALSE(filled->request.polygon_fill_list.empty());
  EXPECT_TRUE(std::all_of(filled->request.field.values.begin(), filled->request.field.values.end(),
                          [](float v) { return std::isnan(v); }));

  b.fill_mode = 0;
  // Only the frame becomes global; the grid still covers the western US. The change in fill
  // settings and the missing domain frame therefore come from the bounds passed to the build, not
  // from the extent of the data.
  b.frame = {-180.0, 180.0, -90.0, 90.0};
  auto globe = b.run(recipe("850mb_temperature_height_winds"), t850);
  ASSERT_TRUE(globe.has_value());
  EXPECT_EQ(globe->request.fill_subdivisions, 8u);
  EXPECT_EQ(globe->request.fill_min_levels, 5u);
  EXPECT_FALSE(globe->request.domain_frame.has_value());
}

}  // namespace

namespace maps {

using namespace velmor;

// A regular grid of nx x ny points from (lat0, lon0) at `step` degrees.
core::LatLonGrid regular(std::size_t nx, std::size_t ny, double lat0, double lon0, double step) {
  std::vector<float> lat, lon;
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t c = 0; c < nx; ++c) {
      lat.push_back(float(lat0 + step * double(r)));
      lon.push_back(float(lon0 + step * double(c)));
    }
  return *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
}

template <class F>
core::SelectedField2D make(core::FieldSelector s, const core::LatLonGrid& grid, const char* units, F value) {
  core::SelectedField2D f{s, units, grid, std::vector<float>(grid.size()), core::LatitudeLongitudeProjection{}};
  // The function is evaluated at the coordinates as the grid stores them, after rounding to float,
  // so each value belongs to the point that is actually drawn.
  for (std::size_t k = 0; k < grid.size(); ++k) f.values[k] = value(double(grid.lat()[k]), double(grid.lon()[k]));
  return f;
}

// The ground pressure of a ridge from southern New Mexico to Montana.
double ground_pa(double lat, double lon) {
  // t runs from 0 at 33 N to 1 at 49 N and moves the crest from 106 W to 113 W. On the crest the
  // pressure is 75000 Pa, and it stays under 85000 Pa within about 2.2 degrees of longitude on
  // either side. Beyond 31 and 50 N the dip is only 7800 Pa, leaving at least 93200 Pa, so nothing
  // there is below ground at 850 hPa.
  const double t = std::clamp((lat - 33.0) / 16.0, 0.0, 1.0);
  const double ridge_lon = -106.0 - 7.0 * t;
  const double d = (lon - ridge_lon) / 3.2;
  return 101000.0 - 26000.0 * std::exp(-d * d) * (lat > 31.0 && lat < 50.0 ? 1.0 : 0.3);
}

std::filesystem::path out_dir() {
  auto dir = std::filesystem::temp_directory_path() / "velmor_direct_maps";
  std::filesystem::create_directories(dir);
  return dir;
}

// A recipe's request with what it reads in place: the cut fields and, when
// the frame is lent, the frame.
struct DomainMap {
  // The request holds views into the two members above it. Members are destroyed in reverse order,
  // so the request goes before the storage it reads. Keep it last, and keep the whole object alive
  // while the request or a copy of it is in use.
  products::DecodedFields fields;
  std::shared_ptr<const render::ProjectedMap> frame;
  render::MapRenderRequest request;
};

// The frame, crop and map request of one recipe over a domain, as the direct
// lane makes them; `lend` lends the frame's points to the request as the lane
// does with its prebuilt frames, else the request owns a copy.
std::unique_ptr<DomainMap> domain_build(const models::DirectRecipe& r, const core::FieldSelector& filled,
                                        const products::DecodedFields& decoded, const render::GeoBounds& domain,
                                        std::uint8_t fill_mode = 0, bool lend = false) {
  const render::VisualMode mode = render::VisualMode::UpperAirAnalysis;
  const auto& f0 = decoded.at(filled);
  // The domain is first adapted to the presentation, and the result is used for the crop, the
  // projection and the build alike. Cropping all fields with the same bounds keeps them on
  // matching points, which the wind and masking steps rely on.
  const render::GeoBounds frame = products::presentation_frame_bounds(domain, f0.projection, mode, 1100, 850);
  auto out = std::make_unique<DomainMap>();
  for (auto& [s, f] : decoded) out->fields.emplace(s, *products::crop_field_to_frame(f, frame));
  const auto& f = out->fields.at(filled);
  // The aspect ratio comes from the layout for the same mode and image size as the request, so the
  // projected extent fits the panel it will be drawn in.
  const double aspect =
      render::map_frame_aspect_ratio_with_strip(mode, 1100, 850, true, true, true, products::chrome_scale_from_env())
          .first;
  auto map = products::build_projected_map_frame(f.grid.lat(), f.grid.lon(), f.projection, frame, aspect);
  EXPECT_TRUE(map.has_value());
  std::optional<render::ProjectedDomainView> lent;
  if (lend) {
    // The frame is copied into shared storage before the lists in map are cleared, and the view
    // points at that copy. Clearing them leaves the request with no points of its own, so it has
    // to read the lent ones.
    out->frame = std::make_shared<const render::ProjectedMap>(*map);
    lent = render::ProjectedDomainView{out->frame->x, out->frame->y, out->frame->extent};
    map->x.clear();
    map->y.clear();
  }
  // New memos for each call, so an owned and a lent build of the same map cannot share results
  // through them.
  products::DirectLayerMemos memos;
  auto built = products::build_direct_map_request(r, f, out->fields, std::move(*map), frame, 1100, 850, memos,
                                                  fill_mode, 8, std::nullopt, lent);
  EXPECT_TRUE(built.has_value());
  out->request = std::move(built->request);
  return out;
}

// Counts exact matches only. Pixels where the colour is blended with a line or an edge are left
// out, so the count is a lower bound on the area covered.
std::size_t count_color(const render::RgbaCanvas& canvas, render::Rgba color) {
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < canvas.height; ++y)
    for (std::uint32_t x = 0; x < canvas.width; ++x) n += canvas.pixel(x, y) == color;
  return n;
}

// 850 hPa temperature over the western US: the Rockies, where the ground
// stands above 850 hPa, are grey, without fill, contours or barbs.
// A Lambert conformal grid on HRRR's cone over the western US, 40 km apart.
core::LatLonGrid lambert_west() {
  // These are the parameters that west_850_fields puts on its fields, so projecting the points
  // again gives back a regular 40 km grid. In projected metres it runs from -2450 to -570 km in x,
  // wholly west of the central meridian, and from -1250 to 950 km in y.
  const render::MapProjection lcc{render::lambert_conformal_constants(38.5, 38.5, -97.5, 38.5)};
  const render::InverseProjection inverse(lcc);
  std::vector<float> lat, lon;
  const std::size_t nx = 48, ny = 56;
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t c = 0; c < nx; ++c) {
      const auto p = inverse(-2.45e6 + 40e3 * double(c), -1.25e6 + 40e3 * double(r));
      lat.push_back(float(p->lat));
      lon.push_back(float(p->lon));
    }
  return *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
}

// 850 hPa fields on lambert_west with the ridge's ground pressure; `wave`
// adds swirls to the winds, which lie along the grid's axes as HRRR's do (in
// the frame of their own grid they are drawn as decoded), or with
// `grid_relative` false toward east and north (turned into the frame).
products::DecodedFields west_850_fields(double wave = 0.0, bool grid_relative = true) {
  const auto grid = lambert_west();
  using core::CanonicalField;
  using core::VerticalLevel;
  const core::FieldSelector t850{CanonicalField::Temperature, VerticalLevel::isobaric(850), {}};
  products::DecodedFields fields;
  // Gives each field the Lambert projection and the wind convention before storing it. The grid
  // alone holds only latitudes and longitudes, so without this the build would take the points for
  // a latitude/longitude grid.
  const auto put = [&](core::SelectedField2D f) {
    f.projection = core::LambertConformalProjection{38.5, 38.5, -97.5};
    f.grid_relative_winds = grid_relative;
    fields.emplace(f.selector, std::move(f));
  };
  put(make(t850, grid, "K", [](double lat, double lon) { return 292.0 - 0.9 * (lat - 28.0) + 0.05 * (lon + 128.0); }));
  put(make({CanonicalField::GeopotentialHeight, VerticalLevel::isobaric(850), {}}, grid, "gpm",
           [](double lat, double lon) { return 1560.0 - 4.0 * (lat - 28.0) + 1.5 * (lon + 128.0); }));
  put(make({CanonicalField::UWind, VerticalLevel::isobaric(850), {}}, grid, "m/s",
           [&](double lat, double lon) { return 4.0 + 0.5 * (lat - 28.0) + wave * 3.0 * std::sin(lon / 3.0); }));
  put(make({CanonicalField::VWind, VerticalLevel::isobaric(850), {}}, grid, "m/s",
           [&](double lat, double lon) { return 0.3 * (lon + 115.0) + wave * 2.0 * std::cos(lat / 2.0); }));
  put(make({CanonicalField::Pressure, VerticalLevel::surface(), {}}, grid, "Pa", ground_pa));
  return fields;
}

TEST(DirectMapPictures, WesternUs850WithTheRockiesGrey) {
  const core::FieldSelector t850{core::CanonicalField::Temperature, core::VerticalLevel::isobaric(850), {}};
  const products::DecodedFields fields = west_850_fields();
  // The request reads the cut fields in place: the map it came with lives as long.
  const auto built =
      domain_build(*models::find_plot_recipe("850mb_temperature_height_winds"), t850, fields, {-126, -100, 30, 50});
  const render::MapRenderRequest& request = built->request;
  EXPECT_FALSE(request.polygon_fills.empty());
  auto png = render::render_map_png(request, out_dir() / "west_850.png", render::PngCompression::Fast,
                                    render::plot_style_from_env());
  ASSERT_TRUE(png.has_value());
  auto canvas = render::render_map_rgba(request);
  ASSERT_TRUE(canvas.has_value());
  // The grey is the colour of the below-ground polygons. An image of 1100 x 850 has 935000 pixels,
  // so the threshold asks for a little over half a percent of it, enough to show that the ridge
  // was painted as an area.
  EXPECT_GT(count_color(*canvas, render::pack_rgba(0xd2, 0xc8, 0xb5, 255)), 5000u);
}

// The lane lends its prebuilt frame to the request, and the wind layers read
// the decoded winds in place as knots; drawn from owned copies of both, the
// map is the same to the byte: with the ground masked (the barbs then blank
// lists of their own, the streamlines still read the decoded winds) and with
// filled contours over the frame. Winds toward east and north are turned into
// the frame's axes as each is drawn: the same bytes as lists of them all
// turned beforehand.
TEST(DirectMapPictures, LentFrameAndWindsDrawTheSameBytesAsCopies) {
  using core::CanonicalField;
  using core::VerticalLevel;
  // Forces a streamline layer next to the barbs, so each build yields both kinds of wind layer. It
  // has to stay in force for all the builds in this test.
  const render::EnvVar streamlines("VELMOR_WIND_STREAMLINES", "force");
  const core::FieldSelector t850{CanonicalField::Temperature, VerticalLevel::isobaric(850), {}};
  const core::FieldSelector psfc{CanonicalField::Pressure, VerticalLevel::surface(), {}};
  const auto& r = *models::find_plot_recipe("850mb_temperature_height_winds");
  const render::GeoBounds west{-126, -100, 30, 50};
  const auto sha = [&](const render::MapRenderRequest& q, const char* name) {
    auto png = render::render_map_png(q, out_dir() / name, render::PngCompression::Fast, render::plot_style_from_env());
    EXPECT_TRUE(png.has_value()) << name;
    return png ? png->sha256 : std::string();
  };
  for (bool grid_relative : {true, false}) {
    products::DecodedFields fields = west_850_fields(1.0, grid_relative);
    const std::size_t points = fields.at(psfc).values.size();
    for (bool masked : {true, false}) {
      // Raises the ground pressure above 85000 Pa everywhere, so nothing is masked. This
      // overwrites the shared fields in place, which is why the masked pass has to come first; the
      // fields are made afresh for each wind convention.
      if (!masked) fields.at(psfc).values.assign(points, 101000.0f);
      for (std::uint8_t fill_mode : {0, 3}) {
        SCOPED_TRACE(::testing::Message()
                     << "grid-relative " << grid_relative << ", masked " << masked << ", fill mode " << int(fill_mode));
        const auto owned = domain_build(r, t850, fields, west, fill_mode, false);
        const auto lent = domain_build(r, t850, fields, west, fill_mode, true);
        ASSERT_TRUE(owned->request.projected_domain.has_value());
        EXPECT_FALSE(lent->request.projected_domain.has_value());
        ASSERT_TRUE(lent->request.lent_projected_domain.has_value());
        // Comparing addresses, not values, proves that the request reads the lent frame itself. An
        // equal copy would pass a value check.
        EXPECT_EQ(lent->request.lent_projected_domain->x.data(), lent->frame->x.data());
        EXPECT_EQ(masked, !lent->request.polygon_fills.empty());
        ASSERT_EQ(lent->request.streamlines.size(), 1u);
        ASSERT_EQ(lent->request.wind_barbs.size(), 1u);
        const render::StreamlineLayer& line = lent->request.streamlines[0];
        const render::WindBarbLayer& barbs = lent->request.wind_barbs[0];
        const core::SelectedField2D& u850 = lent->fields.at({CanonicalField::UWind, VerticalLevel::isobaric(850), {}});
        EXPECT_EQ(line.lent_u.data(), u850.values.data());
        EXPECT_TRUE(line.u.empty());
        // Blanking needs a list that can be written to, and the decoded winds must stay whole for
        // the streamlines, so masked barbs own their values and unmasked ones lend the decoded
        // field.
        EXPECT_EQ(masked, !barbs.u.empty()) << "the barbs blank lists of their own";
        if (!masked) {
          EXPECT_EQ(barbs.lent_u.data(), u850.values.data());
        }
        // In the frame of their own grid the winds stand as decoded.
        EXPECT_EQ(!grid_relative, render::layer_wind_turn(line.turn).has_value());
        EXPECT_EQ(!grid_relative, render::layer_wind_turn(barbs.turn).has_value());
        const std::string reference = sha(owned->request, "copies.png");
        EXPECT_EQ(sha(lent->request, "lent.png"), reference);
        // The wind layers given their knots converted beforehand draw the same, and so do
        // lists of them turned beforehand.
        render::MapRenderRequest copies = std::move(lent->request);
        // Copied before either request is changed, so both variants start from the lent layers.
        // Their views still point into the fields and frame held by lent, which stays alive to the
        // end of the loop body.
        render::MapRenderRequest turned = copies;
        // Turns a layer into one that owns its winds in knots. The values are copied out first
        // because the components may be views of the layer's own lists, as with masked barbs. Once
        // the scale is multiplied in, the lent views are emptied and the scale set to 1, or the
        // factor would be applied twice.
        const auto own = [](auto& l, bool turn_now) {
          const render::WindComponents c = render::wind_components(l);
          std::vector<float> u(c.u.begin(), c.u.end()), v(c.v.begin(), c.v.end());
          for (float& x : u) x *= c.scale;
          for (float& x : v) x *= c.scale;
          // Rotates the whole lists at once, with a factor of 1 as they are already in knots. The
          // turn is then removed, since otherwise drawing would rotate each wind again. Layers
          // without a turn, those with grid-relative winds, pass through as plain copies.
          if (turn_now && l.turn) {
            const auto& t = *l.turn;
            const core::GridProjection* axes = t.grid_axes ? &*t.grid_axes : nullptr;
            auto w = render::winds_in_frame(t.frame, render::FrameWindSource{t.lat, t.lon, u, v, 1.0f, axes});
            ASSERT_TRUE(w.has_value());
            u = std::move(w->u);
            v = std::move(w->v);
            l.turn.reset();
          }
          l.u = std::move(u);
          l.v = std::move(v);
          l.lent_u = l.lent_v = {};
          l.lent_scale = 1.0f;
        };
        for (render::StreamlineLayer& l : copies.streamlines) own(l, false);
        for (render::WindBarbLayer& l : copies.wind_barbs) own(l, false);
        EXPECT_EQ(sha(copies, "wind_copies.png"), reference);
        for (render::StreamlineLayer& l : turned.streamlines) own(l, true);
        for (render::WindBarbLayer& l : turned.wind_barbs) own(l, true);
        EXPECT_EQ(sha(turned, "wind_turned.png"), reference);
      }
    }
  }
}

// A uniform westerly on a latitude/longitude grid (east and north, as GFS's
// are) drawn in the Lambert frame of a CONUS domain: the barbs lie along the
// parallels, whose direction at a point the frame itself gives as the chord
// between its neighbours on the same row. The speed is kept.
TEST(DirectMapPictures, EastNorthWindsInALambertFrameFollowTheParallels) {
  using core::CanonicalField;
  using core::VerticalLevel;
  // Covers 20 to 55 N and 130 to 60 W at half a degree, wider than the domain on all sides, so the
  // crop has data right up to its edges.
  const auto grid = regular(141, 71, 20.0, -130.0, 0.5);
  const core::FieldSelector h500{CanonicalField::GeopotentialHeight, VerticalLevel::isobaric(500), {}};
  products::DecodedFields fields;
  const auto put = [&](core::SelectedField2D f) { fields.emplace(f.selector, std::move(f)); };
  put(make(h500, grid, "gpm", [](double lat, double) { return 5900.0 - 12.0 * (lat - 20.0); }));
  put(make({CanonicalField::UWind, VerticalLevel::isobaric(500), {}}, grid, "m/s",
           [](double, double) { return 20.0; }));
  put(make({CanonicalField::VWind, VerticalLevel::isobaric(500), {}}, grid, "m/s", [](double, double) { return 0.0; }));
  const auto built = domain_build(*models::find_plot_recipe("500mb_height_winds"), h500, fields, {-125, -66, 24, 50});
  const render::MapRenderRequest& request = built->request;
  ASSERT_EQ(request.wind_barbs.size(), 1u);
  ASSERT_TRUE(request.projected_domain.has_value());
  const render::WindBarbLayer& barbs = request.wind_barbs[0];
  const core::LatLonGrid& cut = built->fields.at(h500).grid;
  const std::size_t nx = cut.nx(), ny = cut.ny();
  // The layer lends the decoded winds and turns each one it draws.
  ASSERT_TRUE(barbs.u.empty());
  ASSERT_EQ(barbs.lent_u.size(), nx * ny);
  const auto turn = render::layer_wind_turn(barbs.turn);
  ASSERT_TRUE(turn.has_value());
  // Works out the wind as it would be drawn at point k: the lent components scaled to knots and
  // turned into the frame's axes.
  const auto drawn = [&](std::size_t k) { return turn->at(k, barbs.lent_u[k], barbs.lent_v[k], barbs.lent_scale); };
  const std::vector<double>& x = request.projected_domain->x;
  const std::vector<double>& y = request.projected_domain->y;
  double west_v = 0, east_v = 0;
  for (std::size_t j = 0; j < ny; j += 7) {
    // Starts at 1 and stops before the last column so that k - 1 and k + 1 stay on the same row;
    // at an end they would belong to another parallel. The strides of 7 and 5 just thin out the
    // points.
    for (std::size_t i = 1; i + 1 < nx; i += 5) {
      const std::size_t k = j * nx + i;
      const render::FloatWind w = drawn(k);
      const double along = std::atan2(y[k + 1] - y[k - 1], x[k + 1] - x[k - 1]);
      // The remainder brings the difference of the two angles into the range from -pi to pi, so
      // directions on either side of the half turn still compare as close.
      EXPECT_NEAR(std::remainder(std::atan2(w.v, w.u) - along, 2 * M_PI), 0, 1e-4) << i << "," << j;
      EXPECT_NEAR(std::hypot(w.u, w.v), 20.0 * 1.9438445, 1e-3);
      if (cut.lon()[k] < -115) west_v = std::min(west_v, double(w.v));
      if (cut.lon()[k] > -75) east_v = std::max(east_v, double(w.v));
    }
  }
  // West of the frame's central meridian the parallels fall toward it, east of it they rise.
  EXPECT_LT(west_v, -5.0);
  EXPECT_GT(east_v, 5.0);
  auto png = render::render_map_png(request, out_dir() / "lambert_westerly.png", render::PngCompression::Fast,
                                    render::plot_style_from_env());
  ASSERT_TRUE(png.has_value());
}

// A 0.25-degree global field starting at 180 W, framed across the date line:
// the crop runs across the grid's seam and the map shows none.
TEST(DirectMapPictures, GlobalFieldAcrossTheDateLine) {
  render::EnvVar pad("VELMOR_INVERSE_RASTER_CROP_PAD_CELLS", "40");
  // 1440 columns of 0.25 degrees make the full circle: the last one is at 179.75 E and the first
  // at 180 W, with no column repeated. The seam of the grid therefore falls exactly on the date
  // line.
  const auto grid = regular(1440, 241, 10.0, -180.0, 0.25);
  const core::FieldSelector t2m{core::CanonicalField::Temperature, core::VerticalLevel::height_above_ground(2), {}};
  products::DecodedFields fields;
  // The wave repeats every 40 degrees of longitude, nine times round the globe, so it is
  // continuous from 179.75 E to 180 W. A break in the picture at the date line would then come
  // from the crop or the drawing, not from the data.
  auto t = make(t2m, grid, "K", [](double lat, double lon) {
    return 300.0 - 0.6 * (lat - 10.0) + 6.0 * std::cos((lon - 180.0) * M_PI / 20.0);
  });
  // The west edge, 150, is greater than the east edge, -150, which marks a domain crossing the
  // date line: 60 degrees wide, not 300.
  const render::GeoBounds domain{150, -150, 20, 60};
  // The selection is examined on its own before the field is moved into the map. A wrapped
  // selection takes columns from the end of each row and goes on with those from its start.
  const auto crop = products::domain_crop_selection(t, domain);
  ASSERT_TRUE(crop.selection.has_value());
  EXPECT_TRUE(crop.selection->wrapped);
  fields.emplace(t2m, std::move(t));
  const auto built = domain_build(*models::find_plot_recipe("2m_temperature"), t2m, fields, domain);
  const render::MapRenderRequest& request = built->request;
  ASSERT_TRUE(request.inverse_raster.has_value());
  auto png = render::render_map_png(request, out_dir() / "dateline_2m.png", render::PngCompression::Fast,
                                    render::plot_style_from_env());
  ASSERT_TRUE(png.has_value());
}

}  // namespace maps
