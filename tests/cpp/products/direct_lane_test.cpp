#include "velmor/products/direct/direct_lane.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../../support/model_world.hpp"
#include "velmor/core/selectors.hpp"
#include "velmor/models/recipes.hpp"
#include "velmor/products/derived/batch.hpp"
#include "velmor/products/derived/compute.hpp"
#include "velmor/products/derived/render.hpp"
#include "velmor/products/direct/draw_pool.hpp"
#include "velmor/products/direct/render_recipe.hpp"
#include "velmor/products/gridded/crop.hpp"
#include "velmor/products/render_context/render_context.hpp"
#include "velmor/products/windowed/render.hpp"
#include "velmor/render/map/contour_layer.hpp"
#include "velmor/render/map/render_state.hpp"
#include "velmor/render/map/text_boxes.hpp"

#include "gallery_checks.hpp"
#include "hashlib_oracle.hpp"
#include "lambert_hour.hpp"
#include "lane_maps.hpp"
#include "world_hour.hpp"

using namespace velmor;
using core::ModelId;
using core::SourceId;
using products::DirectRenderContext;
namespace fs = std::filesystem;

namespace {

using velmor::testing::kPrs;
using velmor::testing::kSfc;

struct LaneWorld {
  static constexpr const char* name = "direct_lane";
  static std::vector<std::string> runs() { return {"hrrr:20240301:23:0:aws"}; }
};

// The width and height in a PNG's header.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& file) {
  const auto b = velmor::testing::ModelWorld::read_bytes(file);
  if (b.size() < 24) return {0, 0};
  const auto be = [&](std::size_t o) {
    return std::uint32_t(b[o]) << 24 | std::uint32_t(b[o + 1]) << 16 | std::uint32_t(b[o + 2]) << 8 | b[o + 3];
  };
  return {be(16), be(20)};
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

class DirectLane : public velmor::testing::ModelWorldSuite<LaneWorld> {
 protected:
  void SetUp() override {
    ModelWorldSuite::SetUp();
    dir_ = world_->root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    context_.model = ModelId::Hrrr;
    context_.date_yyyymmdd = "20240301";
    context_.domain_slug = "conus";
    context_.out_dir = (dir_ / "out").string();
    context_.cache_root = (dir_ / "cache").string();
    context_.width = 800;
    context_.height = 600;
  }

  // The world's HRRR hour through the batch, the domain box set to the grid's extent.
  products::DirectBatchInputs batch(std::vector<std::string> slugs) {
    context_.recipe_slugs = std::move(slugs);
    products::LoadedHourFetches hour;
    hour.cycle = {"20240301", 23};
    hour.model = ModelId::Hrrr;
    hour.source = SourceId::Aws;
    velmor::testing::add_world_fetch(hour, "sfc", world_->file(kSfc));
    velmor::testing::add_world_fetch(hour, "prs", world_->file(kPrs));
    auto out = products::run_direct_batch_plan(context_, hour, context_.cache_root, false);
    EXPECT_TRUE(out.has_value());
    const core::SelectedField2D& any = out->fields.begin()->second;
    const auto [lo_lat, hi_lat] = std::minmax_element(any.grid.lat().begin(), any.grid.lat().end());
    const auto [lo_lon, hi_lon] = std::minmax_element(any.grid.lon().begin(), any.grid.lon().end());
    const auto lon180 = [](float v) { return v > 180.f ? v - 360.0 : double(v); };
    context_.domain_bounds = {lon180(*lo_lon), lon180(*hi_lon), *lo_lat, *hi_lat};
    return std::move(*out);
  }

  fs::path dir_;
  DirectRenderContext context_;
};

TEST_F(DirectLane, RendersEveryRecipeInOrderAndWorkersDrawTheSameBytes) {
  auto inputs = batch({"2m_temperature_10m_winds", "500mb_height_winds", "composite_reflectivity", "2m_temperature"});
  ASSERT_EQ(inputs.recipes.size(), 4u);
  std::vector<std::string> serial_hashes;
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    ScopedEnv env("VELMOR_RENDER_THREADS", threads);
    context_.out_dir = (dir_ / (std::string("out") + threads)).string();
    auto lane = products::run_direct_lane(context_, inputs, std::chrono::steady_clock::now());
    ASSERT_TRUE(lane.has_value()) << lane.error().message;
    EXPECT_TRUE(lane->blockers.empty());
    ASSERT_EQ(lane->rendered.size(), 4u);
    EXPECT_EQ(lane->families.size(), 2u);
    EXPECT_EQ(lane->cycle_hour, 23);
    EXPECT_EQ(lane->source, SourceId::Aws);
    for (std::size_t i = 0; i < 4; ++i) {
      const auto& r = lane->rendered[i];
      EXPECT_EQ(r.recipe_slug, inputs.recipes[i].recipe->slug);
      EXPECT_EQ(r.output_path,
                fs::path(context_.out_dir) / ("velmor_hrrr_20240301_23z_f000_conus_" + r.recipe_slug + ".png"));
      ASSERT_TRUE(fs::exists(r.output_path));
      EXPECT_EQ(r.content_identity.sha256, velmor::testing::python_sha256(r.output_path));
      EXPECT_EQ(r.content_identity.bytes_len, fs::file_size(r.output_path));
      EXPECT_EQ(png_size(r.output_path), (std::pair<std::uint32_t, std::uint32_t>{800, 600}));
      EXPECT_EQ(r.source_route, products::SourceRoute::DirectNativeExact);
      EXPECT_EQ(r.resolved_source, SourceId::Aws);
      ASSERT_EQ(r.input_fetch_keys.size(), 1u);
      // The HRRR "nat" family is served from "sfc" when no smoke field is wanted.
      const std::string fetched = r.grib_product == "nat" ? "sfc" : r.grib_product;
      EXPECT_EQ(r.input_fetch_keys[0], "hrrr:20240301:23z:f000:" + fetched + "->" + fetched);
      EXPECT_EQ(r.fetched_grib_product, fetched);
      EXPECT_FALSE(r.title.empty());
      if (threads == std::string("1"))
        serial_hashes.push_back(r.content_identity.sha256);
      else
        EXPECT_EQ(r.content_identity.sha256, serial_hashes[i]) << r.recipe_slug;
    }
  }
}

TEST_F(DirectLane, LanesSharingADrawPoolDrawTheSameBytesInRecipeOrder) {
  auto inputs = batch({"2m_temperature_10m_winds", "500mb_height_winds", "composite_reflectivity", "2m_temperature"});
  ASSERT_EQ(inputs.recipes.size(), 4u);
  ScopedEnv env("VELMOR_RENDER_THREADS", "1");
  context_.out_dir = (dir_ / "alone").string();
  auto alone = products::run_direct_lane(context_, inputs, std::chrono::steady_clock::now());
  ASSERT_TRUE(alone.has_value()) << alone.error().message;
  ASSERT_EQ(alone->rendered.size(), 4u);

  // Two lanes (two domains' worth) at once on one pool of three threads.
  products::MapDrawPool pool(3);
  std::vector<DirectRenderContext> contexts(2, context_);
  std::vector<std::optional<std::expected<products::DirectLaneReport, products::DirectRenderError>>> lanes(2);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < 2; ++k) {
    contexts[k].out_dir = (dir_ / ("shared" + std::to_string(k))).string();
    threads.emplace_back([&, k] { lanes[k] = products::run_direct_lane(contexts[k], inputs, {}, &pool); });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(lanes[k] && lanes[k]->has_value());
    const products::DirectLaneReport& lane = **lanes[k];
    EXPECT_TRUE(lane.blockers.empty());
    ASSERT_EQ(lane.rendered.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(lane.rendered[i].recipe_slug, alone->rendered[i].recipe_slug);
      EXPECT_EQ(lane.rendered[i].output_path.parent_path(), fs::path(contexts[k].out_dir));
      EXPECT_EQ(lane.rendered[i].content_identity.sha256, alone->rendered[i].content_identity.sha256);
      EXPECT_EQ(lane.rendered[i].content_identity.sha256, velmor::testing::python_sha256(lane.rendered[i].output_path));
    }
  }
}

