// The gallery of direct maps a forecaster would look through (conus and southern_plains, from a
// 3 and a 30 km HRRR-like grid and a GFS piece, a deep low near Wichita, every density), drawn
// once for all the checks here and read back from each canvas's record of texts and from the
// drawn pixels: the chrome texts, which places and metros are named, what the H/L values and
// contour labels hide (against each default map's twin drawn with them left undrawn), how the
// names read, and what the direct, derived and windowed lanes draw off the data of one frame.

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

#include "gallery_checks.hpp"
#include "lambert_hour.hpp"
#include "lane_maps.hpp"
#include "place_rooms.hpp"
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
    // build's), with one line per map of the names it draws in names.txt and one per text of
    // the frame (map, kind, box, text) in texts.txt.
    const char* keep = std::getenv("VELMOR_MAP_GALLERY_DIR");
    root_ = new fs::path(keep ? fs::path(keep)
                              : fs::temp_directory_path() / ("velmor_map_texts_" + std::to_string(::getpid())));
    maps_ = new std::map<std::string, DrawnMap>;
    twins_ = new std::map<std::string, velmor::testing::Rgba8Image>;
    std::ofstream names, texts;
    if (keep) names.open(*root_ / "names.txt");
    if (keep) texts.open(*root_ / "texts.txt");
    const auto keep_record = [&](const std::string& map, const fs::path& file, const std::vector<TakenText>& canvas) {
      if (!keep) return;
      std::vector<std::string> shown;
      for (const TakenText& t : canvas) {
        if (t.kind == TextKind::PlaceName) shown.push_back(t.text);
        texts << map << '\t' << int(t.kind) << '\t' << t.box.x0 << ' ' << t.box.y0 << ' ' << t.box.x1 << ' ' << t.box.y1
              << '\t' << t.text << '\n';
      }
      std::sort(shown.begin(), shown.end());
      names << map << '\t' << file.filename().string() << '\t' << fmt::format("{}", fmt::join(shown, "; ")) << '\n';
    };
    const std::vector<std::string> slugs = {"mslp_10m_winds", "500mb_height_winds", "2m_temperature"};
    lanes_ = new std::map<std::string, DrawnMap>;
    for (const Source& source : sources) {
      if (source.model == core::ModelId::Hrrr) {
        // The derived and windowed lanes' maps of the conus frame at the default density.
        products::DirectRenderContext c;
        c.model = source.model;
        c.date_yyyymmdd = "20240501";
        c.forecast_hour = 3;
        c.domain_slug = "conus";
        c.domain_bounds = velmor::testing::named_domain_box("conus");
        c.width = 1400;
        c.height = 1100;
        c.place_label_policy = products::place_label_policy_for_domain("conus");
        for (const char* lane : {"derived", "windowed"}) {
          const fs::path out = *root_ / source.name / lane;
          render::TextBoxWatch watch;
          const auto path = std::string_view(lane) == "derived"
                                ? velmor::testing::derived_sbcape_map(c, *source.grid, out, 1000.0)
                                : velmor::testing::windowed_qpf_map(c, *source.grid, out);
          ASSERT_TRUE(path.has_value()) << path.error();
          auto image = velmor::testing::read_png_rgba(*path);
          ASSERT_TRUE(image.has_value()) << *path;
          ASSERT_EQ(watch.canvases().size(), 1u);
          keep_record(source.name + "/" + lane, *path, watch.canvases()[0]);
          (*lanes_)[source.name + "/" + lane] = DrawnMap{
              source.name, "conus", lane, PlaceLabelDensity::MajorAndAux, watch.canvases()[0], std::move(*image)};
        }
      }
      const products::DirectBatchInputs hour =
          velmor::testing::lambert_direct_hour(*source.grid, slugs, true, source.model, source.projection);
      for (const char* domain : {"conus", "southern_plains"})
        for (const PlaceLabelDensity density : {PlaceLabelDensity::None, PlaceLabelDensity::Major,
                                                PlaceLabelDensity::MajorAndAux, PlaceLabelDensity::Dense}) {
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
          if (density == PlaceLabelDensity::MajorAndAux) {
            // The twin of each default map with its value texts left undrawn (laid out alike).
            products::DirectRenderContext t = c;
            t.out_dir = (*root_ / key / "twin").string();
            render::ValueTextsLeftUndrawn undrawn;
            auto twin = products::run_direct_lane(t, hour, std::chrono::steady_clock::now());
            ASSERT_TRUE(twin.has_value()) << twin.error().message;
            for (const auto& r : twin->rendered) {
              auto image = velmor::testing::read_png_rgba(r.output_path);
              ASSERT_TRUE(image.has_value()) << r.output_path;
              (*twins_)[key + "/" + r.title] = std::move(*image);
            }
          }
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
            keep_record(map, drawn->output_path, canvas);
          }
        }
    }
  }
  static void TearDownTestSuite() {
    if (std::getenv("VELMOR_MAP_GALLERY_DIR") == nullptr) fs::remove_all(*root_);
    delete maps_;
    delete twins_;
    delete lanes_;
    delete root_;
    delete grids_;
    maps_ = nullptr;
    twins_ = nullptr;
    lanes_ = nullptr;
    root_ = nullptr;
    grids_ = nullptr;
  }

  static std::vector<core::LatLonGrid>* grids_;
  static fs::path* root_;
  static std::map<std::string, DrawnMap>* maps_;
  // Keyed as maps_: the default maps drawn with their value texts left undrawn.
  static std::map<std::string, velmor::testing::Rgba8Image>* twins_;
  // "3km/derived", "30km/windowed": the other lanes' maps of the conus frame.
  static std::map<std::string, DrawnMap>* lanes_;
};
std::vector<core::LatLonGrid>* MapTextsGallery::grids_ = nullptr;
fs::path* MapTextsGallery::root_ = nullptr;
std::map<std::string, DrawnMap>* MapTextsGallery::maps_ = nullptr;
std::map<std::string, velmor::testing::Rgba8Image>* MapTextsGallery::twins_ = nullptr;
std::map<std::string, DrawnMap>* MapTextsGallery::lanes_ = nullptr;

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
    if (density <= int(PlaceLabelDensity::Major)) continue;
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

