/*
 * Turns UTF-8 text into pixels on an RGBA canvas, and into the widths, heights and ink boxes that
 * callers plan with. Text is decoded to code points, a face lays them out as placed glyphs with
 * pixel boxes, and the coverage of those boxes is rasterised and blended; measuring stops after
 * layout. Where no scalable face is available, the same functions fall back to the 8x8 bitmap
 * font. Layout and drawing look in the calling thread's cache first and lock the face on a miss or
 * under a bypass. Text functions called without fonts share one process-wide pair, loaded on first
 * use.
 */
#include "velmor/render/text/text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "velmor/core/env.hpp"
#include "velmor/core/utf8.hpp"
#include "velmor/render/raster/draw.hpp"
#include "velmor/render/raster/saturate.hpp"
#include "velmor/render/text/bitmap_font.hpp"
#include "velmor/render/text/glyph_cache.hpp"
#include "velmor/render/text/glyph_coverage.hpp"

// Each font is bounded by two symbols, the second one past its last byte, so their difference is
// the length.
extern "C" const unsigned char velmor_font_regular_ttf[], velmor_font_regular_ttf_end[];
extern "C" const unsigned char velmor_font_semibold_ttf[], velmor_font_semibold_ttf_end[];

namespace velmor::render {
namespace {

// ---- numbers ------------------------------------------------------------------

std::uint32_t saturating_mul(std::uint32_t a, std::uint32_t b) {
  // The product of two 32-bit values fits in 64 bits, so the comparison sees the exact result
  // before it is narrowed.
  const std::uint64_t p = std::uint64_t(a) * b;
  return p > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max() : std::uint32_t(p);
}

// Infinity becomes 2.0; zero and negative scales become 0.65.
float clamp_scale(float scale) { return std::clamp(scale, 0.65f, 2.0f); }

// Block size of the bitmap font.
std::uint32_t bitmap_block(std::uint32_t step, float scale) {
  // Step 2 at scale 1.3 gives 2.6, rounded to blocks of 3 pixels and so cells 24 pixels wide. Step
  // 0 would give 0 and is raised to 1, so a glyph cannot vanish.
  const double k = std::round(double(clamp_scale(scale)) * double(step));
  return std::max<std::uint32_t>(saturate_cast<std::uint32_t>(k), 1);
}

// A missing bold face falls back to the regular one, but not the other way round. Null tells the
// caller to use the bitmap font. The pointer is borrowed and lasts only as long as the handles in
// fonts.
const FontFace* chosen_face(const RenderFonts& fonts, bool bold) {
  if (bold && fonts.bold) return fonts.bold.get();
  if (fonts.regular) return fonts.regular.get();
  return nullptr;
}

// Pixels per font unit, with px spanning ascender to descender: 24 px over 1900 and -500 gives 24
// / 2400 = 0.01. open() refuses a face whose span is not positive, so the divisor cannot be zero.
float face_factor(const FontFace& face, float px) { return px / float(face.ascender() - face.descender()); }

// ---- embedded data ------------------------------------------------------------

std::span<const std::uint8_t> embedded_bytes(bool bold) {
  const unsigned char* begin = bold ? velmor_font_semibold_ttf : velmor_font_regular_ttf;
  const unsigned char* end = bold ? velmor_font_semibold_ttf_end : velmor_font_regular_ttf_end;
  return {begin, std::size_t(end - begin)};
}

// Fonts larger than this are not read (a path could name a device or a
// huge file by mistake).
constexpr std::uintmax_t max_font_file_bytes = 64u << 20;

}  // namespace

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  // The loop ends only because utf8_next moves pos forward. A code point takes at least one byte,
  // so the byte count reserved above is enough.
  for (std::size_t pos = 0; pos < s.size();) out.push_back(core::utf8_next(s, pos));
  return out;
}

// ---- FontFace -------------------------------------------------------------------

namespace {

// What layout needs of one character's glyph, read from its unscaled outline.
struct GlyphMetrics {
  // The measures are in font units, so one cached entry serves all sizes. A glyph can be loaded
  // without an outline, as a space is: it then has an advance but no box.
  std::uint32_t glyph = 0;
  bool loaded = false;
  bool outline = false;
  FT_Pos advance = 0;
  FT_BBox cbox{};
};

// found is false only when FreeType reports an error; a pair without adjustment is found with x of
// 0.
struct Kerning {
  bool found = false;
  FT_Pos x = 0;
};

// Relaxed ordering is enough where it is incremented, since only the uniqueness of the number
// matters and no other data is published through it.
std::atomic<std::uint64_t> next_face_id{1};

}  // namespace

// FreeType objects are not safe for concurrent use, so every face keeps its
// own library and takes its lock around each use; layouts and coverage
// buffers stay per call, and each thread's glyph cache keeps what it read.
struct FontFace::Impl {
  // The font data when the face owns it, empty when the face reads static data. FreeType reads
  // these bytes in place for as long as the face is open, so they must not be changed or freed
  // before it.
  std::vector<std::uint8_t> owned;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // Tells the faces apart in the glyph caches, which outlive faces and so
  // cannot key on addresses.
  std::uint64_t id = next_face_id.fetch_add(1, std::memory_order_relaxed);
  // This and the three numbers below are written in open() before the face is shared and not
  // changed after, so they are read without the lock.
  bool kerning = false;
  int ascender = 0;
  int descender = 0;
  int line_gap = 0;
  // Guards library and face, including the single glyph slot that the next load overwrites.
  std::mutex mutex;

  // The face belongs to the library and has to go first. Either may be null when open() gave up
  // half way. The font bytes are still alive here, as members are destroyed after this body.
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  // Loads an unscaled, unhinted outline into the glyph slot.
  bool load(std::uint32_t glyph) {
    // The outline stays in font units so that rasterize can apply its own factor. It lasts only
    // until the next load, so the lock has to be held from here until the slot has been read.
    return FT_Load_Glyph(face, glyph,
                         FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM) == 0;
  }
  bool has_outline() const {
    return face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_contours > 0 &&
           face->glyph->outline.n_points > 0;
  }

