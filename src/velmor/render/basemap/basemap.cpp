/*
 * Loads basemap geometry on demand and keeps it for the life of the cache. A getter picks the cell
 * for its look, and the first request runs the matching loader in Cells, which finds a folder,
 * reads its shapefiles, and attaches colour, width and role to each non-empty layer. When a source
 * is absent the loaders fall back on one another, but they call the loader functions directly and
 * so get a copy of their own to edit. Only the county and Cartopy line lists are shared between
 * loaders through their cells.
 */
#include "velmor/render/basemap/basemap.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "velmor/render/basemap/basemap_files.hpp"
#include "velmor/render/basemap/shapefile.hpp"

namespace velmor::render {

namespace fs = std::filesystem;

// The cells are members of BasemapCache, whose linkage is external: their type has a name
// outside this file too.
namespace basemap_detail {
// The value may be read only after call_once on the flag has returned; filled keeps that order.
template <class T>
struct Cell {
  std::once_flag once;
  std::optional<T> value;
};
}  // namespace basemap_detail

namespace {

using basemap_detail::Cell;

// Fills the cell on its first request; std::call_once lets concurrent first
// callers wait and leaves the cell unfilled when the loader throws.
template <class T, class Load>
const T& filled(Cell<T>& cell, Load&& load) {
  // A loader may ask for another cell, as load_detailed does for the county lines, but must never
  // reach its own: a nested call_once on the same flag would deadlock.
  std::call_once(cell.once, [&] { cell.value.emplace(load()); });
  return *cell.value;
}

// Area colours are stored packed, while line colours stay as bytes because each detail level adds
// its own alpha: the coast gets 255, 180 or 115 from detailed to light.
struct Look {
  Rgba ocean, land, lake_fill;
  std::uint8_t coast[3], lake_line[3], border[3];
};

// In the ordinary look lakes have the ocean's fill. In the white look ocean and land are both pure
// white, so only the lakes are tinted, at (240, 244, 248).
const Look& look(bool white) {
  static const Look ordinary{pack_rgba(224, 234, 242), pack_rgba(238, 237, 230),
                             pack_rgba(224, 234, 242), {32, 40, 50},
                             {118, 136, 154},          {74, 82, 96}};
  static const Look whitened{pack_rgba(255, 255, 255), pack_rgba(255, 255, 255),
                             pack_rgba(240, 244, 248), {24, 30, 40},
                             {124, 138, 152},          {44, 50, 62}};
  return white ? whitened : ordinary;
}

Rgba with_alpha(const std::uint8_t (&rgb)[3], std::uint8_t alpha) { return pack_rgba(rgb[0], rgb[1], rgb[2], alpha); }

// Any failure of a read is an empty layer.
std::vector<GeoLine> read_lines(const fs::path& path) {
  auto lines = load_shapefile_polylines(path);
  return lines ? std::move(*lines) : std::vector<GeoLine>{};
}
std::vector<GeoPolygon> read_polygons(const fs::path& path) {
  auto polys = load_shapefile_polygons(path);
  return polys ? std::move(*polys) : std::vector<GeoPolygon>{};
}

// Skipping empty layers lets callers test the whole result with empty(), as load_detailed does
// before falling back.
void add_lines(std::vector<BasemapLineSet>& out, std::vector<GeoLine> lines, Rgba color, std::uint32_t width,
               LineRole role) {
  if (!lines.empty()) out.push_back(BasemapLineSet{std::move(lines), color, width, role});
}
void add_polygons(std::vector<BasemapPolygonSet>& out, std::vector<GeoPolygon> polys, Rgba color, PolygonRole role) {
  if (!polys.empty()) out.push_back(BasemapPolygonSet{std::move(polys), color, role});
}

// The resolution becomes part of the file names, so it must belong to the folder in dir.
struct NaturalEarthDir {
  fs::path dir;
  std::string resolution;
};

// The four line layers of one Natural Earth folder.
struct LineLayers {
  std::vector<GeoLine> coast, lakes, borders, states;
};

// Without states that file is not opened and the layer stays empty.
LineLayers read_line_layers(const NaturalEarthDir& ne, bool with_states) {
  auto file = [&](NaturalEarthLayer layer) { return ne.dir / natural_earth_file_name(ne.resolution, layer); };
  LineLayers l;
  l.coast = read_lines(file(NaturalEarthLayer::Coastline));
  // The same lake file that area_sets reads for fills, taken here as outlines.
  l.lakes = read_lines(file(NaturalEarthLayer::Lakes));
  l.borders = read_lines(file(NaturalEarthLayer::BoundaryLines));
  if (with_states) l.states = read_lines(file(NaturalEarthLayer::StatesProvincesLines));
  return l;
}

// Ocean, land and lakes of one folder, or nothing when neither ocean nor land
// holds a polygon.
std::optional<std::vector<BasemapPolygonSet>> area_sets(const fs::path& dir, std::string_view resolution, bool white) {
  auto file = [&](NaturalEarthLayer layer) { return dir / natural_earth_file_name(resolution, layer); };
  auto ocean = read_polygons(file(NaturalEarthLayer::Ocean));
  auto land = read_polygons(file(NaturalEarthLayer::Land));
  auto lakes = read_polygons(file(NaturalEarthLayer::Lakes));
  // Lakes alone do not count, so the caller moves on to its next source; ocean or land alone is
  // enough.
  if (ocean.empty() && land.empty()) return std::nullopt;
  const Look& lk = look(white);
  std::vector<BasemapPolygonSet> out;
  // Ocean, land, lake: painted in this order, lakes end up above the land.
  add_polygons(out, std::move(ocean), lk.ocean, PolygonRole::Ocean);
  add_polygons(out, std::move(land), lk.land, PolygonRole::Land);
  add_polygons(out, std::move(lakes), lk.lake_fill, PolygonRole::Lake);
  return out;
}

void drop_roles(std::vector<BasemapLineSet>& sets, std::initializer_list<LineRole> roles) {
  std::erase_if(sets,
                [&](const BasemapLineSet& s) { return std::find(roles.begin(), roles.end(), s.role) != roles.end(); });
}

}  // namespace

// In the two-element arrays index 0 is the ordinary look and 1 the white one, taken directly from
// the bool. The line lists carry no colour, so both looks share them.
struct BasemapCache::Cells {
  BasemapBuildFolders build;
  Cell<std::vector<BasemapLineSet>> detailed[2], standard[2], light[2];
  Cell<std::vector<BasemapPolygonSet>> physical[2], standard_polygons[2], countries[2];
  Cell<std::vector<GeoLine>> cartopy, county;

