/*
 * Checks the way from latitude/longitude arrays to a framed map: choosing a projection, projecting
 * the points, fitting the extent, then adding basemap lines, polygons and graticule. Small
 * geographic grids give extents that can be worked out by hand, while the shared Lambert and polar
 * stereographic frames exercise the basemap. build_projected_map reads the graticule switch from
 * the environment, so the tests that count on it set or unset the variable before building. The
 * finished map is also copied into a render request, where it must replace the overlays already
 * there.
 */
#include "velmor/render/projection/projected_map.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "projected_frames.hpp"
#include "scoped_env.hpp"

namespace velmor::render {
namespace {

using T = ProjectionTemplate;
constexpr float fnan = std::numeric_limits<float>::quiet_NaN();

// Plain longitude/latitude frames, with x in degrees from the central longitude and y the
// latitude. By default nothing is cropped or padded, and an aspect of 1 makes the extent square.
// Bounds are given as west, east, south, north.
ProjectedMapOptions geographic(std::optional<GeoBounds> crop = std::nullopt, double aspect = 1.0, double pad = 0.0) {
  ProjectedMapOptions o;
  o.template_ = T{T::Geographic{}};
  o.crop_bounds = crop;
  o.target_aspect = aspect;
  o.pad_fraction = pad;
  return o;
}

// The tolerance absorbs the rounding of a central longitude taken as a circular mean, which need
// not be exact even for round input.
void expect_extent(const ProjectedExtent& got, const ProjectedExtent& want) {
  EXPECT_NEAR(got.x_min, want.x_min, 1e-9);
  EXPECT_NEAR(got.x_max, want.x_max, 1e-9);
  EXPECT_NEAR(got.y_min, want.y_min, 1e-9);
  EXPECT_NEAR(got.y_max, want.y_max, 1e-9);
}

TEST(ProjectLatLonGrid, Errors) {
  const std::vector<float> three{1, 2, 3}, four{1, 2, 3, 4}, nans{fnan, fnan};
  EXPECT_EQ(project_latlon_grid(three, four, {}).error(), "lat/lon arrays must have the same length");
  EXPECT_EQ(project_latlon_grid({}, {}, {}).error(), "lat/lon arrays must not be empty");
  // The same points fail with different messages. Without a template the automatic choice finds no
  // finite point to work from; with a geographic template that choice is skipped and the missing
  // central longitude is reported instead.
  EXPECT_EQ(project_latlon_grid(nans, nans, {}).error(),
            "projected map builder requires at least one finite lat/lon point");
  EXPECT_EQ(project_latlon_grid(nans, nans, geographic()).error(), "projection requires at least one finite longitude");
  ProjectedMapOptions unsupported;
  unsupported.template_ = T{T::Unsupported{}};
  EXPECT_EQ(project_latlon_grid(three, three, unsupported).error(),
            "projection template is not supported by velmor-render");
  // A crop west of every data point.
  const std::vector<float> lats{10, 20}, lons{100, 110};
  EXPECT_EQ(project_latlon_grid(lats, lons, geographic(GeoBounds{-50, -40, 10, 20})).error(),
            "requested geographic bounds crop does not intersect the model grid");
}

// Without a template the projection is the automatic template resolved as
// resolve_projection resolves it, with the origin from the same latitudes
// (or the caller's): the same constants to the bit.
TEST(ChooseProjection, AutomaticTemplateResolvedFromTheSameLatitudes) {
  const testing::LatLon conus = testing::latlon_grid(21.0, 52.0, 17, -125.0, -66.0, 31);
  const testing::LatLon south = testing::latlon_grid(-60.0, -20.0, 9, 100.0, 170.0, 11);
  const testing::LatLon equator = testing::latlon_grid(-15.0, 30.0, 9, 170.0, 230.0, 11);
  const testing::LatLon globe = testing::latlon_grid(-80.0, 80.0, 9, -180.0, 175.0, 72);
  testing::LatLon holes_grid = conus;
  // Every third latitude is spoiled, infinity at even indices and NaN at odd ones: 0 is infinite,
  // 3 is NaN, 6 is infinite. The longitudes stay finite, so a point has to be judged by both of
  // its coordinates.
  for (std::size_t i = 0; i < holes_grid.lats.size(); i += 3) holes_grid.lats[i] = i % 2 ? fnan : INFINITY;
  const testing::LatLon& holes = holes_grid;
  for (const testing::LatLon* g : {&conus, &south, &equator, &globe, &holes}) {
    // An unset origin leaves the value to be derived from the latitudes; 37.25 checks that a
    // caller's origin is passed through.
    for (std::optional<double> origin : {std::optional<double>{}, std::optional<double>{37.25}}) {
      ProjectedMapOptions o;
      o.origin_lat_deg = origin;
      const auto chosen = choose_projection(g->lats, g->lons, o);
      const auto tmpl = auto_projection_for_points(g->lats, g->lons);
      ASSERT_TRUE(chosen && tmpl);
      const auto want = resolve_projection(*tmpl, origin, std::nullopt, g->lats, g->lons);
      ASSERT_TRUE(want);
      // This must hold before the constants are compared, since std::get below throws if the two
      // variants hold different kinds.
      ASSERT_EQ(chosen->number(), want->number());
      if (const auto* l = std::get_if<MapProjection::LambertConformal>(&chosen->kind)) {
        const auto& w = std::get<MapProjection::LambertConformal>(want->kind);
        // Exact equality on purpose: both routes must do the same arithmetic, and a tolerance
        // would hide a second, slightly different derivation.
        EXPECT_EQ((std::vector{l->n, l->f, l->rho0, l->central_lon_rad, l->parallel_1_deg, l->parallel_2_deg,
                               l->central_lon_deg, l->origin_lat_deg}),
                  (std::vector{w.n, w.f, w.rho0, w.central_lon_rad, w.parallel_1_deg, w.parallel_2_deg,
                               w.central_lon_deg, w.origin_lat_deg}));
      } else {
        // Anything but Lambert conformal is taken to be geographic here. Should a grid get a third
        // kind, std::get throws and the test fails.
        EXPECT_EQ(std::get<MapProjection::Geographic>(chosen->kind).central_lon_deg,
                  std::get<MapProjection::Geographic>(want->kind).central_lon_deg);
      }
    }
  }
}

TEST(ProjectLatLonGrid, ExtentMarginAndAspect) {
  // A single point: zero width and height, which neither step can grow.
  const std::vector<float> one_lat{45}, one_lon{10};
  auto single = project_latlon_grid(one_lat, one_lon, geographic(std::nullopt, 2.0, 0.5));
  ASSERT_TRUE(single);
  // Padding and aspect both scale the existing size, and half of zero is still zero. x is 0
  // because the only longitude is also the central one.
  expect_extent(single->extent, {0, 0, 45, 45});

  // A 10 by 10 degree square centred on its mean longitude.
  const std::vector<float> lats{0, 0, 10, 10}, lons{0, 10, 0, 10};
  auto square = project_latlon_grid(lats, lons, geographic(std::nullopt, 2.0));
  ASSERT_TRUE(square);
  // The mean longitude is a circular mean: 5 to within rounding.
  const double want_x[] = {-5, 5, -5, 5};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(square->x[i], want_x[i], 1e-9);
  EXPECT_EQ(square->y, (std::vector<double>{0, 0, 10, 10}));
  // The data are 10 wide and 10 high. An aspect of 2 asks for a width of 20, so x grows evenly
  // from -5..5 to -10..10 and y stays as it is.
  expect_extent(square->extent, {-10, 10, 0, 10});
  auto padded = project_latlon_grid(lats, lons, geographic(std::nullopt, 1.0, 0.2));
  ASSERT_TRUE(padded);
  // The pad is a fraction of the full size shared by both sides: 0.2 * 10 = 2, so 1 is added at
  // each end.
  expect_extent(padded->extent, {-6, 6, -1, 11});
  // An aspect of 0 counts as 1e-6: the extent becomes very tall.
  auto tall = project_latlon_grid(lats, lons, geographic(std::nullopt, 0.0));
  ASSERT_TRUE(tall);
  // The height is ten million, where neighbouring doubles are about 1e-9 apart, so the tolerance
  // has to be wider than in expect_extent. The sum of the ends below shows that the growth is
  // centred on latitude 5.
  EXPECT_NEAR(tall->extent.y_max - tall->extent.y_min, 10.0 / 1e-6, 1e-3);
  EXPECT_NEAR(tall->extent.y_min + tall->extent.y_max, 10.0, 1e-3);

  // Non-finite points keep non-finite coordinates and stay out of the extent.
  const std::vector<float> with_nan_lat{0, fnan, 10}, with_nan_lon{0, 5, 10};
  auto gaps = project_latlon_grid(with_nan_lat, with_nan_lon, geographic());
  ASSERT_TRUE(gaps);
  EXPECT_TRUE(std::isnan(gaps->y[1]));
  // The skipped point's longitude is 5, equal to the mean of the other two, so the centre is 5
  // whether or not it is counted.
  expect_extent(gaps->extent, {-5, 5, 0, 10});
}

TEST(ProjectLatLonGrid, CropFramesTheWholeBox) {
  const std::vector<float> lats{0, 0, 10, 10}, lons{0, 10, 0, 10};
  // The crop box is larger than the data: the frame shows all of it.
  auto wide = project_latlon_grid(lats, lons, geographic(GeoBounds{-20, 30, -5, 15}));
  ASSERT_TRUE(wide);
  // Geographic frames are centred on the crop box: central longitude 5.
  EXPECT_EQ(wide->x[0], -5.0);
  // The box is 50 wide and 20 high, from latitude -5 to 15. Aspect 1 raises the height to 50
  // around latitude 5, which gives -20 to 30.
  expect_extent(wide->extent, {-25, 25, -20, 30});

  // Across the date line, centred on 180; the whole globe, centred on 0.
  const std::vector<float> dl_lats{0, 5}, dl_lons{175, -175};
  auto dateline = project_latlon_grid(dl_lats, dl_lons, geographic(GeoBounds{170, -170, -5, 10}));
  ASSERT_TRUE(dateline);
  // A west bound greater than the east bound means that the box wraps over the date line. Around
  // 180, longitude 175 is at -5 and -175 at 5, so the points are neighbours and not 350 degrees
  // apart.
  EXPECT_EQ(dateline->x, (std::vector<double>{-5, 5}));
  auto world = project_latlon_grid(dl_lats, dl_lons, geographic(GeoBounds{-180, 180, -90, 90}));
  ASSERT_TRUE(world);
  EXPECT_EQ(world->x, (std::vector<double>{175, -175}));
}

TEST(ProjectionTemplateForGrid, KindForKind) {
  using core::GridProjection;
  auto number = [](const GridProjection& p) { return projection_template_for_grid(p).number(); };
  EXPECT_EQ(number(core::LatitudeLongitudeProjection{}), 0);
  // The 90 is only a payload; the grid still maps to the one unsupported kind.
  EXPECT_EQ(number(core::OtherProjection{90}), 6);
  const auto lcc = std::get<T::LambertConformal>(
      projection_template_for_grid(core::LambertConformalProjection{38.5, 40.0, -97.5}).kind);
  EXPECT_EQ(lcc.parallel_1_deg, 38.5);
  EXPECT_EQ(lcc.parallel_2_deg, 40.0);
  EXPECT_EQ(lcc.central_lon_deg, -97.5);
  const auto ps = std::get<T::PolarStereographic>(
      projection_template_for_grid(core::PolarStereographicProjection{60.0, -105.0, true}).kind);
  EXPECT_EQ(ps.true_scale_lat_deg, 60.0);
  EXPECT_EQ(ps.central_lon_deg, -105.0);
  // The southern flag has to survive the conversion, as the true scale latitude is given as a
  // positive 60 here and does not tell the hemisphere.
  EXPECT_TRUE(ps.south_pole);
  const auto merc = std::get<T::Mercator>(projection_template_for_grid(core::MercatorProjection{20.0, 150.0}).kind);
  EXPECT_EQ(merc.true_scale_lat_deg, 20.0);
  EXPECT_EQ(merc.central_lon_deg, 150.0);
}

}  // namespace
}  // namespace velmor::render

