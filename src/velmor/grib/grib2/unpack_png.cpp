#include "velmor/grib/grib2/unpack_png.hpp"

#include <fmt/format.h>
#include <spng.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "velmor/grib/grib2/unpack.hpp"
#include "velmor/grib/grib2/unpack_internal.hpp"

namespace velmor::grib {

namespace {

using namespace unpacking;

struct ContextFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

Fail png_fail(const char* what, int code) { return unpack_fail(fmt::format("{}: {}", what, spng_strerror(code))); }

// The decoder is given at most 64 MiB for the frame of one image.
constexpr std::size_t kPngFrameLimit = std::size_t{64} << 20;

unsigned channels(std::uint8_t color_type) {
  switch (color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return 3;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      return 4;
    default:
      return 1;  // grey and palette indices
  }
}

}  // namespace

std::expected<std::vector<double>, GribError> unpack_png(std::span<const std::uint8_t> data,
                                                         const DataRepresentation& d, std::uint64_t limit) {
  if (data.empty()) return std::vector<double>{};
  std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(0));
  if (!ctx) throw std::bad_alloc();
  if (int r = spng_set_png_buffer(ctx.get(), data.data(), data.size()); r != 0) {
    return png_fail("PNG decode error", r);
  }
  spng_ihdr ihdr{};
  if (int r = spng_get_ihdr(ctx.get(), &ihdr); r != 0) return png_fail("PNG decode error", r);
  const std::uint64_t pixels = std::uint64_t{ihdr.width} * ihdr.height;
  // Checked before the frame is decoded: the header alone could ask for any amount of memory.
  if (pixels > limit) {
    return unpack_fail(fmt::format("PNG image of {} x {} pixels holds more values than the grid's {} points",
                                   ihdr.width, ihdr.height, limit));
  }
  std::size_t size = 0;
  if (int r = spng_decoded_image_size(ctx.get(), SPNG_FMT_RAW, &size); r != 0) {
    return png_fail("PNG decode error", r);
  }
  // The decoder's memory limit, checked from the header: the frame is taken before its data
  // is inflated, so a short image of a large grid would otherwise cost its whole frame.
  if (size > kPngFrameLimit) {
    return unpack_fail(
        fmt::format("PNG decode error: a frame of {} x {} pixels takes {} bytes, above the memory "
                    "limit of {} bytes",
                    ihdr.width, ihdr.height, size, kPngFrameLimit));
  }
  std::vector<std::uint8_t> frame(size);
  if (int r = spng_decode_image(ctx.get(), frame.data(), frame.size(), SPNG_FMT_RAW, 0); r != 0) {
    return png_fail("PNG frame error", r);
  }

  const std::uint32_t pixel_bits = std::uint32_t{ihdr.bit_depth} * channels(ihdr.color_type);
  const std::size_t row_octets = (std::size_t{ihdr.width} * pixel_bits + 7) / 8;
  std::vector<double> out(static_cast<std::size_t>(pixels));
  const Scaling scale(d);
  const std::span<const std::uint8_t> rows(frame);
  double* o = out.data();
  for (std::uint32_t y = 0; y < ihdr.height; ++y) {
    const auto row = rows.subspan(std::min(rows.size(), std::size_t{y} * row_octets));
    for (std::uint32_t x = 0; x < ihdr.width; ++x) {
      *o++ = scale(static_cast<double>(read_bits(row, std::uint64_t{x} * pixel_bits, pixel_bits)));
    }
  }
  return out;
}

}  // namespace velmor::grib