  std::optional<fs::path> find(std::string_view name) const { return find_basemap_file(name, build); }

  // 10 m first, or 110 m first.
  std::optional<NaturalEarthDir> natural_earth(bool ten_first) const {
    const std::string_view order[2][2] = {{natural_earth_110m_folder, natural_earth_10m_folder},
                                          {natural_earth_10m_folder, natural_earth_110m_folder}};
    // The first folder found wins, whether or not its files can be read. With ten_first the second
    // row is used, so 10 m is tried before 110 m.
    for (std::string_view name : order[ten_first ? 1 : 0])
      if (auto dir = find(name)) return NaturalEarthDir{*dir, name == natural_earth_10m_folder ? "10m" : "110m"};
    return std::nullopt;
  }

  // Cartopy coast, border and state lines share one list, so all of them get the coast colour and
  // role. The list is copied out of its cell, and the set is returned even when it has no lines.
  std::vector<BasemapLineSet> cartopy_fallback(BasemapCache& cache, bool white) const {
    return {BasemapLineSet{cache.cartopy_lines(), with_alpha(look(white).coast, 255), 2, LineRole::Coast}};
  }

  std::vector<BasemapLineSet> load_detailed(BasemapCache& cache, bool white) const {
    auto ne = natural_earth(true);
    if (!ne) return cartopy_fallback(cache, white);
    LineLayers l = read_line_layers(*ne, true);
    const Look& lk = look(white);
    std::vector<BasemapLineSet> out;
    // County lines are copied because their cell must stay intact; the other layers are local and
    // can be moved. The sets run from the finest detail to the coast, so drawing them in order
    // leaves the coast on top.
    add_lines(out, cache.county_lines(), white ? pack_rgba(164, 172, 184, 220) : pack_rgba(20, 24, 30, 255), 1,
              LineRole::County);
    add_lines(out, std::move(l.lakes), with_alpha(lk.lake_line, white ? 255 : 220), 1, LineRole::Lake);
    add_lines(out, std::move(l.states), pack_rgba(20, 24, 30, 255), white ? 2 : 1, LineRole::State);
    add_lines(out, std::move(l.borders), with_alpha(lk.border, 255), white ? 2 : 1, LineRole::International);
    add_lines(out, std::move(l.coast), with_alpha(lk.coast, 255), 2, LineRole::Coast);
    // Counties come from a folder of their own, so they alone are enough to prevent this fallback.
    if (out.empty()) return cartopy_fallback(cache, white);
    return out;
  }

