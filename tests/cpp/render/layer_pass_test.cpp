#include "velmor/render/map/layer_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "velmor/render/map/contour_layer.hpp"
#include "velmor/render/raster/rasterize.hpp"

#include "map_test_fixtures.hpp"

namespace velmor::render {
namespace {

using testing::map_frame;

const double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kNx = 24, kNy = 18;
constexpr Rgba paper = pack_rgba(240, 236, 228);

// A state coloured over 0..100 with open ends, a contour layer on a finite
// field (so the clip masks matter to what is drawn), and the variants below.
struct Variant {
  const char* name;
  bool pixels = false;
  bool nearest = false;
  bool inverse_flag = false;  // asks for the coverage mask
  bool rect = false;          // clips to the caller's rectangle
};

MapRenderState state_for(const Variant& v) {
  MapRenderState s;
  s.color_lookup.fill_levels = {0, 25, 50, 75, 100};
  s.color_lookup.fill_colors = {pack_rgba(10, 20, 200), pack_rgba(20, 200, 20), pack_rgba(200, 200, 10),
                                pack_rgba(200, 20, 20)};
  s.color_lookup.under_color = pack_rgba(0, 0, 0);
  s.color_lookup.over_color = pack_rgba(255, 0, 255);
  s.nearest_sampling = v.nearest;
  if (v.inverse_flag) s.inverse_raster = InverseRasterOn{};
  s.clip_to_domain_rect = v.rect;
  ContourLayerState c;
  c.nx = kNx;
  c.ny = kNy;
  for (std::size_t j = 0; j < kNy; ++j)
    for (std::size_t i = 0; i < kNx; ++i) c.values.push_back(std::hypot(double(i) - 11.5, double(j) - 8.5));
  c.levels = {2, 4, 6, 8};
  c.style.color = pack_rgba(30, 30, 30);
  c.style.width = 2;
  s.contour_layers.push_back(std::move(c));
  return s;
}

std::vector<ProjectedPixel> grid_pixels(std::uint32_t w, std::uint32_t h) {
  std::vector<ProjectedPixel> p;
  for (std::size_t j = 0; j < kNy; ++j)
    for (std::size_t i = 0; i < kNx; ++i)
      p.push_back({true, 3.0 + double(i) * double(w - 6) / double(kNx - 1),
                   2.0 + double(j) * double(h - 4) / double(kNy - 1) + 0.3 * double(i % 3)});
  return p;
}

void expect_same_canvas(const RgbaCanvas& a, const RgbaCanvas& b, const char* what) {
  EXPECT_EQ(a.width, b.width) << what;
  EXPECT_EQ(a.height, b.height) << what;
  EXPECT_TRUE(a.pixels == b.pixels) << what;
}

void expect_same_masks(const ClipMasks& a, const ClipMasks& b, const char* what) {
  EXPECT_EQ(a.domain_rect, b.domain_rect) << what;
  ASSERT_EQ(a.coverage.has_value(), b.coverage.has_value()) << what;
  if (a.coverage) expect_same_canvas(*a.coverage, *b.coverage, what);
  ASSERT_EQ(a.rect_mask != nullptr, b.rect_mask != nullptr) << what;
  if (a.rect_mask) expect_same_canvas(*a.rect_mask, *b.rect_mask, what);
}

// Barbs every third grid point and streamlines seeded every `stride` points, of one wind.
BarbLayerState barbs_of(const std::vector<float>& u, const std::vector<float>& v, std::size_t nx, std::size_t ny) {
  BarbLayerState barbs;
  barbs.u = u;
  barbs.v = v;
  barbs.nx = nx;
  barbs.ny = ny;
  barbs.style = {3, 3, pack_rgba(0, 0, 0), 1, 17.0};
  return barbs;
}

StreamlineLayerState streamlines_of(const std::vector<float>& u, const std::vector<float>& v, std::size_t nx,
                                    std::size_t ny, std::uint64_t stride, std::uint64_t steps, Rgba color) {
  StreamlineLayerState lines;
  lines.u = u;
  lines.v = v;
  lines.nx = nx;
  lines.ny = ny;
  lines.style.stride_x = lines.style.stride_y = stride;
  lines.style.max_steps = steps;
  lines.style.step = 0.8;
  lines.style.min_speed = 2.5;
  lines.style.color = color;
  lines.style.width = 1;
  return lines;
}

// An all-NaN field skips the raster. Against the full path on the same
// state (the rasterizer run on the NaN values; and the whole layer pass
// made to rasterize through a precoloured grid of transparent colours,
// which paints nothing either), the raster, the clip masks and the finished
// map are the same to the byte.
TEST(LayerPass, AllNanFieldSkipsTheRasterWithTheSameMapAndMasks) {
  const MapLayout layout = map_frame(7, 5, 96, 72);
  const std::vector<double> values(kNx * kNy, nan);
  const std::vector<ProjectedPixel> pixels = grid_pixels(layout.map_w, layout.map_h);
  const DomainRect rect{10, 80, 6, 60};
  const Variant variants[] = {
      {"straight sampling"},
      {"nearest sampling", false, true},
      {"value triangles", true},
      {"coverage asked", true, false, true},
      {"rectangle", false, false, false, true},
      {"coverage and rectangle", true, true, true, true},
  };
  for (const Variant& v : variants) {
    const MapRenderState state = state_for(v);
    ASSERT_TRUE(raster_is_blank(state, values)) << v.name;
    std::optional<std::span<const ProjectedPixel>> px;
    if (v.pixels) px = std::span<const ProjectedPixel>(pixels);
    const std::optional<DomainRect> domain = v.rect ? std::optional(rect) : std::nullopt;

    const RgbaCanvas full =
        rasterize_map_data(map_data_inputs(state, values, kNy, kNx, px, layout.map_w, layout.map_h));
    const RgbaCanvas skipped(layout.map_w, layout.map_h);
    expect_same_canvas(full, skipped, v.name);
    expect_same_masks(build_clip_masks(full, state, domain), build_clip_masks(skipped, state, domain), v.name);

    MapRenderState through_raster = state;
    through_raster.rgba_grid = std::vector<Rgba>(kNx * kNy, 0);
    ASSERT_FALSE(raster_is_blank(through_raster, values)) << v.name;
    RgbaCanvas a(120, 90, paper), b(120, 90, paper);
    const PixelRect whole{0, 0, 120, 90};
    draw_map_layers(a, values, kNy, kNx, state, layout, px, domain, whole, paper);
    draw_map_layers(b, values, kNy, kNx, through_raster, layout, px, domain, whole, paper);
    expect_same_canvas(a, b, v.name);
    EXPECT_FALSE(a.pixels == RgbaCanvas(120, 90, paper).pixels) << v.name << ": the contours were drawn";
  }
}

// Only NaN counts as blank: an infinite value takes an open end's colour in
// some methods, one finite value may be drawn, and a precoloured grid draws
// its colours whatever the values.
TEST(LayerPass, BlankOnlyForNanValuesWithoutColours) {
  const MapRenderState plain = state_for({"plain"});
  std::vector<double> values(kNx * kNy, nan);
  EXPECT_TRUE(raster_is_blank(plain, values));
  EXPECT_FALSE(raster_is_blank(plain, std::vector<double>{}));
  MapRenderState coloured = plain;
  coloured.rgba_grid = std::vector<Rgba>(kNx * kNy, pack_rgba(1, 2, 3));
  EXPECT_FALSE(raster_is_blank(coloured, values));
  for (double odd : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 0.0}) {
    std::vector<double> one = values;
    one[kNx * kNy - 1] = odd;
    EXPECT_FALSE(raster_is_blank(plain, one)) << odd;
  }
}

// The state's contour layer over an nx x ny field, at the levels first, first + step, ... last.
ContourLayerState& contour_field(MapRenderState& state, std::size_t nx, std::size_t ny, std::vector<double> values,
                                 double first, double last, double step) {
  ContourLayerState& contours = state.contour_layers[0];
  contours.nx = nx;
  contours.ny = ny;
  contours.values = std::move(values);
  contours.levels.clear();
  for (double level = first; level <= last; level += step) contours.levels.push_back(level);
  return contours;
}

// A field whose western half is missing, with contour lines that run into the
// missing half, highest at the edge of the data: the coverage mask of the layer
// pass keeps the east, and the clearing after the overlays would cut any label
// that reaches past it ("1040" would read "040"). Every label goes where its
// whole box lies on the data.
TEST(LayerPass, ContourLabelsLieWhollyInsideTheDataCoverage) {
  constexpr std::size_t nx = 41, ny = 31;
  const MapLayout layout = map_frame(10, 10, 600, 400);
  MapRenderState state = state_for({"coverage asked", true, false, true});
  std::vector<double> values;
  std::vector<ProjectedPixel> pixels;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      values.push_back(i < 20 ? nan : 1000.0 + 3.0 * double(j) + 0.5 * double(40 - i));
      pixels.push_back({true, 2.0 + double(i) * 596.0 / double(nx - 1), 2.0 + double(j) * 396.0 / double(ny - 1)});
    }
  contour_field(state, nx, ny, values, 1020, 1100, 10).style.labels = true;

