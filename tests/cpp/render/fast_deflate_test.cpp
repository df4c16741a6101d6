#include "velmor/render/raster/fast_deflate.hpp"

#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "map_test_fixtures.hpp"
#include "velmor/render/map/render_map.hpp"
#include "velmor/render/raster/png.hpp"

namespace velmor::render {
namespace {

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& in, std::size_t row_distance = 0) {
  std::vector<std::uint8_t> out(fast_deflate::zlib_bound(in.size()));
  const std::size_t len = fast_deflate::zlib_compress(in.data(), in.size(), out.data(), out.size(), row_distance);
  EXPECT_GT(len, 0u);
  out.resize(len);
  return out;
}

// zlib's own inflate, as the independent reader: the stream must end exactly where our bytes
// end, with the Adler-32 checked, and give back every byte.
std::vector<std::uint8_t> inflate_with_zlib(const std::vector<std::uint8_t>& z, std::size_t expected_size) {
  std::vector<std::uint8_t> out(expected_size + 1);
  z_stream s{};
  EXPECT_EQ(inflateInit(&s), Z_OK);
  s.next_in = const_cast<Bytef*>(z.data());
  s.avail_in = uInt(z.size());
  s.next_out = out.data();
  s.avail_out = uInt(out.size());
  const int rc = inflate(&s, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END) << (s.msg ? s.msg : "");
  EXPECT_EQ(s.avail_in, 0u) << "bytes after the end of the stream";
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

// Without runs from the row above, and with rows of a few lengths (including ones the window
// does not reach, which are left out).
void expect_round_trip(const std::vector<std::uint8_t>& in, const std::string& what) {
  for (std::size_t row : {0u, 5u, 37u, 1001u, 32768u, 32769u}) {
    SCOPED_TRACE(what + ", row " + std::to_string(row));
    const std::vector<std::uint8_t> z = compress(in, row);
    EXPECT_EQ(inflate_with_zlib(z, in.size()), in);
  }
}

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = std::uint8_t(rng());
  return v;
}

// Runs of each length around the limits of a match (3, 258, 259, ...), repeating a pixel or a
// byte, between bytes that repeat nothing; then the same runs spread over the 64 KiB pieces the
// coder works in, so that runs end at, start at and are cut by a piece boundary.
TEST(FastDeflate, RunsOfEveryTellingLength) {
  std::vector<std::uint8_t> base;
  std::uint8_t fresh = 0;
  for (std::size_t len :
       {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 10u, 11u, 66u, 257u, 258u, 259u, 260u, 261u, 516u, 517u, 1000u}) {
    for (int kind = 0; kind < 3; ++kind) {
      const std::uint8_t pixel[4] = {std::uint8_t(fresh + 1), std::uint8_t(fresh + 2), std::uint8_t(fresh + 3),
                                     std::uint8_t(fresh + 4)};
      fresh = std::uint8_t(fresh + 5);
      if (kind == 0) base.insert(base.end(), pixel, pixel + 4);
      for (std::size_t k = 0; k < len; ++k)
        base.push_back(kind == 0 ? pixel[k % 4] : kind == 1 ? std::uint8_t(0) : pixel[0]);
      base.push_back(std::uint8_t(fresh + 100));
    }
  }
  expect_round_trip(base, "runs");
  std::vector<std::uint8_t> spread;
  while (spread.size() < 3 * 65535 + 999) {
    spread.insert(spread.end(), base.begin(), base.end());
    spread.resize(spread.size() + 1);  // shift the pattern against the piece boundaries
  }
  expect_round_trip(spread, "runs over pieces");
  // A run crossing the first piece boundary, and one ending right on it.
  std::vector<std::uint8_t> across = random_bytes(65535 - 100, 3);
  across.resize(65535 + 5000, 0);
  expect_round_trip(across, "run across a piece boundary");
  across.resize(65535);
  expect_round_trip(across, "run ending on the boundary");
}

// Short inputs of every length, where the coder works byte by byte near the stream's start and
// end, and many random ones drawn from few byte values, so runs of both distances start,
// overlap and end everywhere.
TEST(FastDeflate, ShortAndFewValuedInputs) {
  std::mt19937 rng(5);
  for (std::size_t n = 0; n <= 40; ++n) {
    expect_round_trip(random_bytes(n, std::uint32_t(n)), "random " + std::to_string(n));
    expect_round_trip(std::vector<std::uint8_t>(n, 0), "zeros " + std::to_string(n));
  }
  for (int round = 0; round < 300; ++round) {
    const std::size_t n = rng() % 2000;
    const std::uint8_t values[] = {0, 1, 255, std::uint8_t(rng())};
    std::vector<std::uint8_t> v(n);
    const unsigned spread = 1 + rng() % 4;
    for (auto& b : v) b = values[rng() % spread];
    // Stretches of a repeated pixel.
    for (std::size_t at = 0; at + 8 < n; at += 1 + rng() % 300)
      for (std::size_t k = 4; k < std::min<std::size_t>(n - at, rng() % 600); ++k) v[at + k] = v[at + k - 4];
    expect_round_trip(v, "few values, round " + std::to_string(round));
  }
}

// Incompressible bytes go out stored: barely larger than they are. Zeros shrink to almost
// nothing. Pieces of both kinds in turn, where matches reach back into stored pieces.
TEST(FastDeflate, StoredAndCodedPieces) {
  const std::vector<std::uint8_t> noise = random_bytes(1'000'003, 9);
  const std::vector<std::uint8_t> z = compress(noise);
  EXPECT_EQ(inflate_with_zlib(z, noise.size()), noise);
  EXPECT_LE(z.size(), noise.size() + (noise.size() / 65535 + 1) * 5 + 16);

  const std::vector<std::uint8_t> zeros(5'000'000, 0);
  const std::vector<std::uint8_t> zz = compress(zeros);
  EXPECT_EQ(inflate_with_zlib(zz, zeros.size()), zeros);
  EXPECT_LT(zz.size(), zeros.size() / 100);

  std::vector<std::uint8_t> mixed;
  for (int k = 0; k < 6; ++k) {
    const std::vector<std::uint8_t> part = random_bytes(70'000 + 1'000 * k, std::uint32_t(k));
    mixed.insert(mixed.end(), part.begin(), part.end());
    mixed.resize(mixed.size() + 90'000 - 7'000 * k, std::uint8_t(k * 40));
  }
  expect_round_trip(mixed, "mixed");
}

// Rows that repeat the one above, at distances up to the window's 32768 bytes: found when the
// row length is given, and coded with the distance's extra bits right.
TEST(FastDeflate, RunsFromTheRowAbove) {
  for (std::size_t row : {5u, 6u, 9u, 13u, 257u, 1000u, 9601u, 24577u, 32767u, 32768u}) {
    SCOPED_TRACE(row);
    std::vector<std::uint8_t> in = random_bytes(row, std::uint32_t(row));
    for (int copy = 0; copy < 6; ++copy) {
      in.insert(in.end(), in.end() - std::ptrdiff_t(row), in.end());
      in[in.size() - 1 - std::size_t(copy) * 3] ^= 0x5A;  // a differing byte now and then
    }
    const std::vector<std::uint8_t> z = compress(in, row);
    EXPECT_EQ(inflate_with_zlib(z, in.size()), in);
    if (row >= 1000) {
      EXPECT_LT(z.size(), 2 * row) << "repeated rows cost almost nothing";
    }
  }
}

TEST(FastDeflate, RefusesTooSmallAnOutput) {
  const std::vector<std::uint8_t> in(1000, 7);
  std::vector<std::uint8_t> out(fast_deflate::zlib_bound(in.size()) - 1);
  EXPECT_EQ(fast_deflate::zlib_compress(in.data(), in.size(), out.data(), out.size()), 0u);
}

// libspng, as the PNG reader.
std::vector<std::uint8_t> decode_png(const std::vector<std::uint8_t>& png, std::uint32_t& w, std::uint32_t& h) {
  spng_ctx* ctx = spng_ctx_new(0);
  EXPECT_EQ(spng_set_png_buffer(ctx, png.data(), png.size()), 0);
  spng_ihdr ihdr{};
  EXPECT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
  w = ihdr.width;
  h = ihdr.height;
  std::size_t size = 0;
  EXPECT_EQ(spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size), 0);
  std::vector<std::uint8_t> rgba(size);
  EXPECT_EQ(spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA8, 0), 0);
  spng_ctx_free(ctx);
  return rgba;
}