  std::vector<BasemapLineSet> load_standard(BasemapCache& cache, bool white) const {
    auto ne = natural_earth(false);
    if (!ne) {
      // Calls the loader rather than the getter, since the sets are edited below. With neither
      // Natural Earth folder present this is the Cartopy set, whose width goes from 2 to 1.
      auto sets = load_detailed(cache, white);
      drop_roles(sets, {LineRole::State, LineRole::County});
      for (auto& s : sets) s.width = 1;
      return sets;
    }
    LineLayers l = read_line_layers(*ne, true);
    const Look& lk = look(white);
    std::vector<BasemapLineSet> out;
    // Same base colours as the detailed level but fainter: lake outlines drop to alpha 70 and
    // borders to 155.
    add_lines(out, std::move(l.lakes), with_alpha(lk.lake_line, 70), 1, LineRole::Lake);
    add_lines(out, std::move(l.states), pack_rgba(20, 24, 30, 210), 2, LineRole::State);
    add_lines(out, std::move(l.borders), with_alpha(lk.border, 155), 2, LineRole::International);
    add_lines(out, std::move(l.coast), with_alpha(lk.coast, 180), 2, LineRole::Coast);
    return out;
  }

  std::vector<BasemapLineSet> load_light(BasemapCache& cache, bool white) const {
    auto ne = natural_earth(false);
    if (!ne) {
      // Keeps the thin lines and full alpha of the standard fallback; the fainter values below
      // apply only to Natural Earth layers.
      auto sets = load_standard(cache, white);
      drop_roles(sets, {LineRole::State, LineRole::County});
      return sets;
    }
    LineLayers l = read_line_layers(*ne, false);
    const Look& lk = look(white);
    std::vector<BasemapLineSet> out;
    add_lines(out, std::move(l.lakes), with_alpha(lk.lake_line, 42), 1, LineRole::Lake);
    add_lines(out, std::move(l.borders), with_alpha(lk.border, 90), 2, LineRole::International);
    add_lines(out, std::move(l.coast), with_alpha(lk.coast, 115), 2, LineRole::Coast);
    return out;
  }

  std::vector<GeoLine> load_cartopy() const {
    std::vector<GeoLine> out;
    auto dir = cartopy_natural_earth_dir();
    if (!dir) return out;
    // Coast and borders are 10 m files, states a 50 m one. A file that cannot be read adds nothing
    // and the others are still used.
    for (const fs::path& rel : {fs::path("physical") / "ne_10m_coastline.shp",
                                fs::path("cultural") / "ne_10m_admin_0_boundary_lines_land.shp",
                                fs::path("cultural") / "ne_50m_admin_1_states_provinces_lines.shp"}) {
      auto lines = read_lines(*dir / rel);
      out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    }
    return out;
  }

  std::vector<GeoLine> load_county() const {
    auto dir = find(us_counties_folder);
    // An empty list is cached like any other result, so the folder is not searched again.
    if (!dir) return {};
    return read_lines(*dir / us_counties_file);
  }

  std::vector<BasemapPolygonSet> load_physical(bool white) const {
    std::vector<std::pair<fs::path, std::string_view>> candidates;
    if (auto d = find(natural_earth_10m_folder)) candidates.emplace_back(*d, "10m");
    if (auto d = find(natural_earth_110m_folder)) candidates.emplace_back(*d, "110m");
    if (auto d = cartopy_natural_earth_dir()) candidates.emplace_back(*d / "physical", "110m");
    // Folders are located up front, but shapefiles are read only until one folder yields ocean or
    // land. The Cartopy folder is read with 110 m file names.
    for (const auto& [dir, resolution] : candidates)
      if (auto sets = area_sets(dir, resolution, white)) return std::move(*sets);
    return {};
  }

