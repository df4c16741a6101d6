// One domain is one frame: the direct, derived and windowed lanes draw a domain on a canvas
// with the same frame and the same basemap, whatever kind of grid the model writes, and
// whatever product is drawn.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "frame_peers.hpp"
#include "lambert_hour.hpp"
#include "lane_maps.hpp"
#include "velmor/products/direct/direct_lane.hpp"
#include "velmor/products/direct/recipe_resolution.hpp"
#include "velmor/products/direct/render_recipe.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/render/map/text_boxes.hpp"

namespace {

namespace fs = std::filesystem;
using velmor::core::ModelId;
using velmor::products::DirectRenderContext;
namespace core = velmor::core;
namespace products = velmor::products;
namespace render = velmor::render;

// A polar stereographic grid over North America (true at 60 N, vertical 105 W) about
// `dx` metres apart, as NCEP's North American polar grids lie.
core::LatLonGrid polar_north_america_grid(double dx) {
  const render::MapProjection plane{
      render::MapProjection::PolarStereographic{-105.0, 1.0 + std::sin(60.0 * M_PI / 180.0), false}};
  const render::ProjectedPoint first = render::project_point(plane, 10.0, -135.0);
  const render::ProjectedPoint last = render::project_point(plane, 60.0, -40.0);
  const std::size_t nx = std::size_t((last.x - first.x) / dx) + 1, ny = std::size_t((last.y - first.y) / dx) + 1;
  std::vector<float> lat(nx * ny), lon(nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const double x = first.x + dx * double(i), y = first.y + dx * double(j);
      const double rho = std::hypot(x, y);
      const double k = 1.0 + std::sin(60.0 * M_PI / 180.0);
      const double c = 2.0 * std::atan(rho / (render::EARTH_RADIUS_M * k));
      lat[j * nx + i] = float(90.0 - c * 180.0 / M_PI);
      lon[j * nx + i] = float(-105.0 + std::atan2(x, -y) * 180.0 / M_PI);
    }
  return *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
}

// The whole globe at `step` degrees as the decoder hands a GFS file over: north first, each row
// from just east of 180 W to 180 E.
core::LatLonGrid global_grid(double step) {
  const std::size_t nx = std::size_t(std::lround(360.0 / step)), ny = std::size_t(std::lround(180.0 / step)) + 1;
  std::vector<float> lat(nx * ny), lon(nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      lat[j * nx + i] = float(90.0 - step * double(j));
      lon[j * nx + i] = float(-180.0 + step * double(i + 1));
    }
  return *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
}

// A domain's 1400 x 1100 maps of the model's hour, drawn into `out`.
DirectRenderContext conus_context(const char* domain, const fs::path& out, ModelId model) {
  DirectRenderContext c;
  c.model = model;
  c.date_yyyymmdd = "20240501";
  c.forecast_hour = 3;
  c.domain_slug = domain;
  c.domain_bounds = velmor::testing::named_domain_box(domain);
  c.out_dir = out.string();
  c.cache_root = (out / "cache").string();
  c.width = 1400;
  c.height = 1100;
  return c;
}

// The frame's outer line on the row and column through (cx, cy), walking out from there: the
// dark run of at most 2 pixels that follows the inner line (a dark run) and a white gap of 2 to
// 6 pixels, with white beyond. Left, right, top, bottom; -1 where no frame is found.
std::array<int, 4> frame_lines(const velmor::testing::Rgba8Image& image, int cx, int cy) {
  const auto walk = [&](int dx, int dy) {
    struct Run {
      char kind;
      int first, length;
    };
    std::vector<Run> runs;
    int k = 0;
    for (int x = cx, y = cy; x >= 0 && y >= 0 && x < int(image.width) && y < int(image.height); x += dx, y += dy, ++k) {
      const std::uint8_t* p = image.at(std::uint32_t(x), std::uint32_t(y));
      const char kind = p[0] == 255 && p[1] == 255 && p[2] == 255 ? 'w'
                        : p[0] < 64 && p[1] < 64 && p[2] < 64     ? 'd'
                                                                  : 'c';
      if (!runs.empty() && runs.back().kind == kind)
        ++runs.back().length;
      else
        runs.push_back({kind, k, 1});
    }
    for (std::size_t i = 0; i + 3 < runs.size(); ++i) {
      const Run &inner = runs[i], &gap = runs[i + 1], &outer = runs[i + 2], &beyond = runs[i + 3];
      if (inner.kind == 'd' && gap.kind == 'w' && gap.length >= 2 && gap.length <= 6 && outer.kind == 'd' &&
          outer.length <= 2 && beyond.kind == 'w' && beyond.length >= 3)
        return dx != 0 ? cx + dx * outer.first : cy + dy * outer.first;
    }
    return -1;
  };
  return {walk(-1, 0), walk(1, 0), walk(0, -1), walk(0, 1)};
}

// The HRRR plane's points at `dx` metres with the top quarter of the rows left out: the conus
// frame's top stands over no data, where every map draws the basemap alone.
core::LatLonGrid short_lambert_grid(double dx) {
  const core::LatLonGrid whole = velmor::testing::lambert_conus_grid(dx);
  const std::size_t nx = whole.nx(), ny = whole.ny() * 3 / 4;
  return *core::new_lat_lon_grid(
      nx, ny, std::vector<float>(whole.lat().begin(), whole.lat().begin() + std::ptrdiff_t(nx * ny)),
      std::vector<float>(whole.lon().begin(), whole.lon().begin() + std::ptrdiff_t(nx * ny)));
}

struct Landmark {
  const char* name;
  double lat, lon;
};
constexpr std::array<Landmark, 4> kLandmarks = {{{"Cape Cod", 41.9, -70.0},
                                                 {"the Florida tip", 25.2, -80.9},
                                                 {"Lake Michigan's south end", 41.65, -87.3},
                                                 {"Brownsville", 25.95, -97.3}}};

// The fields are missing within 1.6 degrees of each landmark: every lane draws the basemap
// alone there, over white.
bool near_landmark(double lat, double lon) {
  if (lon > 180.0) lon -= 360.0;
  for (const Landmark& l : kLandmarks)
    if (std::hypot(lat - l.lat, (lon - l.lon) * std::cos(l.lat * M_PI / 180.0)) < 1.6) return true;
  return false;
}

}  // namespace

