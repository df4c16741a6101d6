/*
 * Tests the drawing of derived maps, from file names, titles and worker counts up to written PNG
 * files. Lane owns the grid, frame and outputs, and its context lends them by pointer to
 * render_derived_recipe, the worker pool or the dispatch, which write into a directory made for
 * the test. Each drawn map returns a record whose checksum is compared with one taken from the
 * file by Python. The last test replaces the small lane by a real HRRR hour that is loaded,
 * computed and drawn over its own projection.
 */
#include "velmor/products/derived/render.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "../../../support/model_world.hpp"
#include "../env_guard.hpp"
#include "../hashlib_oracle.hpp"
#include "frame_fixture.hpp"
#include "velmor/products/derived/hour_plan.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"

namespace velmor::products {
namespace {

using R = DerivedRecipe;
namespace fs = std::filesystem;
constexpr std::size_t kNx = 40, kNy = 30;

using testing::EnvGuard;

// The expected file names in this file are spelled out from these values: model, date, cycle 6,
// forecast hour 7 and domain slug give "hrrr_ak_20240501_6z_f007_conus". Changing one of them here
// means changing those strings too. The bounds are ordered west, east, south, north.
DerivedBatchFields batch_fields(const fs::path& out_dir) {
  DerivedBatchFields f;
  f.model = core::ModelId::HrrrAk;
  f.date_yyyymmdd = "20240501";
  f.cycle_hour = 6;
  f.forecast_hour = 7;
  f.domain_slug = "conus";
  f.domain_bounds = render::GeoBounds{-100, -90, 37, 45};
  f.out_dir = out_dir;
  f.width = 480;
  f.height = 360;
  return f;
}

// The result is dereferenced unchecked, so the fields passed in must be ones that
// DerivedBatchRequest::make accepts; refusals are the subject of the request tests.
DerivedBatchRequest make(DerivedBatchFields f) { return *DerivedBatchRequest::make(std::move(f)); }

// The process id keeps test programs that run at the same time apart, and the removal clears what
// an earlier process with the same id may have left, so checks that a file is absent mean
// something.
fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("velmor_derived_render_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Owns what a render context points to. The context holds addresses of these members and of the
// request, so both must outlive it, and a later change to fields is seen through a context made
// earlier.
struct Lane {
  core::LatLonGrid grid = test::lane_grid(kNx, kNy);
  // Left empty, but the context still gets a valid pointer to it: "no projection" is an empty
  // optional here, not a null pointer.
  std::optional<core::GridProjection> projection;
  render::ProjectedMap frame = test::index_frame(kNx, kNy);
  DerivedComputedFields fields = test::every_output(kNx, kNy);
  std::vector<std::string> keys = {"hrrr/sfc", "hrrr/prs"};
  DerivedRenderContext context(const DerivedBatchRequest& request) const {
    return DerivedRenderContext{
        &request, &grid, &projection, &frame, "20240501", 6, 7, core::SourceId::Aws, core::ModelId::HrrrAk,
        &fields,  keys};
  }
};

// Lets Pillow decode the picture before the digest is printed, so a returned digest also means
// that the file could be read as an image. The text is the 64 hex digits followed by width and
// height; it is empty when nothing was printed, for instance where Pillow is not installed, and
// the caller then leaves the comparison out.
std::string pillow_sha256(const fs::path& png) {
  const std::string cmd =
      "python3 -c 'import sys, hashlib\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\n"
      "print(hashlib.sha256(open(sys.argv[1], \"rb\").read()).hexdigest(), im.size[0], im.size[1])' '" +
      png.string() + "' 2>/dev/null";
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

TEST(DerivedRecipeRender, FileNamesAndSuffixes) {
  const DerivedBatchRequest request = make(batch_fields("/out"));
  // The cycle hour is written without padding (6z), the forecast hour with three digits (f007).
  EXPECT_EQ(derived_file_name(request, 6, R::Sbcape), "velmor_hrrr_ak_20240501_6z_f007_conus_sbcape.png");
  EXPECT_EQ(derived_file_suffix(std::nullopt), "");
  EXPECT_EQ(derived_file_suffix(core::EnsembleSelector::statistic(core::EnsembleStatistic::Mean)), "_mean");
  EXPECT_EQ(derived_file_suffix(core::EnsembleSelector::member(3)), "_m3");
}

TEST(DerivedRecipeRender, TitlesOfWrfAndAifsRuns) {
  // The titles below are expected without a suffix, so a value set in the caller's environment
  // must not reach them.
  EnvGuard suffix("VELMOR_TITLE_SUFFIX", nullptr);
  struct Case {
    core::ModelId model;
    std::optional<std::string> surface, pressure;
    std::optional<core::EnsembleSelector> ensemble;
    R recipe;
    std::string title;
  };
  // For WRF the title carries a dataset id. The surface override is asked first, so d633000 beats
  // the pressure side's d612005; "wrfout" holds no id, so the pressure side decides; with no
  // override at all it is d612005. The local NetCDF marker gives no id. For AIFS an ensemble
  // member is named instead.
  const std::vector<Case> cases = {
      {core::ModelId::WrfGdex, "LOCAL_WRF_NETCDF", std::nullopt, std::nullopt, R::Dcape, "DCAPE"},
      {core::ModelId::WrfGdex, std::nullopt, std::nullopt, std::nullopt, R::Dcape, "DCAPE (d612005)"},
      {core::ModelId::WrfGdex, "wrfout", "d612005-hist2d", std::nullopt, R::Dcape, "DCAPE (d612005)"},
      {core::ModelId::WrfGdex, "d633000_x", "d612005-hist2d", std::nullopt, R::Dcape, "DCAPE (d633000)"},
      {core::ModelId::Aifs, std::nullopt, std::nullopt, core::EnsembleSelector::member(12), R::Sbcape,
       "SBCAPE (member 12)"},
      {core::ModelId::Aifs, std::nullopt, std::nullopt, std::nullopt, R::Sbcape, "SBCAPE"},
      {core::ModelId::Hrrr, std::nullopt, std::nullopt, std::nullopt, R::ThetaE2m10mWinds, "2 m Theta-e, 10 m Wind"},
  };
  for (const Case& c : cases) {
    DerivedBatchFields f = batch_fields("/out");
    f.model = c.model;
    f.surface_product_override = c.surface;
    f.pressure_product_override = c.pressure;
    f.ensemble = c.ensemble;
    const DerivedBatchRequest request = make(f);
    std::string expected = c.title;
    if (c.recipe != R::ThetaE2m10mWinds && c.recipe != R::Dcape && c.recipe != R::Sbcape) continue;
    // The catalogue titles of "dcape" and "sbcape" are the upper-case names.
    EXPECT_EQ(derived_map_title(request, derived_recipe_map_title(c.recipe)), expected);
  }
  EnvGuard test_suffix("VELMOR_TITLE_SUFFIX", "test");
  EXPECT_EQ(derived_map_title(make(batch_fields("/out")), "SBCAPE"), "SBCAPE (test)");
}

TEST(DerivedRecipeRender, DatasetIdsAndFrameClasses) {
  // An id is a "d" followed by digits, and it ends at the first "-" or "_" or at the end of the
  // text. At least one digit must come straight after the "d", which rules out "d", "d_12" and
  // "dx12_a".
  EXPECT_EQ(wrf_dataset_id("d612005-hist2d"), "d612005");
  EXPECT_EQ(wrf_dataset_id("d612005"), "d612005");
  EXPECT_EQ(wrf_dataset_id("dx12_a"), std::nullopt);
  EXPECT_EQ(wrf_dataset_id("d"), std::nullopt);
  EXPECT_EQ(wrf_dataset_id("d_12"), std::nullopt);
  // The marker is compared without regard to case but as a whole, so a longer name that merely
  // starts with it does not count.
  EXPECT_TRUE(is_local_wrf_netcdf("Local_WRF_NetCDF"));
  EXPECT_FALSE(is_local_wrf_netcdf("local_wrf_netcdf2"));
  // Class 2 needs a box that is both wide and tall: a full circle of longitude with just 20
  // degrees of latitude stays in class 1. An east bound below the west bound is read as crossing
  // the date line, so 170 to -170 is 190 - 170 = 20 degrees and 170 to 140 is 500 - 170 = 330.
  EXPECT_EQ(derived_frame_class({-180, 180, -90, 90}), 2);
  EXPECT_EQ(derived_frame_class({-180, 180, 0, 20}), 1);
  EXPECT_EQ(derived_frame_class({0, 359.5, -90, 90}), 2);
  EXPECT_EQ(derived_frame_class({170, -170, -60, 60}), 1);  // 20 degrees across the date line
  EXPECT_EQ(derived_frame_class({170, 140, -60, 60}), 2);   // 330 degrees eastwards
  EXPECT_EQ(derived_frame_class({-150, 170, -60, 60}), 2);
}

TEST(DerivedRecipeRender, WorkerCounts) {
  // Text that is not a positive number within range, the empty string included, counts as if the
  // variable were not set. The result is then the default for a third argument of 8, which is 4.
  for (const char* invalid : {"0", "-2", "+", "abc", "", "99999999999999999999999"})
    EXPECT_EQ(derived_render_thread_count(12, std::string_view(invalid), 8), 4u) << invalid;
  // A leading plus sign is accepted. The count is also held to the number of jobs, so 16 wanted
  // workers become 3 for three jobs.
  EXPECT_EQ(derived_render_thread_count(12, std::string_view("+3"), 8), 3u);
  EXPECT_EQ(derived_render_thread_count(3, std::string_view("16"), 8), 3u);
  EXPECT_EQ(derived_render_thread_count(5, std::nullopt, 8), 4u);
  EXPECT_EQ(derived_render_thread_count(1, std::nullopt, 8), 1u);
  // The default fits half of the third argument, 8 / 2 = 4 above and 3 / 2 = 1 here. It does not
  // drop below one worker, and with a third argument of 0 even an explicit 6 ends as 1.
  EXPECT_EQ(derived_render_thread_count(12, std::nullopt, 3), 1u);
  EXPECT_EQ(derived_render_thread_count(12, std::string_view("6"), 0), 1u);
  EnvGuard env("VELMOR_RENDER_THREADS", "16");
  // This overload takes the wanted count from the environment variable set just above; 16 is again
  // cut to the three jobs.
  EXPECT_EQ(derived_render_thread_count(3), 3u);
}

// One map drawn and written: the record's checksum is that of the file Pillow reads, and the
// fastest source mode is refused before anything is written.
TEST(DerivedRecipeRender, DrawsOneRecipeAndReportsTheWrittenBytes) {
  const fs::path dir = fresh_dir("one");
  const DerivedBatchRequest request = make(batch_fields(dir));
  Lane lane;
  auto map = render_derived_recipe(lane.context(request), R::Sbcape, lane.keys);
  ASSERT_TRUE(map.has_value()) << map.error();
  EXPECT_EQ(map->output_path, dir / "velmor_hrrr_ak_20240501_6z_f007_conus_sbcape.png");
  EXPECT_EQ(map->recipe_slug, "sbcape");
  EXPECT_EQ(map->input_fetch_keys, lane.keys);
  EXPECT_EQ(map->source_route, SourceRoute::CanonicalDerived);
  EXPECT_EQ(map->byte_count, fs::file_size(map->output_path));
  // The digest is computed anew from the file on disk, so the record must describe the bytes that
  // were written and not merely those held in memory.
  EXPECT_EQ(map->sha256, velmor::testing::python_sha256(map->output_path));
  const std::string pillow = pillow_sha256(map->output_path);
  if (!pillow.empty()) {
    EXPECT_EQ(pillow.substr(0, 64), map->sha256);
  }
  EXPECT_EQ(map->timing.total_ms, map->timing.render_ms);

  DerivedBatchFields fastest = batch_fields(dir);
  fastest.source_mode = SourceMode::Fastest;
  const DerivedBatchRequest fast = make(fastest);
  auto refused = render_derived_recipe(lane.context(fast), R::Mlcape, lane.keys);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "missing compute source route for 'mlcape'");
  // The first half drew SBCAPE into this same directory, so the check has to name the MLCAPE file
  // instead of asking for an empty directory.
  EXPECT_FALSE(fs::exists(dir / "velmor_hrrr_ak_20240501_6z_f007_conus_mlcape.png"));
  fs::remove_all(dir);
}

TEST(DerivedRecipeRender, WorkersDrawEachRecipeOnceAndReportTheFirstFailure) {
  const fs::path dir = fresh_dir("pool");
  const DerivedBatchRequest request = make(batch_fields(dir));
  Lane lane;
  const std::vector<R> jobs = {R::Vpd2m, R::StpFixed, R::LiftedIndex, R::Dcape, R::Wetbulb2m};
  // Three workers share five jobs, so some worker has to take more than one recipe.
  auto maps = run_derived_render_workers(3, jobs, lane.context(request));
  ASSERT_TRUE(maps.has_value()) << maps.error();
  // Workers may finish in any order, so slugs are compared as a sorted collection. A multiset
  // rather than a set, because a recipe drawn twice must show up as a difference.
  std::multiset<std::string> slugs;
  for (const RenderedRecipe& m : *maps) {
    slugs.insert(m.recipe_slug);
    EXPECT_EQ(m.sha256, velmor::testing::python_sha256(m.output_path));
  }
  EXPECT_EQ(slugs, (std::multiset<std::string>{"vpd_2m", "stp_fixed", "lifted_index", "dcape", "wetbulb_2m"}));

  // The second recipe's output is missing: the pool fails with it, the first map stays.
  fs::remove_all(dir);
  // The directory is emptied because the first run already left a vpd_2m map there, which would
  // satisfy the check below without the second run drawing anything.
  fs::create_directories(dir);
  lane.fields[DerivedOutput::SblclM].reset();
  auto failed = run_derived_render_workers(2, std::vector<R>{R::Vpd2m, R::Sblcl}, lane.context(request));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "derived field 'sblcl_m' was not computed for requested recipe 'sblcl'");
  EXPECT_TRUE(fs::exists(dir / "velmor_hrrr_ak_20240501_6z_f007_conus_vpd_2m.png"));
  fs::remove_all(dir);
}

// The lane's dispatch: checks before any drawing, and one worker on the calling thread stops
// at the first failure in plan order.
TEST(DerivedRecipeRender, DispatchChecksTheLaneAndDrawsInPlanOrderOnOneWorker) {
  const fs::path dir = fresh_dir("dispatch");
  const DerivedBatchRequest request = make(batch_fields(dir));
  Lane lane;
  DerivedRenderContext no_grid = lane.context(request);
  // Each context lacks just one pointer, so each error can come from that check alone.
  no_grid.grid = nullptr;
  EXPECT_EQ(draw_derived_recipes(std::vector<R>{R::Vpd2m}, no_grid).error(),
            "derived render requested but no grid was prepared");
  DerivedRenderContext no_frame = lane.context(request);
  no_frame.frame = nullptr;
  EXPECT_EQ(draw_derived_recipes(std::vector<R>{R::Vpd2m}, no_frame).error(),
            "derived render requested but no projection was prepared");
  // Neither refused call may have left a file, which shows that the checks come before the
  // drawing.
  EXPECT_TRUE(fs::is_empty(dir));

  // With a single worker the recipes are drawn one after another in the order given, so the
  // results can be read by index here, unlike those of the pool test.
  EnvGuard one("VELMOR_RENDER_THREADS", "1");
  auto maps = draw_derived_recipes(std::vector<R>{R::LiftedIndex, R::Vpd2m}, lane.context(request));
  ASSERT_TRUE(maps.has_value()) << maps.error();
  ASSERT_EQ(maps->size(), 2u);
  EXPECT_EQ((*maps)[0].recipe_slug, "lifted_index");
  EXPECT_EQ((*maps)[1].recipe_slug, "vpd_2m");
  // Wind chill is first in the plan and lacks its output. Heat index could be drawn, so the
  // absence of its file shows that the worker stopped at the first failure.
  lane.fields[DerivedOutput::WindChill2mC].reset();
  auto failed = draw_derived_recipes(std::vector<R>{R::WindChill2m, R::HeatIndex2m}, lane.context(request));
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(fs::exists(dir / "velmor_hrrr_ak_20240501_6z_f007_conus_heat_index_2m.png"));
  fs::remove_all(dir);
}

// The run named here is the one that the test below plans and loads: HRRR, 20240301, cycle 23,
// hour 0, from aws. The two must be changed together.
struct HrrrFullHour {
  static constexpr const char* name = "derived_render";
  static std::vector<std::string> runs() { return {"hrrr:20240301:23:0:aws:full"}; }
};
using DerivedRenderWorld = velmor::testing::ModelWorldSuite<HrrrFullHour>;

// Writes the grid, the inputs of the two fields and our values for the look tool's peer picture.
void dump_hour(const fs::path& file, const SharedDerivedInputs& s, const LoadedBundles& loaded) {
  const auto pair = surface_pressure_pair(loaded);
  ASSERT_TRUE(pair.has_value()) << pair.error();
  const SurfaceFields& sf = *pair->surface;
  const PressureFields& pf = *pair->pressure;
  std::ofstream out(file);
  // Nine significant digits are enough to restore any float exactly; doubles are rounded to them.
  out.precision(9);
  auto row = [&](const auto& values) {
    for (double v : values) out << v << ' ';
    out << '\n';
  };
  out << s.grid.nx() << ' ' << s.grid.ny() << ' ' << pf.pressure_levels_hpa.size() << '\n';
  row(s.grid.lat());
  row(s.grid.lon());
  row(sf.psfc_pa);
  row(sf.t2_k);
  row(sf.q2_kgkg);
  row(pf.pressure_levels_hpa);
  row(pf.temperature_c_3d);
  row(pf.qvapor_kgkg_3d);
  row(pf.gh_m_3d);
  row(sf.orog_m);
  // These outputs are dereferenced without a check, so the recipes prepared by the caller must
  // have computed all five. The fixed-layer STP is built from the four before it.
  for (DerivedOutput o : {DerivedOutput::SbcapeJkg, DerivedOutput::SblclM, DerivedOutput::Srh01kmM2s2,
                          DerivedOutput::Shear06kmKt, DerivedOutput::StpFixed})
    row(*s.fields[o]);
}

// The first derived maps of a real model hour: the HRRR files of the test world are fetched,
// decoded and computed once, and sbcape (contour-filled) and stp_fixed are drawn over the
// grid's own Lambert frame. VELMOR_DERIVED_LOOK_DIR keeps the maps and the field dump for
// tools/derived_look.py.
TEST_F(DerivedRenderWorld, DrawsTheMapsOfAModelHour) {
  LoadOptions options;
  options.cache_root = world_->root() / "cache";
  const std::vector<R> recipes = {R::Sbcape, R::StpFixed};
  const ResolvedRun run{*core::new_cycle_spec(std::string_view("20240301"), 23), core::SourceId::Aws,
                        core::ModelId::Hrrr};
  const LoadedBundles loaded = load_planned_bundles(build_hour_fetch_plan(run, 0, std::nullopt, std::nullopt), options);
  // The streamed message is evaluated only when the assertion fails, so begin() is not
  // dereferenced on an empty list of errors.
  ASSERT_TRUE(loaded.bundle_errors.empty()) << loaded.bundle_errors.begin()->second;
  const char* keep = std::getenv("VELMOR_DERIVED_LOOK_DIR");
  // A directory chosen by the user is neither emptied beforehand nor removed at the end; only the
  // temporary one is.
  const fs::path dir = keep ? fs::path(keep) : fresh_dir("world");
  fs::create_directories(dir);
  DerivedBatchFields f = batch_fields(dir);
  f.model = core::ModelId::Hrrr;
  f.date_yyyymmdd = "20240301";
  f.cycle_hour = 23;
  f.forecast_hour = 0;
  f.source = core::SourceId::Aws;
  f.width = 1100;
  f.height = 850;
  // Two requests are needed. This one, still with the default bounds, serves to compute the
  // fields, because the real bounds are known only once the grid has been loaded.
  const DerivedBatchRequest request = make(f);
  const auto shared = prepare_derived_shared(request, recipes, loaded);
  // There are two layers to check: the outer one tells whether the preparation failed, the inner
  // one whether it produced any shared inputs.
  ASSERT_TRUE(shared.has_value() && shared->has_value());
  const SharedDerivedInputs& s = **shared;
  // Plain minima and maxima give the right box because this grid does not cross the date line; on
  // one that did, they would span nearly the whole globe.
  const auto [lat_min, lat_max] = std::minmax_element(s.grid.lat().begin(), s.grid.lat().end());
  const auto [lon_min, lon_max] = std::minmax_element(s.grid.lon().begin(), s.grid.lon().end());
  f.domain_bounds = render::GeoBounds{double(*lon_min), double(*lon_max), double(*lat_min), double(*lat_max)};
  f.domain_slug = "world";
  const DerivedBatchRequest domain = make(f);
  // The frame is built for the picture's aspect ratio, 1100 / 850 or about 1.29, so the size must
  // be set in f before this point.
  auto frame = build_projected_map_frame(s.grid.lat(), s.grid.lon(), s.projection, f.domain_bounds,
                                         double(f.width) / double(f.height));
  ASSERT_TRUE(frame.has_value()) << frame.error();
  const std::vector<std::string> keys = {"hrrr/sfc", "hrrr/prs"};
  const DerivedRenderContext context{
      &domain,   &s.grid, &s.projection, &*frame, "20240301", 23, 0, core::SourceId::Aws, core::ModelId::Hrrr,
      &s.fields, keys};
  auto maps = run_derived_render_workers(2, recipes, context);
  ASSERT_TRUE(maps.has_value()) << maps.error();
  ASSERT_EQ(maps->size(), 2u);
  for (const RenderedRecipe& m : *maps) {
    EXPECT_EQ(m.sha256, velmor::testing::python_sha256(m.output_path));
    EXPECT_GT(m.byte_count, 10000u);
  }
  EXPECT_TRUE(fs::exists(dir / "velmor_hrrr_20240301_23z_f000_world_sbcape.png"));
  if (keep) {
    dump_hour(dir / "fields.txt", s, loaded);
  } else {
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace velmor::products
