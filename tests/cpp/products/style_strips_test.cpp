// Draws the colour scale of one recipe per style as a strip, all into one PNG,
// for a person to look at (reversed or wrong palettes show at a glance). Runs
// only when VELMOR_STYLE_STRIPS_PNG names the file to write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "velmor/products/direct/styles.hpp"
#include "velmor/render/raster/png.hpp"

using namespace velmor;

TEST(StyleStrips, DrawsEveryStyleWhenAsked) {
  const char* path = std::getenv("VELMOR_STYLE_STRIPS_PNG");
  if (path == nullptr) GTEST_SKIP() << "VELMOR_STYLE_STRIPS_PNG not set";
  // One row per distinct (style, scale) among the recipes, in table order.
  std::vector<render::ColorScale> scales;
  std::set<std::pair<int, std::size_t>> seen;
  for (const models::DirectRecipe& r : models::plot_recipes()) {
    auto s = products::direct_recipe_color_scale(r, *r.filled);
    if (seen.insert({int(r.style), s.levels.size() * 1000 + s.colors.size()}).second) scales.push_back(std::move(s));
  }
  const std::uint32_t width = 720, strip = 14, gap = 4;
  render::RgbaCanvas canvas(width, std::uint32_t(scales.size()) * (strip + gap), render::pack_rgba(255, 255, 255));
  for (std::size_t k = 0; k < scales.size(); ++k) {
    const auto& colors = scales[k].colors;
    for (std::uint32_t x = 0; x < width; ++x) {
      const render::Rgba c = colors[std::min<std::size_t>(colors.size() - 1, x * colors.size() / width)];
      for (std::uint32_t y = 0; y < strip; ++y) canvas.set_pixel(x, std::uint32_t(k) * (strip + gap) + y, c);
    }
  }
  auto png = render::encode_png(canvas, render::PngCompression{});
  ASSERT_TRUE(png.has_value());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->bytes.data()), png->bytes.size());
}
