// The single-hour surface bundle against the model-file world: fetched and decoded once, then
// answered by the decoded-payload cache; the grid of a file alone; which run a request reads.
#include "velmor/products/runtime/surface_bundle.hpp"

#include <gtest/gtest.h>

#include "../../support/model_world.hpp"
#include "velmor/products/runtime/selector_candidates.hpp"

namespace velmor::products {
namespace {

using core::ModelId;
using core::SourceId;
using Bytes = std::vector<std::uint8_t>;

struct SurfaceBundleWorld {
  static constexpr const char* name = "surface_bundle";
  static std::vector<std::string> runs() { return {"gfs:20240301:00:6:aws", "hrrr:20240301:23:0:aws"}; }
};
using SurfaceBundle = velmor::testing::ModelWorldSuite<SurfaceBundleWorld>;

TEST_F(SurfaceBundle, FetchedAndDecodedOnceThenTheDecodedPayloadAnswers) {
  const auto cache = world_->root() / "cache_bundle";
  const ResolvedRun run{{"20240301", 0}, SourceId::Aws, ModelId::Gfs};
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    auto loaded = load_surface_bundle(run, 6, std::nullopt, cache, true);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->product, "pgrb2.0p25");
    EXPECT_EQ(loaded->decoded.from_payload_cache, pass == 1);
    // The family is still fetched on the second pass; the fetch cache answers.
    EXPECT_EQ(loaded->fetched.fetched.fetch_cache_hit, pass == 1);
    EXPECT_EQ(loaded->fetched.fetch_request.variable_patterns,
              grib_selector_candidates(ModelId::Gfs, BundleKind::SurfaceAnalysis, "pgrb2.0p25"));
    EXPECT_EQ(loaded->grid.nx(), 41u);
    EXPECT_EQ(loaded->grid.ny(), 41u);
    EXPECT_EQ(loaded->run, run);
    EXPECT_EQ(loaded->model, ModelId::Gfs);
  }
  // An hour out of range ends the call before any fetch.
  auto refused = load_surface_bundle(run, 1000, std::nullopt, cache, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid forecast hour 1000");
}

TEST_F(SurfaceBundle, GridOfTheFirstMessageAlone) {
  const Bytes hrrr = world_->bytes("aws-hrrr/hrrr.20240301/conus/hrrr.t23z.wrfsfcf00.grib2");
  Bytes both = hrrr;
  const Bytes gfs = world_->bytes("aws-gfs/gfs.20240301/00/atmos/gfs.t00z.pgrb2.0p25.f006");
  both.insert(both.end(), gfs.begin(), gfs.end());
  auto first = decode_grid_geometry(both);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(std::holds_alternative<core::LambertConformalProjection>(first->projection));
  auto global = decode_grid_geometry(gfs);
  ASSERT_TRUE(global);
  EXPECT_EQ(global->nx, 41u);
  auto none = decode_grid_geometry({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "surface family GRIB had no messages");
  // An archive file holds no GRIB2 message: the parser finds none.
  const Bytes netcdf = {'C', 'D', 'F', 1, 0, 0, 0, 0, 'l', 'a', 't', 'l', 'o', 'n', 't', '2', 'm'};
  auto archive = decode_grid_geometry(netcdf);
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error().message(), "surface family GRIB had no messages");
}

TEST_F(SurfaceBundle, RunResolution) {
  // An explicit cycle is checked and taken as it is.
  auto bad = resolve_bundle_run(ModelId::Hrrr, "20240301", true, 24, 0, std::nullopt, {}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), BundleError::Kind::Core);
  auto given = resolve_bundle_run(ModelId::Hrrr, "20240301", true, 5, 0, SourceId::Aws, {}, {});
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, (ResolvedRun{{"20240301", 5}, SourceId::Aws, ModelId::Hrrr}));
  // The newest run offering both "sfc" and "prs" at the hour; none offers "nat".
  auto found = resolve_bundle_run(ModelId::Hrrr, "20240301", false, 0, 0, SourceId::Aws, {}, {});
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, (ResolvedRun{{"20240301", 23}, SourceId::Aws, ModelId::Hrrr}));
  auto nat = resolve_bundle_run(ModelId::Hrrr, "20240301", false, 0, 0, SourceId::Aws, {}, "nat");
  EXPECT_FALSE(nat);
}

}  // namespace
}  // namespace velmor::products