  const std::span<const ProjectedPixel> px(pixels);
  const RgbaCanvas raster = rasterize_map_data(map_data_inputs(state, values, ny, nx, px, 600, 400));
  const ClipMasks masks = build_clip_masks(raster, state, std::nullopt);
  const RgbaCanvas* clip = masks.clip();
  ASSERT_NE(clip, nullptr) << "the coverage mask";

  // Lines in a dark ink on a mid grey: only the labels' white halos are brighter.
  constexpr Rgba grey = pack_rgba(120, 120, 120);
  RgbaCanvas canvas(620, 420, grey);
  const LabelRegistry registry = draw_contour_lines(canvas, layout, state.contour_layers, px, clip);
  ASSERT_GE(registry.pending.size(), 3u) << "labels are still placed on the covered half";
  RgbaCanvas labelled(620, 420, grey);
  draw_contour_layers(labelled, layout, state.contour_layers, px, clip);
  std::size_t inside = 0, outside = 0;
  for (std::uint32_t fy = 0; fy < 400; ++fy)
    for (std::uint32_t fx = 0; fx < 600; ++fx) {
      if (red_of(labelled.pixel(fx + 10, fy + 10)) <= 120) continue;
      (clip_mask_allows(clip, fx, fy) ? inside : outside) += 1;
    }
  EXPECT_GT(inside, 0u);
  EXPECT_EQ(outside, 0u) << "label pixels outside the coverage";
}

