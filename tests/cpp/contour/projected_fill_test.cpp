/*
 * Checks the path from a gridded field to coloured band polygons and contour lines on a projected
 * map, starting with error messages and ending with a written PNG. Small hand-made grids and band
 * sets pin down the rules for masks, open bins, broken rings and missing data. Joined strips of
 * cells are judged by painting the same set a second time with one polygon per piece and comparing
 * the pixels. The comparison with pyproj and contourpy passes samples and polygons to a Python
 * script through a scratch folder, and is skipped when those packages cannot be imported. Its
 * tolerances scale with the size of the map and the total band area.
 */
#include "velmor/contour/projected_fill.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../render/basemap_test_fixtures.hpp"
#include "../render/map_test_fixtures.hpp"
#include "../render/projected_frames.hpp"
#include "../render/scoped_env.hpp"
#include "velmor/render/map/render_map.hpp"
#include "velmor/render/raster/polygon_fill.hpp"

namespace velmor::contour {
namespace {

using namespace velmor::render;
using render::testing::alaska_frame;
using render::testing::conus_frame;
using render::testing::Frame;
using render::testing::LatLon;
using render::testing::latlon_grid;
using render::testing::leading_graticule;
using render::testing::wide_graticule;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A 3 x 3 field on a unit plane grid.
struct Case {
  MapField field;
  ProjectedGrid grid;
};

// Values are row-major with x as the column and y as the row, so index 4 is the centre point (1,
// 1). The number of values is not checked here, which leaves a test free to pass or make a field
// of the wrong length.
Case plane(std::vector<float> values) {
  Case c;
  c.field.grid = render::testing::regular_grid(3, 3);
  c.field.values = std::move(values);
  c.grid.nx = c.grid.ny = 3;
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t k = 0; k < 3; ++k) {
      c.grid.x.push_back(double(k));
      c.grid.y.push_back(double(r));
    }
  return c;
}

// Three levels bound two bins, 0 to 5 and 5 to 10, with one colour each. Extend and mask_below
// keep their defaults, and tests that need open bins or a mask set them on their own copy.
ColorScale two_band_scale() {
  ColorScale s;
  s.levels = {0, 5, 10};
  s.colors = {pack_rgba(0, 0, 255), pack_rgba(255, 0, 0)};
  return s;
}

// Flattens the result to text so a test can compare it in one line. Success gives "ok", so an
// EXPECT_NE against "ok" proves only that some error came back, not which one.
std::string error_of(const Case& c, const MapScale& scale, std::vector<double> levels = {}) {
  auto r = build_projected_contour_fill(c.field, c.grid, scale, levels, 0, 1);
  return r ? std::string("ok") : r.error().message();
}

TEST(ProjectedContourFill, ErrorsInOrder) {
  const Case good = plane({1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Both coordinate lists are cut in short_x but only y in short_y. As short_x must still report
  // the x layer, this pins the order of the checks: x before y.
  Case short_x = good, short_y = good;
  short_x.grid.x.pop_back();
  short_x.grid.y.pop_back();
  short_y.grid.y.pop_back();
  EXPECT_EQ(error_of(short_x, two_band_scale()),
            "field grid shape does not match render layer length for projected_contour_fill_x: expected 9, got 8");
  EXPECT_EQ(error_of(short_y, two_band_scale()),
            "field grid shape does not match render layer length for projected_contour_fill_y: expected 9, got 8");
  Case bad_point = good;
  bad_point.grid.x[4] = nan;
  // rfind with a start position of 0 can match only at the beginning, so this tests for a prefix
  // and leaves the rest of the message open.
  EXPECT_EQ(error_of(bad_point, two_band_scale()).rfind("failed to build projected contour topology: ", 0), 0u);
  Case bad_count = good;
  bad_count.field.values.pop_back();
  EXPECT_NE(error_of(bad_count, two_band_scale()), "ok");
  // One threshold bounds no bin, so the scale has to be refused even though the field and grid are
  // good.
  ColorScale single = two_band_scale();
  single.levels = {0};
  EXPECT_NE(error_of(good, single), "ok");
  // The scale is valid here; the repeated isoline level 1 is what must cause the failure.
  EXPECT_NE(error_of(good, two_band_scale(), {1, 1}), "ok");
  EXPECT_EQ(error_of(good, MapScale{ScalePreset::Cape}), "ok");
  // Each contouring failure carries the engine's own message.
  auto mismatch = build_projected_contour_fill(bad_count.field, bad_count.grid, two_band_scale(), {}, 0, 1);
  // The grid has 3 x 3 = 9 points and pop_back left 8 values, hence the arguments 9 and 8.
  EXPECT_EQ(mismatch.error().message(),
            "failed to build projected contour topology: " + ContourError::value_count_mismatch(9, 8).message());
  auto thresholds = build_projected_contour_fill(good.field, good.grid, single, {}, 0, 1);
  EXPECT_EQ(thresholds.error().message(),
            "failed to build projected contour topology: " + ContourError::too_few_thresholds().message());
}

TEST(ProjectedContourFill, BandsAndIsolines) {
  const Case c = plane({1, 2, 3, 4, 5, 6, 7, 8, 9});
  // The isoline level 4.5 lies between the grid values, while the band threshold 5 falls exactly
  // on the centre value, so a grid point on a band boundary is covered as well.
  auto r =
      build_projected_contour_fill(c.field, c.grid, two_band_scale(), std::vector<double>{4.5}, pack_rgba(9, 9, 9), 0);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_FALSE(r->polygon_fills.empty());
  for (std::size_t i = 0; i < r->polygon_fills.size(); ++i) {
    const PolygonFill p = r->polygon_fills.fill(i);
    EXPECT_EQ(p.role, PolygonRole::Generic);
    for (const auto& ring : p.rings) EXPECT_GE(ring.size(), 3u);
  }
  ASSERT_FALSE(r->line_overlays.empty());
  for (const LineOverlay& l : r->line_overlays) {
    // Each overlay is a single two-point segment; segments are not chained into longer lines.
    EXPECT_EQ(l.points.size(), 2u);
    // The call above passes a width of 0, and the overlay must still come out one pixel wide.
    EXPECT_EQ(l.width, 1u);
    EXPECT_EQ(l.color, pack_rgba(9, 9, 9));
    EXPECT_EQ(l.role, LineRole::Generic);
  }

  // With no isoline levels the bands are still built, while the line stages must report zero time
  // as well as produce no overlays.
  auto no_lines = build_projected_contour_fill(c.field, c.grid, two_band_scale(), {}, 0, 3);
  ASSERT_TRUE(no_lines);
  EXPECT_TRUE(no_lines->line_overlays.empty());
  EXPECT_EQ(no_lines->isolines_ms, 0u);
  EXPECT_EQ(no_lines->lines_ms, 0u);

  // A field without a single usable cell is a success with empty output, not an error.
  const Case all_nan = plane(std::vector<float>(9, std::numeric_limits<float>::quiet_NaN()));
  auto empty =
      build_projected_contour_fill(all_nan.field, all_nan.grid, two_band_scale(), std::vector<double>{1}, 0, 1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->polygon_fills.empty());
  EXPECT_TRUE(empty->line_overlays.empty());
}

TEST(BandPolygonFills, MaskOpenBinsAndRings) {
  ColorScale scale = two_band_scale();
  scale.extend = Extend::Both;
  scale.mask_below = 5;
  ColorLookup lookup = prepare_color_lookup(scale.colors, scale.levels, scale.extend, scale.mask_below, {});
  // The under and over colours are set by hand to values found in neither band, so a fill in one
  // of them can only have come from an open bin.
  lookup.under_color = pack_rgba(1, 1, 1);
  lookup.over_color = pack_rgba(2, 2, 2);
  auto bins = build_isoband_bins(scale.levels, scale.extend);
  ASSERT_TRUE(bins);
  ASSERT_EQ(bins->bins().size(), 4u);  // below 0, 0..5, 5..10, above 10
  // The set is assembled directly instead of being computed from a field, which lets the test add
  // pieces with non-finite points and a bin index past the end.
  IsobandSet set(std::vector<double>(scale.levels), std::vector<BandBin>(bins->bins().begin(), bins->bins().end()),
                 scale.extend);
  const std::vector<ContourPoint> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Dropping the two points with a NaN coordinate leaves (0, 0) and (1, 1), fewer than the three a
  // ring needs.
  const std::vector<ContourPoint> two_finite{{0, 0}, {nan, 0}, {1, 1}, {0, nan}};
  const std::vector<ContourRing> hole{{{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}}};
  set.add_piece(0, square);            // open bottom, upper 0 <= mask: skipped
  set.add_piece(1, square);            // upper 5 == mask: skipped
  set.add_piece(2, square);            // 5..10: colour at 7.5
  set.add_piece(3, square);            // open top: the over colour
  set.add_piece(2, two_finite, hole);  // the hole is the only ring kept
  set.add_piece(2, two_finite);        // nothing left: dropped
  set.add_piece(7, square);            // no such bin
  const auto fills = band_polygon_fills(set, scale, lookup);
  // Of the seven pieces, two are masked, one has no ring left and one names no bin. The other
  // three keep the order in which they were added, so fills 0, 1 and 2 are the third, fourth and
  // fifth pieces.
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills.colors[0], *lookup_fill_color(lookup, 7.5));
  EXPECT_EQ(fills.colors[1], pack_rgba(2, 2, 2));
  // With the outer ring gone the hole moves up to ring 0; nothing in the fill marks it as having
  // been a hole.
  ASSERT_EQ(fills.ring_count(2), 1u);
  EXPECT_EQ(fills.ring(2, 0).size(), 4u);
  EXPECT_EQ(fills.ring(2, 0)[0], (ProjectedXY{0.2, 0.2}));

  // Without a mask the open bottom bin takes the under colour; with no colour
  // at all a piece is still emitted, transparent.
  scale.mask_below.reset();
  ColorLookup bare;
  const auto unmasked = band_polygon_fills(set, scale, lookup);
  // The two pieces the mask held back return, 3 + 2 = 5. The piece without rings and the one in
  // bin 7 stay out, as neither depends on the mask.
  ASSERT_EQ(unmasked.size(), 5u);
  EXPECT_EQ(unmasked.colors[0], pack_rgba(1, 1, 1));
  const auto transparent = band_polygon_fills(set, scale, bare);
  ASSERT_EQ(transparent.size(), 5u);
  for (const Rgba color : transparent.colors) EXPECT_EQ(color, 0u);
}

// ---- whole-cell runs drawn as strips

// The set's kept pieces one polygon each, in the colour of the bin's middle:
// the fills as they were before runs of cells were joined.
std::vector<PolygonFill> piece_by_piece(const IsobandSet& set, const ColorLookup& lookup) {
  std::vector<PolygonFill> out;
  for (const BandPiece& piece : set.pieces()) {
    // Both ends of the bin are dereferenced without a check, so this works only for sets whose
    // bins all have a lower and an upper threshold. An open bin from Extend::Min, Max or Both
    // would be undefined behaviour.
    const BandBin& bin = set.bins()[piece.bin];
    PolygonFill f{{}, lookup_fill_color(lookup, (*bin.lower + *bin.upper) / 2).value_or(0), PolygonRole::Generic};
    auto keep = [&](const RingView& ring) {
      f.rings.emplace_back();
      for (const ContourPoint p : ring) f.rings.back().emplace_back(p.x, p.y);
    };
    // The outer ring goes in first and the holes after it, so rings[0] is the outer boundary.
    keep(set.outer(piece));
    for (std::size_t h = 0; h < set.hole_count(piece); ++h) keep(set.hole(piece, h));
    out.push_back(std::move(f));
  }
  return out;
}

struct Drawn {
  std::vector<std::uint8_t> strips, pieces;
};
// Paints the set twice with the same layout, extent and style, so any difference in pixels comes
// from how the cells were grouped into polygons.
Drawn draw_both(const IsobandSet& set, const ColorScale& scale, const ColorLookup& lookup,
                const ProjectedExtent& extent, std::uint32_t w, std::uint32_t h) {
  const LayoutStyle style = chrome_style(PlotStyle::Baseline, VisualMode::FilledMeteorology);
  RgbaCanvas strips(w + 4, h + 4, pack_rgba(255, 255, 255)), pieces = strips;
  const MapLayout layout = render::testing::map_frame(2, 2, w, h);
  fill_basemap_polygons(strips, layout, extent, band_polygon_fills(set, scale, lookup), style, std::nullopt);
  fill_basemap_polygons(pieces, layout, extent, piece_by_piece(set, lookup), style, std::nullopt);
  // Two untouched canvases would also be equal, so this makes sure something was painted before
  // the callers compare them.
  EXPECT_NE(strips.pixels, RgbaCanvas(w + 4, h + 4, pack_rgba(255, 255, 255)).pixels);
  return {strips.pixels, pieces.pixels};
}

TEST(BandPolygonFills, CellRunsBecomeStripsThatPaintTheSamePixels) {
  // A Lambert grid over the CONUS frame, a field with a hole, bins narrow
  // enough for many partial cells; drawn with cells of several pixels and
  // with several cells to a pixel.
  const LatLon g = latlon_grid(21.0, 52.0, 61, -125.0, -66.0, 91);
  // These must match the grid above: 91 longitudes along a row and 61 latitudes. Points and values
  // are both indexed as row * nx + column.
  const std::size_t nx = 91, ny = 61;
  auto m = build_projected_map(g.lats, g.lons, conus_frame().options);
  ASSERT_TRUE(m) << m.error();
  std::vector<ContourPoint> points(nx * ny);
  std::vector<double> values(nx * ny);
  for (std::size_t i = 0; i < nx * ny; ++i) {
    points[i] = {m->x[i], m->y[i]};
    // Over this grid the values run from about 0.54 to 40.44, so nearly all of the field lies
    // between the levels 0 and 40 and every bin is used.
    values[i] = 20.0 + 0.9 * (g.lats[i] - 36.0) + 6.0 * std::sin(g.lons[i] * 0.15) + 0.0371;
  }
  // One missing vertex inside the grid removes the four cells around it, so a run of cells along
  // those rows has to stop and start again.
  values[30 * nx + 40] = nan;
  auto cfield = new_contour_field(*new_contour_grid(points, nx, ny), values);
  ASSERT_TRUE(cfield);
  ColorScale scale;
  scale.levels = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40};
  // Ten bins get ten different colours, so a strip painted in a neighbouring band's colour would
  // change the pixels.
  for (std::uint8_t k = 0; k < 10; ++k) scale.colors.push_back(pack_rgba(20 * k, 255 - 20 * k, 60));
  auto bins = build_isoband_bins(scale.levels, scale.extend);
  ASSERT_TRUE(bins);
  const IsobandSet set = compute_isobands(*cfield, *bins);
  const ColorLookup lookup = prepare_color_lookup(scale.colors, scale.levels, scale.extend, scale.mask_below, {});
  const std::size_t joined = band_polygon_fills(set, scale, lookup).size();
  // Equal pixels alone would also pass if nothing were joined, so the joined list must hold fewer
  // than half as many polygons as there are pieces.
  EXPECT_LT(joined * 2, set.pieces().size()) << "runs of cells are joined";
  // With 90 cells across, a width of 900 gives roughly ten pixels to a cell and a width of 61
  // roughly one and a half cells to a pixel.
  for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{900, 620}, {61, 43}}) {
    const Drawn d = draw_both(set, scale, lookup, m->extent, w, h);
    EXPECT_EQ(d.strips, d.pieces) << w << " x " << h;
  }

  // Translucent bands would show a shared edge painted twice, so their
  // cells stay pieces of their own.
  ColorLookup see_through = lookup;
  // The alpha sits in the top byte: the mask keeps the three colour bytes and the shift puts in
  // 200, which is below opaque.
  for (Rgba& c : see_through.fill_colors) c = (c & 0x00ffffffu) | (Rgba(200) << 24);
  // Equality also shows that no piece was dropped: one fill for each piece.
  EXPECT_EQ(band_polygon_fills(set, scale, see_through).size(), set.pieces().size());
  const Drawn t = draw_both(set, scale, see_through, m->extent, 900, 620);
  EXPECT_EQ(t.strips, t.pieces);
}

