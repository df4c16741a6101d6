#include "velmor/sounding/native/page_draw.hpp"

#include <spng.h>
#include <zlib.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "velmor/core/bytes.hpp"
#include "velmor/render/raster/png.hpp"
#include "velmor/render/raster/saturate.hpp"
#include "velmor/render/text/text.hpp"

namespace velmor::sounding::native {

namespace {

// Rows of ink below a text's y, first and last + 1, of each style: those of "Hg|" (cap height
// to the deepest descender), measured once by drawing it.
struct InkRows {
  std::int32_t top, bottom;
};

InkRows ink_rows(TextStyle style) {
  static const auto table = [] {
    std::array<std::array<InkRows, 2>, 8> t{};
    for (std::uint32_t step = 0; step < 8; ++step) {
      for (int bold = 0; bold < 2; ++bold) {
        SoundingCanvas scratch(400, 200, pack_rgba(0, 0, 0));
        render::draw_text(scratch, "Hg|", 10, 20, pack_rgba(255, 255, 255), step, kTextScale, bold == 1);
        std::int32_t top = -1, bottom = -1;
        for (std::uint32_t y = 0; y < scratch.height; ++y) {
          for (std::uint32_t x = 0; x < scratch.width; ++x) {
            if (scratch.pixels[scratch.byte_offset(x, y)] == 0) continue;
            if (top < 0) top = std::int32_t(y);
            bottom = std::int32_t(y) + 1;
            break;
          }
        }
        t[step][std::size_t(bold)] = top < 0 ? InkRows{0, 0} : InkRows{top - 20, bottom - 20};
      }
    }
    return t;
  }();
  return table[std::min<std::uint32_t>(style.step, 7)][style.bold ? 1 : 0];
}

}  // namespace

TextRect page_text_box(std::string_view text, std::int32_t x, std::int32_t y, TextStyle style) {
  const InkRows rows = ink_rows(style);
  return {x, y + rows.top, x + page_text_width(text, style), y + rows.bottom};
}

void draw_page_text(SoundingCanvas& canvas, std::string_view text, std::int32_t x, std::int32_t y, Rgba colour,
                    TextStyle style) {
  canvas.record_text(page_text_box(text, x, y, style), text);
  render::draw_text(canvas, text, x, y, colour, style.step, kTextScale, style.bold);
}

std::int32_t page_text_width(std::string_view text, TextStyle style) {
  return render::saturate_cast<std::int32_t>(render::text_width(text, style.step, kTextScale, style.bold));
}

void draw_page_text_right(SoundingCanvas& canvas, std::string_view text, std::int32_t right, std::int32_t y,
                          Rgba colour, TextStyle style) {
  draw_page_text(canvas, text, right - page_text_width(text, style), y, colour, style);
}

std::string fixed_text(double value, int decimals) { return signless_zero(fmt::format("{:.{}f}", value, decimals)); }

namespace {

std::int32_t nearest(double v) { return render::saturate_cast<std::int32_t>(std::round(v)); }

}  // namespace

std::int32_t map_x(const GeoWindow& w, double lon) {
  return nearest(double(kMapX) + (lon - w.west) / std::max(w.east - w.west, 1e-9) * kMapWidth);
}

std::int32_t map_y(const GeoWindow& w, double lat) {
  return nearest(double(kMapY) + (w.north - lat) / std::max(w.north - w.south, 1e-9) * kMapHeight);
}

void draw_marker_hline(SoundingCanvas& canvas, std::int32_t x0, std::int32_t x1, std::int32_t y) {
  if (y < 0 || std::int64_t(y) >= std::int64_t(canvas.height)) return;
  const std::int64_t a = std::max<std::int64_t>(std::min(x0, x1), 0);
  const std::int64_t b = std::min<std::int64_t>(std::max(x0, x1), std::int64_t(canvas.width) - 1);
  for (std::int64_t x = a; x <= b; ++x) canvas.set_pixel(std::uint32_t(x), std::uint32_t(y), palette::kWhite);
}

void draw_marker_vline(SoundingCanvas& canvas, std::int32_t x, std::int32_t y0, std::int32_t y1) {
  if (x < 0 || std::int64_t(x) >= std::int64_t(canvas.width)) return;
  const std::int64_t a = std::max<std::int64_t>(std::min(y0, y1), 0);
  const std::int64_t b = std::min<std::int64_t>(std::max(y0, y1), std::int64_t(canvas.height) - 1);
  for (std::int64_t y = a; y <= b; ++y) canvas.set_pixel(std::uint32_t(x), std::uint32_t(y), palette::kWhite);
}

void draw_poi_marker(SoundingCanvas& canvas, const GeoWindow& w, double lat, double lon) {
  if (!std::isfinite(lat) || !std::isfinite(lon)) return;
  if (lon < w.west || lon > w.east || lat < w.south || lat > w.north) return;
  const std::int64_t x = map_x(w, lon), y = map_y(w, lat);
  const auto put = [&](std::int64_t px, std::int64_t py, Rgba c) {
    if (px >= 0 && py >= 0 && px < std::int64_t(canvas.width) && py < std::int64_t(canvas.height))
      canvas.set_pixel(std::uint32_t(px), std::uint32_t(py), c);
  };
  for (std::int64_t dy = -9; dy <= 9; ++dy)
    for (std::int64_t dx = -9; dx <= 9; ++dx)
      if (dx * dx + dy * dy <= 81) put(x + dx, y + dy, palette::kRed);
  // Ring of radius 12 by the midpoint walk.
  for (std::int64_t a = 12, b = 0, d = 0; b <= a; ++b) {
    const std::int64_t pts[8][2] = {{a, b}, {b, a}, {-b, a}, {-a, b}, {-a, -b}, {-b, -a}, {b, -a}, {a, -b}};
    for (const auto& p : pts) put(x + p[0], y + p[1], palette::kWhite);
    if (d <= 0) d += 2 * b + 3;
    if (d > 0) {
      d += 1 - 2 * a;
      --a;
    }
  }
  const auto i32 = [](std::int64_t v) { return render::saturate_cast<std::int32_t>(v); };
  draw_marker_hline(canvas, i32(x - 18), i32(x - 5), i32(y));
  draw_marker_hline(canvas, i32(x + 5), i32(x + 18), i32(y));
  draw_marker_vline(canvas, i32(x), i32(y - 18), i32(y - 5));
  draw_marker_vline(canvas, i32(x), i32(y + 5), i32(y + 18));
  draw_page_text(canvas, "POI", i32(std::min<std::int64_t>(x + 16, 1610)), i32(y - 18), palette::kWhite, kBodyStyle);
}

namespace {

struct SpngFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

PageCodecError spng_error(const char* what, int code) { return {fmt::format("{}: {}", what, spng_strerror(code))}; }

// Chunks other than the image data are small on every image we read (text, palette, colour
// profile); a larger declared length is refused before the decoder reserves memory for it.
constexpr std::size_t kChunkLimit = std::size_t{4} << 20;
constexpr std::size_t kChunkCacheLimit = std::size_t{8} << 20;
// DEFLATE cannot expand its input by more than 1032 times.
constexpr std::uint64_t kMaxInflateRatio = 1032;

// The bytes of every IDAT chunk, once each chunk is known to lie inside the data. The decoder
// reports its own errors for what this walk does not look at (signature, CRCs, order).
std::expected<std::uint64_t, PageCodecError> idat_bytes(std::span<const std::uint8_t> png) {
  std::uint64_t total = 0;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const auto length = static_cast<std::uint32_t>(core::load_uint<std::endian::big>(png.data() + at, 4));
    if (length > png.size() - at - 12) {
      return std::unexpected(
          PageCodecError{fmt::format("PNG decode error: a chunk of {} bytes runs past the end of the data", length)});
    }
    const std::string_view type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
    if (type == "IDAT") total += length;
    if (type == "IEND") break;
    at += std::size_t{length} + 12;
  }
  return total;
}

// Where the pixels of each Adam7 pass lie: first column and row, and their steps.
struct Adam7Pass {
  std::uint32_t x0, y0, dx, dy;
  std::size_t width(std::uint32_t image_width) const { return image_width > x0 ? (image_width - x0 + dx - 1) / dx : 0; }
  std::size_t rows(std::uint32_t image_height) const {
    return image_height > y0 ? (image_height - y0 + dy - 1) / dy : 0;
  }
};
constexpr Adam7Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
// An image not interlaced: one pass of every pixel.
constexpr Adam7Pass kWhole[1] = {{0, 0, 1, 1}};

// How the samples of a row at the image's own depth become 8-bit RGBA, as the decoder's own
// conversion makes them: low depths scaled to the full range, 16-bit samples by their high
// byte, palette indices through the palette with the transparency chunk's alpha (an index past
// the palette is opaque black), and the colour key of a grey or colour image compared at the
// image's own depth. The significant-bits and gamma chunks are not applied.
struct SampleLayout {
  std::uint8_t depth = 8, colour = 6;
  std::uint32_t pixel_bits = 32;
  bool keyed = false;
  std::uint16_t key[3] = {0, 0, 0};
  std::array<std::array<std::uint8_t, 4>, 256> palette{};