// A field that covers the eastern half of the frame only (its western values are missing)
// under winds known everywhere, drawn without the inverse raster (no coverage mask of its
// own): every barb stands, and every streamline step runs, where the data is drawn; none is
// left standing on the bare frame west of it.
TEST(LayerPass, WindsAreDrawnOnlyOverTheDrawnData) {
  constexpr std::size_t nx = 40, ny = 30;
  constexpr std::uint32_t w = 600, h = 400;
  const MapLayout layout = map_frame(10, 10, w, h);
  MapRenderState state = state_for({"no coverage mask"});
  state.contour_layers.clear();
  std::vector<double> values;
  std::vector<float> u, v;
  std::vector<ProjectedPixel> pixels;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      values.push_back(i < nx / 2 ? nan : 40.0 + double(j));
      u.push_back(20.0f + float(j % 4));
      v.push_back(10.0f - float(i % 5));
      pixels.push_back(
          {true, 2.0 + double(i) * double(w - 4) / double(nx - 1), 2.0 + double(j) * double(h - 4) / double(ny - 1)});
    }
  const BarbLayerState barbs = barbs_of(u, v, nx, ny);
  const StreamlineLayerState lines = streamlines_of(u, v, nx, ny, 2, 14, pack_rgba(0, 0, 0));

  const std::span<const ProjectedPixel> px(pixels);
  const RgbaCanvas raster = rasterize_map_data(map_data_inputs(state, values, ny, nx, px, w, h));
  const ClipMasks masks = build_clip_masks(raster, state, std::nullopt);
  ASSERT_EQ(masks.clip(), nullptr) << "no mask of the layer pass's own";
  // The data's western edge on the canvas: the first column the raster paints on the middle row.
  std::uint32_t edge = 0;
  while (edge < w && alpha_of(raster.pixel(edge, h / 2)) == 0) ++edge;
  ASSERT_GT(edge, w / 3);
  ASSERT_LT(edge, 2 * w / 3);

  const PixelRect whole{0, 0, 620, 420};
  for (const bool streamlines : {false, true}) {
    SCOPED_TRACE(streamlines ? "streamlines" : "barbs");
    MapRenderState drawn = state;
    if (streamlines)
      drawn.streamline_layers.push_back(lines);
    else
      drawn.barb_layers.push_back(barbs);
    RgbaCanvas canvas(620, 420, paper);
    draw_map_layers(canvas, values, ny, nx, drawn, layout, px, std::nullopt, whole, paper);
    // Ink west of the data reaches at most a staff's length (a barb's feathers) past its edge.
    std::size_t beyond = 0, over = 0;
    for (std::uint32_t fy = 0; fy < h; ++fy)
      for (std::uint32_t fx = 0; fx < w; ++fx) {
        const Rgba c = canvas.pixel(fx + 10, fy + 10);
        if (red_of(c) > 60 || green_of(c) > 60 || blue_of(c) > 60) continue;  // not the winds' ink
        if (fx + 20 < edge) ++beyond;
        if (fx > edge + 20) ++over;
      }
    EXPECT_GT(over, 0u) << "winds are drawn over the data";
    EXPECT_EQ(beyond, 0u) << "ink on the frame west of the data";
  }
}