TEST(BandPolygonFills, FoldedCellsAreNotJoined) {
  // One row of three cells; the third turns back over the second, so the
  // cells overlap and a strip would leave the overlap unpainted.
  std::vector<ContourPoint> points;
  // Two rows of four points. The x values 0, 3, 6, 4.5 make the cells 0 to 3, 3 to 6, and 6 back
  // to 4.5.
  for (double y : {0.0, 4.0})
    for (double x : {0.0, 3.0, 6.0, 4.5}) points.push_back({x, y});
  // A constant field puts each cell whole into one bin, so the three cells would form a single run
  // if the fold did not stop it.
  auto cfield = new_contour_field(*new_contour_grid(points, 4, 2), std::vector<double>(8, 5.0));
  ASSERT_TRUE(cfield);
  const ColorScale scale = two_band_scale();
  const IsobandSet set = compute_isobands(*cfield, *build_isoband_bins(scale.levels, scale.extend));
  ASSERT_EQ(set.pieces().size(), 3u);
  const ColorLookup lookup = prepare_color_lookup(scale.colors, scale.levels, scale.extend, scale.mask_below, {});
  const PolygonFillList fills = band_polygon_fills(set, scale, lookup);
  ASSERT_EQ(fills.size(), 2u);
  // The joined ring has three points along the bottom and three along the top, at x = 0, 3 and 6;
  // the shared edge at x = 3 is not drawn as a side.
  EXPECT_EQ(fills.ring(0, 0).size(), 6u);  // the first two cells
  EXPECT_EQ(fills.ring(1, 0).size(), 4u);
  const Drawn d = draw_both(set, scale, lookup, ProjectedExtent{0, 6, 0, 4}, 25, 17);
  EXPECT_EQ(d.strips, d.pieces);
}

