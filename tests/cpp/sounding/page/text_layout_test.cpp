// The page's text never collides: every text it shows is recorded with its box, and on a
// gallery of columns (a spring severe case, winter, polar, a 100 kt jet, a column with gaps,
// the hodograph's compact trace, 150 kt jet and shallow winds, with and without a location;
// levels that want the place of a height label or of each other, crowded storm motions) no two
// boxes of one panel meet and every box lies inside its panel; the height labels and the
// parcel's level names stay at their ticks, and the summary's levels are the marked parcel's.
// VELMOR_SOUNDING_GALLERY=DIR writes the pages there to look at, each with the list of its texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../sars_cases.hpp"
#include "velmor/sounding/native/page_draw.hpp"
#include "velmor/sounding/page/compositor.hpp"
#include "velmor/sounding/render/hodograph.hpp"
#include "velmor/sounding/render/skewt.hpp"

namespace velmor::sounding {
namespace {

struct GalleryColumn {
  std::string name;
  std::vector<double> p, z, t, td, u, v;
  ColumnMetadata meta;
  ColumnInput input() const { return {p, z, t, td, u, v, {}, meta}; }
};

GalleryColumn from_sars(const std::string& file, const std::string& name) {
  const testing::SarsColumn c(testing::sars_case(file).rows);
  return {name, c.p, c.z, c.t, c.td, c.u, c.v, {}};
}

// BUF 2003-11-13 00Z of SHARPpy's SARS soundings (NOAA SPC data), its levels as the file writes
// them ("p,z,t,td,wdir,wspd", -9999 missing): a mixed-layer LCL at the 1 km label and an LFC
// under the 3 km one, and storm motions close together on the hodograph.
constexpr const char* kBufColumn = R"(
975,215,16.82,10.23,140,6.02 1000,7,-9999,-9999,-9999,-9999 964.8,305,14.76,8.5,155,9.91
961,338.74,15.2,8.2,158.32,11.13 930.97,610,13.37,7.2,185,20.98 925,665,13,7,195,21.95
897.75,914,10.81,6.65,200,25.06 865.45,1219,8.12,6.21,210,27.97 850,1369,6.8,6,215,29.92
834.01,1524,5.85,5.16,220,33.99 803.42,1829,3.99,3.5,225,33.99 775,2123.03,2.2,1.9,225,33.06
773.95,2134,2.11,1.32,225,33.02 768,2196.34,1.6,-2,225,33.02 745.12,2438,-0.06,-4.45,225,33.02
717.21,2743,-2.16,-7.54,230,31.08 700,2937,-3.5,-9.5,235,33.99 665,3340.32,-6.1,-14.1,246.07,32.92
638.05,3658,-8.99,-15.37,255,32.05 589.4,4267,-14.53,-17.8,260,40.99 578,4417,-15.9,-18.4,260,44.59
543.54,4877,-17.68,-20.76,260,55.95 514,5295.23,-19.3,-22.9,260,67.39 500,5500,-20.5,-25.3,260,73.04
460.93,6096,-24.57,-30.14,260,83.92 440,6436.5,-26.9,-32.9,260,95.06 400,7120,-30.9,-48.9,260,117.91
383,7426.63,-32.1,-49.1,256.94,125.28 372.57,7620,-33.78,-47.55,255,129.96 367,7725.55,-34.7,-46.7,256.72,134.43
356.6,7925,-36.03,-42.78,260,142.97 353,7995.52,-36.5,-41.4,260,141.16 311.84,8839,-43.09,-48.95,260,119.08
306,8967.65,-44.1,-50.1,260,120.03 300,9100,-44.7,-53.7,260,121.02 298.02,9144,-45.03,-54.63,260,121.99
287,9393.85,-46.9,-59.9,260,129.52 259.09,10058,-52.38,-66.13,260,149.96 255,10161.42,-53.24,-67.09,260,149.96
250,10290,-54.3,-68.3,260,147.05 236,10657.73,-56.5,-71.5,260,128.01 235.62,10668,-56.49,-71.49,260,123.93
204.07,11582,-55.97,-70.97,275,75.95 200,11710,-55.9,-70.9,-9999,-9999 171,12704.19,-56.1,-75.1,-9999,-9999
150,13530,-58.9,-78.9,-9999,-9999 145,13742.28,-59.7,-78.7,-9999,-9999 105,15771.92,-57.1,-79.1,-9999,-9999
100,16080,-57.9,-79.9,-9999,-9999 98.2,16194.53,-58.5,-80.5,-9999,-9999 86.4,16996.47,-60.7,-81.7,-9999,-9999
79,17560.26,-56.3,-79.3,-9999,-9999 70,18330,-56.1,-80.1,-9999,-9999 58,19505.37,-61.1,-83.1,-9999,-9999
50,20430,-57.5,-81.5,-9999,-9999 44.2,21213.98,-55.7,-79.7,-9999,-9999 39.4,21946,-56.16,-80.16,265,18.07
34.5,22792.3,-56.7,-80.7,256.64,19.69 31.05,23470,-53.23,-77.98,250,20.98 30,23690,-52.1,-77.1,245,21.95
27.7,24207.37,-50.1,-77.1,229.39,16.8 25.74,24689,-49.1,-76.52,215,12.04 24.57,24994,-48.47,-76.15,225,19.04
23.45,25298,-47.85,-75.79,255,27 23.2,25368.64,-47.7,-75.7,255,27.92 21.36,25908,-49.25,-76.7,255,34.97
20,26340,-50.5,-77.5,250,17.09 16.9,27432,-52.24,-78.27,230,13.02 16.8,27472.22,-52.3,-78.3,231.33,14.01
15.4,28042,-50.99,-77.61,250,27.97 13.38,28956,-48.89,-76.51,245,13.02 12.77,29261,-48.19,-76.15,225,14.96
12.7,29298.91,-48.1,-76.1,225.42,15.54 11.12,30175,-48.77,-76.21,235,28.94 10.61,30480,-49,-76.25,230,20.98
10.13,30785,-49.24,-76.29,230,11.07 10,30870,-49.3,-76.3,230,12.04 9.23,31394,-49.3,-76.3,280,0.97
8.6,31858.33,-49.3,-76.3,-9999,-9999
)";

GalleryColumn from_rows(const std::string& text, const std::string& name) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  for (std::string level; in >> level;) rows.push_back(testing::parse_level(level));
  const testing::SarsColumn c(rows);
  return {name, c.p, c.z, c.t, c.td, c.u, c.v, {}};
}