  // The three below read the face: the caller holds the lock.
  GlyphMetrics metrics(char32_t c) {
    // A character the font lacks maps to glyph index 0, the font's missing-glyph shape, which is
    // then measured and drawn like another glyph. If loading fails, the advance stays 0 and no box
    // is made.
    GlyphMetrics m;
    m.glyph = FT_Get_Char_Index(face, FT_ULong(c));
    if (load(m.glyph)) {
      m.loaded = true;
      m.advance = face->glyph->advance.x;
      if (has_outline()) {
        m.outline = true;
        // The control box also encloses the curves' control points, so it can be larger than the
        // ink but does not cut into it, and it is cheaper than the exact bounds.
        FT_Outline_Get_CBox(&face->glyph->outline, &m.cbox);
      }
    }
    return m;
  }

  Kerning kerning_of(std::uint32_t left, std::uint32_t right) {
    FT_Vector k{};
    if (FT_Get_Kerning(face, left, right, FT_KERNING_UNSCALED, &k) != 0) return {};
    return {true, k.x};
  }

  // Coverage of a w x h window whose bottom-left corner lies (dx, -dy)
  // pixels from the glyph's origin, y down; empty when nothing is drawn.
  std::vector<std::uint8_t> rasterize(std::uint32_t glyph, float factor, double dx, double dy, std::int64_t w,
                                      std::int64_t h) {
    // Zero-filled because FreeType renders into the caller's bitmap without clearing it. The
    // callers have checked w and h with drawable_window, so the product is positive and bounded.
    std::vector<std::uint8_t> buffer(std::size_t(w * h), 0);
    if (!load(glyph) || !has_outline()) return {};
    FT_Outline& outline = face->glyph->outline;
    // Font units to 26.6 pixels of the window, y up from its bottom row.
    for (int i = 0; i < outline.n_points; ++i) {
      // The points are changed in the glyph slot itself. That does no lasting harm, because each
      // use of the slot starts with a new load.
      FT_Vector& p = outline.points[i];
      // With factor 0.01 and dx 3.5, a point at 1000 units lands on pixel 13.5, stored as 864 in
      // 26.6 form.
      const double px = double(float(p.x) * factor) + dx;
      const double py = double(float(p.y) * factor) + dy;
      // Written as a negated test so that NaN is refused too. The bound keeps the products below
      // at most 6.4e8, which fits even where long has 32 bits.
      if (!(std::abs(px) < 1e7 && std::abs(py) < 1e7)) return {};
      p.x = FT_Pos(std::lround(px * 64.0));
      p.y = FT_Pos(std::lround(py * 64.0));
    }
    // A positive pitch puts the top row first in the buffer, although the outline's y runs upward.
    // That is the order in which visit_glyph_coverage reads rows. FreeType clips the outline to
    // this bitmap, so a window may cover just part of a glyph.
    FT_Bitmap bitmap{};
    bitmap.rows = unsigned(h);
    bitmap.width = unsigned(w);
    bitmap.pitch = int(w);
    bitmap.buffer = buffer.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Outline_Get_Bitmap(library, &outline, &bitmap) != 0) return {};
    return buffer;
  }
};

// ---- glyph cache ----------------------------------------------------------------

namespace {

// Folds one more word into a running hash. The order of words matters, so a kerning pair and its
// reverse usually get different hashes. Unsigned overflow wraps by definition, and a collision
// costs only an extra key comparison.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ull;
  return h ^ (h >> 29);
}

// Comparing bits keeps 0.0 and -0.0 apart and lets a NaN equal itself, which a floating comparison
// would not. Only types of 4 or 8 bytes compile.
template <class T>
std::uint64_t bits_of(T v) {
  if constexpr (sizeof(T) == 4)
    return std::bit_cast<std::uint32_t>(v);
  else
    return std::bit_cast<std::uint64_t>(v);
}

// No size in the key, since the metrics are in font units.
struct CharKey {
  std::uint64_t face;
  char32_t c;
  bool operator==(const CharKey&) const = default;
};
// left and right are glyph indices, not characters, in reading order.
struct PairKey {
  std::uint64_t face;
  std::uint32_t left, right;
  bool operator==(const PairKey&) const = default;
};
// Every input of Impl::rasterize, the floating ones by their bits: equal keys
// rasterise alike, so a cached bitmap is the one a fresh call would give.
struct CoverageKey {
  std::uint64_t face;
  std::uint32_t glyph;
  std::uint32_t factor;
  // Offsets from the window, not canvas positions, so a glyph moved by whole pixels can hit: x
  // 10.25 in a window starting at 10 and x 50.25 in one starting at 50 both give 0.25. A glyph cut
  // by the canvas edge gets an entry of its own.
  std::uint64_t dx, dy;
  std::int64_t w, h;
  bool operator==(const CoverageKey&) const = default;
};

struct KeyHash {
  std::size_t operator()(const CharKey& k) const { return mix(k.face, k.c); }
  std::size_t operator()(const PairKey& k) const { return mix(mix(k.face, k.left), k.right); }
  std::size_t operator()(const CoverageKey& k) const {
    return mix(mix(mix(mix(mix(mix(k.face, k.glyph), k.factor), k.dx), k.dy), std::uint64_t(k.w)), std::uint64_t(k.h));
  }
};

// A rough cost of one map node, so that many tiny entries count too.
constexpr std::size_t entry_overhead = 64;
// Bitmaps larger than this are rasterised on every use rather than evict the
// whole cache at once.
constexpr std::size_t max_cached_bitmap = glyph_cache_budget_bytes / 8;