// ---- frames with basemap and graticule ----------------------------------------

namespace velmor::render {
namespace {

using testing::alaska_frame;
using testing::conus_frame;
using testing::Frame;
using testing::leading_graticule;
using testing::wide_graticule;

TEST(BuildProjectedMap, ErrorsAndNoBasemap) {
  const std::vector<float> three{1, 2, 3}, four{1, 2, 3, 4};
  EXPECT_EQ(build_projected_map(three, four, {}).error(), "lat/lon arrays must have the same length");
  EXPECT_EQ(build_projected_map({}, {}, {}).error(), "lat/lon arrays must not be empty");
  const std::vector<float> lat{10, 11}, lon{-30, -29};
  ProjectedMapOptions crop = geographic(GeoBounds{-90, -80, 10, 11});
  EXPECT_EQ(build_projected_map(lat, lon, crop).error(),
            "requested geographic bounds crop does not intersect the model grid");

  // The graticule is switched on so that the empty overlays below can only come from the style
  // None, not from an unset switch.
  EnvVar graticule("VELMOR_BASEMAP_GRATICULE", "1");
  Frame f = conus_frame();
  f.options.basemap_style = BasemapStyle::None;
  auto none = build_projected_map(f.grid.lats, f.grid.lons, f.options);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->line_overlays.empty());
  EXPECT_TRUE(none->polygon_fills.empty());
  EXPECT_FALSE(none->inverse_raster);
  // The frame is the grid's own.
  auto domain = project_latlon_grid(f.grid.lats, f.grid.lons, f.options);
  ASSERT_TRUE(domain);
  EXPECT_EQ(none->x, domain->x);
  EXPECT_EQ(none->extent, domain->extent);
}

TEST(BuildProjectedMap, GraticuleSwitchAndExtentClass) {
  const Frame f = conus_frame();
  struct Case {
    std::optional<std::string> env;
    std::uint8_t extent_class;
    Rgba color;
    bool drawn;
  };
  // The switch ignores case and surrounding blanks, but "2" does not count as on. Extent class 0
  // gets no graticule even when it is on, and class 2 draws it with alpha 30 where class 1 uses
  // 24.
  const Case cases[] = {
      {std::nullopt, 1, wide_graticule, false},
      {" Yes ", 1, wide_graticule, true},
      {"2", 1, wide_graticule, false},
      {"on", 0, wide_graticule, false},
      {"TRUE", 2, pack_rgba(42, 52, 66, 30), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.value_or("unset") + " class " + std::to_string(c.extent_class));
    // Must be set before the build call, which looks the variable up anew for each case.
    EnvVar graticule("VELMOR_BASEMAP_GRATICULE", c.env);
    ProjectedMapOptions o = f.options;
    o.extent_class = c.extent_class;
    o.basemap_style = BasemapStyle::White;
    auto m = build_projected_map(f.grid.lats, f.grid.lons, o);
    ASSERT_TRUE(m) << m.error();
    const std::size_t n = leading_graticule(*m, c.color);
    if (c.drawn) {
      EXPECT_GE(n, 4u);
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(m->line_overlays[i].width, 1u);
        EXPECT_EQ(m->line_overlays[i].role, LineRole::Generic);
      }
    } else {
      // leading_graticule also fails on a line of this colour further down the list, so a count of
      // 0 means that there is none at all.
      EXPECT_EQ(n, 0u);
    }
  }
}