// Every map one domain, model and canvas gives, in every lane, is drawn in one frame: the
// frame's lines stand at the same pixels and the basemap off the data is the same pixels,
// whatever the product's colour-bar labels and title. Before, the frame moved with the product
// (on the 3 km conus maps sbcape's basemap stood 8 px left of mslp's, 500 mb's 4 px).
TEST(OneFrame, EveryProductOfADomainDrawsTheSameFrame) {
  const fs::path root = fs::temp_directory_path() / ("velmor_one_frame_" + std::to_string(::getpid()));
  const core::LatLonGrid grid = short_lambert_grid(12000.0);
  DirectRenderContext c = conus_context("conus", root / "direct", ModelId::Hrrr);
  c.place_label_policy = products::place_label_policy_for_domain("conus");
  c.place_label_density = products::PlaceLabelDensity::None;
  std::vector<std::string> slugs;
  for (const std::string& slug : products::catalog_entries_for_model(ModelId::Hrrr))
    if (!products::composite_layout(slug, c.width, c.height)) slugs.push_back(slug);
  const products::DirectBatchInputs hour = velmor::testing::lambert_direct_hour(grid, slugs, true);
  auto lane = products::run_direct_lane(c, hour, std::chrono::steady_clock::now());
  ASSERT_TRUE(lane.has_value()) << lane.error().message;
  std::map<std::string, fs::path> maps;
  for (const auto& r : lane->rendered) maps.emplace(r.recipe_slug, r.output_path);
  ASSERT_GE(maps.size(), 10u);
  auto derived = velmor::testing::derived_sbcape_map(c, grid, root / "derived");
  ASSERT_TRUE(derived.has_value()) << derived.error();
  maps.emplace("derived sbcape", *derived);
  auto windowed = velmor::testing::windowed_qpf_map(c, grid, root / "windowed");
  ASSERT_TRUE(windowed.has_value()) << windowed.error();
  maps.emplace("windowed qpf_6h", *windowed);

  std::optional<velmor::testing::Rgba8Image> first;
  std::array<int, 4> lines{};
  std::string first_name;
  for (const auto& [name, path] : maps) {
    SCOPED_TRACE(name);
    const auto image = velmor::testing::read_png_rgba(path);
    ASSERT_TRUE(image.has_value()) << path;
    const std::array<int, 4> found = frame_lines(*image, 660, 700);
    std::printf("%-40s frame %d %d %d %d\n", name.c_str(), found[0], found[1], found[2], found[3]);
    if (!first) {
      first = *image;
      lines = found;
      first_name = name;
      for (int v : lines) ASSERT_GE(v, 0) << "no frame found";
      continue;
    }
    EXPECT_EQ(found, lines) << "the frame of " << name << " beside " << first_name;
    // The basemap above the data (the band under the frame's top line, which no grid point
    // reaches): its ink stands where the first map's does. A product may draw its basemap in
    // colours of its own, so the ink is compared as a mask: unshifted, it differs from the first
    // map's in fewer pixels than shifted by 1 to 10 pixels either way.
    const auto ink = [](const velmor::testing::Rgba8Image& im, int x, int y) {
      const std::uint8_t* p = im.at(std::uint32_t(x), std::uint32_t(y));
      return std::min({p[0], p[1], p[2]}) < 200;
    };
    std::array<std::size_t, 21> differ{};
    for (int shift = -10; shift <= 10; ++shift)
      for (int y = lines[2] + 8; y < lines[2] + 60; ++y)
        for (int x = lines[0] + 20; x < lines[1] - 20; ++x)
          differ[std::size_t(shift + 10)] += ink(*image, x + shift, y) != ink(*first, x, y) ? 1 : 0;
    const std::size_t best = std::size_t(std::min_element(differ.begin(), differ.end()) - differ.begin());
    EXPECT_EQ(int(best) - 10, 0) << "the basemap off the data stands shifted from " << first_name << "'s ("
                                 << differ[best] << " pixels differ there, " << differ[10] << " unshifted)";
    if (name == "2m_temperature" || name == "derived sbcape" || name == "windowed qpf_6h") {
      EXPECT_EQ(differ[10], 0u) << "basemap ink off the data that differs from " << first_name;
    }
  }
  if (!HasFailure()) fs::remove_all(root);
}

