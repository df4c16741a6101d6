/*
 * Checks how flashes become map markers: colour by age, size by area, order by time and position
 * by the Lambert conformal projection. One test renders a full map with and without markers and
 * looks at the pixels that differ. The others call glm_flash_markers and its helpers directly with
 * tables of cases, and the position test compares with pyproj through the Python helper. The
 * reference time is 12:00:00 throughout, so the age of a flash can be read off its clock time.
 */
#include "velmor/products/lightning/markers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "glm_peers.hpp"
#include "velmor/render/map/render_map.hpp"
#include "velmor/render/projection/projected_map.hpp"

namespace velmor::products {
namespace {

using namespace testing;

// Each time falls on 2 May 2024. The result is dereferenced unchecked, so the parts must form a
// valid time, with ms below 1000.
core::UtcDateTime at(unsigned h, unsigned m, unsigned s, std::uint32_t ms = 0) {
  return *core::utc_date_time(2024, 5, 2, h, m, s, ms * 1'000'000);
}

// Energy is left alone, and the default position lies inside the California box used below.
GlmFlash flash(core::UtcDateTime t, std::optional<double> area = std::nullopt, double lat = 35, double lon = -120) {
  GlmFlash f;
  f.lat = lat;
  f.lon = lon;
  f.area_m2 = area;
  f.time_utc = t;
  return f;
}

// Standard parallels 30 and 60, central longitude -119.5 and origin latitude 37.25, the last two
// being the middle of the California box.
const render::MapProjection::LambertConformal kLcc = render::lambert_conformal_constants(30, 60, -119.5, 37.25);

// Three flashes of the ramp's ends and middle drawn over the map's basemap in
// the default style: every one of them shows, the white newest one included,
// by at least 100 in some channel against the same map drawn without markers.
TEST(GlmFlashMarkers, EveryAgeStandsOutFromTheBasemap) {
  const render::GeoBounds box{-125.0, -114.0, 32.0, 42.5};
  std::vector<float> lats, lons;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      // Dividing by 7 puts the first and last of the 8 rows exactly on the south and north edges;
      // the columns do the same for west and east.
      lats.push_back(float(box.south + (box.north - box.south) * r / 7.0));
      lons.push_back(float(box.west + (box.east - box.west) * c / 7.0));
    }
  render::ProjectedMapOptions options;
  options.origin_lat_deg = 37.25;
  options.crop_bounds = box;
  // Together with the origin latitude these must be the same numbers as in kLcc. The markers are
  // projected with kLcc and the map with these options, so a difference would shift the markers
  // against the map.
  options.template_ = render::ProjectionTemplate{render::ProjectionTemplate::LambertConformal{30.0, 60.0, -119.5}};
  options.target_aspect = 1.2;
  options.pad_fraction = 0.02;
  options.basemap_style = render::BasemapStyle::Filled;
  auto frame = render::build_projected_map(lats, lons, options);
  ASSERT_TRUE(frame) << frame.error();
  auto grid = core::new_lat_lon_grid(8, 8, lats, lons);
  ASSERT_TRUE(grid);
  auto field = render::new_map_field("flashes", "flashes", std::move(*grid), std::vector<float>(64, 0.0f));
  ASSERT_TRUE(field);
  render::MapRenderRequest map = render::new_map_render_request(std::move(*field));
  // The only colour has alpha 0, so the field of zeros paints nothing over the basemap.
  map.scale = render::ColorScale{0.5, {0.0, 1.0}, {render::pack_rgba(0, 0, 0, 0)}, render::Extend::Neither};
  render::apply_projected_map(map, *frame);
  map.width = 900;
  map.height = 760;
  map.supersample_factor = 2;
  // Drawn from the same request before the markers are set, so each difference between the two
  // pictures comes from the markers.
  const auto bare = render::render_map_rgba(map);
  ASSERT_TRUE(bare);

  // Past the window (dark red), half of it (orange) and newest (white), east to west.
  const std::vector<GlmFlash> flashes = {flash(at(11, 0, 0), 1e8, 37.0, -116.0),
                                         flash(at(11, 45, 0), 1e8, 37.0, -119.5),
                                         flash(at(12, 0, 0), 1e8, 37.0, -123.0)};
  map.point_markers = glm_flash_markers(flashes, at(12, 0, 0), 30, kLcc);
  ASSERT_EQ(map.point_markers.size(), 3u);
  // Markers are ordered oldest first, so the last one is the newest and takes the white end of the
  // ramp.
  EXPECT_EQ(map.point_markers.back().color, render::pack_rgba(255, 255, 255));
  const auto marked = render::render_map_rgba(map);
  ASSERT_TRUE(marked);
  ASSERT_EQ(marked->width, bare->width);
  ASSERT_EQ(marked->height, bare->height);

