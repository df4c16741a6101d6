// The hodograph panel of real pages: JAN 2006-01-30 (its 3 km marker under the 0-2 km arrow and
// beside the right mover), ILM 2003-05-31 and ABR 2002-06-24 (12 km markers, arrowheads beside
// their own labels), OUN 1999-05-04. Read on the drawn pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "../ecape_peer_cases.hpp"
#include "../sars_cases.hpp"
#include "velmor/sounding/render/hodograph.hpp"

namespace velmor::sounding {
namespace {

struct PagePanel {
  std::string name;
  HodographData data;
  SoundingCanvas canvas{720, 600, pack_rgba(10, 10, 22)};
};

// The panel as the page draws it, from the column as its file writes it.
PagePanel panel_of(const std::string& name, const std::vector<std::vector<double>>& rows) {
  PagePanel p;
  p.name = name;
  const auto a = analyze_sounding_column(testing::SarsColumn(rows).input());
  EXPECT_TRUE(a.has_value()) << name;
  if (!a) return p;
  auto data = compute_hodograph_data(a->profile);
  p.data = data ? std::move(*data) : hodograph_winds_only(a->profile);
  draw_hodograph(p.canvas, p.data, 0, 0, 720, 600);
  return p;
}

std::vector<PagePanel> pages() {
  std::vector<PagePanel> out;
  const testing::SarsCase jan = testing::sars_case("hail/06013012.JAN");
  out.push_back(panel_of(jan.name, jan.rows));
  for (const testing::EcapePeerCase& k : testing::kEcapePeerCases) out.push_back(panel_of(k.file, k.rows));
  return out;
}

// A height marker's number: the size-1 digits 0 to 19 (the ring labels are size 2, from 20 kt up).
bool height_digits(const std::string& t) {
  return !t.empty() && t.size() <= 2 && std::all_of(t.begin(), t.end(), [](char ch) { return std::isdigit(ch); }) &&
         std::stoi(t) < 20;
}

struct Segment {
  double x0, y0, x1, y1;
};

// The arrowheads of the layer winds as the panel draws them: two barbs 8 px back and 4 px aside.
std::vector<Segment> arrowheads(const PagePanel& p) {
  std::vector<Segment> out;
  const std::vector<HodographMark> marks = hodograph_marks(p.data, 0, 0, 720, 600);
  const auto rm = std::find_if(marks.begin(), marks.end(), [](const HodographMark& m) { return m.short_name == "RM"; });
  if (rm == marks.end()) return out;
  const double bx = std::trunc(rm->x), by = std::trunc(rm->y);
  for (const HodographMark& m : marks) {
    if (m.short_name.find('-') == std::string::npos) continue;
    const double len = std::hypot(m.x - bx, m.y - by);
    if (len < 2.0) continue;
    const double dx = (m.x - bx) / len, dy = (m.y - by) / len, nx = -dy, ny = dx;
    out.push_back({m.x, m.y, m.x - 8 * dx + 4 * nx, m.y - 8 * dy + 4 * ny});
    out.push_back({m.x, m.y, m.x - 8 * dx - 4 * nx, m.y - 8 * dy - 4 * ny});
  }
  return out;
}

bool meets(const Segment& s, const TextRect& b) {
  for (int k = 0; k <= 40; ++k) {
    const double f = k / 40.0, x = s.x0 + f * (s.x1 - s.x0), y = s.y0 + f * (s.y1 - s.y0);
    if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) return true;
  }
  return false;
}

TEST(HodographPage, HeightMarkersReadWholeAboveTheArrowsAndMarks) {
  // Every numbered marker's digits as they would stand alone on white: nothing drawn over them,
  // and none spilling off the disc into the dark panel.
  for (const PagePanel& p : pages()) {
    SCOPED_TRACE(p.name);
    std::vector<std::string> numbered;
    for (const TextRecord::Box& b : p.canvas.texts.boxes) {
      if (!height_digits(b.text)) continue;
      numbered.push_back(b.text);
      const TextRect at0 = SoundingCanvas::text_box(b.text, 0, 0, 1);
      SoundingCanvas alone(720, 600, pack_rgba(255, 255, 255));
      alone.draw_text(b.text, b.rect.x0 - at0.x0, b.rect.y0 - at0.y0, pack_rgba(10, 10, 22), 1);
      int differ = 0;
      for (std::int32_t y = b.rect.y0; y < b.rect.y1; ++y)
        for (std::int32_t x = b.rect.x0; x < b.rect.x1; ++x)
          differ +=
              p.canvas.pixel(std::uint32_t(x), std::uint32_t(y)) != alone.pixel(std::uint32_t(x), std::uint32_t(y));
      EXPECT_EQ(differ, 0) << "the " << b.text << " km marker";
    }
    for (const char* km : {"0", "1", "3", "6"})
      EXPECT_NE(std::find(numbered.begin(), numbered.end(), km), numbered.end()) << km;
    if (p.name != "hail/06013012.JAN" && p.name != "supercell/99050400.OUN") {
      EXPECT_NE(std::find(numbered.begin(), numbered.end(), "12"), numbered.end());
    }
  }
}

TEST(HodographPage, NoLabelMeetsAnArrowhead) {
  // Every text of the panel but the markers' digits (drawn over the arrows on purpose), with the
  // two pixels of backdrop a label has around its glyphs.
  for (const PagePanel& p : pages()) {
    SCOPED_TRACE(p.name);
    const std::vector<Segment> heads = arrowheads(p);
    EXPECT_EQ(heads.size(), 6u);
    for (const TextRecord::Box& b : p.canvas.texts.boxes) {
      if (height_digits(b.text)) continue;
      const TextRect backdrop{b.rect.x0 - 2, b.rect.y0 - 2, b.rect.x1 + 2, b.rect.y1 + 2};
      for (const Segment& s : heads) EXPECT_FALSE(meets(s, backdrop)) << "\"" << b.text << "\"";
    }
  }
}

}  // namespace
}  // namespace velmor::sounding
