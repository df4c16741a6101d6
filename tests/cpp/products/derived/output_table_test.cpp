/*
 * Checks how a derived recipe becomes a finished map request: its levels, colours, mask, tick
 * step, subtitles and wind barbs. The table, refusal and presentation tests go through build,
 * which runs build_derived_map_request over one shared 24 by 16 frame and returns either the
 * request or the error text. They start from a full set of outputs and reset or overwrite single
 * ones to reach the refusals and known barb values. The level lists are compared exactly with the
 * same sums done by python3, so that program must be on the path.
 */
#include "velmor/products/derived/output_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "frame_fixture.hpp"
#include "velmor/products/derived/contour_fill.hpp"
#include "velmor/render/color/color.hpp"
#include "velmor/render/color/colormaps.hpp"

namespace velmor::products {
namespace {

using R = DerivedRecipe;
using render::Extend;
using render::VisualMode;

constexpr std::size_t kNx = 24, kNy = 16;

struct Built {
  render::MapRenderRequest request;
  std::string error;
};

// The request may read the frame's coordinates in place, so the frame outlives it.
const render::ProjectedMap& kept_frame() {
  // One static frame serves the whole test program, which also lets a test compare a request's
  // coordinate pointer with this frame's own.
  static const render::ProjectedMap frame = test::index_frame(kNx, kNy);
  return frame;
}

// Turns the expected-style result into a plain pair: an empty error means the request is usable,
// otherwise the request is a default one and must not be read. Date, cycle hour and picture size
// are fixed, so a test varies just the recipe, outputs, forecast hour and source.
Built build(R recipe, const DerivedComputedFields& fields, std::uint16_t forecast_hour = 6,
            core::SourceId source = core::SourceId::Aws) {
  auto r = build_derived_map_request(recipe, test::lane_grid(kNx, kNy), kept_frame(), "20240501", 6, forecast_hour,
                                     source, core::ModelId::Hrrr, 800, 600, fields, 0, 1);
  if (!r) return {{}, r.error()};
  EXPECT_EQ(r->recipe_slug, derived_recipe_slug(recipe));
  return {std::move(r->request), ""};
}

// A request's scale is either a full colour scale or the name of a preset. This gives the levels
// and colours in both cases, so the table test can treat all rows alike; std::get throws if the
// variant ever holds a third kind.
render::ColorScale resolved(const render::MapScale& scale) {
  if (const auto* s = std::get_if<render::ColorScale>(&scale)) return *s;
  return render::preset_color_scale(std::get<render::ScalePreset>(scale));
}

// The same additions in Python, printed at full precision: the oracle of the level lists.
std::vector<double> python_levels(double start, double stop, double step) {
  // std::to_string writes six decimals, so the arguments must be exact within that: 0.1 becomes
  // 0.100000 and 10.05 becomes 10.050000, which read back as the same doubles. A step such as 1e-7
  // would arrive as zero and the Python loop would not end.
  const std::string cmd =
      "python3 -c 'import sys\nstart, stop, step = map(float, sys.argv[1:])\nv = start\n"
      "while v < stop - 1e-9 * step:\n    print(repr(v)); v += step' " +
      std::to_string(start) + " " + std::to_string(stop) + " " + std::to_string(step);
  // repr prints enough digits to restore each double exactly, so the values read by fscanf can be
  // compared with ==. If the command prints nothing the list stays empty and the comparison fails,
  // rather than passing unnoticed.
  std::vector<double> out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    double x;
    while (std::fscanf(p, "%lf", &x) == 1) out.push_back(x);
    ::pclose(p);
  }
  return out;
}

TEST(DerivedOutputTable, LevelRangeStopsBeforeItsStopAsPythonDoes) {
  // The stop itself is left out: 0 to 85 by 5 ends at 80, which is 80 / 5 + 1 = 17 levels, and -12
  // to 13 by 1 ends at 12, which is 25.
  EXPECT_EQ(derived_level_range(0, 85, 5).size(), 17u);
  EXPECT_EQ(derived_level_range(-12, 13, 1).size(), 25u);
  EXPECT_EQ(derived_level_range(0, 85, 5).back(), 80.0);
  // The stops lie a little beyond the last wanted level, for example 2501 for 2500 and 50.25 for
  // 50. The comparison is exact, so the range must be built by repeated addition; start + i * step
  // rounds differently for a step like 0.1.
  for (auto [a, b, s] : {std::tuple{0.0, 2501.0, 100.0}, {280.0, 381.0, 4.0}, {-50.0, 50.25, 0.5}, {3.0, 10.05, 0.1}})
    EXPECT_EQ(derived_level_range(a, b, s), python_levels(a, b, s)) << a << " " << b << " " << s;
}

// Every row of the table: levels (count, first, last), colour count, extension, mask, tick step
// and visual mode of the finished request (the contour-filled rows with their fill style).
TEST(DerivedOutputTable, EveryRowBuildsItsStyledRequest) {
  const DerivedComputedFields fields = test::every_output(kNx, kNy);
  struct Case {
    R recipe;
    // Zero levels means that the row's first, last and extend values are placeholders and are not
    // compared.
    std::size_t levels;
    double first, last;
    std::size_t colors;  // 0: the preset's own
    Extend extend;
    std::optional<double> mask;
    double tick;
    VisualMode mode;
    bool filled;
  };
  const auto S = VisualMode::SevereDiagnostic, U = VisualMode::UpperAirAnalysis, F = VisualMode::FilledMeteorology;
  // The CAPE rows take their expected levels from the preset itself, so a change of the preset
  // does not break them, while a recipe that stops using those levels does.
  const render::ColorScale cape = render::preset_color_scale(render::ScalePreset::Cape);
  // The counts follow from the ranges: DCAPE runs from 0 to 2500 by 100, giving 26 levels, theta-e
  // from 280 to 380 by 4, also 26, and the 700-500 lapse rate from 3.0 to 10.0 by 0.1, giving 71.
  const std::vector<Case> cases = {
      {R::Sbcape, cape.levels.size(), cape.levels.front(), cape.levels.back(), 0, cape.extend, 250, 500, S, true},
      {R::Mucape, cape.levels.size(), cape.levels.front(), cape.levels.back(), 0, cape.extend, 250, 500, S, false},
      {R::Dcape, 26, 0, 2500, 16, Extend::Max, 250, 500, S, true},
      {R::ThetaE2m10mWinds, 26, 280, 380, 0, Extend::Both, std::nullopt, 8, U, false},
      {R::Vpd2m, 21, 0, 40, 15, Extend::Max, std::nullopt, 4, F, false},
      {R::DewpointDepression2m, 11, 0, 40, 10, Extend::Max, std::nullopt, 8, F, false},
      {R::Wetbulb2m, 201, -50, 50, 201, Extend::Both, std::nullopt, 5, F, false},
      {R::FireWeatherComposite, 11, 0, 100, 10, Extend::Neither, std::nullopt, 20, S, false},
      {R::HeatIndex2m, 17, -30, 50, 0, Extend::Both, std::nullopt, 5, F, false},
      {R::WindChill2m, 15, -40, 30, 0, Extend::Both, std::nullopt, 5, F, false},
      {R::LiftedIndex, 25, -12, 12, 0, Extend::Both, std::nullopt, 1, S, false},
      {R::LapseRate700500, 71, 3.0, 10.0, 0, Extend::Both, std::nullopt, 1, S, false},
      {R::BulkShear06km, 17, 0, 80, 0, Extend::Max, std::nullopt, 5, S, false},
      {R::Srh01km, 0, 0, 0, 0, Extend::Neither, 100, 50, S, true},
      {R::Ehi03km, 0, 0, 0, 0, Extend::Neither, 0.5, 0.5, S, true},
      {R::StpFixed, 0, 0, 0, 0, Extend::Neither, 1, 1, S, true},
      {R::ScpMu03km06kmProxy, 0, 0, 0, 0, Extend::Neither, 1, 1, S, false},
      {R::TemperatureAdvection850mb, 25, -12, 12, 0, Extend::Both, std::nullopt, 1, U, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(derived_recipe_slug(c.recipe)));
    Built b = build(c.recipe, fields);
    ASSERT_EQ(b.error, "");
    const render::ColorScale scale = resolved(b.request.scale);
    if (c.levels) {
      ASSERT_EQ(scale.levels.size(), c.levels);
      EXPECT_EQ(scale.levels.front(), c.first);
      // A tolerance is needed here because 70 additions of 0.1 to 3.0 need not land exactly on
      // 10.0.
      EXPECT_NEAR(scale.levels.back(), c.last, 1e-9);
      EXPECT_EQ(scale.extend, c.extend);
    }
    if (c.colors) {
      EXPECT_EQ(scale.colors.size(), c.colors);
    }
    EXPECT_EQ(scale.mask_below, c.mask);
    EXPECT_EQ(b.request.tick_step, c.tick);
    EXPECT_EQ(b.request.visual_mode, c.mode);
    EXPECT_TRUE(b.request.colorbar);
    EXPECT_EQ(b.request.field.units, *derived_output_row(c.recipe).transform([](auto r) { return r.units; }));
    // Contour-filled rows are coloured by their polygons, so their field values are all NaN; the
    // other rows keep real values and have no polygons. Both checks hang on the same flag, so a
    // request that carried both or neither would fail.
    const bool all_nan = std::all_of(b.request.field.values.begin(), b.request.field.values.end(),
                                     [](float v) { return std::isnan(v); });
    EXPECT_EQ(all_nan, c.filled);
    EXPECT_EQ(!b.request.polygon_fill_list.empty(), c.filled);
    // Contour-filled recipes own a copy of the coordinates (the fill borrows them as lists);
    // the others read the frame's in place.
    EXPECT_EQ(b.request.projected_domain.has_value(), c.filled);
    const auto domain = render::projected_domain_view(b.request);
    ASSERT_TRUE(domain.has_value());
    EXPECT_EQ(domain->x.size(), kNx * kNy);
    if (!c.filled) {
      // Equal pointers prove that the coordinates were borrowed, which equal values could not
      // show.
      EXPECT_EQ(domain->x.data(), kept_frame().x.data());
    }
  }
  // The lapse-rate levels are repeated additions of 0.1, not multiples of it.
  const auto lapse = resolved(build(R::LapseRate03km, fields).request.scale).levels;
  double v = 3.0;
  // std::exchange hands back v before the addition, so the first level is compared with 3.0, the
  // next with 3.0 + 0.1, and so on, with the same rounding at each step.
  for (double l : lapse) EXPECT_EQ(l, std::exchange(v, v + 0.1));
  // The wet-bulb ramp starts and ends on its stops.
  const render::ColorScale wet = wetbulb_color_scale();
  EXPECT_EQ(wet.colors.front(), render::parse_hex_color("#aee3dc"));
  EXPECT_EQ(wet.colors.back(), render::parse_hex_color("#454844"));
  // CIN and LCL keep the kind's preset reference.
  EXPECT_TRUE(std::holds_alternative<render::ScalePreset>(build(R::Sbcin, fields).request.scale));
  EXPECT_TRUE(std::holds_alternative<render::ScalePreset>(build(R::Sblcl, fields).request.scale));
}

TEST(DerivedOutputTable, RefusalsAndMissingOutputsNameWhatIsMissing) {
  DerivedComputedFields fields = test::every_output(kNx, kNy);
  // No outputs are passed at all, yet the error speaks of the recipe: heavy recipes are turned
  // away before their fields are looked up.
  EXPECT_EQ(build(R::Sbecape, {}).error, "heavy derived recipe 'sbecape' must render through the cropped ECAPE path");
  fields[DerivedOutput::DcapeJkg].reset();
  EXPECT_EQ(build(R::Dcape, fields).error, "derived field 'dcape_jkg' was not computed for requested recipe 'dcape'");
  // Theta-e and the eastward wind are still present, so this shows that a recipe with barbs needs
  // both wind components and names the one it lacks. The DCAPE reset above has no bearing on this
  // recipe.
  fields[DerivedOutput::SurfaceV10Ms].reset();
  EXPECT_EQ(build(R::ThetaE2m10mWinds, fields).error,
            "derived field 'surface_v10_ms' was not computed for requested recipe 'theta_e_2m_10m_winds'");
  // Five values cannot fill a grid of 24 * 16 = 384 points. Only the presence of an error is
  // checked, since its wording belongs to the renderer.
  fields[DerivedOutput::Vpd2mHpa] = std::vector<double>(5, 1.0);
  EXPECT_NE(build(R::Vpd2m, fields).error, "");  // the renderer's grid-shape error
}

TEST(DerivedOutputTable, SharedPresentationSubtitlesAndBarbs) {
  DerivedComputedFields fields = test::every_output(kNx, kNy);
  // A pure west wind of 10 m/s makes the barb values easy to predict: 10 * 1.9438445 = 19.438445
  // knots eastwards and nothing northwards.
  fields[DerivedOutput::SurfaceU10Ms] = std::vector<double>(kNx * kNy, 10.0);
  fields[DerivedOutput::SurfaceV10Ms] = std::vector<double>(kNx * kNy, 0.0);
  Built b = build(R::ThetaE2m10mWinds, fields, 12, core::SourceId::Nomads);
  ASSERT_EQ(b.error, "");
  EXPECT_NE(b.request.subtitle_left->find("F012"), std::string::npos) << *b.request.subtitle_left;
  EXPECT_EQ(b.request.subtitle_right, "source: nomads");
  EXPECT_EQ(b.request.width, 800u);
  ASSERT_EQ(b.request.wind_barbs.size(), 1u);
  const render::WindBarbLayer& barbs = b.request.wind_barbs[0];
  EXPECT_FLOAT_EQ(barbs.u[0], 19.438445f);
  EXPECT_EQ(barbs.style.length_px, 20.0);
  EXPECT_EQ(barbs.style.stride_x, 3u);  // 24 visible columns
  EXPECT_FALSE(barbs.turn.has_value()) << "a frame without a projection turns nothing";

  // In a Lambert frame the east/north outputs are drawn turned, each barb at its own point of the
  // request's grid: as the whole list turned into the frame.
  render::ProjectedMap lambert = kept_frame();
  // Only the projection is added; the x and y coordinates stay those of the plain frame. The frame
  // is a local that must outlive the request built from it, because the request may read its
  // coordinates in place.
  lambert.projection = render::MapProjection{render::lambert_conformal_constants(33, 45, -96, 39)};
  auto turned = build_derived_map_request(R::ThetaE2m10mWinds, test::lane_grid(kNx, kNy), lambert, "20240501", 6, 12,
                                          core::SourceId::Aws, core::ModelId::Hrrr, 800, 600, fields, 0, 1);
  ASSERT_TRUE(turned.has_value());
  const render::MapRenderRequest& q = turned->request;
  const render::WindBarbLayer& layer = q.wind_barbs.at(0);
  const auto turn = render::layer_wind_turn(layer.turn);
  ASSERT_TRUE(turn.has_value());
  // The same address shows that the turn reads latitudes from the request's own grid, so the
  // layer's turn is usable only while that grid lives.
  EXPECT_EQ(layer.turn->lat.data(), q.field.grid.lat().data()) << "the request keeps the coordinates it lends";
  const auto whole =
      render::winds_in_frame(*lambert.projection, {q.field.grid.lat(), q.field.grid.lon(), layer.u, layer.v});
  ASSERT_TRUE(whole.has_value());
  // The stride of 37 samples 11 of the 384 points, and as 37 is 13 more than one row of 24, the
  // samples fall in 11 different columns. The turn depends on longitude, so a spread over columns
  // matters.
  for (std::size_t k = 0; k < kNx * kNy; k += 37) {
    const render::FloatWind w = turn->at(k, layer.u[k], layer.v[k], 1.0f);
    EXPECT_EQ(w.u, whole->u[k]) << k;
    EXPECT_EQ(w.v, whole->v[k]) << k;
  }
  EXPECT_LT(turn->at(0, layer.u[0], layer.v[0], 1.0f).v, -0.5f) << "a westerly west of the meridian dips";
}

TEST(DerivedOutputTable, BarbStridesFollowTheVisiblePartOfTheGrid) {
  struct Case {
    std::size_t nx, ny;
    std::uint64_t sx, sy;
  };
  // The strides fit columns / 30 and rows / 18 with a floor of 3 and a ceiling of 128: 300 / 30 =
  // 10 and 180 / 18 = 10, while 20 columns or 2 rows are raised to 3, and 9000 / 30 = 300 is cut
  // to 128.
  for (const Case& c : std::vector<Case>{{300, 180, 10, 10}, {20, 20, 3, 3}, {9000, 2, 128, 3}, {150, 90, 5, 5}}) {
    const render::ProjectedMap m = test::index_frame(c.nx, c.ny);
    EXPECT_EQ(derived_barb_strides(c.nx, c.ny, m.extent, m.x, m.y), (DerivedBarbStrides{c.sx, c.sy})) << c.nx;
  }
  // Only the visible cells count: a 300 x 180 grid of which a 120 x 90 box lies in the extent.
  render::ProjectedMap m = test::index_frame(300, 180);
  // Both ends of the extent count, so 0 to 119 is 120 columns and 0 to 89 is 90 rows, giving 120 /
  // 30 = 4 and 90 / 18 = 5 instead of the full grid's 10 and 10.
  m.extent = render::ProjectedExtent{0, 119, 0, 89};
  EXPECT_EQ(derived_barb_strides(300, 180, m.extent, m.x, m.y), (DerivedBarbStrides{4, 5}));
  // Nothing visible: the whole grid.
  m.extent = render::ProjectedExtent{-10, -5, -10, -5};
  EXPECT_EQ(derived_barb_strides(300, 180, m.extent, m.x, m.y), (DerivedBarbStrides{10, 10}));
}

}  // namespace
}  // namespace velmor::products