  std::size_t row_bytes(std::size_t width) const { return (width * pixel_bits + 7) / 8; }

  // `count` pixels of `raw` into `out`, `step` bytes apart.
  void spread(const std::uint8_t* raw, std::size_t count, std::uint8_t* out, std::size_t step) const {
    const auto put = [&](std::size_t k, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
      std::uint8_t* o = out + k * step;
      o[0] = r, o[1] = g, o[2] = b, o[3] = a;
    };
    const auto wide = [&](std::size_t at) { return std::uint16_t(raw[at] << 8 | raw[at + 1]); };
    if (depth < 8) {
      const unsigned mask = (1u << depth) - 1, scale = 255 / mask;
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t bit = k * depth;
        const unsigned v = (raw[bit / 8] >> (8 - depth - bit % 8)) & mask;
        if (colour == SPNG_COLOR_TYPE_INDEXED) {
          const auto& c = palette[v];
          put(k, c[0], c[1], c[2], c[3]);
        } else {
          const auto g = std::uint8_t(v * scale);
          put(k, g, g, g, keyed && v == key[0] ? 0 : 255);
        }
      }
      return;
    }
    const bool sixteen = depth == 16;
    for (std::size_t k = 0; k < count; ++k) {
      switch (colour) {
        case SPNG_COLOR_TYPE_GRAYSCALE: {
          const std::uint16_t v = sixteen ? wide(2 * k) : raw[k];
          const auto g = std::uint8_t(sixteen ? v >> 8 : v);
          put(k, g, g, g, keyed && v == key[0] ? 0 : 255);
          break;
        }
        case SPNG_COLOR_TYPE_TRUECOLOR: {
          std::uint16_t v[3];
          for (int c = 0; c < 3; ++c) v[c] = sixteen ? wide(6 * k + 2 * c) : raw[3 * k + c];
          const bool clear = keyed && v[0] == key[0] && v[1] == key[1] && v[2] == key[2];
          if (sixteen) {
            put(k, std::uint8_t(v[0] >> 8), std::uint8_t(v[1] >> 8), std::uint8_t(v[2] >> 8), clear ? 0 : 255);
          } else {
            put(k, std::uint8_t(v[0]), std::uint8_t(v[1]), std::uint8_t(v[2]), clear ? 0 : 255);
          }
          break;
        }
        case SPNG_COLOR_TYPE_INDEXED: {
          const auto& c = palette[raw[k]];
          put(k, c[0], c[1], c[2], c[3]);
          break;
        }
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: {
          const std::uint8_t g = sixteen ? raw[4 * k] : raw[2 * k], a = sixteen ? raw[4 * k + 2] : raw[2 * k + 1];
          put(k, g, g, g, a);
          break;
        }
        default: {
          const std::size_t at = sixteen ? 8 * k : 4 * k, d = sixteen ? 2 : 1;
          put(k, raw[at], raw[at + d], raw[at + 2 * d], raw[at + 3 * d]);
          break;
        }
      }
    }
  }
};

