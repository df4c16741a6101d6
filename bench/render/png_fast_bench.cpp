// The coder behind the fast PNG settings against libdeflate at level 1 (its fastest normal
// path, which these settings used before), on the same filtered rows of two canvases: a real
// 2400 x 1800 sounding page and a 1400 x 1100 rendered map. Rows are filtered as each setting
// does (Up for fast, None for fastest) once, outside the timing (our coder is told the row
// length for fastest, as the PNG writer tells it); each side then compresses the
// same bytes into a buffer it sized itself, on one thread, best of several runs, the two sides
// alternating. Every stream is checked to inflate back to its input. Prints per canvas and
// setting:
//   bench png_fast_<canvas>_<setting>_1thread: OURS MB/s, OURS_KIB KiB; libdeflate_level1_1thread: THEIRS MB/s,
//   THEIRS_KIB KiB; speed ratio R, size ratio S
// MB/s counts filtered input bytes; R above 1 means we are faster, S above 1 that we are larger.

#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../sounding/supercell_column.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/render/map/render_map.hpp"
#include "velmor/render/raster/fast_deflate.hpp"
#include "velmor/render/raster/png.hpp"
#include "velmor/sounding/native/native_page.hpp"
#include "velmor/sounding/page/compositor.hpp"

using namespace velmor;
using namespace velmor::render;

namespace {

constexpr int kRepeats = 7;
constexpr int kRounds = 3;

RgbaCanvas sounding_page() {
  using namespace velmor::sounding;
  const bench::SupercellColumn supercell;
  auto analysis = analyze_sounding_column(supercell.input());
  if (!analysis) {
    std::fprintf(stderr, "png_fast: %s\n", analysis.error().message().c_str());
    std::exit(1);
  }
  SoundingCanvas page =
      compose_sounding_page(analysis->profile, analysis->parameters, analysis->ecape, ComposedParts::UnderDetailedPage);
  native::paint_native_sounding_page(page, analysis->profile, analysis->parameters, analysis->ecape,
                                     analysis->metadata);
  return page;
}

// A temperature-like field over the continental US, filled, with the map's linework and chrome.
RgbaCanvas rendered_map() {
  const std::size_t nx = 700, ny = 400;
  std::vector<float> lat, lon;
  MapField f{"t2m", "F", {}, {}};
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      lat.push_back(float(22.0 + 0.07 * double(j)));
      lon.push_back(float(-126.0 + 0.085 * double(i)));
      f.values.push_back(
          float(95.0 - 0.12 * double(j) + 12.0 * std::sin(double(i) / 45.0) * std::cos(double(j) / 60.0)));
    }
  auto grid = core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
  if (!grid) std::exit(1);
  f.grid = std::move(*grid);
  MapRenderRequest r =
      new_palette_request(std::move(f), {30, 40, 50, 60, 70, 80, 90, 100, 110}, ColormapId::Temperature, Extend::Both);
  r.width = 1400;
  r.height = 1100;
  r.title = "2 m temperature (F)";
  auto canvas = render_map_rgba(r);
  if (!canvas) {
    std::fprintf(stderr, "png_fast: %s\n", canvas.error().message().c_str());
    std::exit(1);
  }
  return std::move(*canvas);
}

// The rows behind their filter type byte, as the PNG writer lays them out.
std::vector<std::uint8_t> filtered_rows(const RgbaCanvas& c, bool up) {
  const std::size_t stride = std::size_t(c.width) * 4;
  std::vector<std::uint8_t> out((stride + 1) * c.height);
  for (std::size_t y = 0; y < c.height; ++y) {
    std::uint8_t* dst = out.data() + y * (stride + 1);
    const std::uint8_t* row = c.pixels.data() + y * stride;
    dst[0] = up ? 2 : 0;
    for (std::size_t i = 0; i < stride; ++i) dst[1 + i] = std::uint8_t(row[i] - (up && y > 0 ? row[i - stride] : 0));
  }
  return out;
}

struct Side {
  double best_ms = 1e300;
  std::size_t bytes = 0;
};

template <class F>
void time_into(Side& side, F&& compress) {
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t n = compress();
    side.best_ms = std::min(
        side.best_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    side.bytes = n;
  }
}

void check_inflates(const std::vector<std::uint8_t>& z, std::size_t zlen, const std::vector<std::uint8_t>& raw,
                    const char* who) {
  std::vector<std::uint8_t> back(raw.size());
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::size_t got = 0;
  const auto rc = libdeflate_zlib_decompress(d, z.data(), zlen, back.data(), back.size(), &got);
  libdeflate_free_decompressor(d);
  if (rc != LIBDEFLATE_SUCCESS || got != raw.size() || back != raw) {
    std::fprintf(stderr, "png_fast: %s stream does not inflate to its input\n", who);
    std::exit(1);
  }
}

void compare(const std::string& canvas_name, const RgbaCanvas& c, PngCompression setting) {
  const std::vector<std::uint8_t> raw = filtered_rows(c, setting == PngCompression::Fast);
  std::vector<std::uint8_t> ours_out(fast_deflate::zlib_bound(raw.size()));
  libdeflate_compressor* level1 = libdeflate_alloc_compressor(1);
  std::vector<std::uint8_t> theirs_out(libdeflate_zlib_compress_bound(level1, raw.size()));
  Side ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    time_into(ours, [&] {
      return fast_deflate::zlib_compress(raw.data(), raw.size(), ours_out.data(), ours_out.size(),
                                         setting == PngCompression::Fastest ? std::size_t(c.width) * 4 + 1 : 0);
    });
    time_into(theirs, [&] {
      return libdeflate_zlib_compress(level1, raw.data(), raw.size(), theirs_out.data(), theirs_out.size());
    });
  }
  libdeflate_free_compressor(level1);
  check_inflates(ours_out, ours.bytes, raw, "our");
  check_inflates(theirs_out, theirs.bytes, raw, "libdeflate");
  const double mb = double(raw.size()) / 1e6;
  fmt::print(
      "bench png_fast_{}_{}_1thread: {:.0f} MB/s, {:.0f} KiB; libdeflate_level1_1thread: {:.0f} MB/s, {:.0f} KiB; "
      "speed ratio {:.2f}, size ratio {:.2f}\n",
      canvas_name, png_compression_text(setting), mb / (ours.best_ms / 1e3), ours.bytes / 1024.0,
      mb / (theirs.best_ms / 1e3), theirs.bytes / 1024.0, theirs.best_ms / ours.best_ms,
      double(ours.bytes) / double(theirs.bytes));
}

}  // namespace

int main() {
  const RgbaCanvas page = sounding_page();
  const RgbaCanvas map = rendered_map();
  for (PngCompression s : {PngCompression::Fast, PngCompression::Fastest}) {
    compare(fmt::format("sounding_page_{}x{}", page.width, page.height), page, s);
    compare(fmt::format("map_{}x{}", map.width, map.height), map, s);
  }
  // The whole fast encode (filter, code, chunks) of the page, for scale.
  double ms = 1e300;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto png = encode_png(page, PngCompression::Fast);
    if (!png) return 1;
    ms = std::min(ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  fmt::print("bench png_fast_sounding_page_encode_png_fast_1thread: {:.2f} ms\n", ms);
  return 0;
}
