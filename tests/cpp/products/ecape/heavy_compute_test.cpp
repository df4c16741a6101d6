/*
 * Checks the heavy ECAPE stage from the cell limit and the crop window through to the finished
 * fields. The small synthetic bundles go through prepare_heavy_domain for the domain tests, and
 * through height_agl_volume and then compute_heavy_ecape_fields for the field tests. The results
 * are held against hand-worked numbers, numpy's closed forms and the single-column function. Many
 * assertions address a field by its position in the result, so the table order pinned by one test
 * is what the later ones rely on. The limit is read from an environment variable, which a scoped
 * guard sets for one case at a time.
 */
#include "velmor/products/ecape/heavy_compute.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../derived/bundles.hpp"
#include "../derived/frame_fixture.hpp"
#include "../env_guard.hpp"
#include "velmor/calc/composite.hpp"
#include "velmor/calc/ecape.hpp"
#include "velmor/calc/grids/gridded.hpp"
#include "velmor/calc/grids/severe.hpp"
#include "velmor/calc/wind.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using K = render::SevereMapKind;
// Marks a missing value. NaN compares unequal even to itself, so the checks below ask std::isnan
// instead of comparing with it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using testing::EnvGuard;

TEST(HeavyCells, LimitFromEnvironment) {
  // Only plain decimal digits with an optional leading plus are taken. Zero, a minus sign, a blank
  // on either side, an exponent, a lone plus and an unset variable all give the default of
  // 1,500,000. 18446744073709551616 is 2^64, one more than a std::uint64_t can hold, and gives the
  // default too instead of wrapping to 0.
  const std::pair<const char*, std::uint64_t> cases[] = {{nullptr, 1'500'000},    {"0", 1'500'000},
                                                         {"-5", 1'500'000},       {" 100", 1'500'000},
                                                         {"1e6", 1'500'000},      {"many", 1'500'000},
                                                         {"", 1'500'000},         {"+", 1'500'000},
                                                         {"+2000000", 2'000'000}, {"18446744073709551616", 1'500'000},
                                                         {"100 ", 1'500'000},     {"7", 7}};
  for (auto [text, want] : cases) {
    // Lives for one iteration, so each case starts from a variable that the previous guard has
    // unset. A null text unsets it here as well.
    EnvGuard g("VELMOR_MAX_HEAVY_CELLS", text);
    // The null case needs its own label, because streaming a null const char* is undefined.
    EXPECT_EQ(max_heavy_cells_from_env(), want) << (text ? text : "(unset)");
  }
}

// A 20 x 16 grid whose frame is the plane of grid indices (x column, y row counted upwards).
struct Domain {
  // 20 x 16 gives the 320 cells that the limit and crop tests count with.
  static constexpr std::size_t nx = 20, ny = 16;
  SurfaceFields surface = test::surface_bundle(nx, ny);
  PressureFields pressure = test::pressure_bundle(nx, ny);
  render::ProjectedMap frame = test::index_frame(nx, ny);
  // Puts the extent into the shared frame and prepares the domain with two cells of padding. The
  // new extent stays in the frame after the call, so a later direct use of d.frame sees the last
  // one set.
  std::expected<HeavyComputeDomain, BundleError> prepare(render::ProjectedExtent extent, bool allow = false) {
    frame.extent = extent;
    return prepare_heavy_domain(surface, pressure, frame, "tiny_box", 2, allow);
  }
};

