#include "velmor/sounding/native/page_draw.hpp"

#include "../../memory_allowance.hpp"
#include "velmor/core/atomic.hpp"

#include <gtest/gtest.h>
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>

namespace velmor::sounding::native {
namespace {

using namespace palette;
namespace fs = std::filesystem;

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The CRC of a PNG's header chunk (bytes 12 to 28) after its fields were changed.
void refresh_header_crc(std::vector<std::uint8_t>& png) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (int i = 12; i < 29; ++i) {
    crc ^= png[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int k = 0; k < 4; ++k) png[29 + k] = std::uint8_t(crc >> (24 - 8 * k));
}

TEST(PagePrimitives, OpaqueClippedAndExact) {
  SoundingCanvas c(20, 10, pack_rgba(9, 9, 9, 100));
  c.fill_rect(-3, -2, 5, 4, kRed);  // only (0..1, 0..1) visible
  EXPECT_EQ(c.pixel(1, 1), kRed);
  EXPECT_EQ(c.pixel(2, 1), pack_rgba(9, 9, 9, 100));
  c.fill_rect(5, 5, 0, 3, kRed);
  EXPECT_EQ(c.pixel(5, 5), pack_rgba(9, 9, 9, 100));
  SoundingCanvas one(20, 10, 0);
  one.draw_line_int(5, 5, 5, 5, kWhite);
  int set = 0;
  for (std::size_t i = 3; i < one.pixels.size(); i += 4) set += one.pixels[i] != 0;
  EXPECT_EQ(set, 1);
  one.draw_line_int(-10, 3, 30, 3, kGreen);  // both ends off the canvas
  EXPECT_EQ(one.pixel(0, 3), kGreen);
  EXPECT_EQ(one.pixel(19, 3), kGreen);
}

TEST(MarkerLines, EitherOrderAndClipped) {
  SoundingCanvas a(30, 30, 0), b(30, 30, 0), none(30, 30, 0);
  draw_marker_hline(a, 3, 12, 4);
  draw_marker_hline(b, 12, 3, 4);
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_EQ(a.pixel(3, 4), kWhite);
  EXPECT_EQ(a.pixel(12, 4), kWhite);
  draw_marker_hline(none, -20, -1, 4);
  draw_marker_vline(none, 5, 30, 40);
  draw_marker_vline(none, -1, 0, 29);
  EXPECT_EQ(none.pixels, SoundingCanvas(30, 30, 0).pixels);
}

TEST(PoiMarker, CentresAtTheMappedPixel) {
  const struct {
    GeoWindow w;
    double lat, lon;
    std::uint32_t x, y;
  } cases[] = {
      {{-100, -90, 30, 40}, 35, -100, 1188, 343},  // west edge
      {{-100, -90, 30, 40}, 40, -95, 1428, 110},   // north edge
      {{-95, -95, 30, 40}, 35, -95, 1188, 343},    // west = east: width 1e-9
  };
  for (const auto& k : cases) {
    SoundingCanvas c(2400, 1800, 0);
    draw_poi_marker(c, k.w, k.lat, k.lon);
    EXPECT_EQ(c.pixel(k.x, k.y), kRed);
    EXPECT_EQ(c.pixel(k.x + 4, k.y + 4), kRed);
    EXPECT_EQ(c.pixel(k.x + 6, k.y + 6), kRed);
    EXPECT_EQ(c.pixel(k.x + 12, k.y), kWhite);  // ring
    EXPECT_EQ(c.pixel(k.x - 18, k.y), kWhite);  // tick
    EXPECT_EQ(c.pixel(k.x, k.y + 18), kWhite);
    EXPECT_EQ(c.pixel(k.x + 5, k.y), kWhite);  // ticks run from 5 to 18 pixels out, over the disc
  }
  SoundingCanvas c(2400, 1800, 0);
  draw_poi_marker(c, {-100, -90, 30, 40}, 35, -89.9);
  draw_poi_marker(c, {-90, -100, 30, 40}, 35, -95);  // west > east holds no point
  draw_poi_marker(c, {-100, -90, 30, 40}, std::numeric_limits<double>::quiet_NaN(), -95);
  EXPECT_EQ(c.pixels, SoundingCanvas(2400, 1800, 0).pixels);
}

TEST(PoiMarker, LabelNeverStartsRightOf1610) {
  SoundingCanvas c(2400, 1800, 0);
  draw_poi_marker(c, {-100, -90, 30, 40}, 35, -90);  // east edge: x = 1668
  std::uint32_t leftmost = 2400;
  for (std::uint32_t y = 343 - 18; y < 343 + 12; ++y)
    for (std::uint32_t x = 1550; x < 1650; ++x)
      if (c.pixel(x, y) != 0) leftmost = std::min(leftmost, x);
  EXPECT_GE(leftmost, 1610u);
  EXPECT_LT(leftmost, 1630u);
}

// Pillow writes a PNG of each colour type; our decoder must give what convert("RGBA") gives.
TEST(DecodePngCanvas, EveryColourTypeAsPillowConvertsIt) {
  if (std::system("python3 -c 'import PIL' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 with Pillow";
  const fs::path dir = fs::temp_directory_path() / ("velmor_png_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string script = R"PY(
from PIL import Image
import numpy as np
rng = np.random.default_rng(7)
rgba = rng.integers(0, 256, (23, 37, 4), dtype=np.uint8)
base = Image.fromarray(rgba, "RGBA")
images = {
    "1": base.convert("1"), "L": base.convert("L"), "LA": base.convert("LA"),
    "RGB": base.convert("RGB"), "RGBA": base, "P": base.convert("RGB").convert("P"),
    "P4": base.convert("RGB").quantize(16),
}
for name, im in images.items():
    im.save(f"{name}.png")
trns = base.convert("RGB").convert("P")
trns.info["transparency"] = 5
trns.save("Ptrns.png", transparency=5)
base.convert("L").save("Ltrns.png", transparency=128)
base.convert("RGB").save("RGBtrns.png", transparency=(10, 20, 30))
# Pillow writes no interlaced PNG: these two are written here, Adam7 pass by pass, and Pillow
# reads them as the oracle.
import struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def adam7(path, im):
    one_bit = im.mode == "1"
    px = np.array(im, dtype=np.uint8)
    raw = b""
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                           (0, 1, 1, 2)):
        sub = px[y0::dy, x0::dx]
        if sub.shape[0] == 0 or sub.shape[1] == 0:
            continue
        for row in sub:
            raw += b"\0" + (np.packbits(row).tobytes() if one_bit else row.tobytes())
    head = struct.pack(">IIBBBBB", im.width, im.height, 1 if one_bit else 8, 0 if one_bit else 6, 0, 0, 1)
    open(path, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw)) +
                           chunk(b"IEND", b""))
adam7("1_adam7.png", base.convert("1"))
adam7("RGBA_adam7.png", base)
import glob
for f in glob.glob("*.png"):
    open(f[:-4] + ".rgba", "wb").write(Image.open(f).convert("RGBA").tobytes())
)PY";
  std::ofstream(dir / "make.py") << script;
  ASSERT_EQ(std::system(("cd '" + dir.string() + "' && python3 make.py").c_str()), 0);
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".png") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const auto png = read_file(entry.path());
    auto canvas = decode_png_canvas(png);
    ASSERT_TRUE(canvas.has_value()) << canvas.error().message;
    EXPECT_EQ(canvas->width, 37u);
    EXPECT_EQ(canvas->height, 23u);
    EXPECT_EQ(canvas->pixels, read_file(fs::path(entry.path()).replace_extension(".rgba")));
    ++checked;
  }
  EXPECT_EQ(checked, 12);
  fs::remove_all(dir);
}

