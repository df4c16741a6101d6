/*
 * Renders heavy ECAPE maps from a small synthetic hour and checks both the PNG files and the
 * report about them. The fixture builds surface, pressure, grid, request and projected frame once,
 * and each render call passes them on with a list of recipes. The requested box decides whether
 * the stage works on a crop or on the whole grid. Failures come back as text, and the tests pin
 * that a missing field or a refused domain fails the call as a whole.
 */
#include "velmor/products/ecape/heavy_render.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../derived/bundles.hpp"
#include "../env_guard.hpp"
#include "../hashlib_oracle.hpp"
#include "velmor/products/gridded/crop.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"
#include "velmor/render/projection/layout.hpp"

namespace velmor::products {
namespace {

namespace fs = std::filesystem;
using R = DerivedRecipe;

using testing::EnvGuard;

// Removes what an earlier run with the same name and process id may have left, then creates the
// directory empty. The refusal test depends on that when it checks that nothing was written.
fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("velmor_heavy_render_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A 24 x 20 hour on a 0.25-degree grid (40 N .. 35.25 N, 100 W .. 94.25 W) and a lane frame of
// the request's box over it.
struct HeavyHour {
  static constexpr std::size_t nx = 24, ny = 20;
  SurfaceFields surface = test::surface_bundle(nx, ny);
  PressureFields pressure = test::pressure_bundle(nx, ny);
  // Built from the surface's coordinates, so it has to stay declared after surface: members are
  // initialised in the order of declaration.
  core::LatLonGrid grid = *to_f32_grid_arrays(surface.lat, surface.lon, nx, ny);
  render::ProjectedMap frame;
  DerivedBatchRequest request;

  // The request is made in the initialiser list by a static function, which reads no members. The
  // frame waits for the body because it needs the finished grid and surface.
  HeavyHour(const fs::path& out, render::GeoBounds box, SourceMode mode = SourceMode::Canonical)
      : request(make_request(out, box, mode)) {
    // Uses the same 480 x 360 size as the request, so the frame's aspect ratio fits the map that
    // is drawn.
    const double aspect = render::map_frame_aspect_ratio(render::VisualMode::FilledMeteorology, 480, 360, true, true,
                                                         render::LayoutScale{})
                              .first;
    frame = *build_projected_map_frame(grid.lat(), grid.lon(), surface.projection, box, aspect);
  }
  static DerivedBatchRequest make_request(const fs::path& out, render::GeoBounds box, SourceMode mode) {
    DerivedBatchFields f;
    f.model = core::ModelId::RrfsA;
    f.date_yyyymmdd = "20240501";
    f.cycle_hour = 0;
    f.forecast_hour = 6;
    f.domain_slug = "plains_box";
    f.domain_bounds = box;
    f.out_dir = out;
    f.width = 480;
    f.height = 360;
    f.source_mode = mode;
    return *DerivedBatchRequest::make(std::move(f));
  }
  // The inputs carry the addresses of this object's members, so each call sees their present
  // state. A test can change surface between two renders and get the new values.
  std::expected<HeavyRenderResult, std::string> render(std::vector<DerivedRecipe> recipes) {
    recipes_ = std::move(recipes);
    return render_heavy_ecape_recipes(HeavyRenderInputs{&request,
                                                        recipes_,
                                                        &surface,
                                                        &pressure,
                                                        &grid,
                                                        &frame,
                                                        "20240501",
                                                        0,
                                                        6,
                                                        core::SourceId::Aws,
                                                        core::ModelId::RrfsA,
                                                        {"rrfs/prs", "rrfs/sfc"}});
  }
  std::vector<DerivedRecipe> recipes_;
};

TEST(HeavyRender, CroppedDomainWritesTheMapsInRecipeOrder) {
  EnvGuard suffix("VELMOR_TITLE_SUFFIX", "test run");
  const fs::path dir = fresh_dir("crop");
  // The box lies well inside the grid, which forces a crop. The fastest source mode is asked for
  // so that the route check below means something.
  HeavyHour hour(dir, {-98.0, -96.5, 37.0, 38.5}, SourceMode::Fastest);
  auto got = hour.render({R::Sbecape, R::EcapeStp});
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->rendered.size(), 2u);
  const RenderedRecipe& a = got->rendered[0];
  // The cycle hour is written without padding and the forecast hour with three digits: 0z and
  // f006.
  EXPECT_EQ(a.output_path, dir / "velmor_rrfs_a_20240501_0z_f006_plains_box_sbecape.png");
  EXPECT_EQ(got->rendered[1].output_path, dir / "velmor_rrfs_a_20240501_0z_f006_plains_box_ecape_stp.png");
  // The report's title is the bare one; the map carries the suffix.
  EXPECT_EQ(a.title, "SBECAPE");
  EXPECT_EQ(got->rendered[1].title, "ECAPE STP (EXP)");
  for (const RenderedRecipe& r : got->rendered) {
    EXPECT_EQ(r.source_route, SourceRoute::CanonicalDerived);  // also under the fastest mode
    EXPECT_EQ(r.input_fetch_keys, (std::vector<std::string>{"rrfs/prs", "rrfs/sfc"}));
    // The reported hash and size are compared with the file on disk, so they have to describe the
    // bytes actually written.
    EXPECT_EQ(r.sha256, testing::python_sha256(r.output_path));
    EXPECT_EQ(r.byte_count, fs::file_size(r.output_path));
  }
  const HeavyTiming& t = got->timing;
  EXPECT_EQ(t.crop_kind, "crop");
  // 24 x 20 cells, counted before the crop.
  EXPECT_EQ(t.full_cells, 480u);
  EXPECT_LT(t.cropped_cells, t.full_cells);
  EXPECT_EQ(t.pressure_levels, 9u);
  // This path reports zero for the severe stage and for the 3-D pressure bytes.
  EXPECT_EQ(t.severe_fields_ms, 0u);
  EXPECT_EQ(t.pressure_3d_bytes, 0u);
  // Rendering is one part of the total, so the total can never be the smaller one.
  EXPECT_GE(t.total_ms, t.render_ms);
  fs::remove_all(dir);
}

TEST(HeavyRender, WholeGridAndTheMissingNativeRatio) {
  const fs::path dir = fresh_dir("full");
  // The box reaches past the grid on all four sides, so the whole grid is used.
  HeavyHour hour(dir, {-110.0, -85.0, 30.0, 45.0});
  auto full = hour.render({R::MuEcapeDerivedCapeRatio});
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->timing.crop_kind, "full");
  EXPECT_EQ(full->timing.cropped_cells, full->timing.full_cells);