// Goes from a window inside the grid, to one that fills it, to one that misses it, and last to a
// frame of the wrong size. The last step damages the frame, so it has to stay at the end.
TEST(HeavyDomain, CropWindowsEdgesAndEmptyFrames) {
  Domain d;
  // Columns 5..8 and rows 16-1-6 .. 16-1-4 inside; two cells more on each side.
  auto crop = d.prepare({5, 8, 4, 6});
  // Stops the test here on an error, since the lines below dereference the result.
  ASSERT_TRUE(crop) << crop.error().message();
  EXPECT_TRUE(crop->cropped);
  EXPECT_EQ(crop->full_cells, 320u);
  EXPECT_EQ(crop->levels, 9u);
  // Columns 5..8 widen to 3..10, which is 8, and rows 9..11 widen to 7..13, which is 7, so 56
  // cells remain of 320.
  EXPECT_EQ(crop->cells, 8u * 7u);
  ASSERT_TRUE(crop->crop);
  EXPECT_EQ(crop->crop->grid.nx(), 8u);
  EXPECT_EQ(crop->crop->grid.ny(), 7u);
  EXPECT_EQ(crop->crop->surface.t2_k.size(), 56u);
  // The volume is cropped on every level: 56 cells on 9 levels make 504 values.
  EXPECT_EQ(crop->crop->pressure.temperature_c_3d.size(), 56u * 9u);
  // The first cropped cell is column 3 of row 7.
  EXPECT_EQ(crop->crop->surface.t2_k[0], d.surface.t2_k[7 * 20 + 3]);

  // Reaching all four edges once widened: the whole grid, nothing copied.
  auto full = d.prepare({2, 17, 2, 13});
  // Columns 2..17 widen to 0..19 and rows 2..13 to 0..15, exactly the 20 x 16 grid. One column or
  // row less on any side would make it a crop.
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->cropped);
  // With no crop held, a user of the domain has to read the original surface and pressure fields.
  EXPECT_FALSE(full->crop);
  EXPECT_EQ(full->cells, full->full_cells);

  auto empty = d.prepare({100, 200, 100, 200});
  // An extent that holds no grid cell is an error, not a domain of zero cells.
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "requested projected crop produced an empty heavy-compute domain");

  // Leaves 319 x values for 320 surface cells. The extent is still the one that misses the grid,
  // so getting the size message shows that sizes are checked before the window.
  d.frame.x.pop_back();
  auto mismatch = prepare_heavy_domain(d.surface, d.pressure, d.frame, "x", 2, false);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "projected crop inputs did not match surface grid size");
}

// The limit is inclusive: 56 cells pass a limit of 56 and are refused at 55, unless the caller
// allows large domains.
TEST(HeavyDomain, CellLimitEqualPassesOneMoreIsRefused) {
  Domain d;
  const render::ProjectedExtent box{5, 8, 4, 6};  // 56 cells
  struct Row {
    const char* limit;
    bool allow;
    bool passes;
  };
  for (const Row& r :
       {Row{"56", false, true}, Row{"55", false, false}, Row{"55", true, true}, Row{"+56", false, true}}) {
    // Has to be set before prepare, which is where the limit takes effect.
    EnvGuard g("VELMOR_MAX_HEAVY_CELLS", r.limit);
    auto got = d.prepare(box, r.allow);
    EXPECT_EQ(got.has_value(), r.passes) << r.limit << " " << r.allow;
    if (!got) {
      // The message is compared whole, so its cell count, level count and domain name are pinned
      // along with the advice.
      EXPECT_EQ(got.error().message(),
                "Refusing heavy ECAPE/severe compute on 56 cells \u00d7 9 levels for domain tiny_box. Use a smaller "
                "region or pass --allow-large-heavy-domain.");
    }
  }
  // The whole grid counts its own cells.
  EnvGuard g("VELMOR_MAX_HEAVY_CELLS", "319");
  // An extent larger than the grid yields all 320 cells, one over the limit of 319. The limit
  // therefore also holds when nothing is cropped.
  EXPECT_FALSE(d.prepare({-1, 30, -1, 30}));
}

// A ratio is NaN unless both numbers are finite and the divisor is at least 100. 50 / 99.9 is
// refused, while 50 / 100 gives 0.5 and 250 / 1000 gives 0.25.
TEST(HeavyRatio, DividesFromOneHundredJoulesOnly) {
  const double inf = std::numeric_limits<double>::infinity();
  // Has one entry more than the divisors. The result takes the divisors' length, so the trailing 7
  // is ignored.
  const std::vector<double> num = {50, 50, 250, inf, kNaN, 80, 10, 7};
  const std::vector<double> den = {99.9, 100, 1000, 500, 500, kNaN, -inf};
  const std::vector<double> got = ecape_cape_ratio(num, den);
  ASSERT_EQ(got.size(), den.size());
  EXPECT_TRUE(std::isnan(got[0]));
  EXPECT_EQ(got[1], 0.5);
  EXPECT_EQ(got[2], 0.25);
  // Covers an infinite and a NaN numerator, then a NaN and an infinite divisor. Plain division
  // would give infinity for the first of them.
  for (std::size_t i = 3; i < got.size(); ++i) EXPECT_TRUE(std::isnan(got[i])) << i;
}