TEST(DirectDrawCost, GrowsWithTheGridAndTheLayersDrawnFromIt) {
  const auto* temperature = models::find_plot_recipe("2m_temperature");
  const auto* winds = models::find_plot_recipe("500mb_height_winds");
  ASSERT_TRUE(temperature && winds);
  const auto field_of = [](const models::DirectRecipe& recipe, std::size_t nx, std::size_t ny) {
    std::vector<float> lat(nx * ny, 40.f), lon(nx * ny, -100.f);
    auto grid = core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
    const core::FieldSelector s = *recipe.filled->selector;
    products::DecodedFields fields;
    fields.emplace(s, core::SelectedField2D{s, "", std::move(*grid), std::vector<float>(nx * ny, 0.f), {}});
    return fields;
  };
  DirectRenderContext context;
  context.width = 100;
  context.height = 50;
  // Canvas pixels plus the points once per layer: fill; fill, contours and barbs.
  EXPECT_EQ(products::estimated_draw_cost(context, *temperature, field_of(*temperature, 30, 20)), 5000u + 600u);
  EXPECT_EQ(products::estimated_draw_cost(context, *winds, field_of(*winds, 30, 20)), 5000u + 3 * 600u);
  EXPECT_EQ(products::estimated_draw_cost(context, *winds, field_of(*temperature, 30, 20)), 0u);
}

TEST_F(DirectLane, AFailingRecipeBecomesABlockerAndTheOthersAreKept) {
  auto inputs = batch({"2m_temperature", "500mb_height_winds", "composite_reflectivity"});
  ASSERT_EQ(inputs.recipes.size(), 3u);
  const core::FieldSelector heights = *inputs.recipes[1].recipe->filled->selector;
  inputs.fields.erase(heights);
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    ScopedEnv env("VELMOR_RENDER_THREADS", threads);
    auto lane = products::run_direct_lane(context_, inputs, std::chrono::steady_clock::now());
    ASSERT_TRUE(lane.has_value()) << lane.error().message;
    ASSERT_EQ(lane->rendered.size(), 2u);
    EXPECT_EQ(lane->rendered[0].recipe_slug, "2m_temperature");
    EXPECT_EQ(lane->rendered[1].recipe_slug, "composite_reflectivity");
    ASSERT_EQ(lane->blockers.size(), 1u);
    EXPECT_EQ(lane->blockers[0].recipe_slug, "500mb_height_winds");
    EXPECT_EQ(lane->blockers[0].reason, "failed rendering recipe '500mb_height_winds': missing filled selector " +
                                            core::field_selector_key(heights));
  }

  // Nothing recorded for the family: every recipe is blocked with the family named.
  inputs.fetch_truths.clear();
  auto lane = products::run_direct_lane(context_, inputs, std::chrono::steady_clock::now());
  ASSERT_TRUE(lane.has_value());
  EXPECT_TRUE(lane->rendered.empty());
  ASSERT_EQ(lane->blockers.size(), 3u);
  EXPECT_EQ(lane->blockers[0].reason,
            "failed rendering recipe '2m_temperature': missing direct fetch runtime truth for canonical family 'sfc'");

  // No field at all: a blocker per recipe, no error.
  inputs.fields.clear();
  auto empty = products::run_direct_lane(context_, inputs, std::chrono::steady_clock::now());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->rendered.empty());
  EXPECT_EQ(empty->blockers.size(), 3u);
}

TEST_F(DirectLane, CompositesComposeTheirComponentPanelsUnderOneHeading) {
  auto inputs = batch({"2m_temperature"});
  const core::SelectedField2D temperature = inputs.fields.begin()->second;
  context_.width = 1600;
  context_.height = 900;
  for (const char* slug : {"cloud_cover_levels", "precipitation_type"}) {
    SCOPED_TRACE(slug);
    auto resolved = products::resolve_direct_recipes(ModelId::Hrrr, std::vector<std::string>{slug});
    ASSERT_TRUE(resolved.has_value());
    // The components' fields: a decoded grid under each component's selector.
    for (std::string_view component : models::composite_component_slugs(*resolved->front().recipe)) {
      core::SelectedField2D copy = temperature;
      copy.selector = *models::canonical_recipe_slug(component)->filled->selector;
      for (float& v : copy.values) v = std::fmod(std::abs(v), 100.0f);
      inputs.fields[copy.selector] = copy;
    }
    inputs.recipes = *resolved;
    const std::string family(resolved->front().plan.product);
    inputs.fetch_truths.emplace(family, inputs.fetch_truths.at("sfc"));
    auto lane = products::run_direct_lane(context_, inputs, std::chrono::steady_clock::now());
    ASSERT_TRUE(lane.has_value()) << lane.error().message;
    ASSERT_EQ(lane->rendered.size(), 1u) << (lane->blockers.empty() ? "" : lane->blockers[0].reason);
    const auto& r = lane->rendered[0];
    EXPECT_EQ(r.source_route, products::SourceRoute::DirectNativeCompositeExact);
    EXPECT_EQ(r.content_identity.sha256, velmor::testing::python_sha256(r.output_path));
    const auto expected = std::string(slug) == "cloud_cover_levels"
                              ? std::pair<std::uint32_t, std::uint32_t>{1260, 384}
                              : std::pair<std::uint32_t, std::uint32_t>{1200, 900};
    EXPECT_EQ(png_size(r.output_path), expected);
    EXPECT_TRUE(r.timing.data_layer_draw_ms == 0 && r.timing.overlay_draw_ms == 0);
    EXPECT_TRUE(r.timing.render_to_image_ms == r.timing.panel_compose_ms);
  }
}

