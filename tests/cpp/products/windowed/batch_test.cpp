/*
 * Runs the windowed batch and its lane job against a synthetic HRRR world whose request counts
 * show how often each hour's index file was asked for. A request and a matching run go in; the
 * batch gives the grid geometry, the built products, the blockers and a fetch summary, and the
 * lane job turns these into PNG files and a report. The date picks the kind of run, so one request
 * can take a different road through the fetch plan. Exact counts rely on a cold cache, which the
 * fixture gives by keeping a folder for each test. The last test draws larger maps for viewing and
 * is skipped unless its environment variable is set.
 */
#include "velmor/products/windowed/batch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../../support/model_world.hpp"
#include "../hashlib_oracle.hpp"
#include "velmor/products/windowed/manifest_records.hpp"
#include "velmor/products/windowed/render.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using P = WindowedProduct;

// Hours 1-12 of one HRRR run whose files hold the run total of APCP, of one whose files do not,
// and one hour with everything the full surface bundle decodes.
struct LaneWorld {
  static constexpr const char* name = "windowed_lane";
  // The date selects the variant the tests meet: 20240101 holds the run total, 20240102 lacks it,
  // and 20240103 has hour 3 alone with the full bundle. The 6 in each entry must agree with the
  // cycle hour in run() and the t06z in sfc().
  static std::vector<std::string> runs() {
    const std::string hours = "1,2,3,4,5,6,7,8,9,10,11,12";
    return {"hrrr:20240101:6:" + hours + ":aws:windowed", "hrrr:20240102:6:" + hours + ":aws:windowed:nototal",
            "hrrr:20240103:6:3:aws:windowed:full"};
  }
};

// Gives each test its own output and cache folders under the shared world's root, plus builders
// for a request, its run and the path under which the world counts requests.
class WindowedLane : public velmor::testing::ModelWorldSuite<LaneWorld> {
 protected:
  void SetUp() override {
    ModelWorldSuite::SetUp();
    // The folder is named for the running test and emptied first. A cache left by another test or
    // an earlier run would answer fetches locally and make the exact request counts below fail.
    root_ = world_->root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
  }
  // The date given here must also be given to run(), because the request and the run each carry
  // one. The longer calls below pass "20240102" or "20240103" to both.
  WindowedBatchRequest request(std::uint16_t f, std::vector<P> products, std::string date = "20240101") const {
    WindowedBatchRequest r;
    r.out_dir = root_ / "out";
    r.cache_dir = root_ / "cache";
    r.forecast_hour = f;
    r.products = std::move(products);
    r.width = 400;
    r.height = 300;
    // Most of the world's HRRR corner, so that the render grid is a crop.
    r.bounds = render::GeoBounds{-122.6, -121.7, 21.35, 22.1};
    r.model = core::ModelId::Hrrr;
    r.date_yyyymmdd = date;
    r.domain_slug = "conus";
    return r;
  }
  static WindowedRun run(std::string date = "20240101") {
    return WindowedRun{core::ModelId::Hrrr, {std::move(date), 6}, core::SourceId::Aws};
  }
  // Gives the GRIB path that the world counts by; callers append ".idx" to count index requests.
  // For ("20240101", 12) it is aws-hrrr/hrrr.20240101/conus/hrrr.t06z.wrfsfcf12.grib2.
  static std::string sfc(const std::string& date, int hour) {
    return fmt::format("aws-hrrr/hrrr.{}/conus/hrrr.t06z.wrfsfcf{:02}.grib2", date, hour);
  }
  fs::path root_;
};

// The reference points into the batch, which must outlive it. A missing product throws, so a test
// ends with the product's slug in the message instead of reading a wrong entry.
const WindowedBuilt& built_of(const WindowedBatch& batch, P kind) {
  for (const WindowedBuilt& b : batch.built)
    if (b.kind == kind) return b;
  throw std::runtime_error("not built: " + windowed_product_slug(kind));
}

