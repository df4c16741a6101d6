// PNG encoding of a 2400 x 1800 map canvas in each compression setting, on
// one thread, against Pillow's PNG encoder (also one thread) on the same
// pixels (zlib level 6 for default, level 1 for fast and fastest). Each side
// takes its best of several encodings in a row, as a render worker encodes
// map after map. Prints, per setting, the time and the size comparison:
//   bench png_encode_<setting>_1thread: OURS ms; pillow_level<L>_1thread: THEIRS ms; ratio R
//   bench png_encode_<setting>_size: OURS KiB; pillow_level<L>: THEIRS KiB; ratio R
// R above 1 means we are faster (or smaller).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "peer_command.hpp"

#include "velmor/render/color/colormaps.hpp"
#include "velmor/render/raster/draw.hpp"
#include "velmor/render/raster/png.hpp"
#include "velmor/render/text/text.hpp"

using namespace velmor::render;

namespace {

constexpr std::uint32_t width = 2400;
constexpr std::uint32_t height = 1800;
constexpr int repeats = 5;

// A filled field with smooth gradients and colour bands, linework, a colour
// bar and titles: what a rendered map canvas looks like to the encoder.
RgbaCanvas map_canvas() {
  RgbaCanvas c(width, height, pack_rgba(255, 255, 255));
  const ColorScale scale = diagnostic_color_scale(DiagnosticScale::ApparentTemperature);
  const ColorLookup lookup = prepare_color_lookup(scale.colors, scale.levels, scale.extend, scale.mask_below, {});
  const std::uint32_t x0 = 40, x1 = 2360, y0 = 110, y1 = 1620;
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) {
      const double u = double(x) / 310.0, v = double(y) / 270.0;
      const double value = 7.0 + 28.0 * std::sin(u) * std::cos(v * 0.8) + 9.0 * std::sin(u * 2.3 + v * 1.7);
      if (auto col = lookup_fill_color(lookup, value)) c.set_pixel(x, y, *col);
    }
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> pos(0.0, 1.0), turn(-0.35, 0.35);
  for (int line = 0; line < 180; ++line) {
    double px = x0 + pos(rng) * (x1 - x0), py = y0 + pos(rng) * (y1 - y0), heading = pos(rng) * 6.283;
    for (int step = 0; step < 60; ++step) {
      heading += turn(rng);
      const double nx = px + 9.0 * std::cos(heading), ny = py + 9.0 * std::sin(heading);
      draw_line_segment(c, px, py, nx, ny, pack_rgba(40, 40, 40, 220), line % 5 == 0 ? 2 : 1);
      px = nx;
      py = ny;
    }
  }
  for (std::uint32_t x = x0; x < x1; ++x) {
    const Rgba col = lookup.bar_colors[std::min<std::size_t>(lookup.bar_colors.size() - 1,
                                                             (x - x0) * lookup.bar_colors.size() / (x1 - x0))];
    for (std::uint32_t y = 1660; y < 1700; ++y) c.set_pixel(x, y, col);
  }
  draw_text(c, "APPARENT TEMPERATURE (F)  HRRR  F006", 40, 20, pack_rgba(0, 0, 0), 6, 1.0f, true);
  draw_text(c, "Valid 2024-05-21 00Z", 40, 70, pack_rgba(30, 30, 30), 3, 1.0f, false);
  for (std::size_t i = 0; i < scale.levels.size(); ++i)
    draw_text(c, format_label_value(scale.levels[i]), std::int32_t(x0 + i * (x1 - x0) / (scale.levels.size() - 1)),
              1710, pack_rgba(0, 0, 0), 3, 1.0f, false);
  return c;
}

struct Result {
  double ms = 0;
  std::size_t bytes = 0;
};

Result ours(const RgbaCanvas& c, PngCompression s) {
  Result r{1e300, 0};
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto png = encode_png(c, s);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!png) {
      std::fprintf(stderr, "png_encode: %s\n", png.error().message().c_str());
      std::exit(1);
    }
    r.ms = std::min(r.ms, ms);
    r.bytes = png->bytes.size();
  }
  return r;
}

// Best time and size of Pillow at zlib levels 6 and 1, from the helper script.
bool pillow(const RgbaCanvas& c, Result& level6, Result& level1) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("velmor_png_bench_{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto raw = dir / "canvas.rgba";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(c.pixels.data()), std::streamsize(c.pixels.size()));
  const std::string cmd =
      fmt::format("{} {} {} {} {}", velmor::bench::python_command("bench/render/png_encode_pillow.py"),
                  velmor::bench::shell_quoted(raw.string()), c.width, c.height, repeats);
  const std::string out = run_peer_command(cmd);
  std::filesystem::remove_all(dir);
  return std::sscanf(out.c_str(), "{\"6\": {\"ms\": %lf, \"bytes\": %zu}, \"1\": {\"ms\": %lf, \"bytes\": %zu}}",
                     &level6.ms, &level6.bytes, &level1.ms, &level1.bytes) == 4;
}

}  // namespace

int main() {
  const RgbaCanvas canvas = map_canvas();
  Result p6, p1;
  if (!pillow(canvas, p6, p1))
    return velmor::bench::peer_did_not_run("png_encode", "Pillow", "png_encode_pillow.py printed no times");
  for (PngCompression s : {PngCompression::Default, PngCompression::Fast, PngCompression::Fastest}) {
    const Result r = ours(canvas, s);
    const bool dflt = s == PngCompression::Default;
    const Result& peer = dflt ? p6 : p1;
    const std::string name = fmt::format("png_encode_{}", png_compression_text(s));
    fmt::print("bench {}_1thread: {:.1f} ms; pillow_level{}_1thread: {:.1f} ms; ratio {:.2f}\n", name, r.ms,
               dflt ? 6 : 1, peer.ms, peer.ms / r.ms);
    fmt::print("bench {}_size: {:.0f} KiB; pillow_level{}: {:.0f} KiB; ratio {:.2f}\n", name, r.bytes / 1024.0,
               dflt ? 6 : 1, peer.bytes / 1024.0, double(peer.bytes) / double(r.bytes));
  }
  return 0;
}
