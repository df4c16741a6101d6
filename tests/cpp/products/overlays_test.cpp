/*
 * Checks the layers drawn over a direct map: contours, wind barbs and streamlines, with the
 * environment settings and the grid test that steer them. Small fields of one constant value stand
 * for decoded data. The layers only borrow those values and carry a scale to display units, so the
 * tests compare pointers as well as numbers, and a field must outlive each layer whose values are
 * read. Memos are passed from call to call to show what may be reused. The grid test matters to
 * the winds because streamlines are by default left out on a regular latitude-longitude grid.
 */
#include "velmor/products/direct/overlays.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "../render/scoped_env.hpp"

using namespace velmor;
using core::CanonicalField;
using core::FieldSelector;
using core::VerticalLevel;
using render::EnvVar;

namespace {

FieldSelector sel(CanonicalField f, VerticalLevel l) { return FieldSelector{f, l, {}}; }

// With one value in every cell, a test can look at index 0 and know the whole field.
core::SelectedField2D field_on(const FieldSelector& s, const core::LatLonGrid& grid, float value) {
  return *core::new_selected_field(s, "m/s", grid, std::vector<float>(grid.size(), value));
}

// Rows run along longitude, with index j * nx + i. Latitude depends on the row alone and longitude
// on the column alone: with nx = 4, index 6 is row 1, column 2, at latitude 31 and longitude -98.
core::LatLonGrid regular_grid(std::size_t nx, std::size_t ny) {
  std::vector<float> lat(nx * ny), lon(nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      lat[j * nx + i] = float(30.0 + double(j));
      lon[j * nx + i] = float(-100.0 + double(i));
    }
  return *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
}

// A grid whose latitude changes along each row, as on a Lambert grid.
core::LatLonGrid skewed_grid(std::size_t nx, std::size_t ny) {
  std::vector<float> lat(nx * ny), lon(nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      lat[j * nx + i] = float(30.0 + double(j) + 0.01 * double(i));
      lon[j * nx + i] = float(-100.0 + double(i) + 0.02 * double(j));
    }
  return *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
}

}  // namespace

