// Basemap overlays on the latitude-longitude plane (x = longitude, y = latitude), where the
// widened frames are exact: line runs, bounds, NaN vertices and ring bounding boxes.
#include "velmor/python/wrf_render/basemap_overlays.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace velmor::python {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const WrfProjection plane{WrfProjection::LatitudeLongitude{}};
// Widened by a tenth: [-1, 11] x [-1, 11]; by half: [-5, 15] x [-5, 15].
const ProjectedExtent frame{0.0, 10.0, 0.0, 10.0};

std::vector<render::LineOverlay> lines_of(std::vector<render::GeoLine> lines) {
  return project_basemap_lines(plane, frame, {render::BasemapLineSet{std::move(lines), 0x11223344u, 2}});
}

TEST(BasemapOverlays, LineRunsEndAtOutsideVertices) {
  // Out and back in gives two pieces; a vertex exactly on a widened bound is inside.
  auto pieces = lines_of({{{0, 0}, {1, 1}, {20, 1}, {2, 2}, {11, -1}}});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].points, (std::vector<render::ProjectedXY>{{0, 0}, {1, 1}}));
  EXPECT_EQ(pieces[1].points, (std::vector<render::ProjectedXY>{{2, 2}, {11, -1}}));
  EXPECT_EQ(pieces[1].color, 0x11223344u);
  EXPECT_EQ(pieces[1].width, 2u);

  // One-vertex runs are dropped, each polyline starts a fresh run.
  EXPECT_TRUE(lines_of({{{1, 1}, {30, 1}, {2, 2}}, {{3, 3}}}).empty());
  EXPECT_EQ(lines_of({{{1, 1}}, {{2, 2}, {3, 3}}}).size(), 1u);

  // Just past a bound is outside, on each side in turn.
  for (render::GeoLine cut : std::vector<render::GeoLine>{{{1, 1}, {-1.0001, 1}, {2, 2}},
                                                          {{1, 1}, {11.0001, 1}, {2, 2}},
                                                          {{1, 1}, {1, -1.0001}, {2, 2}},
                                                          {{1, 1}, {1, 11.0001}, {2, 2}}})
    EXPECT_TRUE(lines_of({cut}).empty());

  // A NaN vertex fails every test and stays in its piece.
  auto with_nan = lines_of({{{1, 1}, {nan, 2}, {3, 3}}});
  ASSERT_EQ(with_nan.size(), 1u);
  EXPECT_EQ(with_nan[0].points.size(), 3u);
}

TEST(BasemapOverlays, RingsKeptWholeByBoundingBox) {
  render::GeoPolygon reaching = {{{14, 14}, {100, 14}, {100, 60}}, {{30, 30}, {40, 30}, {40, 40}}};
  render::GeoPolygon gone = {{{16, 0}, {20, 0}, {20, 5}}};
  render::GeoPolygon nan_ring = {{{nan, nan}, {1, 1}, {2, 2}}};
  render::GeoPolygon empty_ring = {{}};
  auto fills = project_basemap_polygons(
      plane, frame,
      {render::BasemapPolygonSet{{reaching, gone, {}, nan_ring, empty_ring}, 7u, render::PolygonRole::Land}});
  ASSERT_EQ(fills.size(), 2u);
  ASSERT_EQ(fills[0].rings.size(), 1u);
  EXPECT_EQ(fills[0].rings[0].size(), 3u);
  EXPECT_EQ(fills[0].rings[0][1], (render::ProjectedXY{100, 14}));
  EXPECT_EQ(fills[0].role, render::PolygonRole::Land);
  EXPECT_EQ(fills[1].rings.size(), 1u);
  EXPECT_TRUE(std::isnan(fills[1].rings[0][0].first));
}

void expect_same(const ProjectedBasemap& got, const std::vector<render::LineOverlay>& lines,
                 const std::vector<render::PolygonFill>& polygons) {
  ASSERT_EQ(got.lines.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(got.lines[i].points, lines[i].points) << i;
    EXPECT_EQ(got.lines[i].color, lines[i].color) << i;
    EXPECT_EQ(got.lines[i].width, lines[i].width) << i;
    EXPECT_EQ(got.lines[i].role, lines[i].role) << i;
  }
  ASSERT_EQ(got.polygons.size(), polygons.size());
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    EXPECT_EQ(got.polygons[i].rings, polygons[i].rings) << i;
    EXPECT_EQ(got.polygons[i].color, polygons[i].color) << i;
    EXPECT_EQ(got.polygons[i].role, polygons[i].role) << i;
  }
}

// The per-thread memo gives what the two projections give, on a repeat and after the frame,
// the look or the projection changed.
TEST(BasemapOverlays, RememberedBasemapIsTheProjectedOne) {
  auto lambert = resolve_wrf_projection(ProjectionSpec{1, 30.0, 60.0, -98.0, 39.0, -98.0});
  ASSERT_TRUE(lambert.has_value());
  const ProjectedExtent plains{-2.4e6, 2.4e6, -1.8e6, 1.8e6}, west{-3.0e6, -1.0e6, -1.0e6, 1.0e6};
  struct Case {
    WrfProjection projection;
    ProjectedExtent extent;
    BasemapStyle look;
  };
  const Case cases[] = {{*lambert, plains, BasemapStyle::Filled},
                        {*lambert, plains, BasemapStyle::Filled},
                        {*lambert, west, BasemapStyle::Filled},
                        {*lambert, west, BasemapStyle::White},
                        {plane, {-110, -80, 25, 50}, BasemapStyle::Filled}};
  // The committed pack has coasts and areas in this frame.
  EXPECT_FALSE(project_basemap_lines(*lambert, plains, BasemapStyle::Filled).empty());
  for (const Case& c : cases)
    expect_same(projected_basemap(c.projection, c.extent, c.look),
                project_basemap_lines(c.projection, c.extent, c.look),
                project_basemap_polygons(c.projection, c.extent, c.look));
}

}  // namespace
}  // namespace velmor::python
