#include "velmor/render/raster/gif.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "velmor/render/raster/neuquant.hpp"

namespace velmor::render {

namespace {

int append_bytes(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// The frame's compressed pixels as GIF data sub-blocks (a length byte, then up to 255 bytes),
// without the closing empty block: variable-length LZW over `code_size`-bit indices, a clear
// code first and whenever the table fills, codes packed from the lowest bit. It emits the
// same codes at the same widths as giflib's own line coder, so the file is the same byte for
// byte; only the dictionary differs, an open-addressed table instead of chained buckets.
std::vector<std::uint8_t> lzw_sub_blocks(std::span<const std::uint8_t> indices, int code_size) {
  constexpr int kMaxCode = 4095;
  constexpr std::size_t kSlots = 1 << 14;  // at most 4096 entries: a quarter full at most
  const std::uint32_t clear = 1u << code_size, eof = clear + 1;
  // Entry: (prefix code << 8 | pixel) << 12 | code; all ones is free (no prefix reaches 4095).
  std::vector<std::uint32_t> table(kSlots, ~0u);
  std::vector<std::uint8_t> out;
  out.reserve(indices.size() / 2 + 64);
  std::size_t block = 0;  // where the current sub-block's length byte sits
  out.push_back(0);
  std::uint64_t bits = 0;
  int bit_count = 0;
  std::uint32_t next_code = eof + 1;
  int width = code_size + 1;
  std::uint32_t width_limit = 1u << width;
  const auto put_byte = [&](std::uint8_t b) {
    if (out[block] == 255) {
      block = out.size();
      out.push_back(0);
    }
    out.push_back(b);
    ++out[block];
  };
  const auto emit = [&](std::uint32_t code) {
    bits |= std::uint64_t(code) << bit_count;
    bit_count += width;
    while (bit_count >= 8) {
      put_byte(std::uint8_t(bits));
      bits >>= 8;
      bit_count -= 8;
    }
    if (next_code >= width_limit && code <= std::uint32_t(kMaxCode)) width_limit = 1u << ++width;
  };
  emit(clear);
  if (!indices.empty()) {
    std::uint32_t current = indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i) {
      const std::uint32_t pixel = indices[i];
      const std::uint32_t key = current << 8 | pixel;
      std::size_t slot = (key * 2654435761u) >> (32 - 14);
      std::uint32_t found = ~0u;
      for (;; slot = (slot + 1) & (kSlots - 1)) {
        const std::uint32_t e = table[slot];
        if (e == ~0u) break;
        if (e >> 12 == key) {
          found = e & 0xFFF;
          break;
        }
      }
      if (found != ~0u) {
        current = found;
        continue;
      }
      emit(current);
      current = pixel;
      if (next_code >= std::uint32_t(kMaxCode)) {
        emit(clear);
        next_code = eof + 1;
        width = code_size + 1;
        width_limit = 1u << width;
        std::fill(table.begin(), table.end(), ~0u);
      } else {
        table[slot] = key << 12 | next_code++;
      }
    }
    emit(current);
  }
  emit(eof);
  while (bit_count > 0) {
    put_byte(std::uint8_t(bits));
    bits >>= 8;
    bit_count -= 8;
  }
  if (out[block] == 0) out.pop_back();
  return out;
}

GifError giflib_error(const char* what, int code) {
  const char* text = GifErrorString(code);
  return GifError(std::string("GIF encoding failed: ") + what + ": " + (text ? text : "unknown error"));
}

}  // namespace

std::uint16_t gif_delay_hundredths(std::uint32_t delay_ms) {
  return std::uint16_t(std::min<std::uint32_t>(std::max<std::uint32_t>(delay_ms, 20) / 10, 65535));
}

struct GifAnimationEncoder::State {
  std::vector<std::uint8_t> bytes;
  GifFileType* gif = nullptr;
  bool started = false;
  ~State() {
    if (gif) {
      int ignored = 0;
      EGifCloseFile(gif, &ignored);
    }
  }
};

GifAnimationEncoder::GifAnimationEncoder(std::uint16_t delay_hundredths, int sample_step)
    : state_(std::make_unique<State>()), delay_(delay_hundredths), sample_step_(sample_step) {}

GifAnimationEncoder::~GifAnimationEncoder() = default;

std::expected<void, GifError> GifAnimationEncoder::add_frame(const RgbaCanvas& frame) {
  if (frame.width == 0 || frame.height == 0 || frame.pixels.size() != std::size_t(frame.width) * frame.height * 4)
    return std::unexpected(GifError("GIF encoding failed: a frame has no pixels"));
  if (frame.width > 65535 || frame.height > 65535)
    return std::unexpected(GifError("GIF encoding failed: a frame of " + std::to_string(frame.width) + " x " +
                                    std::to_string(frame.height) + " pixels exceeds 65535"));
  State& s = *state_;
  if (!s.started) {
    int error = 0;
    s.gif = EGifOpen(&s.bytes, append_bytes, &error);
    if (!s.gif) return std::unexpected(giflib_error("open", error));
    EGifSetGifVersion(s.gif, true);
    if (EGifPutScreenDesc(s.gif, int(frame.width), int(frame.height), 8, 0, nullptr) == GIF_ERROR)
      return std::unexpected(giflib_error("screen", s.gif->Error));
    // The looping application extension: repeat count 0, endless.
    static const GifByteType kApp[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType kLoop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(s.gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(s.gif, sizeof kApp, kApp) == GIF_ERROR ||
        EGifPutExtensionBlock(s.gif, sizeof kLoop, kLoop) == GIF_ERROR || EGifPutExtensionTrailer(s.gif) == GIF_ERROR)
      return std::unexpected(giflib_error("loop extension", s.gif->Error));
    s.started = true;
  }

  // Transparent pixels stay apart from the opaque ones; every other alpha counts as opaque.
  // An opaque frame (a rendered map) is learned from as it is, without a copy.
  bool opaque = true;
  for (std::size_t i = 3; i < frame.pixels.size() && opaque; i += 4) opaque = frame.pixels[i] == 255;
  std::vector<std::uint8_t> normalised;
  bool has_transparent = false;
  if (!opaque) {
    normalised = frame.pixels;
    for (std::size_t i = 3; i < normalised.size(); i += 4) {
      if (normalised[i] == 0) {
        normalised[i - 3] = normalised[i - 2] = normalised[i - 1] = 0;
        has_transparent = true;
      } else {
        normalised[i] = 255;
      }
    }
  }
  const std::span<const std::uint8_t> rgba = opaque ? std::span<const std::uint8_t>(frame.pixels) : normalised;
  const NeuQuant quant(rgba, sample_step_);
  std::vector<std::uint8_t> indices = quant.map_pixels(rgba);

  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSE_BACKGROUND;
  gcb.UserInputFlag = false;
  gcb.DelayTime = delay_;
  gcb.TransparentColor = has_transparent ? quant.index_of(0, 0, 0, 0) : NO_TRANSPARENT_COLOR;
  GifByteType ext[4];
  const std::size_t ext_len = EGifGCBToExtension(&gcb, ext);
  if (EGifPutExtension(s.gif, GRAPHICS_EXT_FUNC_CODE, int(ext_len), ext) == GIF_ERROR)
    return std::unexpected(giflib_error("frame control", s.gif->Error));

  GifColorType colors[NeuQuant::kNetSize];
  for (int i = 0; i < NeuQuant::kNetSize; ++i) {
    colors[i].Red = quant.palette()[std::size_t(i) * 4];
    colors[i].Green = quant.palette()[std::size_t(i) * 4 + 1];
    colors[i].Blue = quant.palette()[std::size_t(i) * 4 + 2];
  }
  ColorMapObject* map = GifMakeMapObject(NeuQuant::kNetSize, colors);
  if (!map) throw std::bad_alloc();
  const int put = EGifPutImageDesc(s.gif, 0, 0, int(frame.width), int(frame.height), false, map);
  GifFreeMapObject(map);
  if (put == GIF_ERROR) return std::unexpected(giflib_error("frame", s.gif->Error));
  // giflib writes the code size with the descriptor; the coded pixels go through its raw code
  // interface, then the empty block that closes them.
  const std::vector<std::uint8_t> coded = lzw_sub_blocks(indices, 8);
  for (std::size_t at = 0; at < coded.size(); at += std::size_t(coded[at]) + 1) {
    if (EGifPutCodeNext(s.gif, coded.data() + at) == GIF_ERROR)
      return std::unexpected(giflib_error("frame pixels", s.gif->Error));
  }
  if (EGifPutCodeNext(s.gif, nullptr) == GIF_ERROR) return std::unexpected(giflib_error("frame pixels", s.gif->Error));
  return {};
}

std::expected<std::vector<std::uint8_t>, GifError> GifAnimationEncoder::finish() {
  State& s = *state_;
  if (!s.started) return std::unexpected(GifError("GIF encoding failed: no frames"));
  int error = 0;
  const int closed = EGifCloseFile(s.gif, &error);
  s.gif = nullptr;
  if (closed == GIF_ERROR) return std::unexpected(giflib_error("close", error));
  return std::move(s.bytes);
}

}  // namespace velmor::render