TEST(DirectOverlays, ContourLayersByField) {
  // in is the stored value and out the value as drawn, after the layer's scale.
  struct Case {
    FieldSelector s;
    float in, out;
    std::size_t levels;
    double first, last;
    std::uint8_t alpha;
    bool labels, extrema;
    std::optional<std::uint64_t> major;
  };
  // Count, first and last level together fix the spacing: 500 hPa heights have 34 levels from 450
  // to 648, so (648 - 450) / 33 = 6, and sea-level pressure has 43 from 960 to 1044, so a step of
  // 2. Fields without levels of their own get 0 to 200 by 10; the 600 hPa height does too, yet is
  // still scaled by 0.1. The 2-5 km helicity is a single unlabelled line at 75.
  const Case cases[] = {
      {sel(CanonicalField::GeopotentialHeight, VerticalLevel::isobaric(500)), 5700, 570, 34, 450, 648, 220, true, false,
       2},
      {sel(CanonicalField::GeopotentialHeight, VerticalLevel::isobaric(200)), 12000, 1200, 51, 1020, 1320, 220, true,
       false, 2},
      {sel(CanonicalField::GeopotentialHeight, VerticalLevel::isobaric(300)), 9000, 900, 67, 700, 1096, 220, true,
       false, 2},
      {sel(CanonicalField::GeopotentialHeight, VerticalLevel::isobaric(850)), 1500, 150, 34, 0, 198, 220, true, false,
       2},
      {sel(CanonicalField::GeopotentialHeight, VerticalLevel::isobaric(600)), 4200, 420, 21, 0, 200, 255, true, false,
       2},
      {sel(CanonicalField::PressureReducedToMeanSeaLevel, VerticalLevel::mean_sea_level()), 101325, 1013.25f, 43, 960,
       1044, 255, true, true, 2},
      {sel(CanonicalField::UpdraftHelicity, VerticalLevel::layer_above_ground(2000, 5000)), 80, 80, 1, 75, 75, 255,
       false, false, std::nullopt},
      {sel(CanonicalField::UpdraftHelicity, VerticalLevel::layer_above_ground(0, 3000)), 80, 80, 21, 0, 200, 255, true,
       false, 2},
      {sel(CanonicalField::Temperature, VerticalLevel::height_above_ground(2)), 280, 280, 21, 0, 200, 255, true, false,
       2},
  };
  for (const Case& c : cases) {
    // The layer points into this vector, so it has to stay alive while the layer's values are
    // read.
    const std::vector<float> values{c.in, c.in};
    const auto layer = products::contour_layer_for_field(c.s, values);
    const std::string name = core::field_selector_display(c.s);
    // The values are lent with the display scale, not copied.
    const render::ContourValues drawn = render::contour_values(layer);
    EXPECT_EQ(drawn.values.data(), values.data()) << name;
    EXPECT_FLOAT_EQ(drawn.values[0] * drawn.scale, c.out) << name;
    EXPECT_EQ(values[0], c.in);
    ASSERT_EQ(layer.levels.size(), c.levels) << name;
    EXPECT_EQ(layer.levels.front(), c.first) << name;
    EXPECT_NEAR(layer.levels.back(), c.last, 1e-9) << name;
    EXPECT_EQ(layer.style.color, render::pack_rgba(0, 0, 0, c.alpha)) << name;
    EXPECT_EQ(layer.style.labels, c.labels) << name;
    EXPECT_EQ(layer.style.show_extrema, c.extrema) << name;
    EXPECT_EQ(layer.style.major_every, c.major) << name;
    EXPECT_EQ(layer.style.width, 1u);
  }
  // The vector passed here is gone once the statement ends, so only the layer's own levels are
  // read afterwards. 570 is among them as 450 + 20 * 6.
  const auto h500 = products::contour_layer_for_field(cases[0].s, std::vector<float>{5700});
  EXPECT_NE(std::find(h500.levels.begin(), h500.levels.end(), 570.0), h500.levels.end());
}

TEST(DirectOverlays, BarbSettings) {
  struct Case {
    std::optional<std::string> value;
    std::uint32_t width;
    double length;
  };
  // Blanks around the number and a plus sign are accepted. Width is capped at 8 and length is held
  // between 6 and 48, so "100" gives 8 and 48, and "2" gives 2 and 6. Zero, negative, infinite,
  // empty or unreadable text gives the defaults 1 and 17 instead of a limit.
  const Case cases[] = {{std::nullopt, 1, 17}, {" 3 ", 3, 6},  {"+12", 8, 12}, {"0", 1, 17}, {"-2", 1, 17},
                        {"abc", 1, 17},        {"100", 8, 48}, {"2", 2, 6},    {"", 1, 17},  {"inf", 1, 17}};
  for (const Case& c : cases) {
    // Both settings receive the same text, so each row shows how their ranges differ.
    const EnvVar w("VELMOR_BARB_WIDTH", c.value);
    const EnvVar l("VELMOR_BARB_LENGTH_PX", c.value);
    EXPECT_EQ(products::barb_width_from_env(), c.width) << c.value.value_or("(unset)");
    EXPECT_EQ(products::barb_length_from_env(), c.length) << c.value.value_or("(unset)");
  }
  struct Switch {
    std::optional<std::string> value;
    std::optional<bool> on;
  };
  // Three outcomes: on, off, or no answer, which leaves the choice to the grid. Case and
  // surrounding blanks do not count, and an unknown word acts like an unset variable.
  const Switch switches[] = {
      {std::nullopt, std::nullopt}, {" Force ", true}, {"OFF", false}, {"yes", true}, {"0", false},
      {"maybe", std::nullopt},      {"", std::nullopt}};
  for (const Switch& s : switches) {
    const EnvVar env("VELMOR_WIND_STREAMLINES", s.value);
    EXPECT_EQ(products::streamlines_switch_from_env(), s.on) << s.value.value_or("(unset)");
  }
}