void expect_fast_pngs_decode(const RgbaCanvas& c, const std::string& what) {
  for (PngCompression s : {PngCompression::Fast, PngCompression::Fastest}) {
    SCOPED_TRACE(what + " " + std::string(png_compression_text(s)));
    auto png = encode_png(c, s);
    ASSERT_TRUE(png);
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(decode_png(png->bytes, w, h), c.pixels);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
}

// Canvases through the fast settings of the PNG writer: one column (rows of one pixel, where
// runs go on across rows), noise, flat colour with runs across rows, and a large map-like page.
TEST(FastDeflate, FastPngSettingsKeepEveryPixel) {
  RgbaCanvas column(1, 700, pack_rgba(255, 255, 255));
  for (std::uint32_t y = 300; y < 310; ++y) column.set_pixel(0, y, pack_rgba(std::uint8_t(y), 0, 0, 128));
  expect_fast_pngs_decode(column, "width 1");
  expect_fast_pngs_decode(RgbaCanvas(2, 1, pack_rgba(0, 0, 0, 0)), "2 x 1 transparent");

  RgbaCanvas noise(97, 61);
  std::mt19937 rng(2);
  for (auto& b : noise.pixels) b = std::uint8_t(rng());
  expect_fast_pngs_decode(noise, "noise");

  // Flat bands whose runs go on from the end of one row into the next (whose filter byte
  // interrupts them), and single differing pixels.
  RgbaCanvas page(2400, 1800, pack_rgba(255, 255, 255));
  for (std::uint32_t y = 0; y < 1800; ++y)
    for (std::uint32_t x = 0; x < 2400; ++x) {
      if ((y / 40) % 3 == 1) page.set_pixel(x, y, pack_rgba(30, 120, 200));
      if ((x * 7 + y * 13) % 997 == 0) page.set_pixel(x, y, pack_rgba(std::uint8_t(x), std::uint8_t(y), 9));
      if (x > 600 && x < 1800 && y > 500 && y < 1300)
        page.set_pixel(x, y, pack_rgba(std::uint8_t(128 + 100 * std::sin(x / 90.0)), std::uint8_t(y / 8), 60, 255));
    }
  expect_fast_pngs_decode(page, "page");
}

// Rows longer than the longest match (258 bytes) that repeat the row above: every run from the
// row above ends in the coder's byte-by-byte tail, where the earlier byte lies a whole row back.
// Each row differs from the one above in one byte, at every offset of the tail in turn.
TEST(FastDeflate, RowsLongerThanTheLongestMatchRepeatTheRowAbove) {
  for (std::size_t row : {259u, 266u, 401u, 4001u}) {
    SCOPED_TRACE(row);
    std::vector<std::uint8_t> in = random_bytes(row, std::uint32_t(row) + 1);
    for (std::size_t copy = 0; copy < 40; ++copy) {
      in.insert(in.end(), in.end() - std::ptrdiff_t(row), in.end());
      in[in.size() - row + (250 + copy) % row] ^= 0x33;
    }
    EXPECT_EQ(inflate_with_zlib(compress(in, row), in.size()), in);
  }
  // Through the PNG writer, whose fastest setting matches against the row above.
  RgbaCanvas rows(300, 60);
  std::mt19937 rng(11);
  for (std::uint32_t x = 0; x < rows.width; ++x) rows.set_pixel(x, 0, std::uint32_t(rng()) | 0xFF000000u);
  for (std::uint32_t y = 1; y < rows.height; ++y)
    for (std::uint32_t x = 0; x < rows.width; ++x)
      rows.set_pixel(x, y, x == (y * 37) % rows.width ? pack_rgba(std::uint8_t(y), 1, 2) : rows.pixel(x, y - 1));
  expect_fast_pngs_decode(rows, "rows repeating the row above");
}

TEST(FastDeflate, RenderedMapKeepsEveryPixel) {
  MapField f = testing::field_on(testing::regular_grid(60, 40),
                                 [](std::size_t i, std::size_t j) { return float(std::sin(i * 0.2) * 30 + j); });
  MapRenderRequest r =
      new_palette_request(std::move(f), {-20, 0, 10, 20, 30, 40, 60}, ColormapId::Temperature, Extend::Both);
  r.width = 700;
  r.height = 550;
  r.title = "Rendered map";
  auto canvas = render_map_rgba(r);
  ASSERT_TRUE(canvas) << canvas.error().message();
  expect_fast_pngs_decode(*canvas, "map");
}

}  // namespace
}  // namespace velmor::render