struct GlyphCache {
  std::unordered_map<CharKey, GlyphMetrics, KeyHash> glyphs;
  std::unordered_map<PairKey, Kerning, KeyHash> kerning;
  std::unordered_map<CoverageKey, std::vector<std::uint8_t>, KeyHash> coverage;
  // The sum asked of make_room since the last clear. The scratch buffer is not counted.
  std::size_t bytes = 0;
  // Hits and misses survive clear(), so running over the budget does not reset them;
  // clear_glyph_cache does.
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  // Holds what a bypassed or uncacheable coverage call returns a view of.
  std::vector<std::uint8_t> scratch;

  // Frees the cached bitmaps, so a span that cached_coverage returned from the map is dangling
  // afterwards.
  void clear() {
    glyphs.clear();
    kerning.clear();
    coverage.clear();
    bytes = 0;
  }
  // Room for n more bytes, emptying the cache when they would not fit.
  void make_room(std::size_t n) {
    // Has to run before the new entry is inserted, or the clear would throw that entry away as
    // well. One entry needs at most an eighth of the budget plus its overhead, so it fits once the
    // cache is empty.
    if (bytes + n > glyph_cache_budget_bytes) clear();
    bytes += n;
  }
};

// One instance per thread, hence no lock. Entries of a destroyed face stay until the next clear
// but are not matched again, as a later face gets a new id.
thread_local GlyphCache thread_cache;
thread_local bool thread_bypass = false;

// Null means bypassed: the caller then reads the face directly and stores nothing.
GlyphCache* active_cache() { return thread_bypass ? nullptr : &thread_cache; }

}  // namespace

GlyphCacheStats glyph_cache_stats() {
  // Read directly rather than through active_cache, so the figures are available during a bypass
  // too.
  const GlyphCache& c = thread_cache;
  return {c.glyphs.size() + c.kerning.size() + c.coverage.size(), c.bytes, c.hits, c.misses};
}

void clear_glyph_cache() {
  // Spans from cached_coverage are invalid after this call, whether they viewed a cached bitmap or
  // the scratch buffer.
  thread_cache.clear();
  thread_cache.hits = thread_cache.misses = 0;
  thread_cache.scratch = {};
}

// Keeping the earlier flag lets bypasses nest: the end of an inner one restores true, the end of
// the outermost restores false. They must end in reverse order and on the thread that made them.
GlyphCacheBypass::GlyphCacheBypass() : previous_(thread_bypass) { thread_bypass = true; }
GlyphCacheBypass::~GlyphCacheBypass() { thread_bypass = previous_; }

// ---- FontFace -------------------------------------------------------------------

FontFace::FontFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, as the unique_ptr needs for deleting it.
FontFace::~FontFace() = default;

// The bytes come either in owned, which the face then keeps, or through data, which is not copied
// and must outlive the face. Early returns drop impl, whose destructor releases whatever was
// opened by then.
std::shared_ptr<const FontFace> FontFace::open(std::vector<std::uint8_t> owned, std::span<const std::uint8_t> data) {
  auto impl = std::make_unique<Impl>();
  impl->owned = std::move(owned);
  // The view is taken after the move, so that it points into the vector that lives with the face.
  if (!impl->owned.empty()) data = impl->owned;
  if (data.empty() || FT_Init_FreeType(&impl->library) != 0) return nullptr;
  if (FT_New_Memory_Face(impl->library, data.data(), FT_Long(data.size()), 0, &impl->face) != 0) return nullptr;
  const FT_Face f = impl->face;
  // A face with only fixed bitmaps has no outline for load() to read.
  if (!FT_IS_SCALABLE(f)) return nullptr;
  impl->kerning = FT_HAS_KERNING(f);
  impl->ascender = f->ascender;
  impl->descender = f->descender;
  // height is the distance between baselines: 2400 with ascender 1900 and descender -450 leaves a
  // gap of 50. The result can be negative, which text_line_height allows for.
  impl->line_gap = f->height - (f->ascender - f->descender);
  // face_factor and text_line_height divide by this span.
  if (impl->ascender - impl->descender <= 0) return nullptr;
  return std::shared_ptr<const FontFace>(new FontFace(std::move(impl)));
}

std::shared_ptr<const FontFace> FontFace::from_bytes(std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  return open(std::move(bytes), {});
}

std::shared_ptr<const FontFace> FontFace::from_static(std::span<const std::uint8_t> data) { return open({}, data); }

int FontFace::ascender() const { return impl_->ascender; }
int FontFace::descender() const { return impl_->descender; }
int FontFace::line_gap() const { return impl_->line_gap; }