// The biggest cities are named: New York City and not Newark, Boston, Philadelphia where the
// spacing leaves it room beside New York, San Antonio on southern_plains, Kansas City at "dense",
// and Tulsa there unless a bigger city's room holds it (the test records which); and of every
// two places that compete for the same room (the spacing or the overlap of the density), the
// one left out has a named place in its room that comes before it (a bigger city of its table,
// or a more prominent table), or the quota is full. Before, the choice walked the places by a
// score of their distance from the box's edges and centre: New York City, Boston and
// Philadelphia were named on no map, Newark, Manchester NH and Hartford in their room; San
// Antonio only at "dense" on southern_plains, Tulsa and Kansas City never, while Topeka,
// Fayetteville and Dodge City were.
TEST_F(MapTextsGallery, TheBiggestCitiesAreNamed) {
  ASSERT_FALSE(HasFatalFailure());
  using products::SelectedPlace;
  std::size_t checked = 0;
  for (const auto& [key, map] : *maps_) {
    if (map.density == PlaceLabelDensity::None) continue;
    SCOPED_TRACE(key);
    const std::string& domain = map.domain;
    const render::GeoBounds box = velmor::testing::named_domain_box(domain);
    const products::PlaceLabelPolicy policy = *products::place_label_policy_for_domain(domain);
    const products::PlaceLabelPolicy limits = products::densified_place_label_policy(policy, map.density);
    const auto chosen = products::select_domain_places(box, policy, {{}, map.density});
    const auto sparser =
        map.density == PlaceLabelDensity::Major
            ? std::vector<SelectedPlace>{}
            : products::select_domain_places(box, policy, {{}, PlaceLabelDensity(int(map.density) - 1)});
    std::set<std::string> drawn;
    for (const TakenText& t : map.texts)
      if (t.kind == TextKind::PlaceName) drawn.insert(t.text);
    const auto shown = [&](const SelectedPlace& p) {
      return domain == "conus" ? p.label : p.label.substr(0, p.label.find(','));
    };
    const auto offered = velmor::testing::offered_places(box, policy.mode, map.density);
    const auto place = [&](std::string_view slug) {
      return *std::find_if(offered.begin(), offered.end(), [&](const SelectedPlace& p) { return p.slug == slug; });
    };

    if (map.density != PlaceLabelDensity::Major) {
      if (domain == "conus") {
        EXPECT_TRUE(drawn.contains("New York City, NY"));
        EXPECT_FALSE(drawn.contains("Newark, NJ"));
        EXPECT_TRUE(drawn.contains("Boston, MA"));
        const bool room = !velmor::testing::compete(place("ny_new_york_city"), place("pa_philadelphia"), limits);
        EXPECT_EQ(drawn.contains("Philadelphia, PA"), room);
      } else {
        EXPECT_TRUE(drawn.contains("San Antonio"));
      }
    }
    if (map.density == PlaceLabelDensity::Dense) {
      EXPECT_TRUE(drawn.contains(shown(place("mo_kansas_city"))));
      const SelectedPlace tulsa = place("ok_tulsa");
      if (!drawn.contains(shown(tulsa))) {
        std::vector<std::string> holders;
        for (const SelectedPlace& n : chosen)
          if (drawn.contains(shown(n)) && velmor::testing::compete(n, tulsa, limits) &&
              velmor::testing::takes_the_room_before(n, tulsa, box))
            holders.push_back(shown(n));
        EXPECT_FALSE(holders.empty()) << "Tulsa is left out with nothing bigger in its room";
        RecordProperty(key + "/Tulsa", "room held by " + fmt::format("{}", fmt::join(holders, ", ")));
      }
    }

    // Every place the map could name and does not, that the selection left out (a chosen place
    // whose room a mark holds is the other test's), is held out by a named place or the quota.
    for (const SelectedPlace& left : offered) {
      if (drawn.contains(shown(left))) continue;
      if (std::any_of(chosen.begin(), chosen.end(), [&](const SelectedPlace& c) { return c.slug == left.slug; }))
        continue;
      if (const auto fault = velmor::testing::left_out_without_holder(left, chosen, sparser, box, limits))
        ADD_FAILURE() << *fault;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

namespace {

// The largest difference of a channel between two pictures of one size at a pixel.
int channel_difference(const velmor::testing::Rgba8Image& a, const velmor::testing::Rgba8Image& b, std::int64_t x,
                       std::int64_t y) {
  const std::uint8_t* p = a.at(std::uint32_t(x), std::uint32_t(y));
  const std::uint8_t* q = b.at(std::uint32_t(x), std::uint32_t(y));
  return std::max({std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])});
}

// The pixels of a map at most `reach` pixels (either way) from the glyphs of its value texts:
// the pixels of a value text's box that the text changes against the twin and that are darker
// than `luminance_below` (its strokes; a halo the text lays over a line is light).
std::vector<std::uint8_t> near_value_glyphs(const DrawnMap& map, const velmor::testing::Rgba8Image& twin,
                                            std::int64_t reach, double luminance_below) {
  const std::int64_t w = map.image.width, h = map.image.height;
  std::vector<std::uint8_t> near(std::size_t(w * h), 0);
  for (const TakenText& t : map.texts) {
    if (t.kind != TextKind::Extremum && t.kind != TextKind::ContourLabel) continue;
    for (std::int64_t y = std::max<std::int64_t>(t.box.y0, 0); y < std::min(t.box.y1, h); ++y)
      for (std::int64_t x = std::max<std::int64_t>(t.box.x0, 0); x < std::min(t.box.x1, w); ++x) {
        if (channel_difference(map.image, twin, x, y) <= 24 ||
            luminance(map.image.at(std::uint32_t(x), std::uint32_t(y))) >= luminance_below)
          continue;
        for (std::int64_t yy = std::max<std::int64_t>(y - reach, 0); yy <= std::min(y + reach, h - 1); ++yy)
          for (std::int64_t xx = std::max<std::int64_t>(x - reach, 0); xx <= std::min(x + reach, w - 1); ++xx)
            near[std::size_t(yy * w + xx)] = 1;
      }
  }
  return near;
}

}  // namespace

// Against its twin drawn with the value texts left undrawn (the same layout), each default map of
// the gallery changes only what its H/L marks' and contour labels' glyphs and halo cover: every
// pixel that differs lies in a value text's box (but for the few pixels beside it that the
// reduction of the map, drawn at twice its size, blends with it), and every one that differs
// much lies within 3 pixels of a glyph's stroke: the halo's pixel, the stroke's soft edge and
// the reduction's reach. So the fill, the isobars, the barbs and the coasts show round every
// glyph, as matplotlib's inline contour labels leave them; and the deep low's closed isobars
// within 30 pixels of its L are all still drawn beyond the L's and its value's halo. Before,
// each stood on an opaque plate of its box plus a margin (about 45 x 48 pixels at 3 km), which
// hid the low's inner rings at 3 km and its 988 label at 30 km.
TEST_F(MapTextsGallery, ValueTextsHideOnlyWhatTheirGlyphsAndHaloCover) {
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(twins_->empty());
  for (const auto& [key, twin] : *twins_) {
    SCOPED_TRACE(key);
    const DrawnMap& map = maps_->at(key);
    ASSERT_EQ(twin.width, map.image.width);
    ASSERT_EQ(twin.height, map.image.height);
    const std::int64_t w = map.image.width, h = map.image.height;
    const std::vector<std::uint8_t> halo = near_value_glyphs(map, twin, 3, 0.6);  // the thin strokes of a value too
    const auto in_a_box = [&](std::int64_t x, std::int64_t y, std::int64_t grow) {
      return std::any_of(map.texts.begin(), map.texts.end(), [&](const TakenText& t) {
        return (t.kind == TextKind::Extremum || t.kind == TextKind::ContourLabel) && x >= t.box.x0 - grow &&
               x < t.box.x1 + grow && y >= t.box.y0 - grow && y < t.box.y1 + grow;
      });
    };
    std::size_t outside = 0, beyond_halo = 0;
    std::string first;
    for (std::int64_t y = 0; y < h; ++y)
      for (std::int64_t x = 0; x < w; ++x) {
        const int d = channel_difference(map.image, twin, x, y);
        if (d <= 8) continue;
        if (!in_a_box(x, y, 3)) {
          if (outside++ == 0) first = fmt::format("({},{}) by {}", x, y, d);
        } else if (d > 48 && halo[std::size_t(y * w + x)] == 0) {
          if (beyond_halo++ == 0 && first.empty()) first = fmt::format("({},{}) by {}", x, y, d);
        }
      }
    EXPECT_EQ(outside, 0u) << "pixels changed outside every value text's box, first " << first;
    EXPECT_EQ(beyond_halo, 0u) << "pixels changed beyond the glyphs' halo, first " << first;

    if (map.title.find("MSLP") == std::string::npos) continue;
    // The deep low: its L and value, and the isobars drawn round it on the twin (dark ink)
    // within 30 pixels of the mark's centre.
    const auto low = std::find_if(map.texts.begin(), map.texts.end(), [](const TakenText& t) {
      return t.kind == TextKind::Extremum && t.text.starts_with("L 98");
    });
    ASSERT_NE(low, map.texts.end()) << "the deep low is marked";
    const double cx = 0.5 * double(low->box.x0 + low->box.x1), cy = 0.5 * double(low->box.y0 + low->box.y1);
    std::size_t rings = 0, lost = 0;
    for (std::int64_t y = std::int64_t(cy) - 31; y <= std::int64_t(cy) + 31; ++y)
      for (std::int64_t x = std::int64_t(cx) - 31; x <= std::int64_t(cx) + 31; ++x) {
        if (x < 0 || y < 0 || x >= w || y >= h || std::hypot(double(x) - cx, double(y) - cy) > 30.0) continue;
        const std::uint8_t* p = twin.at(std::uint32_t(x), std::uint32_t(y));
        if (std::max({p[0], p[1], p[2]}) >= 60 || halo[std::size_t(y * w + x)] != 0) continue;
        ++rings;
        lost += channel_difference(map.image, twin, x, y) > 24 ? 1 : 0;
      }
    EXPECT_GT(rings, map.domain == "conus" ? 100u : 0u) << "isobars round the low beyond its mark";
    EXPECT_EQ(lost, 0u) << "isobar pixels round the low hidden, of " << rings;
  }
}

namespace {

// The frame's inner rectangle on a picture: the dark lines across nine tenths of it nearest its
// middle (left, right, top, bottom; inclusive).
std::array<std::int64_t, 4> frame_lines(const velmor::testing::Rgba8Image& im) {
  const std::int64_t w = im.width, h = im.height, cx = w / 2 - 40, cy = h / 2;
  const auto dark = [&](std::int64_t x, std::int64_t y) {
    const std::uint8_t* p = im.at(std::uint32_t(x), std::uint32_t(y));
    return std::max({p[0], p[1], p[2]}) < 64;
  };
  std::array<std::int64_t, 4> f{0, w - 1, 0, h - 1};
  for (std::int64_t x = 0; x < w; ++x) {
    std::int64_t n = 0;
    for (std::int64_t y = h / 4; y < 3 * h / 4; ++y) n += dark(x, y) ? 1 : 0;
    if (10 * n <= 9 * (h / 2)) continue;
    if (x < cx) f[0] = x;
    if (x > cx && x < f[1]) f[1] = x;
  }
  for (std::int64_t y = 0; y < h; ++y) {
    std::int64_t n = 0;
    for (std::int64_t x = w / 4; x < 3 * w / 4; ++x) n += dark(x, y) ? 1 : 0;
    if (10 * n <= 9 * (w / 2)) continue;
    if (y < cy) f[2] = y;
    if (y > cy && y < f[3]) f[3] = y;
  }
  return f;
}

}  // namespace

// The basemap is geography, drawn over the whole frame in every lane, and the data layers end at
// the data: on the conus frame of the 3 and 30 km grids (whose data stops short of the frame at
// the top, the bottom and the right), the direct lane's three maps, the derived lane's and the
// windowed lane's each draw coasts and borders off the data, and ink no pixel there (the names
// left aside) that another map leaves bare: neither further than 3 pixels from the data, where
// the reduction of a map drawn large blends the fill's edge, nor on the data's edge, where a dark
// pixel must be a line's (a barb's or isobar's end run past the fill is not). Before, the direct
// lane left the bands above and below the data blank (no Canada, Mexico or Cuba) while the
// derived lane drew them, and the pressure map's barbs and isobars ran 1-4 pixels past the fill;
// then the derived and windowed lanes fitted their frames to the layout of another chrome scale
// than the one they draw with, so their coasts stood as far as 14 pixels off the direct lane's.
TEST_F(MapTextsGallery, EveryLaneDrawsTheBasemapAlikeOffTheData) {
  ASSERT_FALSE(HasFatalFailure());
  for (const char* source : {"3km", "30km"}) {
    SCOPED_TRACE(source);
    std::vector<const DrawnMap*> maps;
    for (const auto& [key, map] : *maps_)
      if (key.starts_with(std::string(source) + "/conus/" + std::to_string(int(PlaceLabelDensity::MajorAndAux)) + "/"))
        maps.push_back(&map);
    for (const char* lane : {"derived", "windowed"}) maps.push_back(&lanes_->at(std::string(source) + "/" + lane));
    ASSERT_EQ(maps.size(), 5u);
    // The data's extent, read from the temperature map, whose fill has no white: its coloured
    // pixels (not white, not a line's grey), in frame coordinates.
    const auto temperature = std::find_if(
        maps.begin(), maps.end(), [](const DrawnMap* m) { return m->title.find("Temperature") != std::string::npos; });
    ASSERT_NE(temperature, maps.end());
    const auto f0 = frame_lines((*temperature)->image);
    std::int64_t x0 = f0[1], x1 = f0[0], y0 = f0[3], y1 = f0[2];
    for (std::int64_t y = f0[2] + 3; y <= f0[3] - 3; ++y)
      for (std::int64_t x = f0[0] + 3; x <= f0[1] - 3; ++x) {
        const std::uint8_t* p = (*temperature)->image.at(std::uint32_t(x), std::uint32_t(y));
        if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) < 40) continue;
        x0 = std::min(x0, x - f0[0]), x1 = std::max(x1, x - f0[0]), y0 = std::min(y0, y - f0[2]),
        y1 = std::max(y1, y - f0[2]);
      }
    ASSERT_GT(y0, 40) << "the data stops short of the frame's top";
    ASSERT_GT(f0[3] - f0[2] - y1, 40) << "the data stops short of the frame's bottom";
    struct Placed {
      const DrawnMap* map;
      std::array<std::int64_t, 4> frame;
    };
    std::vector<Placed> placed;
    for (const DrawnMap* m : maps) {
      const auto f = frame_lines(m->image);
      ASSERT_EQ(f[1] - f[0], f0[1] - f0[0]) << m->title;
      ASSERT_EQ(f[3] - f[2], f0[3] - f0[2]) << m->title;
      placed.push_back({m, f});
    }
    // Off the names (and a few pixels round them) of every map.
    const auto by_a_name = [&](std::int64_t fx, std::int64_t fy) {
      for (const Placed& p : placed)
        for (const TakenText& t : p.map->texts) {
          if (t.kind != TextKind::PlaceName && t.kind != TextKind::PlaceDot) continue;
          const std::int64_t x = fx + p.frame[0], y = fy + p.frame[2];
          if (x >= t.box.x0 - 4 && x < t.box.x1 + 4 && y >= t.box.y0 - 4 && y < t.box.y1 + 4) return true;
        }
      return false;
    };
    const auto pixel = [](const Placed& p, std::int64_t fx, std::int64_t fy) {
      return p.map->image.at(std::uint32_t(fx + p.frame[0]), std::uint32_t(fy + p.frame[2]));
    };
    // Per map, off the data: the pixels inked (darker than the white round them; on the data's
    // edge, dark), and those with any ink at all.
    const std::int64_t fw = f0[1] - f0[0] + 1, fh = f0[3] - f0[2] + 1;
    struct Ink {
      std::vector<std::uint8_t> inked, any;
    };
    std::vector<Ink> inks;
    for (const Placed& p : placed) {
      // The derived map's filled bands end a pixel short of the grid's outline on the right,
      // where their boundary lines reach it: its data's edge is left aside.
      const bool edge = p.map->title != "derived";
      Ink k{std::vector<std::uint8_t>(std::size_t(fw * fh), 0), std::vector<std::uint8_t>(std::size_t(fw * fh), 0)};
      for (std::int64_t fy = 3; fy < fh - 3; ++fy)
        for (std::int64_t fx = 3; fx < fw - 3; ++fx) {
          const std::int64_t off = std::max({x0 - fx, fx - x1, y0 - fy, fy - y1, std::int64_t(0)});
          if (off == 0 || by_a_name(fx, fy)) continue;
          const std::uint8_t* q = pixel(p, fx, fy);
          const int lo = std::min({q[0], q[1], q[2]}), hi = std::max({q[0], q[1], q[2]});
          k.inked[std::size_t(fy * fw + fx)] = off > 3 ? lo < 200 : edge && hi < 100;
          k.any[std::size_t(fy * fw + fx)] = lo < 230;
        }
      inks.push_back(std::move(k));
    }
    // Every inked pixel of one map has ink within 2 pixels on every other (the styles draw the
    // lines in their own colours and widths: the 500 mb map's coasts are heavier).
    const auto near_ink = [&](const Ink& k, std::int64_t fx, std::int64_t fy) {
      for (std::int64_t y = std::max<std::int64_t>(fy - 2, 0); y <= std::min(fy + 2, fh - 1); ++y)
        for (std::int64_t x = std::max<std::int64_t>(fx - 2, 0); x <= std::min(fx + 2, fw - 1); ++x)
          if (k.any[std::size_t(y * fw + x)] != 0) return true;
      return false;
    };
    // The first pixel map `a` inks with no ink at the same pixel of map `b`, if any.
    std::vector<std::vector<std::optional<std::string>>> uncovered(
        placed.size(), std::vector<std::optional<std::string>>(placed.size()));
    for (std::size_t a = 0; a < placed.size(); ++a) {
      std::size_t inked = 0, alone = 0;
      std::string first;
      for (std::int64_t fy = 0; fy < fh; ++fy)
        for (std::int64_t fx = 0; fx < fw; ++fx) {
          const std::size_t at = std::size_t(fy * fw + fx);
          if (inks[a].inked[at] == 0) continue;
          ++inked;
          for (std::size_t b = 0; b < placed.size(); ++b)
            if (b != a && !near_ink(inks[b], fx, fy)) {
              if (alone++ == 0) first = fmt::format("({}, {}), none near on {}", fx, fy, placed[b].map->title);
              break;
            }
          for (std::size_t b = 0; b < placed.size(); ++b)
            if (b != a && inks[b].any[at] == 0 && !uncovered[a][b]) uncovered[a][b] = fmt::format("({}, {})", fx, fy);
        }
      EXPECT_GT(inked, 500u) << placed[a].map->title << ": coasts and borders off the data";
      EXPECT_EQ(alone, 0u) << placed[a].map->title << " inks pixels off the data that another map leaves bare, first "
                           << "at frame " << first;
    }
    // The 2 pixels above are the widths of the lines, not room for the geometry to move: of any
    // two maps, the lines of one lie under the other's, pixel for pixel (a frame fitted to another
    // layout than the one drawn stretches the map and moves every coast off the other lanes').
    for (std::size_t a = 0; a < placed.size(); ++a)
      for (std::size_t b = a + 1; b < placed.size(); ++b)
        EXPECT_TRUE(!uncovered[a][b] || !uncovered[b][a])
            << placed[a].map->title << " and " << placed[b].map->title << " draw the basemap apart: at frame "
            << *uncovered[a][b] << " the one inks what the other leaves bare, at " << *uncovered[b][a]
            << " the other way round";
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

// Against the same map drawn without names, every pixel a map of the gallery changes lies in a
// group of changed pixels that reaches under a text drawn on one of the two: a name or its dot
// (and a barb it covers, left out whole), or a contour label or value that moved for them. A barb
// left out where no text covers it (a hole with nothing over it) is a group that reaches none.
// Before, a barb was left out whenever the rectangle round its staff and feathers met a text's
// box, though its strokes ran clear of it: five barbs at 3 km, six at 30 km and eleven on GFS
// went missing on the conus MSLP default, two of them where no text stood at all.
TEST_F(MapTextsGallery, BarbsAreLeftOutOnlyUnderADrawnText) {
  ASSERT_FALSE(HasFatalFailure());
  std::size_t compared = 0;
  for (const auto& [key, map] : *maps_) {
    if (map.density == PlaceLabelDensity::None || map.title.find("Winds") == std::string::npos) continue;
    SCOPED_TRACE(key);
    const DrawnMap& twin = maps_->at(fmt::format("{}/{}/0/{}", map.source, map.domain, map.title));
    ASSERT_EQ(twin.image.width, map.image.width);
    ASSERT_EQ(twin.image.height, map.image.height);
    const std::uint32_t w = map.image.width, h = map.image.height;
    std::vector<std::uint8_t> changed(std::size_t(w) * h, 0);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        changed[std::size_t(y) * w + x] = !std::equal(map.image.at(x, y), map.image.at(x, y) + 3, twin.image.at(x, y));
    std::vector<render::TextBox> drawn;
    for (const DrawnMap* m : {&map, &twin})
      for (const TakenText& t : m->texts)
        if (t.kind == TextKind::PlaceName || t.kind == TextKind::PlaceDot || t.kind == TextKind::ContourLabel ||
            t.kind == TextKind::Extremum)
          drawn.push_back(t.box);
    const auto under_a_text = [&](std::int64_t x, std::int64_t y) {
      return std::any_of(drawn.begin(), drawn.end(),
                         [&](const render::TextBox& b) { return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1; });
    };
    // The groups of changed pixels: those within `reach` pixels of each other, so that a barb
    // whose feathers cross an isobar (black on black, unchanged where they cross) is one group.
    constexpr int reach = 3;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
    for (std::uint32_t y0 = 0; y0 < h; ++y0)
      for (std::uint32_t x0 = 0; x0 < w; ++x0) {
        if (changed[std::size_t(y0) * w + x0] != 1) continue;
        changed[std::size_t(y0) * w + x0] = 2;
        stack.assign(1, {x0, y0});
        bool covered = false;
        std::size_t pixels = 0;
        std::int64_t bx0 = x0, by0 = y0, bx1 = x0, by1 = y0;
        while (!stack.empty()) {
          const auto [x, y] = stack.back();
          stack.pop_back();
          ++pixels;
          covered = covered || under_a_text(x, y);
          bx0 = std::min<std::int64_t>(bx0, x), bx1 = std::max<std::int64_t>(bx1, x);
          by0 = std::min<std::int64_t>(by0, y), by1 = std::max<std::int64_t>(by1, y);
          for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
              const std::int64_t nx = std::int64_t(x) + dx, ny = std::int64_t(y) + dy;
              if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
              std::uint8_t& c = changed[std::size_t(ny) * w + std::size_t(nx)];
              if (c != 1) continue;
              c = 2;
              stack.push_back({std::uint32_t(nx), std::uint32_t(ny)});
            }
        }
        EXPECT_TRUE(covered) << pixels << " pixels changed at (" << bx0 << "," << by0 << ")-(" << bx1 << "," << by1
                             << ") with no text over them";
      }
    ++compared;
  }
  EXPECT_GT(compared, 0u);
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

// No place's dot or name box (its halo and margin included) crosses the line drawn round the
// frame, on any map of the gallery (every source, domain and density, and the derived and
// windowed lanes' maps): each lies strictly inside the frame's inner dark lines. Before, a place
// near the edge kept its dot whatever the line drew over it, and a name was only held to the
// frame's rectangle: on southern_plains Omaha's dot was cut by the frame's top line.
TEST_F(MapTextsGallery, NoPlaceCrossesTheFrameLine) {
  ASSERT_FALSE(HasFatalFailure());
  std::size_t places = 0;
  const auto check = [&](const std::string& key, const DrawnMap& map) {
    SCOPED_TRACE(key);
    const auto f = frame_lines(map.image);
    ASSERT_LT(f[0] + 100, f[1]) << "no frame found";
    ASSERT_LT(f[2] + 100, f[3]) << "no frame found";
    for (const TakenText& t : map.texts) {
      if (t.kind != TextKind::PlaceName && t.kind != TextKind::PlaceDot) continue;
      ++places;
      EXPECT_TRUE(t.box.x0 > f[0] && t.box.x1 - 1 < f[1] && t.box.y0 > f[2] && t.box.y1 - 1 < f[3])
          << (t.kind == TextKind::PlaceDot ? "a dot" : "\"" + t.text + "\"") << " at (" << t.box.x0 << ", " << t.box.y0
          << ")-(" << t.box.x1 << ", " << t.box.y1 << ") crosses the frame's line at x " << f[0] << ", " << f[1]
          << ", y " << f[2] << ", " << f[3];
    }
  };
  for (const auto& [key, map] : *maps_) check(key, map);
  for (const auto& [key, map] : *lanes_) check(key, map);
  EXPECT_GT(places, 500u);
}

}  // namespace