// ---- against pyproj and contourpy
struct GeoSample {
  double lat, lon;
  std::size_t line;  // which graticule line it belongs to
};

// The wide graticule's samples in drawing order: parallels, then meridians.
std::vector<GeoSample> wide_graticule_samples() {
  std::vector<GeoSample> s;
  std::size_t line = 0;
  for (double lat : {-60, -40, -20, 0, 20, 40, 60, 80}) {
    for (int i = 0; i <= 360; ++i) s.push_back({lat, -180.0 + i, line});
    ++line;
  }
  for (int k = 0; k <= 18; ++k) {
    for (int i = 0; i <= 160; ++i) s.push_back({-80.0 + i, -180.0 + 20.0 * k, line});
    ++line;
  }
  return s;
}

// A smooth field with values that never sit on a whole-number level.
float field_value(double lat, double lon) {
  // At latitude 70 and longitude 0 this gives 20 + 9 + 0 + 0.0371 = 29.0371.
  return float(20.0 + 0.9 * (lat - 60.0) + 6.0 * std::sin(lon * 0.15) + 0.0371);
}

// The default format writes the shortest text that reads back as the same double, so no precision
// is lost on the way to the script. Infinities are written as nan too.
std::string number(double v) { return std::isfinite(v) ? fmt::format("{}", v) : std::string("nan"); }

