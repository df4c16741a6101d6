// Projected geometry: the map frame's pixel rectangle, the padding to the frame's aspect, the
// corners, non-finite points, and the shape of the geometry response.
#include "velmor/python/wrf_render/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "velmor/render/projection/layout.hpp"

namespace velmor::python {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
using render::VisualMode;

// Specs here name only a projection, so size and layout come from the defaults: 1100 x 850, colour
// bar, no title, as ResponseMembersInOrder spells out. A text that fails to parse is recorded and
// gives a default spec.
ProjectedSurfaceSpec surface(std::string_view text) {
  auto s = parse_projected_surface_spec(text);
  EXPECT_TRUE(s) << s.error().message();
  return s ? *s : ProjectedSurfaceSpec{};
}

TEST(ProjectedGeometry, PixelBoundsOfTheFrame) {
  struct Case {
    std::uint32_t w, h;
    bool colorbar, title;
    VisualMode mode;
    PixelBounds expected;
  };
  // At 1100 x 850 the standard side margin is 18, the title band 42 and the bottom band 30 with a
  // colour bar: 1100 - 18 = 1082 and 850 - 30 = 820. Panels use 8, 34 and 28. At 2400 x 1800 the
  // standard margins double, giving 36, 84 and 1800 - 60 = 1740. When the margins leave no room,
  // the start stops at the last pixel and the end is one past it, so 10 x 10 gives 9 to 10.
  const Case cases[] = {
      {1100, 850, true, false, VisualMode::FilledMeteorology, {18, 0, 1082, 820}},
      {1100, 850, true, true, VisualMode::FilledMeteorology, {18, 42, 1082, 820}},
      {2400, 1800, true, true, VisualMode::FilledMeteorology, {36, 84, 2364, 1740}},
      {1100, 850, false, true, VisualMode::PanelMember, {8, 34, 1092, 832}},
      // Standard chrome for every mode up to severe_diagnostic, compact for the panels.
      {1100, 850, true, false, VisualMode::SevereDiagnostic, {18, 0, 1082, 820}},
      {1100, 850, true, false, VisualMode::ComparisonPanel, {8, 0, 1092, 822}},
      // No colour bar: the bottom band is capped at 18 pixels.
      {1100, 850, false, false, VisualMode::FilledMeteorology, {18, 0, 1082, 832}},
      // s = 3 (capped), text unit 20: header 3*3 + 20 + 6 + 20 + 6 = 61 < 42 * 3.
      {4000, 3000, true, true, VisualMode::FilledMeteorology, {54, 126, 3946, 2910}},
      // W = 0 and H = 0: starts at 0, frames of one pixel.
      {0, 0, true, true, VisualMode::FilledMeteorology, {0, 0, 1, 1}},
      {0, 850, true, false, VisualMode::FilledMeteorology, {0, 0, 1, 820}},
      {10, 10, true, true, VisualMode::FilledMeteorology, {9, 9, 10, 10}},
  };
  for (const Case& c : cases) {
    const PixelBounds b = geometry_pixel_bounds(c.w, c.h, c.colorbar, c.title, c.mode);
    EXPECT_EQ(b, c.expected) << c.w << "x" << c.h << " colorbar " << c.colorbar << " title " << c.title << " -> {"
                             << b.x_start << ", " << b.y_start << ", " << b.x_end << ", " << b.y_end << "}";
  }
}

// The aspect is width over height, and the extent grows evenly about its centre. A 10 x 10 square
// at 1.3 needs a width of 13, so 1.5 is added left and right.
TEST(ProjectedGeometry, PaddingWidensTheShorterSide) {
  const ProjectedExtent square = pad_extent_to_aspect({0, 10, 0, 10}, 1.3);
  EXPECT_NEAR(square.x_min, -1.5, 1e-12);
  EXPECT_NEAR(square.x_max, 11.5, 1e-12);
  // The side that is long enough is not recomputed, hence the exact comparison.
  EXPECT_EQ(square.y_min, 0.0);
  EXPECT_EQ(square.y_max, 10.0);
  const ProjectedExtent wide = pad_extent_to_aspect({0, 20, 0, 10}, 1.3);
  // Half the missing height: 20 / 1.3 is about 15.38, so 5.38 is missing and about 2.69 goes to
  // each end.
  const double l = (2.0 / 1.3 - 1.0) / 2.0 * 10.0;
  EXPECT_EQ(wide.x_min, 0.0);
  EXPECT_EQ(wide.x_max, 20.0);
  EXPECT_NEAR(wide.y_min, -l, 1e-12);
  EXPECT_NEAR(wide.y_max, 10.0 + l, 1e-12);
  // A single point: both spans count as 1e-12.
  const ProjectedExtent point = pad_extent_to_aspect({5, 5, 7, 7}, 1.3);
  // With both spans at 1e-12 the ratio is 1, not 0/0, and the width grows by 0.3e-12, half of it
  // on each side.
  EXPECT_DOUBLE_EQ(point.x_min, 5 - 0.3 * 0.5e-12);
  EXPECT_DOUBLE_EQ(point.x_max, 5 + 0.3 * 0.5e-12);
  EXPECT_EQ(point.y_min, 7.0);
  EXPECT_EQ(point.y_max, 7.0);
  // No finite point: stays infinite.
  const ProjectedExtent none = pad_extent_to_aspect({inf, -inf, inf, -inf}, 1.3);
  // Minimum +inf and maximum -inf is the extent of no points at all; padding must not turn it into
  // finite numbers.
  EXPECT_FALSE(std::isfinite(none.x_min));
  EXPECT_FALSE(std::isfinite(none.y_max));
}

TEST(ProjectedGeometry, CornersComeFromTheirFlatIndices) {
  // ny 3, nx 4: lat is the flat index, lon its negative.
  std::vector<double> lat(12), lon(12);
  // Each value names its own flat index, so a corner taken from the wrong cell shows which cell it
  // was.
  for (int i = 0; i < 12; ++i) lat[i] = i, lon[i] = -i;
  // Map projection 6 passes longitude through as x and latitude as y, so expected positions can be
  // read from the input.
  auto g = compute_projected_geometry(surface(R"({"projection": {"map_proj": 6}})"), lat, lon, 3, 4);
  ASSERT_TRUE(g) << g.error();
  // Row 0 is the top row. With ny 3 and nx 4, top right is nx - 1 = 3, bottom left is (ny - 1) *
  // nx = 8 and bottom right is 11. The order, diagonal pairs first, is checked as well.
  const std::pair<std::string_view, double> expected[] = {
      {"top_left", 0}, {"bottom_right", 11}, {"bottom_left", 8}, {"top_right", 3}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(g->corners[i].grid_corner, expected[i].first);
    EXPECT_EQ(g->corners[i].lat, expected[i].second);
    EXPECT_EQ(g->corners[i].x, -expected[i].second);
    EXPECT_EQ(g->corners[i].y, expected[i].second);
  }
  EXPECT_EQ(g->valid.x_min, -11.0);
  EXPECT_EQ(g->valid.x_max, 0.0);
  EXPECT_EQ(g->valid.y_min, 0.0);
  EXPECT_EQ(g->valid.y_max, 11.0);
}

// All four corners fall on index 0, and the valid extent has no width or height until it is
// padded.
TEST(ProjectedGeometry, OnePointGrid) {
  const std::vector<double> lat{40}, lon{-100};
  auto g = compute_projected_geometry(surface(R"({"projection": {"map_proj": 6}})"), lat, lon, 1, 1);
  ASSERT_TRUE(g) << g.error();
  for (const ProjectedCorner& c : g->corners) {
    EXPECT_EQ(c.lat, 40.0);
    EXPECT_EQ(c.lon, -100.0);
  }
  // The arguments repeat the default layout of the spec, so r is the aspect that the padding
  // should have aimed at.
  const double r = render::map_frame_aspect_ratio(VisualMode::FilledMeteorology, 1100, 850, true, false,
                                                  render::LayoutScale{render::LayoutScale::Auto{}})
                       .first;
  // The checks below expect x to widen and y to stay, which holds only for a frame wider than
  // high.
  ASSERT_GT(r, 1.0);
  EXPECT_EQ(g->valid.x_min, g->valid.x_max);
  EXPECT_DOUBLE_EQ(g->padded.x_min, -100.0 - (r - 1.0) * 0.5e-12);
  EXPECT_EQ(g->padded.y_min, 40.0);
  EXPECT_EQ(g->padded.y_max, 40.0);
}

// One bad point must not spoil the extent, yet its values stay in the projected arrays.
TEST(ProjectedGeometry, NonFinitePointsStayOutOfTheExtents) {
  // Mercator: latitude -90 gives y = -inf and is left out; 90 is large but finite and counts.
  const std::vector<double> lat{-90, 0, 90, nan}, lon{0, 10, 20, 5};
  auto g = compute_projected_geometry(surface(R"({"projection": {"map_proj": 3, "truelat1": 0, "cen_lon": 0}})"), lat,
                                      lon, 2, 2);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->y[0], -inf);
  EXPECT_TRUE(std::isnan(g->y[3]));
  EXPECT_EQ(g->valid.y_min, g->y[1]);
  EXPECT_EQ(g->valid.y_max, g->y[2]);
  EXPECT_TRUE(std::isfinite(g->y[2]));
  // Longitude 0 at the first point projects to a finite x, smaller than that of longitude 10. It
  // still does not count, because its y is infinite: a point is left out as a whole.
  EXPECT_EQ(g->valid.x_min, g->x[1]);

