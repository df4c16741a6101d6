/*
 * Builds scratch trees of tiny shapefiles, points the search variables at them and checks which
 * files a BasemapCache draws its line and polygon sets from. Each scratch layer carries a number
 * in its first x coordinate, and the summary functions turn the returned sets into short texts of
 * those numbers, so a wrong fallback shows up as a wrong number. The environment is process-wide
 * state: it is cleared first, then set, and put back when a test ends. Further tests cover colours
 * and widths, cached results, concurrent callers and the basemap pack in the source tree.
 */
#include "velmor/render/basemap/basemap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "basemap_test_fixtures.hpp"
#include "velmor/render/basemap/basemap_files.hpp"
#include "velmor/render/basemap/dbf.hpp"
#include "velmor/render/basemap/shapefile.hpp"

namespace velmor::render {
namespace {

using namespace velmor::render::test;

// The tests set only variables listed here. One that is set but not listed would be neither
// cleared beforehand nor restored, and would leak into later tests.
constexpr const char* basemap_vars[] = {"VELMOR_BASEMAP_DIR", "VELMOR_ASSETS_DIR", "HOME", "USERPROFILE"};

// Clears the search variables for one test and puts them back afterwards.
class EnvGuard {
 public:
  EnvGuard() {
    for (const char* v : basemap_vars) {
      // The value is copied into a string before the variable is unset, because the pointer from
      // getenv need not stay valid after that.
      if (const char* s = std::getenv(v)) saved_[v] = s;
      ::unsetenv(v);
    }
  }
  // Unsetting comes first so that a variable the test added, but which did not exist before, is
  // gone again. Only those with a saved value are then set back.
  ~EnvGuard() {
    for (const char* v : basemap_vars) {
      ::unsetenv(v);
      if (auto it = saved_.find(v); it != saved_.end()) ::setenv(v, it->second.c_str(), 1);
    }
  }

