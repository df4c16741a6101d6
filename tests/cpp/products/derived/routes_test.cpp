/*
 * Checks how native_thermo_routes sorts requested recipes into native routes, ordinary compute,
 * the heavy path and blockers, and how recognised_wrf_dataset reads dataset names. The third
 * argument picks the mode: with false (canonical) a recipe without a route is computed, with true
 * (fastest) it becomes a blocker. The fourth can name a WRF dataset, which may take a native route
 * away. Comparisons of whole lists pin order as well as content.
 */
#include "velmor/products/thermo_native/routes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmor::products {
namespace {

using core::ModelId;
using R = DerivedRecipe;
using Rs = std::vector<R>;

std::vector<std::string> slugs(const std::vector<RecipeBlocker>& b) {
  std::vector<std::string> out;
  for (const auto& x : b) out.push_back(x.recipe_slug);
  return out;
}

TEST(NativeThermoRoutes, CanonicalModeComputesEverythingButExactGfsAndWrfRoutes) {
  const Rs hrrr_list = {R::Sbcape, R::Mucape};
  const NativeThermoPlan hrrr = native_thermo_routes(ModelId::Hrrr, hrrr_list, false, std::nullopt);
  // HRRR does have a native route for Sbcape, as the fastest-mode test shows, yet canonical mode
  // leaves it unused and computes both recipes.
  EXPECT_EQ(hrrr.compute, hrrr_list);
  EXPECT_EQ(hrrr.accepted, hrrr_list);
  EXPECT_TRUE(hrrr.routes.empty());
  EXPECT_TRUE(hrrr.blockers.empty());

  const NativeThermoPlan gfs =
      native_thermo_routes(ModelId::Gfs, Rs{R::Sbcape, R::Mlcape, R::LiftedIndex}, false, std::nullopt);
  // Mlcape alone is computed and takes no slot in routes, so LiftedIndex, third in the request, is
  // routes[1].
  EXPECT_EQ(gfs.compute, Rs{R::Mlcape});
  ASSERT_EQ(gfs.routes.size(), 2u);
  EXPECT_EQ(gfs.routes[0].recipe, R::Sbcape);
  EXPECT_EQ(gfs.routes[1].recipe, R::LiftedIndex);
  EXPECT_EQ(gfs.routes[1].native_source, NativeThermoSource(NativeGribCandidateSource{NativeThermoKind::LiftedIndex}));
  EXPECT_EQ(gfs.routes[1].native_fetch_product, "pgrb2.0p25");
  EXPECT_EQ(gfs.accepted, (Rs{R::Sbcape, R::Mlcape, R::LiftedIndex}));

  const NativeThermoPlan wrf =
      native_thermo_routes(ModelId::WrfGdex, Rs{R::Sbcape, R::LiftedIndex, R::BulkShear06km}, false, std::nullopt);
  // LiftedIndex is computed here but routed for GFS above: the choice depends on the model as well
  // as the recipe.
  EXPECT_EQ(wrf.compute, Rs{R::LiftedIndex});
  ASSERT_EQ(wrf.routes.size(), 2u);
  EXPECT_EQ(wrf.routes[0].native_source, NativeThermoSource(NativeWrfVariable{"SBCAPE"}));
  EXPECT_EQ(wrf.routes[0].native_fetch_product, "d612005-hist2d");
  EXPECT_TRUE(wrf.routes[0].auto_eligible);
  EXPECT_EQ(wrf.routes[1].native_source, NativeThermoSource(NativeWrfVectorMagnitude{"USHR6", "VSHR6", 1.9438445}));
  EXPECT_EQ(wrf.routes[1].route, SourceRoute::NativeExact);
}

TEST(NativeThermoRoutes, FastestModeRoutesCandidatesAndBlocksTheRest) {
  const NativeThermoPlan hrrr =
      native_thermo_routes(ModelId::Hrrr, Rs{R::Sbcape, R::Mucape, R::Vpd2m}, true, std::nullopt);
  ASSERT_EQ(hrrr.routes.size(), 2u);
  EXPECT_EQ(hrrr.routes[0].route, SourceRoute::NativeExact);
  EXPECT_TRUE(hrrr.routes[0].auto_eligible);
  EXPECT_EQ(hrrr.routes[0].native_fetch_product, "sfc");
  // A proxy is used in fastest mode even though it is not auto_eligible, so that flag alone does
  // not decide whether a route is taken here.
  EXPECT_EQ(hrrr.routes[1].route, SourceRoute::NativeProxy);
  EXPECT_EQ(hrrr.routes[1].native_label, "255-0 mb CAPE");
  EXPECT_FALSE(hrrr.routes[1].auto_eligible);
  ASSERT_EQ(hrrr.blockers.size(), 1u);
  EXPECT_EQ(hrrr.blockers[0].recipe_slug, "vpd_2m");
  EXPECT_EQ(hrrr.blockers[0].reason,
            "recipe 'vpd_2m' has no fast native/cheap route; fastest mode will not fall back to canonical-derived "
            "compute");
  EXPECT_EQ(hrrr.blockers[0].route, SourceRoute::BlockedNoFastRoute);
  // The blocked Vpd2m must not slip into compute, nor into accepted, which lists just the two
  // routed recipes.
  EXPECT_TRUE(hrrr.compute.empty());
  EXPECT_EQ(hrrr.accepted, (Rs{R::Sbcape, R::Mucape}));

  EXPECT_EQ(slugs(native_thermo_routes(ModelId::Gfs, Rs{R::Sblcl}, true, std::nullopt).blockers),
            std::vector<std::string>{"sblcl"});
  const NativeThermoPlan ec = native_thermo_routes(ModelId::EcmwfOpenData, Rs{R::Mucape, R::Sbcape}, true, {});
  ASSERT_EQ(ec.routes.size(), 1u);
  EXPECT_EQ(ec.routes[0].native_fetch_product, "oper");
  EXPECT_FALSE(native_thermo_candidate(ModelId::EcmwfOpenData, NativeThermoKind::MostUnstableCape)->surface_value_pa);
  EXPECT_EQ(slugs(ec.blockers), std::vector<std::string>{"sbcape"});
  const NativeThermoPlan rrfs = native_thermo_routes(ModelId::RrfsA, Rs{R::Sblcl}, true, std::nullopt);
  ASSERT_EQ(rrfs.routes.size(), 1u);
  EXPECT_EQ(rrfs.routes[0].native_label, "cloud-base height");
  EXPECT_EQ(rrfs.routes[0].native_fetch_product, "nat-na");
  EXPECT_EQ(rrfs.routes[0].route, SourceRoute::NativeProxy);
}

TEST(NativeThermoRoutes, EcapeWrfDatasetsAndEmptyLists) {
  for (ModelId m : {ModelId::Hrrr, ModelId::Nam}) {
    const NativeThermoPlan fast = native_thermo_routes(m, Rs{R::Sbecape}, true, std::nullopt);
    ASSERT_EQ(fast.blockers.size(), 1u);
    EXPECT_EQ(fast.blockers[0].reason,
              "recipe 'sbecape' uses the cropped heavy ECAPE path; fastest mode will not fall back to "
              "canonical-derived compute");
    // Canonical mode accepts the recipe but files it under heavy, not compute, so code that reads
    // compute alone would miss it.
    const NativeThermoPlan canon = native_thermo_routes(m, Rs{R::Sbecape}, false, std::nullopt);
    EXPECT_EQ(canon.heavy, Rs{R::Sbecape});
    EXPECT_EQ(canon.accepted, Rs{R::Sbecape});
    EXPECT_TRUE(canon.compute.empty());
  }
  // With no dataset named, WrfGdex served Sbcape from d612005-hist2d. Naming the hist3d dataset
  // removes that route, so canonical mode computes the recipe and fastest mode, next, blocks it.
  const NativeThermoPlan hist3d =
      native_thermo_routes(ModelId::WrfGdex, Rs{R::Sbcape, R::Srh01km}, false, std::string_view("d612005-hist3d"));
  EXPECT_EQ(hist3d.compute, (Rs{R::Sbcape, R::Srh01km}));
  EXPECT_EQ(
      native_thermo_routes(ModelId::WrfGdex, Rs{R::Sbcape}, true, std::string_view("d612005-hist3d")).blockers.size(),
      1u);
  struct Dataset {
    const char* text;
    const char* recognised;
  };
  // Upper case and underscores are normalised, so D612005_FUTURE2D reads as d612005-future2d. The
  // nulls are near misses: d612005-d2 and d612005-d012 end in one and three digits where d1-d02
  // has two; the others lack the leading digits, the leading d or the hyphen.
  for (const Dataset& d :
       {Dataset{"D612005_FUTURE2D", "d612005-future2d"}, Dataset{"d1-d02", "d1-d02"}, Dataset{"d612005-d2", nullptr},
        Dataset{"d-hist2d", nullptr}, Dataset{"x612005-hist2d", nullptr}, Dataset{"d612005hist2d", nullptr},
        Dataset{"d612005-d012", nullptr}}) {
    SCOPED_TRACE(d.text);
    const auto r = recognised_wrf_dataset(std::string_view(d.text));
    EXPECT_EQ(r.has_value(), d.recognised != nullptr);
    if (r && d.recognised) {
      EXPECT_EQ(*r, d.recognised);
    }
  }
  // An empty request is no error: even fastest mode reports no blocker for it.
  const NativeThermoPlan empty = native_thermo_routes(ModelId::Gfs, Rs{}, true, std::nullopt);
  EXPECT_TRUE(empty.accepted.empty() && empty.compute.empty() && empty.heavy.empty() && empty.routes.empty() &&
              empty.blockers.empty());
  EXPECT_EQ(source_route_slug(SourceRoute::BlockedNoFastRoute), "blocked_no_fast_route");
  EXPECT_EQ(source_route_slug(SourceRoute::CanonicalDerived), "canonical_derived");
  EXPECT_EQ(source_mode_slug(SourceMode::Fastest), "fastest");
}

}  // namespace
}  // namespace velmor::products