  // One recipe without a field fails the whole call, even though the first recipe's field is
  // there. The native ratio needs a native CAPE grid, which the bundle does not have yet.
  auto missing = hour.render({R::Sbecape, R::SbEcapeNativeCapeRatio});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "heavy derived ECAPE renderer missing field for recipe 'sb_ecape_native_cape_ratio'");
  // Supplies that grid in the same fixture; the recipe refused above now renders.
  hour.surface.sbcape_jkg = std::vector<double>(HeavyHour::nx * HeavyHour::ny, 1200.0);
  EXPECT_TRUE(hour.render({R::SbEcapeNativeCapeRatio}));
  fs::remove_all(dir);
}

// Ratio recipes carry EXP and where their CAPE comes from, the EHI recipe says experimental, and
// plain ECAPE and ECIN show the source alone.
TEST(HeavyRender, SubtitleMarkers) {
  EXPECT_EQ(heavy_source_subtitle(R::MuEcapeDerivedCapeRatio, core::SourceId::Aws), "source: aws | EXP | derived");
  EXPECT_EQ(heavy_source_subtitle(R::MlEcapeNativeCapeRatio, core::SourceId::Nomads), "source: nomads | EXP | native");
  EXPECT_EQ(heavy_source_subtitle(R::EcapeEhi03km, core::SourceId::Google), "source: google | experimental");
  EXPECT_EQ(heavy_source_subtitle(R::Mlecape, core::SourceId::Aws), "source: aws");
  EXPECT_EQ(heavy_source_subtitle(R::Sbecin, core::SourceId::Earth2Archive), "source: earth2-archive");
}

TEST(HeavyRender, RefusedDomainWritesNothing) {
  // Ten cells are fewer than even this small crop holds, so the domain is refused.
  EnvGuard limit("VELMOR_MAX_HEAVY_CELLS", "10");
  const fs::path dir = fresh_dir("refused");
  HeavyHour hour(dir, {-98.0, -96.5, 37.0, 38.5});
  auto got = hour.render({R::Sbecape});
  ASSERT_FALSE(got);
  // Only the start of the message is matched, because the cell count that follows depends on the
  // projected frame.
  EXPECT_NE(got.error().find("Refusing heavy ECAPE/severe compute on "), std::string::npos);
  // The refusal has to come before the first map is written.
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmor::products
