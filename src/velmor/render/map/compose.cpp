#include "velmor/render/map/compose.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "velmor/core/fnv1a.hpp"
#include "velmor/core/huge_pages.hpp"
#include "velmor/render/chrome/chrome.hpp"
#include "velmor/render/map/layer_pass.hpp"
#include "velmor/render/projection/grid_lanes.hpp"
#include "velmor/render/projection/projected_map.hpp"

namespace velmor::render {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

constexpr std::uint32_t add(std::uint32_t a, std::uint32_t b) { return a > u32_max - b ? u32_max : a + b; }
constexpr std::uint32_t sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }
constexpr std::uint32_t mul(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t p = std::uint64_t(a) * b;
  return p > u32_max ? u32_max : std::uint32_t(p);
}
std::int32_t to_i32(std::uint32_t v) { return std::int32_t(std::min<std::uint32_t>(v, INT32_MAX)); }

struct BaseLayerCache {
  std::optional<std::uint64_t> key;
  RgbaCanvas canvas;
};

// The table of the last projected grid drawn and the frame it was made for.
// A table just filled is matched by working out the next grid's entries and
// comparing them with it; one taken again that way keeps copies of the
// coordinates, and from then on is matched by their bits. A first map thus
// writes no copies, and maps of one domain after another compare at the
// speed of memory. Points lent from a kept frame are not compared at all
// when they are that frame's lists again (same_lent_frame). The buffers
// outlive a miss and a clearing, so a thread drawing map after map places
// every grid in the same memory.
struct PixelCacheEntry {
  bool filled = false;
  bool has_copies = false;  // x and y hold the coordinates the table was last matched with
  std::vector<double> x, y;
  // The kept frame whose own lists the table was last made or matched with.
  std::weak_ptr<const ProjectedMap> frame;
  std::size_t nx = 0, ny = 0;
  ProjectedExtent extent;
  std::uint32_t map_w = 0, map_h = 0;
  std::shared_ptr<std::vector<ProjectedPixel>> table;
};

struct ComposeCaches {
  BaseLayerCache base;
  PixelCacheEntry pixels;
  ComposeCacheStats stats;
};