// Levels every 10 hPa from psfc to 100 hPa, heights hydrostatic at a mean 250 K; t(z) and the
// wind (m/s) of a height above the surface given.
template <class T, class Wind>
GalleryColumn synthetic(std::string name, double psfc, double zsfc, T temperature, double spread, Wind wind) {
  GalleryColumn c;
  c.name = std::move(name);
  for (double p = psfc; p >= 100.0 - 1e-9; p -= 10.0) {
    const double agl = 287.0 * 250.0 / 9.81 * std::log(psfc / p);
    const double t = temperature(agl);
    const auto [u, v] = wind(agl);
    c.p.push_back(p);
    c.z.push_back(zsfc + agl);
    c.t.push_back(t);
    c.td.push_back(t - spread);
    c.u.push_back(u);
    c.v.push_back(v);
  }
  return c;
}

std::vector<GalleryColumn> gallery() {
  std::vector<GalleryColumn> g;
  g.push_back(from_sars("supercell/99050400.OUN", "spring severe (OUN 1999-05-04 00Z)"));
  g.push_back(from_sars("hail/00021400.LZK", "gaps (LZK 2000-02-14 00Z)"));
  g.push_back(from_sars("hail/00033000.SHV", "placeholder second (SHV 2000-03-30 00Z)"));
  g.push_back(synthetic(
      "winter", 985.0, 250.0, [](double z) { return std::max(-12.0 - 4.0 * z / 1000.0, -60.0) + (z < 800 ? 0 : 6); },
      2.0,
      [](double z) {
        return std::pair{3.0 + z / 700.0, -2.0};
      }));
  // Polar: saturated at 0.0 C at 1009.8 hPa, as 100980 Pa x 0.01 gives it.
  GalleryColumn polar = synthetic(
      "polar", 100980 * 0.01, 10.0, [](double z) { return std::max(0.0 - 6.0 * z / 1000.0, -52.0); }, 0.0,
      [](double z) {
        return std::pair{-4.0 + z / 900.0, 3.0};
      });
  for (std::size_t i = 1; i < polar.td.size(); ++i) polar.td[i] -= 4.0;
  g.push_back(polar);
  // A 100 kt jet at 250 hPa over a cold surface.
  g.push_back(synthetic(
      "100 kt jet", 905.0, 870.0, [](double z) { return std::max(2.0 - 7.0 * z / 1000.0, -58.0); }, 6.0,
      [](double z) {
        return std::pair{51.4 * std::exp(-std::pow((z - 9500.0) / 3500.0, 2)) + 2.0, 6.0};
      }));
  // The hodograph's hard cases: a compact trace (light winds turning within 10 kt), a 150 kt
  // jet, and winds to about 3 km only (FWH 1958-04-22 00Z without its levels above 700 hPa).
  g.push_back(synthetic(
      "compact trace", 1000.0, 300.0, [](double z) { return std::max(26.0 - 7.0 * z / 1000.0, -60.0); }, 8.0,
      [](double z) {
        const double a = z / 4000.0;
        return std::pair{2.0 + 3.0 * std::sin(a), 1.0 + 3.0 * std::cos(a)};
      }));
  g.push_back(synthetic(
      "150 kt jet", 980.0, 200.0, [](double z) { return std::max(14.0 - 7.0 * z / 1000.0, -60.0); }, 5.0,
      [](double z) {
        return std::pair{77.2 * std::exp(-std::pow((z - 10000.0) / 3000.0, 2)) + 3.0, 4.0 + z / 2000.0};
      }));
  GalleryColumn shallow = from_sars("hail/58042200.FWH", "shallow winds (FWH 1958-04-22 00Z to 700 hPa)");
  for (auto* col : {&shallow.z, &shallow.t, &shallow.td, &shallow.u, &shallow.v}) col->resize(shallow.p.size());
  while (!shallow.p.empty() && shallow.p.back() < 700.0) {
    shallow.p.pop_back();
    for (auto* col : {&shallow.z, &shallow.t, &shallow.td, &shallow.u, &shallow.v}) col->pop_back();
  }
  g.push_back(shallow);
  // The same columns with a location.
  const std::size_t n = g.size();
  for (std::size_t i = 0; i < n; i += 2) {
    GalleryColumn located = g[i];
    located.name += " at a location";
    located.meta = {"GAL", "2026-05-20T00:00Z", 35.2, -97.4, 357.0, 0.25, 0.25, "box mean"};
    g.push_back(located);
  }
  // Where a level's name and a height label or another level's name want one place, and where
  // the storm motions' marks crowd together on the hodograph.
  g.push_back(from_rows(kBufColumn, "LCL at 1 km (BUF 2003-11-13 00Z)"));
  g.push_back(from_sars("hail/94060600.DDC", "LFC at the LCL (DDC 1994-06-06 00Z)"));
  g.push_back(from_sars("hail/06013012.JAN", "crowded motions (JAN 2006-01-30 12Z)"));
  g.push_back(from_sars("supercell/03053121m_n.ilm", "motions over the upshear vector (ILM 2003-05-31 21Z)"));
  return g;
}