// Places the characters on a single line, with one result per character in the same order. Nothing
// wraps, and a newline is looked up like an ordinary character. Boxes come out in pixels with y
// down.
std::vector<PlacedGlyph> FontFace::layout(std::u32string_view chars, float factor, float x, float baseline) const {
  std::vector<PlacedGlyph> out;
  out.reserve(chars.size());
  GlyphCache* cache = active_cache();
  // Taken on the first miss and kept to the end: a new text usually misses
  // on most of its characters.
  std::unique_lock lock(impl_->mutex, std::defer_lock);
  // The lock is taken at most once per call, and a text found wholly in the cache does not take it
  // at all.
  auto locked = [&] {
    if (!lock.owns_lock()) lock.lock();
    return impl_.get();
  };
  // Returns a copy rather than a reference, because a later miss in the same text may empty the
  // maps.
  auto metrics = [&](char32_t c) {
    if (!cache) return locked()->metrics(c);
    const CharKey key{impl_->id, c};
    if (auto it = cache->glyphs.find(key); it != cache->glyphs.end()) {
      ++cache->hits;
      return it->second;
    }
    ++cache->misses;
    const GlyphMetrics m = locked()->metrics(c);
    cache->make_room(entry_overhead);
    cache->glyphs.emplace(key, m);
    return m;
  };
  // A failed lookup is stored too, so the face is not asked again for that pair.
  auto kerning = [&](std::uint32_t left, std::uint32_t right) {
    if (!cache) return locked()->kerning_of(left, right);
    const PairKey key{impl_->id, left, right};
    if (auto it = cache->kerning.find(key); it != cache->kerning.end()) {
      ++cache->hits;
      return it->second;
    }
    ++cache->misses;
    const Kerning k = locked()->kerning_of(left, right);
    cache->make_room(entry_overhead);
    cache->kerning.emplace(key, k);
    return k;
  };
  float caret = x;
  std::uint32_t prev = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const GlyphMetrics m = metrics(chars[i]);
    PlacedGlyph g;
    g.glyph = m.glyph;
    // Kerning moves the caret before the glyph is placed, so it shifts this glyph and all that
    // follow: -80 units at factor 0.01 pull them 0.8 pixel left. The first character has no left
    // neighbour.
    if (i > 0 && impl_->kerning) {
      const Kerning k = kerning(prev, g.glyph);
      if (k.found) caret += float(k.x) * factor;
    }
    g.x = caret;
    g.y = baseline;
    if (m.loaded) {
      g.advance = float(m.advance) * factor;
      if (m.outline) {
        const FT_BBox& cb = m.cbox;
        // Rounds outward to whole pixels, with x1 and y1 exclusive. At factor 0.01 and caret 10.3,
        // units 50 to 550 span 10.8 to 15.8 and give 10 to 16. Font y runs up, so yMax becomes the
        // top edge: 720 units above a baseline of 20 is 12.8, floored to 12.
        g.box = GlyphBox{saturate_cast<std::int32_t>(std::floor(float(cb.xMin) * factor + caret)),
                         saturate_cast<std::int32_t>(std::floor(float(-cb.yMax) * factor + baseline)),
                         saturate_cast<std::int32_t>(std::ceil(float(cb.xMax) * factor + caret)),
                         saturate_cast<std::int32_t>(std::ceil(float(-cb.yMin) * factor + baseline))};
      }
    }
    out.push_back(g);
    caret += g.advance;
    prev = g.glyph;
  }
  return out;
}

namespace {

// Far beyond any sensible text size the rasteriser's fixed-point range would
// overflow; such glyphs are not drawn.
bool drawable_window(std::int64_t w, std::int64_t h) {
  // This also limits one buffer to 32768 x 32768 = 2^30 bytes and keeps w within the int that
  // rasterize stores as pitch.
  constexpr std::int64_t max_side = 1 << 15;
  return w > 0 && h > 0 && w <= max_side && h <= max_side;
}

}  // namespace

// Rasterises afresh under the lock and hands the caller a buffer of its own, w x h bytes. An empty
// result means there is nothing to draw.
std::vector<std::uint8_t> FontFace::coverage(const PlacedGlyph& g, float factor, const GlyphBox& clip) const {
  const std::int64_t w = clip.width();
  const std::int64_t h = clip.height();
  if (!drawable_window(w, h)) return {};
  std::lock_guard lock(impl_->mutex);
  return impl_->rasterize(g.glyph, factor, double(g.x) - double(clip.x0), double(clip.y1) - double(g.y), w, h);
}

// The span is borrowed from this thread's cache or scratch buffer. A later call here, or a layout
// that misses, may free or replace what it views, so use it up first, as visit_glyph_coverage does
// glyph by glyph.
std::span<const std::uint8_t> FontFace::cached_coverage(const PlacedGlyph& g, float factor,
                                                        const GlyphBox& clip) const {
  const std::int64_t w = clip.width();
  const std::int64_t h = clip.height();
  if (!drawable_window(w, h)) return {};
  const double dx = double(g.x) - double(clip.x0);
  // Measured upward from the window's bottom edge: a baseline at 20 in a window ending at 23 lies
  // 3 pixels above it.
  const double dy = double(clip.y1) - double(g.y);
  GlyphCache* cache = active_cache();
  const CoverageKey key{impl_->id, g.glyph, std::uint32_t(bits_of(factor)), bits_of(dx), bits_of(dy), w, h};
  if (cache) {
    // Empty results are stored as well, so a glyph that draws nothing is not tried again on each
    // use.
    if (auto it = cache->coverage.find(key); it != cache->coverage.end()) {
      ++cache->hits;
      return it->second;
    }
    ++cache->misses;
  }
  std::vector<std::uint8_t> cov;
  {
    // Held for the rasterising alone; the cache belongs to this thread and needs no lock.
    std::lock_guard lock(impl_->mutex);
    cov = impl_->rasterize(g.glyph, factor, dx, dy, w, h);
  }
  // A window of 1024 x 512 is exactly at the size limit and still cached.
  if (cache && cov.size() <= max_cached_bitmap) {
    cache->make_room(entry_overhead + cov.size());
    // Map nodes stay in place when the table grows, so the view holds until the entry is cleared.
    return cache->coverage.emplace(key, std::move(cov)).first->second;
  }
  thread_cache.scratch = std::move(cov);
  return thread_cache.scratch;
}

// ---- font search --------------------------------------------------------------

FontHandle load_font_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return nullptr;
  // The file is read in chunks without asking its size first, and the limit is checked before each
  // append, so the vector does not grow past it.
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[1 << 16];
  bool ok = true;
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
    if (n > 0) {
      if (bytes.size() + n > max_font_file_bytes) {
        ok = false;
        break;
      }
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // A short read means either the end or an error, and ferror tells them apart. A file of
    // exactly 65536 bytes needs a second read, which returns 0. An empty file gets through here
    // and is turned down by from_bytes.
    if (n < sizeof chunk) {
      ok = std::ferror(file) == 0;
      break;
    }
  }
  std::fclose(file);
  if (!ok) return nullptr;
  return FontFace::from_bytes(std::move(bytes));
}

