#pragma once
// What the detailed sounding page draws with: its palette, its three text styles, the point
// marker of the location inset, and the PNG codec of the page (decoding any PNG into an 8-bit
// RGBA canvas, encoding a canvas). Rectangles, rules and lines are the opaque integer
// operations of SoundingCanvas (fill_rect, draw_rect, draw_line_int), which replace pixels
// when the colour is opaque, as every colour here is.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/render/map/records.hpp"
#include "velmor/sounding/render/canvas.hpp"

namespace velmor::sounding::native {

namespace palette {
inline constexpr Rgba kTitleBand = pack_rgba(18, 22, 31);
inline constexpr Rgba kPanelBorder = pack_rgba(58, 66, 82);
inline constexpr Rgba kPanelFill = pack_rgba(10, 14, 22);
inline constexpr Rgba kMapFill = pack_rgba(7, 10, 16);
inline constexpr Rgba kGrid = pack_rgba(34, 41, 54);
inline constexpr Rgba kWhite = pack_rgba(231, 235, 241);
inline constexpr Rgba kAccent = pack_rgba(141, 214, 232);
inline constexpr Rgba kGrey = pack_rgba(145, 154, 168);
inline constexpr Rgba kOrange = pack_rgba(255, 151, 79);
inline constexpr Rgba kRed = pack_rgba(255, 86, 95);
inline constexpr Rgba kYellow = pack_rgba(255, 210, 88);
inline constexpr Rgba kGreen = pack_rgba(96, 220, 132);
inline constexpr Rgba kBasemapDark = pack_rgba(72, 82, 100);
inline constexpr Rgba kBasemapLight = pack_rgba(128, 143, 164);
}  // namespace palette

// Text of the page: a size step at scale 1.42, regular unless bold.
struct TextStyle {
  std::uint32_t step;
  bool bold = false;
};
inline constexpr TextStyle kTitleStyle{3, true};
inline constexpr TextStyle kHeadingStyle{4};
inline constexpr TextStyle kBodyStyle{3};
inline constexpr float kTextScale = 1.42f;

void draw_page_text(SoundingCanvas& canvas, std::string_view text, std::int32_t x, std::int32_t y, Rgba colour,
                    TextStyle style);
std::int32_t page_text_width(std::string_view text, TextStyle style);
// The box a text of the style drawn at (x, y) fills: its width, and the rows from cap height to
// the deepest descender of the style.
TextRect page_text_box(std::string_view text, std::int32_t x, std::int32_t y, TextStyle style);
// The text with its right edge at x = right.
void draw_page_text_right(SoundingCanvas& canvas, std::string_view text, std::int32_t right, std::int32_t y,
                          Rgba colour, TextStyle style);

// A fixed-point number text, never in exponent form; a value that rounds to zero prints
// without a sign ("0", not "-0").
std::string fixed_text(double value, int decimals);

// The map window of the location inset: degrees, west < east.
struct GeoWindow {
  double west, east, south, north;
};

// The inset's map area: 480 x 466 pixels from (1188, 110).
inline constexpr std::int32_t kMapX = 1188, kMapY = 110, kMapWidth = 480, kMapHeight = 466;

// The pixel of (lon, lat) in the map area: nearest integer, halves away from zero, saturating.
std::int32_t map_x(const GeoWindow& w, double lon);
std::int32_t map_y(const GeoWindow& w, double lat);

// Rows and columns of the marker's light colour, clipped to the canvas; the ends may come in
// either order.
void draw_marker_hline(SoundingCanvas& canvas, std::int32_t x0, std::int32_t x1, std::int32_t y);
void draw_marker_vline(SoundingCanvas& canvas, std::int32_t x, std::int32_t y0, std::int32_t y1);
// A red disc in a light ring with four ticks and "POI" beside it; nothing when the point is
// not finite or lies outside the window.
void draw_poi_marker(SoundingCanvas& canvas, const GeoWindow& window, double lat, double lon);

// The image codec's failure, with its text.
struct PageCodecError {
  std::string message;
};

// The most pixels of an image decoded (8192 x 4096, 128 MiB as RGBA), checked from the header
// before any pixel buffer is taken. The images read here are the sounding pages (2400 x 1800)
// and the frames of a satellite sequence, read back for its animation (1400 x 1100 by default;
// an 8K frame of 7680 x 4320 fits). A whole image takes about its canvas and a quarter more, far
// inside the 512 MiB a decoder may be given.
inline constexpr std::uint64_t kDecodePixelLimit = std::uint64_t{1} << 25;

// Any PNG colour type and bit depth as 8-bit RGBA (transparency chunks applied).
std::expected<SoundingCanvas, PageCodecError> decode_png_canvas(std::span<const std::uint8_t> png);
// The canvas as an 8-bit RGBA PNG with only IHDR, IDAT and IEND, rows unfiltered, fast DEFLATE.
std::expected<std::vector<std::uint8_t>, PageCodecError> encode_canvas_png(const render::RgbaCanvas& canvas);

}  // namespace velmor::sounding::native
