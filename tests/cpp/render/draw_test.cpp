#include "velmor/render/raster/draw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "../simd_targets.hpp"

namespace velmor::render {
namespace {

constexpr Rgba black = pack_rgba(0, 0, 0);
constexpr Rgba white = pack_rgba(255, 255, 255);

// Channel value of a white pixel blended with black at effective alpha a.
std::uint8_t over_white(std::uint8_t a) {
  const double s = a / 255.0;
  return std::uint8_t(std::round(255.0 * (1.0 - s)));
}

// A canvas made in kept memory holds what a fresh one would, whatever the memory held before:
// a map's masks start transparent, its canvas in its colour. On a thread of its own, whose
// kept buffers are only those it keeps here (and what ended threads hand on at its first take).
TEST(SparePixels, KeptMemoryIsReusedAndWrittenAfresh) {
  std::thread([] {
    const Rgba ink = pack_rgba(9, 8, 7, 6), paper = pack_rgba(250, 240, 230);
    RgbaCanvas dirty(400, 300, ink);
    const std::uint8_t* memory = dirty.pixels.data();
    keep_spare_pixels(std::move(dirty));
    EXPECT_TRUE(dirty.pixels.empty());
    EXPECT_EQ(spare_pixel_stats().buffers, 1u);

    const RgbaCanvas zero = spare_canvas(400, 300);
    EXPECT_EQ(zero.pixels.data(), memory) << "the kept buffer serves the next canvas of its size";
    EXPECT_EQ(zero.pixels, RgbaCanvas(400, 300).pixels);

    keep_spare_pixels(RgbaCanvas(zero));
    const RgbaCanvas painted = spare_canvas(200, 150, paper);
    EXPECT_EQ(painted.pixels, RgbaCanvas(200, 150, paper).pixels);
    keep_spare_pixels(RgbaCanvas(painted));
    const RgbaCanvas copy = spare_canvas_copy(zero);
    EXPECT_EQ(copy.width, 400u);
    EXPECT_EQ(copy.height, 300u);
    EXPECT_EQ(copy.pixels, zero.pixels);

    // A small buffer is not worth keeping.
    const SparePixelStats now = spare_pixel_stats();
    keep_spare_pixels(RgbaCanvas(16, 16, ink));
    EXPECT_EQ(spare_pixel_stats().buffers, now.buffers);
  }).join();
}

// A render worker may live for one call: what a thread kept when it ended serves the next
// thread's first canvas, written afresh.
TEST(SparePixels, AThreadThatEndsHandsItsMemoryOn) {
  // Larger than any canvas the other tests keep, so that the next thread takes it over first.
  const std::uint32_t w = 3400, h = 3500;
  const std::uint8_t* memory = nullptr;
  std::thread([&] {
    RgbaCanvas dirty(w, h, pack_rgba(1, 2, 3, 4));
    memory = dirty.pixels.data();
    keep_spare_pixels(std::move(dirty));
  }).join();
  const std::uint8_t* taken = nullptr;
  bool zero = false;
  std::thread([&] {
    const RgbaCanvas c = spare_canvas(w, h);
    taken = c.pixels.data();
    zero = std::all_of(c.pixels.begin(), c.pixels.end(), [](std::uint8_t b) { return b == 0; });
  }).join();
  EXPECT_EQ(taken, memory);
  EXPECT_TRUE(zero);
}

constexpr std::size_t KiB = std::size_t{1} << 10, MiB = std::size_t{1} << 20;

// A buffer with room for n bytes and nothing written: large rooms stay address space only.
std::vector<std::uint8_t> pixel_room(std::size_t n) {
  std::vector<std::uint8_t> v;
  v.reserve(n);
  return v;
}

// Takes every buffer the calling thread keeps (with what ended threads handed on, at its first
// take) and drops them, so that the thread ends without handing anything on; returns how many.
std::size_t drop_kept_pixels() {
  std::size_t n = 0;
  while (kept_pixel_bytes(0).capacity() != 0) ++n;
  return n;
}

// A thread keeps at most 12 buffers and 48 MiB of them, the largest: over a bound the smallest
// go first. A buffer under 256 KiB or over 48 MiB is not kept. Each case on a thread of its own
// that takes only once it has counted, so nothing handed on reaches what it counts, and that
// drops what it kept, so that other tests find none of it handed on.
TEST(SparePixels, AThreadKeepsItsLargestBuffersWithinItsBounds) {
  struct Case {
    const char* name;
    std::vector<std::size_t> rooms;  // kept in this order
    std::size_t buffers, bytes;
  };
  std::vector<std::size_t> twelve_then_tens(14, MiB);
  twelve_then_tens.insert(twelve_then_tens.end(), 5, 10 * MiB);
  const Case cases[] = {
      {"fourteen of 1 MiB", std::vector<std::size_t>(14, MiB), 12, 12 * MiB},
      {"too small, too large, then the whole bound", {256 * KiB - 1, 256 * KiB, 48 * MiB + 1, 48 * MiB}, 1, 48 * MiB},
      {"the byte bound before the count", twelve_then_tens, 4, 40 * MiB},
      {"the smallest go first", {3 * MiB, 20 * MiB, MiB, 20 * MiB, 2 * MiB, 7 * MiB}, 3, 47 * MiB},
  };
  for (const Case& c : cases) {
    SparePixelStats stats;
    std::thread([&] {
      for (const std::size_t room : c.rooms) keep_spare_pixels(pixel_room(room));
      stats = spare_pixel_stats();
      drop_kept_pixels();
    }).join();
    EXPECT_EQ(stats.buffers, c.buffers) << c.name;
    EXPECT_EQ(stats.bytes, c.bytes) << c.name;
  }
}

// Takes over and drops what ended threads handed on, one thread at a time, each ending with
// nothing kept; returns the buffers each thread took over.
std::vector<std::size_t> drain_handed_on_pixels() {
  std::vector<std::size_t> counts;
  for (;;) {
    std::size_t n = 0;
    std::thread([&] { n = drop_kept_pixels(); }).join();
    if (n == 0) return counts;
    counts.push_back(n);
  }
}

// The buffers of threads that end are handed on within 48 buffers and 192 MiB, and a thread
// takes over the largest of them while they fit its own bounds (12 buffers, 48 MiB).
TEST(SparePixels, WhatEndedThreadsHandOnIsBounded) {
  struct Case {
    const char* name;
    std::size_t room;                 // of each of the twelve buffers five threads keep
    std::vector<std::size_t> counts;  // taken over by one thread after another
  };
  const Case cases[] = {
      {"the count bounds", MiB, {12, 12, 12, 12}},
      {"the bytes bound", 5 * MiB, {9, 9, 9, 9, 2}},
  };
  for (const Case& c : cases) {
    drain_handed_on_pixels();
    for (int t = 0; t < 5; ++t)
      std::thread([&] {
        for (int k = 0; k < 12; ++k) keep_spare_pixels(pixel_room(c.room));
      }).join();
    EXPECT_EQ(drain_handed_on_pixels(), c.counts) << c.name;
  }
}

TEST(Blend, RuleAndGuards) {
  RgbaCanvas c(4, 4, pack_rgba(255, 255, 255, 7));
  blend_pixel(c, 0, 0, pack_rgba(10, 20, 30, 0), 255);
  EXPECT_EQ(c.pixel(0, 0), pack_rgba(10, 20, 30, 255)) << "a = 255 copies the colour, alpha ends 255";
  blend_pixel(c, 1, 0, pack_rgba(0, 100, 200), 0);
  EXPECT_EQ(c.pixel(1, 0), pack_rgba(255, 255, 255, 7)) << "a = 0 leaves the pixel";
  blend_pixel(c, 2, 0, pack_rgba(10, 0, 255), 128);
  const double s = 128.0 / 255.0;
  EXPECT_EQ(c.pixel(2, 0), pack_rgba(std::uint8_t(std::round(255 * (1 - s) + s * 10)),
                                     std::uint8_t(std::round(255 * (1 - s))), 255, 255));
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {4, 0}, {0, 4}}) blend_pixel(c, x, y, black, 255);
  EXPECT_EQ(coverage_alpha(0.5, black), 128);
  EXPECT_EQ(coverage_alpha(2.0, black), 255);
  EXPECT_EQ(coverage_alpha(-1.0, black), 0);
  EXPECT_EQ(coverage_alpha(1.0, pack_rgba(0, 0, 0, 128)), 128);
}