// The heavy fields of a small hour with one column that cannot be lifted.
struct Hour {
  // Cell 13 is column 5 of row 1, as 13 = 1 * 8 + 5. The volumes store one whole level of n cells
  // after another, so the same column on level k is at k * n + 13.
  static constexpr std::size_t nx = 8, ny = 6, n = nx * ny, failed = 13;
  SurfaceFields surface = test::surface_bundle(nx, ny);
  PressureFields pressure = test::pressure_bundle(nx, ny);
  Hour() {
    surface.t2_k[failed] = kNaN;
    for (std::size_t k = 0; k < pressure.pressure_levels_hpa.size(); ++k)
      pressure.temperature_c_3d[k * n + failed] = kNaN;
  }
  // Runs both stages on the present state of the members, so a test can add native CAPE grids
  // between two calls. gtest's ASSERT macros cannot be used in a function that returns a value, so
  // a failed computation yields an empty vector and the callers' size assertions stop the test.
  std::vector<ComputedField> compute() const {
    auto h = height_agl_volume(surface, pressure, false);
    EXPECT_TRUE(h);
    auto f = compute_heavy_ecape_fields(surface, pressure, *h);
    EXPECT_TRUE(f) << (f ? "" : f.error().message());
    return f ? *f : std::vector<ComputedField>{};
  }
};

TEST(HeavyCompute, ThirteenFieldsInTableOrderSixteenWithNativeCape) {
  Hour hour;
  const std::vector<ComputedField> f = hour.compute();
  // This order is a contract: the tests below pick fields by these positions, for instance 0 to 2
  // for the three ECAPEs and 9 to 12 for the composites.
  const std::pair<K, const char*> order[] = {{K::SbEcape, "J/kg"},
                                             {K::MlEcape, "J/kg"},
                                             {K::MuEcape, "J/kg"},
                                             {K::SbEcapeDerivedCapeRatio, "ratio"},
                                             {K::MlEcapeDerivedCapeRatio, "ratio"},
                                             {K::MuEcapeDerivedCapeRatio, "ratio"},
                                             {K::SbNcape, "J/kg"},
                                             {K::SbEcin, "J/kg"},
                                             {K::MlEcin, "J/kg"},
                                             {K::EcapeScpExp, "dimensionless"},
                                             {K::EcapeEhi01KmExp, "dimensionless"},
                                             {K::EcapeEhi03KmExp, "dimensionless"},
                                             {K::EcapeStpExp, "dimensionless"}};
  // Guards the indexing in the loop below.
  ASSERT_EQ(f.size(), 13u);
  for (std::size_t i = 0; i < 13; ++i) {
    EXPECT_EQ(f[i].kind, order[i].first) << i;
    EXPECT_EQ(f[i].units, order[i].second) << i;
    EXPECT_EQ(f[i].values.size(), Hour::n);
    // Holds only when neither the name nor the title is set; the name comes from the kind, as the
    // next check shows.
    EXPECT_FALSE(f[i].name || f[i].title);
  }
  EXPECT_EQ(severe_field_name(f[12].kind), "ecape_stp");

  // Only the mixed-layer native grid: one ratio field; all three: the last three in order.
  hour.surface.mlcape_jkg = std::vector<double>(Hour::n, 100.0);
  // A native ratio field is added only for a native CAPE grid that is present, so one grid makes
  // 14 fields. The value 100.0 is the smallest divisor accepted.
  auto one = hour.compute();
  ASSERT_EQ(one.size(), 14u);
  EXPECT_EQ(one[13].kind, K::MlEcapeNativeCapeRatio);
  EXPECT_EQ(one[13].values[0], one[1].values[0] / 100.0);
  // 99.9 lies just under the divisor floor. The field still appears, but holds NaN: the grid's
  // presence decides on the field, its values only on the cells.
  hour.surface.sbcape_jkg = std::vector<double>(Hour::n, 99.9);
  hour.surface.mucape_jkg = std::vector<double>(Hour::n, 2000.0);
  auto all = hour.compute();
  ASSERT_EQ(all.size(), 16u);
  // With all three grids the surface-based ratio comes first, which moves the mixed-layer one from
  // 13 to 14. Its position depends on the grids present, so look at the kind, not the index.
  EXPECT_EQ(all[13].kind, K::SbEcapeNativeCapeRatio);
  EXPECT_EQ(all[14].kind, K::MlEcapeNativeCapeRatio);
  EXPECT_EQ(all[15].kind, K::MuEcapeNativeCapeRatio);
  EXPECT_TRUE(std::isnan(all[13].values[0]));
  EXPECT_EQ(all[15].values[0], all[2].values[0] / 2000.0);
}