 private:
  // Holds just the variables that were set on entry. A missing key means "was unset", which
  // differs from a saved empty string.
  std::map<std::string, std::string> saved_;
};

// Scratch roots and markers: every layer file is a one-square polygon file
// whose first x is root * 100 + folder * 10 + layer, so a set tells where its
// lines came from.
enum Root { Bm = 1, Assets, Checkout, Companion, Home, Profile };
// Numbering starts at 1 and stays below 10 in all three enums, so the digits of a marker never run
// into each other: 545 is Home, Cartopy, Ocean.
enum Folder { Ten = 1, Hundred, Counties, Cartopy };
enum Layer { Coast = 1, Lakes, Borders, States, Ocean, Land, Countries };
// Applies to the two Natural Earth folders only; put returns for the counties and cartopy before
// it looks at the fill.
enum Fill { Full, EmptyFolder, CorruptLakes };

// One folder to create under one root. The default fill lets most table rows name just the two, as
// in {Bm, Ten}.
struct Put {
  Root root;
  Folder folder;
  Fill fill = Full;
};

// The companion lies inside the checkout folder, so the two share a parent path but keep separate
// asset trees.
fs::path root_dir(const fs::path& scratch, Root r) {
  switch (r) {
    case Bm:
      return scratch / "bm";
    case Assets:
      return scratch / "assets";
    case Checkout:
      return scratch / "checkout";
    case Companion:
      return scratch / "checkout" / "velmor-assets";
    case Home:
      return scratch / "home";
    case Profile:
      return scratch / "profile";
  }
  return scratch;
}

// Where a root keeps its basemap folders.
fs::path basemap_dir(const fs::path& scratch, Root r) {
  // Each root has its own layout: the first variable names the basemap folder directly, the assets
  // root has it one level down, and both checkouts have it under assets. Home and Profile share
  // the default branch, which is the place where cartopy keeps its downloads.
  switch (r) {
    case Bm:
      return root_dir(scratch, r);
    case Assets:
      return root_dir(scratch, r) / "basemap";
    case Checkout:
    case Companion:
      return root_dir(scratch, r) / "assets" / "basemap";
    default:
      return root_dir(scratch, r) / ".local" / "share" / "cartopy" / "shapefiles" / "natural_earth";
  }
}

// Copies the shared one-square polygon file and overwrites a single coordinate. A marker such as
// 545 is no real longitude, so the expected texts hold only while the cache passes coordinates
// through unchanged.
void marker_file(const fs::path& shp, int marker) {
  copy_shapefile("marker", shp);
  auto b = read_bytes(shp);
  // In a shapefile with one single-part polygon, the first point follows 100 bytes of file header,
  // 8 of record header and 48 of shape type, box, counts and part index, which makes 156. A
  // fixture with more parts would move it.
  put_f64(b, 156, double(marker));  // x of the first point
  write_bytes(shp, b);
}

void put(const fs::path& scratch, const Put& p) {
  const fs::path base = basemap_dir(scratch, p.root);
  // For {Home, Cartopy} this is 5 * 100 + 4 * 10 = 540, so its coastline becomes 541 and its land
  // 546.
  const int tag = p.root * 100 + p.folder * 10;
  if (p.folder == Counties) {
    marker_file(base / us_counties_folder / us_counties_file, tag + 1);
    return;
  }
  // The cartopy tree holds each layer at one resolution only: coast and borders at 10m, states at
  // 50m, and lakes, ocean and land at 110m. The files are split between physical and cultural
  // subfolders.
  if (p.folder == Cartopy) {
    marker_file(base / "physical" / "ne_10m_coastline.shp", tag + Coast);
    marker_file(base / "physical" / natural_earth_file_name("110m", NaturalEarthLayer::Lakes), tag + Lakes);
    marker_file(base / "physical" / natural_earth_file_name("110m", NaturalEarthLayer::Ocean), tag + Ocean);
    marker_file(base / "physical" / natural_earth_file_name("110m", NaturalEarthLayer::Land), tag + Land);
    marker_file(base / "cultural" / "ne_10m_admin_0_boundary_lines_land.shp", tag + Borders);
    marker_file(base / "cultural" / "ne_50m_admin_1_states_provinces_lines.shp", tag + States);
    return;
  }
  const std::string res = p.folder == Ten ? "10m" : "110m";
  const fs::path dir = base / (p.folder == Ten ? natural_earth_10m_folder : natural_earth_110m_folder);
  // The folder is made before the fill is looked at, since EmptyFolder needs a folder that exists
  // but has no files in it.
  fs::create_directories(dir);
  if (p.fill == EmptyFolder) return;
  const std::pair<NaturalEarthLayer, int> layers[] = {
      {NaturalEarthLayer::Coastline, Coast},       {NaturalEarthLayer::Lakes, Lakes},
      {NaturalEarthLayer::BoundaryLines, Borders}, {NaturalEarthLayer::StatesProvincesLines, States},
      {NaturalEarthLayer::Ocean, Ocean},           {NaturalEarthLayer::Land, Land}};
  for (auto [layer, n] : layers) marker_file(dir / natural_earth_file_name(res, layer), tag + n);
  // Only the 110 m folder gets the countries file, which is why the country sets expect 127 even
  // when a 10 m folder is present.
  if (p.folder == Hundred) marker_file(dir / countries_110m_file, tag + Countries);
  // Runs after the loop so that it replaces the good lakes file. Three bytes are too few even for
  // a shapefile header, so the read has to fail.
  if (p.fill == CorruptLakes) write_bytes(dir / natural_earth_file_name(res, NaturalEarthLayer::Lakes), {1, 2, 3});
}

// Reads the marker back from the first point. An empty line gives -1, which no scratch file
// carries.
int marker_of(const GeoLine& line) { return line.empty() ? -1 : int(std::lround(line.front().first)); }

// Writes each set as role, markers and width, in the order returned: "coast:541+543+544/2" is one
// coast set of three lines with width 2. A set without lines still shows, as "coast:/2", and so
// differs from no sets at all, which is the empty string.
std::string summary(const std::vector<BasemapLineSet>& sets) {
  std::string s;
  for (const auto& set : sets) {
    if (!s.empty()) s += ' ';
    s += fmt::format("{}:", line_role_text(set.role));
    for (std::size_t i = 0; i < set.lines.size(); ++i) s += fmt::format("{}{}", i ? "+" : "", marker_of(set.lines[i]));
    s += fmt::format("/{}", set.width);
  }
  return s;
}

// The polygon form has no width and takes the marker from the first ring of each polygon, so a
// polygon must have at least one ring. "ocean:" is a set without polygons.
std::string summary(const std::vector<BasemapPolygonSet>& sets) {
  std::string s;
  for (const auto& set : sets) {
    if (!s.empty()) s += ' ';
    s += fmt::format("{}:", polygon_role_text(set.role));
    for (std::size_t i = 0; i < set.polygons.size(); ++i)
      s += fmt::format("{}{}", i ? "+" : "", marker_of(set.polygons[i].front()));
  }
  return s;
}

// One arrangement of folders and variables with the result expected from each view of the cache.
// The rows are filled by position, so a new member in the middle shifts the later ones in every
// row.
struct Row {
  const char* what;
  std::vector<Put> puts;
  std::vector<std::pair<const char*, Root>> env;  // variable and the root it names
  bool build_folders = false;                     // the checkout is the recorded build root
  const char* found_10m;                          // root label of "natural_earth_10m", "" for none
  const char* cartopy;                            // root label of the cartopy folder, "" for none
  // From here on nullptr leaves a view unchecked, while "" demands that it returns no sets. The
  // two labels above are compared in every row.
  const char* detailed;
  const char* standard;
  const char* light;
  const char* physical;
  const char* standard_polygons;
  const char* countries;
};

// Turns a found path into the name of its root, so that rows need not know the scratch location.
// None of the base folders is a prefix of another, so at most one can match. A path outside all of
// them gives "elsewhere", which no row expects.
const char* label(const fs::path& scratch, const std::optional<fs::path>& found) {
  if (!found) return "";
  for (Root r : {Companion, Checkout, Bm, Assets, Home, Profile}) {
    const auto base = basemap_dir(scratch, r).string();
    if (found->string().starts_with(base)) {
      // Indexed by the Root value, with slot 0 unused because the enum starts at 1. A new root
      // needs its name at the matching index.
      static const char* names[] = {"", "bm", "assets", "checkout", "companion", "home", "profile"};
      return names[r];
    }
  }
  return "elsewhere";
}

constexpr const char* full_10m_lines = "lake:112/1 state:114/1 international:113/1 coast:111/2";
constexpr const char* full_110m_standard = "lake:122/1 state:124/2 international:123/2 coast:121/2";
constexpr const char* full_110m_light = "lake:122/1 international:123/2 coast:121/2";
// From cartopy the coastline, borders and states arrive merged in a single coast set, unlike the
// Natural Earth folders, which give each role a set of its own.
constexpr const char* cartopy_detailed = "coast:541+543+544/2";
constexpr const char* cartopy_wide = "coast:541+543+544/1";

TEST(Basemap, FolderSearchAndFallbacks) {
  // Together the rows fix the fallback order. With both Natural Earth folders present, the
  // detailed lines come from 10 m (11x) and the standard and light lines from 110 m (12x); with
  // only 110 m, the detailed view falls back to it. Counties alone do not keep the search from
  // going on to cartopy. An existing but empty 10 m folder does count as found: the standard view
  // then returns no sets instead of an empty coast set.
  const Row rows[] = {
      {"nothing anywhere", {}, {}, false, "", "", "coast:/2", "coast:/1", "coast:/1", "", "ocean:", "ocean:"},
      {"only the cartopy folder, through HOME",
       {{Home, Cartopy}},
       {{"HOME", Home}},
       false,
       "",
       "home",
       cartopy_detailed,
       cartopy_wide,
       cartopy_wide,
       "ocean:545 land:546 lake:542",
       "ocean:545 land:546",
       "ocean:545 land:546"},
      {"USERPROFILE without the cartopy folder hides HOME's",
       {{Home, Cartopy}},
       {{"HOME", Home}, {"USERPROFILE", Profile}},
       false,
       "",
       "",
       "coast:/2",
       "coast:/1",
       "coast:/1",
       "",
       "ocean:",
       "ocean:"},
      {"USERPROFILE comes before HOME",
       {{Profile, Cartopy}, {Home, Cartopy}},
       {{"HOME", Home}, {"USERPROFILE", Profile}},
       false,
       "",
       "profile",
       "coast:641+643+644/2",
       nullptr,
       nullptr,
       "ocean:645 land:646 lake:642",
       nullptr,
       nullptr},
      {"an empty 10 m folder alone",
       {{Bm, Ten, EmptyFolder}},
       {{"VELMOR_BASEMAP_DIR", Bm}},
       false,
       "bm",
       "",
       "coast:/2",
       "",
       "",
       "",
       "ocean:",
       "ocean:"},
      {"an empty 10 m folder beside the counties",
       {{Bm, Ten, EmptyFolder}, {Bm, Counties}},
       {{"VELMOR_BASEMAP_DIR", Bm}},
       false,
       "bm",
       "",
       "county:131/1",
       "",
       "",
       "",
       "ocean:",
       "ocean:"},
      {"both Natural Earth folders and the counties",
       {{Bm, Ten}, {Bm, Hundred}, {Bm, Counties}},
       {{"VELMOR_BASEMAP_DIR", Bm}},
       false,
       "bm",
       "",
       "county:131/1 lake:112/1 state:114/1 international:113/1 coast:111/2",
       full_110m_standard,
       full_110m_light,
       "ocean:115 land:116 lake:112",
       "ocean:115 land:116 lake:112",
       "land:127"},
      {"only the 110 m folder",
       {{Bm, Hundred}},
       {{"VELMOR_BASEMAP_DIR", Bm}},
       false,
       "",
       "",
       "lake:122/1 state:124/1 international:123/1 coast:121/2",
       full_110m_standard,
       full_110m_light,
       "ocean:125 land:126 lake:122",
       "land:127",
       "land:127"},
      {"a corrupt 10 m lakes file drops only the lakes",
       {{Bm, Ten, CorruptLakes}, {Bm, Hundred}, {Bm, Counties}},
       {{"VELMOR_BASEMAP_DIR", Bm}},
       false,
       "bm",
       "",
       "county:131/1 state:114/1 international:113/1 coast:111/2",
       full_110m_standard,
       full_110m_light,
       "ocean:115 land:116",
       "ocean:115 land:116",
       "land:127"},
      {"counties and cartopy, but no Natural Earth folder",
       {{Bm, Counties}, {Home, Cartopy}},
       {{"VELMOR_BASEMAP_DIR", Bm}, {"HOME", Home}},
       false,
       "",
       "home",
       cartopy_detailed,
       cartopy_wide,
       cartopy_wide,
       "ocean:545 land:546 lake:542",
       "ocean:545 land:546",
       "ocean:545 land:546"},
      {"VELMOR_BASEMAP_DIR wins over VELMOR_ASSETS_DIR",
       {{Bm, Ten}, {Assets, Ten}},
       {{"VELMOR_BASEMAP_DIR", Bm}, {"VELMOR_ASSETS_DIR", Assets}},
       false,
       "bm",
       "",
       full_10m_lines,
       nullptr,
       nullptr,
       "ocean:115 land:116 lake:112",
       nullptr,
       nullptr},
      {"VELMOR_BASEMAP_DIR without the name goes on to VELMOR_ASSETS_DIR",
       {{Bm, Counties}, {Assets, Ten}},
       {{"VELMOR_BASEMAP_DIR", Bm}, {"VELMOR_ASSETS_DIR", Assets}},
       false,
       "assets",
       "",
       "county:131/1 lake:212/1 state:214/1 international:213/1 coast:211/2",
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr},
      {"the checkout's assets when no variable is set",
       {{Checkout, Ten}, {Companion, Ten}},
       {},
       true,
       "checkout",
       "",
       "lake:312/1 state:314/1 international:313/1 coast:311/2",
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr},
      {"the companion checkout after the checkout",
       {{Companion, Ten}},
       {},
       true,
       "companion",
       "",
       "lake:412/1 state:414/1 international:413/1 coast:411/2",
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       nullptr},
      {"a variable naming a missing folder does not stop the search",
       {{Assets, Hundred}},
       {{"VELMOR_BASEMAP_DIR", Profile}, {"VELMOR_ASSETS_DIR", Assets}},
       false,
       "",
       "",
       "lake:222/1 state:224/1 international:223/1 coast:221/2",
       nullptr,
       nullptr,
       nullptr,
       "land:227",
       "land:227"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Made anew for each row, so the variables of one row are gone before the next one starts.
    EnvGuard env;
    ScratchDir scratch("basemap-search");
    const fs::path& s = scratch.path();
    for (const auto& p : row.puts) put(s, p);
    // Runs after the guard has cleared everything. A row may name a root for which it puts no
    // folder, which is how a variable pointing at a missing place is tested.
    for (const auto& [var, root] : row.env) ::setenv(var, root_dir(s, root).c_str(), 1);
    // The recorded source folder lies two levels below the checkout and is never created on disk;
    // the search has to reach the assets from its path alone. Rows without build folders pass an
    // empty path.
    const BasemapBuildFolders build{row.build_folders ? root_dir(s, Checkout) / "src" / "velmor" : fs::path(),
                                    "velmor-assets"};

    EXPECT_STREQ(label(s, find_basemap_file(natural_earth_10m_folder, build)), row.found_10m);
    EXPECT_STREQ(label(s, cartopy_natural_earth_dir()), row.cartopy);
    // A fresh cache for each row, because a filled cell keeps its sets and would answer with the
    // files of an earlier row.
    BasemapCache cache(build);
    auto check = [](const char* expected, const std::string& got, const char* which) {
      if (expected != nullptr) {
        EXPECT_EQ(got, expected) << which;
      }
    };
    check(row.detailed, summary(cache.detailed_line_sets(false)), "detailed");
    check(row.standard, summary(cache.standard_line_sets(false)), "standard");
    check(row.light, summary(cache.light_line_sets(false)), "light");
    check(row.physical, summary(cache.physical_polygon_sets(false)), "physical");
    check(row.standard_polygons, summary(cache.standard_polygon_sets(false)), "standard polygons");
    check(row.countries, summary(cache.country_polygon_sets(false)), "countries");
  }
}

// A scratch tree with the given folders, named by VELMOR_BASEMAP_DIR, and a
// cache of its own that searches no build folder.
struct BmTree {
  // Declared first, so the variables are cleared before the constructor body sets its own, and
  // restored last, after the cache and the scratch folder are gone.
  EnvGuard env;
  ScratchDir scratch{"basemap-tree"};
  BasemapCache cache{BasemapBuildFolders{}};
  // The cache member already exists when the files are written. That works because its sets are
  // read on the first request, not on construction.
  explicit BmTree(std::initializer_list<Put> puts) {
    for (const auto& p : puts) put(scratch.path(), p);
    ::setenv("VELMOR_BASEMAP_DIR", root_dir(scratch.path(), Bm).c_str(), 1);
  }
};

TEST(Basemap, LooksGiveTheirColoursAndWidths) {
  // There is no 110 m folder here and the guard hides any cartopy folder, so the standard and
  // light views draw on the 10 m files as well.
  BmTree tree{{Bm, Ten}, {Bm, Counties}};
  BasemapCache& cache = tree.cache;

  auto colours = [](const std::vector<BasemapLineSet>& sets) {
    std::vector<std::pair<Rgba, std::uint32_t>> out;
    for (const auto& s : sets) out.emplace_back(s.color, s.width);
    return out;
  };
  using C = std::vector<std::pair<Rgba, std::uint32_t>>;
  // The order is the drawing order of the detailed view: county, lake, state, international,
  // coast.
  EXPECT_EQ(colours(cache.detailed_line_sets(false)), (C{{pack_rgba(20, 24, 30, 255), 1},
                                                         {pack_rgba(118, 136, 154, 220), 1},
                                                         {pack_rgba(20, 24, 30, 255), 1},
                                                         {pack_rgba(74, 82, 96, 255), 1},
                                                         {pack_rgba(32, 40, 50, 255), 2}}));
  // The other look changes widths as well as colours: state and international lines grow from 1 to
  // 2.
  EXPECT_EQ(colours(cache.detailed_line_sets(true)), (C{{pack_rgba(164, 172, 184, 220), 1},
                                                        {pack_rgba(124, 138, 152, 255), 1},
                                                        {pack_rgba(20, 24, 30, 255), 2},
                                                        {pack_rgba(44, 50, 62, 255), 2},
                                                        {pack_rgba(24, 30, 40, 255), 2}}));
  // No county entry here, and the other lines are fainter than in the detailed view: the lake
  // colour is the same, but its alpha drops from 220 to 70.
  EXPECT_EQ(colours(cache.standard_line_sets(false)), (C{{pack_rgba(118, 136, 154, 70), 1},
                                                         {pack_rgba(20, 24, 30, 210), 2},
                                                         {pack_rgba(74, 82, 96, 155), 2},
                                                         {pack_rgba(32, 40, 50, 180), 2}}));
  // The light view leaves out the states too, so three entries remain: lake, international and
  // coast.
  EXPECT_EQ(colours(cache.light_line_sets(true)),
            (C{{pack_rgba(124, 138, 152, 42), 1}, {pack_rgba(44, 50, 62, 90), 2}, {pack_rgba(24, 30, 40, 115), 2}}));

  auto fills = [](const std::vector<BasemapPolygonSet>& sets) {
    std::vector<Rgba> out;
    for (const auto& s : sets) out.push_back(s.color);
    return out;
  };
  // Ocean, land and lake in that order; in this look the lakes share the colour of the ocean.
  EXPECT_EQ(fills(cache.physical_polygon_sets(false)),
            (std::vector<Rgba>{pack_rgba(224, 234, 242), pack_rgba(238, 237, 230), pack_rgba(224, 234, 242)}));
  // Here ocean and land are both white, and only the lakes keep a tint.
  EXPECT_EQ(fills(cache.physical_polygon_sets(true)),
            (std::vector<Rgba>{pack_rgba(255, 255, 255), pack_rgba(255, 255, 255), pack_rgba(240, 244, 248)}));
}

TEST(Basemap, CellsAreFilledOnceAndHandOutCopies) {
  BmTree tree{{Bm, Hundred}};
  BasemapCache& cache = tree.cache;

  auto first = cache.standard_line_sets(false);
  // An ASSERT, because the next lines index and shrink the vector and need sets to be there.
  ASSERT_EQ(summary(first), full_110m_standard);
  // Damages the returned sets on purpose. If the cache handed out its own storage, the second call
  // would show the loss.
  first[0].lines.clear();
  first.pop_back();
  fs::remove_all(root_dir(tree.scratch.path(), Bm));  // a second read would now find nothing
  EXPECT_EQ(summary(cache.standard_line_sets(false)), full_110m_standard);
  // The other look is a cell of its own, first filled now.
  EXPECT_EQ(summary(cache.standard_line_sets(true)), "coast:/1");
}

TEST(Basemap, ConcurrentFirstCallersShareOneFill) {
  BmTree tree{{Bm, Ten}, {Bm, Counties}};
  BasemapCache& cache = tree.cache;
  // Sized before the threads start, and each thread writes only its own element, so the results
  // need no lock.
  std::vector<std::string> seen(8);
  {
    // The inner block ends before the results are read, and the jthreads join there. Even and odd
    // indexes ask for different looks, so two cells are filled at the same time with four callers
    // each.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&, i] { seen[i] = summary(cache.detailed_line_sets(i % 2 == 0)); });
  }
  // Each caller must see a complete set for its own look. The two looks differ here only in the
  // width of the state and international lines, 2 against 1.
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], i % 2 == 0 ? "county:131/1 lake:112/1 state:114/2 international:113/2 coast:111/2"
                                  : "county:131/1 lake:112/1 state:114/1 international:113/1 coast:111/2")
        << i;
}

// The committed pack, found the way a build from this checkout finds it.
TEST(Basemap, CommittedPackIsFoundAndReads) {
  // Clears the search variables, so a basemap folder set up on the machine cannot stand in for the
  // one in the source tree.
  EnvGuard env;
  const auto ten = find_basemap_file(natural_earth_10m_folder);
  ASSERT_TRUE(ten);
  // Both sides are made canonical because the search may reach the folder by another spelling,
  // through a link or a parent step.
  EXPECT_EQ(fs::canonical(*ten),
            fs::canonical(fs::path(VELMOR_SOURCE_DIR) / "assets" / "basemap" / "natural_earth_10m"));

  BasemapCache cache;
  auto roles = [](const auto& sets) {
    std::string s;
    for (const auto& set : sets) {
      // One lambda serves both kinds of set. The branch that does not fit is dropped at compile
      // time, which is needed because a polygon set has no lines member.
      if constexpr (requires { set.lines; }) {
        EXPECT_FALSE(set.lines.empty());
        s += std::string(line_role_text(set.role)) + " ";
      } else {
        EXPECT_FALSE(set.polygons.empty());
        s += std::string(polygon_role_text(set.role)) + " ";
      }
    }
    return s;
  };
  // No lakes in the pack: those sets are simply absent.
  EXPECT_EQ(roles(cache.detailed_line_sets(false)), "county state international coast ");
  EXPECT_EQ(roles(cache.standard_line_sets(false)), "state international coast ");
  EXPECT_EQ(roles(cache.light_line_sets(false)), "international coast ");
  EXPECT_EQ(roles(cache.physical_polygon_sets(false)), "ocean land ");
  const auto countries = cache.country_polygon_sets(false);
  // The roles text must match before element 0 is used below. Each role is followed by a space,
  // hence the one at the end of the expected text.
  ASSERT_EQ(roles(countries), "land ");
  EXPECT_EQ(countries[0].polygons.size(), 177u);
  for (const auto& set : cache.detailed_line_sets(false))
    for (const auto& line : set.lines)
      for (const auto& [lon, lat] : line) {
        // Stops at the first point out of range; an EXPECT would report every bad point of a large
        // file.
        ASSERT_TRUE(lon >= -180.0 && lon <= 180.0 && lat >= -90.0 && lat <= 90.0) << lon << " " << lat;
      }

  // The countries' attribute table, as the country domains will read it.
  const fs::path shp = *find_basemap_file(natural_earth_110m_folder) / countries_110m_file;
  auto table = DbfTable::open(dbf_path_beside(shp));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->code_page(), "UTF-8");
  // The same count as the country polygons above, one attribute record for each shape.
  ASSERT_EQ(table->record_count(), 177u);
  std::map<std::string, std::vector<std::string>> by_a3;
  for (std::size_t i = 0; i < table->record_count(); ++i) {
    auto rec = table->record(i);
    ASSERT_TRUE(rec);
    std::vector<std::string> v;
    for (const char* f : {"ISO_A2", "ADM0_A3", "NAME", "ADMIN", "CONTINENT"})
      v.emplace_back(rec->text(f).value_or("?"));
    // Assignment lets a later record replace an earlier one with the same code, and the check on
    // "-99" depends on that. The values keep the order of the field list, with "?" for a missing
    // one so that the indexes below stay aligned: 1 is ADM0_A3, 2 is NAME, 3 is ADMIN.
    by_a3[std::string(rec->text("ISO_A3").value_or("?"))] = v;
  }
  EXPECT_EQ(by_a3["USA"], (std::vector<std::string>{"US", "USA", "United States of America", "United States of America",
                                                    "North America"}));
  EXPECT_EQ(by_a3["COD"][3], "Democratic Republic of the Congo");
  // A name with a letter outside ASCII, which matches only if the text comes out as UTF-8.
  EXPECT_EQ(by_a3["CIV"][2], "Côte d'Ivoire");
  EXPECT_EQ(by_a3["-99"][1], "KOS");  // the last of the three without an ISO code
}

}  // namespace
}  // namespace velmor::render