ComposeCaches& thread_caches() {
  thread_local ComposeCaches caches;
  return caches;
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The same bits throughout. The table is made from the coordinates' bits
// alone, so equal bits give the same table (a NaN position included), while
// 0.0 and -0.0, equal as numbers, are told apart and only cost a refill.
// Compared as bytes, at the speed of memory, not one double at a time.
bool same_list_bits(std::span<const double> a, std::span<const double> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

bool pixel_cache_frame_matches(const PixelCacheEntry& e, const ProjectedGridView& grid, const ProjectedExtent& extent,
                               std::uint32_t map_w, std::uint32_t map_h) {
  return e.filled && e.nx == grid.nx && e.map_w == map_w && e.map_h == map_h && e.ny == grid.ny &&
         same_bits(e.extent.x_min, extent.x_min) && same_bits(e.extent.x_max, extent.x_max) &&
         same_bits(e.extent.y_min, extent.y_min) && same_bits(e.extent.y_max, extent.y_max);
}

// The table is far larger than the caches and is read again only when the
// layers are drawn, so it is written past the cache: a plain store would
// first read in every line it overwrites, half the memory traffic of a first
// map's table for nothing.
void stream_word(void* at, std::uint64_t word) {
#if defined(__x86_64__)
  _mm_stream_si64(static_cast<long long*>(at), static_cast<long long>(word));
#else
  std::memcpy(at, &word, sizeof word);
#endif
}

// A table entry as two words: the positions, px NaN for a point off the frame.
static_assert(std::is_trivially_copyable_v<ProjectedPixel> && std::is_standard_layout_v<ProjectedPixel> &&
              sizeof(ProjectedPixel) == 16 && offsetof(ProjectedPixel, px) == 0 && offsetof(ProjectedPixel, py) == 8);

void stream_pixel(ProjectedPixel* at, const ProjectedPixel& p) {
  auto* words = reinterpret_cast<std::uint64_t*>(at);
  stream_word(words, std::bit_cast<std::uint64_t>(p.px));
  stream_word(words + 1, std::bit_cast<std::uint64_t>(p.py));
}

void end_streaming() {
#if defined(__x86_64__)
  _mm_sfence();
#endif
}

// The frame scale of the extent on a map_w x map_h frame, or none for an
// extent too small to place anything on.
std::optional<grid_lanes::FrameScale> frame_scale(const ProjectedExtent& e, std::uint32_t map_w, std::uint32_t map_h) {
  const double dx = e.x_max - e.x_min, dy = e.y_max - e.y_min;
  if (!(std::abs(dx) >= 1e-12) || !(std::abs(dy) >= 1e-12)) return std::nullopt;
  return grid_lanes::FrameScale{e.x_min,       dx,           e.y_min, dy, double(sub(map_w, 1)), double(sub(map_h, 1)),
                                double(map_w), double(map_h)};
}

// Hands `visit` the table entries of the points from k on, a piece at a
// time (worked out through the lanes, whose divisions dominate a plain
// loop), until it returns false.
constexpr std::size_t piece = 1024;
template <class Visit>
void for_each_piece(std::span<const double> x, std::span<const double> y, const grid_lanes::FrameScale& f,
                    Visit&& visit) {
  const std::size_t n = std::min(x.size(), y.size());
  double px[piece], py[piece];
  std::uint8_t inside[piece];
  ProjectedPixel entries[piece];
  for (std::size_t k = 0; k < n; k += piece) {
    const std::size_t m = std::min(piece, n - k);
    grid_lanes::frame_positions(x.data() + k, y.data() + k, m, f, px, py, inside);
    for (std::size_t i = 0; i < m; ++i) entries[i] = ProjectedPixel(inside[i] != 0, px[i], py[i]);
    if (!visit(k, std::span<const ProjectedPixel>(entries, m))) return;
  }
}

// A table already of the grid's length (a thread's buffer, map after map) is
// overwritten in place, past the cache.
void fill_pixel_table(std::vector<ProjectedPixel>& table, std::span<const double> x, std::span<const double> y,
                      const ProjectedExtent& e, std::uint32_t map_w, std::uint32_t map_h) {
  const std::size_t n = std::min(x.size(), y.size());
  const std::optional<grid_lanes::FrameScale> f = frame_scale(e, map_w, map_h);
  if (!f) {
    table.assign(n, ProjectedPixel{});
    return;
  }
  if (table.size() != n) {
    // A table of another length is built by appending, so that each entry is
    // written once: a resize would first write every new entry unplaced.
    table.clear();
    core::reserve_populated(table, n);
    for_each_piece(x, y, *f, [&](std::size_t, std::span<const ProjectedPixel> entries) {
      table.insert(table.end(), entries.begin(), entries.end());
      return true;
    });
    return;
  }
  ProjectedPixel* out = table.data();
  for_each_piece(x, y, *f, [&](std::size_t k, std::span<const ProjectedPixel> entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) stream_pixel(out + k + i, entries[i]);
    return true;
  });
  end_streaming();
}

// Whether the table holds, bit for bit, what fill_pixel_table writes for the
// coordinates: then it is that table, whatever coordinates it was made from.
// Read through without writing anything, and left at the first difference.
bool table_places_grid(const std::vector<ProjectedPixel>& table, std::span<const double> x, std::span<const double> y,
                       const ProjectedExtent& e, std::uint32_t map_w, std::uint32_t map_h) {
  if (table.size() != std::min(x.size(), y.size())) return false;
  const std::optional<grid_lanes::FrameScale> f = frame_scale(e, map_w, map_h);
  if (!f) return std::all_of(table.begin(), table.end(), [](const ProjectedPixel& p) { return !p.valid(); });
  bool same = true;
  for_each_piece(x, y, *f, [&](std::size_t k, std::span<const ProjectedPixel> entries) {
    same = std::memcmp(table.data() + k, entries.data(), entries.size_bytes()) == 0;
    return same;
  });
  return same;
}

// The kept frame the grid's points are lent from, when they are that
// frame's own lists, whole.
const ProjectedMap* lent_frame_of(const ProjectedGridView& grid) {
  const std::shared_ptr<const ProjectedMap>& f = grid.frame;
  // A pointer without an owner (an aliasing one made from an empty owner)
  // has no identity to go by.
  if (!f || f.use_count() == 0) return nullptr;
  const bool own = grid.x.data() == f->x.data() && grid.x.size() == f->x.size() && grid.y.data() == f->y.data() &&
                   grid.y.size() == f->y.size();
  return own ? f.get() : nullptr;
}

// Whether the grid's points are the very lists of the kept frame the table
// was last made or matched with, so that the table is theirs without a look
// at them. The entry's weak reference holds on to that frame's owner, so no
// other frame can come to share it, even one built at the same address after
// it was freed; a frame the grid holds alive under that owner has therefore
// lived throughout. Kept frames are shared read-only and never changed, so
// its lists are still where they were, with the same bits.
bool same_lent_frame(const PixelCacheEntry& e, const ProjectedGridView& grid) {
  if (lent_frame_of(grid) == nullptr) return false;
  return !e.frame.owner_before(grid.frame) && !grid.frame.owner_before(e.frame);
}

// Remembers the grid's kept frame (or that it has none) for same_lent_frame.
void note_lent_frame(PixelCacheEntry& e, const ProjectedGridView& grid) {
  if (lent_frame_of(grid) != nullptr) {
    e.frame = grid.frame;
  } else {
    e.frame.reset();
  }
}

// Whether the cached table is the table of the grid on the frame, and the
// coordinate copies kept for the next time.
bool pixel_cache_matches(PixelCacheEntry& e, const ProjectedGridView& grid, const ProjectedExtent& extent,
                         std::uint32_t map_w, std::uint32_t map_h, ComposeCacheStats& stats) {
  if (!pixel_cache_frame_matches(e, grid, extent, map_w, map_h)) return false;
  if (same_lent_frame(e, grid)) {
    ++stats.pixel_frame_hits;
    return true;
  }
  if (e.has_copies) return same_list_bits(e.x, grid.x) && same_list_bits(e.y, grid.y);
  if (!table_places_grid(*e.table, grid.x, grid.y, extent, map_w, map_h)) return false;
  e.x.assign(grid.x.begin(), grid.x.end());
  e.y.assign(grid.y.begin(), grid.y.end());
  e.has_copies = true;
  return true;
}

// The table of the state's projected grid on the layout's frame: the
// thread's cached one when it is the same table.
ProjectedPixelTable pixel_table_for(const MapRenderState& state, const MapLayout& layout, std::size_t rows,
                                    std::size_t columns) {
  if (!state.projected_extent || !state.projected_domain) return nullptr;
  const ProjectedGridView& grid = *state.projected_domain;
  if (grid.nx != columns || grid.ny != rows) return nullptr;
  PixelCacheEntry& e = thread_caches().pixels;
  ComposeCacheStats& stats = thread_caches().stats;
  if (pixel_cache_matches(e, grid, *state.projected_extent, layout.map_w, layout.map_h, stats)) {
    ++stats.pixel_hits;
    note_lent_frame(e, grid);
    return e.table;
  }
  ++stats.pixel_misses;
  e.filled = false;
  e.has_copies = false;
  e.frame.reset();
  // A table still held by an earlier canvas is left to it.
  if (!e.table || e.table.use_count() != 1) e.table = std::make_shared<std::vector<ProjectedPixel>>();
  fill_pixel_table(*e.table, grid.x, grid.y, *state.projected_extent, layout.map_w, layout.map_h);
  e.nx = grid.nx;
  e.ny = grid.ny;
  e.extent = *state.projected_extent;
  e.map_w = layout.map_w;
  e.map_h = layout.map_h;
  note_lent_frame(e, grid);
  e.filled = true;
  return e.table;
}

// Background, map area (or the inset, when it clips) and the basemap polygons.
void draw_base_layer(RgbaCanvas& canvas, const MapRenderState& state, const MapLayout& layout, const FrameRects& rects,
                     Rgba fill, Rgba area, ImageRenderTiming& timing) {
  Clock::time_point t = Clock::now();
  canvas = RgbaCanvas(state.width, state.height, fill);
  std::uint64_t x0 = layout.map_x, y0 = layout.map_y;
  std::uint64_t x1 = std::uint64_t(layout.map_x) + layout.map_w, y1 = std::uint64_t(layout.map_y) + layout.map_h;
  if (state.frame_mode && rects.inset && state.clip_to_domain_rect) {
    const DomainRect& r = *rects.inset;
    x0 = std::uint64_t(layout.map_x) + r.x0;
    y0 = std::uint64_t(layout.map_y) + r.y0;
    x1 = std::uint64_t(layout.map_x) + std::min(r.x1, sub(layout.map_w, 1)) + 1;
    y1 = std::uint64_t(layout.map_y) + std::min(r.y1, sub(layout.map_h, 1)) + 1;
  }
  x1 = std::min<std::uint64_t>(x1, canvas.width);
  y1 = std::min<std::uint64_t>(y1, canvas.height);
  for (std::uint64_t y = y0; y < y1; ++y) canvas.fill_row(std::uint32_t(y), std::uint32_t(x0), std::uint32_t(x1), area);
  timing.background_ms = elapsed_ms(t);

  t = Clock::now();
  if (state.projected_extent)
    fill_basemap_polygons(canvas, layout, *state.projected_extent, state.base_polygon_fills, state.layout_style,
                          rects.clip);
  timing.polygon_fill_ms = elapsed_ms(t);
}

// The bits of a ring's coordinates, a word at a time: the basemap's rings are tens of thousands
// of points, which the key's byte-at-a-time hash took a millisecond over on every map. Each
// word goes through the multiply-rotate round of a 64-bit hash, in order.
std::uint64_t ring_points_hash(std::span<const ProjectedXY> ring) {
  constexpr std::uint64_t k1 = 0x9E3779B185EBCA87ULL, k2 = 0xC2B2AE3D27D4EB4FULL;
  std::uint64_t h = 0x27D4EB2F165667C5ULL ^ ring.size();
  const auto put = [&](double v) { h = std::rotl(h ^ (std::bit_cast<std::uint64_t>(v) * k2), 31) * k1; };
  for (const ProjectedXY& pt : ring) {
    put(pt.first);
    put(pt.second);
  }
  h ^= h >> 33;
  h *= k2;
  h ^= h >> 29;
  return h;
}

}  // namespace

