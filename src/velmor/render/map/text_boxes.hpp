#pragma once
// The record of the boxes the texts of one canvas have taken. The texts a map lays out inside
// its frame (place names with their dots, contour labels, the H and L marks with their values)
// ask the record for their box before they are drawn and take it; one whose box meets one
// already taken, or stands closer to it than the room kept between texts, moves (a place name
// to another side of its dot, a contour label further along its line) or is left out, so no
// text is ever drawn over another. The chrome (titles, subtitles, the source line, the colour
// bar's labels) stands in the layout's own slots outside the frame's texts: it is recorded with
// its ink box and never refused. The map composition makes one record per canvas and hands it
// to the layer pass and the chrome, so every lane that draws a map shares it.
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

// Canvas pixels, x1 and y1 exclusive: what a text, its halo and the room kept round it cover.
struct TextBox {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool meets(const TextBox& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool operator==(const TextBox&) const = default;
};

// The pixels a mark drawn on the map (a barb) inks, inside the box round it: a text covers the
// mark only where its box holds one of them, not wherever it meets the box.
struct InkShape {
  TextBox bounds;
  std::vector<std::uint8_t> ink;  // row by row over the bounds, 1 where the mark inks the pixel; empty: all
  bool meets(const TextBox& box) const;
};

// Subtitle: the subtitle row's texts (the run and valid-time line, the source line, a satellite
// frame's scan line). PlaceDot: the dot of a named place, which no other text may cover.
enum class TextKind : std::uint8_t { PlaceName, ContourLabel, Extremum, Title, ColorbarLabel, Subtitle, PlaceDot };

struct TakenText {
  TextBox box;
  TextKind kind = TextKind::PlaceName;
  std::string text;        // what was drawn (empty for a dot)
  std::int64_t space = 0;  // the least room kept beside the box, left and right
};

class TextBoxRecord {
 public:
  // True when the box meets none taken, nor stands beside one (overlapping it in height) closer
  // than the larger of `space` and the room that one keeps: two numbers side by side must not
  // read as one. A dot keeps no room.
  bool is_free(const TextBox& box, std::int64_t space = 0) const;
  // True when the box meets none taken, however close it comes (for what is not a text: a
  // place's dot, a barb).
  bool is_clear(const TextBox& box) const;
  // True when no box taken holds a pixel the mark inks.
  bool is_clear(const InkShape& mark) const;
  void take(const TextBox& box, TextKind kind, std::string text = {}, std::int64_t space = 0) {
    taken_.push_back({box, kind, std::move(text), space});
  }
  // Takes the box when it is free; false (nothing taken) when it is not.
  bool take_if_free(const TextBox& box, TextKind kind, std::string text = {}, std::int64_t space = 0);
  std::span<const TakenText> taken() const { return taken_; }

 private:
  std::vector<TakenText> taken_;
};

// The frame's pixels as the fill left them, before any line, barb or coast was drawn over it:
// what shows under a value text's glyphs and halo. Canvas pixel (x, y) is pixel (x - x0, y - y0)
// of `pixels`.
struct GroundUnderTexts {
  RgbaCanvas pixels;
  std::int64_t x0 = 0, y0 = 0;
};
// The canvas's pixels of the rectangle (cut to the canvas) as they stand.
GroundUnderTexts ground_under_texts(const RgbaCanvas& canvas, std::int64_t x0, std::int64_t y0, std::uint32_t width,
                                    std::uint32_t height);

// Puts the ground back under a text's ink: `ink` is a blank canvas of the box's size on which the
// text, glyphs and halo, was drawn with the box's corner at its origin, and on each of its rows
// the canvas pixels from the first inked one to the last are laid bare (the space between two
// glyphs' halos too, so that no piece of a line or barb left there reads as a stroke of the
// number: "997:3"). The lines, barbs and coasts that cross the text are so broken where they
// meet its glyphs and halo, and the fill shows round every glyph: nothing of the map is hidden
// but what the text itself covers.
void bare_ground_under_ink(RgbaCanvas& canvas, const TextBox& box, const RgbaCanvas& ink,
                           const GroundUnderTexts& ground);

// While one lives, the maps composed (on any thread) lay out their contour labels and H/L marks
// as ever, keeping their boxes in the record, but draw neither them nor the gaps they break in
// the lines: the twin of a map without its value texts, beside which a caller can see the pixels
// those texts change.
class ValueTextsLeftUndrawn {
 public:
  ValueTextsLeftUndrawn();
  ~ValueTextsLeftUndrawn();
  ValueTextsLeftUndrawn(const ValueTextsLeftUndrawn&) = delete;
  ValueTextsLeftUndrawn& operator=(const ValueTextsLeftUndrawn&) = delete;
};
bool value_texts_left_undrawn();

// While one lives, the record of every canvas composed (on any thread) is copied to it, so
// that a caller can see what the lanes' maps laid out.
class TextBoxWatch {
 public:
  TextBoxWatch();
  ~TextBoxWatch();
  TextBoxWatch(const TextBoxWatch&) = delete;
  TextBoxWatch& operator=(const TextBoxWatch&) = delete;
  // One entry per canvas, in the order they were composed.
  std::vector<std::vector<TakenText>> canvases() const;

 private:
  friend void report_text_boxes(std::span<const TakenText> texts);
  mutable std::mutex lock_;
  std::vector<std::vector<TakenText>> canvases_;
};

// Hands the record to the watches alive (nothing when there are none).
void report_text_boxes(std::span<const TakenText> texts);
inline void report_text_boxes(const TextBoxRecord& record) { report_text_boxes(record.taken()); }

}  // namespace velmor::render
