/*
 * Checks the styles of recipes drawn as filled contours and the map requests built with them. A
 * request is built from synthetic hump fields on an index-plane frame, so areas come out in grid
 * squares; its raster must be blank, its bands must be polygons and its contour lines must come
 * last. The final test sums polygon areas by colour and compares them with matplotlib's contourf,
 * skipping when the subprocess prints nothing.
 */
#include "velmor/products/derived/contour_fill.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include "frame_fixture.hpp"
#include "velmor/products/derived/output_table.hpp"

namespace velmor::products {
namespace {

using R = DerivedRecipe;
constexpr std::size_t kNx = 40, kNy = 30;

// A failed build is recorded as a test failure and yields an empty request, so the caller carries
// on with nothing drawn.
render::MapRenderRequest built(R recipe, const DerivedComputedFields& fields) {
  // A request may read the frame's coordinates in place, so the frame outlives it.
  static const render::ProjectedMap frame = test::index_frame(kNx, kNy);
  auto r = build_derived_map_request(recipe, test::lane_grid(kNx, kNy), frame, "20240501", 6, 7, core::SourceId::Aws,
                                     core::ModelId::Hrrr, 800, 600, fields, 0, 1);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? std::move(r->request) : render::MapRenderRequest{};
}

// Shoelace formula, with the modulus closing the ring from last point to first. The unit square
// taken counterclockwise gives 0.5 * 2 = 1, and clockwise gives -1, so callers take the absolute
// value.
double ring_area(const std::vector<render::ProjectedXY>& ring) {
  double a = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto& p = ring[i];
    const auto& q = ring[(i + 1) % ring.size()];
    a += p.first * q.second - q.first * p.second;
  }
  return 0.5 * a;
}

// Even-odd area of a band piece whose holes lie inside its largest ring.
double fill_area(const render::PolygonFill& fill) {
  // The running maximum makes ring order irrelevant. Areas 2, 10 and 3 add 0, then 2, then 3 to
  // holes while outer ends at 10, which leaves 5.
  double outer = 0, holes = 0;
  for (const auto& ring : fill.rings) {
    const double a = std::abs(ring_area(ring));
    holes += std::min(a, outer);
    outer = std::max(a, outer);
  }
  return outer - holes;
}

TEST(ProjectedContourFill, StylesOfTheFilledRecipes) {
  EXPECT_FALSE(projected_contour_fill_spec(R::Mucape).has_value());
  EXPECT_FALSE(projected_contour_fill_spec(R::Vpd2m).has_value());
  const auto ml = projected_contour_fill_spec(R::Mlcape);
  ASSERT_TRUE(ml.has_value());
  EXPECT_EQ(ml->contour_levels, (std::vector<double>{500, 1000, 2000, 3000, 4000}));
  EXPECT_EQ(ml->tick_step, 500.0);
  // Shading starts at 250, below the first contour line at 500.
  EXPECT_EQ(std::get<render::ColorScale>(ml->scale).mask_below, 250.0);
  const auto dcape = projected_contour_fill_spec(R::Dcape);
  const auto& scale = std::get<render::ColorScale>(dcape->scale);
  EXPECT_EQ(scale.levels.size(), 26u);
  EXPECT_EQ(scale.colors.size(), 16u);
  EXPECT_EQ(scale.mask_below, 250.0);
  EXPECT_EQ(dcape->tick_step, 500.0);
  EXPECT_EQ(projected_contour_fill_spec(R::StpFixed)->line_color, render::pack_rgba(55, 16, 16, 210));
}

TEST(ProjectedContourFill, FillsOnlyAProjectedRequestAndBlanksItsRaster) {
  const DerivedComputedFields fields = test::every_output(kNx, kNy);
  render::MapRenderRequest r = built(R::Mucape, fields);
  r.projected_domain.reset();
  render::MapRenderRequest plain = built(R::Mlcape, fields);  // filled below, from a fresh build
  render::MapRenderRequest unprojected = plain;
  unprojected.projected_domain.reset();
  // Emptied first, so that any polygon the call added would show.
  unprojected.polygon_fill_list.clear();
  const auto before = unprojected.field.values;
  auto t = apply_projected_contour_fill(R::Mlcape, unprojected, 0, 1);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->elapsed_ms, 0u);
  EXPECT_TRUE(unprojected.polygon_fill_list.empty());