std::uint32_t channel_count(std::uint8_t colour) {
  switch (colour) {
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      return 4;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return 2;
    default:
      return 1;
  }
}

// The layout of the image the decoder reads, its palette and colour key included.
std::expected<SampleLayout, PageCodecError> sample_layout(spng_ctx* ctx, const spng_ihdr& ihdr) {
  SampleLayout layout;
  layout.depth = ihdr.bit_depth;
  layout.colour = ihdr.color_type;
  layout.pixel_bits = std::uint32_t{ihdr.bit_depth} * channel_count(ihdr.color_type);
  for (auto& c : layout.palette) c = {0, 0, 0, 255};
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte{};
    if (int r = spng_get_plte(ctx, &plte); r != 0) return std::unexpected(spng_error("PNG decode error", r));
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(plte.n_entries, 256); ++i)
      layout.palette[i] = {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue, 255};
  }
  spng_trns trns{};
  if (int r = spng_get_trns(ctx, &trns); r == 0) {
    if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
      for (std::uint32_t i = 0; i < std::min<std::uint32_t>(trns.n_type3_entries, 256); ++i)
        layout.palette[i][3] = trns.type3_alpha[i];
    } else {
      layout.keyed = true;
      layout.key[0] = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ? trns.gray : trns.red;
      layout.key[1] = trns.green;
      layout.key[2] = trns.blue;
    }
  } else if (r != SPNG_ECHUNKAVAIL) {
    return std::unexpected(spng_error("PNG decode error", r));
  }
  return layout;
}

