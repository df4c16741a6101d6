/*
 * Tests the path from a planned native route to a finished PNG: the domain box picks a window of
 * grid cells, the window is padded, and the cropped field is drawn and recorded in a lane together
 * with its artifact. The crop tests use small made-up grids, while the route tests put generated
 * GRIB2 bytes into a LoadedBundles and call the renderer through the fixture's run(). A plan entry
 * and its fetched bytes are separate, so the tests can leave out either one and check the error
 * text that results.
 */
#include "velmor/products/thermo_native/route_render.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../io/field_peer.hpp"
#include "../env_guard.hpp"
#include "../hashlib_oracle.hpp"
#include "velmor/products/thermo_native/extract.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using R = DerivedRecipe;

using testing::EnvGuard;

// Builds a row-major grid with row 0 in the north and longitudes wrapped: starting at 160 in steps
// of 5, column 5 is 185 and becomes -175.
core::LatLonGrid grid_of(std::size_t nx, std::size_t ny, double lat0, double lon0, double step) {
  std::vector<float> lat, lon;
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      lat.push_back(float(lat0 - step * double(j)));
      lon.push_back(float(render::wrap_longitude(lon0 + step * double(i))));
    }
  }
  return *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
}

TEST(NativeRouteCrop, DomainBoxDateLineAndPads) {
  // Rows 45 N .. 20 N, columns 160 E .. 160 W across the date line in 5-degree steps.
  const core::LatLonGrid g = grid_of(9, 6, 45, 160, 5);
  struct Row {
    render::GeoBounds box;
    std::optional<CropWindow> want;
  };
  // Windows are half-open, columns first and then rows, and cells on the box edge count as inside.
  // In the first row 165, 170 and 175 are columns 1 to 3, giving 1..4, and of the latitudes only
  // 40 lies between 39 and 44, giving 1..2.
  const Row rows[] = {
      {{165, 175, 39, 44}, CropWindow{1, 4, 1, 2}},
      {{170, -170, 40, 45}, CropWindow{2, 7, 0, 2}},   // across 180: >= 170 or <= -170
      {{-190, -170, 40, 45}, CropWindow{2, 7, 0, 2}},  // the edges fold too
      {{100, 200, -90, 90}, CropWindow{0, 9, 0, 6}},   // the whole grid
      {{0, 10, 40, 45}, std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(native_domain_box(g, r.box), r.want) << r.box.west << " " << r.box.east;

  // A NaN latitude is never inside.
  std::vector<float> lat = g.lat(), lon = g.lon();
  for (float& v : lat) v = std::nanf("");
  // This box took the whole grid above, so the empty result comes from the NaN latitudes alone.
  EXPECT_FALSE(native_domain_box(*core::new_lat_lon_grid(9, 6, lat, lon), {100, 200, -90, 90}));

  // Pads clamp to the edges and saturate.
  const CropWindow box{3, 5, 2, 4};
  EXPECT_EQ(pad_native_box(box, 0, 9, 6), box);
  // The start moves down and the end moves up by the pad: columns 3..5 become 2..6, rows 2..4
  // become 1..5.
  EXPECT_EQ(pad_native_box(box, 1, 9, 6), (CropWindow{2, 6, 1, 5}));
  EXPECT_EQ(pad_native_box(box, 1000, 9, 6), (CropWindow{0, 9, 0, 6}));
  // With plain 64-bit addition the column end 5 would wrap round to 4 and cut the window short
  // instead of widening it.
  EXPECT_EQ(pad_native_box(box, ~std::uint64_t{0}, 9, 6), (CropWindow{0, 9, 0, 6}));
}

TEST(NativeRouteCrop, SlotsAndArtifacts) {
  EXPECT_EQ(native_recipe_slot(R::Sblcl), DerivedOutput::SblclM);
  EXPECT_EQ(native_recipe_slot(R::BulkShear06km), DerivedOutput::Shear06kmKt);
  EXPECT_EQ(native_recipe_slot(R::Srh03km), DerivedOutput::Srh03kmM2s2);
  // These recipes have no native slot. The failure test below uses Dcape for that reason.
  EXPECT_FALSE(native_recipe_slot(R::Dcape));
  EXPECT_FALSE(native_recipe_slot(R::Sbecape));
  auto plan = native_thermo_routes(core::ModelId::Hrrr, std::vector<R>{R::Sbcape, R::Mucape}, true, std::nullopt);
  ASSERT_EQ(plan.routes.size(), 2u);
  // Routes come back in the order of the requested recipes here, so index 0 is SBCAPE and index 1
  // is MUCAPE.
  const NativeThermoArtifact a = native_thermo_artifact(plan.routes[0]);
  EXPECT_EQ(a.recipe_slug, "sbcape");
  EXPECT_EQ(a.semantics, "exact_equivalent");
  EXPECT_TRUE(a.auto_eligible);
  EXPECT_EQ(a.native_fetch_product, "sfc");
  const NativeThermoArtifact b = native_thermo_artifact(plan.routes[1]);
  EXPECT_EQ(b.semantics, "proxy_equivalent");
  EXPECT_EQ(b.source_route, SourceRoute::NativeProxy);
  EXPECT_EQ(b.native_label, "255-0 mb CAPE");
}

// A GFS hour whose native file is the ecCodes file of the surface CAPE candidate (16 x 6 cells,
// 45 N .. 40 N, 110 W .. 95 W).
class NativeRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = fs::temp_directory_path() / fmt::format("velmor_native_routes_{}", ::getpid());
    const std::string command = fmt::format("python3 '{}/tests/fixtures/products/gen_native_thermo.py' '{}'",
                                            VELMOR_SOURCE_DIR, fixtures_.string());
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void TearDownTestSuite() { fs::remove_all(fixtures_); }

  // GoogleTest makes a new fixture object for each test, so the bundles and the lane start out
  // empty. The output directory lies inside fixtures_ and goes away with it at the end of the
  // suite.
  void SetUp() override {
    out_ = fixtures_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(out_);
    add_native("pgrb2.0p25", io::read_file_bytes(fixtures_ / "row_gfs_0.grib2"));
  }
  // Adds a bundle to the plan and, unless fetched is false, its bytes under the matching fetch
  // key. Model, date, cycle, hour and source in the key are the same as those run() passes to the
  // renderer.
  void add_native(const std::string& product, const std::vector<std::uint8_t>& bytes, bool fetched = true) {
    PlannedBundle b;
    b.key = PlannedBundleKey{core::ModelId::Gfs,         {"20240301", 0}, 0, core::SourceId::Aws,
                             BundleKind::NativeAnalysis, product};
    b.product = product;
    b.kind = b.planned_kind = BundleKind::NativeAnalysis;
    loaded_.plan.bundles.push_back(b);
    // Leaves a bundle that is planned but has no bytes, which is a different error from one that
    // was not planned.
    if (!fetched) return;
    FetchedBundle f;
    f.fetch_key = fetch_key_of(b.key);
    f.fetched.bytes = bytes;
    f.bytes = core::StorageBuffer::copy_of(bytes);
    loaded_.fetched.emplace(f.fetch_key, std::move(f));
  }
  DerivedBatchRequest request(render::GeoBounds box, SourceMode mode = SourceMode::Fastest) const {
    DerivedBatchFields f;
    f.model = core::ModelId::Gfs;
    f.date_yyyymmdd = "20240301";
    f.cycle_hour = 0;
    f.domain_slug = "box";
    f.domain_bounds = box;
    f.out_dir = out_;
    f.width = 480;
    f.height = 360;
    f.source_mode = mode;
    return *DerivedBatchRequest::make(std::move(f));
  }
  // Renders into lane_, where the tests look for the results. inputs_ keeps the address of the
  // request, so it must be set again before another render once that request is gone; a temporary
  // request lasts until the calling expression ends.
  std::expected<void, std::string> run(const DerivedBatchRequest& r, std::span<const NativeThermoRoute> routes) {
    inputs_ = NativeRouteInputs{&r, &loaded_, "20240301", 0, 0, core::SourceId::Aws, core::ModelId::Gfs, keys_};
    return render_native_thermo_routes(inputs_, routes, lane_);
  }
  static NativeThermoPlan routes(std::vector<R> recipes) {
    return native_thermo_routes(core::ModelId::Gfs, recipes, true, std::nullopt);
  }

  static inline fs::path fixtures_;
  fs::path out_;
  LoadedBundles loaded_;
  NativeRouteInputs inputs_;
  NativeRouteLane lane_;
  std::vector<std::string> keys_ = {"gfs/native"};
};

TEST_F(NativeRoutes, CroppedDrawnAndRecordedWithItsArtifact) {
  // The plus sign is accepted as part of the number.
  EnvGuard pad("VELMOR_INVERSE_RASTER_CROP_PAD_CELLS", "+1");
  const auto r = request({-104.5, -100.5, 41.5, 43.5});
  const NativeThermoPlan plan = routes({R::Sbcape, R::Sbcin});
  ASSERT_EQ(plan.routes.size(), 2u);
  // The second run is evaluated only if the first one fails, to get its error text. On success the
  // lane is filled once, as the counts below expect.
  ASSERT_TRUE(run(r, plan.routes)) << run(r, plan.routes).error();
  // Columns 6..9 and rows 2..3 are inside; one cell more on each side.
  ASSERT_TRUE(lane_.grid);
  // Four columns inside plus one on either side make 6, and two rows plus one on either side make
  // 4.
  EXPECT_EQ(lane_.grid->nx(), 6u);
  EXPECT_EQ(lane_.grid->ny(), 4u);
  ASSERT_EQ(lane_.rendered.size(), 2u);
  const RenderedRecipe& m = lane_.rendered.at(R::Sbcape);
  EXPECT_EQ(m.source_route, SourceRoute::NativeExact);
  // The name is built from model, date, cycle, three-digit forecast hour, domain slug and recipe
  // slug.
  EXPECT_EQ(m.output_path, out_ / "velmor_gfs_20240301_0z_f000_box_sbcape.png");
  // Python hashes the file on disk, so the recorded digest must describe the complete PNG.
  EXPECT_EQ(m.sha256, testing::python_sha256(m.output_path));
  EXPECT_EQ(m.input_fetch_keys, keys_);
  ASSERT_EQ(lane_.artifacts.size(), 2u);
  // Artifacts follow the order of the routes, while rendered images are looked up by recipe.
  EXPECT_EQ(lane_.artifacts[0].recipe_slug, "sbcape");
  EXPECT_EQ(lane_.artifacts[1].recipe_slug, "sbcin");
  EXPECT_EQ(lane_.artifacts[0].native_fetch_product, "pgrb2.0p25");
}

TEST_F(NativeRoutes, PadZeroMeansTheDefaultThousand) {
  EnvGuard pad("VELMOR_INVERSE_RASTER_CROP_PAD_CELLS", "0");
  ASSERT_TRUE(run(request({-104.5, -100.5, 41.5, 43.5}), routes({R::Sbcape}).routes));
  // A real pad of zero would leave 4 x 2 cells. The default of 1000 clamps to the whole 16 x 6
  // file.
  EXPECT_EQ(lane_.grid->nx(), 16u);
  EXPECT_EQ(lane_.grid->ny(), 6u);
}

// A box across 180 on a global grid (0.25 degrees, -179.75 .. 180 after extraction): the rows
// are turned so the box's columns form one block in the middle, and the margin stops short of
// the far side of the globe.
TEST_F(NativeRoutes, GlobalGridAcrossTheDateLineIsOneBlock) {
  // SetUp has already added a bundle with this same key, so it has to go before the global file
  // takes its place.
  loaded_ = LoadedBundles{};
  add_native("pgrb2.0p25", io::read_file_bytes(fixtures_ / "trap_global.grib2"));
  ASSERT_TRUE(run(request({170, -170, -1, 1}), routes({R::Sbcape}).routes));
  ASSERT_TRUE(lane_.grid);
  // From 170 to -170 is 20 degrees, or 80 steps and 81 columns. Each side gets a quarter of the
  // other 1359 columns, rounded down to 339, so the crop is 759 wide and leaves 681 columns out.
  const std::size_t inside = 81, pad = (1440 - inside) / 4;
  ASSERT_EQ(lane_.grid->nx(), inside + 2 * pad);
  const auto& lon = lane_.grid->lon();
  const std::size_t nx = lane_.grid->nx();
  std::size_t drops = 0, at = 0;
  // Looks at the first row alone. One drop means the longitudes rise without a break except at the
  // date line.
  for (std::size_t i = 1; i < nx; ++i) {
    if (lon[i] < lon[i - 1]) ++drops, at = i;
  }
  EXPECT_EQ(drops, 1u);
  EXPECT_FLOAT_EQ(lon[at - 1], 180.0f);
  EXPECT_FLOAT_EQ(lon[at], -179.75f);
  // The crop starts at 170 - 0.25 * 339 = 85.25, which puts -179.75 at column 380, half a column
  // from the middle at 379.5.
  EXPECT_NEAR(double(at), double(nx) / 2.0, 1.0);
  EXPECT_FLOAT_EQ(lon[0], float(170.0 - 0.25 * double(pad)));
}

TEST_F(NativeRoutes, FailuresEndTheLaneWithTheirText) {
  const auto r = request({-104.5, -100.5, 41.5, 43.5});
  struct Case {
    NativeThermoRoute route;
    std::string message;
  };
  // Copied out of the temporary plan, then used as the base for most of the broken routes below,
  // which change one field each.
  NativeThermoRoute cape = routes({R::Sbcape}).routes.at(0);
  NativeThermoRoute other = cape;
  other.native_fetch_product = "pgrb2b.0p25";
  NativeThermoRoute li = routes({R::LiftedIndex}).routes.at(0);
  NativeThermoRoute wrf = cape;
  wrf.native_source = NativeWrfVariable{"SBCAPE"};
  NativeThermoRoute unsupported = cape;
  unsupported.recipe = R::Dcape;
  // Goes into the plan without bytes, for the "fetch missing" case.
  add_native("unfetched", {}, false);
  NativeThermoRoute unfetched = cape;
  unfetched.native_fetch_product = "unfetched";
  const std::vector<Case> cases = {
      {other, "native thermo planner missed fetch for 'sbcape' (pgrb2b.0p25)"},
      {unfetched, "native thermo fetch missing for sbcape"},
      {li, "native derived field 'lifted_index' not found in pgrb2.0p25"},
      {wrf, "native derived field 'sbcape' not found in pgrb2.0p25"},
      {unsupported, "recipe 'dcape' does not support native derived rendering"},
  };
  for (const Case& c : cases) {
    auto got = run(r, std::vector<NativeThermoRoute>{c.route});
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error(), c.message);
  }
  // The file covers 110 W to 95 W and 45 N to 40 N, so no cell lies in this box and there is
  // nothing to pad.
  auto empty = run(request({0, 10, 0, 10}), std::vector<NativeThermoRoute>{cape});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "requested native derived crop produced an empty domain");
}