MapLayout compose_layout(const MapRenderState& state) {
  const bool has_title = state.title || state.subtitle_left || state.subtitle_center || state.subtitle_right;
  MapLayout layout =
      compute_map_layout(state.width, state.height, state.colorbar, has_title, state.layout_style, state.layout_scale);
  if (state.frame_mode && state.colorbar && !state.layout_style.vertical_colorbar) {
    const std::uint32_t limit =
        sub(sub(layout.colorbar_y, layout.label_band), mul(6, std::max<std::uint32_t>(layout.text_step, 1)));
    const std::uint32_t bottom = sub(add(layout.map_y, layout.map_h), 1);
    if (bottom > limit) layout.map_h = std::max<std::uint32_t>(sub(layout.map_h, bottom - limit), 1);
  }
  return layout;
}

std::vector<ProjectedPixel> projected_pixel_table(std::span<const double> x, std::span<const double> y,
                                                  const ProjectedExtent& e, std::uint32_t map_w, std::uint32_t map_h) {
  std::vector<ProjectedPixel> table;
  fill_pixel_table(table, x, y, e, map_w, map_h);
  return table;
}

FrameRects frame_rects(const MapRenderState& state, const MapLayout& layout) {
  FrameRects rects;
  const std::int64_t t = state.frame_inset_px;
  const std::int64_t w = layout.map_w, h = layout.map_h;
  if (state.frame_mode && w != 0 && h != 0 && t >= 0 && w - 1 > 2 * t && h - 1 > 2 * t)
    rects.inset = DomainRect{std::uint32_t(t), std::uint32_t(w - 1 - t), std::uint32_t(t), std::uint32_t(h - 1 - t)};
  if (rects.inset && state.clip_to_domain_rect) {
    const DomainRect& r = *rects.inset;
    rects.clip = PixelRect{to_i32(add(layout.map_x, r.x0)), to_i32(add(layout.map_y, r.y0)),
                           to_i32(add(layout.map_x, r.x1)), to_i32(add(layout.map_y, r.y1))};
  } else {
    rects.clip = PixelRect{to_i32(layout.map_x), to_i32(layout.map_y), to_i32(sub(add(layout.map_x, layout.map_w), 1)),
                           to_i32(sub(add(layout.map_y, layout.map_h), 1))};
  }
  return rects;
}

