#pragma once

// The overlays of a map frame that are given in projected coordinates:
// basemap and graticule lines, point markers, and place labels (a dot with
// a name beside it). All three place points on the frame through its
// projected extent, keep a margin of a tenth of the frame beyond it, and
// keep to the clip mask. Nothing here fails: a degenerate extent, points
// outside the margin, non-finite coordinates and empty texts draw nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor/render/map/clip_mask.hpp"
#include "velmor/render/map/records.hpp"
#include "velmor/render/map/style.hpp"
#include "velmor/render/map/text_boxes.hpp"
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

// Canvas pixels; x1 and y1 exclusive.
struct PlaceLabelBox {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct PlacedLabelText {
  std::string text;           // shortened to the rectangle's width
  std::int64_t x = 0, y = 0;  // top-left corner of the line
  PlaceLabelBox box;          // what the text and its halo cover, and a pixel around
};

// Where one place label is drawn: its dot, and its name when the name found
// a free place beside the dot.
struct PlacedPlaceLabel {
  std::size_t index = 0;  // in the label list
  FramePoint dot;         // canvas position
  std::uint32_t dot_radius = 0;
  std::int64_t dot_reach = 0;  // pixels the dot and its ring reach from its centre
  std::optional<PlacedLabelText> text;
};

// The colours and halo reach a place's name is drawn with, its rank's factors applied. The
// halo and the text are laid opaque (each in its own colour), so that the name reads on any
// fill: a translucent halo takes the colour of the field under it, and a translucent text,
// whose thin strokes are mostly soft edges, that of the halo. The text and halo colours
// themselves are the label's.
struct PlaceLabelInk {
  Rgba text = 0, halo = 0;
  std::int64_t halo_radius = 0;
};
PlaceLabelInk place_label_ink(const PlaceLabel& label);

// The places whose point lies inside the margin and passes the clip mask, laid out in list
// order (so the first are the most important), each one item of dot and name. A name goes to
// the first of the label's positions beside its dot (its own anchor, then the other sides)
// whose box, held inside the domain rectangle (else the frame), stays within the dot's
// neighbourhood (the dot's reach, the offsets and the halo), keeps off its own dot, the dots
// and names laid out before it and, with a record, every text already taken on the canvas (by
// a glyph's width beside it) and the dots of the places still to come that are as prominent (by
// size class), and lies wholly on the clip mask. A place whose dot meets what
// was laid out before, or whose name finds no such position, is left out whole: no dot stands
// unnamed, and no later text covers a dot. The offsets keep the text on the side it goes to
// (mirrored for the positions left of the dot). With a record, each place takes its dot's box
// and its name's. A place whose dot meets a high or low mark alone is named beside the mark
// (right or left of it on the dot's row, else below or above it) without its dot: the mark
// stands at the place. `barbs` are the pixels of the barbs to be drawn: every free position is
// tried, and the name takes the first whose box holds no barb's ink, else the one that holds
// the fewest barbs (a barb under a name is left out). Dots and names keep clear of the line
// round the frame (`frame_line_width` wide round the domain rectangle, one pixel round the
// map without one) and on the clip: a whole dot there, or the place is left out.
std::vector<PlacedPlaceLabel> place_place_labels(const MapLayout& layout, const ProjectedExtent& extent,
                                                 std::span<const PlaceLabel> labels, const RgbaCanvas* clip,
                                                 std::optional<DomainRect> domain_rect, TextBoxRecord* texts = nullptr,
                                                 std::span<const InkShape> barbs = {},
                                                 std::uint32_t frame_line_width = 1);

// Dots and names as place_place_labels lays them out, scaled by their rank,
// each dot followed by its name.
void draw_place_labels(RgbaCanvas& canvas, const MapLayout& layout, const ProjectedExtent& extent,
                       std::span<const PlaceLabel> labels, const RgbaCanvas* clip,
                       std::optional<DomainRect> domain_rect);
// The dots and names of a layout made before.
void draw_placed_place_labels(RgbaCanvas& canvas, std::span<const PlaceLabel> labels,
                              std::span<const PlacedPlaceLabel> placed_labels);

}  // namespace velmor::render
