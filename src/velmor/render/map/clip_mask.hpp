#pragma once

// The masks that keep a map's overlays (lines, markers, labels, wind and
// contour layers) on the part of the frame that holds data, or inside the
// domain rectangle the caller asks for: a coverage mask of the pixels the
// data raster reached, a rectangle mask, and the clip mask every overlay
// tests its points against. After the overlays, what lies outside the mask
// is cleared back to the background and the mask may be outlined.
//
// Masks are frame-sized canvases whose pixels are transparent or opaque
// white; frame pixel (fx, fy) is canvas pixel (map_x + fx, map_y + fy).

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "velmor/render/map/render_state.hpp"
#include "velmor/render/projection/layout.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

// Frame pixels, all four bounds inclusive.
struct DomainRect {
  std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool operator==(const DomainRect&) const = default;
};

struct ClipMasks {
  std::optional<RgbaCanvas> coverage;     // where the data raster is not transparent
  std::optional<DomainRect> domain_rect;  // the caller's rectangle, when it clips
  // The rectangle mask, intersected with the coverage mask when both exist. The rectangle's
  // alone is shared with the thread's keep, for its next map of the same frame and rectangle.
  std::shared_ptr<const RgbaCanvas> rect_mask;
  // The rectangle mask alone, never cut to the coverage.
  std::shared_ptr<const RgbaCanvas> rect_only;

  // The mask the overlays test against: the rectangle mask (intersected),
  // else the coverage mask, else none.
  const RgbaCanvas* clip() const {
    if (rect_mask) return rect_mask.get();
    if (coverage) return &*coverage;
    return nullptr;
  }
  // The mask the basemap's lines test against: the rectangle alone. The basemap is geography
  // and covers the whole frame whether the data reaches it or not, as on a grid framed on its
  // own extent, so that every lane and product draws one domain's basemap alike.
  const RgbaCanvas* geography() const { return rect_only.get(); }
  // The clip mask was made from both masks.
  bool clip_with_coverage() const { return coverage && rect_mask; }
};

// The coverage mask only with the inverse raster on and no cut-off on the
// colour scale, and only when the raster has both painted and transparent
// pixels; the rectangle only with clip_to_domain_rect set.
ClipMasks build_clip_masks(const RgbaCanvas& data_raster, const MapRenderState& state,
                           std::optional<DomainRect> domain_rect);

// The mask the winds and contour layers test their points against, so that
// no barb, streamline step or contour label stands beyond the drawn data where
// the data stops short of the frame: the clip mask when it holds the data's
// coverage; else, when the data raster leaves part of the frame unpainted
// (coloured on a scale without a cut-off), the raster itself, cut to the
// rectangle mask when there is one; where the raster cannot tell (a
// precoloured grid, a scale with a cut-off, lines alone) the frame pixels
// the grid's outline encloses, when they leave part of the frame out; else
// the clip mask. The footprint and its cut to the rectangle follow from the grid's outline,
// the frame and the rectangle alone: the thread keeps the last one for its next map.
struct DataClip {
  // The grid's cells, where the raster cannot tell, cut to the rectangle when there is one;
  // shared with the thread's keep.
  std::shared_ptr<const RgbaCanvas> footprint;
  std::optional<RgbaCanvas> owned;  // the raster cut to the rectangle
  const RgbaCanvas* mask = nullptr;
};
DataClip build_data_clip(const ClipMasks& masks, const RgbaCanvas& data_raster, const MapRenderState& state);

// True without a mask; otherwise the point rounded to the nearest pixel
// (halves away from zero) must lie on the mask over a painted pixel. A
// non-finite coordinate fails against a mask. Inline: the line layers ask it of
// every segment.
inline bool clip_mask_allows(const RgbaCanvas* mask, double fx, double fy) {
  if (mask == nullptr) return true;
  // A point rounds onto the mask only from (-1, 2^32); comparisons fail for NaN, so a
  // non-finite coordinate never does. Inside that range std::round's value is the truncation,
  // and one more away from zero when the part cut off is a half or more (both exact).
  if (!(fx > -1.0 && fy > -1.0 && fx < 4294967296.0 && fy < 4294967296.0)) return false;
  const auto round = [](double v) {
    const double t = double(std::int64_t(v));
    return std::abs(v - t) >= 0.5 ? t + std::copysign(1.0, v) : t;
  };
  const double rx = round(fx), ry = round(fy);
  if (!(rx >= 0.0 && ry >= 0.0 && rx < double(mask->width) && ry < double(mask->height))) return false;
  return mask->pixels[mask->byte_offset(std::uint32_t(rx), std::uint32_t(ry)) + 3] != 0;
}

// True without a mask; otherwise every frame pixel of the box x0..x1, y0..y1
// (bounds inclusive) lies on the mask over a painted pixel: what the final
// clearing leaves whole.
bool clip_mask_covers(const RgbaCanvas* mask, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1);

// The last step of the layer pass: with a caller rectangle, repaints in the
// background colour the frame pixels outside it when clip_to_domain_rect is
// set (and nothing otherwise). The coverage alone clears nothing: the data
// layers already end at the data, and the basemap under and beyond it stays.
void clear_outside_clip_mask(RgbaCanvas& canvas, const MapLayout& layout, const ClipMasks& masks,
                             std::optional<DomainRect> domain_rect, const MapRenderState& state, Rgba background);

}  // namespace velmor::render