FontHandle embedded_font(bool bold) { return FontFace::from_static(embedded_bytes(bold)); }

// The order is the priority, since load_render_font takes the first path that opens: per-user
// folders come before system ones. Nothing here checks that a file exists, and an unset variable
// just adds no paths.
std::vector<std::string> font_candidate_paths(bool bold) {
  const char* d = bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf";
  const char* l = bold ? "LiberationSans-Bold.ttf" : "LiberationSans-Regular.ttf";
  const char* n = bold ? "NotoSans-Bold.ttf" : "NotoSans-Regular.ttf";
  const char* a = bold ? "arialbd.ttf" : "arial.ttf";
  const char* s = bold ? "segoeuib.ttf" : "segoeui.ttf";
  std::vector<std::string> out;
  // Adds a slash only where the base does not already end in one, so "/a" and "/a/" followed by
  // "fonts" both give "/a/fonts".
  auto join = [](std::string base, std::initializer_list<const char*> parts) {
    for (const char* p : parts) {
      if (!base.empty() && base.back() != '/') base.push_back('/');
      base += p;
    }
    return base;
  };
  if (auto xdg = core::env_unicode("XDG_DATA_HOME"))
    for (const char* f : {d, l, n}) out.push_back(join(*xdg, {"fonts", f}));
  if (auto home = core::env_unicode("HOME")) {
    for (const char* f : {d, l, n}) out.push_back(join(*home, {".local", "share", "fonts", f}));
    for (const char* f : {d, l, n}) out.push_back(join(*home, {".fonts", f}));
  }
  if (auto profile = core::env_unicode("USERPROFILE")) {
    out.push_back(join(*profile, {"AppData", "Roaming", "Python", "Python313", "site-packages", "matplotlib",
                                  "mpl-data", "fonts", "ttf", d}));
    out.push_back(join(*profile, {"AppData", "Local", "Microsoft", "Windows", "Fonts", d}));
  }
  out.push_back(join("/usr/share/fonts/truetype/dejavu", {d}));
  out.push_back(join("/usr/share/fonts/dejavu", {d}));
  out.push_back(join("/usr/share/fonts/truetype/liberation2", {l}));
  out.push_back(join("/usr/share/fonts/truetype/liberation", {l}));
  out.push_back(join("/usr/share/fonts/truetype/noto", {n}));
  out.push_back(join("/usr/share/fonts/opentype/noto", {n}));
  out.push_back(join("/usr/local/share/fonts", {d}));
  out.push_back(join("/usr/local/share/fonts", {l}));
  out.push_back(join("/mnt/c/Windows/Fonts", {a}));
  out.push_back(join("/mnt/c/Windows/Fonts", {s}));
  // Built by plain concatenation, since join would put a slash after the final backslash.
  out.push_back(std::string("C:\\Python313\\Lib\\site-packages\\matplotlib\\mpl-data\\fonts\\ttf\\") + d);
  out.push_back(std::string("C:\\Windows\\Fonts\\") + s);
  out.push_back(std::string("C:\\Windows\\Fonts\\") + a);
  return out;
}

// Tries the font named in the environment, then the embedded one, then the files on the system.
// The second variable is read only when the first yields no value, not when its file fails to
// load. Null leaves the text to the bitmap font or, for bold, to the regular face.
FontHandle load_render_font(bool bold) {
  const char* primary = bold ? "VELMOR_RENDER_FONT_BOLD" : "VELMOR_RENDER_FONT_REGULAR";
  const char* secondary = bold ? "WRF_RENDER_FONT_BOLD" : "WRF_RENDER_FONT_REGULAR";
  FontHandle face;
  auto path = core::env_unicode(primary);
  if (!path) path = core::env_unicode(secondary);
  if (path) face = load_font_file(*path);
  if (face) return face;
  if ((face = embedded_font(bold))) return face;
  for (const std::string& candidate : font_candidate_paths(bold))
    if ((face = load_font_file(candidate))) return face;
  return nullptr;
}

const RenderFonts& render_fonts() {
  // Initialised once even when several threads arrive together. Later changes to the environment
  // have no effect. Either handle may be null, which chosen_face handles.
  static const RenderFonts fonts = [] {
    RenderFonts f;
    f.regular = load_render_font(false);
    f.bold = load_render_font(true);
    return f;
  }();
  return fonts;
}

// ---- measuring and drawing ----------------------------------------------------

float text_pixel_size(std::uint32_t step, float scale, bool bold) {
  // 12/15 at step 1, 16/19 at step 2, then 4 more per step; step 0 gives 8/11.
  const float base = float((bold ? 11.0 : 8.0) + 4.0 * double(step));
  // Step 2 at scale 1.25 gives 20 for regular and 23.75 for bold; the fraction is kept for layout.
  return base * clamp_scale(scale);
}

std::uint32_t text_line_height(const RenderFonts& fonts, std::uint32_t step, float scale, bool bold) {
  const float px = text_pixel_size(step, scale, bold);
  if (const FontFace* face = chosen_face(fonts, bold)) {
    // (ascender - descender + line gap) x px / (ascender - descender),
    // taken as px times the ratio so that a face without line gap gives
    // exactly ceil(px) rather than a rounding residue above it.
    const double span = double(face->ascender()) - double(face->descender());
    // With px 16, a span of 2400 and a gap of 200, this is 16 x 2600 / 2400 = 17.33, so the line
    // is 18 high. For a negative gap the other operand wins, and the line is not lower than
    // ceil(px).
    const double full = double(px) * ((span + double(face->line_gap())) / span);
    return std::max(saturate_cast<std::uint32_t>(std::ceil(double(px))), saturate_cast<std::uint32_t>(std::ceil(full)));
  }
  // Blocks of 1 pixel would give 8, raised to 12; blocks of 2 give 16.
  return std::max<std::uint32_t>(saturating_mul(8, bitmap_block(step, scale)), 12);
}

