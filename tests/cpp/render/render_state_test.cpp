/*
 * Checks how a map request becomes a prepared drawing state, and how the lists used for that work
 * are pooled and reused. The preparation tests build a request over a small grid, change some
 * settings, prepare it and compare the state with the request or with the lower-level function
 * that computes the same part. The pool tests take lists, give them back and take them again,
 * telling a reused list by its data address or capacity. Some of them start short threads, since
 * the lists of an ended thread pass to a later one, so lists left by one test can turn up in
 * another.
 */
#include "velmor/render/map/render_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "map_test_fixtures.hpp"
#include "scoped_env.hpp"

namespace velmor::render {
namespace {

using testing::index_field;
using PS = PlotStyle;

// A refusal is recorded as a non-fatal failure with its message, and an empty map is returned so
// that the test goes on. The result can borrow lists from the request, so the request has to
// outlive it; the pool is local and gone on return.
PreparedMap prepared(const MapRenderRequest& r, PlotStyle style = PS::Baseline) {
  RenderBufferPool pool;
  auto p = prepare_map_render(r, style, pool);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
  return p ? std::move(*p) : PreparedMap{};
}

// Compares field by field, so a failure names the part that differs. Equality is exact, with no
// tolerance for rounding, so both sides have to come from the same calculation.
void expect_same_lookup(const ColorLookup& a, const ColorLookup& b) {
  EXPECT_EQ(a.fill_levels, b.fill_levels);
  EXPECT_EQ(a.fill_colors, b.fill_colors);
  EXPECT_EQ(a.bar_levels, b.bar_levels);
  EXPECT_EQ(a.bar_colors, b.bar_colors);
  EXPECT_EQ(a.under_color, b.under_color);
  EXPECT_EQ(a.over_color, b.over_color);
  EXPECT_EQ(a.mask_below, b.mask_below);
}

TEST(MapPreparation, BlankMap) {
  MapRenderRequest r = new_map_render_request(index_field(3, 2));
  r.visual_mode = VisualMode::SevereDiagnostic;
  std::get<ColorScale>(r.scale).mask_below = 3.0;  // any cut-off keeps it blank
  ASSERT_TRUE(is_blank_map(r));
  const PreparedMap p = prepared(r);
  // The field holds 0 to 5, but a blank map gets a list of its own with 0.5 in each of its 3 x 2 =
  // 6 cells.
  EXPECT_EQ(p.values, std::vector<double>(6, 0.5));
  EXPECT_EQ(p.rows, 2u);
  EXPECT_EQ(p.columns, 3u);
  expect_same_lookup(p.state.color_lookup, default_color_lookup());
  // The request asked for SevereDiagnostic above, so this shows that a blank map overrides the
  // mode rather than happening to match it.
  EXPECT_EQ(p.state.layout_style.visual_mode, VisualMode::OverlayAnalysis);

  // Each of these makes the map a real one, drawn in its own mode.
  const std::function<void(MapRenderRequest&)> not_blank[] = {
      [](MapRenderRequest& q) { q.colorbar = true; },
      [](MapRenderRequest& q) {
        // The six colours are left at their default: having a colour grid at all is enough,
        // whatever it holds.
        q.rgba_grid = GridValues{testing::regular_grid(3, 2), std::vector<Rgba>(6)};
      },
      [](MapRenderRequest& q) { q.scale = ScalePreset::Cape; },
      [](MapRenderRequest& q) { std::get<ColorScale>(q.scale).extend = Extend::Max; },
      [](MapRenderRequest& q) { std::get<ColorScale>(q.scale).colors = {pack_rgba(0, 0, 0, 1)}; },
      [](MapRenderRequest& q) {
        std::get<ColorScale>(q.scale).levels = {0.0, 1.0, 2.0};
      },
      [](MapRenderRequest& q) {
        // Two zero colours count as well, since a filled colour list matters here and not what
        // would be seen of it.
        std::get<ColorScale>(q.scale).colors = {0, 0};
      },
  };
  for (const auto& edit : not_blank) {
    // Each edit starts from a fresh copy of the blank request, so one change alone has to be
    // enough. The copy is declared before the prepared map and so outlives the field borrowed from
    // it.
    MapRenderRequest q = r;
    edit(q);
    EXPECT_FALSE(is_blank_map(q));
    const PreparedMap m = prepared(q);
    // The field is read in place from the request, not widened into a copy.
    EXPECT_TRUE(m.values.empty());
    // The copied request has its own storage, so the address must be that of q and not of r.
    ASSERT_EQ(m.filled().f32.data(), q.field.values.data());
    EXPECT_EQ(std::vector<double>(m.filled().f32.begin(), m.filled().f32.end()),
              (std::vector<double>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(m.state.layout_style.visual_mode, VisualMode::SevereDiagnostic);
  }
}

TEST(MapPreparation, SmoothFillStylesRefineTheScale) {
  MapRenderRequest r = new_map_render_request(index_field(3, 2));
  r.scale = ColorScale{std::nullopt, {0, 1, 2, 3, 4, 5}, {pack_rgba(0, 0, 0), pack_rgba(255, 255, 255)}, Extend::Both};
  r.fill_subdivisions = 8;
  r.fill_min_levels = 5;
  r.color_subdivisions = 8;
  // The counts of 8 asked for above are raised to 16 for the smooth styles, while the minimum of 5
  // stays as it is.
  const ScaleRefinement smooth{16, 5, 16, 1, std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(effective_refinement(r, PS::CleanAtlasFast), smooth);
  EXPECT_EQ(effective_refinement(r, PS::Baseline), request_refinement(r));
  for (PS s :
       {PS::CleanAtlasFast, PS::CleanAtlasQuality, PS::CleanAtlasCombined, PS::OperationalFast, PS::OperationalQuality})
    EXPECT_EQ(effective_refinement(r, s), smooth) << int(s);
  // The remaining styles take the request's refinement unchanged.
  for (PS s : {PS::Baseline, PS::CleanAtlas, PS::Operational})
    EXPECT_EQ(effective_refinement(r, s), request_refinement(r)) << int(s);
  // Higher counts and lower minimums stay.
  r.fill_subdivisions = 40;
  r.fill_min_levels = 2;
  // 40 is already above 16 and 2 is already below 5, so neither is moved; the smooth styles set
  // bounds and not fixed values.
  EXPECT_EQ(effective_refinement(r, PS::CleanAtlasFast).fill_subdivisions, 40u);
  EXPECT_EQ(effective_refinement(r, PS::CleanAtlasFast).fill_min_levels, 2u);

  // Back to the values that the expected refinement was worked out for, or the comparison below
  // would use the wrong counts.
  r.fill_subdivisions = 8;
  r.fill_min_levels = 5;
  // This refers into the variant held by the request, so it must not be used after a preset is
  // assigned to the scale further down.
  const ColorScale& scale = std::get<ColorScale>(r.scale);
  expect_same_lookup(prepared(r, PS::CleanAtlasFast).state.color_lookup,
                     prepare_color_lookup(scale.colors, scale.levels, scale.extend, scale.mask_below, smooth));
  // Six levels from 0 to 5 enclose five intervals. Each is split into 8, which gives 40 steps and,
  // with the closing edge, 41 levels.
  EXPECT_EQ(prepared(r, PS::Baseline).state.color_lookup.fill_levels.size(), 5u * 8 + 1);

  // A preset is made into its scale first.
  r.scale = ScalePreset::Cin;
  const ColorScale cin = preset_color_scale(ScalePreset::Cin);
  expect_same_lookup(prepared(r).state.color_lookup,
                     prepare_color_lookup(cin.colors, cin.levels, cin.extend, cin.mask_below, request_refinement(r)));
}

TEST(MapPreparation, SupersampleAndSharpenByStyle) {
  // The first three members are the input and the last two the expected result.
  struct Row {
    std::uint32_t factor;
    bool sharpen;
    PS style;
    std::uint32_t want_factor;
    bool want_sharpen;
  };
  // A factor of 0 counts as 1, and the two quality styles and the combined one raise it to at
  // least 2, so 0 becomes 2 there but 3 stays 3. The quality styles turn sharpening off, the
  // combined style turns it on, and the others keep what was asked.
  const Row rows[] = {
      {0, true, PS::Baseline, 1, true},
      {0, true, PS::CleanAtlasQuality, 2, false},
      {1, false, PS::CleanAtlasCombined, 2, true},  // style 4 sharpens even when asked not to
      {2, true, PS::OperationalQuality, 2, false},
      {3, true, PS::CleanAtlasQuality, 3, false},
      {4, false, PS::Baseline, 4, false},
      {4, true, PS::CleanAtlasCombined, 4, true},
      {4, true, PS::OperationalQuality, 4, false},
      {0, false, PS::CleanAtlasFast, 1, false},  // smooth fill, but not a quality style
      {2, true, PS::OperationalFast, 2, true},
  };
  for (const Row& row : rows) {
    const SupersampleSettings s = effective_supersample(row.factor, row.sharpen, row.style);
    EXPECT_EQ(s.factor, row.want_factor) << row.factor << " style " << int(row.style);
    EXPECT_EQ(s.sharpen, row.want_sharpen) << row.factor << " style " << int(row.style);
  }
  // The same rules have to reach the prepared state: 0 and false go in, 2 and true come out.
  MapRenderRequest r = new_map_render_request(index_field(3, 2));
  r.supersample_factor = 0;
  r.supersample_sharpen = false;
  const PreparedMap p = prepared(r, PS::CleanAtlasCombined);
  EXPECT_EQ(p.state.supersample_factor, 2u);
  EXPECT_TRUE(p.state.supersample_sharpen);
}

TEST(MapPreparation, CanvasHeldToTheLimitAtTheStylesFactor) {
  MapRenderRequest r = new_map_render_request(index_field(3, 2));
  r.width = 12000;
  r.height = 12000;  // 1.44e8 pixels: fine at factor 1
  // The request passes on its own. The style is not part of it, so the refusal below can come only
  // once preparation knows the style's factor.
  ASSERT_TRUE(validate_render_request(r).has_value());
  RenderBufferPool pool;
  pool.give(std::vector<double>(4));
  EXPECT_TRUE(prepare_map_render(r, PS::Baseline, pool).has_value());
  // The factor applies to both sides: 24000 x 24000 is 576,000,000 pixels, above the limit of
  // 268,435,456. The error reports the size asked for and the factor separately, not the enlarged
  // size.
  auto refused = prepare_map_render(r, PS::CleanAtlasQuality, pool);  // drawn at factor 2
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().debug(), "CanvasTooLarge { width: 12000, height: 12000, factor: 2, limit: 268435456 }");

  r.width = 0;
  refused = prepare_map_render(r, PS::Baseline, pool);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), RenderError::Kind::InvalidCanvasSize);

  // A refused request leaves the pool as it was; a failed check never reaches it.
  RenderBufferPool untouched;
  // The request still has width 0 from above. One spare list goes in first so that a call which
  // took it would show in the count.
  untouched.give(std::vector<double>(4));
  EXPECT_FALSE(prepare_map_render(r, PS::Baseline, untouched).has_value());
  EXPECT_EQ(untouched.spare_lists(), 1u);
}

TEST(MapPreparation, CopiesEveryListAndSetting) {
  MapRenderRequest r = new_map_render_request(index_field(3, 2));
  r.colorbar = true;
  r.visual_mode = VisualMode::SevereDiagnostic;
  // One coordinate pair for each of the six cells, row by row: x runs from 0 to 2 within a row and
  // y steps from row to row, in line with the extent of 0 to 2 by 0 to 1.
  r.projected_domain = ProjectedDomain{{0, 1, 2, 0, 1, 2}, {0, 0, 0, 1, 1, 1}, {0, 2, 0, 1}};
  r.line_overlays.push_back(LineOverlay{{{0, 0}, {1, 1}}, pack_rgba(1, 2, 3), 2, LineRole::Coast});
  r.base_polygon_fills.push_back(PolygonFill{{{{0, 0}, {1, 0}, {1, 1}}}, pack_rgba(9, 9, 9), PolygonRole::Ocean});
  // The second ring has a single point and must still arrive: preparation copies rings as they are
  // and does not drop short ones.
  r.polygon_fills.push_back(PolygonFill{{{{0, 0}, {2, 0}, {2, 1}}, {{0, 0}}}, pack_rgba(8, 8, 8), PolygonRole::Land});
  r.place_labels.push_back(PlaceLabel{"Town", 1, 1});
  r.point_markers.push_back(PointMarker{0.5, 0.5, pack_rgba(1, 1, 1)});
  r.contours.push_back(ContourLayer{{1, 2, 3, 4, 5, 6}, {2.5}, ContourStyle{pack_rgba(0, 0, 0), 3}});
  // The two components differ in sign, so mixing them up would show in the check of v below.
  r.wind_barbs.push_back(WindBarbLayer{std::vector<float>(6, 5.0f), std::vector<float>(6, -5.0f), {}});
  StreamlineStyle own;
  own.color = pack_rgba(200, 0, 0);
  r.streamlines.push_back(StreamlineLayer{std::vector<float>(6, 1.0f), std::vector<float>(6, 2.0f), own});
  r.rgba_grid = GridValues{testing::regular_grid(3, 2), {1, 2, 3, 4, 5, 6}};
  r.title = "T";
  r.subtitle_right = "R";
  r.tick_step = 5.0;
  r.domain_frame = DomainFrame{12, pack_rgba(4, 5, 6), 3, true, true, true};
  r.background = pack_rgba(10, 20, 30);
  r.nearest_sampling = true;
  r.continuous_colorbar = true;

  const PreparedMap p = prepared(r, PS::Operational);
  const MapRenderState& s = p.state;
  ASSERT_TRUE(s.projected_domain);
  // Borrowed from the request, not copied.
  EXPECT_EQ(s.projected_domain->x.data(), r.projected_domain->x.data());
  EXPECT_EQ(s.projected_domain->y.data(), r.projected_domain->y.data());
  EXPECT_TRUE(std::ranges::equal(s.projected_domain->x, r.projected_domain->x));
  EXPECT_TRUE(std::ranges::equal(s.projected_domain->y, r.projected_domain->y));
  EXPECT_EQ(s.projected_domain->nx, 3u);
  EXPECT_EQ(s.projected_domain->ny, 2u);
  EXPECT_EQ(s.projected_extent, (ProjectedExtent{0, 2, 0, 1}));
  ASSERT_EQ(s.line_overlays.size(), 1u);
  EXPECT_EQ(s.line_overlays[0].points, r.line_overlays[0].points);
  EXPECT_EQ(s.line_overlays[0].width, 2u);
  EXPECT_EQ(s.line_overlays[0].role, LineRole::Coast);
  ASSERT_EQ(s.base_polygon_fills.size(), 1u);
  EXPECT_EQ(s.base_polygon_fills[0].rings, r.base_polygon_fills[0].rings);
  ASSERT_EQ(s.polygon_fills.size(), 1u);
  EXPECT_EQ(s.polygon_fills[0].rings, r.polygon_fills[0].rings);
  EXPECT_EQ(s.polygon_fills[0].role, PolygonRole::Land);
  ASSERT_EQ(s.place_labels.size(), 1u);
  EXPECT_EQ(s.place_labels[0].text, std::optional<std::string>("Town"));
  ASSERT_EQ(s.point_markers.size(), 1u);
  ASSERT_EQ(s.contour_layers.size(), 1u);
  // Borrowed from the request, not widened.
  EXPECT_TRUE(s.contour_layers[0].values.empty());
  EXPECT_EQ(s.contour_layers[0].f32.data(), r.contours[0].values.data());
  EXPECT_EQ(s.contour_layers[0].scale, 1.0f);
  // Index 4 is the fifth cell, which holds 5 in the request. The accessor has to read the borrowed
  // floats, as the layer's own list of doubles is empty.
  EXPECT_EQ(s.contour_layers[0].value(4), 5.0);
  EXPECT_EQ(s.contour_layers[0].levels, (std::vector<double>{2.5}));
  EXPECT_EQ(s.contour_layers[0].nx, 3u);
  EXPECT_EQ(s.contour_layers[0].style.width, 3u);
  ASSERT_EQ(s.barb_layers.size(), 1u);
  EXPECT_TRUE(std::ranges::equal(s.barb_layers[0].v, std::vector<float>(6, -5.0f)));
  EXPECT_EQ(s.barb_layers[0].v.data(), r.wind_barbs[0].v.data());
  ASSERT_EQ(s.streamline_layers.size(), 1u);
  EXPECT_TRUE(std::ranges::equal(s.streamline_layers[0].u, std::vector<float>(6, 1.0f)));
  EXPECT_EQ(s.streamline_layers[0].u.data(), r.streamlines[0].u.data());
  // The streamline asked for red, but the severe mode puts its own fixed colour in place of it.
  EXPECT_EQ(s.streamline_layers[0].style.color, pack_rgba(34, 38, 42, 255));
  EXPECT_EQ(s.rgba_grid, (std::vector<Rgba>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(s.title, std::optional<std::string>("T"));
  EXPECT_FALSE(s.subtitle_left);
  EXPECT_EQ(s.subtitle_right, std::optional<std::string>("R"));
  EXPECT_EQ(s.tick_step, std::optional<double>(5.0));
  // The single domain frame of the request is spread over several fields of the state: inset, line
  // colour and width, clipping, compact colour bar and the frame mode.
  EXPECT_EQ(s.frame_inset_px, 12);
  EXPECT_EQ(s.frame_line_color, pack_rgba(4, 5, 6));
  EXPECT_EQ(s.frame_line_width, 3u);
  EXPECT_TRUE(s.clip_to_domain_rect);
  EXPECT_TRUE(s.compact_colorbar);
  ASSERT_TRUE(s.frame_mode);
  EXPECT_TRUE(s.frame_mode->fit_chrome);
  EXPECT_EQ(s.background, pack_rgba(10, 20, 30));
  // This test never sets the width, so 1100 is what a new request starts with.
  EXPECT_EQ(s.width, 1100u);
  EXPECT_TRUE(s.colorbar);
  EXPECT_TRUE(s.continuous_colorbar);
  EXPECT_TRUE(s.nearest_sampling);
  EXPECT_EQ(s.layout_style.plot_style, PS::Operational);
  EXPECT_EQ(s.layout_style.visual_mode, VisualMode::SevereDiagnostic);
  EXPECT_FALSE(s.inverse_raster);
  // Grid coordinates are filled in for an inverse raster, and none was asked for here.
  EXPECT_TRUE(s.grid_lats.empty());

  // Without a domain frame there is no frame mode.
  EXPECT_FALSE(prepared(new_map_render_request(index_field(3, 2))).state.frame_mode);
}

TEST(MapPreparation, StreamlineColourByMode) {
  // This colour differs from all the fixed ones below, so a match shows that it was really passed
  // through.
  const Rgba own = pack_rgba(200, 10, 10);
  EXPECT_EQ(streamline_color(VisualMode::FilledMeteorology, own), own);
  EXPECT_EQ(streamline_color(VisualMode::UpperAirAnalysis, own), pack_rgba(28, 34, 42));
  EXPECT_EQ(streamline_color(VisualMode::OverlayAnalysis, own), pack_rgba(28, 34, 42));
  EXPECT_EQ(streamline_color(VisualMode::SevereDiagnostic, own), pack_rgba(34, 38, 42));
  EXPECT_EQ(streamline_color(VisualMode::PanelMember, own), pack_rgba(44, 50, 58));
  EXPECT_EQ(streamline_color(VisualMode::ComparisonPanel, own), pack_rgba(44, 50, 58));
  // A blank map is drawn as an overlay analysis, its streamlines too.
  MapRenderRequest r = new_map_render_request(index_field(2, 2));
  r.visual_mode = VisualMode::FilledMeteorology;
  StreamlineStyle style;
  style.color = own;
  // FilledMeteorology would keep the layer's own colour, so the fixed one expected below can come
  // only from the switch of mode.
  r.streamlines.push_back(StreamlineLayer{std::vector<float>(4), std::vector<float>(4), style});
  EXPECT_EQ(prepared(r).state.streamline_layers[0].style.color, pack_rgba(28, 34, 42));
}

TEST(MapPreparation, InverseRaster) {
  MapRenderRequest r = new_map_render_request(index_field(3, 2));
  r.inverse_raster = InverseRasterSpec{std::nullopt, 10.0, GeoBounds{-5, 5, -1, 1}, {}};  // Geographic
  PreparedMap p = prepared(r);
  ASSERT_TRUE(p.state.inverse_raster);
  ASSERT_TRUE(p.state.inverse_raster->clip);
  EXPECT_EQ(p.state.inverse_raster->clip->east, 5.0);
  const auto* geo = std::get_if<MapProjection::Geographic>(&p.state.projection.kind);
  ASSERT_NE(geo, nullptr);
  EXPECT_EQ(geo->central_lon_deg, 10.0);
  // Coordinates are stored for each cell, row by row with longitude changing fastest, so both
  // lists have six entries.
  EXPECT_EQ(p.state.grid_lons, (std::vector<double>{0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(p.state.grid_lats, (std::vector<double>{0, 0, 0, 1, 1, 1}));

  // A template that cannot be resolved draws the map without it.
  r.inverse_raster->template_ = ProjectionTemplate{ProjectionTemplate::Unsupported{}};
  // A refused request would be recorded as a failure by the helper, so this also shows that
  // preparation still succeeds.
  p = prepared(r);
  EXPECT_FALSE(p.state.inverse_raster);
  EXPECT_TRUE(p.state.grid_lats.empty());
}

// Widening goes in pieces: lists across a piece's end keep every value, NaN
// included, and a reused buffer holds nothing of its old contents.
TEST(BufferPool, WidensLongListsWhole) {
  RenderBufferPool pool;
  // Leaves one list of 9000 entries in the pool, longer than any length tried below. It is filled
  // with -1, which no input contains, so a leftover value would be noticed.
  pool.give(pool.take_filled(9000, -1.0));
  // One below, at and one above 2048, then a length that covers it twice with 1904 entries to
  // spare.
  for (std::size_t n : {2047u, 2048u, 2049u, 6000u}) {
    std::vector<float> v(n);
    // NaN falls at 5, 1002, 1999 and so on, so even the shortest list has three. The other values
    // are halves small enough for a float to hold exactly.
    for (std::size_t i = 0; i < n; ++i) v[i] = i % 997 == 5 ? NAN : float(i) * 0.5f;
    std::vector<double> w = pool.take_widened(v);
    ASSERT_EQ(w.size(), n);
    // NaN is not equal to itself and needs its own test beside the plain comparison.
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_TRUE(w[i] == double(v[i]) || (std::isnan(w[i]) && std::isnan(v[i]))) << n << " " << i;
    pool.give(std::move(w));
  }
}

// A render worker may live for one request: the lists its pool kept go to the next thread's
// pool at its first take, the largest handed out first; a pool of no thread keeps its own.
TEST(BufferPool, AThreadsSpareListsGoToTheNextThread) {
  // Both addresses are kept for comparison only; the lists they point to are not read through
  // them.
  const double* kept = nullptr;
  std::thread([&] {
    std::vector<double> big = thread_buffer_pool().take_filled(123'457, 1.0);
    kept = big.data();
    // Moving the list keeps its storage, so the address noted before still identifies it. The join
    // then waits until the thread's pool has been destroyed, so its lists are passed on before the
    // second thread starts.
    thread_buffer_pool().give(std::move(big));
  }).join();
  const double* taken = nullptr;
  std::size_t capacity = 0;
  std::thread([&] {
    const std::vector<double> v = thread_buffer_pool().take_filled(10, 2.0);
    taken = v.data();
    capacity = v.capacity();
    EXPECT_EQ(v, std::vector<double>(10, 2.0));
  }).join();
  // Another test's thread may have left a larger list, handed out before this one.
  EXPECT_GE(capacity, 123'457u);
  // The odd size serves as a mark: the address is compared only if the capacity says that it is
  // the same list.
  if (capacity == 123'457u) {
    EXPECT_EQ(taken, kept);
  }
  RenderBufferPool own;
  // A capacity of exactly 3 shows a new list and not a larger one inherited from an ended thread.
  EXPECT_EQ(own.take_filled(3, 0.0).capacity(), 3u);
}

// Empties what ended threads left to the next thread's pool: a thread that takes every list
// over and drops them, so that its own pool ends empty and leaves nothing.
void drain_ended_thread_lists() {
  std::thread([] {
    RenderBufferPool& pool = thread_buffer_pool();
    // Each list taken is a temporary that is freed at once and does not go back. An empty pool
    // answers with a list of no capacity, which ends the loop.
    while (pool.take_reserved(0).capacity() != 0) {
    }
    while (pool.take_points_copy({}).capacity() != 0) {
    }
  }).join();
}

// Of the lists a thread's pool held when it ended, the next thread's pool takes over the eight
// largest of each kind, after its own: handed out largest first, and among lists as large the
// one given last first.
TEST(BufferPool, EndedThreadsLeaveTheirEightLargestListsOfEachKind) {
  // Larger lists left by earlier tests would take some of the eight places, so they have to go
  // first.
  drain_ended_thread_lists();
  // Rooms in give order: ties across the cut (three of 300 for the last two places) and above it.
  const std::vector<std::size_t> rooms = {500, 900, 700, 300, 300, 900, 100, 700, 300, 600};
  struct Given {
    std::size_t room;
    std::size_t order;
    const void* values;
    const void* points;
  };
  std::vector<Given> given;
  std::thread([&] {
    RenderBufferPool& pool = thread_buffer_pool();
    for (std::size_t i = 0; i < rooms.size(); ++i) {
      std::vector<double> v;
      v.reserve(rooms[i]);
      std::vector<ProjectedXY> p;
      p.reserve(rooms[i]);
      // Size and address are noted before the move, after which the local lists no longer own the
      // storage.
      given.push_back({rooms[i], i, v.data(), p.data()});
      pool.give(std::move(v));
      pool.give_points(std::move(p));
    }
  }).join();

  // The straightforward rule: largest first, the later given first among lists as large.
  std::vector<Given> expected = given;
  // Gives 900, 900, 700, 700, 600, 500, 300, 300. The two lists of 300 kept are those at index 8
  // and 4, in that order; the one at index 3 and the list of 100 are dropped.
  std::sort(expected.begin(), expected.end(),
            [](const Given& a, const Given& b) { return a.room != b.room ? a.room > b.room : a.order > b.order; });
  expected.resize(8);

  std::vector<std::pair<std::size_t, const void*>> values, points;
  std::thread([&] {
    RenderBufferPool& pool = thread_buffer_pool();
    std::vector<double> own;
    own.reserve(7);
    std::vector<ProjectedXY> own_points;
    own_points.reserve(7);
    // The pool's own lists go in before its first take, which is when the inherited ones arrive.
    // With room for 7 they are smaller than any inherited list and easy to tell apart.
    pool.give(std::move(own));
    pool.give_points(std::move(own_points));
    // The list is held while it is recorded and freed by the next assignment. Nothing goes back to
    // the pool, so this thread leaves nothing behind for later tests.
    for (std::vector<double> v; (v = pool.take_reserved(0)).capacity() != 0;)
      values.emplace_back(v.capacity(), v.data());
    for (std::vector<ProjectedXY> v; (v = pool.take_points_copy({})).capacity() != 0;)
      points.emplace_back(v.capacity(), v.data());
  }).join();

  // Eight inherited lists and the pool's own one. This has to stop the test on failure, as the
  // loop below indexes by position.
  ASSERT_EQ(values.size(), 9u);
  ASSERT_EQ(points.size(), 9u);
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(values[k].first, expected[k].room) << k;
    EXPECT_EQ(values[k].second, expected[k].values) << k;
    EXPECT_EQ(points[k].first, expected[k].room) << k;
    EXPECT_EQ(points[k].second, expected[k].points) << k;
  }
  EXPECT_EQ(values[8].first, 7u) << "the pool's own list after those taken over";
  EXPECT_EQ(points[8].first, 7u);
}

TEST(BufferPool, ReusesTheLastBufferGivenBack) {
  RenderBufferPool pool;
  std::vector<double> a = pool.take_filled(100, 1.0);
  const double* a_data = a.data();
  std::vector<double> b = pool.take_copy(std::vector<double>{1, 2, 3});
  const double* b_data = b.data();
  pool.give(std::move(a));
  pool.give(std::move(b));
  EXPECT_EQ(pool.spare_lists(), 2u);
  // Last in, first out; filled to exactly the length asked, capacity kept.
  const std::vector<double> c = pool.take_widened(std::vector<float>{7, 8});
  EXPECT_EQ(c.data(), b_data);
  EXPECT_EQ(c, (std::vector<double>{7, 8}));
  // The list of 100 is the one still left. 50 entries fit in it, so it is not reallocated and its
  // address stays the same.
  const std::vector<double> d = pool.take_filled(50, 2.5);
  EXPECT_EQ(d.data(), a_data);
  EXPECT_EQ(d, std::vector<double>(50, 2.5));
  EXPECT_GE(d.capacity(), 100u);
  EXPECT_EQ(pool.spare_lists(), 0u);
  EXPECT_TRUE(pool.take_filled(0, 1.0).empty());

  std::vector<ProjectedXY> pts = pool.take_points_copy(std::vector<ProjectedXY>{{1, 2}, {3, 4}});
  const ProjectedXY* pts_data = pts.data();
  pool.give_points(std::move(pts));
  EXPECT_EQ(pool.spare_point_lists(), 1u);
  // One point fits in the list that held two, so its storage is used again.
  EXPECT_EQ(pool.take_points_copy(std::vector<ProjectedXY>{{5, 6}}).data(), pts_data);
}

TEST(BufferPool, StateBuffersGoBackAndComeAgain) {
  MapRenderRequest r = new_map_render_request(index_field(3, 2));
  // Keeps the map from counting as blank; a blank map holds its own list of values instead of
  // borrowing the field, which would not fit the counts below.
  r.colorbar = true;
  r.projected_domain = ProjectedDomain{std::vector<double>(6, 1.0), std::vector<double>(6, 2.0), {}};
  r.line_overlays.push_back(LineOverlay{{{0, 0}, {1, 1}}});
  r.polygon_fills.push_back(PolygonFill{{{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}, {0, 1}}}});
  r.contours.push_back(ContourLayer{std::vector<float>(6, 1.0f), {1, 2}, {}});
  r.wind_barbs.push_back(WindBarbLayer{std::vector<float>(6), std::vector<float>(6), {}});
  r.streamlines.push_back(StreamlineLayer{std::vector<float>(6), std::vector<float>(6), {}});
  // Even a default inverse raster makes the state hold latitudes and longitudes, two of the three
  // lists counted below.
  r.inverse_raster = InverseRasterSpec{};

  RenderBufferPool pool;
  // The first round starts with an empty pool and fills it. The second must use up exactly what
  // the first gave back, or the counts would not return to 0 and then to 3.
  for (int round = 0; round < 2; ++round) {
    auto p = prepare_map_render(r, PS::Baseline, pool);
    ASSERT_TRUE(p.has_value());
    // Every list came from the pool: nothing is left over from the last map.
    EXPECT_EQ(pool.spare_lists(), 0u);
    EXPECT_EQ(pool.spare_point_lists(), 0u);
    recycle_state_buffers(pool, std::move(p->state), std::move(p->values));
    // lats, lons and contour levels; the filled field, the projected x and y,
    // the contour values and the barb and streamline components are borrowed
    // from the request
    EXPECT_EQ(pool.spare_lists(), 3u);
    EXPECT_EQ(pool.spare_point_lists(), 3u);  // one line, two rings
  }
}

TEST(BufferPool, PolygonListCopiedWithPooledPoints) {
  MapRenderRequest r = new_map_render_request(index_field(3, 2));
  r.projected_domain = ProjectedDomain{std::vector<double>(6, 1.0), std::vector<double>(6, 2.0), {}};
  PolygonFillList& list = r.polygon_fill_list;
  // Points are appended straight to one shared list. Ending a ring marks the current length as
  // that ring's end, and the rings that follow belong to the polygon begun last.
  list.begin_polygon(pack_rgba(1, 2, 3), PolygonRole::Land);
  list.points = {{0, 0}, {1, 0}, {1, 1}};
  list.end_ring();
  list.points.insert(list.points.end(), {{0, 0}, {1, 1}, {0, 1}});
  list.end_ring();
  list.begin_polygon(pack_rgba(4, 5, 6), PolygonRole::Generic);
  list.points.insert(list.points.end(), {{5, 5}, {6, 5}, {6, 6}});
  list.end_ring();

  RenderBufferPool pool;
  for (int round = 0; round < 2; ++round) {
    auto p = prepare_map_render(r, PS::Baseline, pool);
    ASSERT_TRUE(p.has_value());
    // Refers into the state, which is moved away at the end of the round, so it must not be used
    // after the recycling call.
    const PolygonFillList& s = p->state.polygon_fill_list;
    EXPECT_EQ(s.points, list.points);
    // The rings end after 3, 6 and 9 points, and the polygons after 2 and 3 rings. So the first
    // polygon has rings 0 and 1 with points 0 to 5, and the second has ring 2 with points 6 to 8.
    EXPECT_EQ(s.point_ends, (std::vector<std::size_t>{3, 6, 9}));
    EXPECT_EQ(s.ring_ends, (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(s.colors, list.colors);
    EXPECT_EQ(s.roles, list.roles);
    EXPECT_EQ(pool.spare_point_lists(), 0u);
    recycle_state_buffers(pool, std::move(p->state), std::move(p->values));
    EXPECT_EQ(pool.spare_point_lists(), 1u);  // all the points in one list
  }
}

TEST(BufferPool, OnePerThread) {
  RenderBufferPool* main_pool = &thread_buffer_pool();
  EXPECT_EQ(&thread_buffer_pool(), main_pool);
  RenderBufferPool* other = nullptr;
  // The other thread has ended by the time of the comparison, but this thread's pool still exists,
  // so the two addresses cannot coincide.
  std::thread([&] { other = &thread_buffer_pool(); }).join();
  EXPECT_NE(other, main_pool);
}

TEST(TrimWhitespace, Setting) {
  // Case and surrounding spaces do not matter. Unset, empty, other numbers and a byte that is not
  // valid UTF-8 all count as off.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {" TRUE ", true}, {"yes", true}, {"On", true},    {"1", true},
      {"2", false},          {"off", false},   {"", false},   {"\xff", false},
  };
  for (const auto& [value, want] : cases) {
    // The variable changes in each round within one process, so the setting has to be read anew on
    // each call; a value remembered from the first round would fail the later ones.
    EnvVar v("VELMOR_TRIM_VERTICAL_WHITESPACE", value);
    EXPECT_EQ(trim_whitespace_enabled(), want) << value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace velmor::render