struct OracleResult {
  std::vector<ProjectedXY> samples;
  struct Bin {
    double peer_area, symdiff;
  };
  std::vector<Bin> bins;
};

// Returns nullopt both when the Python packages are missing and when the script fails. The second
// case also records a failure, so the test counts as failed even though the caller then asks for a
// skip.
std::optional<OracleResult> run_oracle(const Frame& f, const std::vector<GeoSample>& samples,
                                       const std::vector<float>& values, const std::vector<double>& levels,
                                       const std::vector<std::pair<std::size_t, PolygonFill>>& pieces) {
  if (std::system("python3 -c 'import pyproj, contourpy, shapely' >/dev/null 2>&1") != 0) return std::nullopt;
  test::ScratchDir dir("projected-frame-" + f.name);
  {
    // The enclosing block closes the stream, and so flushes the data, before the script is
    // started.
    std::ofstream in(dir.path() / "in.txt");
    in << f.proj << "\n" << samples.size();
    for (const GeoSample& s : samples) in << ' ' << number(s.lat) << ' ' << number(s.lon);
    // The row length is the number of points sharing the first latitude. This holds only for a
    // regular grid, where a row has one latitude and no other row repeats it.
    const std::size_t nx = std::size_t(std::count(f.grid.lats.begin(), f.grid.lats.end(), f.grid.lats[0]));
    in << "\n" << nx << ' ' << f.grid.lats.size() / nx << "\n";
    for (float v : f.grid.lats) in << number(v) << ' ';
    in << "\n";
    for (float v : f.grid.lons) in << number(v) << ' ';
    in << "\n";
    for (float v : values) in << number(v) << ' ';
    in << "\n" << levels.size();
    for (double l : levels) in << ' ' << number(l);
    in << "\n" << pieces.size() << "\n";
    // Only the outer ring is written, so the caller must make sure that no piece has holes.
    for (const auto& [bin, fill] : pieces) {
      in << bin << ' ' << fill.rings[0].size();
      for (const auto& [x, y] : fill.rings[0]) in << ' ' << number(x) << ' ' << number(y);
      in << "\n";
    }
  }
  const std::string cmd = std::string("python3 '") + VELMOR_SOURCE_DIR +
                          "/tests/fixtures/render/projected_frame_oracle.py' '" + (dir.path() / "in.txt").string() +
                          "' '" + (dir.path() / "out.txt").string() + "'";
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << cmd;
    return std::nullopt;
  }
  std::ifstream out(dir.path() / "out.txt");
  OracleResult r;
  std::string line;
  // The first line holds all the projected samples and the rest holds the bins, so it is cut off
  // first to keep the pair loop from running into the bin rows.
  std::getline(out, line);
  std::istringstream xy(line);
  // Read as text and converted with strtod, which accepts nan and inf; extracting straight into a
  // double would stop at the first such word.
  std::string a, b;
  while (xy >> a >> b) r.samples.emplace_back(std::strtod(a.c_str(), nullptr), std::strtod(b.c_str(), nullptr));
  // The bin number is read only to step over it; results are stored in the order the script lists
  // them.
  std::size_t i;
  OracleResult::Bin bin;
  while (out >> i >> bin.peer_area >> bin.symdiff) r.bins.push_back(bin);
  return r;
}

