#include "velmor/render/basemap/basemap_files.hpp"

#include <dlfcn.h>

#include <system_error>

#include "velmor/core/env.hpp"

namespace velmor::render {
namespace {

namespace fs = std::filesystem;

// The source folder holding render/ and contour/: two levels below the
// checkout root. A build may record another one with VELMOR_RENDER_SOURCE_DIR.
fs::path recorded_source_dir() {
#ifdef VELMOR_RENDER_SOURCE_DIR
  return fs::path(VELMOR_RENDER_SOURCE_DIR);
#else
  const fs::path here(__FILE__);  // <checkout>/src/velmor/render/basemap/basemap_files.cpp
  if (!here.is_absolute()) return {};
  return here.parent_path().parent_path().parent_path();
#endif
}

// A metadata query that succeeds, following links, for files and folders alike.
bool present(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// An empty value would make the candidate a path relative to the working
// folder, which nobody means by it.
std::optional<fs::path> env_dir(const char* name) {
  auto v = core::env_text(name);
  if (!v || v->empty()) return std::nullopt;
  return fs::path(*v);
}

// The folder of the shared object or program holding this function.
fs::path loaded_binary_dir() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&loaded_binary_dir), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  fs::path binary = fs::weakly_canonical(fs::path(info.dli_fname), ec);
  if (ec || !binary.is_absolute()) return {};
  return binary.parent_path();
}

// The folder two levels above p, when p has that many ancestors.
std::optional<fs::path> grandparent(const fs::path& p) {
  fs::path cur = p;
  for (int i = 0; i < 2; ++i) {
    if (cur.empty() || !cur.has_parent_path() || cur.parent_path() == cur) return std::nullopt;
    cur = cur.parent_path();
  }
  return cur;
}

}  // namespace

const BasemapBuildFolders& recorded_basemap_build_folders() {
  static const BasemapBuildFolders folders{recorded_source_dir(), "velmor-assets", loaded_binary_dir()};
  return folders;
}

std::optional<fs::path> find_basemap_file(std::string_view name) {
  return find_basemap_file(name, recorded_basemap_build_folders());
}

std::optional<fs::path> find_basemap_file(std::string_view name, const BasemapBuildFolders& build) {
  const fs::path leaf{std::string(name)};
  if (auto dir = env_dir("VELMOR_BASEMAP_DIR")) {
    fs::path c = *dir / leaf;
    if (present(c)) return c;
  }
  if (auto dir = env_dir("VELMOR_ASSETS_DIR")) {
    fs::path c = *dir / "basemap" / leaf;
    if (present(c)) return c;
  }
  if (!build.module_dir.empty()) {
    fs::path c = build.module_dir / installed_assets_folder / "basemap" / leaf;
    if (present(c)) return c;
  }
  if (auto root = grandparent(build.source_dir)) {
    fs::path c = *root / "assets" / "basemap" / leaf;
    if (present(c)) return c;
    if (!build.companion.empty()) {
      c = *root / build.companion / "assets" / "basemap" / leaf;
      if (present(c)) return c;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> cartopy_natural_earth_dir() {
  auto home = env_dir("USERPROFILE");
  if (!home) home = env_dir("HOME");
  if (!home) return std::nullopt;
  fs::path dir = *home / ".local" / "share" / "cartopy" / "shapefiles" / "natural_earth";
  if (present(dir)) return dir;
  return std::nullopt;
}

std::string natural_earth_file_name(std::string_view resolution, NaturalEarthLayer layer) {
  std::string_view suffix;
  switch (layer) {
    case NaturalEarthLayer::Coastline:
      suffix = "_coastline.shp";
      break;
    case NaturalEarthLayer::Lakes:
      suffix = "_lakes.shp";
      break;
    case NaturalEarthLayer::BoundaryLines:
      suffix = "_admin_0_boundary_lines_land.shp";
      break;
    case NaturalEarthLayer::StatesProvincesLines:
      suffix = "_admin_1_states_provinces_lines.shp";
      break;
    case NaturalEarthLayer::Ocean:
      suffix = "_ocean.shp";
      break;
    case NaturalEarthLayer::Land:
      suffix = "_land.shp";
      break;
  }
  std::string out = "ne_";
  out += resolution;
  out += suffix;
  return out;
}

}  // namespace velmor::render