// Both ends are included: span(7, 12) gives the six hours 7, 8, 9, 10, 11 and 12.
std::vector<std::uint16_t> span(std::uint16_t a, std::uint16_t b) {
  std::vector<std::uint16_t> out;
  for (std::uint16_t h = a; h <= b; ++h) out.push_back(h);
  return out;
}

TEST(WindowedQpfStrategy, WhichModelsSumHoursBeyondFAndTheWindowLengths) {
  using core::ModelId;
  struct Case {
    ModelId model;
    std::uint16_t f;
    bool sums;
  };
  // The GFS rows pin a limit by forecast hour, with 120 still summed and 132 not, while HRRR is
  // still summed at 300. NAM, NBM and SREF are refused already at hour 12, so there the model
  // decides and not a long lead time.
  const std::vector<Case> cases = {
      {ModelId::Hrrr, 12, true}, {ModelId::Hrrr, 300, true}, {ModelId::HrrrAk, 48, true}, {ModelId::Rap, 51, true},
      {ModelId::Gfs, 96, true},  {ModelId::Gfs, 120, true},  {ModelId::Gfs, 132, false},  {ModelId::Gdas, 121, false},
      {ModelId::Aigfs, 6, true}, {ModelId::Nam, 12, false},  {ModelId::Nbm, 12, false},   {ModelId::Sref, 12, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windowed_qpf_sums_hours(c.model, c.f), c.sums) << core::model_id_slug(c.model) << " F" << c.f;
  EXPECT_EQ(windowed_qpf_window_length(P::Qpf1h, 12), 1);
  EXPECT_EQ(windowed_qpf_window_length(P::Qpf24h, 30), 24);
  // The run total has no fixed length: its window is the forecast hour itself, 96 here, whereas
  // the 24-hour product stays at 24 for hour 30. A product that is not precipitation has no length
  // at all.
  EXPECT_EQ(windowed_qpf_window_length(P::QpfTotal, 96), 96);
  EXPECT_EQ(windowed_qpf_window_length(P::Uh25km1h, 12), std::nullopt);
}

TEST_F(WindowedLane, TotalQpfReadsHourFWhenItHoldsTheWindowElseSumsHoursInASecondPlan) {
  auto direct = run_windowed_batch(request(12, {P::QpfTotal}), run());
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->summary.surface_hours_loaded, (std::vector<std::uint16_t>{12}));
  // Hour F: the bundle the geometry first tries, the three 2 m messages it falls back on, and
  // the hour's one fetch for every family.
  EXPECT_EQ(world_->count(sfc("20240101", 12) + ".idx"), 3);
  // Hour 11 is never asked for, so the hourly files are not fetched on the chance that hour 12
  // might lack the total.
  EXPECT_EQ(world_->count(sfc("20240101", 11) + ".idx"), 0);
  const WindowedBuilt& whole = built_of(*direct, P::QpfTotal);
  EXPECT_EQ(whole.product.hours, (std::vector<std::uint16_t>{12}));
  EXPECT_EQ(whole.product.description, "direct APCP 12h accumulation");

  auto summed = run_windowed_batch(request(12, {P::QpfTotal}, "20240102"), run("20240102"));
  ASSERT_TRUE(summed) << summed.error();
  EXPECT_EQ(summed->summary.surface_hours_loaded, span(1, 12));
  ASSERT_EQ(summed->summary.surface_hour_fetches.size(), 12u);
  // Hour 12 is left out of this loop because the geometry also asks for that file, so its count is
  // above one.
  for (int h = 1; h <= 11; ++h) EXPECT_EQ(world_->count(sfc("20240102", h) + ".idx"), 1) << h;
  const WindowedBuilt& sum = built_of(*summed, P::QpfTotal);
  EXPECT_EQ(sum.product.hours, span(1, 12));
  EXPECT_EQ(sum.product.description, "sum of all available hourly APCP increments");
  // The two runs hold the same hourly precipitation: the window read whole and the sum agree.
  ASSERT_EQ(sum.product.field.values.size(), whole.product.field.values.size());
  // The size check above must be fatal, since this loop indexes both fields by one counter. The
  // tolerance leaves room for rounding when twelve increments are added.
  for (std::size_t k = 0; k < sum.product.field.values.size(); ++k)
    ASSERT_NEAR(sum.product.field.values[k], whole.product.field.values[k], 1e-3) << k;
}