// One domain is one frame and one basemap in every lane, whatever kind of grid the model writes:
// on HRRR's Lambert plane (framed on its own extent), a global latitude/longitude grid as GFS
// writes it (framed on the domain's box) and a polar stereographic grid over North America, the
// direct, derived and windowed maps of conus stand in the frame lines of the direct lane, and
// round the four landmarks, where the fields are missing, draw the same basemap pixels. Before,
// on the latitude/longitude grid the basemap stopped at the domain's box (no Canada, Mexico or
// Cuba), the 2 m temperature map cleared it off the data altogether, and the windowed map's data
// stopped at the box cut of the grid, short of the frame's corners.
TEST(OneFrame, EveryLaneOfEveryGridKindDrawsOneFrameAndBasemap) {
  const fs::path root = fs::temp_directory_path() / ("velmor_one_frame_kinds_" + std::to_string(::getpid()));
  struct Kind {
    std::string name;
    core::LatLonGrid grid;
    core::GridProjection projection;
    ModelId model;
  };
  const std::vector<Kind> kinds = {
      {"hrrr", velmor::testing::lambert_conus_grid(30000.0), velmor::testing::hrrr_plane(), ModelId::Hrrr},
      {"gfs", global_grid(1.0), core::LatitudeLongitudeProjection{}, ModelId::Gfs},
      {"polar", polar_north_america_grid(40000.0), core::PolarStereographicProjection{60.0, -105.0, false},
       ModelId::Hrrr}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const fs::path out = root / k.name;
    DirectRenderContext c = conus_context("conus", out / "direct", k.model);
    products::DirectBatchInputs hour = velmor::testing::lambert_direct_hour(
        k.grid, {"2m_temperature", "mslp_10m_winds", "500mb_height_winds"}, true, k.model, k.projection);
    for (auto& [selector, field] : hour.fields)
      for (std::size_t i = 0; i < field.values.size(); ++i)
        if (near_landmark(field.grid.lat()[i], field.grid.lon()[i])) field.values[i] = NAN;
    auto lane = products::run_direct_lane(c, hour, std::chrono::steady_clock::now());
    ASSERT_TRUE(lane.has_value()) << lane.error().message;
    ASSERT_TRUE(lane->blockers.empty()) << lane->blockers.front().reason;
    std::vector<std::pair<std::string, fs::path>> maps;
    for (const auto& r : lane->rendered) maps.emplace_back(r.recipe_slug, r.output_path);
    std::sort(maps.begin(), maps.end());  // 2m_temperature first: the reference
    auto derived = velmor::testing::derived_sbcape_map(c, k.grid, out / "derived", 1000.0, k.projection, near_landmark);
    ASSERT_TRUE(derived.has_value()) << derived.error();
    maps.emplace_back("derived sbcape", *derived);
    auto windowed = velmor::testing::windowed_qpf_map(c, k.grid, out / "windowed", k.projection, near_landmark);
    ASSERT_TRUE(windowed.has_value()) << windowed.error();
    maps.emplace_back("windowed qpf_6h", *windowed);

    std::vector<velmor::testing::Rgba8Image> images;
    for (const auto& [name, path] : maps) {
      auto image = velmor::testing::read_png_rgba(path);
      ASSERT_TRUE(image.has_value()) << path;
      images.push_back(std::move(*image));
    }
    const velmor::testing::Rgba8Image& ref = images.front();
    const std::array<int, 4> lines = frame_lines(ref, 660, 700);
    for (int v : lines) ASSERT_GE(v, 0) << "no frame on " << maps.front().first;
    // Round the landmarks, off the data: the frame pixels whose 7 x 7 block holds only white
    // and the basemap's grey ink, with some white, in the reference and in the map compared.
    const auto white = [](const velmor::testing::Rgba8Image& im, int x, int y) {
      const std::uint8_t* p = im.at(std::uint32_t(x), std::uint32_t(y));
      return p[0] == 255 && p[1] == 255 && p[2] == 255;
    };
    const auto ink = [](const velmor::testing::Rgba8Image& im, int x, int y) {
      const std::uint8_t* p = im.at(std::uint32_t(x), std::uint32_t(y));
      const int lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
      return lo < 245 && hi - lo < 40;
    };
    const auto off_data = [&](const velmor::testing::Rgba8Image& im, int x, int y) {
      bool any_white = false;
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
          const bool w = white(im, x + dx, y + dy);
          if (!w && !ink(im, x + dx, y + dy)) return false;
          any_white = any_white || w;
        }
      return any_white;
    };
    const auto ink_near = [&](const velmor::testing::Rgba8Image& im, int x, int y) {
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (ink(im, x + dx, y + dy)) return true;
      return false;
    };
    const int x0 = lines[0] + 12, x1 = lines[1] - 12, y0 = lines[2] + 12, y1 = lines[3] - 12;
    for (std::size_t m = 1; m < images.size(); ++m) {
      SCOPED_TRACE(maps[m].first);
      EXPECT_EQ(frame_lines(images[m], 660, 700), lines) << "the frame beside " << maps.front().first << "'s";
      // The upper-air style draws lighter lines of its own; its frame is checked above.
      if (maps[m].first == "500mb_height_winds") continue;
      // Every basemap pixel of the reference off the data has ink of the map within a pixel (a
      // product may draw its lines a pixel wider, or add county lines).
      std::size_t ref_ink = 0, missing = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          if (!ink(ref, x, y) || !off_data(ref, x, y) || !off_data(images[m], x, y)) continue;
          ++ref_ink;
          missing += ink_near(images[m], x, y) ? 0 : 1;
        }
      EXPECT_GT(ref_ink, 100u) << "the landmarks' basemap";
      EXPECT_LE(double(missing), 0.01 * double(ref_ink))
          << missing << " of " << ref_ink << " basemap pixels of " << maps.front().first << " have none within 1 px";
    }
  }
  if (!HasFailure()) fs::remove_all(root);
}