std::uint32_t text_line_height(std::uint32_t step, float scale, bool bold) {
  return text_line_height(render_fonts(), step, scale, bold);
}

std::uint32_t text_width(const RenderFonts& fonts, std::string_view text, std::uint32_t step, float scale, bool bold) {
  // Drawing raises step 0 to 1 as well, so the measured size is the drawn one.
  step = std::max<std::uint32_t>(step, 1);
  const std::u32string chars = decode_utf8(text);
  const FontFace* face = chosen_face(fonts, bold);
  // A code point at 128 or above counts although it draws nothing, because draw_bitmap_text leaves
  // its cell blank. Five characters in blocks of 2 are 80 wide.
  if (!face)
    return saturating_mul(saturating_mul(8, bitmap_block(step, scale)),
                          saturate_cast<std::uint32_t>(double(chars.size())));
  if (chars.empty()) return 0;
  const float px = text_pixel_size(step, scale, bold);
  const auto glyphs = face->layout(chars, face_factor(*face, px), 0.0f, 0.0f);
  // The width reaches to the right edge of the last glyph with a box, so trailing spaces do not
  // count: "a" and "a " measure the same. A text of spaces alone has no box and is measured by its
  // final caret below.
  for (auto it = glyphs.rbegin(); it != glyphs.rend(); ++it)
    if (it->box) return it->box->x1 < 0 ? 0 : std::uint32_t(it->box->x1);
  const PlacedGlyph& last = glyphs.back();
  return saturate_cast<std::uint32_t>(std::ceil(std::max(double(last.x + last.advance), 0.0)));
}

std::uint32_t text_width(std::string_view text, std::uint32_t step, float scale, bool bold) {
  return text_width(render_fonts(), text, step, scale, bold);
}

namespace {

// The blend alpha of a glyph pixel of each coverage for a colour's alpha: std::round(alpha *
// (coverage / 255)) in single precision, in [0, 255]. A halo stamps the text two dozen times,
// so the calling thread keeps the table of the last alpha asked for.
struct CoverageAlphas {
  // No alpha equals -1, so the first call fills the table.
  int alpha = -1;
  std::uint8_t of[256];
};

const CoverageAlphas& coverage_alphas(std::uint8_t alpha) {
  thread_local CoverageAlphas table;
  // The reference is to the thread's one table, which a later call with another alpha overwrites.
  if (table.alpha == alpha) return table;
  const float a = float(alpha);
  for (int coverage = 0; coverage < 256; ++coverage) {
    // Alpha 200 with coverage 128 gives 100.39, stored as 100; with coverage 1 it gives 0.78,
    // stored as 1.
    const float v = float(coverage) / 255.0f;
    // std::round without the library call: the fraction is exact, and halves go up, away from
    // zero.
    const float m = a * v, t = float(std::int32_t(m));
    table.of[coverage] = std::uint8_t(std::clamp(m - t >= 0.5f ? t + 1.0f : t, 0.0f, 255.0f));
  }
  table.alpha = alpha;
  return table;
}

void draw_bitmap_text(RgbaCanvas& canvas, std::u32string_view chars, std::int32_t x, std::int32_t y, Rgba color,
                      std::uint32_t k) {
  // Computed in 64 bits, as a large block times the character index could overflow 32.
  const std::int64_t kk = k;
  const std::int64_t cw = canvas.width;
  const std::int64_t ch = canvas.height;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // Skips the drawing but not the cell, since positions come from the index i.
    if (chars[i] >= 128) continue;
    const auto& rows = detail::bitmap_font_8x8[chars[i]];
    for (std::int64_t r = 0; r < 8; ++r) {
      for (std::int64_t j = 0; j < 8; ++j) {
        if (!((rows[std::size_t(r)] >> j) & 1)) continue;
        // With k 2 and x 10, bit 3 of the second character starts at 10 + 2 x (8 + 3) = 32 and
        // covers columns 32 and 33.
        const std::int64_t bx = std::int64_t(x) + kk * (8 * std::int64_t(i) + j);
        const std::int64_t by = std::int64_t(y) + kk * r;
        // A block off the canvas ends up with an empty range, so no negative coordinate reaches
        // the unsigned casts below.
        const std::int64_t x0 = std::max<std::int64_t>(bx, 0), x1 = std::min(bx + kk, cw);
        const std::int64_t y0 = std::max<std::int64_t>(by, 0), y1 = std::min(by + kk, ch);
        for (std::int64_t py = y0; py < y1; ++py)
          for (std::int64_t px = x0; px < x1; ++px) canvas.set_pixel(std::uint32_t(px), std::uint32_t(py), color);
      }
    }
  }
}

}  // namespace