TEST(PushOverlayPoint, BreaksAndJumps) {
  const MapProjection geo{MapProjection::Geographic{0.0}};
  OverlayClip clip;
  clip.lines = {-10, 10, -10, 10};
  clip.max_jump = 5.0;
  std::vector<LineOverlay> out;
  OverlayRun run{{}, pack_rgba(1, 2, 3), 2, LineRole::Coast};
  // In, in, out (break), in alone (dropped at the next break), out, in, in,
  // a jump of 8 (new run), in.
  const std::pair<double, double> pts[] = {{0, 0}, {1, 0}, {20, 0}, {2, 2}, {30, 0}, {3, 3}, {4, 3}, {-4, 3}, {-5, 3}};
  // Point (20, 0) leaves the x range and ends the first run; (2, 2) is then alone when (30, 0)
  // breaks again, and one point makes no line. From (4, 3) to (-4, 3) the distance is 8, more than
  // max_jump, so a new run starts and (-4, 3) is kept as its first point.
  for (auto [lon, lat] : pts) push_overlay_point(run, out, geo, clip, lon, lat);
  // The last run has no break after it, so without this call its points would never reach the
  // output.
  run.finish(out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].points, (std::vector<ProjectedXY>{{0, 0}, {1, 0}}));
  EXPECT_EQ(out[1].points, (std::vector<ProjectedXY>{{3, 3}, {4, 3}}));
  EXPECT_EQ(out[2].points, (std::vector<ProjectedXY>{{-4, 3}, {-5, 3}}));
  EXPECT_EQ(out[0].color, pack_rgba(1, 2, 3));
  EXPECT_EQ(out[0].width, 2u);
  EXPECT_EQ(out[0].role, LineRole::Coast);

  // An active crop breaks the line at points outside the box, edges inclusive.
  clip.crop = GeoBounds{-1, 1, -1, 1};
  out.clear();
  // The run is used again, which relies on finish having emptied it. Point (1.5, 0) is well within
  // the line limits of 10 and is rejected by the crop alone, while (-1, 0) and (1, 0) on its edge
  // are kept.
  for (auto [lon, lat] : {std::pair{-1.0, 0.0}, {1.0, 0.0}, {1.5, 0.0}, {0.0, 1.0}, {0.0, 0.5}})
    push_overlay_point(run, out, geo, clip, lon, lat);
  run.finish(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].points, (std::vector<ProjectedXY>{{-1, 0}, {1, 0}}));
  EXPECT_EQ(out[1].points, (std::vector<ProjectedXY>{{0, 1}, {0, 0.5}}));
}