TEST(DecodePngCanvas, NotAnImageAndOversizedHeaders) {
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
  EXPECT_FALSE(decode_png_canvas(junk).has_value());
  EXPECT_FALSE(decode_png_canvas({}).has_value());
  // A valid header asking for 20000 x 20000 RGBA pixels (1.6 GB) is refused before decoding.
  SoundingCanvas tiny(1, 1, kRed);
  auto png = encode_canvas_png(tiny);
  ASSERT_TRUE(png.has_value());
  std::vector<std::uint8_t> big = *png;
  for (int i : {16, 20}) {  // IHDR width and height, big-endian
    big[i] = 0, big[i + 1] = 0, big[i + 2] = 0x4E, big[i + 3] = 0x20;
  }
  // The CRC no longer matches; fix it so that only the size can refuse the image.
  refresh_header_crc(big);
  const auto refused = decode_png_canvas(big);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      refused.error().message,
      "PNG decode error: an image of 20000 x 20000 pixels exceeds the limit of 33554432 pixels (128 MiB as RGBA)");
}

// A PNG of `chunks` after the signature, each chunk's CRC computed.
std::vector<std::uint8_t> png_of(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& chunks,
                                 std::uint32_t declared_extra = 0) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const auto& [type, data] : chunks) {
    const std::uint32_t length = std::uint32_t(data.size()) + declared_extra;
    for (int k = 0; k < 4; ++k) out.push_back(std::uint8_t(length >> (24 - 8 * k)));
    std::vector<std::uint8_t> body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : body) {
      crc ^= b;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    out.insert(out.end(), body.begin(), body.end());
    for (int k = 0; k < 4; ++k) out.push_back(std::uint8_t(crc >> (24 - 8 * k)));
  }
  return out;
}

