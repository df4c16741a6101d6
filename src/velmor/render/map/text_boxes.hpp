#pragma once
// The record of the boxes the texts of one canvas have taken. Every text a map draws (place
// names, contour labels, the H and L marks with their values, the titles, the colour bar's
// labels) asks the record for its box before it is drawn and takes it; a text whose box meets
// one already taken moves (a place name to another side of its dot, a contour label further
// along its line) or is left out, so no text is ever drawn over another. The map composition
// makes one record per canvas and hands it to the layer pass and the chrome, so every lane
// that draws a map shares it.
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace velmor::render {

// Canvas pixels, x1 and y1 exclusive: what a text, its halo and the room kept round it cover.
struct TextBox {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool meets(const TextBox& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool operator==(const TextBox&) const = default;
};

enum class TextKind : std::uint8_t { PlaceName, ContourLabel, Extremum, Title, ColorbarLabel };

struct TakenText {
  TextBox box;
  TextKind kind = TextKind::PlaceName;
};

class TextBoxRecord {
 public:
  // True when the box meets none taken.
  bool is_free(const TextBox& box) const;
  void take(const TextBox& box, TextKind kind) { taken_.push_back({box, kind}); }
  // Takes the box when it is free; false (nothing taken) when it meets one.
  bool take_if_free(const TextBox& box, TextKind kind);
  std::span<const TakenText> taken() const { return taken_; }

 private:
  std::vector<TakenText> taken_;
};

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
  friend void report_text_boxes(const TextBoxRecord& record);
  mutable std::mutex lock_;
  std::vector<std::vector<TakenText>> canvases_;
};

// Hands the record to the watches alive (nothing when there are none).
void report_text_boxes(const TextBoxRecord& record);

}  // namespace velmor::render
