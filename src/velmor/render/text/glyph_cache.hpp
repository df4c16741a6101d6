#pragma once

// Every thread keeps its own cache of what text drawing asks of a face: the
// glyph of each character with its advance and outline box, kerning pairs, and
// the rasterised coverage of each glyph at each exact size and pixel offset.
// Faces stay shared and locked only on a miss; a hit touches nothing another
// thread uses. Results are the same whether an entry is cached or not, since a
// coverage entry is keyed on every input of the rasteriser.

#include <cstddef>
#include <cstdint>

namespace velmor::render {

// Per-thread memory bound of the cache (coverage bytes plus bookkeeping); a
// thread whose cache would grow past it starts again from empty.
inline constexpr std::size_t glyph_cache_budget_bytes = 4u << 20;

struct GlyphCacheStats {
  std::size_t entries = 0;  // glyphs, kerning pairs and coverage bitmaps
  std::size_t bytes = 0;    // as counted against the budget
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
};

// The calling thread's cache.
GlyphCacheStats glyph_cache_stats();
void clear_glyph_cache();

// While one lives, text on this thread is laid out and rasterised straight
// from the face, the cache neither read nor filled.
class GlyphCacheBypass {
 public:
  GlyphCacheBypass();
  ~GlyphCacheBypass();
  GlyphCacheBypass(const GlyphCacheBypass&) = delete;
  GlyphCacheBypass& operator=(const GlyphCacheBypass&) = delete;

 private:
  bool previous_;
};

}  // namespace velmor::render