// Follows the placement of draw_text step by step, and the two must change together. The box is
// not clipped to a canvas and can be slightly larger than the ink, as glyph boxes come from
// control points. A text without ink gives nullopt.
std::optional<GlyphBox> text_ink_box(const RenderFonts& fonts, std::string_view text, std::int32_t x, std::int32_t y,
                                     std::uint32_t step, float scale, bool bold) {
  step = std::max<std::uint32_t>(step, 1);
  const std::u32string chars = decode_utf8(text);
  const FontFace* face = chosen_face(fonts, bold);
  std::optional<GlyphBox> ink;
  const auto add = [&](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    const GlyphBox b{saturate_cast<std::int32_t>(x0), saturate_cast<std::int32_t>(y0), saturate_cast<std::int32_t>(x1),
                     saturate_cast<std::int32_t>(y1)};
    // Boxes so far out that both edges saturate to the same value are dropped here.
    if (b.x1 <= b.x0 || b.y1 <= b.y0) return;
    if (!ink) {
      ink = b;
      return;
    }
    ink->x0 = std::min(ink->x0, b.x0);
    ink->y0 = std::min(ink->y0, b.y0);
    ink->x1 = std::max(ink->x1, b.x1);
    ink->y1 = std::max(ink->y1, b.y1);
  };
  if (!face) {
    // The bitmap glyphs' set bits, one block of k x k pixels each.
    const std::int64_t k = bitmap_block(step, scale);
    for (std::size_t i = 0; i < chars.size(); ++i) {
      if (chars[i] >= 128) continue;
      const auto& rows = detail::bitmap_font_8x8[chars[i]];
      for (std::int64_t r = 0; r < 8; ++r)
        for (std::int64_t j = 0; j < 8; ++j)
          if ((rows[std::size_t(r)] >> j) & 1) {
            const std::int64_t bx = std::int64_t(x) + k * (8 * std::int64_t(i) + j), by = std::int64_t(y) + k * r;
            add(bx, by, bx + k, by + k);
          }
    }
    return ink;
  }
  float px = text_pixel_size(step, scale, bold);
  // The smallest size here is 12 x 0.65, so no ordinary number fails this test; a NaN scale does,
  // as comparisons with NaN are false.
  if (!(px > 0.0f)) px = 12.0f;
  const float factor = face_factor(*face, px);
  // y is the top of the line, so the baseline lies an ascender lower: 1900 units at factor 0.01
  // put it at y + 19.
  for (const PlacedGlyph& g : face->layout(chars, factor, float(x), float(y) + float(face->ascender()) * factor))
    if (g.box) add(g.box->x0, g.box->y0, g.box->x1, g.box->y1);
  return ink;
}

std::optional<GlyphBox> text_ink_box(std::string_view text, std::int32_t x, std::int32_t y, std::uint32_t step,
                                     float scale, bool bold) {
  return text_ink_box(render_fonts(), text, x, y, step, scale, bold);
}

void draw_text(const RenderFonts& fonts, RgbaCanvas& canvas, std::string_view text, std::int32_t x, std::int32_t y,
               Rgba color, std::uint32_t step, float scale, bool bold) {
  step = std::max<std::uint32_t>(step, 1);
  const std::u32string chars = decode_utf8(text);
  const FontFace* face = chosen_face(fonts, bold);
  if (!face) {
    draw_bitmap_text(canvas, chars, x, y, color, bitmap_block(step, scale));
    return;
  }
  float px = text_pixel_size(step, scale, bold);
  if (!(px > 0.0f)) px = 12.0f;
  const float factor = face_factor(*face, px);
  const auto glyphs = face->layout(chars, factor, float(x), float(y) + float(face->ascender()) * factor);
  // Fetched once for the whole text, since one colour means one alpha.
  const CoverageAlphas& alphas = coverage_alphas(alpha_of(color));
  // The glyphs' pixels lie on the canvas.
  visit_glyph_coverage(
      *face, glyphs, factor, canvas.width, canvas.height,
      [&](std::int32_t px_x, std::int32_t px_y, std::uint8_t coverage) {
        // Turns coverage into the alpha to blend with; at 0 the pixel is left untouched.
        const std::uint8_t a = alphas.of[coverage];
        if (a == 0) return;
        // Writes by byte offset without a bounds check, relying on the walk having been given this
        // canvas's own width and height.
        blend_pixel_at(canvas.pixels.data() + canvas.byte_offset(std::uint32_t(px_x), std::uint32_t(px_y)), color, a);
      });
}

void draw_text(RgbaCanvas& canvas, std::string_view text, std::int32_t x, std::int32_t y, Rgba color,
               std::uint32_t step, float scale, bool bold) {
  draw_text(render_fonts(), canvas, text, x, y, color, step, scale, bold);
}

void draw_text_with_halo(const RenderFonts& fonts, RgbaCanvas& canvas, std::string_view text, std::int32_t x,
                         std::int32_t y, Rgba color, Rgba halo_color, std::int64_t halo_radius, std::uint32_t step,
                         float scale, bool bold) {
  // A radius of zero or less, or a fully transparent halo, draws the plain text only.
  if (halo_radius > 0 && alpha_of(halo_color) != 0) {
    // Radii beyond the canvas only repeat off-canvas stamps.
    const std::int64_t r = std::min<std::int64_t>(halo_radius, std::int64_t(canvas.width) + canvas.height);
    // Stamps the text at each offset of a full square, corners included: radius 2 makes 5 x 5 - 1
    // = 24 stamps. They overlap, so a translucent halo builds up where several cover a pixel.
    for (std::int64_t dy = -r; dy <= r; ++dy)
      for (std::int64_t dx = -r; dx <= r; ++dx)
        if (dx != 0 || dy != 0)
          draw_text(fonts, canvas, text, saturate_cast<std::int32_t>(std::int64_t(x) + dx),
                    saturate_cast<std::int32_t>(std::int64_t(y) + dy), halo_color, step, scale, bold);
  }
  // Drawn last so that the text lies over the stamps.
  draw_text(fonts, canvas, text, x, y, color, step, scale, bold);
}

std::string fit_text_to_width(const RenderFonts& fonts, std::string_view text, std::uint32_t max_width,
                              std::uint32_t step, bool bold) {
  return fit_text_to_width(fonts, text, max_width, step, 1.0f, bold);
}