TEST(PageText, NoTextMeetsAnotherOrLeavesItsPanel) {
  const char* dir = std::getenv("VELMOR_SOUNDING_GALLERY");
  for (const GalleryColumn& col : gallery()) {
    SCOPED_TRACE(col.name);
    const auto a = analyze_sounding_column(col.input());
    ASSERT_TRUE(a.has_value()) << a.error().message();
    const SoundingCanvas page = render_sounding_canvas(*a);
    if (dir) {
      std::string file = col.name;
      for (char& ch : file) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      const auto png = native::encode_canvas_png(page);
      std::ofstream(std::filesystem::path(dir) / (file + ".png"), std::ios::binary)
          .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
      // And the texts it shows, panel by panel, to set beside another build's.
      std::ofstream names(std::filesystem::path(dir) / (file + ".txt"));
      for (const TextRecord::Box& b : page.texts.boxes)
        names << page.texts.panels[b.panel].name << "\t" << b.text << "\t" << b.rect.x0 << "," << b.rect.y0 << "\n";
    }
    const TextRecord& r = page.texts;
    EXPECT_GT(r.boxes.size(), 150u);
    for (std::size_t i = 0; i < r.boxes.size(); ++i) {
      const TextRecord::Box& b = r.boxes[i];
      const TextRecord::Panel& panel = r.panels[b.panel];
      EXPECT_TRUE(panel.rect.holds(b.rect)) << "\"" << b.text << "\" [" << b.rect.x0 << "," << b.rect.y0 << " - "
                                            << b.rect.x1 << "," << b.rect.y1 << "] leaves " << panel.name;
      for (std::size_t j = i + 1; j < r.boxes.size(); ++j) {
        const TextRecord::Box& o = r.boxes[j];
        if (o.panel != b.panel || !o.rect.meets(b.rect)) continue;
        ADD_FAILURE() << panel.name << ": \"" << b.text << "\" [" << b.rect.x0 << "," << b.rect.y0 << " - " << b.rect.x1
                      << "," << b.rect.y1 << "] meets \"" << o.text << "\" [" << o.rect.x0 << "," << o.rect.y0 << " - "
                      << o.rect.x1 << "," << o.rect.y1 << "]";
      }
    }
  }
}

