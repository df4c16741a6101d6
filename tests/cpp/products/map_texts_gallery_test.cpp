// The gallery of direct maps a forecaster would look through (conus and southern_plains, from a
// 3 and a 30 km HRRR-like grid and a GFS piece, a deep low near Wichita, every density), drawn
// once for all the checks here and read back from each canvas's record of texts and from the
// drawn pixels: the chrome texts, which places and metros are named, what the boxes of the H/L
// values and contour labels hold, and how the names read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "../render/text_box_pixels.hpp"
#include "gallery_checks.hpp"
#include "lambert_hour.hpp"
#include "velmor/products/direct/direct_lane.hpp"
#include "velmor/products/domains/named_geometry.hpp"
#include "velmor/render/color/color.hpp"
#include "velmor/render/map/text_boxes.hpp"

using namespace velmor;
namespace fs = std::filesystem;

namespace {

using products::PlaceLabelDensity;
using render::TakenText;
using render::TextKind;

struct Source {
  std::string name;
  const core::LatLonGrid* grid;
  core::ModelId model;
  core::GridProjection projection;
};

// The name a map shows for a place: the whole label on conus, the city alone on a region.
std::string shown_name(const products::PlaceSpec& p, std::string_view domain) {
  const std::string label(p.label);
  if (domain == "conus") return label;
  return label.substr(0, label.find(','));
}

double luminance(const std::uint8_t* p) { return render::relative_luminance(render::pack_rgba(p[0], p[1], p[2])); }

// One drawn map: its record and its picture.
struct DrawnMap {
  std::string source, domain, title;
  PlaceLabelDensity density = PlaceLabelDensity::MajorAndAux;
  std::vector<TakenText> texts;
  velmor::testing::Rgba8Image image;
};

class MapTextsGallery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    grids_ = new std::vector<core::LatLonGrid>{velmor::testing::lambert_conus_grid(3000.0),
                                               velmor::testing::lambert_conus_grid(30000.0),
                                               velmor::testing::gfs_piece_grid()};
    const std::vector<Source> sources = {
        {"3km", &(*grids_)[0], core::ModelId::Hrrr, core::LambertConformalProjection{38.5, 38.5, -97.5}},
        {"30km", &(*grids_)[1], core::ModelId::Hrrr, core::LambertConformalProjection{38.5, 38.5, -97.5}},
        {"gfs", &(*grids_)[2], core::ModelId::Gfs, core::LatitudeLongitudeProjection{}},
    };
    // VELMOR_MAP_GALLERY_DIR keeps the pictures there (for looking at them, or beside another
    // build's), with one line per map of the names it draws in names.txt.
    const char* keep = std::getenv("VELMOR_MAP_GALLERY_DIR");
    root_ = new fs::path(keep ? fs::path(keep)
                              : fs::temp_directory_path() / ("velmor_map_texts_" + std::to_string(::getpid())));
    maps_ = new std::map<std::string, DrawnMap>;
    std::ofstream names;
    if (keep) names.open(*root_ / "names.txt");
    const std::vector<std::string> slugs = {"mslp_10m_winds", "500mb_height_winds", "2m_temperature"};
    for (const Source& source : sources) {
      const products::DirectBatchInputs hour =
          velmor::testing::lambert_direct_hour(*source.grid, slugs, true, source.model, source.projection);
      for (const char* domain : {"conus", "southern_plains"})
        for (const PlaceLabelDensity density : {PlaceLabelDensity::Major, PlaceLabelDensity::MajorAndAux,
                                                PlaceLabelDensity::Dense, PlaceLabelDensity::None}) {
          const std::string key = fmt::format("{}/{}/{}", source.name, domain, int(density));
          products::DirectRenderContext c;
          c.model = source.model;
          c.date_yyyymmdd = "20240501";
          c.forecast_hour = 3;
          c.domain_slug = domain;
          c.domain_bounds = velmor::testing::named_domain_box(domain);
          c.out_dir = (*root_ / key).string();
          c.cache_root = (*root_ / key / "cache").string();
          c.width = 1400;
          c.height = 1100;
          c.place_label_policy = products::place_label_policy_for_domain(domain);
          c.place_label_density = density;
          render::TextBoxWatch watch;
          auto lane = products::run_direct_lane(c, hour, std::chrono::steady_clock::now());
          ASSERT_TRUE(lane.has_value()) << lane.error().message;
          ASSERT_EQ(lane->rendered.size(), slugs.size());
          ASSERT_EQ(watch.canvases().size(), slugs.size());
          for (const auto& canvas : watch.canvases()) {
            const auto title = std::find_if(canvas.begin(), canvas.end(),
                                            [](const TakenText& t) { return t.kind == TextKind::Title; });
            ASSERT_NE(title, canvas.end());
            const auto drawn = std::find_if(lane->rendered.begin(), lane->rendered.end(),
                                            [&](const auto& r) { return r.title == title->text; });
            ASSERT_NE(drawn, lane->rendered.end());
            auto image = velmor::testing::read_png_rgba(drawn->output_path);
            ASSERT_TRUE(image.has_value()) << drawn->output_path;
            const std::string map = key + "/" + title->text;
            (*maps_)[map] = DrawnMap{source.name, domain, title->text, density, canvas, std::move(*image)};
            if (keep) {
              std::vector<std::string> shown;
              for (const TakenText& t : canvas)
                if (t.kind == TextKind::PlaceName) shown.push_back(t.text);
              std::sort(shown.begin(), shown.end());
              names << map << '\t' << fs::path(drawn->output_path).filename().string() << '\t'
                    << fmt::format("{}", fmt::join(shown, "; ")) << '\n';
            }
          }
        }
    }
  }
  static void TearDownTestSuite() {
    if (std::getenv("VELMOR_MAP_GALLERY_DIR") == nullptr) fs::remove_all(*root_);
    delete maps_;
    delete root_;
    delete grids_;
    maps_ = nullptr;
    root_ = nullptr;
    grids_ = nullptr;
  }

  static std::vector<core::LatLonGrid>* grids_;
  static fs::path* root_;
  static std::map<std::string, DrawnMap>* maps_;
};
std::vector<core::LatLonGrid>* MapTextsGallery::grids_ = nullptr;
fs::path* MapTextsGallery::root_ = nullptr;
std::map<std::string, DrawnMap>* MapTextsGallery::maps_ = nullptr;