std::uint64_t base_layer_key(const MapRenderState& state, const MapLayout& layout, Rgba fill, Rgba area) {
  core::Fnv1a64 h;
  h.word(state.width, 4).word(state.height, 4);
  h.word(std::uint8_t(state.layout_style.visual_mode), 1).word(std::uint8_t(state.layout_style.plot_style), 1);
  h.word(layout.map_x, 4).word(layout.map_y, 4).word(layout.map_w, 4).word(layout.map_h, 4);
  h.word(fill, 4).word(area, 4);
  h.word(state.frame_mode.has_value(), 1);
  if (state.frame_mode) {
    h.word(state.clip_to_domain_rect, 1);
    if (const auto inset = frame_rects(state, layout).inset)
      h.word(inset->x0, 4).word(inset->x1, 4).word(inset->y0, 4).word(inset->y1, 4);
  }
  if (const auto& e = state.projected_extent) {
    h.number(e->x_min).number(e->x_max).number(e->y_min).number(e->y_max);
  } else {
    h.word(0, 1);
  }
  h.word(state.base_polygon_fills.size());
  for (const PolygonFill& p : state.base_polygon_fills) {
    h.word(p.color, 4).word(std::uint8_t(p.role), 1).word(p.rings.size());
    for (const auto& ring : p.rings) h.word(ring.size()).word(ring_points_hash(ring));
  }
  return h.value();
}