TEST_F(WindowedLane, OneFetchPerHourServesEveryFamily) {
  auto batch =
      run_windowed_batch(request(12, {P::QpfTotal, P::Uh25kmRunMax, P::Wind10mRunMax, P::Qpf6h, P::Uh25km3h}), run());
  ASSERT_TRUE(batch) << batch.error();
  // GoogleTest evaluates the streamed message only when the check fails, so front() is not reached
  // on an empty list.
  EXPECT_TRUE(batch->blockers.empty()) << batch->blockers.front().message;
  // qpf_6h finds no 6-hour window in hour 12: hours 7..11 come from the first plan's fetches.
  EXPECT_EQ(batch->summary.surface_hours_loaded, span(7, 12));
  // The run maxima need hours 1 to 12, and the 3-hour maximum falls inside them. The surface list
  // above starts at 7 because only the 6-hour precipitation reaches back from hour 12.
  EXPECT_EQ(batch->summary.nat_hours_loaded, span(1, 12));
  EXPECT_EQ(batch->summary.wind_hours_loaded, span(1, 12));
  // Hours 7 to 11 serve precipitation, helicity and wind at once, and still cost one index request
  // each.
  for (int h = 1; h <= 11; ++h) EXPECT_EQ(world_->count(sfc("20240101", h) + ".idx"), 1) << h;
  EXPECT_EQ(world_->count(sfc("20240101", 12) + ".idx"), 3);  // the geometry's two roads, then one
  EXPECT_EQ(built_of(*batch, P::Qpf6h).product.hours, span(7, 12));
  // Request order.
  std::vector<P> order;
  for (const WindowedBuilt& b : batch->built) order.push_back(b.kind);
  EXPECT_EQ(order, (std::vector<P>{P::QpfTotal, P::Uh25kmRunMax, P::Wind10mRunMax, P::Qpf6h, P::Uh25km3h}));
}

TEST_F(WindowedLane, RepeatsBlockersAndBuildFailuresInRequestOrder) {
  // Four entries, one of them a repeat: at hour 3 the 6-hour precipitation is blocked once, not
  // twice, the 0 to 24 h temperature is blocked too, and one product is built.
  auto batch = run_windowed_batch(request(3, {P::Qpf6h, P::Qpf6h, P::Uh25km1h, P::Temp2m0to24hMax}), run());
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->blockers.size(), 2u);
  EXPECT_EQ(batch->blockers[0], (WindowedProductFailure{P::Qpf6h, "6-h QPF requires forecast hour >= 6"}));
  EXPECT_EQ(batch->blockers[1].product, P::Temp2m0to24hMax);
  ASSERT_EQ(batch->built.size(), 1u);
  EXPECT_EQ(batch->built[0].kind, P::Uh25km1h);
  EXPECT_EQ(batch->built[0].product.hours, (std::vector<std::uint16_t>{3}));

  // Nothing admitted: the geometry alone.
  auto empty = run_windowed_batch(request(3, {}), run());
  // An empty product list is a success, not an error: the caller still gets a decoded grid, with
  // no surface fetches recorded.
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->built.empty());
  EXPECT_TRUE(empty->blockers.empty());
  EXPECT_TRUE(empty->summary.surface_hour_fetches.empty());
  EXPECT_EQ(empty->geometry.grid.nx(), 48u);
}