// A field that covers the eastern half of the frame only, drawn without the inverse raster (no
// coverage mask), with contour lines that run up to the data's western edge: the lines end
// where the fill ends, not a stroke's width (or a cut cell's segment) past it onto the bare
// frame. Before, they ran 1-5 pixels into the white at a map's side edges.
TEST(LayerPass, ContourLinesEndWhereTheFillEnds) {
  constexpr std::size_t nx = 40, ny = 30;
  constexpr std::uint32_t w = 600, h = 400;
  const MapLayout layout = map_frame(10, 10, w, h);
  MapRenderState state = state_for({"no coverage mask"});
  std::vector<double> values;
  std::vector<ProjectedPixel> pixels;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      values.push_back(i < nx / 2 ? nan : 40.0 + 2.0 * double(j) + 0.3 * double(i));
      pixels.push_back(
          {true, 2.0 + double(i) * double(w - 4) / double(nx - 1), 2.0 + double(j) * double(h - 4) / double(ny - 1)});
    }
  contour_field(state, nx, ny, values, 44, 100, 4).style.width = 3;
  const std::span<const ProjectedPixel> px(pixels);
  const RgbaCanvas raster = rasterize_map_data(map_data_inputs(state, values, ny, nx, px, w, h));
  const PixelRect whole{0, 0, 620, 420};
  RgbaCanvas canvas(620, 420, paper);
  draw_map_layers(canvas, values, ny, nx, state, layout, px, std::nullopt, whole, paper);
  std::size_t beyond = 0, on_data = 0;
  for (std::uint32_t fy = 0; fy < h; ++fy)
    for (std::uint32_t fx = 0; fx < w; ++fx) {
      const Rgba c = canvas.pixel(fx + 10, fy + 10);
      const bool ink = red_of(c) < 100 && green_of(c) < 100 && blue_of(c) < 100;
      if (!ink) continue;
      (alpha_of(raster.pixel(fx, fy)) == 0 ? beyond : on_data) += 1;
    }
  EXPECT_GT(on_data, 500u) << "the lines are drawn over the data";
  EXPECT_EQ(beyond, 0u) << "line pixels where no fill is";
}

