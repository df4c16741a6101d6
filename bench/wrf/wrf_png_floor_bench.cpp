// The fixed cost of a projected map's PNG: the encoding the map's file format
// prescribes (each row filtered by the least signed-absolute sum of Sub, Up,
// Average and Paeth, then zlib level 6) and the atomic write, on one thread,
// for the pixels of a map already drawn. bench/wrf/wrf_render_bench.py hands
// it the map it drew; no drawing can make a map cheaper than this.
//
// Usage: wrf_png_floor_bench MAP.png [REPEATS] (without a map it prints a note and
// succeeds, as bench/run starts every benchmark binary with its own flags)
// Prints the best of REPEATS (default 10) after one warm-up, in ms:
//   {"encode_ms": E, "write_ms": W, "width": X, "height": Y}

#include <spng.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velmor/core/atomic.hpp"
#include "velmor/render/raster/png.hpp"

using namespace velmor::render;
namespace fs = std::filesystem;

namespace {

bool decode(const fs::path& path, RgbaCanvas& out) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  spng_ctx* ctx = spng_ctx_new(0);
  if (!ctx) return false;
  bool ok = spng_set_png_buffer(ctx, bytes.data(), bytes.size()) == 0;
  spng_ihdr ihdr{};
  std::size_t size = 0;
  ok = ok && spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
  if (ok) {
    out = RgbaCanvas(ihdr.width, ihdr.height);
    ok = size == out.pixels.size() && spng_decode_image(ctx, out.pixels.data(), size, SPNG_FMT_RGBA8, 0) == 0;
  }
  spng_ctx_free(ctx);
  return ok;
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]).starts_with("--")) {
    // bench/run starts every benchmark binary; this one needs the map wrf_render draws.
    std::fprintf(stderr, "wrf_png_floor: run by bench/wrf/wrf_render_bench.py (usage: MAP.png [REPEATS])\n");
    return 0;
  }
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  RgbaCanvas canvas;
  if (!decode(argv[1], canvas)) {
    std::fprintf(stderr, "wrf_png_floor_bench: cannot read %s\n", argv[1]);
    return 1;
  }
  const fs::path out = fs::temp_directory_path() / fs::path("velmor_png_floor_" + std::to_string(::getpid()) + ".png");
  double encode = 1e300, write = 1e300;
  for (int r = 0; r <= repeats; ++r) {
    auto t = std::chrono::steady_clock::now();
    auto png = encode_png(canvas, PngCompression::Adaptive);
    const double e = ms_since(t);
    if (!png) return 1;
    t = std::chrono::steady_clock::now();
    if (!velmor::core::write_file_atomic(out, png->bytes)) return 1;
    const double w = ms_since(t);
    if (r == 0) continue;  // the warm-up
    encode = std::min(encode, e);
    write = std::min(write, w);
  }
  fs::remove(out);
  std::printf("{\"encode_ms\": %.3f, \"write_ms\": %.3f, \"width\": %u, \"height\": %u}\n", encode, write, canvas.width,
              canvas.height);
  return 0;
}