TEST(ProjectedFrameOracle, GraticuleAndContourFillAgreeWithPyprojAndContourpy) {
  EnvVar graticule("VELMOR_BASEMAP_GRATICULE", "yes");
  const std::vector<GeoSample> samples = wide_graticule_samples();
  const std::vector<double> levels{0, 5, 10, 15, 20, 25, 30, 35, 40};
  ColorScale scale;
  scale.levels = levels;
  scale.colors = {pack_rgba(0, 0, 255), pack_rgba(0, 255, 0), pack_rgba(255, 255, 0), pack_rgba(255, 0, 0)};
  // Has to be prepared from the same scale as the fill, because bins are recovered below by
  // comparing colours exactly. Four colours serve eight bins, so the lookup must supply a
  // different one for each.
  const ColorLookup lookup =
      prepare_color_lookup(scale.colors, scale.levels, scale.extend, scale.mask_below, ScaleRefinement{});

  for (const Frame& f : {conus_frame(), alaska_frame()}) {
    SCOPED_TRACE(f.name);
    auto m = build_projected_map(f.grid.lats, f.grid.lons, f.options);
    ASSERT_TRUE(m) << m.error();

    // The field on the frame's projected grid, cut into bands; a hole in the
    // data leaves its cells out of every band.
    MapField field;
    const std::size_t nx = std::size_t(std::count(f.grid.lats.begin(), f.grid.lats.end(), f.grid.lats[0]));
    field.grid = *core::new_lat_lon_grid(nx, f.grid.lats.size() / nx, f.grid.lats, f.grid.lons);
    for (std::size_t i = 0; i < f.grid.lats.size(); ++i)
      field.values.push_back(field_value(f.grid.lats[i], f.grid.lons[i]));
    field.values[field.values.size() / 2] = std::numeric_limits<float>::quiet_NaN();
    auto fill =
        build_projected_contour_fill(field, ProjectedGrid{m->x, m->y, nx, f.grid.lats.size() / nx}, scale, {}, 0, 1);
    ASSERT_TRUE(fill) << fill.error().message();
    ASSERT_FALSE(fill->polygon_fills.empty());
    // Each bin has its own colour, so a fill's colour names its bin.
    std::vector<std::pair<std::size_t, PolygonFill>> pieces;
    for (std::size_t i = 0; i < fill->polygon_fills.size(); ++i) {
      PolygonFill p = fill->polygon_fills.fill(i);
      // The script receives one ring per piece, so a fill with a hole has to stop the test here.
      ASSERT_EQ(p.rings.size(), 1u);
      std::optional<std::size_t> bin;
      // Tries the colour at the middle of each bin, such as 22.5 for the bin from 20 to 25.
      for (std::size_t b = 0; b + 1 < levels.size(); ++b)
        if (lookup_fill_color(lookup, (levels[b] + levels[b + 1]) / 2) == p.color) bin = b;
      ASSERT_TRUE(bin);
      pieces.emplace_back(*bin, std::move(p));
    }

    auto oracle = run_oracle(f, samples, field.values, levels, pieces);
    if (!oracle) GTEST_SKIP() << "python3 with pyproj, contourpy and shapely is not available";
    // The counts are asserted first because samples and bins are matched by index from here on.
    ASSERT_EQ(oracle->samples.size(), samples.size());
    ASSERT_EQ(oracle->bins.size(), levels.size() - 1);

    double total = 0;
    for (const auto& b : oracle->bins) total += b.peer_area;
    ASSERT_GT(total, 0);
    // The limit is a share of the area of all bins together, so a bin that is tiny or empty still
    // has room for rounding. The total was checked to be positive, since empty bands would agree
    // trivially.
    for (std::size_t b = 0; b < oracle->bins.size(); ++b)
      EXPECT_LE(oracle->bins[b].symdiff, 1e-9 * total) << "bin " << b << " area " << oracle->bins[b].peer_area;

    // Every graticule point is pyproj's projection of the next sample of its
    // line; every sample inside the line rectangle (and the crop) whose
    // neighbour on the line is inside too is drawn.
    const double w = m->extent.x_max - m->extent.x_min, h = m->extent.y_max - m->extent.y_min;
    // Lines are expected to run on past the map by 5 percent of its width and height on each side.
    const ProjectedExtent lr{m->extent.x_min - 0.05 * w, m->extent.x_max + 0.05 * w, m->extent.y_min - 0.05 * h,
                             m->extent.y_max + 0.05 * h};
    const double tol = 1e-6 * std::max(w, h);
    // Tells whether a sample must have been drawn. Samples within ten tolerances of the edge are
    // left undecided, as rounding could put them on either side; a NaN coordinate fails the
    // comparisons and is not required either.
    auto kept = [&](std::size_t i) {
      const auto [x, y] = oracle->samples[i];
      const double t = 10 * tol;  // clear of the rectangle's edges
      const bool in = x > lr.x_min + t && x < lr.x_max - t && y > lr.y_min + t && y < lr.y_max - t;
      const auto& c = f.options.crop_bounds;
      return in && (!c || geo_bounds_contains(*c, samples[i].lat, samples[i].lon));
    };
    std::vector<bool> drawn(samples.size(), false);
    const std::size_t lines = leading_graticule(*m, wide_graticule);
    ASSERT_GE(lines, 3u);
    // Never set back between lines, so the overlays have to follow the order of the samples:
    // parallels first, then meridians.
    std::size_t next = 0;
    for (std::size_t l = 0; l < lines; ++l) {
      for (const auto& [x, y] : m->line_overlays[l].points) {
        while (next < samples.size() &&
               std::hypot(oracle->samples[next].first - x, oracle->samples[next].second - y) > tol)
          ++next;
        ASSERT_LT(next, samples.size()) << "graticule line " << l << " point " << x << ", " << y;
        // Moving past the matched sample keeps two drawn points from claiming the same one.
        drawn[next++] = true;
      }
    }
    // Pairs across two lines do not count: sample 360 ends the first parallel and 361 begins the
    // next. A sample whose neighbours are both outside is not required, since it has no segment to
    // belong to.
    for (std::size_t i = 0; i + 1 < samples.size(); ++i)
      if (samples[i].line == samples[i + 1].line && kept(i) && kept(i + 1)) {
        EXPECT_TRUE(drawn[i] && drawn[i + 1]) << samples[i].lat << ", " << samples[i].lon;
      }
  }
}