// The pixel reader of a drawn map.
velmor::testing::PixelAt pixels_of(const velmor::testing::Rgba8Image& image) {
  return [&image](std::int64_t x, std::int64_t y) {
    const std::uint8_t* p = image.at(std::uint32_t(x), std::uint32_t(y));
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
}

// Every metro the domain's selection names at the default and at "dense" is drawn on each map
// of the gallery, unless a high or low or another metro's name holds its room (the test records
// which, as a property of its result); and the default names no fewer metros than "major", nor "dense" fewer than
// the default. Before, the denser settings filled their room with smaller places while the
// metros the "major" quota left out (Houston, San Antonio, Tulsa on southern_plains; Los
// Angeles, Houston, Kansas City, Indianapolis on conus "dense") were never taken up again.
TEST_F(MapTextsGallery, TheDenserSettingsTakeUpTheMetrosFirst) {
  ASSERT_FALSE(HasFatalFailure());
  std::map<std::string, std::map<int, std::size_t>> metro_counts;
  for (const auto& [key, map] : *maps_) {
    SCOPED_TRACE(key);
    const std::string& domain = map.domain;
    const int density = int(map.density);
    std::set<std::string> named;
    for (const TakenText& t : map.texts)
      if (t.kind == TextKind::PlaceName) named.insert(t.text);
    std::set<std::string> metros;
    for (const products::PlaceSpec& p : products::major_places()) metros.insert(shown_name(p, domain));
    std::size_t count = 0;
    for (const std::string& n : named) count += metros.contains(n) ? 1 : 0;
    metro_counts[map.source + "/" + domain + "/" + map.title][density] = count;
    if (density == int(PlaceLabelDensity::Major)) continue;
    const render::GeoBounds box = velmor::testing::named_domain_box(domain);
    const auto chosen = products::select_domain_places(box, *products::place_label_policy_for_domain(domain),
                                                       {{}, PlaceLabelDensity(density)});
    // Away from the frame: a degree in from the domain's box.
    for (const products::SelectedPlace& p : chosen) {
      if (products::place_tier(p.slug) != 0) continue;
      if (!(p.lat > box.south + 1.0 && p.lat < box.north - 1.0 && p.lon > box.west + 1.0 && p.lon < box.east - 1.0))
        continue;
      const auto spec = std::find_if(products::major_places().begin(), products::major_places().end(),
                                     [&](const products::PlaceSpec& s) { return s.slug == p.slug; });
      const std::string name = shown_name(*spec, domain);
      if (named.contains(name)) continue;
      // Where the metro would stand: an affine fit to the three named metros nearest it. Its
      // room is held by the metro names and marks whose boxes come within 24 pixels of it.
      std::vector<std::pair<double, std::array<double, 4>>> near;  // distance, lat lon x y
      for (std::size_t k = 0; k + 1 < map.texts.size(); ++k) {
        if (map.texts[k].kind != TextKind::PlaceDot || map.texts[k + 1].kind != TextKind::PlaceName) continue;
        const auto named_spec =
            std::find_if(products::major_places().begin(), products::major_places().end(),
                         [&](const products::PlaceSpec& s) { return shown_name(s, domain) == map.texts[k + 1].text; });
        if (named_spec == products::major_places().end()) continue;
        const render::TextBox& d = map.texts[k].box;
        near.push_back(
            {std::hypot(named_spec->lat - p.lat, named_spec->lon - p.lon),
             {named_spec->lat, named_spec->lon, 0.5 * double(d.x0 + d.x1 - 1), 0.5 * double(d.y0 + d.y1 - 1)}});
      }
      std::sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      ASSERT_GE(near.size(), 3u) << name;
      const auto& [a, b, c] = std::tie(near[0].second, near[1].second, near[2].second);
      const double det = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
      const double s1 = ((p.lat - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (p.lon - a[1])) / det;
      const double s2 = ((b[0] - a[0]) * (p.lon - a[1]) - (p.lat - a[0]) * (b[1] - a[1])) / det;
      const double x = a[2] + s1 * (b[2] - a[2]) + s2 * (c[2] - a[2]);
      const double y = a[3] + s1 * (b[3] - a[3]) + s2 * (c[3] - a[3]);
      std::vector<std::string> holders;
      for (const TakenText& t : map.texts) {
        if (t.kind != TextKind::Extremum && !(t.kind == TextKind::PlaceName && metros.contains(t.text))) continue;
        const double dx = std::max({double(t.box.x0) - x, x - double(t.box.x1), 0.0});
        const double dy = std::max({double(t.box.y0) - y, y - double(t.box.y1), 0.0});
        if (std::max(dx, dy) <= 24.0) holders.push_back(t.text);
      }
      EXPECT_FALSE(holders.empty()) << name << " is not named near (" << x << ", " << y
                                    << ") with no metro name or mark holding its room";
      if (!holders.empty())
        RecordProperty(map.source + "/" + domain + "/" + std::to_string(density) + "/" + map.title + "/" + name,
                       "room held by " + fmt::format("{}", fmt::join(holders, ", ")));
    }
  }
  for (const auto& [map, counts] : metro_counts) {
    SCOPED_TRACE(map);
    // Both domains hold more metros than the "major" quota names: the denser settings name more
    // of them (before, exactly as many).
    EXPECT_GT(counts.at(int(PlaceLabelDensity::MajorAndAux)), counts.at(int(PlaceLabelDensity::Major)));
    EXPECT_GT(counts.at(int(PlaceLabelDensity::Dense)), counts.at(int(PlaceLabelDensity::MajorAndAux)));
  }
}

// On every map of the gallery, deep low and all: the pixels of every H/L and contour-label box
// hold only the text's colour and its halo (but for the two pixels at the box's edge that the
// reduction of the map, drawn at twice its size, blends with what stands beside it). Before, isobars, state lines and
// barbs ran through the low's value on the 30 km and GFS conus maps ("993:8") and state lines into the H glyph.
TEST_F(MapTextsGallery, ValueBoxesHoldTheirGlyphsAndHaloAlone) {
  ASSERT_FALSE(HasFatalFailure());
  for (const auto& [key, map] : *maps_) {
    SCOPED_TRACE(key);
    const auto at = pixels_of(map.image);
    for (const TakenText& t : map.texts) {
      if (t.kind != TextKind::Extremum && t.kind != TextKind::ContourLabel) continue;
      const auto foreign =
          velmor::testing::foreign_ink_in_box(at, map.image.width, map.image.height, t.box, {255, 255, 255}, 8, 2);
      EXPECT_FALSE(foreign) << "\"" << t.text << "\" at " << t.box.x0 << "," << t.box.y0 << "-" << t.box.x1 << ","
                            << t.box.y1 << ": " << *foreign;
    }
  }
}

// Every place name of the gallery reads on its drawn pixels: the text's darkest pixel against
// its halo's lightest gives at least 3:1, over the light and the saturated fills alike. Before,
// the auxiliary names came out at 2.0-3.0:1 (Idaho Falls 2.04, Savannah 2.25).
TEST_F(MapTextsGallery, EveryNameReadsOnItsDrawnPixels) {
  ASSERT_FALSE(HasFatalFailure());
  for (const auto& [key, map] : *maps_) {
    SCOPED_TRACE(key);
    for (const TakenText& t : map.texts) {
      if (t.kind != TextKind::PlaceName) continue;
      double darkest = 2.0, lightest = -1.0;
      for (std::int64_t y = std::max<std::int64_t>(t.box.y0, 0); y < std::min<std::int64_t>(t.box.y1, map.image.height);
           ++y)
        for (std::int64_t x = std::max<std::int64_t>(t.box.x0, 0);
             x < std::min<std::int64_t>(t.box.x1, map.image.width); ++x) {
          const double v = luminance(map.image.at(std::uint32_t(x), std::uint32_t(y)));
          darkest = std::min(darkest, v);
          lightest = std::max(lightest, v);
        }
      EXPECT_GE((lightest + 0.05) / (darkest + 0.05), 3.0) << "\"" << t.text << "\"";
    }
  }
}

// Every map of the gallery carries its title, its run and valid-time line and its source line,
// read from its canvas's record and seen in the picture; no text meets another or a dot; each
// place is a dot with its name; and the names of "major" are among the default's, those of the
// default among "dense"'s, with none at "none". Before, the title's box took the run line's, and
// the default set lacked half of the metros "major" names.
TEST_F(MapTextsGallery, KeepsEveryChromeTextAndNestsThePlaceSets) {
  ASSERT_FALSE(HasFatalFailure());
  // Per source, domain and map title: per density, the names drawn.
  std::map<std::string, std::map<int, std::vector<std::string>>> names;
  for (const auto& [key, map] : *maps_)
    names[map.source + "/" + map.domain + "/" + map.title][int(map.density)] =
        velmor::testing::gallery::check_gallery_map(key, map.image, map.texts);
  for (const auto& [map, sets] : names) {
    SCOPED_TRACE(map);
    const auto& major = sets.at(int(PlaceLabelDensity::Major));
    const auto& fallback = sets.at(int(PlaceLabelDensity::MajorAndAux));
    const auto& dense = sets.at(int(PlaceLabelDensity::Dense));
    EXPECT_TRUE(sets.at(int(PlaceLabelDensity::None)).empty());
    EXPECT_FALSE(major.empty());
    EXPECT_TRUE(std::includes(fallback.begin(), fallback.end(), major.begin(), major.end()))
        << "the default leaves out names \"major\" draws";
    EXPECT_TRUE(std::includes(dense.begin(), dense.end(), fallback.begin(), fallback.end()))
        << "\"dense\" leaves out names the default draws";
    EXPECT_GT(fallback.size(), major.size());
  }
}

}  // namespace