// The blend in integers equals the rule as written in doubles (round half up of
// p (1 - s) + s src, s = a / 255) for every channel value, colour value and alpha.
TEST(Blend, IntegerMixEqualsTheRuleInDoublesEverywhere) {
  RgbaCanvas c(256, 1, 0);
  const auto rule = [](int p, int src, int a) {
    const double s = double(a) / 255.0;
    const double v = double(p) * (1.0 - s) + s * double(src);
    const double t = std::trunc(v);
    return std::uint8_t(std::clamp(v - t >= 0.5 ? t + 1.0 : t, 0.0, 255.0));
  };
  for (int src = 0; src < 256; ++src) {
    const std::uint8_t rgb[3] = {std::uint8_t(src), std::uint8_t(255 - src), std::uint8_t(src / 2)};
    for (int a = 1; a < 256; ++a) {
      for (int p = 0; p < 256; ++p) std::fill_n(c.pixels.begin() + p * 4, 3, std::uint8_t(p));
      for (int p = 0; p < 256; ++p) blend_pixel(c, p, 0, pack_rgba(rgb[0], rgb[1], rgb[2], 9), std::uint8_t(a));
      for (int p = 0; p < 256; ++p)
        for (int k = 0; k < 3; ++k)
          if (c.pixels[std::size_t(p) * 4 + k] != rule(p, rgb[k], a))
            FAIL() << "p " << p << " colour " << int(rgb[k]) << " a " << a << ": got "
                   << int(c.pixels[std::size_t(p) * 4 + k]) << ", want " << int(rule(p, rgb[k], a));
    }
  }
}

