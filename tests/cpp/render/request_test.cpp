/*
 * Checks how map render requests are built, how overlay layers join them, and how a finished
 * request is validated. The first four tests build a request and compare its fields with literals
 * or with the library's own palette and scale functions. The overlay test goes through the add and
 * lend functions, which refuse a layer on another grid. The validation tests write straight into
 * the request instead, so wrong counts reach validate_render_request. That table starts from a 3 x
 * 2 field, hence the 6 points its errors expect.
 */
#include "velmor/render/map/request.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "map_test_fixtures.hpp"

namespace velmor::render {
namespace {

using testing::index_field;
using testing::regular_grid;
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

TEST(MapRenderRequest, DefaultsAroundTheField) {
  const MapRenderRequest r = new_map_render_request(index_field(3, 2));
  EXPECT_EQ(r.field.values.size(), 6u);
  // get_if gives null when the variant holds another alternative, so the ASSERT must come before
  // the dereference.
  const auto* scale = std::get_if<ColorScale>(&r.scale);
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(*scale, (ColorScale{std::nullopt, {0.0, 1.0}, {0u}, Extend::Neither}));
  // The optionals are joined into one condition, so a single set field fails the check, but the
  // failure does not say which one.
  EXPECT_FALSE(r.rgba_grid || r.display_info || r.title || r.projected_domain || r.note || r.tick_step ||
               r.inverse_raster || r.domain_frame);
  // request_refinement gathers the request's separate refinement settings into one value. These
  // defaults differ from the 1 / u64_max set that the palette, diagnostic and severe constructors
  // give.
  EXPECT_EQ(request_refinement(r), (ScaleRefinement{8, 5, 8, 1, u64_max}));
  const auto* autoscale = std::get_if<LayoutScale::Auto>(&r.layout_scale.rule);
  ASSERT_NE(autoscale, nullptr);
  EXPECT_EQ(autoscale->base_width, 1200u);
  EXPECT_EQ(autoscale->base_height, 900u);
  EXPECT_EQ(autoscale->min_scale, 1.0f);
  EXPECT_EQ(autoscale->max_scale, 3.0f);
  EXPECT_EQ(r.width, 1100u);
  EXPECT_EQ(r.height, 850u);
  // All four bytes are 255, so this is opaque white whatever the channel order.
  EXPECT_EQ(r.background, 0xFFFF'FFFFu);
  EXPECT_EQ(r.supersample_factor, 1u);
  EXPECT_FALSE(r.colorbar);
  EXPECT_TRUE(r.supersample_sharpen);
  EXPECT_FALSE(r.nearest_sampling);
  EXPECT_FALSE(r.continuous_colorbar);
  EXPECT_EQ(r.visual_mode, VisualMode::OverlayAnalysis);
  // An untouched default request has to validate, because the rows of ValidationOrder each start
  // from one and must fail through their edit alone.
  EXPECT_TRUE(validate_render_request(r).has_value());
}

TEST(MapRenderRequest, PaletteRequest) {
  const MapRenderRequest r = new_palette_request(index_field(3, 2), {0, 10, 20}, ColormapId::Winds, Extend::Max);
  const auto* scale = std::get_if<ColorScale>(&r.scale);
  ASSERT_NE(scale, nullptr);
  // The expected colours come from palette_colors, so this pins which palette is chosen and not
  // the colours in it.
  EXPECT_EQ(*scale, (ColorScale{std::nullopt, {0, 10, 20}, palette_colors(ColormapId::Winds), Extend::Max}));
  EXPECT_TRUE(r.colorbar);
  EXPECT_EQ(r.visual_mode, VisualMode::FilledMeteorology);
  EXPECT_EQ(request_refinement(r), (ScaleRefinement{1, u64_max, 1, 1, u64_max}));
  EXPECT_FALSE(r.title || r.note || r.display_info);
}

TEST(MapRenderRequest, DiagnosticKinds) {
  using D = DiagnosticMapKind;
  using DS = DiagnosticScale;
  struct Row {
    D kind;
    const char* title;
    DS scale;
    double tick;
    VisualMode mode;
  };
  // HeatIndex and WindChill share the ApparentTemperature scale, and the two advection levels
  // share one scale as well. Only the title tells such kinds apart in this table.
  const Row rows[] = {
      {D::LiftedIndex, "LIFTED INDEX", DS::LiftedIndex, 2, VisualMode::SevereDiagnostic},
      {D::TemperatureAdvection700, "700 MB TEMPERATURE ADVECTION", DS::TemperatureAdvection, 2,
       VisualMode::UpperAirAnalysis},
      {D::TemperatureAdvection850, "850 MB TEMPERATURE ADVECTION", DS::TemperatureAdvection, 2,
       VisualMode::UpperAirAnalysis},
      {D::BulkShear01Km, "0-1 KM BULK SHEAR", DS::BulkShear, 5, VisualMode::SevereDiagnostic},
      {D::BulkShear06Km, "0-6 KM BULK SHEAR", DS::BulkShear, 5, VisualMode::SevereDiagnostic},
      {D::ApparentTemperature, "APPARENT TEMPERATURE", DS::ApparentTemperature, 5, VisualMode::FilledMeteorology},
      {D::HeatIndex, "HEAT INDEX", DS::ApparentTemperature, 5, VisualMode::FilledMeteorology},
      {D::WindChill, "WIND CHILL", DS::ApparentTemperature, 5, VisualMode::FilledMeteorology},
  };
  for (const Row& row : rows) {
    const MapRenderRequest r = new_preset_request(testing::index_field(2, 2), row.kind);
    EXPECT_EQ(diagnostic_map_kind_title(row.kind), row.title);
    EXPECT_EQ(r.title, std::optional<std::string>(row.title));
    const auto* scale = std::get_if<ColorScale>(&r.scale);
    ASSERT_NE(scale, nullptr) << row.title;
    // Compared with the result of diagnostic_color_scale, so a change to a scale's levels passes
    // here while a kind wired to the wrong scale fails.
    EXPECT_EQ(*scale, diagnostic_color_scale(row.scale)) << row.title;
    EXPECT_EQ(r.tick_step, std::optional<double>(row.tick)) << row.title;
    EXPECT_EQ(r.visual_mode, row.mode) << row.title;
    EXPECT_TRUE(r.colorbar);
    EXPECT_EQ(request_refinement(r), (ScaleRefinement{1, u64_max, 1, 1, u64_max}));
    // A note is present even though its text is empty and its flag is false; a plain request has
    // no note at all. Code that tests only for presence will therefore see one here.
    ASSERT_TRUE(r.note);
    EXPECT_EQ(r.note->text, "");
    EXPECT_FALSE(r.note->flag);
    ASSERT_TRUE(r.display_info);
    EXPECT_EQ(r.display_info->name, row.title);
    // The shear rows expect "K" too, so the unit does not follow from the diagnostic kind.
    EXPECT_EQ(r.display_info->units, std::optional<std::string>("K"));
    EXPECT_EQ(r.display_info->kind, "derived");
  }
}

TEST(MapRenderRequest, SevereKinds) {
  using S = SevereMapKind;
  using SP = ScalePreset;
  struct Row {
    S kind;
    const char* title;
    SP preset;
    double tick;
    // Expected value of the note's flag, not whether a note exists: the loop requires a note for
    // every row. It is true for the two ratio rows and the three (EXP) rows.
    bool note;
  };
  // A selection of the kinds, not the full list; a new kind is not covered until it gets a row.
  const Row rows[] = {
      {S::SbCape, "SBCAPE", SP::Cape, 500, false},
      {S::MlEcapeDerivedCapeRatio, "ML ECAPE/DERIVED CAPE RATIO", SP::CapeRatio, 0.25, true},
      {S::MuEcapeNativeCapeRatio, "MU ECAPE/NATIVE CAPE RATIO", SP::CapeRatio, 0.25, true},
      {S::MuNcape, "MUNCAPE", SP::Cape, 500, false},
      {S::SbCin, "SBCIN", SP::Cin, 50, false},
      {S::EcapeCape, "ECAPE CAPE", SP::Cape, 500, false},
      {S::EcapeCin, "ECAPE CIN", SP::Cin, 50, false},
      {S::Lcl, "LCL", SP::Lcl, 500, false},
      {S::Lfc, "LFC", SP::Lfc, 500, false},
      {S::El, "EL", SP::El, 1000, false},
      {S::EcapeLfc, "ECAPE LFC", SP::Lfc, 500, false},
      {S::EcapeEl, "ECAPE EL", SP::El, 1000, false},
      {S::Srh03Km, "0-3 KM SRH", SP::Srh, 50, false},
      {S::Scp, "SCP", SP::Scp, 1, false},
      {S::Ehi, "EHI", SP::Ehi, 1, false},
      {S::VtpMod, "VTP MOD", SP::Stp, 1, false},
      {S::Uh, "UH", SP::Uh, 20, false},
      {S::EcapeScpExp, "ECAPE SCP (EXP)", SP::Scp, 1, true},
      {S::EcapeEhi01KmExp, "ECAPE EHI 0-1 KM (EXP)", SP::Ehi, 1, true},
      {S::EcapeStpExp, "ECAPE STP (EXP)", SP::Stp, 1, true},
  };
  // Ties the count to the last enumerator, so a kind appended after EcapeStpExp stops the build
  // until the count and this line are updated.
  static_assert(std::size_t(S::EcapeStpExp) + 1 == severe_map_kind_count);
  // Numbers convert to kinds only inside the range: 42 is the last severe kind and 43 gives
  // nullopt, just as 7 and 8 do for the diagnostic kinds.
  EXPECT_EQ(severe_map_kind_from_number(38), S::Uh);
  EXPECT_EQ(severe_map_kind_from_number(42), S::EcapeStpExp);
  EXPECT_EQ(severe_map_kind_from_number(43), std::nullopt);
  EXPECT_EQ(diagnostic_map_kind_from_number(7), DiagnosticMapKind::WindChill);
  EXPECT_EQ(diagnostic_map_kind_from_number(8), std::nullopt);
  // Pins the numeric values themselves. Inserting or reordering kinds ahead of these would shift
  // them and change what a stored number means.
  EXPECT_EQ(std::size_t(S::Uh), 38u);
  EXPECT_EQ(std::size_t(S::MlEcapeDerivedCapeRatio), 7u);
  for (const Row& row : rows) {
    const MapRenderRequest r = new_severe_kind_request(testing::index_field(2, 2), row.kind);
    EXPECT_EQ(r.title, std::optional<std::string>(row.title));
    // Wrapping the preset in MapScale compares the variant's alternative as well as its value, so
    // a request holding an explicit ColorScale would not match.
    EXPECT_EQ(r.scale, MapScale(row.preset)) << row.title;
    EXPECT_EQ(r.tick_step, std::optional<double>(row.tick)) << row.title;
    EXPECT_EQ(r.visual_mode, VisualMode::SevereDiagnostic);
    EXPECT_TRUE(r.colorbar);
    EXPECT_EQ(request_refinement(r), (ScaleRefinement{1, u64_max, 1, 1, u64_max}));
    ASSERT_TRUE(r.note);
    EXPECT_EQ(r.note->flag, row.note) << row.title;
    ASSERT_TRUE(r.display_info);
    EXPECT_EQ(r.display_info->name, row.title);
    EXPECT_EQ(r.display_info->units, std::optional<std::string>("K"));
    EXPECT_EQ(r.display_info->kind, "");  // what a new record holds
  }
}

TEST(MapRenderRequest, OverlaysMustShareTheBaseGrid) {
  MapRenderRequest r = new_map_render_request(index_field(3, 2));
  MapField same = index_field(3, 2);
  // A longitude that differs by one float step.
  std::vector<float> lat = same.grid.lat(), lon = same.grid.lon();
  // The values stay equal and one coordinate moves by the smallest possible amount, so only an
  // exact grid comparison without tolerance can refuse this field.
  lon[4] = std::nextafter(lon[4], 100.0f);
  MapField shifted{"v", "kt", *core::new_lat_lon_grid(3, 2, lat, lon), same.values};

  const ContourStyle contour{pack_rgba(0, 0, 0), 2};
  EXPECT_TRUE(add_contour_layer(r, same, {1, 2}, contour).has_value());
  auto bad = add_contour_layer(r, shifted, {1, 2}, contour);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().debug(), "OverlayGridMismatch { layer: \"contour\" }");
  // The refused layer must leave nothing behind: one success and one failure give one contour.
  ASSERT_EQ(r.contours.size(), 1u);
  EXPECT_EQ(r.contours[0].levels, (std::vector<double>{1, 2}));
  // A copy, or the field's values lent.
  EXPECT_EQ(r.contours[0].values, same.values);
  // add_contour_layer keeps its own buffer, so the layer does not depend on the source field
  // afterwards.
  EXPECT_NE(contour_values(r.contours[0]).values.data(), same.values.data());
  EXPECT_FALSE(lend_contour_layer(r, shifted, {1, 2}, contour).has_value());
  ASSERT_TRUE(lend_contour_layer(r, same, {3}, contour).has_value());
  ASSERT_EQ(r.contours.size(), 2u);
  // A lent layer leaves its own values empty and refers to the field's storage, as the equal data
  // pointers below show. The field must therefore outlive the use of that layer and must not
  // reallocate its values.
  EXPECT_TRUE(r.contours[1].values.empty());
  EXPECT_EQ(contour_values(r.contours[1]).values.data(), same.values.data());
  EXPECT_EQ(contour_values(r.contours[1]).scale, 1.0f);
  // Drops the lent layer, leaving the contour that owns its values.
  r.contours.pop_back();

  WindBarbStyle barbs;
  // A stride of 0 would never advance along x, so it is stored as 1, while the valid stride of 3
  // is kept as given.
  barbs.stride_x = 0;
  barbs.stride_y = 3;
  // Only v is off the grid here, so v is named. In the next call both are off and u is named,
  // which shows that u is checked first.
  bad = add_wind_barbs(r, same, shifted, barbs);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().debug(), "OverlayGridMismatch { layer: \"wind_barb_v\" }");
  bad = add_wind_barbs(r, shifted, shifted, barbs);
  EXPECT_EQ(bad.error().debug(), "OverlayGridMismatch { layer: \"wind_barb_u\" }");
  EXPECT_TRUE(r.wind_barbs.empty());
  ASSERT_TRUE(add_wind_barbs(r, same, same, barbs).has_value());
  ASSERT_EQ(r.wind_barbs.size(), 1u);
  EXPECT_EQ(r.wind_barbs[0].style.stride_x, 1u);
  EXPECT_EQ(r.wind_barbs[0].style.stride_y, 3u);

