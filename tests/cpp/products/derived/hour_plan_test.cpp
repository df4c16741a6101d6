/*
 * Follows a derived hour from its recipes to a fetch plan, loaded bundles and the shared computed
 * fields. The first two tests need no model files: they inspect plans and fill LoadedBundles by
 * hand to provoke particular messages. The last two load an HRRR hour from a generated world and
 * run the whole path, once to check slots and report, once to compare the composites with MetPy.
 * The run, the request and the world must agree on date and cycle.
 */
#include "velmor/products/derived/hour_plan.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../../../support/model_world.hpp"
#include "bundles.hpp"

namespace velmor::products {
namespace {

using core::AnalysisKind;
using core::ModelId;
using R = DerivedRecipe;
using Rs = std::vector<R>;
using Texts = std::vector<std::string>;

ResolvedRun hrrr_run(std::optional<core::SourceId> source = core::SourceId::Aws) {
  return ResolvedRun{*core::new_cycle_spec(std::string_view("20240301"), 23), source, ModelId::Hrrr};
}

// Writes a bundle as product/kind, for example sfc/surface, so a mismatch in either part shows in
// the failed comparison.
Texts products_of(const FetchPlan& plan) {
  Texts out;
  for (const PlannedBundle& b : plan.bundles)
    out.push_back(b.product + "/" + std::string(bundle_kind_short_name(b.kind)));
  return out;
}

// Flattens the names of all bundles in plan order; a bundle with several names contributes several
// entries.
Texts names_of(const FetchPlan& plan) {
  Texts out;
  for (const PlannedBundle& b : plan.bundles) {
    for (const std::string& n : bundle_family_names(b)) out.push_back(n);
  }
  return out;
}

// Date and cycle match hrrr_run(); the forecast hour must also match the plan, as surface-only
// preparation looks for a bundle planned for that hour.
DerivedBatchRequest request(SourceMode mode = SourceMode::Canonical, std::uint16_t forecast_hour = 0) {
  DerivedBatchFields f;
  f.date_yyyymmdd = "20240301";
  f.cycle_hour = 23;
  f.domain_slug = "conus";
  f.source_mode = mode;
  f.forecast_hour = forecast_hour;
  return *DerivedBatchRequest::make(f);
}

TEST(DerivedHourPlan, PlansOnlyTheBundlesTheRecipesNeed) {
  const FetchPlan hour = build_hour_fetch_plan(hrrr_run(), 0, std::nullopt, std::nullopt);
  EXPECT_EQ(products_of(hour), (Texts{"sfc/surface", "prs/pressure"}));
  EXPECT_EQ(names_of(hour), (Texts{"sfc", "prs"}));

  EXPECT_EQ(products_of(plan_derived_fetches(hrrr_run(), 0, std::nullopt, std::nullopt, true, true, {})),
            products_of(hour));
  // The first flag asks for the pressure bundle and the second says that something is left to
  // compute; false and true therefore plan the surface bundle alone.
  const FetchPlan surface = plan_derived_fetches(hrrr_run(), 0, std::nullopt, std::nullopt, false, true, {});
  EXPECT_EQ(products_of(surface), Texts{"sfc/surface"});
  EXPECT_EQ(names_of(surface), Texts{"sfc"});
  // GFS takes its surface fields from another product, but the bundle keeps the name sfc.
  const FetchPlan gfs_surface = plan_derived_fetches({hrrr_run().cycle, core::SourceId::Aws, ModelId::Gfs}, 6,
                                                     std::nullopt, std::nullopt, false, true, {});
  EXPECT_EQ(products_of(gfs_surface), Texts{"pgrb2.0p25/surface"});
  EXPECT_EQ(names_of(gfs_surface), Texts{"sfc"});

  // Fastest mode with every recipe routed: the two HRRR routes share one native bundle.
  const NativeThermoPlan routed = native_thermo_routes(ModelId::Hrrr, Rs{R::Sbcape, R::Mucape}, true, std::nullopt);
  // The plan below passes false for both flags, which is right only while no recipe is left to
  // compute.
  ASSERT_TRUE(routed.compute.empty());
  const FetchPlan native = plan_derived_fetches(hrrr_run(), 0, std::nullopt, std::nullopt, false, false, routed.routes);
  EXPECT_EQ(products_of(native), Texts{"sfc/native"});
  EXPECT_EQ(names_of(native), Texts{"thermo-native:sfc"});
  // The outer result is a success and the inner optional is empty: with both recipes routed there
  // is nothing to prepare, so even empty bundles are no error.
  EXPECT_FALSE(
      prepare_derived_shared(request(SourceMode::Fastest), Rs{R::Sbcape, R::Mucape}, LoadedBundles{})->has_value());
}

TEST(DerivedHourPlan, PairClausesNameWhatIsMissingOfEachKind) {
  LoadedBundles loaded;
  loaded.plan = build_hour_fetch_plan(hrrr_run(), 0, std::nullopt, std::nullopt);
  loaded.forecast_hour = 0;
  // Both references point into loaded.plan.bundles, so the plan must not change while they are in
  // use. The surface bundle comes first, then pressure.
  const PlannedBundle& sb = loaded.plan.bundles[0];
  const PlannedBundle& pb = loaded.plan.bundles[1];
  // Fetches are stored under the fetch key, decoded fields and errors under the bundle key. This
  // gives a surface side that is fetched and decoded beside a pressure side that failed.
  loaded.fetched[fetch_key_of(sb.key)] = FetchedBundle{};
  loaded.surface_bundles[sb.key].fields = test::surface_bundle(2, 2);
  loaded.bundle_errors[pb.key] = "boom";
  // Both sides get a clause even though just the pressure bundle failed; the two flags tell the
  // real state of the surface side.
  const std::string pair =
      "surface bundle missing decoded payload (fetched=true, decoded=true, fetch_key=sfc); pressure bundle failed: "
      "boom";
  EXPECT_EQ(surface_pressure_pair(loaded).error(), pair);
  EXPECT_EQ(prepare_derived_shared(request(), Rs{R::Sbcape}, loaded).error().message(),
            "derived surface/pressure pair unavailable: " + pair);
  EXPECT_EQ(lookup_bundle_error(loaded, pb), "boom");
  EXPECT_EQ(lookup_bundle_fetch(loaded, pb), nullptr);
  EXPECT_NE(lookup_bundle_fetch(loaded, sb), nullptr);
  // A load report needs the fetches of both bundles, and pressure has none here.
  EXPECT_EQ(shared_load_report(loaded, sb, pb).error(), "loader missing pressure fetch for severe report");

  LoadedBundles six;
  // Only a surface bundle is planned, for hour 6, and nothing is loaded. The pair error thus
  // distinguishes a bundle planned but not loaded from one not planned at all.
  FetchPlanBuilder b{hrrr_run().cycle, 6, core::SourceId::Aws, ModelId::Hrrr, {}};
  plan_bundle_fetch(b, {std::nullopt, 6, AnalysisKind::SurfaceAnalysis}, "sfc");
  six.plan = finish_fetch_plan(std::move(b));
  six.forecast_hour = 6;
  EXPECT_EQ(surface_pressure_pair(six).error(),
            "surface bundle missing decoded payload (fetched=false, decoded=false, fetch_key=sfc); pressure bundle "
            "not planned for f006");
  EXPECT_EQ(prepare_derived_shared(request(SourceMode::Canonical, 6), Rs{R::Vpd2m}, six).error().message(),
            "derived surface-only shared prepare missing decoded surface bundle");
  // Asking for hour 5 against a plan for hour 6 finds no planned bundle, a different message from
  // one that is planned but not decoded.
  EXPECT_EQ(prepare_derived_shared(request(SourceMode::Canonical, 5), Rs{R::Vpd2m}, six).error().message(),
            "derived surface-only shared prepare missing planned surface bundle");
  // Decoded fields alone are enough for a surface-only recipe: no fetch entry is added, and the
  // result carries no load report.
  six.surface_bundles[six.plan.bundles[0].key].fields = test::surface_bundle(3, 2);
  const auto surface_only = prepare_derived_shared(request(SourceMode::Canonical, 6), Rs{R::Vpd2m}, six);
  ASSERT_TRUE(surface_only.has_value() && surface_only->has_value());
  EXPECT_FALSE((*surface_only)->load_report.has_value());
  EXPECT_EQ((*surface_only)->fields.present(), std::vector<DerivedOutput>{DerivedOutput::Vpd2mHpa});
  EXPECT_EQ((*surface_only)->grid.nx(), 3u);
}

struct HrrrHourWorld {
  static constexpr const char* name = "derived_hour";
  static std::vector<std::string> runs() { return {"hrrr:20240301:23:0:aws:full"}; }
};

class DerivedHourWorld : public velmor::testing::ModelWorldSuite<HrrrHourWorld> {
 protected:
  // The cache directory carries the test's name, so tests do not share decoded files. The
  // expectation below that the surface decode was no cache hit relies on this.
  LoadOptions options() const {
    LoadOptions o;
    o.cache_root =
        world_->root() / ("cache_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    return o;
  }
};

// An HRRR hour of real model files is planned, loaded and computed once into the shared
// fields, with exactly the slots its recipes need.
TEST_F(DerivedHourWorld, AnHrrrHourIsPlannedLoadedAndComputedOnce) {
  const Rs recipes = {R::StpFixed};
  const NativeThermoPlan routes = native_thermo_routes(ModelId::Hrrr, recipes, false, std::nullopt);
  // Both flags are derived from the recipes left after routing, so the plan cannot ask for bundles
  // that native routes have made needless.
  const FetchPlan plan =
      plan_derived_fetches(hrrr_run(), 0, std::nullopt, std::nullopt, derived_recipe_requirements(routes.compute),
                           !routes.compute.empty(), routes.routes);
  EXPECT_EQ(products_of(plan), (Texts{"sfc/surface", "prs/pressure"}));
  const LoadedBundles loaded = load_planned_bundles(plan, options());
  // The message reads the first error, which exists whenever the assertion fails; on success it is
  // not evaluated.
  ASSERT_TRUE(loaded.bundle_errors.empty()) << loaded.bundle_errors.begin()->second;
  const auto shared = prepare_derived_shared(request(), recipes, loaded);
  ASSERT_TRUE(shared.has_value()) << shared.error().message();
  ASSERT_TRUE(shared->has_value());
  // Two dereferences: one for the result of the call, one for the optional inside it, both
  // asserted above.
  const SharedDerivedInputs& s = **shared;
  using O = DerivedOutput;
  EXPECT_EQ(s.fields.present(),
            (std::vector<O>{O::SbcapeJkg, O::SbcinJkg, O::SblclM, O::Shear06kmKt, O::Srh01kmM2s2, O::StpFixed}));
  EXPECT_EQ(s.grid.nx(), 48u);
  EXPECT_EQ(s.grid.ny(), 32u);
  EXPECT_TRUE(s.projection.has_value());
  ASSERT_TRUE(s.load_report.has_value());
  EXPECT_TRUE(s.load_report->fetch_surface_ms == 0 && s.load_report->fetch_pressure_ms == 0);
  EXPECT_EQ(s.load_report->surface_fetch.fetched_product, "sfc");
  EXPECT_EQ(s.load_report->pressure_fetch.fetched_product, "prs");
  EXPECT_FALSE(s.load_report->decode_surface_cache_hit);
  // Written as v >= 0.0 so that a NaN fails as well as a negative value.
  for (double v : *s.fields[O::SbcapeJkg]) EXPECT_TRUE(v >= 0.0) << v;

  // A 2 m list plans the surface bundle alone and prepares without a load report.
  const FetchPlan surface = plan_derived_fetches(hrrr_run(), 0, std::nullopt, std::nullopt, false, true, {});
  const auto two_metre = prepare_derived_shared(request(), Rs{R::Wetbulb2m}, load_planned_bundles(surface, options()));
  ASSERT_TRUE(two_metre.has_value()) << two_metre.error().message();
  EXPECT_FALSE((*two_metre)->load_report.has_value());
  EXPECT_EQ((*two_metre)->fields.present(), std::vector<O>{O::Wetbulb2mC});
}

// The composites of the hour against MetPy's significant_tornado and supercell_composite, fed
// the hour's own intermediate grids: the right grid in the right unit reaches each formula.
TEST_F(DerivedHourWorld, CompositesOfTheHourAgreeWithMetPy) {
  using O = DerivedOutput;
  const Rs recipes = {R::StpFixed, R::ScpMu03km06kmProxy};
  const LoadedBundles loaded =
      load_planned_bundles(build_hour_fetch_plan(hrrr_run(), 0, std::nullopt, std::nullopt), options());
  const auto shared = prepare_derived_shared(request(), recipes, loaded);
  ASSERT_TRUE(shared.has_value() && shared->has_value());
  const DerivedComputedFields& f = (*shared)->fields;
  const std::filesystem::path in = world_->root() / "composites.txt";
  {
    std::ofstream out(in);
    out.precision(17);
    // The order of these rows must match the names the script unpacks from loadtxt; swapping two
    // would feed a formula the wrong grid.
    for (O o : {O::SbcapeJkg, O::SblclM, O::Srh01kmM2s2, O::Shear06kmKt, O::MucapeJkg, O::Srh03kmM2s2}) {
      for (double v : *f[o]) out << v << ' ';
      out << '\n';
    }
  }
  // Shear is stored in knots and divided back to m/s, so 38.87689 becomes 20. The output is all
  // STP values followed by all SCP values, which is why the SCP of cell c is read from peer[n +
  // c].
  const std::string script =
      "python3 -c '\n"
      "import sys, numpy as np, metpy.calc as mc\n"
      "from metpy.units import units\n"
      "cape, lcl, srh1, shr, mucape, srh3 = np.loadtxt(sys.argv[1])\n"
      "shr = shr / 1.9438445 * units(\"m/s\")\n"
      "j = units(\"J/kg\"); h = units(\"m^2/s^2\")\n"
      "stp = mc.significant_tornado(cape * j, lcl * units.m, srh1 * h, shr)\n"
      "scp = mc.supercell_composite(mucape * j, srh3 * h, shr)\n"
      "print(\" \".join(repr(float(x)) for x in np.concatenate([np.ravel(stp.m), np.ravel(scp.m)])))\n"
      "' '" +
      in.string() + "' 2>/dev/null";
  std::FILE* pipe = ::popen(script.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<double> peer;
  double x;
  while (std::fscanf(pipe, "%lf", &x) == 1) peer.push_back(x);
  ::pclose(pipe);
  if (peer.empty()) GTEST_SKIP() << "MetPy is not installed";
  const std::size_t n = f[O::StpFixed]->size();
  ASSERT_EQ(peer.size(), 2 * n);
  // Guards against an empty comparison, since cells with negative inputs are skipped. On 48 by 32
  // cells, n is 1536 and more than 153 must have been compared for STP.
  std::size_t compared = 0;
  for (std::size_t c = 0; c < n; ++c) {
    // MetPy keeps the sign of a negative helicity or CAPE where the fixed-layer forms floor it.
    if ((*f[O::Srh01kmM2s2])[c] >= 0 && (*f[O::SbcapeJkg])[c] >= 0) {
      // The absolute part of the bound covers values at zero, the relative part larger ones: for 5
      // the tolerance is 6e-9.
      EXPECT_NEAR((*f[O::StpFixed])[c], peer[c], 1e-9 + 1e-9 * std::abs(peer[c])) << c;
      ++compared;
    }
    if ((*f[O::Srh03kmM2s2])[c] >= 0 && (*f[O::MucapeJkg])[c] >= 0) {
      EXPECT_NEAR((*f[O::ScpMu03km06kmProxy])[c], peer[n + c], 1e-9 + 1e-9 * std::abs(peer[n + c])) << c;
    }
  }
  EXPECT_GT(compared, n / 10);
  std::size_t nonzero = 0;
  for (double v : *f[O::ScpMu03km06kmProxy]) nonzero += v != 0.0;
  EXPECT_GT(nonzero, n / 4);  // the supercell comparison is not one of zeros
}

}  // namespace
}  // namespace velmor::products