TEST(Segment, HorizontalOnPixelCentresAndOnEdge) {
  RgbaCanvas c(20, 12, white);
  draw_line_segment(c, 0, 5.5, 10, 5.5, black, 1);
  for (std::uint32_t x = 0; x < 10; ++x) EXPECT_EQ(c.pixel(x, 5), black) << x;
  EXPECT_EQ(red_of(c.pixel(10, 5)), over_white(128)) << "round cap gives coverage 0.5";
  EXPECT_EQ(c.pixel(11, 5), white);
  for (std::uint32_t x = 0; x < 20; ++x) {
    EXPECT_EQ(c.pixel(x, 4), white);
    EXPECT_EQ(c.pixel(x, 6), white);
  }

  RgbaCanvas e(20, 12, white);
  draw_line_segment(e, 0, 5.0, 10, 5.0, black, 1);
  for (std::uint32_t x = 0; x < 10; ++x)
    for (std::uint32_t y : {4u, 5u}) EXPECT_EQ(e.pixel(x, y), pack_rgba(127, 127, 127)) << x << "," << y;
  EXPECT_EQ(e.pixel(5, 3), white);
  EXPECT_EQ(e.pixel(5, 6), white);
}

TEST(Segment, PointWidthZeroTranslucentAndDegenerateInput) {
  RgbaCanvas dot(11, 11, white);
  draw_line_segment(dot, 5.5, 5.5, 5.5, 5.5, black, 3);
  EXPECT_EQ(dot.pixel(5, 5), black);
  EXPECT_EQ(dot.pixel(6, 5), black) << "distance 1 is inside radius 1.5";
  EXPECT_EQ(dot.pixel(7, 5), white) << "distance 2: coverage 0";
  EXPECT_GT(red_of(dot.pixel(6, 6)), 0);
  EXPECT_LT(red_of(dot.pixel(6, 6)), 255);

  RgbaCanvas dashed_dot(11, 11, white);
  draw_segment_dashed(dashed_dot, 5.5, 5.5, 5.5, 5.5, black, 3, true);
  EXPECT_EQ(dashed_dot.pixels, RgbaCanvas(11, 11, white).pixels) << "a zero-length dash leaves no dot";

  RgbaCanvas w0(20, 12, white), w1(20, 12, white);
  draw_line_segment(w0, 1, 2.5, 15, 8.3, black, 0);
  draw_line_segment(w1, 1, 2.5, 15, 8.3, black, 1);
  EXPECT_EQ(w0.pixels, w1.pixels);

  RgbaCanvas t(20, 12, white);
  const Rgba src = pack_rgba(10, 200, 0, 128);
  draw_line_segment(t, 0, 5.5, 10, 5.5, src, 3);
  const double s = 128.0 / 255.0;
  EXPECT_EQ(t.pixel(4, 5),
            pack_rgba(std::uint8_t(std::round(255 * (1 - s) + s * 10)),
                      std::uint8_t(std::round(255 * (1 - s) + s * 200)), std::uint8_t(std::round(255 * (1 - s))), 255));

  RgbaCanvas big(50, 40, white);
  draw_line_segment(big, -1000, -1000, 2000, 2000, black, 2);
  EXPECT_EQ(big.pixel(20, 20), black);
  draw_line_segment(big, -1e6, 5.5, 1e6, 5.5, black, 1);
  EXPECT_EQ(big.pixel(0, 5), black);
  EXPECT_EQ(big.pixel(49, 5), black);

  RgbaCanvas untouched(20, 12, white);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  draw_line_segment(untouched, nan, 1, 5, 5, black, 1);
  draw_line_segment(untouched, 1, 1, inf, 5, black, 1);
  draw_line_segment(untouched, 1, 1, 5, 5, pack_rgba(0, 0, 0, 0), 4);
  draw_segment_dashed(untouched, 1, nan, 5, 5, black, 1, true);
  EXPECT_EQ(untouched.pixels, RgbaCanvas(20, 12, white).pixels);
}