TEST(DirectOverlays, WindLayersOfARecipe) {
  const models::DirectRecipe* recipe = models::find_plot_recipe("mslp_10m_winds");
  ASSERT_NE(recipe, nullptr);
  ASSERT_TRUE(recipe->wind_u && recipe->wind_v && recipe->wind_u->selector && recipe->wind_v->selector);
  const FieldSelector u = *recipe->wind_u->selector, v = *recipe->wind_v->selector;
  const render::GeoBounds bounds{-100, -60, 30, 60};
  // The same winds go on both grids, so a difference in the result comes from the grid alone.
  for (bool regular : {true, false}) {
    const auto grid = regular ? regular_grid(40, 30) : skewed_grid(40, 30);
    products::DecodedFields fields;
    fields.emplace(u, field_on(u, grid, 10.0f));
    fields.emplace(v, field_on(v, grid, -5.0f));
    // New memos for each grid, so no layer or stride made for the other one can be reused.
    products::BarbLayerMemo barbs;
    products::StreamlineLayerMemo lines;
    products::BarbStrideMemo strides;
    // Unsets the variable, so a value from the caller's environment cannot decide in place of the
    // grid.
    const EnvVar auto_mode("VELMOR_WIND_STREAMLINES", std::nullopt);
    const auto b = products::direct_barb_layers(*recipe, fields, bounds, barbs, strides);
    ASSERT_EQ(b.size(), 1u);
    // The decoded winds read in place as knots.
    const render::WindComponents winds = render::wind_components(b[0]);
    // Equal pointers show that the wind was not copied; the conversion from m/s to knots lies in
    // the scale, so 10 is drawn as about 19.44.
    EXPECT_EQ(winds.u.data(), fields.at(u).values.data());
    EXPECT_FLOAT_EQ(winds.u[0] * winds.scale, 10.0f * 1.9438445f);
    EXPECT_FLOAT_EQ(winds.v[0] * winds.scale, -5.0f * 1.9438445f);
    EXPECT_EQ(b[0].style.color, render::pack_rgba(0, 0, 0, 255));
    const auto s = products::direct_streamline_layers(*recipe, fields, bounds, lines, strides);
    ASSERT_EQ(s.size(), regular ? 0u : 1u);
    if (!regular) {
      EXPECT_EQ(s[0].style.max_steps, 14u);
      EXPECT_EQ(s[0].style.step, 0.8);
      EXPECT_EQ(s[0].style.min_speed, 2.5);
      EXPECT_EQ(s[0].style.color, render::pack_rgba(18, 24, 32, 72));
      EXPECT_EQ(s[0].style.width, 1u);
    }
    // Forcing gives a layer on the regular grid too, although the same memo was just used for a
    // call that returned none. The setting stays in force for the rest of this pass, so the
    // missing wind below yields nothing even then.
    const EnvVar forced("VELMOR_WIND_STREAMLINES", "force");
    EXPECT_EQ(products::direct_streamline_layers(*recipe, fields, bounds, lines, strides).size(), 1u);
    // Without the v component there is nothing to draw, and no error.
    fields.erase(v);
    EXPECT_TRUE(products::direct_barb_layers(*recipe, fields, {0, 1, 0, 1}, barbs, strides).empty());
    EXPECT_TRUE(products::direct_streamline_layers(*recipe, fields, {0, 1, 0, 1}, lines, strides).empty());
  }
}

