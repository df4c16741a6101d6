#include "velmor/sounding/render/skewt.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../sounding_fixtures.hpp"
#include "supercell.hpp"

namespace velmor::sounding {
namespace {

Rgba at(const SoundingCanvas& c, int x, int y) { return c.pixel(std::uint32_t(x), std::uint32_t(y)); }

// (R, G, B) of `over` blended onto the background with the alpha of `c`, as the canvas does.
Rgba blended(Rgba c, Rgba under) {
  const float a = float(render::alpha_of(c)) / 255.0f;
  const auto ch = [&](int s, int d) { return std::uint8_t(float(s) * a + float(d) * (1.0f - a)); };
  return pack_rgba(ch(render::red_of(c), render::red_of(under)), ch(render::green_of(c), render::green_of(under)),
                   ch(render::blue_of(c), render::blue_of(under)));
}

constexpr Rgba kBack = pack_rgba(10, 10, 22);

TEST(SkewtTransform, FixedPoints) {
  const double pw = 1051, ph = 1054;
  EXPECT_NEAR(skewt_y(1050, ph), 1082.0, 1e-9);
  EXPECT_NEAR(skewt_y(100, ph), 28.0, 1e-9);
  EXPECT_NEAR(skewt_x(-40, 1050, pw), 70.0, 1e-9);
  EXPECT_NEAR(skewt_x(50, 1050, pw), 1121.0, 1e-9);
  EXPECT_NEAR(skewt_x(0, 1050, pw), 537.111, 1e-3);
  EXPECT_NEAR(skewt_x(0, 100, pw), 70 + (58.78438142908693 + 40) / 90 * pw, 1e-9);
}

// Pixels at the diagram's fixed coordinates at 1680 x 1120.
TEST(RenderSkewt, GeometryAtCompositorSize) {
  const SoundingCanvas still = render_skewt(testing::supercell_profile(false), 1680, 1120);
  ASSERT_EQ(still.width, 1680u);
  ASSERT_EQ(still.height, 1120u);
  const Rgba frame = pack_rgba(50, 50, 70), inset = pack_rgba(18, 18, 32), ring = pack_rgba(55, 55, 65);
  struct Case {
    int x, y;
    Rgba expected;
    const char* what;
  } cases[] = {
      {1176, 0, frame, "hodograph inset corner at the split"},
      {1679, 300, frame, "hodograph inset right edge"},
      {1176, 560, frame, "parameter inset corner"},
      {1670, 540, inset, "hodograph inset fill"},
      {1429, 288 - 77, ring, "20 kt ring"},
      {1429, 288 - 154, ring, "40 kt ring"},
      {1429, 288 - 232, ring, "60 kt ring"},
      {1429, 288 - 76, inset, "inside the 20 kt ring"},
      {1429, 288 - 78, inset, "outside the 20 kt ring"},
      {1429, 288 - 233, inset, "outside the 60 kt ring"},
      {1428, 288 - 3, pack_rgba(255, 200, 60), "calm storm motion marker at the centre"},
      {3, 3, kBack, "untouched margin"},
  };
  for (const Case& k : cases) EXPECT_EQ(at(still, k.x, k.y), k.expected) << k.what;
  // The 100 hPa isobar is row 28 and the 1000 hPa one row trunc(skewt_y(1000)).
  const Rgba isobar = blended(pack_rgba(58, 62, 76, 215), kBack);
  for (int row : {28, int(skewt_y(1000, 1054))}) {
    int hits = 0, above = 0;
    for (int x = 70; x <= 1121; ++x) {
      hits += at(still, x, row) == isobar;
      above += at(still, x, row - 1) == isobar;
    }
    EXPECT_GT(hits, 400) << row;
    EXPECT_LT(above, 50) << row;
  }
  // The -40 C isotherm starts at (70, 1082).
  EXPECT_EQ(at(still, 70, 1082), blended(pack_rgba(38, 42, 52, 175), kBack));
  // No wind: nothing cyan in the barb column.
  for (int y = 28; y < 1082; ++y)
    for (int x = 1130; x < 1176; ++x) ASSERT_NE(at(still, x, y), pack_rgba(0, 220, 220)) << x << "," << y;
}

TEST(RenderSkewt, WindsDrawBarbsAndTrace) {
  const SoundingCanvas windy = render_skewt(testing::supercell_profile(true), 1680, 1120);
  // Seventeen barbs, each at least a 23-pixel staff of cyan ink.
  int barb = 0;
  for (int y = 28; y < 1082; ++y)
    for (int x = 1120; x < 1176; ++x) {
      const Rgba p = at(windy, x, y);
      barb += render::red_of(p) < 60 && render::green_of(p) > 90 && render::blue_of(p) > 90;
    }
  EXPECT_GT(barb, 17 * 23);
  // The 0-3 km trace leaves red pixels inside the hodograph inset.
  int red = 0;
  for (int y = 0; y < 560; ++y)
    for (int x = 1177; x < 1679; ++x)
      red += render::red_of(at(windy, x, y)) > 200 && render::green_of(at(windy, x, y)) < 120;
  EXPECT_GT(red, 50);
}

TEST(SkewtValues, SupercellNumbersAndMotionText) {
  const SkewtValues v = compute_skewt_values(testing::supercell_profile(true));
  EXPECT_GT(v.sb_cape, 1000.0);
  EXPECT_GT(v.shear_0_6km, 30.0);
  EXPECT_GT(v.pwat_mm, 10.0);
  EXPECT_NEAR(v.lapse_0_3km, (28.0 - (28.0 - 7.2 * 3 + 0.8 * 3 - 0.8)) / 3.0, 0.3);
  // The right mover lies 14.5788 kt to the right of the 0-6 km shear vector.
  const double du = v.bunkers_right.u - v.mean_wind_0_6km.u, dv = v.bunkers_right.v - v.mean_wind_0_6km.v;
  EXPECT_NEAR(std::hypot(du, dv), 14.5788, 1e-6);
  EXPECT_EQ(fixed_text(NAN, 1), "NaN");
  EXPECT_EQ(fixed_text(7.26, 1), "7.3");
}

// Levels every 10 hPa from 1000 hPa up to ptop, heights from a 7.8 km scale height above 300 m.
struct Column {
  std::vector<double> p, z, t, td, u, v;
};
Column column(double ptop) {
  Column c;
  for (double pr = 1000.0; pr >= ptop - 1e-9; pr -= 10.0) {
    const double agl = 7800.0 * std::log(1000.0 / pr);
    c.p.push_back(pr);
    c.z.push_back(300.0 + agl);
    c.t.push_back(30.0 - 6.5 * agl / 1000.0);
    c.td.push_back(c.t.back() - 10.0);
    c.u.push_back(0.0);
    c.v.push_back(0.0);
  }
  return c;
}

TEST(SkewtValues, BunkersRightMoverRow) {
  // u grows linearly with height from 0 to 20 kt at 6 km under a steady 10 kt southerly: a
  // 0-6 km shear of (20, 0) over a mean wind of (10, 10).
  Column c = column(300.0);
  for (std::size_t i = 0; i < c.p.size(); ++i) {
    c.u[i] = 20.0 * std::min(1.0, (c.z[i] - 300.0) / 6000.0);
    c.v[i] = 10.0;
  }
  const SoundingProfile prof = new_profile_from_uv(c.p, c.z, c.t, c.td, c.u, c.v, {}, {}).value();
  const SkewtValues v = compute_skewt_values(prof);
  EXPECT_NEAR(v.mean_wind_0_6km.u, 10.0, 0.05);
  EXPECT_NEAR(v.mean_wind_0_6km.v, 10.0, 1e-9);
  EXPECT_NEAR(v.bunkers_right.u, 10.0, 0.05);
  EXPECT_NEAR(v.bunkers_right.v, -4.5788, 1e-3);
  EXPECT_NEAR(v.bunkers_left.v, 24.5788, 1e-3);
  // The right mover's row reads "115/11 KT", right-aligned 8 pixels from the edge.
  constexpr std::uint32_t W = 1680, H = 1120, split = 1176;
  SoundingCanvas drawn(W, H, kBack), expected(W, H, kBack);
  draw_skewt_parameters(drawn, v, W, H, split);
  const std::string text = "115/11 KT";
  const std::int32_t x = std::int32_t(W) - 8 - SoundingCanvas::text_width(text, 1), y = std::int32_t(H / 2) + 328;
  expected.fill_rect(std::int32_t(split), std::int32_t(H / 2), W - split, H - H / 2, pack_rgba(18, 18, 32));
  expected.draw_text(text, x, y, pack_rgba(230, 230, 230), 1);
  int inked = 0;
  for (int yy = y; yy < y + 13; ++yy)
    for (int xx = x - 30; xx < int(W) - 8; ++xx) {
      ASSERT_EQ(at(drawn, xx, yy), at(expected, xx, yy)) << xx << "," << yy;
      inked += at(drawn, xx, yy) != pack_rgba(18, 18, 32);
    }
  EXPECT_GT(inked, 20);
}

TEST(SkewtValues, PrecipitableWaterOfTenGramsPerKilogram) {
  // Dew points holding the mixing ratio at 10 g/kg from 1000 to 900 hPa (Bolton's vapour
  // pressure inverted): 10 g/kg over 100 hPa is 10.197 kg/m2.
  Column c = column(900.0);
  for (std::size_t i = 0; i < c.p.size(); ++i) {
    const double e = 10.0 * c.p[i] / (621.97 + 10.0), l = std::log(e / 6.112);
    c.td[i] = 243.5 * l / (17.67 - l);
    c.t[i] = c.td[i] + 5.0;
  }
  const SoundingProfile prof = new_profile_from_uv(c.p, c.z, c.t, c.td, c.u, c.v, {}, {}).value();
  for (const double w : prof.wvmr) ASSERT_NEAR(w, 10.0, 1e-6);
  const SkewtValues v = compute_skewt_values(prof);
  EXPECT_NEAR(v.pwat_mm, 10.197, 0.001);
  EXPECT_EQ(fixed_text(v.pwat_mm, 1), "10.2");
}

TEST(SkewtValues, NoWindLeavesZeros) {
  const SkewtValues v = compute_skewt_values(testing::supercell_profile(false));
  EXPECT_EQ(v.shear_0_6km, 0.0);
  EXPECT_EQ(v.bunkers_right, (WindVector{0, 0}));
  EXPECT_EQ(v.mean_wind_0_6km, (WindVector{0, 0}));
}

}  // namespace
}  // namespace velmor::sounding