  // The changed pixels, gathered into runs of columns; each marker is a run of its own.
  struct Run {
    std::uint32_t x0, x1;
    int most;
  };
  std::vector<Run> runs;
  for (std::uint32_t x = 0; x < marked->width; ++x) {
    // Stays -1 while no pixel of the column differs. A changed pixel gives at least 0, even when
    // only its alpha changed.
    int most = -1;
    for (std::uint32_t y = 0; y < marked->height; ++y) {
      const render::Rgba a = marked->pixel(x, y), b = bare->pixel(x, y);
      if (a == b) continue;
      most = std::max({most, std::abs(int(render::red_of(a)) - int(render::red_of(b))),
                       std::abs(int(render::green_of(a)) - int(render::green_of(b))),
                       std::abs(int(render::blue_of(a)) - int(render::blue_of(b)))});
    }
    if (most < 0) continue;
    // Changed columns up to 8 apart belong to one marker: after a run ending at 100, column 108
    // extends it and 109 starts another. The markers must therefore lie more than 8 columns apart
    // to be counted as three.
    if (!runs.empty() && x <= runs.back().x1 + 8) {
      runs.back().x1 = x;
      runs.back().most = std::max(runs.back().most, most);
    } else {
      runs.push_back({x, x, most});
    }
  }
  ASSERT_EQ(runs.size(), 3u);
  // This takes the strongest pixel of each marker, since the softened pixels at its edges may
  // differ little from the basemap.
  for (const Run& r : runs) EXPECT_GE(r.most, 100) << "marker at columns " << r.x0 << ".." << r.x1;
}

TEST(GlmFlashMarkers, ColourRampByAge) {
  struct Case {
    core::UtcDateTime time;
    double window;
    render::Rgba expected;
  };
  // The five fixed colours sit at 0, 1/4, 1/2, 3/4 and all of the window: 11:52:30 is 7.5 of 30
  // minutes, or 1/4. Older flashes keep the last colour. In between, each channel is interpolated:
  // 11:56:15 is 1/8, halfway from white to FF E6 80, so green is (255 + 230) / 2. With the one
  // minute minimum, a window of 0.2 puts a flash 15 s old at 1/4; taken as given, it would already
  // be past the end.
  const Case cases[] = {
      {at(12, 0, 0), 30, render::pack_rgba(0xFF, 0xFF, 0xFF)},
      {at(12, 0, 5), 30, render::pack_rgba(0xFF, 0xFF, 0xFF)},  // after the reference: age 0
      {at(11, 52, 30), 30, render::pack_rgba(0xFF, 0xE6, 0x80)},
      {at(11, 45, 0), 30, render::pack_rgba(0xFF, 0xA0, 0x30)},
      {at(11, 37, 30), 30, render::pack_rgba(0xFF, 0x3A, 0x1F)},
      {at(11, 30, 0), 30, render::pack_rgba(0xA3, 0x08, 0x15)},
      {at(10, 0, 0), 30, render::pack_rgba(0xA3, 0x08, 0x15)},
      {at(11, 56, 15), 30, render::pack_rgba(255, 243, 192)},     // halfway 0 to 0.25: 242.5, 191.5 round up
      {at(11, 59, 0), 0.2, render::pack_rgba(0xA3, 0x08, 0x15)},  // a window below 1 min is 1 min
      {at(11, 59, 0), NAN, render::pack_rgba(0xA3, 0x08, 0x15)},
      {at(11, 59, 45), 0.2, render::pack_rgba(0xFF, 0xE6, 0x80)},
  };
  for (const Case& c : cases) {
    const std::vector<GlmFlash> one = {flash(c.time)};
    const auto markers = glm_flash_markers(one, at(12, 0, 0), c.window, kLcc);
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].color, c.expected) << core::rfc3339_utc_text(c.time) << " window " << c.window;
  }
}

TEST(GlmFlashMarkers, SizedByAreaNotEnergy) {
  struct Case {
    std::optional<double> area;
    std::uint32_t size;
  };
  // The sizes fit 4 + 8 * (log10(area) - 6) / 3, held between 4 and 12: 10^7.5 gives 8 and 1e8
  // gives 9.33, cut to 9. A missing, zero or negative area gets the smallest size, as it has no
  // usable logarithm.
  const Case cases[] = {{std::nullopt, 4}, {500, 4}, {1e6, 4}, {std::pow(10.0, 7.5), 8}, {1e8, 9}, {1e9, 12},
                        {1e12, 12},        {0.0, 4}, {-5.0, 4}};
  for (const Case& c : cases) {
    GlmFlash f = flash(at(12, 0, 0), c.area);
    f.energy_j = 1e-15;  // GLM energies would always give the smallest marker
    const auto m = glm_flash_markers(std::vector<GlmFlash>{f}, at(12, 0, 0), 30, kLcc);
    EXPECT_EQ(m[0].radius, c.size) << (c.area ? *c.area : -1);
    EXPECT_EQ(m[0].line_width, 2u);
    EXPECT_EQ(m[0].shape, render::marker_plus);
  }
}