std::vector<std::uint8_t> ihdr(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> d;
  for (std::uint32_t v : {width, height}) {
    for (int k = 0; k < 4; ++k) d.push_back(std::uint8_t(v >> (24 - 8 * k)));
  }
  d.insert(d.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  return d;
}

// Tiny files whose header asks for much: no image data behind a large canvas (33 bytes), and
// a chunk declaring far more bytes than the file has (49 bytes). Both fail before the decoder
// takes memory for what is not there.
TEST(DecodePngCanvas, ShortFilesAreRefusedBeforeTakingMemory) {
  std::vector<std::uint8_t> no_data = png_of({{"IHDR", ihdr(8000, 8000)}});
  std::vector<std::uint8_t> long_chunk = png_of({{"IHDR", ihdr(64, 64)}});
  const auto text = png_of({{"tEXt", {'a', 0, 'b', 'c'}}}, 0x1FFFFFFF);
  long_chunk.insert(long_chunk.end(), text.begin() + 8, text.end());
  EXPECT_EQ(no_data.size(), 33u);
  EXPECT_EQ(long_chunk.size(), 49u);
  for (std::vector<std::uint8_t>* png : {&no_data, &long_chunk}) {
    const auto refused = decode_png_canvas(*png);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find("PNG decode error"), std::string::npos) << refused.error().message;
    // And within a small allowance of memory.
    velmor::testing::AddressSpaceCap cap(std::uint64_t{16} << 20);
    EXPECT_FALSE(decode_png_canvas(*png).has_value());
  }
}

// The pixel limit stands at 8192 x 4096: a header of that size passes it (and fails on the
// image data it lacks), one of a column more is refused by it, before anything is decoded.
TEST(DecodePngCanvas, PixelLimitIsCheckedFromTheHeader) {
  const struct {
    std::uint32_t width, height;
    const char* refusal;
  } cases[] = {{8192, 4096, "0 bytes of image data cannot hold 8192 x 4096 pixels"},
               {8193, 4096, "an image of 8193 x 4096 pixels exceeds the limit of 33554432 pixels"},
               {16384, 8192, "an image of 16384 x 8192 pixels exceeds the limit of 33554432 pixels"},
               {1, 33554433, "an image of 1 x 33554433 pixels exceeds the limit"}};
  for (const auto& c : cases) {
    const auto refused = decode_png_canvas(png_of({{"IHDR", ihdr(c.width, c.height)}, {"IEND", {}}}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find(c.refusal), std::string::npos) << refused.error().message;
  }
}

// A zlib stream of stored blocks, one per entry of `blocks`, the last marked final when
// `complete` (with the Adler-32 of the data after it); otherwise the stream just stops.
std::vector<std::uint8_t> stored_zlib(const std::vector<std::vector<std::uint8_t>>& blocks, bool complete) {
  std::vector<std::uint8_t> out = {0x78, 0x01};
  std::uint32_t a = 1, b = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& block = blocks[i];
    const auto n = static_cast<std::uint16_t>(block.size());
    out.insert(out.end(), {std::uint8_t(complete && i + 1 == blocks.size() ? 1 : 0), std::uint8_t(n),
                           std::uint8_t(n >> 8), std::uint8_t(~n), std::uint8_t(~n >> 8)});
    out.insert(out.end(), block.begin(), block.end());
    for (std::uint8_t v : block) {
      a = (a + v) % 65521;
      b = (b + a) % 65521;
    }
  }
  if (complete) {
    const std::uint32_t adler = (b << 16) | a;
    for (int k = 0; k < 4; ++k) out.push_back(std::uint8_t(adler >> (24 - 8 * k)));
  }
  return out;
}

