#include "velmor/render/raster/png.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "velmor/render/raster/fast_deflate.hpp"
#include "velmor/render/raster/png_lanes.hpp"

namespace velmor::render {
namespace {

constexpr std::size_t max_chunk_data = 2147483647;  // PNG chunk lengths are 31-bit
constexpr int default_level = 6;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A buffer that grows without zero-filling: every byte handed out is written before it is
// read.
class ScratchBytes {
 public:
  std::uint8_t* get(std::size_t n) {
    if (n > capacity_) {
      data_.reset();
      data_ = std::make_unique_for_overwrite<std::uint8_t[]>(n);
      capacity_ = n;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
};

// What one thread keeps from one encoding to the next: render workers encode map after map of
// the same size, so the filtered rows, the compressed stream and the coder (whose tables take a
// while to allocate and set up) are made once per thread, not per image. Only Default and
// Adaptive use the coder; Fast and Fastest have their own.
struct EncoderScratch {
  ScratchBytes filtered;
  ScratchBytes compressed;
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> coder_slot;

  libdeflate_compressor* coder() {
    if (!coder_slot) coder_slot.reset(libdeflate_alloc_compressor(default_level));
    return coder_slot.get();
  }
};

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
  out.insert(out.end(), b, b + 4);
}

void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::size_t len) {
  put_be32(out, std::uint32_t(len));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  if (len != 0) out.insert(out.end(), data, data + len);
  put_be32(out, std::uint32_t(libdeflate_crc32(0, out.data() + type_at, len + 4)));
}

// out = row − prev, octet by octet, over n octets; the three do not overlap. In runs of fixed
// length, which the compiler turns into vector instructions, then the rest.
void subtract_row(const std::uint8_t* __restrict row, const std::uint8_t* __restrict prev, std::uint8_t* __restrict out,
                  std::size_t n) {
  constexpr std::size_t kRun = 64;
  std::size_t i = 0;
  for (; n - i >= kRun; i += kRun) {
    for (std::size_t k = 0; k < kRun; ++k) out[i + k] = std::uint8_t(row[i + k] - prev[i + k]);
  }
  for (; i < n; ++i) out[i] = std::uint8_t(row[i] - prev[i]);
}

// Each row behind its filter type byte, into `out` of (stride + 1) × height bytes: Up (2)
// subtracts the row above (zero above the first row), None (0) copies.
void filter_rows(const RgbaCanvas& canvas, bool up, std::uint8_t* out) {
  const std::size_t stride = std::size_t(canvas.width) * 4;
  const std::uint8_t* px = canvas.pixels.data();
  for (std::size_t y = 0; y < canvas.height; ++y) {
    std::uint8_t* dst = out + y * (stride + 1);
    const std::uint8_t* row = px + y * stride;
    if (!up) {
      dst[0] = 0;
      std::memcpy(dst + 1, row, stride);
    } else if (y == 0) {
      dst[0] = 2;
      std::memcpy(dst + 1, row, stride);
    } else {
      dst[0] = 2;
      subtract_row(row, row - stride, dst + 1, stride);
    }
  }
}

// Each row behind the type byte of the filter that suits it best (Sub 1, Up 2, Average 3,
// Paeth 4), into `out` of (stride + 1) × height bytes. Bytes left of the row and the row above
// the first one are zero.
void filter_rows_adaptive(const RgbaCanvas& canvas, std::uint8_t* out) {
  const std::size_t stride = std::size_t(canvas.width) * 4;
  thread_local ScratchBytes scratch;
  std::uint8_t* zero = scratch.get(stride);
  std::memset(zero, 0, stride);
  const std::uint8_t* px = canvas.pixels.data();
  for (std::size_t y = 0; y < canvas.height; ++y) {
    const std::uint8_t* row = px + y * stride;
    png_lanes::filter_row_least_sum(row, y == 0 ? zero : row - stride, stride, out + y * (stride + 1));
  }
}

}  // namespace

std::string_view png_compression_text(PngCompression c) {
  switch (c) {
    case PngCompression::Default:
      return "default";
    case PngCompression::Fast:
      return "fast";
    case PngCompression::Fastest:
      return "fastest";
    case PngCompression::Adaptive:
      return "adaptive";
  }
  return "default";
}

std::optional<PngCompression> parse_png_compression(std::string_view text) {
  if (text == "default") return PngCompression::Default;
  if (text == "fast") return PngCompression::Fast;
  if (text == "fastest") return PngCompression::Fastest;
  if (text == "adaptive") return PngCompression::Adaptive;
  return std::nullopt;
}

std::expected<EncodedPng, PngError> encode_png(const RgbaCanvas& canvas, PngCompression compression) {
  const auto start = std::chrono::steady_clock::now();
  const auto failed = std::unexpected(PngError(PngError::Kind::EncodingFailed));
  // PNG dimensions are 31-bit and non-zero.
  if (canvas.width == 0 || canvas.height == 0 || canvas.width > 0x7FFFFFFFu || canvas.height > 0x7FFFFFFFu)
    return failed;
  if (canvas.pixels.size() / 4 / canvas.width != canvas.height ||
      canvas.pixels.size() != std::size_t(canvas.width) * canvas.height * 4)
    return failed;

  thread_local EncoderScratch scratch;
  const bool fast = compression == PngCompression::Fast || compression == PngCompression::Fastest;
  libdeflate_compressor* coder = fast ? nullptr : scratch.coder();
  if (!fast && !coder) return failed;
  const std::size_t raw_size = (std::size_t(canvas.width) * 4 + 1) * canvas.height;
  std::uint8_t* raw = scratch.filtered.get(raw_size);
  if (compression == PngCompression::Adaptive)
    filter_rows_adaptive(canvas, raw);
  else
    filter_rows(canvas, compression != PngCompression::Fastest, raw);
  const std::size_t z_capacity =
      fast ? fast_deflate::zlib_bound(raw_size) : libdeflate_zlib_compress_bound(coder, raw_size);
  std::uint8_t* z = scratch.compressed.get(z_capacity);
  // Unfiltered rows often repeat the row above; under Up such runs are zero runs already.
  const std::size_t zlen =
      fast ? fast_deflate::zlib_compress(raw, raw_size, z, z_capacity,
                                         compression == PngCompression::Fastest ? std::size_t(canvas.width) * 4 + 1 : 0)
           : libdeflate_zlib_compress(coder, raw, raw_size, z, z_capacity);
  if (zlen == 0) return failed;

  EncodedPng png;
  std::vector<std::uint8_t>& out = png.bytes;
  const std::size_t chunks = (zlen + max_chunk_data - 1) / max_chunk_data;
  out.reserve(8 + 25 + zlen + 12 * chunks + 12);
  static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.insert(out.end(), signature, signature + 8);

  std::array<std::uint8_t, 13> ihdr{};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = std::uint8_t(canvas.width >> (24 - 8 * i));
    ihdr[4 + i] = std::uint8_t(canvas.height >> (24 - 8 * i));
  }
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 6;   // RGBA
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering method (one filter per setting, or per row)
  ihdr[12] = 0;  // no interlace
  put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
  for (std::size_t off = 0; off < zlen; off += max_chunk_data)
    put_chunk(out, "IDAT", z + off, std::min(max_chunk_data, zlen - off));
  put_chunk(out, "IEND", nullptr, 0);

  png.milliseconds = elapsed_ms(start);
  return png;
}

}  // namespace velmor::render