// Rows are cut to the columns near the segment's line, and the padded box to the rows and
// columns a coverage can reach: every pixel still gets the blend of its own distance to the
// segment, as a scan of the whole canvas gives it, at every slope and width, off the canvas's
// edge, with huge or near-level coordinates (where the box is kept), and for the short
// segments of a fine contour grid with ends on pixel centres and on the half-way lines; the
// coverage worked out in the lanes of every vector unit the processor has.
TEST(Segment, RowCutMatchesAScanOfTheBox) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> pos(-20.0, 140.0);
  std::vector<std::array<double, 4>> segments = {
      {3.2, 1.1, 100.7, 90.3}, {10, 5, 11, 120},     {0.5, 0.5, 120.5, 0.51}, {60, -50, 61.5, 400},
      {1e8, 3, 5, 70},         {-3, 64, 130, 64.25}, {5e6, 3, 5, 70},         {-2e6, 90.3, 3e6, 10.1}};
  for (int k = 0; k < 60; ++k) segments.push_back({pos(rng), pos(rng), pos(rng), pos(rng)});
  std::uniform_real_distribution<double> step(-2.5, 2.5);
  for (int k = 0; k < 80; ++k) {
    // On a quarter-pixel lattice every fourth time, so that ends sit on centres and pixel edges.
    double x = pos(rng), y = pos(rng);
    if (k % 4 == 0) {
      x = std::round(x * 4.0) / 4.0;
      y = std::round(y * 4.0) / 4.0;
    }
    const double dx = k % 4 == 0 ? std::round(step(rng) * 4.0) / 4.0 : step(rng) * (k % 3 == 0 ? 0.1 : 1.0);
    segments.push_back({x, y, x + dx, y + (k % 4 == 0 ? 0.25 * (k % 7) : step(rng))});
  }
  const Rgba ink = pack_rgba(200, 30, 90, 180);
  velmor::test::for_each_simd_target([&] {
    for (const auto& [x0, y0, x1, y1] : segments) {
      for (std::uint32_t width : {1u, 2u, 5u}) {
        SCOPED_TRACE(::testing::Message() << x0 << "," << y0 << " -> " << x1 << "," << y1 << " w" << width);
        RgbaCanvas drawn(120, 100, white), want(120, 100, white);
        draw_line_segment(drawn, x0, y0, x1, y1, ink, width);
        const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy, half = width * 0.5;
        for (std::int32_t y = 0; y < 100; ++y)
          for (std::int32_t x = 0; x < 120; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double t = std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0, 1.0);
            const double ex = px - (x0 + t * dx), ey = py - (y0 + t * dy);
            const double c = std::clamp(half + 0.5 - std::sqrt(ex * ex + ey * ey), 0.0, 1.0);
            if (c > 0.0) blend_pixel(want, x, y, ink, coverage_alpha(c, ink));
          }
        EXPECT_EQ(drawn.pixels, want.pixels);
      }
    }
  });
}

