#pragma once

// Where the basemap shapefiles are looked for. The data sets are not part of
// the module: they are found at run time under
//   1. $VELMOR_BASEMAP_DIR/<name>
//   2. $VELMOR_ASSETS_DIR/basemap/<name>
//   3. <module folder>/velmor_assets/basemap/<name>, where an installed package keeps them
//      beside the extension module
//   4. <checkout>/assets/basemap/<name>
//   5. <checkout>/<companion folder>/assets/basemap/<name>
// where <checkout> is two levels above the recorded source folder (by
// default <checkout>/src/velmor, taken from this library's compile path).
// Folder names: "natural_earth_10m", "natural_earth_110m", "us_counties_5m".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::render {

inline constexpr std::string_view natural_earth_10m_folder = "natural_earth_10m";
inline constexpr std::string_view natural_earth_110m_folder = "natural_earth_110m";
inline constexpr std::string_view us_counties_folder = "us_counties_5m";
inline constexpr std::string_view us_counties_file = "cb_2023_us_county_5m.shp";
inline constexpr std::string_view countries_110m_file = "ne_110m_admin_0_countries.shp";

// The build-time half of the search (steps 3 to 5). An empty source folder
// (or one with fewer than two ancestors) skips steps 4 and 5; an empty module
// folder skips step 3.
struct BasemapBuildFolders {
  std::filesystem::path source_dir;
  std::string companion;
  std::filesystem::path module_dir;
};

inline constexpr std::string_view installed_assets_folder = "velmor_assets";

// The folders recorded when this library was built, and the folder of the
// binary (extension module or program) this code was loaded from.
const BasemapBuildFolders& recorded_basemap_build_folders();

// The first existing candidate for the name (a file or a folder), or nothing.
// Variables are read at every call; a variable that is set but empty counts
// as unset.
std::optional<std::filesystem::path> find_basemap_file(std::string_view name);
std::optional<std::filesystem::path> find_basemap_file(std::string_view name, const BasemapBuildFolders& build);

// $USERPROFILE (else $HOME)/.local/share/cartopy/shapefiles/natural_earth when it exists.
std::optional<std::filesystem::path> cartopy_natural_earth_dir();

enum class NaturalEarthLayer : unsigned char { Coastline, Lakes, BoundaryLines, StatesProvincesLines, Ocean, Land };

// "ne_" + resolution ("10m", "110m", ...) + the layer's suffix, e.g. "ne_10m_coastline.shp".
std::string natural_earth_file_name(std::string_view resolution, NaturalEarthLayer layer);

}  // namespace velmor::render