namespace velmor::sounding {
namespace {

// Pixels of the diagram tinted by the CIN shading (blue over the dark ground) between 700 and
// 200 hPa, left of the wind barbs.
std::size_t cin_tinted(const SoundingCanvas& c) {
  std::size_t n = 0;
  for (std::uint32_t y = std::uint32_t(skewt_y(700, 1054)); y < std::uint32_t(skewt_y(200, 1054)); ++y) {
    for (std::uint32_t x = 80; x < 1100; ++x) {
      const Rgba p = c.pixel(x, y);
      const int r = render::red_of(p), g = render::green_of(p), b = render::blue_of(p);
      if (b - r > 35 && b < 110 && g < 60) ++n;
    }
  }
  return n;
}

TEST(RenderSkewt, ShadesOnlyWhereTheDrawnParcelHasCinOrCape) {
  // A stable column (OUN 2023-05-22 12Z was one): the mixed-layer parcel has no LFC, no CAPE
  // and so no CIN, and nothing is shaded blue from the ground to 100 hPa.
  testing::Columns stable = testing::layered(977, 100, 10, 12.8, 1, [](double z) { return std::pair{z / 400.0, 2.0}; });
  for (std::size_t i = 0; i < stable.pres.size(); ++i) stable.tmpc[i] = 12.8 - 4.0 * stable.hght[i] / 1000.0;
  for (std::size_t i = 0; i < stable.pres.size(); ++i) stable.dwpc[i] = stable.tmpc[i] - 1.0 - stable.hght[i] / 500.0;
  const SoundingProfile p = testing::make_uv(stable);
  const SkewtValues v = compute_skewt_values(p);
  ASSERT_TRUE(std::isnan(v.ml_parcel.lfc_pres));
  EXPECT_LT(cin_tinted(render_skewt(p, 1680, 1120)), 50u);
  // The supercell's parcel is shaded red between its LFC and EL, and not above its EL.
  const SoundingCanvas storm = render_skewt(testing::supercell_profile(), 1680, 1120);
  const SkewtValues sv = compute_skewt_values(testing::supercell_profile());
  ASSERT_TRUE(std::isfinite(sv.ml_parcel.el_pres));
  const auto tinted_row = [&](double pr, bool red) {
    std::size_t n = 0;
    const std::uint32_t y = std::uint32_t(skewt_y(pr, 1054));
    for (std::uint32_t x = 80; x < 1100; ++x) {
      const int r = render::red_of(storm.pixel(x, y)), g = render::green_of(storm.pixel(x, y)),
                b = render::blue_of(storm.pixel(x, y));
      if (red ? r - b > 30 && r < 120 : b - r > 35 && b < 110 && g < 60) ++n;
    }
    return n;
  };
  // Shading runs along the rows of the trace's points: one half way up the CAPE layer, one
  // above the EL.
  const auto& tp = sv.ml_parcel.trace_pres;
  const double mid = (sv.ml_parcel.lfc_pres + sv.ml_parcel.el_pres) / 2;
  const double in_cape = *std::min_element(tp.begin(), tp.end(),
                                           [&](double a, double b) { return std::fabs(a - mid) < std::fabs(b - mid); });
  const double above_el = *std::find_if(tp.begin(), tp.end(), [&](double q) { return q < sv.ml_parcel.el_pres - 20; });
  EXPECT_GT(tinted_row(in_cape, true), 10u);
  EXPECT_LT(tinted_row(above_el, true) + tinted_row(above_el, false), 5u);
}

}  // namespace
}  // namespace velmor::sounding