std::string fit_text_to_width(const RenderFonts& fonts, std::string_view text, std::uint32_t max_width,
                              std::uint32_t step, float scale, bool bold) {
  auto width = [&](std::string_view t) { return text_width(fonts, t, step, scale, bold); };
  if (width(text) <= max_width) return std::string(text);
  // The ellipsis is returned even when it is itself wider than max_width, so the result can exceed
  // the limit here.
  if (width("...") >= max_width) return "...";
  std::string prefix;
  // Grows the prefix by one code point at a time, so a UTF-8 sequence is not split. Each candidate
  // is measured whole, since kerning keeps widths from simply adding up. With 8-pixel cells and a
  // limit of 48, "velocity" becomes "vel...", exactly 48 wide.
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    core::utf8_next(text, pos);
    std::string candidate = prefix;
    candidate.append(text.substr(start, pos - start));
    if (width(candidate + "...") > max_width) break;
    prefix = std::move(candidate);
  }
  return prefix + "...";
}

std::string fit_text_to_width(std::string_view text, std::uint32_t max_width, std::uint32_t step, bool bold) {
  return fit_text_to_width(render_fonts(), text, max_width, step, bold);
}

std::string format_label_value(double value) {
  // Holds for whole numbers and both infinities, but not for NaN, which is handled further down.
  if (value == std::floor(value)) {
    std::int64_t whole;
    // As a double this constant is 2^63, the first value too large for int64, so the cast below
    // stays in range. Infinity takes this branch as well.
    if (value >= 9223372036854775807.0) {
      whole = std::numeric_limits<std::int64_t>::max();
    } else if (value <= -9223372036854775808.0) {
      whole = std::numeric_limits<std::int64_t>::min();
    } else {
      whole = std::int64_t(value);
    }
    return fmt::format("{}", whole);
  }
  if (std::isnan(value)) return "NaN";
  // 2.04 becomes "2.0", then "2." and then "2". Zeros must go before the point, and the point
  // stops them from eating into the whole part, so 10.04 gives "10" and not "1".
  std::string s = fmt::format("{:.1f}", value);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

namespace {

// Where draw_marker_label puts the mark and its value: their steps, the value's text, the
// widths and heights of both lines and the top of the mark.
struct MarkerLayout {
  // gap is in pixels, while the other two are font size steps.
  std::uint32_t gap = 1, mark_step = 1, label_step = 1;
  std::string label;
  std::int64_t mark_w = 0, mark_h = 0, label_w = 0, label_h = 0, top = 0;
};

// Used by both drawing and marker_label_extent, so the area reported follows the area drawn.
MarkerLayout marker_layout(const RenderFonts& fonts, std::uint32_t size_step, std::string_view mark, double value,
                           std::int32_t y) {
  MarkerLayout m;
  // Size 3 gives gap 3, mark step 4 and label step 3. Size 5 widens the gap to 5 but leaves the
  // text sizes the same, as only they are capped.
  m.gap = std::max<std::uint32_t>(size_step, 1);
  m.mark_step = std::min<std::uint32_t>(m.gap + 1, 4);
  m.label_step = std::min<std::uint32_t>(m.gap, 3);
  m.label = format_label_value(value);
  m.mark_w = text_width(fonts, mark, m.mark_step, 1.0f, true);
  m.mark_h = text_line_height(fonts, m.mark_step, 1.0f, true);
  m.label_w = text_width(fonts, m.label, m.label_step, 1.0f, false);
  m.label_h = text_line_height(fonts, m.label_step, 1.0f, false);
  // Centres the two lines and their gap on y: heights 19 and 12 with gap 1 make 32, so y 100 puts
  // the top at 84.
  m.top = std::int64_t(y) - (std::int64_t(m.gap) + m.mark_h + m.label_h) / 2;
  return m;
}

}  // namespace

void draw_marker_label(const RenderFonts& fonts, RgbaCanvas& canvas, std::uint32_t size_step, std::string_view mark,
                       double value, std::int32_t x, std::int32_t y, Rgba color) {
  const MarkerLayout m = marker_layout(fonts, size_step, mark, value, y);
  constexpr Rgba halo = marker_halo_color;
  // Each line is centred on x by its own width.
  draw_text_with_halo(fonts, canvas, mark, saturate_cast<std::int32_t>(std::int64_t(x) - m.mark_w / 2),
                      saturate_cast<std::int32_t>(m.top), color, halo, 2, m.mark_step, 1.0f, true);
  draw_text_with_halo(fonts, canvas, m.label, saturate_cast<std::int32_t>(std::int64_t(x) - m.label_w / 2),
                      saturate_cast<std::int32_t>(m.top + m.mark_h + std::int64_t(m.gap)), color, halo, 2, m.label_step,
                      1.0f, false);
}

MarkerLabelExtent marker_label_extent(std::uint32_t size_step, std::string_view mark, double value, std::int32_t x,
                                      std::int32_t y) {
  // Measured with the shared fonts, so it matches the drawing call that takes no fonts.
  const MarkerLayout m = marker_layout(render_fonts(), size_step, mark, value, y);
  // The extra pixel covers the rounding of odd widths: 15 is drawn from 7 left of x and so reaches
  // 8 to the right.
  const std::int64_t half = std::max(m.mark_w, m.label_w) / 2 + 1;
  // Both lines carry a halo of 2 pixels; the bold mark reaches a pixel past its width.
  constexpr std::int64_t halo = 3;
  // With x 100 and a widest line of 30, half is 16 and the sides are 81 and 120. The extent is not
  // clipped to a canvas.
  return {std::int64_t(x) - half - halo, m.top - halo, std::int64_t(x) + half + halo + 1,
          m.top + m.mark_h + std::int64_t(m.gap) + m.label_h + halo + 1};
}

void draw_marker_label(RgbaCanvas& canvas, std::uint32_t size_step, std::string_view mark, double value, std::int32_t x,
                       std::int32_t y, Rgba color) {
  draw_marker_label(render_fonts(), canvas, size_step, mark, value, x, y, color);
}

}  // namespace velmor::render
