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
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    if (EGifPutLine(s.gif, indices.data() + std::size_t(y) * frame.width, int(frame.width)) == GIF_ERROR)
      return std::unexpected(giflib_error("frame pixels", s.gif->Error));
  }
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