namespace velmor::sounding {
namespace {

TEST(RenderSkewt, ProfileLinesJoinTheLevelsWithValues) {
  // A temperature missing at one level: the red line runs on from the level below to the level
  // above, through the missing level's row, instead of breaking into fragments.
  testing::Columns c = testing::layered(1000, 100, 50, 25, 10, [](double) { return std::pair{5.0, 5.0}; });
  const std::size_t gap = 6;  // 700 hPa
  const double p = c.pres[gap];
  const double t_between = (c.tmpc[gap - 1] + c.tmpc[gap + 1]) / 2;
  c.tmpc[gap] = testing::kNaN;
  const SoundingCanvas img = render_skewt(testing::make_uv(c), 1680, 1120);
  const std::int32_t y = std::int32_t(skewt_y(p, 1054));
  const std::int32_t x = std::int32_t(skewt_x(t_between, p, 0.7 * 1680 - 125));
  std::size_t red = 0;
  for (std::int32_t dx = -12; dx <= 12; ++dx) {
    const Rgba px = img.pixel(std::uint32_t(x + dx), std::uint32_t(y));
    if (render::red_of(px) > 200 && render::green_of(px) < 90) ++red;
  }
  EXPECT_GT(red, 2u);
}

}  // namespace
}  // namespace velmor::sounding
