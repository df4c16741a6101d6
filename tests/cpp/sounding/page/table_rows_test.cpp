/*
 * Checks the helpers behind the page's table rows: shear rows, lapse rates between two heights,
 * and the wind levels within a height band. Most cases use one column with a veering wind, and
 * expected values are either worked out from the lower-level layer functions or known from how the
 * column was built. Bad bounds must give NaN or an empty list, and only in the values that depend
 * on them.
 */
#include "velmor/sounding/page/table_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../render/supercell.hpp"
#include "../sounding_fixtures.hpp"

namespace velmor::sounding {
namespace {

using testing::kNaN;

// Everything but the right-moving storm's motion and the surface CAPE stays zero, so a row can
// draw on just these two.
SoundingParameters with_motion(double u, double v, double sbcape) {
  SoundingParameters s{};
  s.bunkers_right = {u, v};
  s.surface_based.cape = sbcape;
  return s;
}

SoundingProfile veering() {
  // The u wind grows with height throughout, while v stops changing at 3000 m, where the sine's
  // argument reaches 1.5.
  return testing::make_uv(testing::layered(1000, 150, 10, 30, 5, [](double z) {
    return std::pair{10.0 + z / 250.0, 15.0 * std::sin(std::min(z, 3000.0) / 3000.0 * 1.5)};
  }));
}

TEST(ShearRows, BoundsRules) {
  const SoundingProfile p = veering();
  const SoundingParameters s = with_motion(20.0, 0.0, 2000.0);
  const double zsfc = p.hght[p.sfc];
  const double p3k = pres_at_height(p, zsfc + 3000.0);

  // The heights are good, yet the missing top pressure alone empties the whole row.
  const ShearRow none = build_shear_row(p, s, "SFC-3km", p.pres[p.sfc], kNaN, 0, 3000);
  EXPECT_EQ(none.name, "SFC-3km");
  for (double v : {none.ehi, none.srh, none.bulk_shear, none.mean_wind, none.sr_wind_dir, none.sr_wind_speed}) {
    EXPECT_TRUE(std::isnan(v));
  }
  // Without the bounds test only the pressure-based values go missing.
  const ShearRow partial = layer_shear_row(p, s, "x", p.pres[p.sfc], kNaN, 0, 3000);
  EXPECT_TRUE(std::isfinite(partial.srh) && std::isfinite(partial.ehi));
  EXPECT_TRUE(std::isnan(partial.bulk_shear) && std::isnan(partial.mean_wind) && std::isnan(partial.sr_wind_dir));

  // Reversed heights with good pressures cost only SRH, and EHI with it.
  const ShearRow upside = build_shear_row(p, s, "x", p.pres[p.sfc], p3k, 3000, 0);
  EXPECT_TRUE(std::isnan(upside.srh) && std::isnan(upside.ehi));
  EXPECT_TRUE(std::isfinite(upside.bulk_shear) && std::isfinite(upside.mean_wind));

  const ShearRow full = build_shear_row(p, s, "x", p.pres[p.sfc], p3k, 0, 3000);
  const auto shear = layer_wind_shear(p, p.pres[p.sfc], p3k).value();
  EXPECT_DOUBLE_EQ(full.bulk_shear, std::sqrt(shear.u * shear.u + shear.v * shear.v));
  // At 2000 J/kg this is SRH / 80, so an SRH of 160 gives an EHI of 2.
  EXPECT_DOUBLE_EQ(full.ehi, 2000.0 * full.srh / 160000.0);
  // The last two arguments repeat the motion given to with_motion, so the mean wind is relative to
  // the storm.
  const auto rel = layer_mean_wind(p, p.pres[p.sfc], p3k, -1.0, 20.0, 0.0).value();
  const auto [dir, speed] = direction_and_speed(rel.u, rel.v);
  EXPECT_EQ(full.sr_wind_dir, dir);
  EXPECT_EQ(full.sr_wind_speed, speed);

  // A CAPE at the missing marker gives no EHI.
  EXPECT_TRUE(std::isnan(build_shear_row(p, with_motion(20, 0, -9999.5), "x", p.pres[p.sfc], p3k, 0, 3000).ehi));
}

TEST(LapseRateBetweenHeights, Cases) {
  const SoundingProfile p = veering();  // cools 6.5 C/km
  EXPECT_NEAR(lapse_rate_between_heights(p, 0, 3000), 6.5, 1e-9);
  // A layer half a metre deep is too thin to give a rate, and 40 km lies above the column's top.
  EXPECT_TRUE(std::isnan(lapse_rate_between_heights(p, 0, 0.5)));
  EXPECT_TRUE(std::isnan(lapse_rate_between_heights(p, 0, 40000)));
  // Two levels less than 1e-6 m apart around the height: the first level's temperature.
  const SoundingProfile q =
      testing::make_still({1000, 900, 899.99, 800}, {0, 1000, 1000.0000005, 2000}, {20, 13, 11, 6}, {10, 5, 3, 0});
  // Interpolating between 13 and 11 would give 12.2 at this height and a rate near 7.8; taking the
  // first level's 13 gives 7.0.
  EXPECT_NEAR(lapse_rate_between_heights(q, 0, 1000.0000002), (20.0 - 13.0) / 1000.0000002 * 1000.0, 1e-9);
}

TEST(WindLevelsInBand, SurfaceIncludedMissingWindsLeftOut) {
  testing::Columns c = testing::layered(1000, 500, 50, 25, 5, [](double z) { return std::pair{z / 100.0, 1.0}; });
  // One missing component is enough to drop the level, though its height is still there.
  c.u[2] = kNaN;
  const SoundingProfile p = testing::make_uv(c);
  // The result holds indices into the profile in ascending order, not heights.
  const auto levels = wind_levels_in_band(p, 0, 1800);
  std::vector<std::size_t> want;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p.hght[i] <= 1800 && i != 2) want.push_back(i);
  }
  EXPECT_EQ(levels, want);
  EXPECT_EQ(levels.front(), 0u);
  EXPECT_TRUE(wind_levels_in_band(p, 50000, 60000).empty());
}

}  // namespace
}  // namespace velmor::sounding