TEST(BuildProjectedMap, BasemapClippedToTheFrame) {
  // Unset, so that the overlays checked here are basemap lines without a graticule.
  EnvVar graticule("VELMOR_BASEMAP_GRATICULE", std::nullopt);
  for (const Frame& f : {conus_frame(), alaska_frame()}) {
    SCOPED_TRACE(f.name);
    auto m = build_projected_map(f.grid.lats, f.grid.lons, f.options);
    ASSERT_TRUE(m) << m.error();
    ProjectedExtent lr = m->extent;
    // The frames use a line_clip_pad of 0.1, shared by both sides, hence 5% at each end. An extent
    // of 1000 by 600 becomes 1100 by 660, and the longest step allowed within a line is then 0.3 *
    // 1100 = 330.
    const double dx = (lr.x_max - lr.x_min) * 0.05, dy = (lr.y_max - lr.y_min) * 0.05;
    lr = {lr.x_min - dx, lr.x_max + dx, lr.y_min - dy, lr.y_max + dy};
    const double jump = 0.3 * std::max(lr.x_max - lr.x_min, lr.y_max - lr.y_min);
    ASSERT_FALSE(m->line_overlays.empty());
    ASSERT_FALSE(m->polygon_fills.empty());
    for (const LineOverlay& l : m->line_overlays) {
      // A run of fewer than two points has nothing to draw and must not have been emitted.
      ASSERT_GE(l.points.size(), 2u);
      for (std::size_t i = 0; i < l.points.size(); ++i) {
        const auto [x, y] = l.points[i];
        EXPECT_TRUE(x >= lr.x_min && x <= lr.x_max && y >= lr.y_min && y <= lr.y_max);
        if (i > 0) {
          EXPECT_LE(std::hypot(x - l.points[i - 1].first, y - l.points[i - 1].second), jump);
        }
      }
    }
    // apply_projected_map replaces what the request held.
    MapRenderRequest request;
    // Three overlays are put in first; if the map's lines were appended, the size compared below
    // would be three too large.
    request.line_overlays.resize(3);
    apply_projected_map(request, *m);
    ASSERT_TRUE(request.projected_domain);
    EXPECT_EQ(request.projected_domain->x, m->x);
    EXPECT_EQ(request.projected_domain->extent, m->extent);
    EXPECT_EQ(request.line_overlays.size(), m->line_overlays.size());
    EXPECT_EQ(request.base_polygon_fills.size(), m->polygon_fills.size());
  }
}

}  // namespace
}  // namespace velmor::render