TEST(ProjectedFrameMap, ContourFilledAlaskaMapEndToEnd) {
  EnvVar graticule("VELMOR_BASEMAP_GRATICULE", "1");
  const Frame f = alaska_frame();
  const std::size_t nx = std::size_t(std::count(f.grid.lats.begin(), f.grid.lats.end(), f.grid.lats[0]));
  const std::size_t ny = f.grid.lats.size() / nx;
  std::vector<float> values;
  for (std::size_t i = 0; i < f.grid.lats.size(); ++i) values.push_back(field_value(f.grid.lats[i], f.grid.lons[i]));
  auto field = new_map_field("t", "K", *core::new_lat_lon_grid(nx, ny, f.grid.lats, f.grid.lons), values);
  ASSERT_TRUE(field);
  MapRenderRequest request =
      new_palette_request(*field, {0, 5, 10, 15, 20, 25, 30, 35, 40}, ColormapId::Cape, Extend::Both);
  request.colorbar = true;
  ProjectedMapOptions o = f.options;
  o.target_aspect = map_frame_aspect_ratio(VisualMode::FilledMeteorology, request.width, request.height, true, false,
                                           request.layout_scale)
                        .first;
  auto m = build_projected_map(f.grid.lats, f.grid.lons, o);
  ASSERT_TRUE(m) << m.error();
  apply_projected_map(request, *m);
  // The bands have to be cut while request.field still holds its data; once the values are NaN
  // there would be nothing left to fill.
  auto fill = build_projected_contour_fill(request.field, ProjectedGrid{m->x, m->y, nx, ny}, request.scale,
                                           std::vector<double>{10, 20, 30}, pack_rgba(0, 0, 0), 2);
  ASSERT_TRUE(fill) << fill.error().message();
  // The raster draws nothing: the map shows the vector bands alone.
  for (float& v : request.field.values) v = std::numeric_limits<float>::quiet_NaN();
  // Copied after the values are blanked but before the bands and lines are added, so the two
  // renders differ only in the vector shapes.
  const MapRenderRequest bare = request;
  request.polygon_fill_list = fill->polygon_fills;
  // Appended, so overlays already in the request stay and are followed by the contour lines.
  request.line_overlays.insert(request.line_overlays.end(), fill->line_overlays.begin(), fill->line_overlays.end());

  std::set<Rgba> band_colors;
  band_colors.insert(fill->polygon_fills.colors.begin(), fill->polygon_fills.colors.end());
  ASSERT_GE(band_colors.size(), 5u);
  // Counts pixels for each band colour by exact match, so pixels blended at band edges or under
  // lines are left out.
  auto count = [&](const RgbaCanvas& c) {
    std::map<Rgba, std::size_t> n;
    for (std::size_t i = 0; i + 3 < c.pixels.size(); i += 4) {
      const Rgba px = pack_rgba(c.pixels[i], c.pixels[i + 1], c.pixels[i + 2], c.pixels[i + 3]);
      if (band_colors.count(px)) ++n[px];
    }
    return n;
  };
  auto drawn = render_map_canvas(request, PlotStyle::Baseline);
  auto without = render_map_canvas(bare, PlotStyle::Baseline);
  ASSERT_TRUE(drawn && without);
  const auto with_bands = count(drawn->canvas), no_bands = count(without->canvas);
  std::size_t big = 0;
  // Adds 1 for each colour that covers more than 2000 pixels, so big is a number of colours, not
  // of pixels.
  for (const auto& [color, n] : with_bands) big += n > 2000;
  EXPECT_GE(big, 5u);  // every band the frame crosses covers a large area
  // The control may contain some band-coloured pixels, as the colour bar is requested there too,
  // but no colour may reach the size that counts as a band above.
  for (const auto& [color, n] : no_bands) EXPECT_LT(n, 2000u);

  render::test::ScratchDir dir("projected-map-png");
  auto png = render_map_png(request, dir.path() / "alaska.png", PngCompression::Fast, PlotStyle::Baseline);
  ASSERT_TRUE(png) << png.error().message();
  // The reported byte count must equal what is on disk, so a partly written image would fail here.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "alaska.png"), png->byte_count);
}

}  // namespace
}  // namespace velmor::contour