// The boxes of one panel's texts, by text.
std::vector<TextRect> boxes_of(const SoundingCanvas& page, const std::string& panel, const std::string& text) {
  std::vector<TextRect> out;
  for (const TextRecord::Box& b : page.texts.boxes)
    if (b.text == text && page.texts.panels[b.panel].name == panel) out.push_back(b.rect);
  return out;
}

TEST(PageText, HeightLabelsStayAtTheirTicksAndTheSummaryNamesTheMarkedParcel) {
  for (const GalleryColumn& col : gallery()) {
    SCOPED_TRACE(col.name);
    const auto a = analyze_sounding_column(col.input());
    ASSERT_TRUE(a.has_value()) << a.error().message();
    const SoundingCanvas page = render_sounding_canvas(*a);
    const SoundingProfile& prof = a->profile;
    // A height label that moved off another text moved sideways: its glyphs span its tick.
    for (int km : {0, 1, 3, 6, 9, 12, 15}) {
      const double p = pres_at_height(prof, prof.hght[prof.sfc] + km * 1000.0);
      if (!std::isfinite(p) || p < 100.0 || p > 1050.0) continue;
      const double tick = 44.0 + std::trunc(skewt_y(p, 1054.0));
      for (const TextRect& b : boxes_of(page, "skewt", std::to_string(km) + "KM")) {
        EXPECT_LE(b.y0, tick) << km << " km";
        EXPECT_GE(b.y1, tick) << km << " km";
      }
    }
    // The summary's LCL, LFC and EL are the parcel whose levels the Skew-T marks, and it says so.
    EXPECT_EQ(boxes_of(page, "summary", "ML parcel").size(), 1u);
    const ParcelResult& ml = a->parameters.mixed_layer;
    for (auto [label, h] :
         {std::pair{"LCL", ml.lcl_hght}, std::pair{"LFC", ml.lfc_hght}, std::pair{"EL", ml.el_hght}}) {
      const std::string want = std::isfinite(h) ? signless_zero(fmt::format("{:.0f}", h)) + " m" : "--";
      const std::vector<TextRect> row = boxes_of(page, "summary", label);
      ASSERT_FALSE(row.empty()) << label;
      const std::vector<TextRect> value = boxes_of(page, "summary", want);
      EXPECT_TRUE(std::any_of(
          value.begin(), value.end(),
          [&](const TextRect& v) { return v.y0 < row.front().y1 && row.front().y0 < v.y1 && v.x0 > row.front().x1; }))
          << label << " " << want;
    }
  }
}