struct ZlibFree {
  void operator()(z_stream* z) const {
    inflateEnd(z);
    delete z;
  }
};

// The image data of a PNG inflated a row at a time: the IDAT chunks after the header, each
// checked against its CRC, read as one zlib stream. Only the bytes asked for are held, so a row
// costs its own bytes and no more.
class ImageDataStream {
 public:
  explicit ImageDataStream(std::span<const std::uint8_t> png) : png_(png) {}

  std::expected<void, PageCodecError> start() {
    z_.reset(new z_stream{});
    if (inflateInit(z_.get()) != Z_OK) {
      z_.reset();
      return std::unexpected(PageCodecError{"PNG decode error: the inflater could not start"});
    }
    return {};
  }

  // Fills `out` with the next bytes of the stream.
  std::expected<void, PageCodecError> read(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      if (ended_) return std::unexpected(PageCodecError{"PNG decode error: the image data end before the last row"});
      if (z_->avail_in == 0) {
        auto more = next_chunk();
        if (!more) return std::unexpected(std::move(more.error()));
      }
      const auto step = static_cast<uInt>(std::min<std::size_t>(out.size() - done, std::size_t{1} << 30));
      z_->next_out = out.data() + done;
      z_->avail_out = step;
      const int r = inflate(z_.get(), Z_NO_FLUSH);
      done += step - z_->avail_out;
      if (r == Z_STREAM_END) {
        ended_ = true;
      } else if (r != Z_OK && r != Z_BUF_ERROR) {
        return std::unexpected(
            PageCodecError{fmt::format("PNG decode error: {}", z_->msg != nullptr ? z_->msg : "damaged image data")});
      }
    }
    return {};
  }

 private:
  // Points the inflater at the next IDAT chunk's data.
  std::expected<void, PageCodecError> next_chunk() {
    while (at_ + 12 <= png_.size()) {
      const auto length = static_cast<std::uint32_t>(core::load_uint<std::endian::big>(png_.data() + at_, 4));
      if (length > png_.size() - at_ - 12) break;
      const std::uint8_t* type = png_.data() + at_ + 4;
      const bool idat = std::memcmp(type, "IDAT", 4) == 0;
      const std::size_t chunk = at_;
      at_ += std::size_t{length} + 12;
      if (!idat) {
        // The data are one run of IDAT chunks: another chunk after them ends it.
        if (seen_) break;
        continue;
      }
      seen_ = true;
      const auto stored =
          static_cast<std::uint32_t>(core::load_uint<std::endian::big>(png_.data() + chunk + 8 + length, 4));
      if (crc32(0, type, 4 + length) != stored)
        return std::unexpected(PageCodecError{"PNG decode error: an image data chunk fails its CRC"});
      if (length == 0) continue;
      z_->next_in = const_cast<Bytef*>(png_.data() + chunk + 8);
      z_->avail_in = length;
      return {};
    }
    return std::unexpected(PageCodecError{"PNG decode error: the image data end before the last row"});
  }

  std::span<const std::uint8_t> png_;
  std::size_t at_ = 8;
  bool seen_ = false, ended_ = false;
  std::unique_ptr<z_stream, ZlibFree> z_;
};

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int(a) + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the filter of a row, `up` being the row above it as decoded (empty for the first row
// of a pass, which the filters read as zeros); `bpp` bytes make a pixel, at least one.
std::expected<void, PageCodecError> unfilter(std::uint8_t filter, std::span<std::uint8_t> row,
                                             std::span<const std::uint8_t> up, std::size_t bpp) {
  const std::size_t n = row.size();
  const auto above = [&](std::size_t i) -> std::uint8_t { return up.empty() ? 0 : up[i]; };
  switch (filter) {
    case 0:
      return {};
    case 1:
      for (std::size_t i = bpp; i < n; ++i) row[i] = std::uint8_t(row[i] + row[i - bpp]);
      return {};
    case 2:
      if (!up.empty())
        for (std::size_t i = 0; i < n; ++i) row[i] = std::uint8_t(row[i] + up[i]);
      return {};
    case 3:
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned left = i >= bpp ? row[i - bpp] : 0;
        row[i] = std::uint8_t(row[i] + ((left + above(i)) >> 1));
      }
      return {};
    case 4:
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t left = i >= bpp ? row[i - bpp] : 0, corner = i >= bpp ? above(i - bpp) : 0;
        row[i] = std::uint8_t(row[i] + paeth(left, above(i), corner));
      }
      return {};
    default:
      return std::unexpected(PageCodecError{fmt::format("PNG decode error: a row of filter type {}", filter)});
  }
}