TEST(HeavyCompute, AFailedColumnIsNaNInEveryField) {
  Hour hour;
  // Native CAPE is valid in the failed column too, so a NaN in the native ratios can only come
  // from the failed ECAPE.
  hour.surface.sbcape_jkg = hour.surface.mlcape_jkg = hour.surface.mucape_jkg = std::vector<double>(Hour::n, 1500.0);
  const std::vector<ComputedField> f = hour.compute();
  ASSERT_EQ(f.size(), 16u);
  for (const ComputedField& field : f) {
    EXPECT_TRUE(std::isnan(field.values[Hour::failed])) << severe_field_name(field.kind);
    // The neighbouring cell shows that the failure stays in its own column. The derived ratios are
    // exempt because a small derived CAPE makes them NaN even where the lifting worked.
    EXPECT_TRUE(std::isfinite(field.values[Hour::failed + 1]) || field.kind == K::SbEcapeDerivedCapeRatio ||
                field.kind == K::MlEcapeDerivedCapeRatio || field.kind == K::MuEcapeDerivedCapeRatio)
        << severe_field_name(field.kind);
  }
}

// The composites and ratios against numpy's closed forms of the same ECAPE, CAPE, CIN, LCL,
// helicity and shear grids.
TEST(HeavyCompute, CompositesAndRatiosMatchNumpyClosedForms) {
  Hour hour;
  const std::vector<ComputedField> f = hour.compute();
  // No native CAPE grid is set here, so the 13 fixed fields are all there is.
  ASSERT_EQ(f.size(), 13u);
  auto h = height_agl_volume(hour.surface, hour.pressure, false);
  const calc::VolumeInputs vol{h->pressure_levels_pa,
                               hour.pressure.temperature_c_3d,
                               hour.pressure.qvapor_kgkg_3d,
                               h->height_agl_m_3d,
                               hour.pressure.u_ms_3d,
                               hour.pressure.v_ms_3d,
                               h->vol_nz};
  const SurfaceFields& s = hour.surface;
  const calc::SurfaceInputs sfc{s.psfc_pa, s.t2_k, s.q2_kgkg, s.u10_ms, s.v10_ms};
  // Runs the calculation layer directly to get the CAPE and CIN grids that the product fields do
  // not expose.
  auto e = calc::check_and_run_ecape_volume(Hour::nx, Hour::ny, vol, sfc, {});
  ASSERT_TRUE(e);
  // Needed only for the mixed-layer LCL height, the eighth grid handed to numpy.
  auto ml = calc::compute_cape_cin(Hour::nx, Hour::ny, vol, sfc, "ml", std::nullopt);
  ASSERT_TRUE(ml);
  const auto kin = calc::wind::srh_and_shear_grid(hour.pressure.u_ms_3d, hour.pressure.v_ms_3d, h->height_agl_m_3d,
                                                  Hour::nx, Hour::ny, h->vol_nz);
  // The file has no header, so this order alone tells the script which grid is which. Eleven grids
  // of 48 doubles are written one after the other, 4224 bytes.
  const std::vector<const std::vector<double>*> inputs = {
      &e->surface_based.ecape, &e->mixed_layer.ecape,  &e->most_unstable.ecape, &e->surface_based.cape,
      &e->mixed_layer.cape,    &e->most_unstable.cape, &e->mixed_layer.cin,     &ml->lcl_height_m,
      &kin.srh_0_1km_m2s2,     &kin.srh_0_3km_m2s2,    &kin.shear_0_6km_ms};
  // The process id keeps test processes running side by side out of each other's files.
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_heavy_numpy_{}", ::getpid());
  fs::create_directories(dir);
  {
    // The enclosing block closes the stream, which flushes it before the script opens the file.
    std::ofstream out(dir / "in.f64", std::ios::binary);
    for (const auto* g : inputs) out.write(reinterpret_cast<const char*>(g->data()), std::streamsize(g->size() * 8));
  }
  const std::string cmd =
      fmt::format("python3 '{}/tests/fixtures/products/heavy_composites_numpy.py' '{}' '{}' {}", VELMOR_SOURCE_DIR,
                  (dir / "in.f64").string(), (dir / "out.f64").string(), Hour::n);
  // A script that cannot run or exits with an error ends the test here, before its output is read.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(dir / "out.f64", std::ios::binary);
  std::vector<double> want(7 * Hour::n);
  in.read(reinterpret_cast<char*>(want.data()), std::streamsize(want.size() * 8));
  fs::remove_all(dir);
  // numpy's rows: scp, ehi 0-1, ehi 0-3, stp, the three derived ratios.
  const std::size_t ours[] = {9, 10, 11, 12, 3, 4, 5};
  std::size_t nonzero = 0;
  for (std::size_t r = 0; r < 7; ++r) {
    for (std::size_t c = 0; c < Hour::n; ++c) {
      // The failed column must be NaN whatever numpy's form gives for it.
      const double w = c == Hour::failed ? kNaN : want[r * Hour::n + c];
      const double g = f[ours[r]].values[c];
      if (std::isnan(w)) {
        EXPECT_TRUE(std::isnan(g)) << r << " " << c;
      } else {
        // The tolerance is absolute up to a magnitude of 1 and relative above it: 1e-12 for 0.3,
        // but 2e-9 for 2000.
        EXPECT_NEAR(g, w, 1e-12 * std::max(1.0, std::abs(w))) << r << " " << c;
        nonzero += w != 0.0;
      }
    }
  }
  // More than 240 of the 336 compared values must be non-zero. Without this, two sides that are
  // zero everywhere would agree and prove nothing.
  EXPECT_GT(nonzero, 5 * Hour::n);  // the forms are exercised, not all zero
}