TEST_F(DirectLane, ProjectedMapsAreSharedPerCanvasModeAndGrid) {
  auto inputs = batch({"2m_temperature"});
  const products::ResolvedDirectRecipe& recipe = inputs.recipes[0];
  products::ProjectedMapCache cache;
  products::DirectLayerMemos memos;
  const products::ProjectedMapSources maps{nullptr, &cache};
  const auto draw = [&](const products::DecodedFields& fields) {
    auto r =
        products::render_direct_recipe(context_, 23, SourceId::Aws, recipe, fields, inputs.fetch_truths, maps, memos);
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r ? r->content_identity.sha256 : std::string();
  };
  const std::string first = draw(inputs.fields);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(draw(inputs.fields), first);  // the cached frame draws the same bytes
  EXPECT_EQ(cache.size(), 1u);

  // The same field on a smaller grid must not reuse the frame projected from the larger one.
  products::DecodedFields smaller = inputs.fields;
  core::SelectedField2D& field = smaller.begin()->second;
  const std::size_t nx = field.grid.nx(), ny = field.grid.ny() - 4;
  std::vector<float> lat(field.grid.lat().begin(), field.grid.lat().begin() + nx * ny);
  std::vector<float> lon(field.grid.lon().begin(), field.grid.lon().begin() + nx * ny);
  field.values.resize(nx * ny);
  field.grid = *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
  EXPECT_NE(draw(smaller), first);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(DirectOutputName, NamesFollowTheRunAndRefuseWhatCouldLeaveTheFolder) {
  DirectRenderContext c;
  c.model = ModelId::Hrrr;
  c.date_yyyymmdd = "20240301";
  c.domain_slug = "conus";
  c.out_dir = "/tmp/maps";
  struct Case {
    ModelId model;
    std::optional<std::string> label;
    std::optional<core::EnsembleSelector> ensemble;
    std::uint8_t cycle;
    std::uint16_t fhour;
    std::string name;
  };
  using core::EnsembleSelector;
  const std::vector<Case> cases = {
      {ModelId::Hrrr, {}, {}, 0, 0, "velmor_hrrr_20240301_0z_f000_conus_2m_temperature.png"},
      {ModelId::Hrrr, "  My Run #2  ", {}, 6, 3, "velmor_hrrr_20240301_6z_f003_conus_2m_temperature_my_run_2.png"},
      {ModelId::Hrrr, " \t ", {}, 18, 48, "velmor_hrrr_20240301_18z_f048_conus_2m_temperature.png"},
      {ModelId::Hrrr, "!!!", {}, 0, 0, "velmor_hrrr_20240301_0z_f000_conus_2m_temperature_.png"},
      {ModelId::Hrrr, "a\u00a0B", {}, 0, 0, "velmor_hrrr_20240301_0z_f000_conus_2m_temperature_a_b.png"},
      {ModelId::Gefs,
       {},
       EnsembleSelector::member(3),
       0,
       0,
       "velmor_gefs_20240301_0z_f000_conus_2m_temperature_m3.png"},
      {ModelId::Gefs, "x", EnsembleSelector::statistic(core::EnsembleStatistic::P90), 0, 0,
       "velmor_gefs_20240301_0z_f000_conus_2m_temperature_x_p90.png"},
      {ModelId::RrfsA, {}, {}, 0, 0, "velmor_rrfs_a_20240301_0z_f000_conus_2m_temperature.png"},
  };
  for (const Case& k : cases) {
    c.model = k.model;
    c.output_label = k.label;
    c.ensemble = k.ensemble;
    c.forecast_hour = k.fhour;
    auto path = products::direct_output_path(c, k.cycle, "2m_temperature");
    ASSERT_TRUE(path.has_value()) << k.name;
    EXPECT_EQ(*path, fs::path("/tmp/maps") / k.name);
  }
  c.output_label.reset();
  c.ensemble.reset();

  struct Bad {
    std::string domain, date, label, needle;
  };
  for (const Bad& b : std::vector<Bad>{{"../etc", "20240301", "", "domain slug"},
                                       {"con/us", "20240301", "", "domain slug"},
                                       {"conus", "2024031", "", "eight digits"},
                                       {"conus", "2024030a", "", "eight digits"},
                                       {"conus", "20240301", "a..b", "output label"}}) {
    c.domain_slug = b.domain;
    c.date_yyyymmdd = b.date;
    c.output_label = b.label.empty() ? std::nullopt : std::optional(b.label);
    auto path = products::direct_output_path(c, 0, "2m_temperature");
    ASSERT_FALSE(path.has_value()) << b.domain << " " << b.date << " " << b.label;
    EXPECT_NE(path.error().message.find(b.needle), std::string::npos) << path.error().message;
  }
}

TEST(DirectOutputName, CompositePanelsScaleWithTheCanvas) {
  struct Case {
    std::uint32_t w, h, pw, ph, header;
  };
  for (const Case& c : std::vector<Case>{{1600, 900, 420, 320, 64}, {1200, 900, 315, 320, 64}, {1, 1, 1, 1, 1}}) {
    auto layout = products::composite_layout("cloud_cover_levels", c.w, c.h);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->panel_width, c.pw);
    EXPECT_EQ(layout->panel_height, c.ph);
    EXPECT_EQ(layout->header, c.header);
  }
  EXPECT_EQ(products::composite_layout("precipitation_type", 1600, 900)->panel_height, 415u);
  EXPECT_FALSE(products::composite_layout("2m_temperature", 1600, 900).has_value());
}

TEST(RenderWorkerCount, HalfTheProcessorsUnlessTheSettingAsks) {
  struct Case {
    std::size_t jobs;
    std::optional<std::size_t> processors;
    const char* setting;
    std::size_t workers;
  };
  for (const Case& c : std::vector<Case>{{10, 8, nullptr, 4},
                                         {10, 8, "0", 4},
                                         {10, 8, "4x", 4},
                                         {10, 8, " 3", 4},
                                         {10, 8, "+3", 3},
                                         {10, 8, "16", 10},
                                         {10, 8, "1", 1},
                                         {1, 8, "8", 1},
                                         {0, 8, "8", 1},
                                         {10, 2, nullptr, 1},
                                         {10, 2, "6", 6},
                                         {10, std::nullopt, "6", 1},
                                         {10, 8, "99999999999999999999999", 4}}) {
    ScopedEnv env("VELMOR_RENDER_THREADS", c.setting);
    EXPECT_EQ(products::render_worker_count(c.jobs, c.processors), c.workers)
        << c.jobs << " " << (c.setting ? c.setting : "unset");
  }
  EXPECT_GE(products::available_processors().value_or(0), 1u);
}

}  // namespace

// Every recipe HRRR can draw, asked of the world's hour: each one is either drawn or blocked
// with its reason, none lost. With VELMOR_DIRECT_GALLERY_DIR set the maps and a
// "blockers.txt" (slug, tab, reason) are left there for tools/direct_gallery.py.
TEST_F(DirectLane, EveryRecipeOfTheHourIsDrawnOrBlockedWithItsReason) {
  const std::vector<std::string> slugs = products::catalog_entries_for_model(ModelId::Hrrr);
  ASSERT_FALSE(slugs.empty());
  const char* gallery = std::getenv("VELMOR_DIRECT_GALLERY_DIR");
  context_.width = 400;
  context_.height = 300;
  auto inputs = batch(slugs);
  if (gallery) context_.out_dir = gallery;
  auto lane = products::run_direct_lane(context_, inputs, std::chrono::steady_clock::now());
  ASSERT_TRUE(lane.has_value()) << lane.error().message;
  std::vector<std::string> seen;
  for (const auto& r : lane->rendered) {
    EXPECT_TRUE(fs::exists(r.output_path)) << r.recipe_slug;
    seen.push_back(r.recipe_slug);
  }
  for (const auto& b : lane->blockers) {
    EXPECT_FALSE(b.reason.empty()) << b.recipe_slug;
    seen.push_back(b.recipe_slug);
  }
  EXPECT_FALSE(lane->rendered.empty());
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> asked = slugs;
  std::sort(asked.begin(), asked.end());
  EXPECT_TRUE(std::includes(seen.begin(), seen.end(), asked.begin(), asked.end()));
  if (gallery) {
    std::ofstream out(fs::path(gallery) / "blockers.txt");
    for (const auto& b : lane->blockers) out << b.recipe_slug << '\t' << b.reason << '\n';
  }
}

// Direct maps on an HRRR-like Lambert grid, at 3 km and 30 km.
class DirectLaneLambert : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    grids_ = new std::vector<core::LatLonGrid>{velmor::testing::lambert_conus_grid(3000.0),
                                               velmor::testing::lambert_conus_grid(30000.0)};
  }
  static void TearDownTestSuite() {
    delete grids_;
    grids_ = nullptr;
  }

  DirectRenderContext context_for(const std::string& domain, const fs::path& out) const {
    DirectRenderContext c;
    c.model = ModelId::Hrrr;
    c.date_yyyymmdd = "20240501";
    c.forecast_hour = 3;
    c.domain_slug = domain;
    c.domain_bounds = velmor::testing::named_domain_box(domain);
    c.out_dir = out.string();
    c.cache_root = (out / "cache").string();
    c.width = 1400;
    c.height = 1100;
    return c;
  }

  static std::expected<fs::path, std::string> derived_map(const DirectRenderContext& c, const core::LatLonGrid& grid,
                                                          const fs::path& out, double floor = 0.0) {
    return velmor::testing::derived_sbcape_map(c, grid, out, floor);
  }

  static std::vector<core::LatLonGrid>* grids_;
};
std::vector<core::LatLonGrid>* DirectLaneLambert::grids_ = nullptr;