TEST_F(WindowedLane, GeometryByEitherRoadAndBothTextsWhenBothFail) {
  // The full bundle decodes: the first road, its fetch record keyed by the surface product.
  auto full = run_windowed_batch(request(3, {P::Uh25km1h}, "20240103"), run("20240103"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->summary.geometry_input_fetch.fetch_key, "hrrr:20240103:06z:f003:sfc->sfc");
  EXPECT_EQ(full->built.size(), 1u);
  // The plain world's bundle lacks the ground state: three 2 m messages give the grid.
  auto minimal = run_windowed_batch(request(3, {P::Uh25km1h}), run());
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_FALSE(minimal->summary.geometry_decode_cache_hit);
  EXPECT_EQ(minimal->summary.geometry_input_fetch.fetch_key, "hrrr:20240101:06z:f003:sfc->sfc");
  // Both roads must give the same grid, or the maps would depend on which messages a file happens
  // to hold.
  EXPECT_EQ(minimal->geometry.grid, full->geometry.grid);
  // No file at all.
  auto none = run_windowed_batch(request(40, {P::Uh25km1h}), run());
  ASSERT_FALSE(none);
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this prefix.
  EXPECT_EQ(none.error().rfind("windowed geometry unavailable: surface-bundle decode failed (", 0), 0u) << none.error();
  EXPECT_NE(none.error().find("); minimal GRIB grid decode failed ("), std::string::npos) << none.error();
}

TEST_F(WindowedLane, LaneJobDrawsTheDomainInProductOrderWithContentIdentities) {
  const WindowedBatchRequest r =
      request(12, {P::Qpf6h, P::QpfTotal, P::Uh25kmRunMax, P::Wind10m1hMax, P::Temp2m0to24hMax});
  auto report = run_windowed_lane_job(r, run(), WindowedLaneContext{});
  ASSERT_TRUE(report) << report.error();
  // Five products are asked for and four drawn: the 0 to 24 h temperature is not available at hour
  // 12 and ends up in failures without failing the job.
  ASSERT_EQ(report->outputs.size(), 4u);
  const std::vector<P> order = {P::Qpf6h, P::QpfTotal, P::Uh25kmRunMax, P::Wind10m1hMax};
  for (std::size_t i = 0; i < 4; ++i) {
    const WindowedRenderRecord& o = report->outputs[i];
    EXPECT_EQ(o.index, i);
    EXPECT_EQ(o.kind, order[i]);
    EXPECT_EQ(o.output_path.parent_path(), r.out_dir);
    ASSERT_TRUE(fs::exists(o.output_path)) << o.output_path;
    // The digest and the length are compared with the file on disk, so a record made from other
    // bytes than those written would be caught.
    EXPECT_EQ(o.sha256, velmor::testing::python_sha256(o.output_path));
    EXPECT_EQ(o.bytes_len, fs::file_size(o.output_path));
    // Pillow reads little more than the header on open, so load() is needed to decode the pixels
    // and expose a truncated image. A failed assert gives a non-zero exit status, which the check
    // below catches. Needs python3 with Pillow.
    const std::string cmd =
        fmt::format("python3 -c \"from PIL import Image; im=Image.open('{}'); im.load(); assert im.format=='PNG'\"",
                    o.output_path.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << o.output_path;
  }
  // The forecast hour is padded to three digits but the cycle hour is not: f012 beside 6z.
  EXPECT_EQ(report->outputs[0].output_path.filename(), "velmor_hrrr_20240101_6z_f012_conus_qpf_6h.png");
  EXPECT_EQ(report->outputs[0].hours, span(7, 12));
  EXPECT_EQ(report->outputs[0].window_hours, 6);
  ASSERT_EQ(report->failures.size(), 1u);
  EXPECT_EQ(report->failures[0].product, P::Temp2m0to24hMax);
  EXPECT_EQ(report->domain_slug, "conus");
  EXPECT_EQ(report->cycle_hour, 6);
  EXPECT_GE(report->total_ms, report->summary.total_ms);

  // The manifest's records: one per hour, keyed; qpf_6h's inputs are hours 7..12 of its family.
  const std::vector<InputFetchRecord> fetches = windowed_input_fetch_records(*report);
  ASSERT_EQ(fetches.size(), 12u);
  // Strictly rising keys prove both the order and that no key appears twice, although several
  // product families read the same hours.
  for (std::size_t i = 1; i < fetches.size(); ++i) EXPECT_LT(fetches[i - 1].fetch_key, fetches[i].fetch_key);
  std::vector<std::string> want;
  for (const WindowedFetchRecord& f : report->summary.surface_hour_fetches)
    if (f.forecast_hour >= 7) want.push_back(f.record.fetch_key);
  EXPECT_EQ(windowed_artifact_fetch_keys(*report, report->outputs[0]), want);
  EXPECT_EQ(want.size(), 6u);
}

TEST_F(WindowedLane, APreparedBatchServesSeveralDomainsWithoutFetching) {
  WindowedBatchRequest first = request(12, {P::QpfTotal, P::Uh25km1h});
  auto batch = run_windowed_batch(first, run());
  ASSERT_TRUE(batch) << batch.error();
  // The batch is moved into shared, constant storage, so both jobs read one copy and neither can
  // change it for the other. The local batch must not be used after this line.
  const WindowedLaneContext context{std::make_shared<const WindowedBatch>(std::move(*batch))};
  // Clears the counts left by preparing the batch, so that the zeros checked below speak for the
  // two lane jobs alone.
  world_->server().reset();
  WindowedBatchRequest second = first;
  // Both domains write to the same output folder, and the slug in the file name keeps their maps
  // apart.
  second.domain_slug = "corner";
  second.bounds = render::GeoBounds{-122.9, -122.3, 21.1, 21.6};
  for (const WindowedBatchRequest* r : {&first, &second}) {
    auto report = run_windowed_lane_job(*r, run(), context);
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(report->outputs.size(), 2u);
    EXPECT_TRUE(fs::exists(r->out_dir / fmt::format("velmor_hrrr_20240101_6z_f012_{}_qpf_total.png", r->domain_slug)));
  }
  for (int h = 1; h <= 12; ++h) EXPECT_EQ(world_->count(sfc("20240101", h) + ".idx"), 0);
  // Nothing built: the report holds the blockers and no output.
  auto blocked = run_windowed_lane_job(request(3, {P::Qpf6h}), run(), WindowedLaneContext{});
  ASSERT_TRUE(blocked) << blocked.error();
  EXPECT_TRUE(blocked->outputs.empty());
  EXPECT_EQ(blocked->failures.size(), 1u);
}

TEST_F(WindowedLane, AFailingRenderEndsTheCallWithItsErrorAndNoReport) {
  const WindowedBatchRequest r =
      request(12, {P::Qpf1h, P::Qpf6h, P::QpfTotal, P::Uh25km1h, P::Uh25km3h, P::Wind10m1hMax});
  auto batch = run_windowed_batch(r, run());
  ASSERT_TRUE(batch) << batch.error();
  // Must be fatal: the next step indexes entry 3, which is the 1-hour helicity maximum because
  // built products keep request order.
  ASSERT_EQ(batch->built.size(), 6u);
  // The fourth product's values no longer fit the grid.
  batch->built[3].product.field.values.resize(5);
  // Rendering is called directly, since a lane job with an empty context would prepare its own
  // batch and never see the damaged field.
  auto report = render_windowed_products(r, *batch, std::chrono::steady_clock::now());
  ASSERT_FALSE(report);
  EXPECT_FALSE(report.error().empty());
  // The maps drawn before it stay written.
  EXPECT_TRUE(fs::exists(r.out_dir / "velmor_hrrr_20240101_6z_f012_conus_qpf_1h.png"));
}

TEST_F(WindowedLane, NamesThatWouldLeaveTheOutputFolderAreRefused) {
  // The slug becomes part of the output file name. These would climb out, add a folder, leave the
  // name empty or break the lower-case form.
  for (const char* slug : {"../up", "a/b", "", "Conus"}) {
    WindowedBatchRequest r = request(12, {P::QpfTotal});
    r.domain_slug = slug;
    auto report = run_windowed_lane_job(r, run(), WindowedLaneContext{});
    ASSERT_FALSE(report) << slug;
    EXPECT_EQ(report.error().rfind("invalid windowed request: domain slug", 0), 0u) << report.error();
  }
  WindowedBatchRequest r = request(12, {P::QpfTotal});
  // Eight characters long, like a valid date, so a check on length alone would let it through and
  // its slashes would reach the file name.
  r.date_yyyymmdd = "2024/01/";
  EXPECT_FALSE(run_windowed_lane_job(r, run(), WindowedLaneContext{}));
}

}  // namespace
}  // namespace velmor::products