TEST(PageText, LevelNamesKeepToTheirTicks) {
  for (const GalleryColumn& col : gallery()) {
    SCOPED_TRACE(col.name);
    const auto a = analyze_sounding_column(col.input());
    ASSERT_TRUE(a.has_value()) << a.error().message();
    const SoundingCanvas page = render_sounding_canvas(*a);
    // A level's name that moved off another text moved along its tick's row: its glyphs span
    // the tick. On these pages none is left out.
    const ParcelResult& ml = a->parameters.mixed_layer;
    for (auto [name, p] : {std::pair{"LCL", ml.lcl_pres}, std::pair{"LFC", ml.lfc_pres}, std::pair{"EL", ml.el_pres}}) {
      const std::vector<TextRect> shown = boxes_of(page, "skewt", name);
      if (!std::isfinite(p) || !(p > 100.0 && p < 1050.0)) {
        EXPECT_TRUE(shown.empty()) << name;
        continue;
      }
      EXPECT_EQ(shown.size(), 1u) << name;
      const double tick = 44.0 + std::trunc(skewt_y(p, 1054.0));
      for (const TextRect& b : shown) {
        EXPECT_LE(b.y0, tick) << name << " [" << b.y0 << ", " << b.y1 << "]";
        EXPECT_GE(b.y1, tick) << name << " [" << b.y0 << ", " << b.y1 << "]";
      }
      // The inflow bracket's name has a place of its own: never in a level's row, where it
      // would read as that level's name (ILM 2003-05-31 21Z put it in the LCL's).
      for (const TextRect& b : boxes_of(page, "skewt", "EFF")) {
        EXPECT_FALSE(b.y0 <= tick && tick <= b.y1) << "EFF [" << b.y0 << ", " << b.y1 << "] in the row of " << name;
      }
    }
  }
}

// The distance from a point to the nearest pixel of a box.
double box_distance(const TextRect& b, double px, double py) {
  const double nx = std::clamp(px, double(b.x0), double(b.x1 - 1)), ny = std::clamp(py, double(b.y0), double(b.y1 - 1));
  return std::hypot(nx - px, ny - py);
}

TEST(PageText, HodographLabelsStandBesideTheirOwnMarks) {
  // A label read beside another mark is a wrong number: every storm motion's and layer wind's
  // label (or, where no side of its mark is free, its short name) lies within a glyph's height
  // of its own mark and nearer to it than to any other; a mark that keeps only its short name
  // has its value in the legend. On JAN 2006-01-30 12Z the right and left movers and the
  // upshear vector crowd together; ILM 2003-05-31 21Z sets the motions over the upshear vector.
  for (const GalleryColumn& col : gallery()) {
    SCOPED_TRACE(col.name);
    const auto a = analyze_sounding_column(col.input());
    ASSERT_TRUE(a.has_value()) << a.error().message();
    const SoundingCanvas page = render_sounding_canvas(*a);
    auto data = compute_hodograph_data(a->profile);
    const HodographData shown = data ? std::move(*data) : hodograph_winds_only(a->profile);
    const auto panel = std::find_if(page.texts.panels.begin(), page.texts.panels.end(),
                                    [](const TextRecord::Panel& p) { return p.name == "hodograph"; });
    ASSERT_NE(panel, page.texts.panels.end());
    const std::vector<HodographMark> marks = hodograph_marks(
        shown, panel->rect.x0, panel->rect.y0, panel->rect.x1 - panel->rect.x0, panel->rect.y1 - panel->rect.y0);
    for (std::size_t i = 0; i < marks.size(); ++i) {
      const HodographMark& m = marks[i];
      SCOPED_TRACE(m.label);
      std::vector<TextRect> at = boxes_of(page, "hodograph", m.label);
      const bool full = !at.empty();
      if (!full) at = boxes_of(page, "hodograph", m.short_name);
      const bool legend = !boxes_of(page, "hodograph", m.legend).empty();
      EXPECT_TRUE(full || legend) << "neither beside its mark nor in the legend";
      if (!full && m.short_name != m.label) {
        EXPECT_TRUE(legend);
      }
      for (const TextRect& b : at) {
        const TextRect glyphs = SoundingCanvas::text_box(full ? m.label : m.short_name, 0, 0, 1);
        const double mine = box_distance(b, m.x, m.y);
        EXPECT_LE(mine, glyphs.y1 - glyphs.y0) << "[" << b.x0 << "," << b.y0 << " - " << b.x1 << "," << b.y1 << "]";
        for (std::size_t j = 0; j < marks.size(); ++j) {
          if (j == i || (marks[j].x == m.x && marks[j].y == m.y)) continue;
          EXPECT_LT(mine, box_distance(b, marks[j].x, marks[j].y)) << "nearer to " << marks[j].label;
        }
      }
    }
  }
}

