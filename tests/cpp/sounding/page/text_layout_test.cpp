// The page's text never collides: every text it shows is recorded with its box, and on a
// gallery of columns (a spring severe case, winter, polar, a 100 kt jet, a column with gaps,
// the hodograph's compact trace, 150 kt jet and shallow winds, with and without a location) no
// two boxes of one panel meet and every box lies inside its panel; the height labels stay at
// their ticks and the summary's levels are the marked parcel's. VELMOR_SOUNDING_GALLERY=DIR writes the pages there to
// look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../sars_cases.hpp"
#include "velmor/sounding/native/page_draw.hpp"
#include "velmor/sounding/page/compositor.hpp"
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
  // surface parcel's (847 m, whose trace is not drawn); a mark may stack upward off another.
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
