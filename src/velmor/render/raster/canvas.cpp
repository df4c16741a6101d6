#include "velmor/render/raster/canvas.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "velmor/core/huge_pages.hpp"

namespace velmor::render {

namespace {

// The pixel's four bytes as one word in memory order, stored a word at a time.
void fill_pixels(std::uint8_t* p, std::size_t count, Rgba c) {
  const std::uint8_t bytes[4] = {red_of(c), green_of(c), blue_of(c), alpha_of(c)};
  std::uint32_t word;
  std::memcpy(&word, bytes, 4);
  for (std::size_t i = 0; i < count; ++i) std::memcpy(p + 4 * i, &word, 4);
}

// Room for n bytes in a new allocation. A map's canvases and masks are megabytes each: in huge
// pages they are faulted in a few hundred times fewer steps, and where none are given their
// small pages are filled in at once.
void reserve_fresh(std::vector<std::uint8_t>& pixels, std::size_t bytes) {
  core::reserve_huge_pages(pixels, bytes);
  core::populate_pages(pixels.data(), pixels.capacity());
}

// An empty list with room for `bytes` filled with the colour.
void fill_empty(std::vector<std::uint8_t>& pixels, std::size_t bytes, Rgba fill_color) {
  if (fill_color == 0) {
    pixels.resize(bytes);
    return;
  }
  // A coloured canvas is written once, in its colour, rather than zeroed first: a row's worth
  // at a time from a buffer that stays in the first-level cache.
  constexpr std::size_t kBlockPixels = 1024;
  std::uint8_t block[kBlockPixels * 4];
  fill_pixels(block, kBlockPixels, fill_color);
  for (std::size_t left = bytes; left != 0;) {
    const std::size_t m = std::min(left, sizeof block);
    pixels.insert(pixels.end(), block, block + m);
    left -= m;
  }
}

// What a thread keeps: a map's dozen frame-sized buffers at most, the largest first.
constexpr std::size_t kSpareMinBytes = std::size_t{256} << 10;
constexpr std::size_t kSpareMaxBuffers = 12;
constexpr std::size_t kSpareMaxBytes = std::size_t{48} << 20;

struct SpareList {
  std::vector<std::vector<std::uint8_t>> buffers;  // by capacity, largest first
  std::size_t bytes = 0;

  // Keeps the buffer in its place by size, then lets the smallest go while over the bounds.
  void keep(std::vector<std::uint8_t>&& buffer, std::size_t max_buffers, std::size_t max_bytes) {
    const std::size_t room = buffer.capacity();
    const auto at = std::find_if(buffers.begin(), buffers.end(),
                                 [&](const std::vector<std::uint8_t>& b) { return b.capacity() < room; });
    bytes += room;
    buffers.insert(at, std::move(buffer));
    while (buffers.size() > max_buffers || bytes > max_bytes) {
      bytes -= buffers.back().capacity();
      buffers.pop_back();
    }
  }
};

// A render worker may live for one call only: the buffers of a thread that ends are handed on
// to the next threads that draw (as the render buffer pool hands on its lists), a few threads'
// worth at most, so that a lane's fresh workers do not fault in the memory their predecessors
// just let go of.
constexpr std::size_t kHandedOnMaxBuffers = 4 * kSpareMaxBuffers;
constexpr std::size_t kHandedOnMaxBytes = 4 * kSpareMaxBytes;

struct HandedOn {
  std::mutex lock;
  SpareList list;
};

HandedOn& handed_on() {
  // Never destroyed: threads may end after the statics are.
  static HandedOn* h = new HandedOn;
  return *h;
}

struct Spares : SpareList {
  bool adopted = false;  // took over what ended threads handed on, at its first take

  Spares() = default;
  Spares(const Spares&) = delete;
  Spares& operator=(const Spares&) = delete;
  ~Spares() {
    if (buffers.empty()) return;
    HandedOn& h = handed_on();
    const std::lock_guard guard(h.lock);
    for (std::vector<std::uint8_t>& b : buffers) h.list.keep(std::move(b), kHandedOnMaxBuffers, kHandedOnMaxBytes);
  }