// An image inflated and unfiltered here a row at a time, pass by pass (an image not interlaced
// is one pass): the rows of a pass at the image's own depth (a 1-bit image holds an eighth of a
// byte a pixel, not four), and the row above only while the pass has more rows, so that beside
// the canvas no more is held than the largest pass. The passes each go into a buffer of their
// own grown with their rows. The canvas
// is taken once the last pass has decoded, or earlier once the buffers would hold more than a
// quarter of its size; the buffers are then spread over it one pass at a time, each given up as
// it is, and every later row goes straight into the canvas. So image data that ends or breaks
// costs about the pixels it held at their own depth, and a whole image about its canvas and a
// quarter more, or its canvas and its largest pass.
std::expected<std::vector<std::uint8_t>, PageCodecError> decode_passes(std::span<const std::uint8_t> png,
                                                                       const spng_ihdr& ihdr,
                                                                       const SampleLayout& layout, std::size_t size,
                                                                       std::span<const Adam7Pass> pass_table) {
  const std::size_t stride = std::size_t{ihdr.width} * 4;
  const std::size_t bpp = std::max<std::size_t>(1, layout.pixel_bits / 8);
  std::vector<std::vector<std::uint8_t>> passes(pass_table.size());
  std::size_t held = 0;  // the capacity of the pass buffers
  std::vector<std::uint8_t> pixels;
  bool canvas = false;
  const auto spread_row = [&](const Adam7Pass& pass, const std::uint8_t* raw, std::size_t y) {
    layout.spread(raw, pass.width(ihdr.width), pixels.data() + y * stride + std::size_t{pass.x0} * 4,
                  std::size_t{pass.dx} * 4);
  };
  const auto take_canvas = [&] {
    pixels.resize(size);
    canvas = true;
    for (std::size_t p = 0; p < passes.size(); ++p) {
      const Adam7Pass& pass = pass_table[p];
      const std::size_t bytes = layout.row_bytes(pass.width(ihdr.width));
      const std::vector<std::uint8_t> kept = std::move(passes[p]);
      for (std::size_t at = 0, y = pass.y0; bytes != 0 && at + bytes <= kept.size(); at += bytes, y += pass.dy)
        spread_row(pass, kept.data() + at, y);
    }
    held = 0;
  };
  ImageDataStream stream(png);
  if (auto started = stream.start(); !started) return std::unexpected(std::move(started.error()));
  for (std::size_t p = 0; p < pass_table.size(); ++p) {
    const Adam7Pass& pass = pass_table[p];
    const std::size_t width = pass.width(ihdr.width), rows = pass.rows(ihdr.height);
    if (width == 0 || rows == 0) continue;
    const std::size_t bytes = layout.row_bytes(width);
    std::vector<std::uint8_t> row(1 + bytes), up;
    if (rows > 1) up.reserve(bytes);
    for (std::size_t r = 0; r < rows; ++r) {
      if (auto got = stream.read(row); !got) return std::unexpected(std::move(got.error()));
      const std::span<std::uint8_t> raw(row.data() + 1, bytes);
      if (auto done = unfilter(row[0], raw, up, bpp); !done) return std::unexpected(std::move(done.error()));
      const std::size_t y = pass.y0 + r * pass.dy;
      bool spread = canvas;
      if (!canvas) {
        std::vector<std::uint8_t>& kept = passes[p];
        const std::size_t at = kept.size();
        if (at + bytes > kept.capacity()) {
          const std::size_t want = std::min(rows * bytes, std::max(at + bytes, 2 * kept.capacity()));
          if (held - kept.capacity() + want > size / 4) {
            take_canvas();
            spread = true;
          } else {
            held += want - kept.capacity();
            kept.reserve(want);
          }
        }
        if (!canvas) kept.insert(kept.end(), raw.begin(), raw.end());
      }
      if (spread) spread_row(pass, raw.data(), y);
      if (rows > 1) up.assign(raw.begin(), raw.end());
    }
  }
  if (!canvas) take_canvas();
  return pixels;
}

}  // namespace