namespace velmor::products {
namespace {

// With VELMOR_WINDOWED_LOOK_DIR set: F048 of a 300 x 200 HRRR-like run drawn there, from files
// with the run total of APCP and from files without it (tests/look/windowed_look.py draws the
// same hours with numpy and matplotlib beside them). With VELMOR_WINDOWED_LOOK_ALL every one of
// the 49 products is drawn.
TEST(WindowedLook, DrawsF048ForTheLookTool) {
  const char* dir = std::getenv("VELMOR_WINDOWED_LOOK_DIR");
  // The skip returns from the test, so an ordinary run does not build the large world below.
  if (dir == nullptr) GTEST_SKIP() << "VELMOR_WINDOWED_LOOK_DIR not set";
  std::string hours;
  for (int h = 1; h <= 48; ++h) hours += (h > 1 ? "," : "") + std::to_string(h);
  const std::string grid = ":grid=300x200,9000";
  // The process id in the folder name keeps runs going on at the same time apart.
  velmor::testing::ModelWorld world(fs::temp_directory_path() / fmt::format("velmor_windowed_look_{}", ::getpid()),
                                    {"hrrr:20240101:6:" + hours + ":aws:windowed" + grid,
                                     "hrrr:20240102:6:" + hours + ":aws:windowed:nototal" + grid});
  for (const char* date : {"20240101", "20240102"}) {
    WindowedBatchRequest r;
    // Each date has its own output folder, so the maps with and without the run total can be
    // compared; the cache is shared by both.
    r.out_dir = fs::path(dir) / date;
    r.cache_dir = world.root() / "cache";
    r.forecast_hour = 48;
    // Only the presence of the variable counts, so even an empty value turns on the full set.
    if (std::getenv("VELMOR_WINDOWED_LOOK_ALL")) {
      const auto all = all_windowed_products();
      r.products.assign(all.begin(), all.end());
    } else {
      r.products = {P::Qpf6h, P::QpfTotal, P::Uh25kmRunMax, P::Temp2m0to24hMax};
    }
    r.width = 1100;
    r.height = 850;
    r.bounds = render::GeoBounds{-124.0, -102.0, 22.0, 37.0};
    r.date_yyyymmdd = date;
    r.domain_slug = "southwest";
    auto report = run_windowed_lane_job(r, WindowedRun{core::ModelId::Hrrr, {date, 6}, core::SourceId::Aws}, {});
    ASSERT_TRUE(report) << report.error();
    // Unlike the lane tests, no blocker is expected at hour 48. Each one marks the test as failed,
    // but the loop goes on, so all of them are listed and the drawn maps are still printed.
    for (const WindowedProductFailure& f : report->failures)
      ADD_FAILURE() << windowed_product_slug(f.product) << ": " << f.message;
    // One line per map on standard output, the path and the description parted by a tab.
    for (const WindowedRenderRecord& o : report->outputs)
      std::printf("%s\t%s\n", o.output_path.string().c_str(), o.description.c_str());
  }
}

}  // namespace
}  // namespace velmor::products
