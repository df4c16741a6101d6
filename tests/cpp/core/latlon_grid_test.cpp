/*
 * Builds small grids from flat latitude and longitude lists and checks their shape rule, their
 * equality, the JSON forms of a point, and the sampling of values at a point. Sampling takes the
 * values apart from the grid, and both are matched by the same flat index, with a row's nx points
 * side by side. The expected blends follow one rule: a neighbour counts 1 over its squared
 * distance in degrees, and the weights are divided by their sum. Most expected numbers can be
 * worked out by hand from the coordinates in the test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "velmor/core/json.hpp"
#include "velmor/core/latlon_grid.hpp"

using namespace velmor::core;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Goes through the checked factory, so both lists must hold exactly nx * ny entries. The result is
// then moved out of the expected value.
LatLonGrid grid(std::size_t nx, std::size_t ny, std::vector<float> lat, std::vector<float> lon) {
  auto g = new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
  EXPECT_TRUE(g.has_value());
  return std::move(*g);
}

// A 2 × 2 grid one degree apart at the equator, values 10, 20, 30, 40.
LatLonGrid square() { return grid(2, 2, {1, 1, 0, 0}, {0, 1, 0, 1}); }

}  // namespace

TEST(LatLonGrid, ShapeIsChecked) {
  // A 3 by 2 grid needs six entries in each list, so one short list is enough to fail, and a 2 by
  // 2 grid with six shows that extra entries fail too. In the last case the product exceeds
  // size_t, and the error must still name the two sizes that were asked for.
  const std::vector<float> six(6, 0.0f), five(5, 0.0f);
  struct Case {
    std::size_t nx, ny;
    std::vector<float> lat, lon;
  };
  for (const Case& c : {Case{3, 2, five, five}, Case{3, 2, six, five}, Case{2, 2, six, six},
                        Case{std::numeric_limits<std::size_t>::max(), 2, six, six}}) {
    auto g = new_lat_lon_grid(c.nx, c.ny, c.lat, c.lon);
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error(), CoreError::invalid_grid_shape(c.nx, c.ny));
  }
  // No points at all is a valid grid, not an error, and the sampling tests rely on it.
  auto empty = new_lat_lon_grid(0, 0, {}, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 0u);
  auto ok = new_lat_lon_grid(3, 2, six, six);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->nx(), 3u);
  EXPECT_EQ(ok->ny(), 2u);
}

// Copies share the coordinates; equality still means the same shape and
// every coordinate equal, and a NaN coordinate matches nothing, not even a
// copy of its own grid.
TEST(LatLonGrid, CopiesShareCoordinatesAndCompareByValue) {
  const LatLonGrid a = square();
  const LatLonGrid copy = a;
  // Equal data pointers prove that the copy did not duplicate the coordinates.
  EXPECT_EQ(copy.lat().data(), a.lat().data());
  EXPECT_EQ(copy, a);
  // This grid has storage of its own, so equality cannot rest on the pointer alone. The 4 by 1
  // grid below has the same coordinates as the square and differs only in shape.
  EXPECT_EQ(square(), a);
  EXPECT_NE(grid(2, 2, {1, 1, 0, 0}, {0, 1, 0, 2}), a);
  EXPECT_NE(grid(4, 1, {1, 1, 0, 0}, {0, 1, 0, 1}), a);
  EXPECT_EQ(LatLonGrid{}, LatLonGrid{});
  EXPECT_NE(LatLonGrid{}, a);
  // The copy shares its storage with the original, so a shortcut that takes the same pointer for
  // equal would break this check: NaN differs from itself.
  const LatLonGrid with_nan = grid(2, 1, {0, 0}, {kNaN, 1});
  const LatLonGrid nan_copy = with_nan;
  EXPECT_FALSE(nan_copy == with_nan);
}

TEST(LatLonGrid, SelectedFieldHoldsOneValuePerPoint) {
  const FieldSelector sel{CanonicalField::Temperature, VerticalLevel::height_above_ground(2), {}};
  // The error gives the length the grid needs first, then the length it got: 4 and 3.
  auto bad = new_selected_field(sel, "K", square(), {1, 2, 3});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), CoreError::invalid_field_data_length(4, 3));
  auto field = new_selected_field(sel, "K", square(), {1, 2, 3, 4});
  ASSERT_TRUE(field.has_value());
  EXPECT_EQ(field->units, "K");
  EXPECT_FALSE(field->projection.has_value());
}

TEST(GeoPoint, JsonForms) {
  JsonWriter w;
  write_json(w, GeoPoint{40.5, -105.25});
  EXPECT_EQ(w.text(), R"({"lat_deg":40.5,"lon_deg":-105.25})");
  // Members are found by name, so their order is free. The array form has no names and is read as
  // latitude, then longitude, and one number alone is refused.
  for (const char* text : {R"({"lon_deg":-105.25,"lat_deg":40.5})", "[40.5, -105.25]"}) {
    auto p = json_parse_with(text, [](JsonReader& r) { return read_geo_point(r); });
    ASSERT_TRUE(p.has_value()) << text;
    EXPECT_EQ(*p, (GeoPoint{40.5, -105.25}));
  }
  EXPECT_FALSE(json_parse_with("[40.5]", [](JsonReader& r) { return read_geo_point(r); }));
}

TEST(SampleGridPoint, EmptyGridAndExactHit) {
  // With no points the sample still carries the query's own coordinates, but neither neighbours
  // nor a value.
  const LatLonGrid none = grid(0, 0, {}, {});
  const auto s = sample_grid_point(none, {}, 1, 2, PointSampleMethod::InverseDistance4);
  EXPECT_TRUE(s.neighbours.empty());
  EXPECT_FALSE(s.value.has_value());
  EXPECT_EQ(s.lat_deg, 1);
  EXPECT_EQ(s.lon_deg, 2);

  const std::vector<float> v{10, 20, 30, 40};
  // Index 3 lies exactly at latitude 0, longitude 1. A distance of zero has no finite inverse, so
  // the point is taken alone with weight 1, and the method still reads as the one requested.
  const auto hit = sample_grid_point(square(), v, 0, 1, PointSampleMethod::InverseDistance4);
  ASSERT_EQ(hit.neighbours.size(), 1u);
  EXPECT_EQ(hit.neighbours[0].grid_index, 3u);
  EXPECT_EQ(hit.neighbours[0].weight, 1.0);
  EXPECT_EQ(hit.value, 40.0f);
  EXPECT_EQ(hit.method, PointSampleMethod::InverseDistance4);
}

TEST(SampleGridPoint, InverseSquareWeights) {
  // Squared distances 1 and 4: weights 0.8 and 0.2, not 2/3 and 1/3.
  const LatLonGrid two = grid(2, 1, {1, 2}, {0, 0});
  // The inverse squares are 1 and 0.25, with sum 1.25, so the weights are 0.8 and 0.2 and the
  // value is 0.8 * 10 + 0.2 * 20 = 12.
  const std::vector<float> v{10, 20};
  const auto s = sample_grid_point(two, v, 0, 0, PointSampleMethod::InverseDistance4);
  ASSERT_EQ(s.neighbours.size(), 2u);
  EXPECT_DOUBLE_EQ(s.neighbours[0].weight, 0.8);
  EXPECT_DOUBLE_EQ(s.neighbours[1].weight, 0.2);
  EXPECT_FLOAT_EQ(*s.value, 12.0f);

  // The centre of the square: four equal distances, lower indices first.
  const std::vector<float> sq{10, 20, 30, 40};
  // The order of equal distances must be fixed for the result to be repeatable. It also decides
  // the nearest method below, which takes index 0 and its value 10.
  const auto c = sample_grid_point(square(), sq, 0.5, 0.5, PointSampleMethod::InverseDistance4);
  ASSERT_EQ(c.neighbours.size(), 4u);
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_EQ(c.neighbours[j].grid_index, j);
    EXPECT_DOUBLE_EQ(c.neighbours[j].weight, 0.25);
  }
  EXPECT_FLOAT_EQ(*c.value, 25.0f);
  const auto near = sample_grid_point(square(), sq, 0.5, 0.5, PointSampleMethod::Nearest);
  ASSERT_EQ(near.neighbours.size(), 1u);
  EXPECT_EQ(near.neighbours[0].grid_index, 0u);
  EXPECT_EQ(near.neighbours[0].weight, 1.0);
  EXPECT_EQ(near.value, 10.0f);
}

TEST(SampleGridPoint, LongitudeWrapsAndEastWestScale) {
  // 179.9 against −179.9 (or 180.1) is 0.2 degrees apart, not 359.8.
  for (const float east : {-179.9f, 180.1f}) {
    // The near point comes first in the grid, 0.2 degrees away, and the other is 0.9 away. Without
    // wrapping, the second would be the nearer one and the index check would fail. The tolerance
    // of 1e-4 allows for 179.9 not being exact as a float.
    const LatLonGrid g = grid(2, 1, {0, 0}, {east, 179.0f});
    const auto s = sample_grid_point(g, std::vector<float>{1, 2}, 0, 179.9, PointSampleMethod::InverseDistance4);
    ASSERT_EQ(s.neighbours.size(), 2u);
    EXPECT_EQ(s.neighbours[0].grid_index, 0u);
    const double w0 = 1 / 0.04, w1 = 1 / 0.81;
    EXPECT_NEAR(s.neighbours[0].weight, w0 / (w0 + w1), 1e-4) << east;
  }
  // At latitude 85 one degree of longitude counts 0.2, not cos 85 ≈ 0.087: squared distances
  // 0.04 and 1.
  const LatLonGrid g = grid(2, 1, {85, 86}, {1, 0});
  const auto s = sample_grid_point(g, std::vector<float>{1, 2}, 85, 0, PointSampleMethod::InverseDistance4);
  ASSERT_EQ(s.neighbours.size(), 2u);
  // The inverses are 1 / 0.04 = 25 and 1, hence 25 / 26, about 0.96. Scaling by the true cosine
  // would give about 0.99.
  EXPECT_NEAR(s.neighbours[0].weight, 25.0 / 26.0, 1e-12);
}

TEST(SampleGridPoint, MissingValuesLeaveTheBlend) {
  // Squared distances 1, 2, 4, 5 from (0, 0).
  const LatLonGrid g = grid(4, 1, {1, 1, 2, 2}, {0, 1, 0, 1});
  // The NaN point stays in the list with weight 0, and the others are scaled up to sum to 1. The
  // inverses left are 1, 0.25 and 0.2, with sum 1.45, so the value is (10 + 7.5 + 8) / 1.45, about
  // 17.59.
  const auto s = sample_grid_point(g, std::vector<float>{10, kNaN, 30, 40}, 0, 0, PointSampleMethod::InverseDistance4);
  ASSERT_EQ(s.neighbours.size(), 4u);
  const double w[] = {1.0, 0.0, 0.25, 0.2};
  const double m = w[0] + w[2] + w[3];
  EXPECT_DOUBLE_EQ(s.neighbours[0].weight, w[0] / m);
  EXPECT_EQ(s.neighbours[1].weight, 0.0);
  EXPECT_TRUE(std::isnan(*s.neighbours[1].value));
  EXPECT_DOUBLE_EQ(s.neighbours[2].weight, w[2] / m);
  EXPECT_DOUBLE_EQ(s.neighbours[3].weight, w[3] / m);
  EXPECT_FLOAT_EQ(*s.value, static_cast<float>((10 * w[0] + 30 * w[2] + 40 * w[3]) / m));

  // No finite value (or values too short to reach the points): no value, step weights kept.
  const double total = 1.0 + 0.5 + 0.25 + 0.2;
  // Infinity counts as missing just as NaN does. The two lists differ in one point: a NaN entry is
  // still a value that is present, while an empty list leaves each neighbour without one.
  for (const std::vector<float>& values : {std::vector<float>{kNaN, kNaN, INFINITY, kNaN}, std::vector<float>{}}) {
    const auto none = sample_grid_point(g, values, 0, 0, PointSampleMethod::InverseDistance4);
    ASSERT_EQ(none.neighbours.size(), 4u);
    EXPECT_FALSE(none.value.has_value());
    EXPECT_DOUBLE_EQ(none.neighbours[1].weight, 0.5 / total);
    EXPECT_EQ(none.neighbours[0].value.has_value(), !values.empty());
  }
}

TEST(SampleGridPoint, NaNCoordinatesAndQueriesFarAway) {
  // Points without coordinates (off a satellite's disc) never become neighbours.
  const LatLonGrid g = grid(3, 1, {kNaN, 5, kNaN}, {kNaN, 5, 0});
  const auto s = sample_grid_point(g, std::vector<float>{1, 2, 3}, 0, 0, PointSampleMethod::InverseDistance4);
  ASSERT_EQ(s.neighbours.size(), 1u);
  EXPECT_EQ(s.neighbours[0].grid_index, 1u);
  EXPECT_EQ(s.value, 2.0f);
  // A NaN or absurd query ends, with no neighbour or with the wrapped distance.
  EXPECT_TRUE(sample_grid_point(square(), {}, NAN, 0, PointSampleMethod::Nearest).neighbours.empty());
  EXPECT_TRUE(sample_grid_point(square(), {}, 0, INFINITY, PointSampleMethod::Nearest).neighbours.empty());
  // 1e300 is finite, so it wraps to some longitude and finds a neighbour. Taking off 360 in a loop
  // would never end, since 1e300 - 360 is 1e300 again in a double.
  EXPECT_EQ(sample_grid_point(square(), {}, 0, 1e300, PointSampleMethod::Nearest).neighbours.size(), 1u);
}