std::expected<SoundingCanvas, PageCodecError> decode_png_canvas(std::span<const std::uint8_t> png) {
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
  if (!ctx) throw std::bad_alloc();
  if (int r = spng_set_png_buffer(ctx.get(), png.data(), png.size()); r != 0)
    return std::unexpected(spng_error("PNG decode error", r));
  if (int r = spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkCacheLimit); r != 0)
    return std::unexpected(spng_error("PNG decode error", r));
  spng_ihdr ihdr{};
  if (int r = spng_get_ihdr(ctx.get(), &ihdr); r != 0) return std::unexpected(spng_error("PNG decode error", r));
  // Checked before any pixel memory is taken: the header alone could ask for any amount.
  if (std::uint64_t(ihdr.width) * ihdr.height > kDecodePixelLimit) {
    return std::unexpected(
        PageCodecError{fmt::format("PNG decode error: an image of {} x {} pixels exceeds the limit "
                                   "of {} pixels ({} MiB as RGBA)",
                                   ihdr.width, ihdr.height, kDecodePixelLimit, (kDecodePixelLimit * 4) >> 20)});
  }
  std::size_t size = 0;
  if (int r = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); r != 0)
    return std::unexpected(spng_error("PNG decode error", r));
  if (std::uint64_t(ihdr.width) * ihdr.height * 4 != size) {
    return std::unexpected(PageCodecError{"PNG decode error: the decoded size does not match the header"});
  }
  // Nor more than the compressed data can hold: a short file with a large header fails here,
  // before the canvas is taken. Each row is stored with its filter byte.
  auto compressed = idat_bytes(png);
  if (!compressed) return std::unexpected(std::move(compressed.error()));
  const std::uint64_t channels = channel_count(ihdr.color_type);
  const std::uint64_t row_bytes = 1 + (std::uint64_t(ihdr.width) * channels * ihdr.bit_depth + 7) / 8;
  if (std::uint64_t(ihdr.height) * row_bytes > *compressed * kMaxInflateRatio + 64) {
    return std::unexpected(PageCodecError{fmt::format(
        "PNG decode error: {} bytes of image data cannot hold {} x {} pixels", *compressed, ihdr.width, ihdr.height)});
  }
  // The pixels grow with the rows decoded, so image data that does not inflate fails before
  // memory for the whole canvas is taken: the passes (one when not interlaced) each decode at
  // the image's own depth into a buffer of their own, spread over the canvas once it is taken.
  auto layout = sample_layout(ctx.get(), ihdr);
  if (!layout) return std::unexpected(std::move(layout.error()));
  auto pixels = ihdr.interlace_method != 0 ? decode_passes(png, ihdr, *layout, size, kAdam7)
                                           : decode_passes(png, ihdr, *layout, size, kWhole);
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  SoundingCanvas canvas(0, 0, 0);
  canvas.width = ihdr.width;
  canvas.height = ihdr.height;
  canvas.pixels = std::move(*pixels);
  return canvas;
}

std::expected<std::vector<std::uint8_t>, PageCodecError> encode_canvas_png(const render::RgbaCanvas& canvas) {
  // The writer's fast coder over unfiltered rows: on these pages of flat panels, lines and text
  // it is both quicker (about half the time) and smaller than over Up-filtered rows.
  auto png = render::encode_png(canvas, render::PngCompression::Fastest);
  if (!png) return std::unexpected(PageCodecError{png.error().message()});
  return std::move(png->bytes);
}

}  // namespace velmor::sounding::native