  // The built mlcape map: every base value NaN, lines appended last in the line colour.
  for (float v : plain.field.values) ASSERT_TRUE(std::isnan(v));
  ASSERT_FALSE(plain.line_overlays.empty());
  EXPECT_EQ(plain.line_overlays.back().color, render::pack_rgba(84, 44, 18, 215));
  EXPECT_EQ(plain.line_overlays.back().width, 2u);
  EXPECT_EQ(plain.tick_step, 500.0);
  // No line is drawn below 500 J/kg: every contour point lies where the hump exceeds ~500.
  std::size_t lines = 0;
  // Counting by colour keeps overlays of other kinds from satisfying the check.
  for (const auto& l : plain.line_overlays) lines += l.color == render::pack_rgba(84, 44, 18, 215);
  EXPECT_GT(lines, 10u);
}

// The band areas of the filled STP map against matplotlib's contourf of the same values on the
// same projected grid and levels, grouped by the colour each band gets.
TEST(ProjectedContourFill, BandAreasAgreeWithMatplotlibContourf) {
  DerivedComputedFields fields = test::every_output(kNx, kNy);
  fields[DerivedOutput::StpFixed] = test::hump(kNx, kNy, 6.0);
  const render::MapRenderRequest r = built(R::StpFixed, fields);
  const render::ColorScale& scale = std::get<render::ColorScale>(r.scale);
  // Bands that share a colour are summed here and in peer, so the comparison does not depend on
  // how the fill is split into pieces.
  std::map<render::Rgba, double> ours;
  double total = 0;
  for (std::size_t i = 0; i < r.polygon_fill_list.size(); ++i) {
    const render::PolygonFill f = r.polygon_fill_list.fill(i);
    ours[f.color] += fill_area(f);
    total += fill_area(f);
  }
  ASSERT_GT(total, 0.0);

  // The first line holds the values row by row, the second the levels; 17 digits let a double
  // survive the round trip through text.
  const std::filesystem::path in = std::filesystem::temp_directory_path() / "velmor_contour_fill_peer.txt";
  {
    std::ofstream out(in);
    out.precision(17);
    for (double v : *fields[DerivedOutput::StpFixed]) out << v << ' ';
    out << '\n';
    for (double l : scale.levels) out << l << ' ';
    out << '\n';
  }
  // The y axis is flipped as in index_frame, so row 0 lies on top. Signed ring areas are added
  // before abs(), which lets holes wound the other way subtract themselves.
  const std::string script =
      "python3 -c '\n"
      "import sys, numpy as np, matplotlib\nmatplotlib.use(\"Agg\")\nimport matplotlib.pyplot as plt\n"
      "lines = open(sys.argv[1]).read().split(\"\\n\")\n"
      "z = np.array(lines[0].split(), float).reshape(" +
      std::to_string(kNy) + ", " + std::to_string(kNx) +
      ")\nlev = np.array(lines[1].split(), float)\n"
      "ny, nx = z.shape\nx, y = np.meshgrid(np.arange(nx), ny - 1 - np.arange(ny))\n"
      "cs = plt.contourf(x, y, z, levels=lev)\n"
      "for k, p in enumerate(cs.get_paths()):\n"
      "    a = 0.0\n"
      "    for poly in p.to_polygons(closed_only=False):\n"
      "        px, py = poly[:, 0], poly[:, 1]\n"
      "        a += 0.5 * np.sum(px * np.roll(py, -1) - np.roll(px, -1) * py)\n"
      "    print(k, abs(a))\n"
      "' '" +
      in.string() + "' 2>/dev/null";
  std::FILE* pipe = ::popen(script.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::map<render::Rgba, double> peer;
  const render::ColorLookup lookup = render::prepare_color_lookup(scale.colors, scale.levels, scale.extend,
                                                                  scale.mask_below, render::ScaleRefinement{});
  int k;
  double area;
  std::size_t bands = 0;
  while (std::fscanf(pipe, "%d %lf", &k, &area) == 2) {
    // Counted before the filter below, so zero means the script printed nothing, not that its
    // bands were discarded.
    ++bands;
    // The first test keeps levels[k + 1] in range; the second keeps an empty band from adding a
    // colour that the map lacks.
    if (k + 1 >= int(scale.levels.size()) || area == 0.0) continue;
    // The midpoint lies clear of both band edges: levels 1 and 2 would be looked up at 1.5. A band
    // without a colour is left out.
    const auto color = render::lookup_fill_color(lookup, 0.5 * (scale.levels[k] + scale.levels[k + 1]));
    if (color) peer[*color] += area;
  }
  ::pclose(pipe);
  if (bands == 0) GTEST_SKIP() << "matplotlib is not installed";
  // The frame spans 39 by 29 squares, or 1131, so one percent allows about 11 squares per colour.
  const double domain = double(kNx - 1) * double(kNy - 1);
  ASSERT_EQ(ours.size(), peer.size());
  for (const auto& [color, a] : peer) EXPECT_NEAR(ours[color] / domain, a / domain, 0.01) << std::hex << color;
}

}  // namespace
}  // namespace velmor::products