TEST(DirectOverlays, ContourMemoSharesOneLayer) {
  const models::DirectRecipe* recipe = models::find_plot_recipe("mslp_10m_winds");
  ASSERT_NE(recipe, nullptr);
  ASSERT_TRUE(recipe->contour && recipe->contour->selector);
  const FieldSelector s = *recipe->contour->selector;
  const auto grid = regular_grid(10, 10);
  products::DecodedFields fields;
  fields.emplace(s, field_on(s, grid, 101000.0f));
  products::ContourLayerMemo memo;
  auto first = products::direct_contour_layers(*recipe, fields, memo);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(render::contour_values(first[0]).values.data(), fields.at(s).values.data());
  // The memo keeps the levels, style and scale; each caller's layer reads that caller's values.
  products::DecodedFields other;
  other.emplace(s, field_on(s, grid, 100000.0f));
  const auto again = products::direct_contour_layers(*recipe, other, memo);
  ASSERT_EQ(again.size(), 1u);
  const render::ContourValues drawn = render::contour_values(again[0]);
  EXPECT_EQ(drawn.values.data(), other.at(s).values.data());
  EXPECT_FLOAT_EQ(drawn.values[0] * drawn.scale, 1000.0f);
  EXPECT_EQ(again[0].levels, first[0].levels);
  // Still one entry after two calls with different data, so the second call reused the first one's
  // levels and style.
  EXPECT_EQ(memo.size(), 1u);
  // A filled memo must not bring a layer to a map that lacks the field.
  EXPECT_TRUE(products::direct_contour_layers(*recipe, {}, memo).empty());
}

TEST(DirectOverlays, RegularGridTestOnSmallCases) {
  const auto regular = regular_grid(4, 3);
  EXPECT_TRUE(products::is_regular_latlon_grid(regular.lat(), regular.lon()));
  // Perfectly regular, but its 8 points in two rows are too few for the test to say yes; the 12
  // points above are enough.
  const auto eight = regular_grid(4, 2);
  EXPECT_FALSE(products::is_regular_latlon_grid(eight.lat(), eight.lon()));
  const auto skewed = skewed_grid(4, 3);
  EXPECT_FALSE(products::is_regular_latlon_grid(skewed.lat(), skewed.lon()));
  std::vector<float> lat = regular.lat(), lon = regular.lon();
  lon[6] = std::numeric_limits<float>::infinity();  // row 1, column 2 (sampled)
  EXPECT_FALSE(products::is_regular_latlon_grid(lat, lon));
  // Finite this time, but close to the largest float, so checking for infinity alone would not
  // refuse it.
  lon[6] = 3e38f;
  EXPECT_FALSE(products::is_regular_latlon_grid(lat, lon));
  // Longitudes 0 and 360 are the same meridian.
  std::vector<float> wrap_lon = regular.lon();
  // Moves the first longitude of rows 1 and 2 from -100 to 260 and leaves row 0 as it is, so the
  // columns agree only modulo 360.
  for (std::size_t j = 1; j < 3; ++j) wrap_lon[j * 4] += 360.0f;
  EXPECT_TRUE(products::is_regular_latlon_grid(regular.lat(), wrap_lon));
  // Arrays of different length cannot describe one grid and are refused.
  EXPECT_FALSE(products::is_regular_latlon_grid(std::vector<float>(12), std::vector<float>(11)));
}

// Coordinates of grids written by ecCodes, as ecCodes computes them.
TEST(DirectOverlays, RegularGridTestOnEccodesGrids) {
  const std::string cmd =
      fmt::format("python3 '{}/tests/fixtures/products/grid_coordinates.py' 2>/dev/null", VELMOR_SOURCE_DIR);
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  // Closing the pipe gives the script's exit status. It is checked before parsing, so a script
  // that failed halfway is not taken for a short list of grids.
  ASSERT_EQ(::pclose(pipe), 0) << "the ecCodes grid generator failed";
  std::istringstream in(text);
  std::map<std::string, bool> seen;
  // Each record is a name, a point count n, then n latitudes and n longitudes, all separated by
  // white space; the loop ends when no further name can be read.
  for (std::string name; in >> name;) {
    std::size_t n = 0;
    in >> n;
    std::vector<float> lat(n), lon(n);
    for (float& v : lat) in >> v;
    for (float& v : lon) in >> v;
    seen[name] = products::is_regular_latlon_grid(lat, lon);
  }
  // Comparing whole maps also catches a grid that is missing or unexpected. Gaussian latitudes are
  // not evenly spaced, yet each row keeps one latitude, and that is enough to count as regular.
  const std::map<std::string, bool> expected{
      {"regular_ll", true}, {"regular_gaussian", true}, {"lambert", false}, {"polar_stereographic", false}};
  EXPECT_EQ(seen, expected);
}
