#pragma once

// The overlays of a map frame that are given in projected coordinates:
// basemap and graticule lines, point markers, and place labels (a dot with
// a name beside it). All three place points on the frame through its
// projected extent, keep a margin of a tenth of the frame beyond it, and
// keep to the clip mask. Nothing here fails: a degenerate extent, points
// outside the margin, non-finite coordinates and empty texts draw nothing.

#include <optional>
#include <span>

#include "velmor/render/map/clip_mask.hpp"
#include "velmor/render/map/records.hpp"
#include "velmor/render/map/style.hpp"
#include "velmor/render/projection/layout.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

struct FramePoint {
  double x = 0.0, y = 0.0;
};

// Where projected points land on a frame: u = (x - x_min) / (x_max - x_min)
// and v = 1 - (y - y_min) / (y_max - y_min) scaled to (W - 1, H - 1).
class FramePlacement {
 public:
  FramePlacement(const ProjectedExtent& extent, const MapLayout& layout);

  // The frame position of a point whose u and v lie in [-0.1, 1.1]; none
  // otherwise, and always none on an extent under 1e-12 wide or high.
  std::optional<FramePoint> place(double x, double y) const;
  // A frame position held to the frame and moved onto the canvas.
  FramePoint clamped_to_canvas(FramePoint p) const;
  FramePoint to_canvas(FramePoint p) const { return {p.x + origin_x_, p.y + origin_y_}; }

 private:
  ProjectedExtent extent_;
  bool usable_ = false;
  double last_x_ = 0.0, last_y_ = 0.0;  // W - 1 and H - 1
  double origin_x_ = 0.0, origin_y_ = 0.0;
};

// Each visible overlay (by linework_style) is cut into runs where it leaves
// the margin or the clip mask; runs of two points or more are drawn after
// the last overlay, in order.
void draw_linework(RgbaCanvas& canvas, const MapLayout& layout, const ProjectedExtent& extent,
                   std::span<const LineOverlay> overlays, const LayoutStyle& style, const RgbaCanvas* clip);

// Circles, plus signs and crosses at markers inside the margin that pass
// the clip mask, held to the frame.
void draw_point_markers(RgbaCanvas& canvas, const MapLayout& layout, const ProjectedExtent& extent,
                        std::span<const PointMarker> markers, const RgbaCanvas* clip);

// Dots and names, scaled by their rank, the names shortened to fit and kept
// inside the domain rectangle (else the frame).
void draw_place_labels(RgbaCanvas& canvas, const MapLayout& layout, const ProjectedExtent& extent,
                       std::span<const PlaceLabel> labels, const RgbaCanvas* clip,
                       std::optional<DomainRect> domain_rect);

}  // namespace velmor::render
