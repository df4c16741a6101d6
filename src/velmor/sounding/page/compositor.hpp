#pragma once
// The composed sounding page: a 2400 x 1800 RGBA image with a title band, the Skew-T diagram,
// the hodograph, the storm slinky and the parameter table, separated by thin divider lines,
// returned as the bytes of a PNG file; and the whole sounding image of an analysed column.
#include <cstdint>
#include <vector>

#include "velmor/sounding/bridge/column_bridge.hpp"
#include "velmor/sounding/render/canvas.hpp"

namespace velmor::sounding {

inline constexpr std::uint32_t kPageWidth = 2400;
inline constexpr std::uint32_t kPageHeight = 1800;

// What of the composed page is drawn: all of it, or all but the title band (rows 0 to 43) and
// the parameter table (rows 1164 to 1799), which the detailed page paints over whole and
// opaquely; those rows then keep the page background.
enum class ComposedParts { All, UnderDetailedPage };

// The page as a canvas, before encoding.
SoundingCanvas compose_sounding_page(const SoundingProfile& profile, const SoundingParameters& parameters,
                                     const EcapeTriple& ecape, ComposedParts parts = ComposedParts::All);

// The page as PNG bytes (8-bit RGBA, adaptive row filters, IHDR/IDAT/IEND only).
std::vector<std::uint8_t> compose_sounding_png(const SoundingProfile& profile, const SoundingParameters& parameters,
                                               const EcapeTriple& ecape);

// The PNG file of one analysed sounding. Never fails.
std::vector<std::uint8_t> render_sounding_image(const SoundingAnalysis& analysis);
// The page render_sounding_image encodes, with the record of every text it shows.
SoundingCanvas render_sounding_canvas(const SoundingAnalysis& analysis);

// Lays `source` (rows of `source_width` RGBA pixels) onto the page at (x, y) by each source
// pixel's alpha: channel = page (1 - a) + source a in single precision, truncated; the page
// pixel becomes opaque. rows x cols pixels are laid; those past the source's end are skipped.
void blend_onto(render::RgbaCanvas& page, const std::vector<std::uint8_t>& source, std::uint32_t source_width,
                std::uint32_t rows, std::uint32_t cols, std::uint32_t x, std::uint32_t y);

}  // namespace velmor::sounding