// A 1-bit grey image of 8192 x 4096 pixels: 4 MiB of packed rows, 128 MiB as the RGBA canvas,
// behind 16 KB of image data that is not a zlib stream, or one that goes wrong after a few rows.
// Each fails before memory for its canvas is taken.
TEST(DecodePngCanvas, DamagedImageDataFailsBeforeItsCanvasExists) {
  constexpr std::uint32_t kWidth = 8192, kHeight = 4096;
  std::vector<std::uint8_t> head = ihdr(kWidth, kHeight);
  head[8] = 1;  // bit depth
  head[9] = 0;  // grey
  std::vector<std::uint8_t> row(1 + kWidth / 8, 0x5A);
  row[0] = 0;  // no filter
  std::vector<std::uint8_t> not_zlib(16384, 0xFF);
  std::vector<std::uint8_t> row_then_junk = stored_zlib({row}, false);
  row_then_junk.resize(16384, 0xFF);  // a block of the reserved type
  std::vector<std::uint8_t> four_rows = stored_zlib({row, row, row, row}, false);
  four_rows.resize(16384, 0);  // a stored block whose length and its complement disagree
  const struct {
    const char* name;
    std::vector<std::uint8_t> idat;
  } cases[] = {{"not zlib", not_zlib}, {"a row, then junk", row_then_junk}, {"four rows, then junk", four_rows}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto png = png_of({{"IHDR", head}, {"IDAT", c.idat}, {"IEND", {}}});
    EXPECT_LT(png.size(), 17000u);
    velmor::testing::AddressSpaceCap cap(std::uint64_t{16} << 20);
    const auto refused = decode_png_canvas(png);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find("PNG decode error"), std::string::npos) << refused.error().message;
  }
  // The same rows as a whole stream decode.
  const std::vector<std::uint8_t> small_head = [&] {
    auto h = ihdr(kWidth, 4);
    h[8] = 1;
    h[9] = 0;
    return h;
  }();
  const auto whole = png_of({{"IHDR", small_head}, {"IDAT", stored_zlib({row, row, row, row}, true)}, {"IEND", {}}});
  auto decoded = decode_png_canvas(whole);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  ASSERT_EQ(decoded->pixels.size(), std::size_t{kWidth} * 4 * 4);
  // 0x5A = 01011010: black, white, black, white, white, black, white, black.
  EXPECT_EQ(decoded->pixel(0, 3), pack_rgba(0, 0, 0, 255));
  EXPECT_EQ(decoded->pixel(1, 3), pack_rgba(255, 255, 255, 255));
  EXPECT_EQ(decoded->pixel(kWidth - 1, 0), pack_rgba(0, 0, 0, 255));
}