TEST_F(NativeRoutes, ALaneGridWithoutFrameAndTheWrfModel) {
  // The whole native grid is the lane's grid, but no frame was made for it.
  auto field = extract_native_thermo_field(core::ModelId::Gfs, NativeThermoKind::SurfaceCape,
                                           io::read_file_bytes(fixtures_ / "row_gfs_0.grib2"));
  ASSERT_TRUE(field && *field);
  // The request below covers the whole file, so its crop equals this grid. The renderer then finds
  // the lane's grid already in place and must report the absent projection.
  lane_.grid = (*field)->grid;
  auto got = run(request({-120, -80, 30, 50}), routes({R::Sbcape}).routes);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "native thermo projection missing during main render");

  NativeThermoRoute wrf = routes({R::Sbcape}).routes.at(0);
  wrf.native_source = NativeWrfVariable{"SBCAPE"};
  const auto r = request({-104.5, -100.5, 41.5, 43.5});
  // Filled by hand because run() sets GFS as the model. Under GFS the same WRF variable gives "not
  // found"; under this model the message is about the build.
  inputs_ = NativeRouteInputs{&r, &loaded_, "20240301", 0, 0, core::SourceId::Aws, core::ModelId::WrfGdex, keys_};
  // A new lane keeps the grid set above out of this check.
  NativeRouteLane lane;
  auto w = render_native_thermo_routes(inputs_, std::vector<NativeThermoRoute>{wrf}, lane);
  ASSERT_FALSE(w);
  // This text belongs to a build without WRF support, so the expectation holds for such a build.
  EXPECT_EQ(w.error(), "WRF NetCDF support is not compiled; rebuild with WRF support enabled");
}

}  // namespace
}  // namespace velmor::products