// Sampled cells of the heavy fields equal the single-column ECAPE of that cell's sounding (the
// column function is itself held to ecape-parcel by the calculation tests).
TEST(HeavyCompute, SampledCellsEqualTheColumnFunction) {
  Hour hour;
  const std::vector<ComputedField> f = hour.compute();
  ASSERT_EQ(f.size(), 13u);
  auto h = height_agl_volume(hour.surface, hour.pressure, false);
  const SurfaceFields& s = hour.surface;
  const PressureFields& p = hour.pressure;
  // Both ends of the first row, an inner cell and the last cell, none of them the failed column
  // 13.
  for (std::size_t c : {std::size_t{0}, std::size_t{7}, std::size_t{30}, Hour::n - 1}) {
    SCOPED_TRACE(c);
    calc::wind::SoundingColumns col;
    // Dewpoint in kelvin, from a pressure given in Pa and converted to hPa for the call. A NaN or
    // a dewpoint above the temperature becomes the temperature itself, so 291 K in air of 290 K
    // counts as 290 K.
    const auto td = [](double p_pa, double w, double t_k) {
      const double d = calc::dewpoint_from_mixing_ratio(p_pa / 100.0, w, 1e-10) + 273.15;
      return std::isnan(d) || d > t_k ? t_k : d;
    };
    // The surface goes in first at height 0, and the pressure levels follow above it.
    calc::wind::push_valid_level(col, s.psfc_pa[c], 0.0, s.t2_k[c], td(s.psfc_pa[c], s.q2_kgkg[c], s.t2_k[c]),
                                 s.u10_ms[c], s.v10_ms[c]);
    for (std::size_t k = 0; k < h->vol_nz; ++k) {
      const std::size_t at = k * Hour::n + c;
      const double pk = h->pressure_levels_pa[k], tk = p.temperature_c_3d[at] + 273.15;
      calc::wind::push_valid_level(col, pk, h->height_agl_m_3d[at], tk, td(pk, p.qvapor_kgkg_3d[at], tk), p.u_ms_3d[at],
                                   p.v_ms_3d[at]);
    }
    // The storm motion is worked out once from the whole sounding and then passed in as
    // user-defined, so the three parcel types share the same vector.
    const auto [su, sv] =
        calc::wind::resolve_storm_motion(col.pressure_pa, col.height_m, col.u_ms, col.v_ms,
                                         calc::StormMotionType::RightMoving, std::nullopt, std::nullopt);
    calc::EcapeOptions o;
    o.mixed_layer_depth_pa = 10000.0;
    o.inflow_bottom_m = 0.0;
    o.inflow_top_m = 1000.0;
    o.storm_u = su;
    o.storm_v = sv;
    o.storm_motion_type = calc::StormMotionType::UserDefined;
    // Pairs each parcel type with the position of its ECAPE field in the table.
    const std::pair<calc::EcapeParcelType, std::size_t> kinds[] = {{calc::EcapeParcelType::SurfaceBased, 0},
                                                                   {calc::EcapeParcelType::MixedLayer, 1},
                                                                   {calc::EcapeParcelType::MostUnstable, 2}};
    for (auto [type, field] : kinds) {
      o.parcel_type = type;
      auto r =
          calc::ecape_column(col.height_m, col.pressure_pa, col.temperature_k, col.dewpoint_k, col.u_ms, col.v_ms, o);
      ASSERT_TRUE(r);
      // Exact equality, not a tolerance: the gridded path has to feed the column function the very
      // same numbers. A change in clamping, units or level order shows up here.
      EXPECT_EQ(f[field].values[c], r->ecape);
      // Fields 6 and 7 exist for the surface-based parcel, so they are compared only in that pass.
      if (type == calc::EcapeParcelType::SurfaceBased) {
        EXPECT_EQ(f[6].values[c], r->ncape);
        EXPECT_EQ(f[7].values[c], r->cin);
        // Keeps the equality from being met by two zeros.
        EXPECT_GT(r->ecape, 100.0);
      }
    }
  }
}

}  // namespace
}  // namespace velmor::products