TEST(DashedSegment, PatternAnchoredInThePlane) {
  RgbaCanvas c(70, 12, white);
  draw_segment_dashed(c, 0, 5.5, 30, 5.5, black, 1, true);
  // Dashes [0, 7], [11, 18], [22, 29], each with its round caps.
  for (std::uint32_t x : {0u, 3u, 6u, 11u, 17u, 22u, 28u}) EXPECT_EQ(c.pixel(x, 5), black) << x;
  for (std::uint32_t x : {8u, 9u, 19u, 20u, 30u}) EXPECT_EQ(c.pixel(x, 5), white) << x;

  // A second segment continuing the direction carries the pattern on.
  draw_segment_dashed(c, 30, 5.5, 60, 5.5, black, 1, true);
  RgbaCanvas whole(70, 12, white);
  draw_segment_dashed(whole, 0, 5.5, 60, 5.5, black, 1, true);
  EXPECT_EQ(c.pixels, whole.pixels);

  RgbaCanvas solid(70, 12, white), plain(70, 12, white);
  draw_segment_dashed(solid, 3, 2, 50, 9, black, 2, false);
  draw_line_segment(plain, 3, 2, 50, 9, black, 2);
  EXPECT_EQ(solid.pixels, plain.pixels);

  // Width 2: 14-pixel dashes, 8-pixel gaps.
  RgbaCanvas w2(70, 12, white);
  draw_segment_dashed(w2, 0, 5.5, 60, 5.5, black, 2, true);
  EXPECT_EQ(w2.pixel(13, 5), black);
  EXPECT_EQ(w2.pixel(17, 5), white);
  EXPECT_EQ(w2.pixel(23, 5), black);
}