// The places of conus stand where pyproj's projection of the frame puts them, at one scale in x
// and y, in every lane and on every grid kind: the dots of Boston (by Cape Cod), Miami (by the
// Florida tip), Chicago (by Lake Michigan's south end), Houston and San Antonio (towards
// Brownsville) and every other place named fit pyproj's points of the frame's projection (the
// grid's own Lambert plane for HRRR, the Lambert plane the box gives a latitude/longitude grid,
// the grid's own polar plane) under one scale and shift within a pixel, and each place's dot is
// at the same pixels, within a pixel, in the direct, derived and windowed maps.
TEST(OneFrame, PlacesStandWherePyprojPutsThemInEveryLane) {
  const fs::path root = fs::temp_directory_path() / ("velmor_one_frame_places_" + std::to_string(::getpid()));
  struct Kind {
    std::string name;
    core::LatLonGrid grid;
    core::GridProjection projection;
    ModelId model;
    std::string proj;  // the frame's projection, for pyproj
  };
  const std::vector<Kind> kinds = {
      {"hrrr", velmor::testing::lambert_conus_grid(30000.0), velmor::testing::hrrr_plane(), ModelId::Hrrr,
       "+proj=lcc +lat_1=38.5 +lat_2=38.5 +lon_0=-97.5 +lat_0=38.5"},
      // The conus box (127 to 66 W, 23 to 51.5 N): parallels a sixth of its height inside it,
      // centred on its middle meridian.
      {"gfs", global_grid(1.0), core::LatitudeLongitudeProjection{}, ModelId::Gfs,
       "+proj=lcc +lat_1=27.75 +lat_2=46.75 +lon_0=-96.5 +lat_0=39"},
      {"polar", polar_north_america_grid(40000.0), core::PolarStereographicProjection{60.0, -105.0, false},
       ModelId::Hrrr, "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=-105"}};
  const auto policy = products::place_label_policy_for_domain("conus");
  ASSERT_TRUE(policy.has_value());
  std::map<std::string, std::pair<double, double>> where;  // label -> lat, lon
  for (const auto& p :
       products::select_domain_places(velmor::testing::named_domain_box("conus"), *policy,
                                      products::PlaceLabelOptions{{}, products::PlaceLabelDensity::MajorAndAux}))
    where.emplace(p.label, std::pair{p.lat, p.lon});
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const fs::path out = root / k.name;
    DirectRenderContext c = conus_context("conus", out / "direct", k.model);
    c.place_label_policy = policy;
    c.place_label_density = products::PlaceLabelDensity::MajorAndAux;
    const products::DirectBatchInputs hour =
        velmor::testing::lambert_direct_hour(k.grid, {"2m_temperature"}, false, k.model, k.projection);
    render::TextBoxWatch watch;
    auto lane = products::run_direct_lane(c, hour, std::chrono::steady_clock::now());
    ASSERT_TRUE(lane.has_value()) << lane.error().message;
    auto derived = velmor::testing::derived_sbcape_map(c, k.grid, out / "derived", 1000.0, k.projection);
    ASSERT_TRUE(derived.has_value()) << derived.error();
    auto windowed = velmor::testing::windowed_qpf_map(c, k.grid, out / "windowed", k.projection);
    ASSERT_TRUE(windowed.has_value()) << windowed.error();
    const auto canvases = watch.canvases();
    ASSERT_EQ(canvases.size(), 3u);
    const std::array<fs::path, 3> pngs = {lane->rendered.at(0).output_path, *derived, *windowed};
    // Per map, each place's dot centre from the canvas's record, its ink read in the picture.
    std::vector<std::map<std::string, std::pair<double, double>>> dots(3);
    for (std::size_t m = 0; m < 3; ++m) {
      const auto image = velmor::testing::read_png_rgba(pngs[m]);
      ASSERT_TRUE(image.has_value());
      const auto& texts = canvases[m];
      for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
        if (texts[i].kind != render::TextKind::PlaceDot || texts[i + 1].kind != render::TextKind::PlaceName) continue;
        const render::TextBox& b = texts[i].box;
        std::size_t inked = 0;
        for (std::int64_t y = b.y0; y < b.y1; ++y)
          for (std::int64_t x = b.x0; x < b.x1; ++x) {
            const std::uint8_t* p = image->at(std::uint32_t(x), std::uint32_t(y));
            inked += std::min({p[0], p[1], p[2]}) < 128 ? 1 : 0;
          }
        EXPECT_GT(inked, 2u) << texts[i + 1].text << "'s dot is not on the picture";
        dots[m].emplace(texts[i + 1].text, std::pair{double(b.x0 + b.x1 - 1) / 2.0, double(b.y0 + b.y1 - 1) / 2.0});
      }
    }
    for (const char* name : {"Boston, MA", "Miami, FL", "Chicago, IL", "Houston, TX"})
      EXPECT_TRUE(dots[0].contains(name)) << name << " is not named on the direct map";
    // The direct map's places beside pyproj's points, fitted with one scale and a shift.
    std::vector<std::string> names;
    std::string input = k.proj + "\n";
    for (const auto& [name, px] : dots[0]) {
      if (!where.contains(name)) continue;
      names.push_back(name);
      input += fmt::format("{:.17g} {:.17g} ", where[name].first, where[name].second);
    }
    ASSERT_GE(names.size(), 8u);
    const std::vector<double> xy = velmor::testing::frame_peer("proj", input);
    ASSERT_EQ(xy.size(), 2 * names.size());
    double mx = 0, my = 0, mu = 0, mv = 0;
    const double n = double(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      mx += xy[2 * i] / n, my += xy[2 * i + 1] / n;
      mu += dots[0][names[i]].first / n, mv += dots[0][names[i]].second / n;
    }
    double num = 0, den = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const double dx = xy[2 * i] - mx, dy = xy[2 * i + 1] - my;
      num += dx * (dots[0][names[i]].first - mu) - dy * (dots[0][names[i]].second - mv);
      den += dx * dx + dy * dy;
    }
    const double scale = num / den;  // pixels per metre; y grows down the picture
    for (std::size_t i = 0; i < names.size(); ++i) {
      const double u = mu + scale * (xy[2 * i] - mx), v = mv - scale * (xy[2 * i + 1] - my);
      const auto [px, py] = dots[0][names[i]];
      EXPECT_LE(std::hypot(px - u, py - v), 1.0)
          << names[i] << " at " << px << "," << py << "; pyproj's point at one scale " << u << "," << v;
    }
    // The same dots in the derived and windowed maps.
    for (std::size_t m = 1; m < 3; ++m)
      for (const auto& [name, at] : dots[m]) {
        if (!dots[0].contains(name)) continue;
        EXPECT_LE(std::hypot(at.first - dots[0][name].first, at.second - dots[0][name].second), 1.0)
            << name << " in the " << (m == 1 ? "derived" : "windowed") << " map";
      }
  }
  if (!HasFailure()) fs::remove_all(root);
}