namespace velmor::render {
namespace {

// A crop circling the globe cuts no overlay, not even by latitude: the 30 and
// 60 degree parallels lie outside the box but inside the fitted frame.
TEST(BuildProjectedMap, GlobalCropLeavesOverlaysUncut) {
  EnvVar graticule("VELMOR_BASEMAP_GRATICULE", "yes");
  const std::vector<float> lats{-10, -10, 10, 10}, lons{-170, 170, -170, 170};
  // At aspect 2 the first box, 360 wide, is fitted to latitudes -90 to 90 and shows the parallels
  // at 0, 30 and 60 degrees on both sides of the equator, five in all. The second box, 358 wide,
  // does not close the circle, so its crop to 10 degrees applies and leaves only the equator.
  for (const auto& [crop, parallels] :
       {std::pair{GeoBounds{-180, 180, -10, 10}, 5u}, {GeoBounds{-179, 179, -10, 10}, 1u}}) {
    ProjectedMapOptions o = geographic(crop, 2.0);
    o.extent_class = 2;
    o.line_clip_pad = 0.1;
    auto m = build_projected_map(lats, lons, o);
    ASSERT_TRUE(m) << m.error();
    std::size_t horizontal = 0;
    // In a geographic frame a parallel keeps one y, so equal ends tell it from a meridian.
    // Overlays are counted, not latitudes: a parallel broken into two runs would count twice.
    for (const LineOverlay& l : m->line_overlays)
      if (l.color == pack_rgba(42, 52, 66, 30) && l.points.front().second == l.points.back().second) ++horizontal;
    EXPECT_EQ(horizontal, parallels) << crop.west;
  }
}

}  // namespace
}  // namespace velmor::render