// A batch draws what draw_segment_dashed draws segment after segment, on every vector unit:
// chains of short strokes that overlap at their joints and cross each other (so that the order
// of the blends shows), translucent and opaque colours, widths 0 to 6, dashes, long strokes
// between short ones, strokes off the canvas's edges, degenerate and non-finite ones, and more
// strokes and pixels than one batch holds.
TEST(SegmentBatch, SameAsEachSegmentDrawnInTurn) {
  struct Stroke {
    double x0, y0, x1, y1;
    Rgba color;
    std::uint32_t width;
    bool dashed;
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> pos(-6.0, 86.0), step(-2.2, 2.2), unit(0.0, 1.0);
  const Rgba colors[] = {pack_rgba(200, 30, 90, 180), black, pack_rgba(10, 120, 250, 255), pack_rgba(0, 0, 0, 0),
                         pack_rgba(90, 200, 20, 3)};
  std::vector<Stroke> strokes;
  for (int chain = 0; chain < 40; ++chain) {
    double x = pos(rng), y = pos(rng);
    const Rgba color = colors[chain % 5];
    const std::uint32_t width = std::uint32_t(chain % 7);
    for (int k = 0; k < 30; ++k) {
      const double nx = x + step(rng), ny = y + step(rng);
      const double roll = unit(rng);
      if (roll < 0.04) {
        strokes.push_back({x, y, nx + 40.0 * step(rng), ny + 30.0 * step(rng), color, width, false});  // long
      } else if (roll < 0.08) {
        strokes.push_back({x, y, x, y, color, width, false});  // a point
      } else {
        strokes.push_back({x, y, nx, ny, color, width, chain % 6 == 1});
      }
      x = nx;
      y = ny;
    }
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  strokes.push_back({nan, 3, 5, 5, black, 1, false});
  strokes.push_back({3, 3, std::numeric_limits<double>::infinity(), 5, black, 1, true});
  strokes.push_back({-3e7, 40.5, 3e7, 41.5, black, 2, false});
  strokes.push_back({1e-14, 2, 2e-14, 2, black, 1, false});
  velmor::test::for_each_simd_target([&] {
    RgbaCanvas want(80, 70, white), got(80, 70, white);
    {
      LineSegmentBatch batch(got);
      for (const Stroke& s : strokes) {
        draw_segment_dashed(want, s.x0, s.y0, s.x1, s.y1, s.color, s.width, s.dashed);
        batch.draw_dashed(s.x0, s.y0, s.x1, s.y1, s.color, s.width, s.dashed);
      }
    }
    EXPECT_EQ(got.pixels, want.pixels);
    // Flushed part way, then ended.
    RgbaCanvas part(80, 70, white);
    {
      LineSegmentBatch batch(part);
      for (std::size_t k = 0; k < strokes.size(); ++k) {
        const Stroke& s = strokes[k];
        batch.draw(s.x0, s.y0, s.x1, s.y1, s.color, s.width);
        if (k % 37 == 0) batch.flush();
      }
    }
    RgbaCanvas each(80, 70, white);
    for (const Stroke& s : strokes) draw_line_segment(each, s.x0, s.y0, s.x1, s.y1, s.color, s.width);
    EXPECT_EQ(part.pixels, each.pixels);
  });
}

TEST(Circles, DiscAndRing) {
  RgbaCanvas c(12, 12);
  fill_circle(c, 5.5, 5.5, 0.4, white);
  EXPECT_EQ(c.pixel(5, 5), pack_rgba(230, 230, 230)) << "coverage 0.9";
  for (std::uint32_t y = 0; y < 12; ++y) {
    for (std::uint32_t x = 0; x < 12; ++x) {
      if (x != 5 || y != 5) {
        EXPECT_EQ(c.pixel(x, y), 0u) << x << "," << y;
      }
    }
  }

  RgbaCanvas none(12, 12, white);
  fill_circle(none, 5.5, 5.5, 0.0, black);
  fill_circle(none, 5.5, 5.5, -2.0, black);
  fill_circle(none, 5.5, 5.5, std::numeric_limits<double>::infinity(), black);
  stroke_circle(none, std::numeric_limits<double>::quiet_NaN(), 5.5, 3, black, 1);
  EXPECT_EQ(none.pixels, RgbaCanvas(12, 12, white).pixels);

  RgbaCanvas disc(20, 20, white);
  fill_circle(disc, 10, 10, 4, black);
  EXPECT_EQ(disc.pixel(10, 10), black);
  EXPECT_EQ(disc.pixel(19, 10), white);

  RgbaCanvas faint(30, 30, white);
  stroke_circle(faint, 15, 15, 8, black, 0);
  int painted = 0;
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 30; ++x) {
      const std::uint8_t r = red_of(faint.pixel(x, y));
      EXPECT_GE(r, over_white(128)) << "a width-0 ring stays at coverage 0.5 or less";
      painted += r != 255;
    }
  EXPECT_GT(painted, 20);

  RgbaCanvas ring(30, 30, white);
  stroke_circle(ring, 15, 15, 8, black, 3);
  EXPECT_EQ(ring.pixel(15, 15), white) << "the centre of a ring is empty";
  EXPECT_EQ(ring.pixel(22, 15), black) << "centre distance 7.5 lies within the ring";
}

TEST(Triangle, SolidInsideSoftEdgeEitherWinding) {
  // Right triangle (2, 2), (18, 2), (2, 18): the hypotenuse x + y = 20.
  for (bool reversed : {false, true}) {
    RgbaCanvas c(20, 20, white);
    if (reversed) {
      fill_triangle(c, 2, 2, 2, 18, 18, 2, black);
    } else {
      fill_triangle(c, 2, 2, 18, 2, 2, 18, black);
    }
    EXPECT_EQ(c.pixel(5, 5), black);
    EXPECT_EQ(c.pixel(2, 2), black) << "the corner pixel lies wholly inside";
    EXPECT_EQ(c.pixel(1, 5), white);
    EXPECT_EQ(c.pixel(12, 12), white);
    // Centre (10.5, 9.5) lies on the hypotenuse: half covered.
    EXPECT_EQ(c.pixel(10, 9), pack_rgba(over_white(128), over_white(128), over_white(128)));
  }
  RgbaCanvas flat(20, 20, white);
  fill_triangle(flat, 2, 2, 10, 10, 18, 18, black);
  fill_triangle(flat, 2, 2, 10, 2, std::nan(""), 10, black);
  EXPECT_EQ(flat.pixel(10, 10), white);
  EXPECT_EQ(flat.pixel(5, 2), white);
}

}  // namespace
}  // namespace velmor::render