  // The 110 m countries as one land set, when the file holds any polygon.
  std::optional<std::vector<BasemapPolygonSet>> countries_as_land(bool white) const {
    // The result has a land set only, with neither ocean nor lakes.
    auto dir = find(natural_earth_110m_folder);
    if (!dir) return std::nullopt;
    auto polys = read_polygons(*dir / countries_110m_file);
    if (polys.empty()) return std::nullopt;
    return std::vector<BasemapPolygonSet>{BasemapPolygonSet{std::move(polys), look(white).land, PolygonRole::Land}};
  }

  // Tries the 10 m areas with their lakes, then the 110 m countries, then whatever load_physical
  // finds.
  std::vector<BasemapPolygonSet> load_standard_polygons(bool white) const {
    if (auto dir = find(natural_earth_10m_folder))
      if (auto sets = area_sets(*dir, "10m", white)) return std::move(*sets);
    if (auto sets = countries_as_land(white)) return std::move(*sets);
    auto sets = load_physical(white);
    std::erase_if(sets, [](const BasemapPolygonSet& s) { return s.role == PolygonRole::Lake; });
    // Keeps the result from ever being empty: a set without polygons still carries the ocean
    // colour of the look.
    if (sets.empty()) sets.push_back(BasemapPolygonSet{{}, look(white).ocean, PolygonRole::Ocean});
    return sets;
  }

  std::vector<BasemapPolygonSet> load_countries(bool white) const {
    // Countries come first here, while the standard level prefers the 10 m areas. Since the
    // fallback is never empty, neither is this result.
    if (auto sets = countries_as_land(white)) return std::move(*sets);
    return load_standard_polygons(white);
  }
};

BasemapCache::BasemapCache() : BasemapCache(recorded_basemap_build_folders()) {}
// The folders are stored before any getter can run, because every search through find reads them.
BasemapCache::BasemapCache(const BasemapBuildFolders& build) : cells_(std::make_unique<Cells>()) {
  cells_->build = build;
}
// Defined here because unique_ptr needs the complete Cells type to delete it, and the header only
// declares it.
BasemapCache::~BasemapCache() = default;

// The loader receives the cache itself so that it can reach the county and Cartopy cells.
const std::vector<BasemapLineSet>& BasemapCache::detailed_line_sets(bool white) {
  return filled(cells_->detailed[white], [&] { return cells_->load_detailed(*this, white); });
}
const std::vector<BasemapLineSet>& BasemapCache::standard_line_sets(bool white) {
  return filled(cells_->standard[white], [&] { return cells_->load_standard(*this, white); });
}
const std::vector<BasemapLineSet>& BasemapCache::light_line_sets(bool white) {
  return filled(cells_->light[white], [&] { return cells_->load_light(*this, white); });
}
const std::vector<BasemapPolygonSet>& BasemapCache::physical_polygon_sets(bool white) {
  return filled(cells_->physical[white], [&] { return cells_->load_physical(white); });
}
const std::vector<BasemapPolygonSet>& BasemapCache::standard_polygon_sets(bool white) {
  return filled(cells_->standard_polygons[white], [&] { return cells_->load_standard_polygons(white); });
}
const std::vector<BasemapPolygonSet>& BasemapCache::country_polygon_sets(bool white) {
  return filled(cells_->countries[white], [&] { return cells_->load_countries(white); });
}
const std::vector<GeoLine>& BasemapCache::cartopy_lines() {
  return filled(cells_->cartopy, [&] { return cells_->load_cartopy(); });
}
const std::vector<GeoLine>& BasemapCache::county_lines() {
  return filled(cells_->county, [&] { return cells_->load_county(); });
}

// The local static is built on the first call, with concurrent callers waiting, and nothing is
// read from the shapefiles until a getter is used.
BasemapCache& process_basemap_cache() {
  static BasemapCache cache;
  return cache;
}

}  // namespace velmor::render
