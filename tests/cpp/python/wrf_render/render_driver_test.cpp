// The pieces of the projected map render that Python does not see one by one: the overlay's
// near-white clearing and source-over composite, the PNG file write, and the layer builders.
#include "velmor/python/wrf_render/render_driver.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "velmor/python/wrf_render/map_layers.hpp"
#include "velmor/render/raster/png.hpp"

namespace velmor::python {
namespace {

using render::pack_rgba;
using render::RgbaCanvas;

// The folder name joins the process id and the running test's name, so parallel test processes and
// different tests do not share files. gtest has no current test outside a test body, so create a
// TempDir inside one.
struct TempDir {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("velmor_render_driver_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { std::filesystem::create_directories(path); }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(ProjectedRender, ClearNearWhiteByDistanceSum) {
  RgbaCanvas c(4, 1);
  // The sum adds up how far the three colour channels fall short of 255: here 0 + 0 + 6. The next
  // pixel reaches 7 and must survive, which pins the cut-off; the third spreads the same 6 as 2 +
  // 2 + 2.
  c.set_pixel(0, 0, pack_rgba(255, 255, 249, 17));   // sum 6
  c.set_pixel(1, 0, pack_rgba(255, 255, 248, 200));  // sum 7
  c.set_pixel(2, 0, pack_rgba(253, 253, 253, 0));    // sum 6, alpha does not count
  c.set_pixel(3, 0, pack_rgba(10, 20, 30, 255));
  clear_near_white(c);
  // A cleared pixel loses its colour and its alpha together: the 17 is gone too.
  EXPECT_EQ(c.pixel(0, 0), 0u);
  EXPECT_EQ(c.pixel(1, 0), pack_rgba(255, 255, 248, 200));
  EXPECT_EQ(c.pixel(2, 0), 0u);
  EXPECT_EQ(c.pixel(3, 0), pack_rgba(10, 20, 30, 255));
}

TEST(ProjectedRender, CompositeOverHandValues) {
  // The last row's alpha comes from the exact 128/255 = 0.502: 0.502 * 0.498 + 0.502 = 0.752, and
  // times 255 that is about 191.75, so 192.
  struct Case {
    render::Rgba base, over, want;
  } cases[] = {
      {pack_rgba(10, 20, 30, 255), pack_rgba(200, 100, 50, 255), pack_rgba(200, 100, 50, 255)},  // opaque wins
      {pack_rgba(10, 20, 30, 255), pack_rgba(200, 100, 50, 0), pack_rgba(10, 20, 30, 255)},      // clear: base kept
      // a = 0.5 (128/255), over opaque black: 200 * 128/255 = 100.39 -> 100
      {pack_rgba(0, 0, 0, 255), pack_rgba(200, 100, 50, 128), pack_rgba(100, 50, 25, 255)},
      // over a transparent base the overlay colour stays and its alpha is kept
      {pack_rgba(9, 9, 9, 0), pack_rgba(200, 100, 50, 128), pack_rgba(200, 100, 50, 128)},
      // half over half: t = 0.5 * 0.5 + 0.5 = 0.75 -> alpha 191; red (1 * .5 + 0) / .75 = 170
      {pack_rgba(0, 0, 0, 128), pack_rgba(255, 0, 0, 128), pack_rgba(170, 0, 0, 192)},
  };
  for (const Case& c : cases) {
    // New canvases for each case, because composite_over writes its result into its first
    // argument.
    RgbaCanvas base(1, 1, c.base), over(1, 1, c.over);
    composite_over(base, over);
    EXPECT_EQ(base.pixel(0, 0), c.want) << std::hex << c.base << " " << c.over;
  }
  // Only the common top-left area is touched.
  RgbaCanvas base(3, 2, pack_rgba(1, 2, 3)), over(2, 3, pack_rgba(9, 9, 9));
  // A 3x2 base and a 2x3 overlay share 2x2 pixels. Pixel (1, 1) is the last shared one; column 2
  // has no overlay pixel and keeps the base.
  composite_over(base, over);
  EXPECT_EQ(base.pixel(1, 1), pack_rgba(9, 9, 9));
  EXPECT_EQ(base.pixel(2, 0), pack_rgba(1, 2, 3));
}

// A file that cannot be opened gives an empty vector, not an error, so a caller has to check the
// size or compare with bytes known to be there.
std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// ASSERT_TRUE leaves only this function, so the caller goes on after a failed encode. The
// temporary stream closes at the end of its statement, so another process can read the file on
// return.
void write_png(const std::filesystem::path& p, const RgbaCanvas& c) {
  auto png = render::encode_png(c, render::PngCompression::Fast);
  ASSERT_TRUE(png);
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->bytes.data()), std::streamsize(png->bytes.size()));
}

// Pillow's alpha_composite as the peer, over every pairing of a spread of colours and alphas.
TEST(ProjectedRender, CompositeOverAgreesWithPillowWithinOne) {
  // Tested before the folder is made, so a skip leaves nothing on disk.
  if (std::system("python3 -c 'import PIL' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 with Pillow";
  TempDir dir;
  const std::uint8_t levels[] = {0, 1, 37, 128, 200, 254, 255};
  RgbaCanvas base(49, 49), over(49, 49);
  for (std::uint32_t y = 0; y < 49; ++y)
    for (std::uint32_t x = 0; x < 49; ++x) {
      // The base alpha follows x and the overlay alpha follows y, so each 7x7 block holds all 49
      // pairings of the seven levels. With x and y at most 48, the colours stay within 0 to 255
      // and do not wrap.
      base.set_pixel(x, y, pack_rgba(std::uint8_t(x * 5), std::uint8_t(255 - y * 5), 90, levels[x % 7]));
      over.set_pixel(x, y, pack_rgba(std::uint8_t(y * 5), 30, std::uint8_t(x * 3), levels[y % 7]));
    }
  // Both inputs must be on disk before composite_over runs, since it overwrites base.
  write_png(dir.path / "b.png", base);
  write_png(dir.path / "o.png", over);
  const std::string cmd = "cd '" + dir.path.string() +
                          "' && python3 -c \"from PIL import Image; "
                          "open('r.rgba', 'wb').write(Image.alpha_composite(Image.open('b.png'), "
                          "Image.open('o.png')).tobytes())\"";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto peer = read_file(dir.path / "r.rgba");
  composite_over(base, over);
  // Guards the loop below, which indexes both buffers by the peer's size: 49 * 49 * 4 = 9604
  // bytes.
  ASSERT_EQ(peer.size(), base.pixels.size());
  for (std::size_t i = 0; i < peer.size(); ++i) {
    // Setting the two low bits of a byte index gives the alpha byte of its pixel: 4, 5, 6 and 7
    // all lead to 7. The pixel is skipped only if both results are fully transparent.
    const bool transparent = peer[i | 3] == 0 && base.pixels[i | 3] == 0;
    if (transparent) continue;  // colour of a fully transparent result is arbitrary
    EXPECT_LE(std::abs(int(peer[i]) - int(base.pixels[i])), 1) << "byte " << i;
  }
}

TEST(ProjectedRender, PngWriteCreatesFoldersAndLeavesOldFileOnFailure) {
  TempDir dir;
  const auto path = dir.path / "out" / "maps" / "t2.png";
  RgbaCanvas c(5, 3, pack_rgba(1, 2, 3, 0));
  ASSERT_TRUE(write_projected_map_png(path, c));
  auto bytes = read_file(path);
  // A PNG signature alone takes 8 bytes, so the file must hold more than that.
  ASSERT_GT(bytes.size(), 8u);
  RgbaCanvas empty(0, 3);
  auto failed = write_projected_map_png(path, empty);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Zero width not allowed");
  EXPECT_EQ(read_file(path), bytes);
  RgbaCanvas short_buffer(4, 4);
  // The size stays 4x4, which needs 4 * 4 * 4 = 64 bytes, while the buffer loses one pixel.
  short_buffer.pixels.resize(60);
  failed = write_projected_map_png(path, short_buffer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Invalid buffer length: expected 64 got 60 for 4x4 image");
  EXPECT_EQ(failed.error().kind, HandlerError::Kind::Runtime);
  EXPECT_EQ(read_file(path), bytes);
  // A folder at the path: the system's refusal.
  std::filesystem::create_directories(dir.path / "folder");
  EXPECT_FALSE(write_projected_map_png(dir.path / "folder", c));
}

// Two rows of three points, row by row; the grid takes the column count first. nan_at is a switch
// and not an index: any non-zero value puts the NaN at index 1.
core::LatLonGrid grid_2x3(float nan_at = 0) {
  std::vector<float> lat = {30, 30, 30, 31, 31, 31}, lon = {-100, -99, -98, -100, -99, -98};
  if (nan_at != 0) lat[1] = std::numeric_limits<float>::quiet_NaN();
  return *core::new_lat_lon_grid(3, 2, lat, lon);
}

TEST(ProjectedRender, LayerBuildersDefaultsNamesAndMismatches) {
  RenderSpec spec;
  spec.product_key = "t2";
  spec.field_units = "K";
  const core::LatLonGrid grid = grid_2x3();
  auto base = new_projected_map_field("t2", "K", grid, std::vector<float>(6, 1.0f));
  ASSERT_TRUE(base);
  render::MapRenderRequest request = render::new_map_render_request(*base);
  const std::vector<double> values(6, 2.0);

  // No contour spec is set yet, and that is a Value error; barbs without a spec get defaults
  // further down.
  auto no_spec = add_projected_contours(request, grid, spec, values);
  ASSERT_FALSE(no_spec);
  EXPECT_EQ(no_spec.error().kind, HandlerError::Kind::Value);
  EXPECT_EQ(no_spec.error().message, "Contour field provided without contour spec");

  // Levels are out of order on purpose of the check: the layer must keep them as given. With no
  // style, the line is black and one pixel wide.
  spec.contour = ContourSpec{{3.0, 1.0, 2.0}, std::nullopt};
  ASSERT_TRUE(add_projected_contours(request, grid, spec, values));
  ASSERT_EQ(request.contours.size(), 1u);
  EXPECT_EQ(request.contours[0].levels, (std::vector<double>{3.0, 1.0, 2.0}));
  EXPECT_EQ(request.contours[0].style.color, pack_rgba(0, 0, 0, 255));
  EXPECT_EQ(request.contours[0].style.width, 1u);

  ASSERT_TRUE(add_projected_wind_barbs(request, grid, spec, values, values));
  ASSERT_EQ(request.wind_barbs.size(), 1u);
  // Read this reference before the next barb layer is added, as growing the list may move its
  // elements.
  const render::WindBarbStyle& barbs = request.wind_barbs[0].style;
  EXPECT_EQ(barbs.stride_x, 8u);
  EXPECT_EQ(barbs.stride_y, 8u);
  EXPECT_EQ(barbs.length_px, 20.0);
  EXPECT_EQ(barbs.color, pack_rgba(0, 0, 0, 255));
  // A stride of 0 is raised to 1 on the way into the request.
  spec.wind_barbs = WindBarbStyle{0, 0, Color{1, 2, 3, 4}, 2, 9.0};
  ASSERT_TRUE(add_projected_wind_barbs(request, grid, spec, values, values));
  EXPECT_EQ(request.wind_barbs[1].style.stride_x, 1u);

  // Five u values for 3 * 2 = 6 points; the message gives the grid's shape, not the length found.
  auto short_values = add_projected_wind_barbs(request, grid, spec, std::vector<double>(5), values);
  ASSERT_FALSE(short_values);
  EXPECT_EQ(short_values.error().message, "invalid grid shape: nx=3, ny=2");

  // A grid with a NaN coordinate matches no grid, so every layer on it is refused by name.
  const core::LatLonGrid nan_grid = grid_2x3(1);
  // NaN compares unequal even to itself, so one such coordinate is enough for a mismatch.
  auto contour_mismatch = add_projected_contours(request, nan_grid, spec, values);
  ASSERT_FALSE(contour_mismatch);
  EXPECT_EQ(contour_mismatch.error().kind, HandlerError::Kind::Runtime);
  EXPECT_EQ(contour_mismatch.error().message, "render request overlay grid does not match base field grid for contour");
  // Both components share the grid, and the refusal names u.
  auto barb_mismatch = add_projected_wind_barbs(request, nan_grid, spec, values, values);
  ASSERT_FALSE(barb_mismatch);
  EXPECT_EQ(barb_mismatch.error().message,
            "render request overlay grid does not match base field grid for wind_barb_u");
  // The refused calls added nothing: one contour and two barb layers are from the calls that
  // succeeded.
  EXPECT_EQ(request.contours.size(), 1u);
  EXPECT_EQ(request.wind_barbs.size(), 2u);

  auto u = new_wind_component_field("t2 Wind U", grid, std::vector<float>(6));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->units, "kt");
}

TEST(ProjectedRender, OverlayRequestSharesTheBaseLayout) {
  RenderSpec spec;
  spec.product_key = "t2";
  spec.field_units = "K";
  spec.surface.title = "Title";
  spec.surface.width = 640;
  // The overlay has no visual mode of its own, so the request must fall back to OverlayAnalysis.
  spec.overlay =
      OverlaySpec{PaletteScale{render::PaletteName::Precip, {1.0, 2.0}, render::Extend::Max, 0.5}, std::nullopt};
  ProjectedGeometry g;
  g.x = {0, 1, 2, 0, 1, 2};
  g.y = {0, 0, 0, 1, 1, 1};
  g.padded = {0, 2, 0, 1};
  auto r = build_overlay_fill_request(spec, grid_2x3(), std::vector<float>(6, 1.0f), g);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->field.name, "t2 Overlay");
  EXPECT_EQ(r->title, "Title");
  EXPECT_FALSE(r->subtitle_left);
  EXPECT_TRUE(r->colorbar);
  EXPECT_EQ(r->width, 640u);
  // Only the width was set, so this is the default height.
  EXPECT_EQ(r->height, 850u);
  // A background of 0 is fully transparent, so where nothing is drawn a composite keeps the base
  // map.
  EXPECT_EQ(r->background, 0u);
  EXPECT_EQ(r->visual_mode, render::VisualMode::OverlayAnalysis);
  EXPECT_TRUE(r->domain_frame);
  ASSERT_TRUE(r->projected_domain);
  EXPECT_EQ(r->projected_domain->x, g.x);
  const auto& scale = std::get<render::ColorScale>(r->scale);
  // The named palette must arrive as its resolved colour list.
  EXPECT_EQ(scale.colors, render::palette_colors(render::colormap_for_palette(render::PaletteName::Precip)));
  EXPECT_EQ(scale.mask_below, 0.5);
  EXPECT_TRUE(r->line_overlays.empty() && r->contours.empty() && r->wind_barbs.empty());
}

}  // namespace
}  // namespace velmor::python