// Interlaced images written Adam7 pass by pass (Pillow writes none) and read by Pillow, from
// tests/fixtures/sounding/gen_interlaced_png.py: a 1-bit image of 8192 x 4096 pixels (128 MiB
// as the RGBA canvas) whose data break after each of the seven passes (two rows into it); a
// 8192 x 4096 one whose 16 kB of data hold its first pass, then junk; and a whole RGBA image of
// 2048 x 1536. The broken ones fail, as in Pillow, within the memory of the pixels they held,
// never their canvas; the whole one decodes as Pillow decodes it, its canvas taken once beside
// the passes spread into it.
TEST(DecodePngCanvas, InterlacedImagesTakeTheMemoryOfWhatDecodes) {
  if (std::system("python3 -c 'import PIL, numpy' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no python3 with Pillow and numpy";
  }
  const fs::path dir = fs::temp_directory_path() / ("velmor_png_adam7_" + std::to_string(::getpid()));
  const fs::path generator = fs::path(VELMOR_SOURCE_DIR) / "tests/fixtures/sounding/gen_interlaced_png.py";
  ASSERT_EQ(std::system(("python3 '" + generator.string() + "' '" + dir.string() + "'").c_str()), 0);
  const std::vector<std::uint8_t> refused_by_pillow = {'r', 'e', 'f', 'u', 's', 'e', 'd'};
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

  // Refused, as Pillow refuses it, within `extra` more bytes of address space.
  auto expect_refused_within = [&](const std::string& name, std::uint64_t extra) {
    SCOPED_TRACE(name);
    const auto png = read_file(dir / (name + ".png"));
    EXPECT_LT(png.size(), std::size_t{64} << 10);
    EXPECT_EQ(read_file(dir / (name + ".pillow")), refused_by_pillow);
    velmor::testing::AddressSpaceCap cap(extra);
    const auto refused = decode_png_canvas(png);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find("PNG decode error"), std::string::npos) << refused.error().message;
  };
  // Passes 1..k-1 whole and two rows of pass k, as RGBA: the pixels decoded. Each pass buffer
  // grows by doubling up to its own size, so the buffers hold at most that and, while the
  // last one grows, half of it again; the decoder's own state takes a few MiB.
  constexpr std::uint32_t kWidth = 8192, kHeight = 4096;
  constexpr std::uint32_t kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::uint64_t whole_passes = 0;
  for (int k = 1; k <= 7; ++k) {
    const auto* p = kPass[k - 1];
    const std::uint64_t width = (kWidth - p[0] + p[2] - 1) / p[2], rows = (kHeight - p[1] + p[3] - 1) / p[3];
    const std::uint64_t decoded = whole_passes + 2 * width * 4;
    expect_refused_within("broken_after_pass_" + std::to_string(k), decoded + decoded / 2 + 16 * kMiB);
    whole_passes += width * rows * 4;
  }
  ASSERT_EQ(whole_passes, std::uint64_t{kWidth} * kHeight * 4);
  // The first pass takes 2 MiB as RGBA.
  expect_refused_within("first_pass_then_junk", 24 * kMiB);

  const auto whole = read_file(dir / "whole.png");
  const auto pillow = read_file(dir / "whole.pillow");
  const std::uint64_t canvas_bytes = std::uint64_t{2048} * 1536 * 4;
  ASSERT_EQ(pillow.size(), canvas_bytes);
  {
    // The canvas and the passes spread into it, and the decoder's own few MiB.
    velmor::testing::AddressSpaceCap cap(2 * canvas_bytes + 6 * kMiB);
    auto decoded = decode_png_canvas(whole);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(decoded->width, 2048u);
    EXPECT_EQ(decoded->height, 1536u);
    EXPECT_TRUE(decoded->pixels == pillow);
  }
  fs::remove_all(dir);
}