// A conic frame's corners and sides hold grid cells the latitude/longitude box of the frame
// misses: the maps draw every cell under the frame, the cells its edge cuts drawn up to it, so
// each has data to the frame's inner line on all four sides, at 3, 12 and 30 km, and reaches
// the same edges as the derived map of the same domain. Before, the box's cut left up to 90
// pixels white at a side, and the cells the edge cut up to 20 at 30 km. The fields are ones
// the scales never leave white (2 m temperature; CAPE lifted off its white low end), so white
// is where no data was drawn. The one strip left is the 30 km grid's own southern edge, which
// the southern_plains frame reaches past by 4 pixels in both lanes.
TEST_F(DirectLaneLambert, MapsHaveDataToTheFramesInnerLine) {
  const fs::path root = fs::temp_directory_path() / ("velmor_direct_frame_" + std::to_string(::getpid()));
  const core::LatLonGrid twelve = velmor::testing::lambert_conus_grid(12000.0);
  for (const core::LatLonGrid* grid :
       std::vector<const core::LatLonGrid*>{&grids_->front(), &twelve, &grids_->back()}) {
    SCOPED_TRACE(grid->nx());
    const products::DirectBatchInputs hour = velmor::testing::lambert_direct_hour(*grid, {"2m_temperature"});
    for (const char* domain : {"ks_wichita", "southern_plains", "tx_dallas_fort_worth", "ca_los_angeles"}) {
      SCOPED_TRACE(domain);
      const fs::path out = root / std::to_string(grid->nx()) / domain;
      const DirectRenderContext context = context_for(domain, out);
      auto lane = products::run_direct_lane(context, hour, std::chrono::steady_clock::now());
      ASSERT_TRUE(lane.has_value()) << lane.error().message;
      ASSERT_EQ(lane->rendered.size(), 1u);
      auto derived = derived_map(context, *grid, out / "derived", 1000.0);
      ASSERT_TRUE(derived.has_value()) << derived.error();
      std::array<std::array<std::uint32_t, 4>, 2> strips{};
      const std::array<fs::path, 2> paths = {lane->rendered[0].output_path, *derived};
      for (std::size_t m = 0; m < 2; ++m) {
        const auto image = velmor::testing::read_png_rgba(paths[m]);
        ASSERT_TRUE(image.has_value()) << paths[m];
        // The middle row and a column left of the middle (clear of the centre's labels).
        const velmor::testing::WhiteStrips s = velmor::testing::white_strips(*image, 660, 550);
        const std::array<std::optional<std::uint32_t>, 4> sides = {s.left, s.right, s.top, s.bottom};
        for (std::size_t k = 0; k < 4; ++k) {
          ASSERT_TRUE(sides[k].has_value()) << paths[m] << ": no frame found";
          strips[m][k] = *sides[k];
        }
      }
      const auto text = [](const std::array<std::uint32_t, 4>& a) {
        return fmt::format("{}/{}/{}/{}", a[0], a[1], a[2], a[3]);
      };
      const bool grid_edge = grid == &grids_->back() && std::string_view(domain) == "southern_plains";
      const std::array<std::uint32_t, 4> want = {0, 0, 0, grid_edge ? 4u : 0u};
      EXPECT_EQ(strips[0], want) << "direct left/right/top/bottom " << text(strips[0]);
      EXPECT_EQ(strips[1], want) << "derived left/right/top/bottom " << text(strips[1]);
    }
  }
  fs::remove_all(root);
}

// A grid whose rows stop short of the conus frame's top: the map is white above the data, and
// no barb stands there (nor on the data's edge with its feathers over the white). Barbs are
// inked black; the basemap's lines over the white are grey, never darker than about 20.
TEST_F(DirectLaneLambert, NoBarbStandsAboveTheDataOfAGridThatStopsShort) {
  const core::LatLonGrid& whole = grids_->back();
  const std::size_t nx = whole.nx(), ny = whole.ny() * 3 / 4;
  const core::LatLonGrid grid = *core::new_lat_lon_grid(
      nx, ny, std::vector<float>(whole.lat().begin(), whole.lat().begin() + std::ptrdiff_t(nx * ny)),
      std::vector<float>(whole.lon().begin(), whole.lon().begin() + std::ptrdiff_t(nx * ny)));
  const products::DirectBatchInputs hour = velmor::testing::lambert_direct_hour(grid, {"mslp_10m_winds"});
  const fs::path root = fs::temp_directory_path() / ("velmor_direct_short_" + std::to_string(::getpid()));
  auto lane = products::run_direct_lane(context_for("conus", root), hour, std::chrono::steady_clock::now());
  ASSERT_TRUE(lane.has_value()) << lane.error().message;
  ASSERT_EQ(lane->rendered.size(), 1u);
  const auto image = velmor::testing::read_png_rgba(lane->rendered[0].output_path);
  ASSERT_TRUE(image.has_value());
  const std::uint32_t mid = image->width / 2 - 40;
  const velmor::testing::WhiteStrips s = velmor::testing::white_strips(*image, mid, image->height / 2);
  ASSERT_TRUE(s.top.has_value());
  ASSERT_GT(*s.top, 50u) << "the grid stops short of the frame's top";
  // The frame's inner line on the middle column, walking down from the image's top (the outer
  // line, a white gap, the inner line), and the data's top edge below its white strip.
  const auto dark = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image->at(x, y);
    return p[0] < 64 && p[1] < 64 && p[2] < 64;
  };
  std::uint32_t y = 0;
  while (y < image->height / 2 && !dark(mid, y)) ++y;  // the outer line
  while (y < image->height / 2 && dark(mid, y)) ++y;
  while (y < image->height / 2 && !dark(mid, y)) ++y;  // the inner line
  while (y < image->height / 2 && dark(mid, y)) ++y;
  const std::uint32_t line = y - 1, data_top = y + *s.top;
  // Above the data (and its softened edge row), inside the frame, across the map's width: no
  // barb ink.
  std::size_t ink = 0;
  for (std::uint32_t row = line + 1; row + 2 < data_top; ++row)
    for (std::uint32_t x = 40; x + 120 < image->width; ++x) {
      const std::uint8_t* p = image->at(x, row);
      if (p[0] <= 8 && p[1] <= 8 && p[2] <= 8) ++ink;
    }
  EXPECT_EQ(ink, 0u) << "ink between the frame's top and the data, rows " << line + 1 << ".." << data_top;
  if (ink == 0) fs::remove_all(root);
}

static std::expected<fs::path, std::string> windowed_map(const DirectRenderContext& c, const core::LatLonGrid& grid,
                                                         const fs::path& out) {
  return velmor::testing::windowed_qpf_map(c, grid, out);
}