  void adopt() {
    adopted = true;
    HandedOn& h = handed_on();
    const std::lock_guard guard(h.lock);
    while (!h.list.buffers.empty() && buffers.size() < kSpareMaxBuffers &&
           bytes + h.list.buffers.front().capacity() <= kSpareMaxBytes) {
      h.list.bytes -= h.list.buffers.front().capacity();
      keep(std::move(h.list.buffers.front()), kSpareMaxBuffers, kSpareMaxBytes);
      h.list.buffers.erase(h.list.buffers.begin());
    }
  }
};

Spares& thread_spares() {
  thread_local Spares spares;
  return spares;
}

}  // namespace

RgbaCanvas::RgbaCanvas(std::uint32_t w, std::uint32_t h, Rgba fill_color) : width(w), height(h) {
  const std::size_t bytes = std::size_t(w) * h * 4;
  reserve_fresh(pixels, bytes);
  fill_empty(pixels, bytes, fill_color);
}

std::vector<std::uint8_t> kept_pixel_bytes(std::size_t n) {
  Spares& s = thread_spares();
  if (!s.adopted) s.adopt();
  // The smallest kept buffer with the room: the lists are short, largest first.
  for (std::size_t k = s.buffers.size(); k-- > 0;) {
    if (s.buffers[k].capacity() < n) continue;
    std::vector<std::uint8_t> out = std::move(s.buffers[k]);
    s.buffers.erase(s.buffers.begin() + std::ptrdiff_t(k));
    s.bytes -= out.capacity();
    out.clear();
    return out;
  }
  return {};
}

std::vector<std::uint8_t> spare_pixel_bytes(std::size_t n) {
  std::vector<std::uint8_t> out = kept_pixel_bytes(n);
  if (out.capacity() < n) reserve_fresh(out, n);
  return out;
}

RgbaCanvas spare_canvas(std::uint32_t w, std::uint32_t h, Rgba fill) {
  const std::size_t bytes = std::size_t(w) * h * 4;
  RgbaCanvas out;
  out.width = w;
  out.height = h;
  out.pixels = spare_pixel_bytes(bytes);
  fill_empty(out.pixels, bytes, fill);
  return out;
}

RgbaCanvas spare_canvas_copy(const RgbaCanvas& canvas) {
  RgbaCanvas out;
  out.width = canvas.width;
  out.height = canvas.height;
  out.pixels = spare_pixel_bytes(canvas.pixels.size());
  out.pixels.assign(canvas.pixels.begin(), canvas.pixels.end());
  return out;
}

void keep_spare_pixels(std::vector<std::uint8_t>&& bytes) {
  std::vector<std::uint8_t> kept = std::move(bytes);
  bytes.clear();
  const std::size_t room = kept.capacity();
  if (room < kSpareMinBytes || room > kSpareMaxBytes) return;
  // Over the bounds, the smallest go first (the one just kept among them).
  thread_spares().keep(std::move(kept), kSpareMaxBuffers, kSpareMaxBytes);
}

void keep_spare_pixels(RgbaCanvas&& canvas) {
  keep_spare_pixels(std::move(canvas.pixels));
  canvas.width = canvas.height = 0;
}

SparePixelStats spare_pixel_stats() {
  const Spares& s = thread_spares();
  return {s.buffers.size(), s.bytes};
}

void RgbaCanvas::fill(Rgba c) { fill_pixels(pixels.data(), pixels.size() / 4, c); }

void RgbaCanvas::fill_row(std::uint32_t y, std::uint32_t x0, std::uint32_t x1, Rgba c) {
  if (x0 < x1) fill_pixels(pixels.data() + byte_offset(x0, y), x1 - x0, c);
}

}  // namespace velmor::render