ComposeCacheStats compose_cache_stats() { return thread_caches().stats; }

void clear_compose_caches() {
  ComposeCaches& c = thread_caches();
  c.base.key.reset();
  c.pixels.filled = false;
  c.pixels.frame.reset();
}

RenderedCanvas compose_map_canvas(const MapRenderState& state, FieldValues values, std::size_t rows,
                                  std::size_t columns) {
  const Clock::time_point start = Clock::now();
  RenderedCanvas out;
  ImageRenderTiming& timing = out.timing;

  const MapLayout layout = compose_layout(state);
  timing.layout_ms = elapsed_ms(start);

  Clock::time_point t = Clock::now();
  const ProjectedPixelTable pixels = pixel_table_for(state, layout, rows, columns);
  timing.projected_pixel_ms = elapsed_ms(t);

  const FrameRects rects = frame_rects(state, layout);
  const bool white = state.background == pack_rgba(255, 255, 255, 255);
  const Rgba fill = white ? state.layout_style.canvas_color : state.background;
  const Rgba area = white ? state.layout_style.map_area_color : state.background;

  ComposeCaches& caches = thread_caches();
  const std::uint64_t key = base_layer_key(state, layout, fill, area);
  if (caches.base.key == key) {
    ++caches.stats.base_hits;
    out.canvas = spare_canvas_copy(caches.base.canvas);
  } else {
    ++caches.stats.base_misses;
    draw_base_layer(out.canvas, state, layout, rects, fill, area, timing);
    caches.base.key.reset();
    caches.base.canvas = out.canvas;
    caches.base.key = key;
  }

  std::optional<std::span<const ProjectedPixel>> pixel_span;
  if (pixels) pixel_span = std::span<const ProjectedPixel>(*pixels);
  // One record of the boxes taken by texts for the whole canvas: the map's texts, then the
  // titles and the colour bar's labels.
  TextBoxRecord texts;
  const MapLayerTimings layers = draw_map_layers(out.canvas, values, rows, columns, state, layout, pixel_span,
                                                 rects.inset, rects.clip, fill, &texts);
  timing.rasterize_ms = layers.rasterize_ms;
  timing.raster_blit_ms = layers.raster_blit_ms;
  timing.linework_ms = layers.linework_ms;
  timing.contour_ms = layers.contour_ms;
  timing.barb_ms = layers.barb_ms;
  timing.outside_frame_clear_ms = layers.outside_frame_clear_ms;
  timing.domain_clip_rect = layers.domain_clip_rect;
  timing.projection_clip_mask_present = layers.projection_clip_mask_present;

  const ChromeTiming chrome =
      draw_map_chrome(out.canvas, layout, state, rects.inset, layers.projection_clip_mask_present, &texts);
  out.texts.assign(texts.taken().begin(), texts.taken().end());
  timing.chrome_ms = chrome.chrome_ms;
  timing.colorbar_ms = chrome.colorbar_ms;

  timing.map_w = layout.map_w;
  timing.map_h = layout.map_h;
  timing.has_projected_grid = state.projected_domain.has_value();
  timing.has_inverse_raster = state.inverse_raster.has_value();
  timing.total_ms = elapsed_ms(start);
  return out;
}

}  // namespace velmor::render
