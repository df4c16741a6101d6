#include "velmor/render/map/text_boxes.hpp"

#include <algorithm>
#include <array>
#include <atomic>

namespace velmor::render {
namespace {

std::mutex watches_lock;
std::vector<TextBoxWatch*> watches;
std::atomic<bool> any_watch{false};

}  // namespace

bool TextBoxRecord::is_free(const TextBox& box, std::int64_t space) const {
  return std::none_of(taken_.begin(), taken_.end(), [&](const TakenText& t) {
    // A dot is no text: nothing keeps room from it.
    const std::int64_t room = t.kind == TextKind::PlaceDot ? 0 : std::max<std::int64_t>({space, t.space, 0});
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

void clear_text_box(RgbaCanvas& canvas, const TextBox& box, Rgba color) {
  const std::int64_t x0 = std::clamp<std::int64_t>(box.x0, 0, canvas.width);
  const std::int64_t x1 = std::clamp<std::int64_t>(box.x1, 0, canvas.width);
  const std::int64_t y0 = std::clamp<std::int64_t>(box.y0, 0, canvas.height);
  const std::int64_t y1 = std::clamp<std::int64_t>(box.y1, 0, canvas.height);
  const std::array<std::uint8_t, 4> px = {std::uint8_t(color), std::uint8_t(color >> 8), std::uint8_t(color >> 16),
                                          255};
  for (std::int64_t y = y0; y < y1; ++y)
    for (std::int64_t x = x0; x < x1; ++x)
      std::copy_n(px.data(), 4, canvas.pixels.data() + canvas.byte_offset(std::uint32_t(x), std::uint32_t(y)));
}

TextBoxWatch::TextBoxWatch() {
  const std::lock_guard guard(watches_lock);
  watches.push_back(this);
  any_watch = true;
}

TextBoxWatch::~TextBoxWatch() {
  const std::lock_guard guard(watches_lock);
  std::erase(watches, this);
  any_watch = !watches.empty();
}

std::vector<std::vector<TakenText>> TextBoxWatch::canvases() const {
  const std::lock_guard guard(lock_);
  return canvases_;
}

void report_text_boxes(std::span<const TakenText> texts) {
  if (!any_watch) return;
  const std::lock_guard guard(watches_lock);
  for (TextBoxWatch* w : watches) {
    const std::lock_guard own(w->lock_);
    w->canvases_.emplace_back(texts.begin(), texts.end());
  }
}

}  // namespace velmor::render