  // A NaN coordinate matches a NaN at the same point, on the same grid or on a copy made
  // apart from it; NaN at another point, or a number there, does not match.
  lat[0] = std::numeric_limits<float>::quiet_NaN();
  // NaN never equals itself, so a plain == on coordinates would refuse a field on its own grid.
  // The two grids are built separately so that a match cannot rest on shared storage alone.
  MapField nan_field{"n", "", *core::new_lat_lon_grid(3, 2, lat, same.grid.lon()), same.values};
  MapField nan_copy{"c", "", *core::new_lat_lon_grid(3, 2, lat, same.grid.lon()), same.values};
  MapRenderRequest on_nan = new_map_render_request(nan_field);
  EXPECT_TRUE(add_contour_layer(on_nan, nan_field, {1}, contour).has_value());
  EXPECT_TRUE(add_contour_layer(on_nan, nan_copy, {1}, contour).has_value());
  EXPECT_TRUE(add_wind_barbs(on_nan, nan_field, nan_copy, barbs).has_value());
  std::vector<float> moved = lat;
  // Moves the NaN from index 0 to index 1. Both grids then hold the same set of latitudes, and
  // only a point-by-point comparison tells them apart.
  std::swap(moved[0], moved[1]);
  MapField nan_elsewhere{"m", "", *core::new_lat_lon_grid(3, 2, moved, same.grid.lon()), same.values};
  EXPECT_FALSE(add_contour_layer(on_nan, nan_elsewhere, {1}, contour).has_value());
  EXPECT_FALSE(add_contour_layer(on_nan, same, {1}, contour).has_value());
  // Two contours were accepted and two refused, so the count also shows that the refusals added
  // nothing.
  EXPECT_EQ(on_nan.contours.size(), 2u);
  EXPECT_EQ(on_nan.wind_barbs.size(), 1u);
}

// Both constructors require the array lengths to equal nx * ny, 6 for a 3 x 2 grid. The last
// projected grid asks for 2^33 by 2^31 points: the product is 2^64, which wraps to 0 in 64 bits
// and would then match the empty x and y lists.
TEST(MapRenderRequest, GridConstructors) {
  auto grid = new_projected_grid(std::vector<double>(6), std::vector<double>(5), 3, 2);
  ASSERT_FALSE(grid.has_value());
  EXPECT_EQ(grid.error().message(), "invalid grid shape: nx=3, ny=2");
  EXPECT_FALSE(new_projected_grid(std::vector<double>(5), std::vector<double>(5), 3, 2).has_value());
  ASSERT_TRUE(new_projected_grid(std::vector<double>(6), std::vector<double>(6), 3, 2).has_value());
  // A product past the machine size is a mismatch, not a wrap to a small count.
  EXPECT_FALSE(new_projected_grid({}, {}, std::size_t(1) << 33, std::size_t(1) << 31).has_value());

  auto values = new_grid_values(regular_grid(3, 2), std::vector<std::uint32_t>(5));
  ASSERT_FALSE(values.has_value());
  // The error reports the requested shape and not the five values that were passed.
  EXPECT_EQ(values.error().debug(), "InvalidGridShape { nx: 3, ny: 2 }");
  EXPECT_TRUE(new_grid_values(regular_grid(3, 2), std::vector<std::uint32_t>(6)).has_value());
}

// One row per fault: the request change and the error it gives (or none).
TEST(MapRenderRequest, ValidationOrder) {
  using Edit = std::function<void(MapRenderRequest&)>;
  // Gives x and y equal lengths, so a wrong shape gets past the x/y comparison and reaches the
  // check against the field.
  const auto domain = [](std::size_t nx, std::size_t ny) {
    return ProjectedDomain{std::vector<double>(nx * ny), std::vector<double>(nx * ny), {}};
  };
  const auto streamline = [](std::size_t nu, std::size_t nv) {
    return StreamlineLayer{std::vector<float>(nu), std::vector<float>(nv), {}};
  };
  // One value more than the field's 6 points, so the whole vector is a mismatch and first(6) fits.
  // It is declared before the table because the spans only refer to it and it must live until the
  // loop ends.
  const std::vector<float> seven(7, 1.0f);  // lent contour values
  struct Row {
    const char* name;
    Edit edit;
    std::optional<std::string> error;  // debug form
  };
  // When an edit plants two faults, the expected error shows which check runs first. Moving a
  // check in validate_render_request can therefore fail these rows although each fault is still
  // found.
  const Row rows[] = {
      {"defaults", [](MapRenderRequest&) {}, std::nullopt},
      {"NaN values pass",
       [](MapRenderRequest& r) { r.field.values.assign(6, std::numeric_limits<float>::quiet_NaN()); }, std::nullopt},
      {"zero width", [](MapRenderRequest& r) { r.width = 0; }, "InvalidCanvasSize { width: 0, height: 850 }"},
      {"zero height before any layer",
       [](MapRenderRequest& r) {
         r.height = 0;
         r.field.values.clear();
       },
       "InvalidCanvasSize { width: 1100, height: 0 }"},
      {"canvas at its own factor",
       [](MapRenderRequest& r) {
         // Counted in pixels, factor 2 makes each side 20000, or 400,000,000 in all, above the
         // limit of 268,435,456. At factor 1 the 100,000,000 would fit.
         r.width = 10000;
         r.height = 10000;
         r.supersample_factor = 2;
       },
       "CanvasTooLarge { width: 10000, height: 10000, factor: 2, limit: 268435456 }"},
      {"fill parts", [](MapRenderRequest& r) { r.fill_subdivisions = 1025; },
       "ScaleRefinementTooLarge { setting: \"fill_subdivisions\", value: 1025, limit: 1024 }"},
      {"fill parts at the limit", [](MapRenderRequest& r) { r.fill_subdivisions = 1024; }, std::nullopt},
      {"colour parts", [](MapRenderRequest& r) { r.color_subdivisions = u64_max; },
       "ScaleRefinementTooLarge { setting: \"color_subdivisions\", value: 18446744073709551615, limit: 1024 }"},
      {"bar parts", [](MapRenderRequest& r) { r.bar_subdivisions = 4096; },
       "ScaleRefinementTooLarge { setting: \"bar_subdivisions\", value: 4096, limit: 1024 }"},
      {"minimum level counts are thresholds, not sizes",
       [](MapRenderRequest& r) {
         r.fill_min_levels = u64_max;
         r.bar_min_levels = 0;
       },
       std::nullopt},
      {"short field", [](MapRenderRequest& r) { r.field.values.pop_back(); },
       "LayerShapeMismatch { layer: \"field\", expected: 6, actual: 5 }"},
      {"short rgba grid",
       [](MapRenderRequest& r) {
         set_rgba_grid(r, {regular_grid(3, 2), std::vector<Rgba>(5)});
       },
       "LayerShapeMismatch { layer: \"rgba_grid\", expected: 6, actual: 5 }"},
      {"rgba grid of another shape",
       [](MapRenderRequest& r) {
         // Six colours for six points still fail, because the 2 x 3 shape differs from 3 x 2. The
         // error then reads expected 6, actual 6, so equal numbers in it point to a shape fault.
         set_rgba_grid(r, {regular_grid(2, 3), std::vector<Rgba>(6)});
       },
       "LayerShapeMismatch { layer: \"rgba_grid\", expected: 6, actual: 6 }"},
      {"rgba grid before the domain",
       [&](MapRenderRequest& r) {
         set_rgba_grid(r, {regular_grid(3, 2), std::vector<Rgba>(7)});
         r.projected_domain = ProjectedDomain{{1}, {1, 2}, {}};
       },
       "LayerShapeMismatch { layer: \"rgba_grid\", expected: 6, actual: 7 }"},
      {"domain x/y counts differ",
       [](MapRenderRequest& r) {
         // x already has the field's 6 points, so the error can only come from x and y
         // disagreeing.
         r.projected_domain = ProjectedDomain{std::vector<double>(6), {1}, {}};
       },
       "InvalidProjectedGrid"},
      {"domain count", [&](MapRenderRequest& r) { r.projected_domain = domain(2, 2); },
       "LayerShapeMismatch { layer: \"projected_domain\", expected: 6, actual: 4 }"},
      {"domain fits", [&](MapRenderRequest& r) { r.projected_domain = domain(3, 2); }, std::nullopt},
      {"contour",
       [](MapRenderRequest& r) {
         r.contours.push_back({std::vector<float>(7), {1}, {}});
       },
       "LayerShapeMismatch { layer: \"contour\", expected: 6, actual: 7 }"},
      {"lent contour",
       [&](MapRenderRequest& r) {
         // Owned values are empty, so the lent span of 7 is what gets counted. The last member is
         // the scale, which does not affect the count.
         r.contours.push_back({{}, {1}, {}, std::span<const float>(seven), 0.5f});
       },
       "LayerShapeMismatch { layer: \"contour\", expected: 6, actual: 7 }"},
      {"lent contour fits",
       [&](MapRenderRequest& r) {
         r.contours.push_back({{}, {1}, {}, std::span<const float>(seven).first(6), 0.5f});
       },
       std::nullopt},
      {"own contour values read before lent ones",
       [&](MapRenderRequest& r) {
         // With both present the owned values win: 5 are counted although the lent 6 would fit.
         r.contours.push_back({std::vector<float>(5), {1}, {}, std::span<const float>(seven).first(6), 1.0f});
       },
       "LayerShapeMismatch { layer: \"contour\", expected: 6, actual: 5 }"},
      {"barb u before v",
       [](MapRenderRequest& r) {
         r.wind_barbs.push_back({std::vector<float>(1), std::vector<float>(2), {}});
       },
       "LayerShapeMismatch { layer: \"wind_barb_u\", expected: 6, actual: 1 }"},
      {"barb v",
       [](MapRenderRequest& r) {
         r.wind_barbs.push_back({std::vector<float>(6), std::vector<float>(2), {}});
       },
       "LayerShapeMismatch { layer: \"wind_barb_v\", expected: 6, actual: 2 }"},
      {"barbs before streamlines",
       [&](MapRenderRequest& r) {
         // Streamlines are pushed first and are wrong too, yet the barb is reported: the order of
         // checks is fixed and does not follow insertion.
         r.streamlines.push_back(streamline(1, 1));
         r.wind_barbs.push_back({std::vector<float>(6), std::vector<float>(0), {}});
       },
       "LayerShapeMismatch { layer: \"wind_barb_v\", expected: 6, actual: 0 }"},
      {"second streamline v",
       [&](MapRenderRequest& r) {
         // The first layer fits, so the check has to go on past it to find the short v in the
         // second.
         r.streamlines.push_back(streamline(6, 6));
         r.streamlines.push_back(streamline(6, 5));
       },
       "LayerShapeMismatch { layer: \"wind_streamline_v\", expected: 6, actual: 5 }"},
  };
  for (const Row& row : rows) {
    MapRenderRequest r = new_map_render_request(index_field(3, 2));
    row.edit(r);
    const auto got = validate_render_request(r);
    if (!row.error) {
      // The streamed message is evaluated only when the check fails, so error() is read only when
      // there is an error.
      EXPECT_TRUE(got.has_value()) << row.name << ": " << got.error().debug();
    } else {
      // A failed ASSERT leaves the whole test, so the rows after it do not run.
      ASSERT_FALSE(got.has_value()) << row.name;
      EXPECT_EQ(got.error().debug(), *row.error) << row.name;
    }
  }
}

TEST(MapRenderRequest, DegenerateDomainBeforeItsCounts) {
  // A 1 x 5 field: the shape is refused before the x/y counts are looked at.
  MapRenderRequest r = new_map_render_request(index_field(1, 5));
  // The x and y counts differ as well, which alone would give InvalidProjectedGrid. The expected
  // message therefore proves that the width of 1 is checked earlier.
  r.projected_domain = ProjectedDomain{{1, 2}, {1}, {}};
  const auto got = validate_render_request(r);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "render request requires at least two x/y points per dimension");
}

}  // namespace
}  // namespace velmor::render