TEST(GlmFlashMarkers, OldestFirstStably) {
  EXPECT_TRUE(glm_flash_markers({}, at(12, 0, 0), 30, kLcc).empty());
  // 59.9 s and 60.1 s old, then two of equal age that keep their order (told apart by area).
  const std::vector<GlmFlash> flashes = {flash(at(11, 59, 0, 100)), flash(at(11, 58, 59, 900)),
                                         flash(at(11, 50, 0), 1e9), flash(at(11, 50, 0), 1e6)};
  const auto m = glm_flash_markers(flashes, at(12, 0, 0), 30, kLcc);
  ASSERT_EQ(m.size(), 4u);
  // The two from 11:50 come first and in input order: 1e9 with radius 12, then 1e6 with radius 4.
  EXPECT_EQ(m[0].radius, 12u);
  EXPECT_EQ(m[1].radius, 4u);
  EXPECT_EQ(m[2].color, glm_age_color(60.1 / 60.0 / 30.0));
  EXPECT_EQ(m[3].color, glm_age_color(59.9 / 60.0 / 30.0));
  // An exact comparison: the age must come from one division of 60100 ms by 60000, since other
  // steps could differ in the last bit.
  EXPECT_EQ(glm_flash_age_minutes(at(12, 0, 0), at(11, 58, 59, 900)), 60100.0 / 60000.0);
}

// Positions against pyproj's Lambert conformal conic on the same sphere, the longitude
// difference wrapped (-179 against a central 170 is 11 degrees east) and poles held off.
TEST(GlmFlashMarkers, PositionsMatchPyproj) {
  VELMOR_NEED_GLM_PEERS();
  struct Frame {
    double lat0, lon0;
  };
  // A frame over California, one whose points lie across 180 degrees, and one with its origin
  // south of the equator.
  const Frame frames[] = {{37.25, -119.5}, {45.0, 170.0}, {-20.0, 0.0}};
  const std::vector<std::pair<double, double>> points = {{35, -120},  {42.5, -114}, {32, -125}, {60, -179},
                                                         {10, 179.9}, {-33, 151},   {0, 0},     {70, -30}};
  for (const Frame& fr : frames) {
    const auto lcc = render::lambert_conformal_constants(30, 60, fr.lon0, fr.lat0);
    std::vector<GlmFlash> flashes;
    std::vector<double> pairs;
    for (const auto& [lat, lon] : points) {
      flashes.push_back(flash(at(12, 0, 0), std::nullopt, lat, lon));
      // The peer reads latitude first, then longitude, as raw doubles.
      pairs.insert(pairs.end(), {lat, lon});
    }
    ScratchDir dir;
    {
      // The inner block closes the stream, so the bytes are on disk before the Python process
      // opens the file.
      std::ofstream in(dir.path() / "in.bin", std::ios::binary);
      in.write(reinterpret_cast<const char*>(pairs.data()), std::streamsize(pairs.size() * sizeof(double)));
    }
    glm_oracle({"lcc", std::to_string(fr.lat0), std::to_string(fr.lon0), (dir.path() / "in.bin").string(),
                (dir.path() / "out.bin").string()});
    const std::vector<double> xy = read_f64_file(dir.path() / "out.bin");
    // The flashes share one time, so the stable order keeps marker i in step with pair i of the
    // peer's output.
    const auto m = glm_flash_markers(flashes, at(12, 0, 0), 30, lcc);
    ASSERT_EQ(xy.size(), 2 * m.size());
    for (std::size_t i = 0; i < m.size(); ++i) {
      EXPECT_NEAR(m[i].x, xy[2 * i], 1e-3) << fr.lon0 << " point " << i;
      EXPECT_NEAR(m[i].y, xy[2 * i + 1], 1e-3) << fr.lon0 << " point " << i;
    }
  }
  const auto lcc = render::lambert_conformal_constants(30, 60, 170, 45);
  // -179 minus 170 is -349, which wraps to 11; 181 minus 170 is 11 at once, so both calls must
  // give the same x.
  const auto wrapped = glm_marker_position(50, -179, lcc);
  const auto direct = glm_marker_position(50, 181, lcc);
  EXPECT_DOUBLE_EQ(wrapped.first, direct.first);
  EXPECT_GT(wrapped.first, 0.0);  // east of the central meridian
  const auto pole = glm_marker_position(90, 10, lcc);
  const auto near_pole = glm_marker_position(89.999, 10, lcc);
  // Equal to the last bit, so a latitude of 90 is held at 89.999 before it is projected.
  EXPECT_EQ(pole, near_pole);
}

}  // namespace
}  // namespace velmor::products
