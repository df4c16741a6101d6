#pragma once

// The walk over the rasterised pixels of laid-out glyphs, shared by every text
// drawer whatever its blend rule.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/render/text/text.hpp"

namespace velmor::render {

// The code points of a UTF-8 text, a malformed sequence giving U+FFFD.
std::u32string decode_utf8(std::string_view s);

// Calls visit(x, y, coverage) for every pixel of every inked glyph box that
// lies inside a width x height raster, coverage 0..255. Only the part of a box
// on the raster is rasterised.
template <class Visit>
void visit_glyph_coverage(const FontFace& face, const std::vector<PlacedGlyph>& glyphs, float factor,
                          std::uint32_t width, std::uint32_t height, Visit&& visit) {
  for (const PlacedGlyph& g : glyphs) {
    if (!g.box) continue;
    const GlyphBox clip{std::max(g.box->x0, 0), std::max(g.box->y0, 0),
                        std::int32_t(std::min<std::int64_t>(g.box->x1, width)),
                        std::int32_t(std::min<std::int64_t>(g.box->y1, height))};
    if (clip.width() <= 0 || clip.height() <= 0) continue;
    const std::span<const std::uint8_t> cov = face.cached_coverage(g, factor, clip);
    if (cov.empty()) continue;
    const std::int64_t w = clip.width();
    for (std::int64_t gy = 0; gy < clip.height(); ++gy)
      for (std::int64_t gx = 0; gx < w; ++gx)
        visit(std::int32_t(clip.x0 + gx), std::int32_t(clip.y0 + gy), cov[std::size_t(gy * w + gx)]);
  }
}

}  // namespace velmor::render
