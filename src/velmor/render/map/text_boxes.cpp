/*
 * Keeps the texts of a canvas apart, clears linework from under their ink and reports the boxes
 * taken. The record searches its boxes one after another, so a text that asks earlier wins the
 * place over a later one. Ground pixels are copied out of the canvas first and copied back only
 * along the rows a text inks. The list of watches and the count of undrawn-text guards are shared
 * by the whole process, hence the mutex and the atomics.
 */
#include "velmor/render/map/text_boxes.hpp"

#include <algorithm>
#include <array>
#include <atomic>

namespace velmor::render {
namespace {

std::mutex watches_lock;
std::vector<TextBoxWatch*> watches;
// Changed only under the lock, but atomic so that a report can return without locking when nobody
// watches.
std::atomic<bool> any_watch{false};
// A count rather than a flag, so that guards may overlap: value texts are drawn again only once
// the last guard is gone.
std::atomic<int> undrawn_value_texts{0};

}  // namespace

bool TextBoxRecord::is_free(const TextBox& box, std::int64_t space) const {
  return std::none_of(taken_.begin(), taken_.end(), [&](const TakenText& t) {
    // A dot is no text: nothing keeps room from it.
    const std::int64_t room = t.kind == TextKind::PlaceDot ? 0 : std::max<std::int64_t>({space, t.space, 0});
    // The box is widened sideways only, so texts stacked in height may touch. With a taken box
    // from 10 to 20 keeping room 4, a box starting at 22 is widened to 18 and refused, while one
    // starting at 24 just fits.
    return t.box.meets({box.x0 - room, box.y0, box.x1 + room, box.y1});
  });
}

bool TextBoxRecord::is_clear(const TextBox& box) const {
  return std::none_of(taken_.begin(), taken_.end(), [&](const TakenText& t) { return t.box.meets(box); });
}

bool InkShape::meets(const TextBox& box) const {
  if (!bounds.meets(box)) return false;
  if (ink.empty()) return true;
  const std::int64_t w = bounds.x1 - bounds.x0;
  const std::int64_t x0 = std::max(box.x0, bounds.x0), x1 = std::min(box.x1, bounds.x1);
  const std::int64_t y0 = std::max(box.y0, bounds.y0), y1 = std::min(box.y1, bounds.y1);
  for (std::int64_t y = y0; y < y1; ++y) {
    // Ink is indexed from the corner of the bounds, not of the canvas. For bounds 10 to 20 wide
    // starting at y 5, a box from x 18 on row 7 starts at entry 20 and tests entries 28 and 29.
    const auto row = ink.begin() + std::ptrdiff_t((y - bounds.y0) * w);
    if (std::any_of(row + std::ptrdiff_t(x0 - bounds.x0), row + std::ptrdiff_t(x1 - bounds.x0),
                    [](std::uint8_t v) { return v != 0; }))
      return true;
  }
  return false;
}

bool TextBoxRecord::is_clear(const InkShape& mark) const {
  return std::none_of(taken_.begin(), taken_.end(), [&](const TakenText& t) { return mark.meets(t.box); });
}

bool TextBoxRecord::take_if_free(const TextBox& box, TextKind kind, std::string text, std::int64_t space) {
  if (!is_free(box, space)) return false;
  take(box, kind, std::move(text), space);
  return true;
}

GroundUnderTexts ground_under_texts(const RgbaCanvas& canvas, std::int64_t x0, std::int64_t y0, std::uint32_t width,
                                    std::uint32_t height) {
  const std::int64_t cx0 = std::clamp<std::int64_t>(x0, 0, canvas.width);
  const std::int64_t cy0 = std::clamp<std::int64_t>(y0, 0, canvas.height);
  // The lower limit is the clamped start, so a rectangle wholly outside gives an empty ground
  // instead of a negative size. On a canvas 100 wide, x0 -10 with width 50 keeps columns 0 to 39.
  const std::int64_t cx1 = std::clamp<std::int64_t>(x0 + std::int64_t(width), cx0, canvas.width);
  const std::int64_t cy1 = std::clamp<std::int64_t>(y0 + std::int64_t(height), cy0, canvas.height);
  GroundUnderTexts g{{}, cx0, cy0};
  g.pixels.width = std::uint32_t(cx1 - cx0);
  g.pixels.height = std::uint32_t(cy1 - cy0);
  const std::size_t row = std::size_t(cx1 - cx0) * 4;
  // Each byte written once, row after row, into kept memory where there is some.
  g.pixels.pixels = spare_pixel_bytes(row * std::size_t(cy1 - cy0));
  for (std::int64_t y = cy0; y < cy1; ++y) {
    const std::uint8_t* from = canvas.pixels.data() + canvas.byte_offset(std::uint32_t(cx0), std::uint32_t(y));
    g.pixels.pixels.insert(g.pixels.pixels.end(), from, from + row);
  }
  return g;
}

void bare_ground_under_ink(RgbaCanvas& canvas, const TextBox& box, const RgbaCanvas& ink,
                           const GroundUnderTexts& ground) {
  const RgbaCanvas& under = ground.pixels;
  for (std::uint32_t iy = 0; iy < ink.height; ++iy) {
    const auto inked = [&](std::uint32_t ix) { return ink.pixels[ink.byte_offset(ix, iy) + 3] != 0; };
    std::uint32_t first = 0, last = ink.width;
    while (first < ink.width && !inked(first)) ++first;
    while (last > first && !inked(last - 1)) --last;
    // With ink in columns 3, 4 and 9, columns 3 to 9 are all restored; a row without ink has first
    // equal to last and is left alone. The pixels are replaced, not blended, so the text itself
    // must be drawn afterwards.
    for (std::uint32_t ix = first; ix < last; ++ix) {
      const std::int64_t x = box.x0 + ix, y = box.y0 + iy;
      const std::int64_t gx = x - ground.x0, gy = y - ground.y0;
      if (x < 0 || y < 0 || x >= std::int64_t(canvas.width) || y >= std::int64_t(canvas.height)) continue;
      if (gx < 0 || gy < 0 || gx >= std::int64_t(under.width) || gy >= std::int64_t(under.height)) continue;
      std::copy_n(under.pixels.data() + under.byte_offset(std::uint32_t(gx), std::uint32_t(gy)), 4,
                  canvas.pixels.data() + canvas.byte_offset(std::uint32_t(x), std::uint32_t(y)));
    }
  }
}

ValueTextsLeftUndrawn::ValueTextsLeftUndrawn() { ++undrawn_value_texts; }
ValueTextsLeftUndrawn::~ValueTextsLeftUndrawn() { --undrawn_value_texts; }
bool value_texts_left_undrawn() { return undrawn_value_texts.load() != 0; }

TextBoxWatch::TextBoxWatch() {
  const std::lock_guard guard(watches_lock);
  watches.push_back(this);
  any_watch = true;
}

// Takes the same lock as a report, so a watch cannot vanish while its list is being filled.
TextBoxWatch::~TextBoxWatch() {
  const std::lock_guard guard(watches_lock);
  std::erase(watches, this);
  any_watch = !watches.empty();
}

// Returns a copy made under the lock, which later reports do not change.
std::vector<std::vector<TakenText>> TextBoxWatch::canvases() const {
  const std::lock_guard guard(lock_);
  return canvases_;
}

void report_text_boxes(std::span<const TakenText> texts) {
  if (!any_watch) return;
  const std::lock_guard guard(watches_lock);
  for (TextBoxWatch* w : watches) {
    // The list's lock is taken before the watch's own; keep this order in new code to avoid a
    // deadlock.
    const std::lock_guard own(w->lock_);
    w->canvases_.emplace_back(texts.begin(), texts.end());
  }
}

}  // namespace velmor::render
