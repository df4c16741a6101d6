#include "velmor/render/raster/canvas.hpp"

#include <algorithm>
#include <cstring>

#include "velmor/core/huge_pages.hpp"
#include "velmor/render/raster/spare_lists.hpp"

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
constexpr SpareBounds kSpareBounds{12, std::size_t{48} << 20};

// A render worker may live for one call only: the buffers of a thread that ends are handed on
// to the next threads that draw (as the render buffer pool hands on its lists), a few threads'
// worth at most, so that a lane's fresh workers do not fault in the memory their predecessors
// just let go of.
constexpr SpareBounds kHandedOnBounds{4 * kSpareBounds.lists, 4 * kSpareBounds.bytes};

struct HandedOnPixels {
  SpareLists<std::uint8_t> buffers;
};

struct Spares : SpareLists<std::uint8_t> {
  bool adopted = false;  // took over what ended threads handed on, at its first take

  Spares() = default;
  Spares(const Spares&) = delete;
  Spares& operator=(const Spares&) = delete;
  ~Spares() {
    if (lists.empty()) return;
    HandedOn<HandedOnPixels>::leave([&](HandedOnPixels& h) {
      for (std::vector<std::uint8_t>& b : lists) h.buffers.keep(std::move(b), kHandedOnBounds);
    });
  }

  // The largest handed on first, until the next would not fit in the thread's bounds.
  void adopt() {
    HandedOn<HandedOnPixels>::take_over(adopted, [&](HandedOnPixels& h) {
      while (!h.buffers.lists.empty() && lists.size() < kSpareBounds.lists &&
             bytes + h.buffers.lists.front().capacity() <= kSpareBounds.bytes)
        keep(h.buffers.take(0), kSpareBounds);
    });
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
  s.adopt();
  // The smallest kept buffer with the room: the lists are short, largest first.
  for (std::size_t k = s.lists.size(); k-- > 0;) {
    if (s.lists[k].capacity() < n) continue;
    std::vector<std::uint8_t> out = s.take(k);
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
  if (room < kSpareMinBytes || room > kSpareBounds.bytes) return;
  // Over the bounds, the smallest go first (the one just kept among them).
  thread_spares().keep(std::move(kept), kSpareBounds);
}

void keep_spare_pixels(RgbaCanvas&& canvas) {
  keep_spare_pixels(std::move(canvas.pixels));
  canvas.width = canvas.height = 0;
}

SparePixelStats spare_pixel_stats() {
  const Spares& s = thread_spares();
  return {s.lists.size(), s.bytes};
}

void RgbaCanvas::fill(Rgba c) { fill_pixels(pixels.data(), pixels.size() / 4, c); }

void RgbaCanvas::fill_row(std::uint32_t y, std::uint32_t x0, std::uint32_t x1, Rgba c) {
  if (x0 < x1) fill_pixels(pixels.data() + byte_offset(x0, y), x1 - x0, c);
}

}  // namespace velmor::render