// A deep low with labelled isobars under every other layer that inks the frame: a state line
// and a coast through the low's centre, dense barbs with calm circles, streamlines. Each H/L and
// contour label hides what its glyphs and halo cover and nothing else: against its twin drawn
// with the value texts left undrawn, the map differs only where the texts ink the bare ground
// (the same map without any line, barb or coast; on each row of a text, from its first inked
// pixel to its last), and there it is that bare map exactly, so no
// line, barb or coast shows inside a glyph's halo ("993:8" before the last change) while the
// lines and the fill show round every glyph. Before, every text stood on an opaque plate of its
// whole box, which hid the low's inner isobars.
TEST(LayerPass, AValueTextHidesOnlyWhatItsGlyphsAndHaloCover) {
  constexpr std::size_t nx = 90, ny = 70;
  constexpr std::uint32_t w = 700, h = 540;
  const MapLayout layout = map_frame(10, 10, w, h);
  MapRenderState state = state_for({"no coverage mask"});
  state.contour_layers.clear();
  state.projected_extent = ProjectedExtent{0.0, 1.0, 0.0, 1.0};
  ContourLayerState isobars;
  isobars.nx = nx;
  isobars.ny = ny;
  std::vector<double> values;
  std::vector<float> u, v;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const double r = std::hypot(double(i) - 44.3, double(j) - 35.6);
      isobars.values.push_back(1012.0 - 18.2 * std::exp(-r * r / 300.0) + 0.05 * double(i));
      values.push_back(40.0 + double(j) * 0.5);
      // Calm in a ring round the centre, a gale further out.
      const float speed = r < 6.0 ? 0.0f : float(std::min(r, 30.0));
      u.push_back(speed);
      v.push_back(-0.5f * speed);
    }
  for (double l = 990.0; l <= 1016.0; l += 2.0) isobars.levels.push_back(l);
  isobars.style.color = pack_rgba(20, 20, 20);
  isobars.style.width = 2;
  isobars.style.labels = true;
  isobars.style.show_extrema = true;
  state.contour_layers.push_back(isobars);
  state.barb_layers.push_back(barbs_of(u, v, nx, ny));
  state.streamline_layers.push_back(streamlines_of(u, v, nx, ny, 4, 20, pack_rgba(90, 0, 120)));
  // A state line and a coast through the low, across and down, and a few more across.
  for (double y : {0.2, 0.35, 0.49, 0.51, 0.65, 0.8})
    state.line_overlays.push_back({{{0.0, y}, {1.0, y + 0.02}}, pack_rgba(60, 60, 60), 2, LineRole::Generic});
  for (double x : {0.3, 0.49, 0.5, 0.51, 0.7})
    state.line_overlays.push_back({{{x, 0.0}, {x + 0.01, 1.0}}, pack_rgba(0, 90, 200), 1, LineRole::Generic});
  std::vector<ProjectedPixel> pixels;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i)
      pixels.push_back({true, double(i) * double(w - 1) / double(nx - 1),
                        double(h - 1) - double(j) * double(h - 1) / double(ny - 1)});
  const std::span<const ProjectedPixel> px(pixels);
  const auto draw = [&](const MapRenderState& s, bool undrawn, TextBoxRecord* texts) {
    RgbaCanvas canvas(720, 560, paper);
    std::optional<ValueTextsLeftUndrawn> leave;
    if (undrawn) leave.emplace();
    draw_map_layers(canvas, values, ny, nx, s, layout, px, std::nullopt, PixelRect{0, 0, 720, 560}, paper, texts);
    return canvas;
  };
  TextBoxRecord texts;
  const RgbaCanvas map = draw(state, false, &texts), twin = draw(state, true, nullptr);
  // The bare map: the same fill and texts (laid out alike: no barb, streamline or coast moves a
  // value text), the isobars drawn in a transparent ink that inks nothing.
  MapRenderState bare_state = state;
  bare_state.barb_layers.clear();
  bare_state.streamline_layers.clear();
  bare_state.line_overlays.clear();
  bare_state.contour_layers[0].style.color &= 0x00FFFFFFu;
  const RgbaCanvas bare = draw(bare_state, false, nullptr), bare_twin = draw(bare_state, true, nullptr);
  std::size_t marks = 0, labels = 0;
  for (const TakenText& t : texts.taken()) (t.kind == TextKind::Extremum ? marks : labels) += 1;
  EXPECT_GE(marks, 1u) << "the low is marked";
  EXPECT_GE(labels, 3u) << "the isobars are labelled";
  const auto in_a_box = [&](std::uint32_t x, std::uint32_t y) {
    return std::any_of(texts.taken().begin(), texts.taken().end(), [&](const TakenText& t) {
      return std::int64_t(x) >= t.box.x0 && std::int64_t(x) < t.box.x1 && std::int64_t(y) >= t.box.y0 &&
             std::int64_t(y) < t.box.y1;
    });
  };
  // A text's ink: on each row of its box, the pixels from the first it changes on the bare map
  // to the last (its glyphs, their halo and the room between two halos).
  std::vector<std::uint8_t> inked(720 * 560, 0);
  for (const TakenText& t : texts.taken())
    for (std::int64_t y = std::max<std::int64_t>(t.box.y0, 0); y < std::min<std::int64_t>(t.box.y1, 560); ++y) {
      std::int64_t first = t.box.x1, last = t.box.x0 - 1;
      for (std::int64_t x = std::max<std::int64_t>(t.box.x0, 0); x < std::min<std::int64_t>(t.box.x1, 720); ++x)
        if (bare.pixel(std::uint32_t(x), std::uint32_t(y)) != bare_twin.pixel(std::uint32_t(x), std::uint32_t(y)))
          first = std::min(first, x), last = std::max(last, x);
      for (std::int64_t x = first; x <= last; ++x) inked[std::size_t(y * 720 + x)] = 1;
    }
  std::size_t under_glyphs = 0, round_glyphs = 0, bad = 0;
  for (std::uint32_t y = 0; y < 560; ++y)
    for (std::uint32_t x = 0; x < 720; ++x) {
      const bool ink = inked[std::size_t(y) * 720 + x] != 0;
      const bool lined = twin.pixel(x, y) != bare_twin.pixel(x, y);  // a line, barb or coast drawn here
      if (ink) {
        EXPECT_TRUE(in_a_box(x, y)) << x << "," << y;
        under_glyphs += lined ? 1 : 0;
        if (map.pixel(x, y) != bare.pixel(x, y) && bad++ < 5)
          ADD_FAILURE() << "(" << x << "," << y << ") under a text's glyphs and halo shows what the lines drew";
      } else {
        round_glyphs += lined && in_a_box(x, y) ? 1 : 0;
        if (map.pixel(x, y) != twin.pixel(x, y) && bad++ < 5)
          ADD_FAILURE() << "(" << x << "," << y << ") beside the glyphs and halo is hidden";
      }
    }
  EXPECT_EQ(bad, 0u);
  EXPECT_GT(under_glyphs, 100u) << "lines cross the texts";
  EXPECT_GT(round_glyphs, 100u) << "lines pass through the texts' boxes round their glyphs";
}

}  // namespace
}  // namespace velmor::render
