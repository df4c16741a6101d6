#pragma once
// The checks every map of the text gallery goes through (the direct maps drawn by
// MapTextsGallery, and the derived and windowed maps of the same domains): its chrome texts are
// recorded and inked, no two texts meet, every place is a dot with its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lambert_hour.hpp"
#include "velmor/render/map/text_boxes.hpp"

namespace velmor::testing::gallery {

namespace fs = std::filesystem;

using Texts = std::vector<render::TakenText>;

inline bool chrome_kind(render::TextKind k) {
  return k == render::TextKind::Title || k == render::TextKind::Subtitle || k == render::TextKind::ColorbarLabel;
}

// Pixels of the PNG inside a box of the record that are inked (darker than the canvas's white
// by a clear margin).
inline std::size_t inked_pixels(const velmor::testing::Rgba8Image& image, const render::TextBox& b) {
  std::size_t n = 0;
  for (std::int64_t y = std::max<std::int64_t>(b.y0, 0); y < std::min<std::int64_t>(b.y1, image.height); ++y)
    for (std::int64_t x = std::max<std::int64_t>(b.x0, 0); x < std::min<std::int64_t>(b.x1, image.width); ++x) {
      const std::uint8_t* p = image.at(std::uint32_t(x), std::uint32_t(y));
      n += std::min({p[0], p[1], p[2]}) < 170 ? 1 : 0;
    }
  return n;
}

// One map of the gallery: every chrome text it was given is in its record, whole or cut with
// "...", and inked in the PNG where the record says; no two texts meet; every place drawn is
// a dot with its name. Returns the names of the places drawn.
inline std::vector<std::string> check_gallery_map(const std::string& what, const velmor::testing::Rgba8Image& picture,
                                                  const Texts& texts) {
  SCOPED_TRACE(what);
  const velmor::testing::Rgba8Image* image = &picture;
  std::size_t titles = 0, run_lines = 0, sources = 0, bar_labels = 0;
  for (const auto& t : texts) {
    if (!chrome_kind(t.kind)) continue;
    EXPECT_GT(inked_pixels(*image, t.box), 10u) << "chrome text \"" << t.text << "\" is not on the picture";
    titles += t.kind == render::TextKind::Title && !t.text.empty() ? 1 : 0;
    // The run and valid-time line: "Init ... | F003 | Valid ... | HRRR", or its start with "...".
    run_lines += t.kind == render::TextKind::Subtitle && t.text.starts_with("Init ") ? 1 : 0;
    sources += t.kind == render::TextKind::Subtitle && t.text.starts_with("source: ") ? 1 : 0;
    bar_labels += t.kind == render::TextKind::ColorbarLabel ? 1 : 0;
  }
  EXPECT_EQ(titles, 1u) << "title";
  EXPECT_EQ(run_lines, 1u) << "run and valid time";
  EXPECT_EQ(sources, 1u) << "source line";
  EXPECT_GE(bar_labels, 2u) << "colour bar labels";
  // A place takes its dot's box, then its name's (whose halo may reach over its own dot).
  const auto own_dot = [&](std::size_t a, std::size_t b) {
    return b == a + 1 && texts[a].kind == render::TextKind::PlaceDot && texts[b].kind == render::TextKind::PlaceName;
  };
  for (std::size_t a = 0; a < texts.size(); ++a)
    for (std::size_t b = a + 1; b < texts.size(); ++b)
      EXPECT_TRUE(own_dot(a, b) || !texts[a].box.meets(texts[b].box))
          << "\"" << texts[a].text << "\" (" << int(texts[a].kind) << ") and \"" << texts[b].text << "\" ("
          << int(texts[b].kind) << ") meet at " << texts[a].box.x0 << "," << texts[a].box.y0;
  std::vector<std::string> names;
  for (std::size_t a = 0; a < texts.size(); ++a) {
    if (texts[a].kind == render::TextKind::PlaceName) names.push_back(texts[a].text);
    if (texts[a].kind == render::TextKind::PlaceDot) {
      EXPECT_TRUE(a + 1 < texts.size() && texts[a + 1].kind == render::TextKind::PlaceName) << "a dot without its name";
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The same, of the map's PNG file.
inline std::vector<std::string> check_gallery_map(const std::string& what, const fs::path& png, const Texts& texts) {
  const auto image = velmor::testing::read_png_rgba(png);
  EXPECT_TRUE(image.has_value()) << what << ": " << png;
  if (!image) return {};
  return check_gallery_map(what, *image, texts);
}

}  // namespace velmor::testing::gallery