// Not a check: with VELMOR_ONE_FRAME_LOOK set, draws the direct, derived and windowed maps of
// conus and southern_plains from a 3 and a 30 km HRRR-like grid, a GFS piece and a small one, a
// global latitude/longitude grid and a polar stereographic grid there (DIR/{grid}/{domain}/...,
// with names.txt: the place names each map draws), for looking at beside another build's
// (tests/look/one_frame_look.py).
TEST(OneFrame, Look) {
  const char* look = std::getenv("VELMOR_ONE_FRAME_LOOK");
  if (look == nullptr) GTEST_SKIP() << "VELMOR_ONE_FRAME_LOOK is not set";
  struct Kind {
    std::string name;
    core::LatLonGrid grid;
    core::GridProjection projection;
    ModelId model;
  };
  std::vector<Kind> kinds;
  kinds.push_back(
      {"hrrr3km", velmor::testing::lambert_conus_grid(3000.0), velmor::testing::hrrr_plane(), ModelId::Hrrr});
  kinds.push_back({"hrrr", velmor::testing::lambert_conus_grid(30000.0), velmor::testing::hrrr_plane(), ModelId::Hrrr});
  kinds.push_back({"gfs", velmor::testing::gfs_piece_grid(), core::LatitudeLongitudeProjection{}, ModelId::Gfs});
  kinds.push_back({"gfssmall", velmor::testing::gfs_piece_grid(41, 41, 40.0, 260.0),
                   core::LatitudeLongitudeProjection{}, ModelId::Gfs});
  kinds.push_back({"gfsglobal", global_grid(0.5), core::LatitudeLongitudeProjection{}, ModelId::Gfs});
  kinds.push_back({"polar", polar_north_america_grid(40000.0), core::PolarStereographicProjection{60.0, -105.0, false},
                   ModelId::Hrrr});
  for (const Kind& k : kinds) {
    for (const char* domain : {"conus", "southern_plains"}) {
      const fs::path out = fs::path(look) / k.name / domain;
      DirectRenderContext c = conus_context(domain, out, k.model);
      c.place_label_policy = products::place_label_policy_for_domain(domain);
      const products::DirectBatchInputs hour = velmor::testing::lambert_direct_hour(
          k.grid, {"mslp_10m_winds", "2m_temperature", "500mb_height_winds"}, true, k.model, k.projection);
      render::TextBoxWatch watch;
      auto lane = products::run_direct_lane(c, hour, std::chrono::steady_clock::now());
      ASSERT_TRUE(lane.has_value()) << lane.error().message;
      for (const auto& b : lane->blockers) ADD_FAILURE() << b.recipe_slug << ": " << b.reason;
      auto derived = velmor::testing::derived_sbcape_map(c, k.grid, out / "derived", 0.0, k.projection);
      ASSERT_TRUE(derived.has_value()) << derived.error();
      auto windowed = velmor::testing::windowed_qpf_map(c, k.grid, out / "windowed", k.projection);
      ASSERT_TRUE(windowed.has_value()) << windowed.error();
      // The names each map draws, a line a map (the title first), for comparing builds.
      std::ofstream names(out / "names.txt");
      for (const auto& texts : watch.canvases()) {
        std::vector<std::string> drawn;
        std::string title;
        for (const auto& t : texts) {
          if (t.kind == render::TextKind::PlaceName) drawn.push_back(t.text);
          if (t.kind == render::TextKind::Title) title = t.text;
        }
        std::sort(drawn.begin(), drawn.end());
        names << title << ":";
        for (const auto& n : drawn) names << " " << n << ";";
        names << "\n";
      }
    }
  }
}
