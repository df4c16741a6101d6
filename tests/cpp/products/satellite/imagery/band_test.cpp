/*
 * Checks how one satellite band becomes a picture, along two paths. One turns a band's colour
 * table into a stepped scale and puts it in a map request that the map renderer draws; the other
 * colours raw values directly and writes a PNG at the requested size. Both start from the same
 * stops, so the table tests come first and the later tests build on them. Tests that open real
 * satellite files begin with VELMOR_NEED_GOES_WORLD, while the rest use literal values or paths
 * that do not exist.
 */
#include "velmor/products/satellite/imagery/band.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "../goes_world.hpp"
#include "velmor/render/map/render_map.hpp"
#include "velmor/render/map/style.hpp"
#include "velmor/render/map/text_boxes.hpp"

namespace velmor::products {
namespace {

using testing::as_values;
using testing::goes_world_dir;
using testing::look_dir;
using testing::run_support_script;
using testing::world_file;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
Rgb rgb(render::Rgba c) { return {render::red_of(c), render::green_of(c), render::blue_of(c)}; }
void PrintTo(const Rgb& c, std::ostream* os) { *os << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

// Goes through the same table and stop conversion that a map request must use, so RequestOfABand
// can compare a whole scale with this result instead of repeating its numbers.
render::ColorScale band_scale(std::uint8_t band) {
  const BandColorTable t = abi_band_color_table(band);
  return color_scale_from_stops(t.start, t.end, t.step, t.stops);
}

TEST(BandColorTables, LevelCountsPerBand) {
  // Reflectance bands 1 to 6 have 82 levels: 0 to 1 in steps of 0.0125 gives 81, and the end value
  // is then added once more.
  const std::vector<std::pair<std::uint8_t, std::size_t>> counts = {
      {1, 82}, {2, 82},  {3, 82},  {4, 82},  {5, 82},  {6, 82},  {7, 96},  {8, 85},
      {9, 89}, {10, 91}, {11, 93}, {12, 88}, {13, 95}, {14, 96}, {15, 96}, {16, 86},
  };
  for (const auto& [band, levels] : counts) {
    const render::ColorScale s = band_scale(band);
    EXPECT_EQ(s.levels.size(), levels) << int(band);
    // A colour fills the gap between two neighbouring levels, so there is one colour fewer than
    // there are levels.
    EXPECT_EQ(s.colors.size(), levels - 1) << int(band);
    EXPECT_EQ(s.extend, render::Extend::Both);
    EXPECT_FALSE(s.mask_below);
    for (render::Rgba c : s.colors) EXPECT_EQ(render::alpha_of(c), 255);
  }
}

TEST(BandColorTables, ReflectanceLevelsFollowTheRunningSum) {
  const render::ColorScale s = band_scale(2);
  EXPECT_EQ(std::vector<double>(s.levels.begin(), s.levels.begin() + 4), (std::vector<double>{0, 0.013, 0.025, 0.038}));
  // 47 steps of 0.0125 accumulate to just below 0.5875: its level rounds down.
  EXPECT_EQ(s.levels[47], 0.587);
  // Level 79 is 0.9875 and rounds down to 0.987; level 80 is 1, and the appended end repeats it as
  // level 81.
  EXPECT_EQ(std::vector<double>(s.levels.end() - 3, s.levels.end()), (std::vector<double>{0.987, 1, 1}));
  EXPECT_EQ(rgb(s.colors[0]), (Rgb{4, 6, 9}));
  EXPECT_EQ(rgb(s.colors[1]), (Rgb{5, 8, 11}));
  EXPECT_EQ(s.levels[40], 0.5);
  EXPECT_EQ(s.levels[41], 0.513);
  // Colour 40 belongs to the gap from level 40 to level 41, that is 0.5 to 0.513.
  EXPECT_EQ(rgb(s.colors[40]), (Rgb{103, 112, 122}));
  const std::size_t n = s.colors.size();
  EXPECT_EQ(rgb(s.colors[n - 3]), (Rgb{247, 249, 250}));
  EXPECT_EQ(rgb(s.colors[n - 2]), (Rgb{250, 251, 253}));
  EXPECT_EQ(rgb(s.colors[n - 1]), (Rgb{252, 253, 254}));
}

TEST(BandColorTables, InfraredEnds) {
  const render::ColorScale b13 = band_scale(13);
  EXPECT_EQ(b13.levels[0], 188);
  EXPECT_EQ(b13.levels[1], 189.5);
  EXPECT_EQ(rgb(b13.colors[0]), (Rgb{253, 254, 255}));
  EXPECT_EQ(rgb(b13.colors[1]), (Rgb{249, 252, 255}));
  // Band 13 climbs by 1.5 K, so level 93 is 188 + 93 * 1.5 = 327.5, the last one before the
  // closing level.
  EXPECT_EQ(b13.levels[b13.levels.size() - 2], 327.5);
  EXPECT_EQ(rgb(b13.colors.back()), (Rgb{4, 4, 4}));
  const render::ColorScale b7 = band_scale(7);
  EXPECT_EQ(rgb(b7.colors.front()), (Rgb{6, 10, 20}));
  EXPECT_EQ(rgb(b7.colors.back()), (Rgb{255, 254, 250}));
  const render::ColorScale b11 = band_scale(11), b12 = band_scale(12);
  // The closing level is the table's end, so the last gap need not match between bands: it is 0.5
  // K for band 11 and 1 K for band 12.
  EXPECT_EQ(std::vector<double>(b11.levels.end() - 2, b11.levels.end()), (std::vector<double>{324.5, 325}));
  EXPECT_EQ(std::vector<double>(b12.levels.end() - 2, b12.levels.end()), (std::vector<double>{319, 320}));
}

TEST(BandColorTables, NativeInfraredRampIsTheBand13Table) {
  const auto ramp = native_ir_ramp();
  const auto b13 = abi_band_color_table(13).stops;
  ASSERT_EQ(ramp.size(), 10u);
  // Comparing the addresses shows that both are views of one table, not equal copies, so a change
  // to the band 13 stops reaches the native images too.
  EXPECT_EQ(ramp.data(), b13.data());
  EXPECT_EQ(ramp[3].value, 230);
  EXPECT_EQ(rgb(ramp[3].color), (Rgb{83, 146, 202}));
}

TEST(BandColorTables, NativeColours) {
  struct Case {
    std::uint8_t band;
    float value;
    Rgb want;
  };
  // Native colours follow the value itself, not the gaps of the stepped scale: 188 K is pure white
  // here, while the first band 13 gap is (253, 254, 255). Values past either end take the end
  // colour, so 100 K equals 188 K. Reflectance becomes a grey byte, where 0.5 * 255 = 127.5 rounds
  // up to 128.
  const std::vector<Case> cases = {
      {13, 188.0f, {255, 255, 255}}, {13, 195.0f, {237, 247, 255}}, {13, 330.0f, {4, 4, 4}},
      {13, 328.0f, {4, 4, 4}},       {13, 100.0f, {255, 255, 255}}, {13, 288.0f, {72, 72, 72}},
      {7, 202.0f, {218, 239, 254}},  {13, NAN, {0, 0, 0}},          {13, INFINITY, {0, 0, 0}},
      {2, 1.3f, {255, 255, 255}},    {2, -0.2f, {0, 0, 0}},         {2, 0.5f, {128, 128, 128}},
      {2, NAN, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const render::Rgba px = native_band_color(c.band, c.value);
    EXPECT_EQ(rgb(px), c.want) << int(c.band) << " " << c.value;
    // NaN and infinity give opaque black, so this holds for them as well; native_pixel_rgba
    // differs and makes a NaN pixel transparent.
    EXPECT_EQ(render::alpha_of(px), 255);
  }
}

// An east edge smaller than the west one means the span crosses the date line, so it counts 360
// degrees further on: for 10 to 5 the middle of 10 and 365 is 187.5, which is reported as -172.5.
TEST(BandMap, CentralLongitude) {
  EXPECT_EQ(band_central_longitude(-100, -60), -80);
  EXPECT_EQ(band_central_longitude(170, -170), 180);
  EXPECT_EQ(band_central_longitude(-180, 180), 180);
  EXPECT_EQ(band_central_longitude(10, 5), -172.5);
}

TEST(BandMap, BandOutOfRangeFailsBeforeAnyFileIsOpened) {
  // 0 and 17 lie just outside the valid 1 to 16. Since the path does not exist either, getting the
  // channel message proves that the band is checked first.
  for (std::uint8_t band : {0, 17}) {
    AbiBandRequest r;
    r.path = "/nonexistent/file.nc";
    r.band = band;
    auto map = render_abi_band(r);
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().message(), "GOES ABI channel out of range: " + std::to_string(band));
  }
}

// Bounds run west, east, south, north. The band goes into both the file name, padded to two
// digits, and the request, and the two have to agree.
AbiBandRequest plains(std::uint8_t band) {
  AbiBandRequest r;
  r.path = world_file({fmt::format("CMIPC-M6C{:02}_G16", band)});
  r.domain_label = "Plains";
  r.bounds = {-105, -90, 45, 30};  // south and north given the wrong way round
  r.width = 1400;
  r.height = 1100;
  r.band = band;
  return r;
}

TEST(BandMap, RequestOfABand) {
  VELMOR_NEED_GOES_WORLD();
  auto map = render_abi_band(plains(7));
  ASSERT_TRUE(map) << map.error().message();
  EXPECT_EQ(map->field.name, "goes_abi_band_07");
  EXPECT_EQ(map->field.units, "K");
  EXPECT_EQ(map->title, "Band 7");
  EXPECT_EQ(map->subtitle_left, "Plains | 2023-07-01 18:01Z");
  EXPECT_EQ(map->subtitle_right, "G16 ABI-L2-CMIPC");
  EXPECT_FALSE(map->subtitle_center);
  EXPECT_TRUE(map->colorbar);
  // The scale is a variant, so std::get throws if the map holds some other kind of scale.
  EXPECT_EQ(std::get<render::ColorScale>(map->scale), band_scale(7));
  EXPECT_EQ(map->width, 1400u);
  EXPECT_EQ(map->fill_subdivisions, 4u);
  EXPECT_EQ(map->fill_min_levels, 6u);
  EXPECT_EQ(map->color_subdivisions, 16u);
  EXPECT_TRUE(map->projected_domain);
  EXPECT_FALSE(map->rgba_grid);
  ASSERT_EQ(map->field.values.size(), map->field.grid.nx() * map->field.grid.ny());
}

TEST(BandMap, MissingFileKeepsTheReaderError) {
  AbiBandRequest r;
  // The name itself is well formed, so the failure can only come from opening the file, and its
  // kind must stay distinct from InvalidData.
  r.path = "/nonexistent/OR_ABI-L2-CMIPC-M6C13_G16_s20231821801171_e20231821803544_c20231821804012.nc";
  r.band = 13;
  auto map = render_abi_band(r);
  ASSERT_FALSE(map);
  EXPECT_NE(map.error().kind(), GoesError::Kind::InvalidData);
}

// Band 2 and band 13 over the Pacific Southwest, drawn; kept in VELMOR_LOOK_DIR when set.
TEST(BandMap, RendersToPng) {
  VELMOR_NEED_GOES_WORLD();
  const std::filesystem::path dir = look_dir();
  for (std::uint8_t band : {2, 13}) {
    AbiBandRequest r = plains(band);
    r.domain_label = "Pacific Southwest";
    r.bounds = {-125, -112, 31, 43};
    auto map = render_abi_band(r);
    ASSERT_TRUE(map) << map.error().message();
    const auto path = dir / fmt::format("band_{:02}.png", band);
    // The watch has to exist before the map is drawn in order to record its texts. A new one for
    // each band keeps the count at one canvas.
    render::TextBoxWatch watch;
    auto png = render::render_map_png(*map, path, render::PngCompression::Fast, render::PlotStyle::Baseline);
    ASSERT_TRUE(png) << png.error().message();
    EXPECT_GT(png->byte_count, 10000u);
    // The frame's scan line stands in the subtitle row, whole: the domain and the scan time.
    const auto canvases = watch.canvases();
    ASSERT_EQ(canvases.size(), 1u);
    // Counts subtitles that hold both the label and the Z of the scan time, so a line that was cut
    // short or drawn twice fails.
    std::size_t scan_lines = 0;
    for (const render::TakenText& t : canvases[0])
      scan_lines += t.kind == render::TextKind::Subtitle && t.text.starts_with("Pacific Southwest | ") &&
                            t.text.find('Z') != std::string::npos
                        ? 1
                        : 0;
    EXPECT_EQ(scan_lines, 1u);
  }
}

// Width and height are the requested size; a zero is allowed and yields an image one pixel wide or
// high.
struct NativeCase {
  std::string file;
  std::uint8_t band;
  std::uint32_t width, height;
};

TEST(NativeBandImage, MatchesNumpyThroughPillow) {
  VELMOR_NEED_GOES_WORLD();
  const std::vector<NativeCase> cases = {
      {world_file({"CMIPF-M6C13_G16"}), 13, 1400, 1100},
      {world_file({"CMIPF-M6C02_G16"}), 2, 500, 500},
      {world_file({"CMIPC-M6C13_G16"}), 13, 300, 700},
      {world_file({"CMIPF-M6C13_G16"}), 13, 0, 1100},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const NativeCase& c = cases[i];
    const auto out = look_dir() / fmt::format("native_{}.png", i);
    auto done = render_native_band_image(c.file, c.band, c.width, c.height, render::PngCompression::Fast, out);
    ASSERT_TRUE(done) << done.error().message();
    // The script recomputes the picture from the same file and returns four numbers: width,
    // height, how many pixels differ and the largest difference.
    const auto got = as_values<std::int64_t>(
        run_support_script("goes_imagery_oracles.py", {"native", c.file, std::to_string(c.band), out.string()}), 0, 4);
    EXPECT_EQ(got[0], std::max<std::uint32_t>(c.width, 1)) << i;
    EXPECT_EQ(got[1], std::max<std::uint32_t>(c.height, 1)) << i;
    EXPECT_EQ(got[2], 0) << "pixels that differ, case " << i << ", largest difference " << got[3];
  }
}

// The canvas would hold 10 billion pixels. The Render kind, rather than a reader error for the
// absent file, shows that the size is refused first.
TEST(NativeBandImage, RefusesAHugeCanvasBeforeReading) {
  auto done = render_native_band_image("/nonexistent.nc", 13, 100000, 100000, render::PngCompression::Fast,
                                       "/nonexistent/out.png");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), GoesError::Kind::Render);
  EXPECT_FALSE(std::filesystem::exists("/nonexistent/out.png"));
}

TEST(NativeBandImage, UnreadableFileWritesNothing) {
  VELMOR_NEED_GOES_WORLD();
  // The output folder exists here, so a missing PNG is due to the failed read and not to an
  // unwritable path.
  const auto out = goes_world_dir() / "never.png";
  auto done = render_native_band_image((goes_world_dir() / "missing.nc").string(), 13, 100, 100,
                                       render::PngCompression::Fast, out);
  ASSERT_FALSE(done);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace velmor::products