TEST(PageText, ShallowWindsDrawTheirHodograph) {
  // Winds to about 3 km: no Bunkers motion, but the winds, their title and the Corfidi vectors
  // the page prints; a column without a wind says "No Data".
  const GalleryColumn shallow = gallery()[8];
  ASSERT_EQ(shallow.name.substr(0, 13), "shallow winds");
  const auto a = analyze_sounding_column(shallow.input());
  ASSERT_TRUE(a.has_value());
  const SoundingCanvas page = render_sounding_canvas(*a);
  EXPECT_EQ(boxes_of(page, "hodograph", "Hodograph (kts)").size(), 1u);
  EXPECT_EQ(boxes_of(page, "hodograph", "0").size(), 1u);  // the surface wind's marker
  EXPECT_TRUE(boxes_of(page, "hodograph", "No Data").empty());
  GalleryColumn calm = shallow;
  std::fill(calm.u.begin(), calm.u.end(), -9999.0);
  std::fill(calm.v.begin(), calm.v.end(), -9999.0);
  const auto b = analyze_sounding_column(calm.input());
  ASSERT_TRUE(b.has_value());
  const SoundingCanvas none = render_sounding_canvas(*b);
  EXPECT_EQ(boxes_of(none, "hodograph", "Hodograph (kts)").size(), 1u);
  EXPECT_EQ(boxes_of(none, "hodograph", "No Data").size(), 1u);
}

TEST(PageText, LevelMarksAreTheDrawnMixedLayerParcels) {
  // OUN 1999-05-04 00Z: the mixed-layer LCL (1050 m) and LFC (1939 m) are marked, not the
  // surface parcel's (847 m, whose trace is not drawn).
  const GalleryColumn col = gallery().front();
  const auto a = analyze_sounding_column(col.input());
  ASSERT_TRUE(a.has_value());
  const SoundingCanvas page = render_sounding_canvas(*a);
  const auto mark_y = [&](const std::string& text) {
    for (const TextRecord::Box& b : page.texts.boxes)
      if (b.text == text && page.texts.panels[b.panel].name == "skewt") return b.rect.y1;
    return -1;
  };
  const ParcelResult& ml = a->parameters.mixed_layer;
  for (auto [text, p] : {std::pair{"LCL", ml.lcl_pres}, std::pair{"LFC", ml.lfc_pres}, std::pair{"EL", ml.el_pres}}) {
    SCOPED_TRACE(text);
    const double level = 44.0 + skewt_y(p, 1054.0);
    EXPECT_LE(mark_y(text), level + 25);
    EXPECT_GE(mark_y(text), level - 6 * 24);
  }
  EXPECT_GT(std::fabs(skewt_y(ml.lfc_pres, 1054.0) - skewt_y(a->parameters.surface_based.lfc_pres, 1054.0)), 50.0);
}

}  // namespace
}  // namespace velmor::sounding