// Runs `body` in a child process whose address space may grow by `extra` bytes from what it
// maps when the cap is set: its exit code, 90 when an allocation failed, 100 + the signal that
// ended it.
int capped_child(std::uint64_t extra, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 0;
    {
      velmor::testing::AddressSpaceCap cap(extra);
      try {
        code = body();
      } catch (const std::bad_alloc&) {
        code = 90;
      }
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

fs::path generated_pngs(const std::string& name, const std::string& flags) {
  const fs::path dir = fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
  const fs::path generator = fs::path(VELMOR_SOURCE_DIR) / "tests/fixtures/sounding/gen_interlaced_png.py";
  EXPECT_EQ(std::system(("python3 '" + generator.string() + "' '" + dir.string() + "' " + flags).c_str()), 0);
  return dir;
}

// The RGBA bytes of a PNG as the system's PNG library converts them on its own (transparency
// chunk applied, no gamma), or nothing when it refuses the image.
std::optional<std::vector<std::uint8_t>> library_rgba(const std::vector<std::uint8_t>& png) {
  spng_ctx* ctx = spng_ctx_new(0);
  std::size_t size = 0;
  std::optional<std::vector<std::uint8_t>> out;
  if (spng_set_png_buffer(ctx, png.data(), png.size()) == 0 &&
      spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
    std::vector<std::uint8_t> pixels(size);
    if (spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0) out = std::move(pixels);
  }
  spng_ctx_free(ctx);
  return out;
}

// Every colour type and bit depth, with and without a transparency chunk, and a palette shorter
// than its indices: an image, whose passes (one when not interlaced) decode at their own depth
// and are converted here, reads as the system's PNG library converts it on its own, interlaced
// or not, and as Pillow reads both where its conversion keeps every value (16-bit samples it
// clips rather than scales) and has no fault of its own.
TEST(DecodePngCanvas, InterlacedImagesOfEveryKindReadAsTheirPlainTwins) {
  if (std::system("python3 -c 'import PIL, numpy' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no python3 with Pillow and numpy";
  }
  const fs::path dir = generated_pngs("velmor_png_kinds", "--kinds");
  const std::vector<std::uint8_t> refused = {'r', 'e', 'f', 'u', 's', 'e', 'd'};
  std::set<std::string> kinds;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().stem().string();
    if (entry.path().extension() != ".png" || !name.ends_with("_adam7")) continue;
    SCOPED_TRACE(name);
    const std::string plain_name = name.substr(0, name.size() - 6);
    const auto interlaced = decode_png_canvas(read_file(entry.path()));
    const auto plain = decode_png_canvas(read_file(dir / (plain_name + ".png")));
    ASSERT_TRUE(interlaced.has_value()) << interlaced.error().message;
    ASSERT_TRUE(plain.has_value()) << plain.error().message;
    EXPECT_EQ(interlaced->width, plain->width);
    EXPECT_EQ(interlaced->height, plain->height);
    EXPECT_TRUE(interlaced->pixels == plain->pixels);
    const auto library = library_rgba(read_file(dir / (plain_name + ".png")));
    ASSERT_TRUE(library.has_value());
    EXPECT_TRUE(plain->pixels == *library);
    EXPECT_EQ(library_rgba(read_file(entry.path())), library);
    // Pillow compares the key of a 2- or 4-bit grey image with the samples scaled to 8 bits, so
    // it never matches; the samples at (0, 0) and (1, 1) are the key, and clear.
    const bool low_grey_key = name.starts_with("c0_d2_trns") || name.starts_with("c0_d4_trns");
    if ((name.starts_with("c0_") || name.starts_with("c2_")) && name.find("_trns") != std::string::npos) {
      EXPECT_EQ(interlaced->pixels[3], 0);
      EXPECT_EQ(interlaced->pixels[std::size_t{interlaced->width + 1} * 4 + 3], 0);
    }
    const auto pillow = read_file(dir / (name + ".pillow"));
    if (name.find("_d16") == std::string::npos && name.find("_short_palette") == std::string::npos && !low_grey_key) {
      ASSERT_NE(pillow, refused);
      EXPECT_TRUE(interlaced->pixels == pillow);
    }
    kinds.insert(plain_name.substr(0, plain_name.rfind('_')));
  }
  for (const char* kind :
       {"c0_d1_trns", "c0_d16_trns", "c2_d16_trns", "c3_d2_short_palette", "c3_d8_trns", "c4_d16", "c6_d16"}) {
    EXPECT_TRUE(kinds.contains(kind)) << kind;
  }
  fs::remove_all(dir);
}

// Images of the most pixels the decoder takes, 8192 x 4096, and a row of as many: whole, they
// read as Pillow reads them within their canvas and a quarter more of address space (and the
// decoder's few MiB); an RGBA one broken two rows into each of its seven passes fails, as in
// Pillow, within the same, and within a quarter of its canvas while the break lies in the
// first five passes. A pixel more is refused from the header, naming the limit.
TEST(DecodePngCanvas, ImagesAtThePixelLimitTakeAboutTheirCanvas) {
  if (std::system("python3 -c 'import PIL, numpy' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no python3 with Pillow and numpy";
  }
  ASSERT_EQ(kDecodePixelLimit, std::uint64_t{8192} * 4096);
  const fs::path dir = generated_pngs("velmor_png_at_limit", "--at-limit");
  const std::uint64_t canvas = kDecodePixelLimit * 4;
  const std::uint64_t allowance = canvas + canvas / 4 + (std::uint64_t{24} << 20);
  for (const char* name : {"at_limit_1bit", "at_limit_rgba", "at_limit_row_adam7", "at_limit_row"}) {
    SCOPED_TRACE(name);
    const auto png = read_file(dir / (std::string(name) + ".png"));
    const auto pillow = read_file(dir / (std::string(name) + ".pillow"));  // the digest of its RGBA bytes
    ASSERT_EQ(pillow.size(), 64u);
    EXPECT_LT(png.size(), std::size_t{1} << 20);
    EXPECT_EQ(capped_child(allowance,
                           [&] {
                             auto decoded = decode_png_canvas(png);
                             if (!decoded) return 1;
                             if (decoded->pixels.size() != canvas) return 2;
                             return core::sha256_hex(decoded->pixels) == std::string(pillow.begin(), pillow.end()) ? 0
                                                                                                                   : 3;
                           }),
              0);
  }
  const std::vector<std::uint8_t> refused = {'r', 'e', 'f', 'u', 's', 'e', 'd'};
  for (int k = 1; k <= 7; ++k) {
    const std::string name = "at_limit_rgba_broken_after_pass_" + std::to_string(k);
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(dir / (name + ".pillow")), refused);
    const auto png = read_file(dir / (name + ".png"));
    // Passes 1 to 5 hold a quarter of the pixels: until they are whole, the canvas is not taken.
    EXPECT_EQ(capped_child(k <= 5 ? canvas / 4 + (std::uint64_t{24} << 20) : allowance,
                           [&] {
                             auto decoded = decode_png_canvas(png);
                             return !decoded && decoded.error().message.starts_with("PNG decode error") ? 0 : 1;
                           }),
              0);
  }
  // One column more, from the header alone.
  auto over = read_file(dir / "at_limit_1bit.png");
  over[19] = 1;  // width 8193
  refresh_header_crc(over);
  EXPECT_EQ(capped_child(std::uint64_t{4} << 20,
                         [&] {
                           auto decoded = decode_png_canvas(over);
                           return !decoded && decoded.error().message ==
                                                  "PNG decode error: an image of 8193 x 4096 pixels exceeds the "
                                                  "limit of 33554432 pixels (128 MiB as RGBA)"
                                      ? 0
                                      : 1;
                         }),
            0);
  fs::remove_all(dir);
}

// A row of as many RGBA pixels at 8 and 16 bits, interlaced and not: the widest passes an
// image at the limit has (half the row), and at 16 bits a row of twice the canvas's bytes. Each
// reads as worked out by hand (and as Pillow reads the 8-bit ones) within its canvas and its
// largest pass at the image's depth, and the decoder's few MiB.
TEST(DecodePngCanvas, OneRowImagesAtThePixelLimitTakeTheirCanvasAndLargestPass) {
  if (std::system("python3 -c 'import PIL, numpy' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no python3 with Pillow and numpy";
  }
  const fs::path dir = generated_pngs("velmor_png_one_row", "--one-row");
  const std::uint64_t canvas = kDecodePixelLimit * 4;
  const struct {
    const char* name;
    std::uint64_t largest_pass;  // bytes of the widest row decoded, at the image's depth
    bool pillow;
  } cases[] = {
      {"at_limit_one_row_rgba8_adam7", kDecodePixelLimit / 2 * 4, true},
      {"at_limit_one_row_rgba16_adam7", kDecodePixelLimit / 2 * 8, false},
      {"at_limit_one_row_rgba8", kDecodePixelLimit * 4, true},
      {"at_limit_one_row_rgba16", kDecodePixelLimit * 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto png = read_file(dir / (std::string(c.name) + ".png"));
    const auto expected = read_file(dir / (std::string(c.name) + ".expected"));
    ASSERT_EQ(expected.size(), 64u);
    if (c.pillow) {
      EXPECT_EQ(read_file(dir / (std::string(c.name) + ".pillow")), expected);
    }
    EXPECT_EQ(capped_child(canvas + c.largest_pass + (std::uint64_t{24} << 20),
                           [&] {
                             auto decoded = decode_png_canvas(png);
                             if (!decoded) return 1;
                             if (decoded->width != kDecodePixelLimit || decoded->height != 1) return 2;
                             return core::sha256_hex(decoded->pixels) == std::string(expected.begin(), expected.end())
                                        ? 0
                                        : 3;
                           }),
              0);
  }
  fs::remove_all(dir);
}

TEST(EncodeCanvasPng, RoundTripsThroughTheDecoder) {
  SoundingCanvas c(5, 3, pack_rgba(1, 2, 3, 4));
  c.set_pixel(4, 2, kOrange);
  auto png = encode_canvas_png(c);
  ASSERT_TRUE(png.has_value());
  auto back = decode_png_canvas(*png);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->pixels, c.pixels);
  EXPECT_FALSE(encode_canvas_png(render::RgbaCanvas()).has_value());
}

}  // namespace
}  // namespace velmor::sounding::native