// The place-label density of a request reaches every lane that names places: on the conus map
// of each lane, "none" draws the map of a domain without labels, and the four settings draw four
// different sets of names. Before, every lane asked for its default set whatever the request said.
TEST_F(DirectLaneLambert, PlaceLabelDensityReachesEveryLane) {
  using products::PlaceLabelDensity;
  const core::LatLonGrid& grid = grids_->back();
  const products::DirectBatchInputs hour = velmor::testing::lambert_direct_hour(grid, {"2m_temperature"});
  const fs::path root = fs::temp_directory_path() / ("velmor_place_density_" + std::to_string(::getpid()));
  const std::vector<std::optional<PlaceLabelDensity>> settings = {
      std::nullopt, PlaceLabelDensity::None, PlaceLabelDensity::Major, PlaceLabelDensity::MajorAndAux,
      PlaceLabelDensity::Dense};
  for (const char* lane : {"direct", "derived", "windowed"}) {
    SCOPED_TRACE(lane);
    std::vector<velmor::testing::Rgba8Image> maps;
    for (std::size_t s = 0; s < settings.size(); ++s) {
      const fs::path out = root / lane / std::to_string(s);
      DirectRenderContext c = context_for("conus", out);
      if (settings[s]) {
        c.place_label_policy = products::place_label_policy_for_domain("conus");
        c.place_label_density = *settings[s];
      }
      std::expected<fs::path, std::string> path;
      if (std::string_view(lane) == "direct") {
        auto drawn = products::run_direct_lane(c, hour, std::chrono::steady_clock::now());
        ASSERT_TRUE(drawn.has_value()) << drawn.error().message;
        ASSERT_EQ(drawn->rendered.size(), 1u);
        path = drawn->rendered[0].output_path;
      } else if (std::string_view(lane) == "derived") {
        path = derived_map(c, grid, out, 1000.0);
      } else {
        path = windowed_map(c, grid, out);
      }
      ASSERT_TRUE(path.has_value()) << path.error();
      auto image = velmor::testing::read_png_rgba(*path);
      ASSERT_TRUE(image.has_value()) << *path;
      maps.push_back(std::move(*image));
    }
    const auto differing = [&](std::size_t a, std::size_t b) {
      std::size_t n = 0;
      for (std::size_t k = 0; k < maps[a].rgba.size(); k += 4)
        n += std::memcmp(&maps[a].rgba[k], &maps[b].rgba[k], 4) != 0 ? 1 : 0;
      return n;
    };
    EXPECT_EQ(differing(0, 1), 0u) << "\"none\" draws names";
    for (std::size_t a = 1; a < settings.size(); ++a)
      for (std::size_t b = a + 1; b < settings.size(); ++b)
        EXPECT_GT(differing(a, b), 100u) << "settings " << a - 1 << " and " << b - 1 << " draw the same names";
  }
  if (!HasFailure()) fs::remove_all(root);
}

namespace {

// The middle two thirds of a grid's rows: a grid that stops short of the conus frame at the top
// and at the bottom.
core::LatLonGrid middle_rows(const core::LatLonGrid& whole) {
  const std::size_t nx = whole.nx(), first = whole.ny() / 6, ny = whole.ny() * 2 / 3;
  const auto rows = [&](std::span<const float> v) {
    return std::vector<float>(v.begin() + std::ptrdiff_t(first * nx), v.begin() + std::ptrdiff_t((first + ny) * nx));
  };
  return *core::new_lat_lon_grid(nx, ny, rows(whole.lat()), rows(whole.lon()));
}

}  // namespace

// A grid whose rows stop short of the conus frame at the top and at the bottom, at 3 and 30 km,
// with a deep tight low: no barb, contour label or H/L mark stands in the white beyond the data,
// nor on the data's edge with part of it over the white. Barbs and contour labels are inked
// black, the marks blue and red; the pressure map's basemap lines over the white are grey,
// never darker than about 20 (the 500 mb map draws its borders black, so ink cannot be told
// from them there). Before, the bottom row's barbs hung into the white and labels straddled the
// grid's edges.
TEST_F(DirectLaneLambert, NoBarbOrLabelStandsBeyondTheDataOfAGridThatStopsShort) {
  const fs::path root = fs::temp_directory_path() / ("velmor_direct_short_both_" + std::to_string(::getpid()));
  for (const core::LatLonGrid& whole : *grids_) {
    SCOPED_TRACE(whole.nx());
    const std::size_t nx = whole.nx();
    const core::LatLonGrid grid = middle_rows(whole);
    const products::DirectBatchInputs hour = velmor::testing::lambert_direct_hour(grid, {"mslp_10m_winds"}, true);
    DirectRenderContext context = context_for("conus", root / std::to_string(nx));
    context.place_label_policy = products::place_label_policy_for_domain("conus");
    auto lane = products::run_direct_lane(context, hour, std::chrono::steady_clock::now());
    ASSERT_TRUE(lane.has_value()) << lane.error().message;
    ASSERT_EQ(lane->rendered.size(), 1u);
    for (const auto& map : lane->rendered) {
      const auto image = velmor::testing::read_png_rgba(map.output_path);
      ASSERT_TRUE(image.has_value());
      const std::uint32_t mid = image->width / 2 - 40;
      const velmor::testing::WhiteStrips s = velmor::testing::white_strips(*image, mid, image->height / 2);
      ASSERT_TRUE(s.top && s.bottom);
      ASSERT_GT(*s.top, 50u) << "the grid stops short of the frame's top";
      ASSERT_GT(*s.bottom, 50u) << "the grid stops short of the frame's bottom";
      const auto dark = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = image->at(x, y);
        return p[0] < 64 && p[1] < 64 && p[2] < 64;
      };
      // The frame's inner line on the middle column, from the image's top and from its bottom.
      const auto inner_line = [&](int from, int step) {
        int y = from;
        const auto walk = [&](bool want_dark) {
          while (y >= 0 && y < int(image->height) && dark(mid, std::uint32_t(y)) != want_dark) y += step;
        };
        walk(true);  // the outer line
        walk(false);
        walk(true);  // the inner line
        walk(false);
        return y;
      };
      const int top_line = inner_line(0, 1), bottom_line = inner_line(int(image->height) - 1, -1);
      // The data's top and bottom rows (the grid's rows lie level on the frame's plane): the
      // middle of the first coloured pixels met walking in from each line, column by column;
      // the basemap's grey lines over the white are not coloured.
      const auto coloured = [&](std::uint32_t x, int y) {
        const std::uint8_t* p = image->at(x, std::uint32_t(y));
        return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 50;
      };
      const auto data_edge = [&](int from, int to, int step) {
        std::vector<int> found;
        for (std::uint32_t x = 40; x + 120 < image->width; x += 7)
          for (int y = from; y != to; y += step)
            if (coloured(x, y)) {
              found.push_back(y);
              break;
            }
        std::sort(found.begin(), found.end());
        return found.empty() ? to : found[found.size() / 2];
      };
      const int data_top = data_edge(top_line, bottom_line, 1), data_bottom = data_edge(bottom_line, top_line, -1);
      ASSERT_LT(data_top, data_bottom);
      const auto ink = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = image->at(x, y);
        const bool black = p[0] <= 8 && p[1] <= 8 && p[2] <= 8;
        const bool high = p[2] > 120 && p[0] < 90 && p[2] > p[0] + 60;  // the marks' blue
        const bool low = p[0] > 120 && p[1] < 90 && p[0] > p[2] + 60;   // and red
        return black || high || low;
      };
      std::size_t above = 0, below = 0;
      for (int row = top_line; row + 2 < data_top; ++row)
        for (std::uint32_t x = 40; x + 120 < image->width; ++x) above += ink(x, std::uint32_t(row)) ? 1 : 0;
      for (int row = data_bottom + 3; row < bottom_line; ++row)
        for (std::uint32_t x = 40; x + 120 < image->width; ++x) below += ink(x, std::uint32_t(row)) ? 1 : 0;
      EXPECT_EQ(above, 0u) << "ink between the frame's top and the data, rows " << top_line << ".." << data_top;
      EXPECT_EQ(below, 0u) << "ink between the data and the frame's bottom, rows " << data_bottom << ".."
                           << bottom_line;
    }
  }
  if (!std::getenv("VELMOR_KEEP"))
    if (!HasFailure()) fs::remove_all(root);
}