  const std::vector<double> all_nan(6, nan);
  // JSON has no NaN or infinity, so extents and domain arrays write null. A grid without one
  // usable point is still described, corners included, and is not an error.
  auto n = describe_geometry_json(surface(R"({"projection": {"map_proj": 6}})"), all_nan, all_nan, 2, 3, true);
  ASSERT_TRUE(n) << n.error();
  EXPECT_NE(n->find("\"valid_data_extent\": [\n    null,\n    null,\n    null,\n    null\n  ]"), std::string::npos)
      << *n;
  EXPECT_NE(n->find("\"data_extent\": [\n    null,"), std::string::npos);
  EXPECT_NE(n->find("\"x\": [\n      null,\n      null,"), std::string::npos);
  EXPECT_NE(n->find("\"grid_corner\": \"top_right\""), std::string::npos);
}

// Clients may read the response as text, so member order and indentation are checked along with
// the values.
TEST(ProjectedGeometry, ResponseMembersInOrder) {
  const std::vector<double> lat{30, 30, 40, 40}, lon{-100, -90, -100, -90};
  const ProjectedSurfaceSpec spec =
      surface(R"({"projection": {"map_proj": 1, "truelat1": 30, "truelat2": 60, "stand_lon": -98, "cen_lat": 39}})");
  auto without = describe_geometry_json(spec, lat, lon, 2, 2, false);
  auto with = describe_geometry_json(spec, lat, lon, 2, 2, true);
  ASSERT_TRUE(without && with);
  const char* keys[] = {
      "\n  \"kind\": \"projected_geometry\"",
      "\n  \"schema_version\": 1",
      "\n  \"grid_shape\": {\n    \"ny\": 2,\n    \"nx\": 2\n  }",
      "\n  \"pixel_bounds\": {\n    \"x_start\": 18,\n    \"y_start\": 0,\n    \"x_end\": 1082,\n"
      "    \"y_end\": 820\n  }",
      "\n  \"data_extent\": [",
      "\n  \"valid_data_extent\": [",
      "\n  \"projection_info\": {",
      "\n  \"projection\": {",
      "\n  \"extents\": {\n    \"padded\": {\n      \"x_min\":",
      "\n  \"layout\": {\n    \"width\": 1100,\n    \"height\": 850,\n    \"colorbar\": true,\n"
      "    \"has_title\": false,\n    \"visual_mode\": \"filled_meteorology\",\n    \"crop_top\": 0,\n"
      "    \"pixel_bounds\": {",
      "\n  \"projected_corners\": [\n    {\n      \"index\": 0,\n      \"grid_corner\": \"top_left\","
      "\n      \"lat\": 30.0,\n      \"lon\": -100.0,\n      \"x\": "};
  std::size_t at = 0;
  // Each search starts where the last key was found, which enforces the order. The newline and
  // exactly two spaces before a key keep nested members, which are indented further, from
  // matching.
  for (const char* k : keys) {
    const std::size_t found = without->find(k, at);
    ASSERT_NE(found, std::string::npos) << k << "\n" << *without;
    at = found;
  }
  EXPECT_EQ(without->find("projected_domain"), std::string::npos);
  // Cutting the final newline and brace off the shorter response and adding a comma must give the
  // start of the longer one: projected_domain comes last and alters nothing before it.
  EXPECT_EQ(with->substr(0, with->find("  \"projected_domain\"")), without->substr(0, without->size() - 2) + ",\n");
  EXPECT_NE(with->find("\"projected_domain\": {\n    \"x\": [", 0), std::string::npos);
  EXPECT_NE(with->find("\n    ],\n    \"extent\": {\n      \"x_min\":"), std::string::npos);
  EXPECT_EQ(with->back(), '}');
}

// Both specs parse, since surface() records no failure; the error first arises when the projection
// is resolved, and its text is passed on unchanged.
TEST(ProjectedGeometry, ProjectionFailureEndsTheComputation) {
  const std::vector<double> v{1};
  auto g = compute_projected_geometry(surface(R"({"projection": {"map_proj": 4}})"), v, v, 1, 1);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), "Unsupported MAP_PROJ value 4; expected one of 1, 2, 3, 6");
  auto m = compute_projected_geometry(surface(R"({"projection": {"map_proj": 2, "truelat1": 60}})"), v, v, 1, 1);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "Missing projection parameter STAND_LON");
}

}  // namespace
}  // namespace velmor::python