// Every line layer ends where the fill ends: on a grid whose rows stop short of the conus frame
// (and whose columns stop short of its right side), at 3 and 30 km, the pressure map holds no
// grey or black line ink of its own (isobars, streamlines, barbs) between the data and the
// frame: above, below and right of the data's extent, every line pixel there lies within 2
// pixels of the temperature map's, whose only lines there are the basemap's (coasts, country and
// state lines, which are drawn over the whole frame: the temperature map has them there). The
// extent is read from the temperature map, whose fill has no white (the pressure map's low winds
// are white), moved with the pressure map's frame. Before the last change, the isobars ran on
// over the white to the frame ("a line runs on to the frame at x 1297-1303"); after it, the
// basemap stopped at the data too.
TEST_F(DirectLaneLambert, EveryLineLayerEndsWhereTheFillEnds) {
  const fs::path root = fs::temp_directory_path() / ("velmor_lines_end_" + std::to_string(::getpid()));
  for (const core::LatLonGrid& whole : *grids_) {
    SCOPED_TRACE(whole.nx());
    const std::size_t nx = whole.nx();
    const core::LatLonGrid grid = middle_rows(whole);
    const products::DirectBatchInputs hour =
        velmor::testing::lambert_direct_hour(grid, {"mslp_10m_winds", "2m_temperature"}, true);
    DirectRenderContext context = context_for("conus", root / std::to_string(nx));
    context.place_label_density = products::PlaceLabelDensity::None;  // names may stand off the data
    auto lane = products::run_direct_lane(context, hour, std::chrono::steady_clock::now());
    ASSERT_TRUE(lane.has_value()) << lane.error().message;
    ASSERT_EQ(lane->rendered.size(), 2u);
    using Image = velmor::testing::Rgba8Image;
    std::map<std::string, Image> images;
    for (const auto& map : lane->rendered) {
      auto image = velmor::testing::read_png_rgba(map.output_path);
      ASSERT_TRUE(image.has_value());
      images.emplace(map.title.find("Temperature") != std::string::npos ? "temperature" : "pressure",
                     std::move(*image));
    }
    ASSERT_EQ(images.size(), 2u);
    const auto spread = [](const std::uint8_t* p) {
      return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
    };
    // Grey or black: a line's ink, not the fill's colours.
    const auto line_ink = [&](const std::uint8_t* p) { return std::max({p[0], p[1], p[2]}) < 140 && spread(p) < 40; };
    // The frame's inner lines: the dark runs across nine tenths of the picture nearest its middle.
    struct Frame {
      std::int64_t left = 0, right = 0, top = 0, bottom = 0;
    };
    const auto frame_of = [](const Image& im) {
      const std::int64_t w = im.width, h = im.height, cx = w / 2 - 40, cy = h / 2;
      const auto dark = [&](std::int64_t x, std::int64_t y) {
        const std::uint8_t* p = im.at(std::uint32_t(x), std::uint32_t(y));
        return std::max({p[0], p[1], p[2]}) < 64;
      };
      Frame f{0, w - 1, 0, h - 1};
      for (std::int64_t x = 0; x < w; ++x) {
        std::int64_t n = 0;
        for (std::int64_t y = h / 4; y < 3 * h / 4; ++y) n += dark(x, y) ? 1 : 0;
        if (10 * n <= 9 * (h / 2)) continue;
        if (x < cx) f.left = x;
        if (x > cx && x < f.right) f.right = x;
      }
      for (std::int64_t y = 0; y < h; ++y) {
        std::int64_t n = 0;
        for (std::int64_t x = w / 4; x < 3 * w / 4; ++x) n += dark(x, y) ? 1 : 0;
        if (10 * n <= 9 * (w / 2)) continue;
        if (y < cy) f.top = y;
        if (y > cy && y < f.bottom) f.bottom = y;
      }
      return f;
    };
    const Image& temperature = images.at("temperature");
    const Frame tf = frame_of(temperature);
    // The data's extent: the temperature fill's pixels (not white, not line ink).
    std::int64_t x0 = tf.right, x1 = tf.left, y0 = tf.bottom, y1 = tf.top;
    for (std::int64_t y = tf.top + 3; y <= tf.bottom - 3; ++y)
      for (std::int64_t x = tf.left + 3; x <= tf.right - 3; ++x) {
        const std::uint8_t* p = temperature.at(std::uint32_t(x), std::uint32_t(y));
        if (spread(p) < 40) continue;  // white, or a line's grey
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    ASSERT_GT(y0 - tf.top, 40) << "the data stops short of the frame's top";
    ASSERT_GT(tf.bottom - y1, 40) << "the data stops short of the frame's bottom";
    ASSERT_GT(tf.right - x1, 3) << "the data stops short of the frame's right side";
    for (const auto& [name, image] : images) {
      SCOPED_TRACE(name);
      const Frame f = frame_of(image);
      ASSERT_EQ(f.right - f.left, tf.right - tf.left);
      ASSERT_EQ(f.bottom - f.top, tf.bottom - tf.top);
      const std::int64_t dx = f.left - tf.left, dy = f.top - tf.top;
      // A line pixel of the temperature map within 2 pixels (its frame's coordinates).
      const auto basemap_near = [&](std::int64_t x, std::int64_t y) {
        for (std::int64_t yy = y - 2; yy <= y + 2; ++yy)
          for (std::int64_t xx = x - 2; xx <= x + 2; ++xx) {
            const std::uint8_t* p = temperature.at(std::uint32_t(xx - dx), std::uint32_t(yy - dy));
            if (std::min({p[0], p[1], p[2]}) < 230) return true;
          }
        return false;
      };
      std::size_t stray = 0, lines = 0;
      std::string first_stray;
      for (std::int64_t y = f.top + 3; y <= f.bottom - 3; ++y)
        for (std::int64_t x = f.left + 3; x <= f.right - 3; ++x) {
          if (x >= x0 + dx && x <= x1 + dx && y >= y0 + dy && y <= y1 + dy) continue;
          if (!line_ink(image.at(std::uint32_t(x), std::uint32_t(y)))) continue;
          ++lines;
          if (basemap_near(x, y)) continue;
          if (stray++ == 0) first_stray = fmt::format("({}, {})", x, y);
        }
      EXPECT_GT(lines, 100u) << "coasts and borders beyond the data";
      EXPECT_EQ(stray, 0u) << "line ink of the map's own beyond the data, first at " << first_stray
                           << "; the data spans x " << x0 + dx << ".." << x1 + dx << ", y " << y0 + dy << ".."
                           << y1 + dy;
    }
  }
  if (!HasFailure()) fs::remove_all(root);
}

// The run and valid-time line on narrower maps: at widths 500, 700 and 900 and the default, in
// the direct (HRRR at 30 km, and GFS), derived and windowed lanes, the line reads the whole Init
// and Valid times and its model name, the source line reads whole (up on the title row's free
// end where the subtitle row has no room for it), the title is there, and no chrome text meets
// another: one rule in every lane. Before, the line was cut at half the row whenever a source
// line stood on its right: "Init 05/01 18Z | F00..." at 500; and then, at 500, the direct and
// derived maps dropped "HRRR" and cut the source to "source: a..." under an empty title row,
// while the windowed map moved the source up.
TEST_F(DirectLaneLambert, RunLineKeepsTheWholeTimesAtEveryWidth) {
  const fs::path root = fs::temp_directory_path() / ("velmor_run_line_" + std::to_string(::getpid()));
  const core::LatLonGrid gfs = velmor::testing::gfs_piece_grid();
  const DirectRenderContext defaults;
  struct Lane {
    std::string name;
    std::uint32_t forecast_hour;
  };
  for (const std::uint32_t width : {500u, 700u, 900u, defaults.width}) {
    SCOPED_TRACE(width);
    const fs::path out = root / std::to_string(width);
    DirectRenderContext context = context_for("conus", out);
    context.width = width;
    context.height = width * defaults.height / defaults.width;
    context.place_label_policy = products::place_label_policy_for_domain("conus");
    // Per lane: the canvases' records and the forecast hour its run line names.
    std::vector<std::pair<Lane, std::vector<std::vector<render::TakenText>>>> drawn;
    for (const ModelId model : {ModelId::Hrrr, ModelId::Gfs}) {
      const bool hrrr = model == ModelId::Hrrr;
      const products::DirectBatchInputs hour = velmor::testing::lambert_direct_hour(
          hrrr ? grids_->back() : gfs, {"mslp_10m_winds"}, true, model,
          hrrr ? core::GridProjection{core::LambertConformalProjection{38.5, 38.5, -97.5}}
               : core::GridProjection{core::LatitudeLongitudeProjection{}});
      context.model = model;
      render::TextBoxWatch watch;
      auto lane = products::run_direct_lane(context, hour, std::chrono::steady_clock::now());
      ASSERT_TRUE(lane.has_value()) << lane.error().message;
      drawn.push_back({{hrrr ? "direct" : "direct gfs", context.forecast_hour}, watch.canvases()});
    }
    context.model = ModelId::Hrrr;
    {
      render::TextBoxWatch watch;
      auto derived = derived_map(context, grids_->back(), out / "derived");
      ASSERT_TRUE(derived.has_value()) << derived.error();
      drawn.push_back({{"derived", context.forecast_hour}, watch.canvases()});
    }
    {
      render::TextBoxWatch watch;
      auto windowed = windowed_map(context, grids_->back(), out / "windowed");
      ASSERT_TRUE(windowed.has_value()) << windowed.error();
      drawn.push_back({{"windowed", 6}, watch.canvases()});
    }
    for (const auto& [lane, canvases] : drawn) {
      SCOPED_TRACE(lane.name);
      ASSERT_EQ(canvases.size(), 1u);
      const std::vector<render::TakenText>& texts = canvases[0];
      const std::string init = "Init " + *products::init_date_title_text(context.date_yyyymmdd) + " 18Z | ";
      const std::string valid =
          " | Valid " + *products::valid_time_title_text(context.date_yyyymmdd, 18, lane.forecast_hour);
      std::size_t titles = 0, run_lines = 0, sources = 0;
      for (const render::TakenText& t : texts) {
        titles += t.kind == render::TextKind::Title && !t.text.empty() ? 1 : 0;
        sources += t.kind == render::TextKind::Subtitle && t.text.starts_with("source: ") ? 1 : 0;
        if (t.kind != render::TextKind::Subtitle || !t.text.starts_with("Init ")) continue;
        ++run_lines;
        EXPECT_TRUE(t.text.starts_with(init)) << t.text;
        const std::size_t at = t.text.find(valid);
        EXPECT_NE(at, std::string::npos) << "the valid time is cut: " << t.text;
        // After the valid time the model name, whole.
        if (at != std::string::npos) {
          const std::string rest = t.text.substr(at + valid.size());
          EXPECT_EQ(rest, lane.name == "direct gfs" ? " | GFS" : " | HRRR") << t.text;
        }
      }
      for (const render::TakenText& t : texts)
        if (t.kind == render::TextKind::Subtitle && t.text.starts_with("source: ")) {
          EXPECT_EQ(t.text, "source: aws");
        }
      EXPECT_EQ(titles, 1u);
      EXPECT_EQ(run_lines, 1u);
      EXPECT_EQ(sources, 1u);
      for (std::size_t a = 0; a < texts.size(); ++a)
        for (std::size_t b = a + 1; b < texts.size(); ++b)
          if (texts[a].kind == render::TextKind::Title || texts[a].kind == render::TextKind::Subtitle) {
            EXPECT_FALSE(texts[a].box.meets(texts[b].box)) << texts[a].text << " / " << texts[b].text;
          }
    }
  }
  if (!std::getenv("VELMOR_KEEP"))
    if (!HasFailure()) fs::remove_all(root);
}

// The small deep low over Kansas on a 3 and a 30 km HRRR-like grid and a GFS piece: the L stands
// within one grid step of the field's own minimum and prints it. Each grid is cut round the low
// and drawn stretched over the frame, so that grid point (i, j) is pixel (i, j) scaled. Before, the
// 30 km and GFS marks stood at the minimum of a field smoothed over about 300 km, far east of the
// low, with the value there (990.8 beside a closed 988 isobar, the minimum 986.1).
TEST_F(DirectLaneLambert, LowMarkStandsAtTheFieldsOwnMinimumOnEveryGrid) {
  const core::LatLonGrid gfs = velmor::testing::gfs_piece_grid();
  struct Grid {
    std::string name;
    const core::LatLonGrid* whole;
    double step_km;  // near enough for the cut
  };
  const Grid grids[] = {{"3km", &grids_->front(), 3.0}, {"30km", &grids_->back(), 30.0}, {"gfs", &gfs, 25.0}};
  for (const auto& [name, whole, step_km] : grids) {
    SCOPED_TRACE(name);
    const std::size_t nx = whole->nx(), ny = whole->ny();
    std::vector<float> hpa(nx * ny);
    for (std::size_t k = 0; k < hpa.size(); ++k)
      hpa[k] = velmor::testing::lambert_hour_value("mslp", whole->lat()[k], whole->lon()[k], true) / 100.0f;
    // The low's grid point: the least value over Kansas.
    std::optional<std::size_t> k0;
    for (std::size_t k = 0; k < hpa.size(); ++k) {
      const double lat = whole->lat()[k], lon = whole->lon()[k] > 180.0f ? whole->lon()[k] - 360.0 : whole->lon()[k];
      if (lat > 35 && lat < 40 && lon > -100 && lon < -94 && (!k0 || hpa[k] < hpa[*k0])) k0 = k;
    }
    ASSERT_TRUE(k0.has_value());
    // About 700 km each way round it.
    const std::size_t half = std::size_t(700.0 / step_km);
    const std::size_t j0 = *k0 / nx - half, i0 = *k0 % nx - half, side = 2 * half + 1;
    std::vector<float> lat, lon, values;
    for (std::size_t j = j0; j < j0 + side; ++j)
      for (std::size_t i = i0; i < i0 + side; ++i) {
        lat.push_back(whole->lat()[j * nx + i]);
        lon.push_back(whole->lon()[j * nx + i]);
        values.push_back(hpa[j * nx + i]);
      }
    const std::size_t least = std::size_t(std::min_element(values.begin(), values.end()) - values.begin());
    auto field = render::new_map_field("mslp", "hPa", *core::new_lat_lon_grid(side, side, lat, lon), values);
    ASSERT_TRUE(field.has_value());
    render::MapRenderRequest request = render::new_map_render_request(std::move(*field));
    render::ContourLayer isobars;
    isobars.values = values;
    for (double v = 960.0; v <= 1040.0; v += 4.0) isobars.levels.push_back(v);
    isobars.style.show_extrema = true;
    request.contours.push_back(std::move(isobars));
    auto prepared = render::prepare_map_render(request, render::PlotStyle::Operational, render::thread_buffer_pool());
    ASSERT_TRUE(prepared.has_value());
    render::MapLayout layout;
    layout.map_w = layout.map_h = 800;
    layout.text_step = 4;
    const std::vector<render::ExtremumMark> marks =
        render::place_extremum_marks(layout, prepared->state.contour_layers, std::nullopt, nullptr, nullptr);
    const auto low = std::find_if(marks.begin(), marks.end(), [](const auto& m) { return m.mark == "L"; });
    ASSERT_NE(low, marks.end()) << "no L";
    EXPECT_EQ(low->value, double(values[least])) << "the value is not the field's own minimum";
    // Rows run up the frame: row j stands at (1 - j / (side - 1)) of its height.
    const double px = 799.0 / double(side - 1);
    const double want_x = double(least % side) * px, want_y = (double(side - 1) - double(least / side)) * px;
    EXPECT_LE(std::abs(double(low->x) - want_x), px + 1.0) << "the L stands off the minimum";
    EXPECT_LE(std::abs(double(low->y) - want_y), px + 1.0) << "the L stands off the minimum";
  }
}

// On maps of a deep low with tight isobars under the conus and southern_plains place sets, at 3
// and 30 km, the direct, derived and windowed lanes lay every text out through the canvas's one
// record of boxes: place names, contour labels, H/L marks, titles and colour-bar labels all
// appear there, and no two of them meet. Before, contour labels and the low's value printed
// over place names.
TEST_F(DirectLaneLambert, NoTextCoversAnotherOnMapsWithTightIsobars) {
  const fs::path root = fs::temp_directory_path() / ("velmor_direct_texts_" + std::to_string(::getpid()));
  for (const core::LatLonGrid& grid : *grids_) {
    SCOPED_TRACE(grid.nx());
    const products::DirectBatchInputs hour =
        velmor::testing::lambert_direct_hour(grid, {"mslp_10m_winds", "2m_temperature"}, true);
    for (const char* domain : {"conus", "southern_plains"}) {
      SCOPED_TRACE(domain);
      const fs::path out = root / std::to_string(grid.nx()) / domain;
      DirectRenderContext context = context_for(domain, out);
      context.place_label_policy = products::place_label_policy_for_domain(domain);
      std::map<std::string, std::vector<std::vector<render::TakenText>>> lanes;
      {
        render::TextBoxWatch watch;
        auto lane = products::run_direct_lane(context, hour, std::chrono::steady_clock::now());
        ASSERT_TRUE(lane.has_value()) << lane.error().message;
        ASSERT_EQ(lane->rendered.size(), 2u);
        lanes["direct"] = watch.canvases();
      }
      {
        render::TextBoxWatch watch;
        auto derived = derived_map(context, grid, out / "derived");
        ASSERT_TRUE(derived.has_value()) << derived.error();
        lanes["derived"] = watch.canvases();
      }
      {
        render::TextBoxWatch watch;
        auto windowed = windowed_map(context, grid, out / "windowed");
        ASSERT_TRUE(windowed.has_value()) << windowed.error();
        lanes["windowed"] = watch.canvases();
      }
      std::map<render::TextKind, std::size_t> kinds;
      for (const auto& [lane, canvases] : lanes) {
        ASSERT_FALSE(canvases.empty()) << lane;
        for (const auto& texts : canvases) {
          for (std::size_t a = 0; a < texts.size(); ++a) {
            ++kinds[texts[a].kind];
            for (std::size_t b = a + 1; b < texts.size(); ++b)
              // A place's name may reach over its own dot, taken just before it.
              if (!(b == a + 1 && texts[a].kind == render::TextKind::PlaceDot)) {
                EXPECT_FALSE(texts[a].box.meets(texts[b].box))
                    << lane << ": texts " << int(texts[a].kind) << " and " << int(texts[b].kind) << " meet at "
                    << texts[a].box.x0 << "," << texts[a].box.y0;
              }
          }
        }
      }
      for (const render::TextKind k :
           {render::TextKind::PlaceName, render::TextKind::ContourLabel, render::TextKind::Extremum,
            render::TextKind::Title, render::TextKind::ColorbarLabel})
        EXPECT_GT(kinds[k], 0u) << "no text of kind " << int(k);
    }
  }
  if (!HasFailure()) fs::remove_all(root);
}

namespace {

using velmor::testing::gallery::check_gallery_map;

}  // namespace

// The derived and windowed maps of the gallery's domains (conus and southern_plains, from a 3 and
// a 30 km HRRR-like grid, at the default place-label density) go through the checks of its
// direct maps (MapTextsGallery draws those, once for all its checks): every map carries its
// title, its run and valid-time line and its source line, read from its canvas's record and seen
// in the picture; no text meets another or a dot; each place is a dot with its name.
TEST_F(DirectLaneLambert, GalleryDerivedAndWindowedMapsKeepEveryChromeText) {
  const fs::path root = fs::temp_directory_path() / ("velmor_text_gallery_" + std::to_string(::getpid()));
  for (const core::LatLonGrid& grid : *grids_) {
    const std::string res = grid.nx() > 1000 ? "3km" : "30km";
    SCOPED_TRACE(res);
    for (const char* domain : {"conus", "southern_plains"}) {
      SCOPED_TRACE(domain);
      const fs::path out = root / res / domain;
      DirectRenderContext context = context_for(domain, out);
      context.place_label_policy = products::place_label_policy_for_domain(domain);
      context.place_label_density = products::PlaceLabelDensity::MajorAndAux;
      render::TextBoxWatch other;
      auto derived = derived_map(context, grid, out / "derived");
      ASSERT_TRUE(derived.has_value()) << derived.error();
      auto windowed = windowed_map(context, grid, out / "windowed");
      ASSERT_TRUE(windowed.has_value()) << windowed.error();
      const auto drawn = other.canvases();
      ASSERT_EQ(drawn.size(), 2u);
      check_gallery_map("derived", *derived, drawn[0]);
      check_gallery_map("windowed", *windowed, drawn[1]);
    }
  }
  if (!HasFailure()) fs::remove_all(root);
}

// Not a check: with VELMOR_DIRECT_LOOK_DIR set, draws the direct maps of a few domains from
// both grids there, with the arrays they were drawn from (DIR/{res}/{domain}/...), for looking
// at beside a peer's drawing (tests/look/direct_look.py).
TEST_F(DirectLaneLambert, LookPictures) {
  const char* look = std::getenv("VELMOR_DIRECT_LOOK_DIR");
  if (look == nullptr) GTEST_SKIP() << "VELMOR_DIRECT_LOOK_DIR is not set";
  const std::vector<std::string> slugs = {"2m_temperature", "500mb_height_winds", "mslp_10m_winds"};
  for (const core::LatLonGrid& grid : *grids_) {
    const std::string res = grid.nx() > 1000 ? "3km" : "30km";
    const products::DirectBatchInputs hour = velmor::testing::lambert_direct_hour(grid, slugs, true);
    const fs::path root = fs::path(look) / res;
    fs::create_directories(root);
    {
      std::ofstream raw(root / "grid.f32", std::ios::binary);
      const auto put = [&](std::span<const float> v) {
        raw.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 4));
      };
      put(grid.lat());
      put(grid.lon());
      std::ofstream(root / "grid.txt") << grid.nx() << ' ' << grid.ny() << '\n';
      for (const auto& [selector, field] : hour.fields) {
        std::ofstream one(root / (core::field_selector_key(selector) + ".f32"), std::ios::binary);
        one.write(reinterpret_cast<const char*>(field.values.data()), std::streamsize(field.values.size() * 4));
      }
    }
    for (const char* domain : {"southern_plains", "ks_wichita", "conus"}) {
      DirectRenderContext context = context_for(domain, root / domain);
      context.place_label_policy = products::place_label_policy_for_domain(domain);
      fs::create_directories(root / domain);
      const render::GeoBounds& b = context.domain_bounds;
      std::ofstream(root / domain / "box.txt") << fmt::format("{} {} {} {}\n", b.west, b.east, b.south, b.north);
      auto lane = products::run_direct_lane(context, hour, std::chrono::steady_clock::now());
      ASSERT_TRUE(lane.has_value()) << lane.error().message;
      EXPECT_TRUE(lane->blockers.empty());
      // The derived lane's map of the same domain: its cut and frame, a CAPE-like field on the cut.
      auto derived = derived_map(context, grid, root / domain / "derived");
      ASSERT_TRUE(derived.has_value()) << derived.error();
    }
  }
}
