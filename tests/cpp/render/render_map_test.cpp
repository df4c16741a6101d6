#include "velmor/render/map/render_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "map_test_fixtures.hpp"
#include "velmor/core/atomic.hpp"
#include "velmor/render/map/supersample.hpp"
#include "velmor/render/projection/projected_map.hpp"

namespace velmor::render {
namespace {

namespace fs = std::filesystem;
using testing::field_on;
using testing::regular_grid;

MapRenderRequest small_map(std::uint32_t w = 160, std::uint32_t h = 120) {
  MapField f = field_on(regular_grid(24, 16), [](std::size_t i, std::size_t j) { return float(i * 3 + j); });
  MapRenderRequest r = new_palette_request(std::move(f), {0, 20, 40, 60, 80}, ColormapId::Temperature, Extend::Both);
  r.width = w;
  r.height = h;
  r.title = "Test map";
  return r;
}

std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("velmor_render_map_" + core::new_attempt_id());
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

TEST(RenderMapPng, WritesTheHashedBytesAtomically) {
  TempDir dir;
  const fs::path out = dir.path / "map.png";
  std::ofstream(out) << "old contents";
  auto png = render_map_png(small_map(), out, PngCompression::Fast, PlotStyle::Operational);
  ASSERT_TRUE(png.has_value()) << png.error().message();
  const auto bytes = read_all(out);
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(bytes[1], 'P');
  EXPECT_EQ(png->byte_count, bytes.size());
  EXPECT_EQ(png->sha256, core::sha256_hex(bytes));
  // Nothing but the file is left in the folder (no temporary siblings).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
  const RenderedMapTiming& t = png->timing;
  EXPECT_EQ(t.render_ms, t.render_to_image_ms + t.png_encode_ms);
  EXPECT_EQ(t.render_to_image_ms, t.image_timing.total_ms);
}

// The atomic writer makes missing folders; a folder that is a file cannot be.
TEST(RenderMapPng, APathUnderAFileIsAWriteError) {
  TempDir dir;
  std::ofstream(dir.path / "plain") << "x";
  const fs::path out = dir.path / "plain" / "map.png";
  auto png = render_map_png(small_map(), out, PngCompression::Fast, PlotStyle::Operational);
  ASSERT_FALSE(png.has_value());
  ASSERT_EQ(png.error().kind(), RenderError::Kind::WriteFile);
  EXPECT_EQ(png.error().message().rfind("failed to write rendered PNG to " + out.string() + ": ", 0), 0u)
      << png.error().message();
}

TEST(RenderMapRgba, ASecondIdenticalRenderReusesTheBaseLayer) {
  clear_compose_caches();
  const ComposeCacheStats before = compose_cache_stats();
  auto first = render_map_canvas(small_map(), PlotStyle::Operational);
  auto second = render_map_canvas(small_map(), PlotStyle::Operational);
  ASSERT_TRUE(first && second);
  const ComposeCacheStats after = compose_cache_stats();
  EXPECT_EQ(after.base_misses - before.base_misses, 1u);
  EXPECT_EQ(after.base_hits - before.base_hits, 1u);
  EXPECT_EQ(second->timing.background_ms, 0u);
  EXPECT_EQ(second->timing.polygon_fill_ms, 0u);
  EXPECT_EQ(first->canvas.pixels, second->canvas.pixels);
  // Another size is another base.
  ASSERT_TRUE(render_map_canvas(small_map(170, 120), PlotStyle::Operational));
  EXPECT_EQ(compose_cache_stats().base_misses - before.base_misses, 2u);
}

// The small map on a projected grid sheared by `shear`.
MapRenderRequest sheared_grid_map(double shear) {
  MapRenderRequest r = small_map();
  ProjectedDomain d;
  for (std::size_t j = 0; j < 16; ++j)
    for (std::size_t i = 0; i < 24; ++i) {
      d.x.push_back(double(i) * 10.0 + shear * double(j));
      d.y.push_back(double(j) * 10.0 + 0.2 * shear * double(i));
    }
  d.extent = ProjectedExtent{-5.0, 235.0 + 15.0 * shear, -5.0, 155.0 + 5.0 * shear};
  r.projected_domain = std::move(d);
  return r;
}

// The request drawn on a thread that never drew before, so with empty caches.
std::optional<RgbaCanvas> drawn_on_a_fresh_thread(const MapRenderRequest& r) {
  std::optional<RgbaCanvas> out;
  std::thread([&] {
    if (auto c = render_map_canvas(r, PlotStyle::Operational)) out = std::move(c->canvas);
  }).join();
  return out;
}

// The pixel table's buffers outlive a clearing; the next grid placed in them
// draws as it does on a thread that never drew before.
TEST(RenderMapRgba, PixelTableBuffersKeptAfterClearingHoldTheNextGrid) {
  const auto projected = sheared_grid_map;
  clear_compose_caches();
  const ComposeCacheStats before = compose_cache_stats();
  auto first = render_map_canvas(projected(0.0), PlotStyle::Operational);
  clear_compose_caches();
  auto second = render_map_canvas(projected(4.0), PlotStyle::Operational);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(compose_cache_stats().pixel_misses - before.pixel_misses, 2u);
  const std::optional<RgbaCanvas> fresh = drawn_on_a_fresh_thread(projected(4.0));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(second->canvas.pixels, fresh->pixels);
  EXPECT_NE(first->canvas.pixels, second->canvas.pixels);
}

// The table is taken again only when it is the table of the grid drawn:
// right after it was made, because working out the grid's entries gives the
// same bits (so a zero turned into -0.0 is a hit then); after such a hit, by
// the bits of copies of the coordinates (so the -0.0 is a miss then). The
// same grid again is a hit drawing the same picture, also with a missing
// (NaN) point; a grid differing in its last coordinate alone is a miss.
TEST(RenderMapRgba, PixelTableHitsOnlyTheSameCoordinates) {
  const auto with = [](double first_x, double last_x, bool missing) {
    MapRenderRequest r = sheared_grid_map(4.0);
    r.projected_domain->x.front() = first_x;
    r.projected_domain->x.back() = last_x;
    if (missing) r.projected_domain->x[40] = std::numeric_limits<double>::quiet_NaN();
    return r;
  };
  const MapRenderRequest plain = with(0.0, 290.0, false), moved = with(0.0, 280.0, false);
  const MapRenderRequest missing = with(0.0, 290.0, true), signed_zero = with(-0.0, 290.0, true);
  struct Step {
    const MapRenderRequest* request;
    bool hit;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"the same grid", {{&plain, false}, {&plain, true}, {&plain, true}}},
      {"the last coordinate moved", {{&plain, false}, {&moved, false}, {&moved, true}, {&plain, false}}},
      {"a missing point", {{&missing, false}, {&missing, true}, {&missing, true}}},
      {"a zero made -0.0", {{&missing, false}, {&signed_zero, true}, {&signed_zero, true}, {&missing, false}}},
  };
  for (const Case& c : cases) {
    clear_compose_caches();
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
      const Step& step = c.steps[k];
      const ComposeCacheStats before = compose_cache_stats();
      auto drawn = render_map_canvas(*step.request, PlotStyle::Operational);
      ASSERT_TRUE(drawn) << c.name;
      const ComposeCacheStats after = compose_cache_stats();
      EXPECT_EQ(after.pixel_hits - before.pixel_hits, step.hit ? 1u : 0u) << c.name << " step " << k;
      EXPECT_EQ(after.pixel_misses - before.pixel_misses, step.hit ? 0u : 1u) << c.name << " step " << k;
      const std::optional<RgbaCanvas> fresh = drawn_on_a_fresh_thread(*step.request);
      ASSERT_TRUE(fresh) << c.name;
      EXPECT_EQ(drawn->canvas.pixels, fresh->pixels) << c.name << " step " << k;
    }
  }
  auto first = render_map_canvas(plain, PlotStyle::Operational);
  auto other = render_map_canvas(moved, PlotStyle::Operational);
  ASSERT_TRUE(first && other);
  EXPECT_NE(first->canvas.pixels, other->canvas.pixels);
}

// A lent domain draws what the same coordinates copied into the request
// draw, and is checked the same way.
TEST(RenderMapRgba, ALentProjectedDomainDrawsAsAnOwnedOne) {
  const MapRenderRequest owned = sheared_grid_map(4.0);
  const ProjectedDomain& d = *owned.projected_domain;
  MapRenderRequest lent = owned;
  lent.projected_domain.reset();
  lent.lent_projected_domain = ProjectedDomainView{d.x, d.y, d.extent};
  auto a = render_map_canvas(owned, PlotStyle::Operational);
  clear_compose_caches();
  auto b = render_map_canvas(lent, PlotStyle::Operational);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->canvas.pixels, b->canvas.pixels);
  MapRenderRequest short_owned = owned;
  short_owned.projected_domain->x.pop_back();
  short_owned.projected_domain->y.pop_back();
  MapRenderRequest short_lent = lent;
  short_lent.lent_projected_domain->x = short_lent.lent_projected_domain->x.first(d.x.size() - 1);
  short_lent.lent_projected_domain->y = short_lent.lent_projected_domain->y.first(d.y.size() - 1);
  const auto e1 = validate_render_request(short_owned), e2 = validate_render_request(short_lent);
  ASSERT_FALSE(e1.has_value());
  ASSERT_FALSE(e2.has_value());
  EXPECT_EQ(e1.error().message(), e2.error().message());
}

// A kept frame of the sheared grid, shared read-only as the frame store
// keeps them, with its first x coordinate set to first_x.
std::shared_ptr<const ProjectedMap> kept_frame(double shear, double first_x = 0.0) {
  ProjectedDomain d = *sheared_grid_map(shear).projected_domain;
  d.x.front() = first_x;
  return std::make_shared<const ProjectedMap>(
      ProjectedMap{std::nullopt, std::move(d.x), std::move(d.y), {}, {}, d.extent});
}

MapRenderRequest lent_map(std::optional<ProjectedDomainView> view) {
  MapRenderRequest r = small_map();
  r.lent_projected_domain = std::move(view);
  return r;
}

// How the thread's pixel table is found for the request, which draws as on
// a thread that never drew before either way.
enum class Table { Made, Compared, KnownFrame };
Table table_for(const MapRenderRequest& r) {
  const ComposeCacheStats before = compose_cache_stats();
  auto drawn = render_map_canvas(r, PlotStyle::Operational);
  EXPECT_TRUE(drawn);
  const ComposeCacheStats after = compose_cache_stats();
  const std::optional<RgbaCanvas> fresh = drawn_on_a_fresh_thread(r);
  EXPECT_TRUE(fresh && drawn && drawn->canvas.pixels == fresh->pixels);
  EXPECT_EQ(after.pixel_hits + after.pixel_misses - before.pixel_hits - before.pixel_misses, 1u);
  if (after.pixel_frame_hits > before.pixel_frame_hits) return Table::KnownFrame;
  return after.pixel_hits > before.pixel_hits ? Table::Compared : Table::Made;
}

// Points lent from a kept frame are known again by the frame alone; every
// other grid is still told apart by its coordinates: another frame's, a copy
// with one value changed, lists not the frame's own, a frame freed and
// built again (whose lists may well take the freed memory), and lists under
// a pointer that owns nothing, changed in place between two maps.
TEST(RenderMapRgba, PixelTableKnowsAKeptFrameByItselfOnly) {
  const auto lent = [](const std::shared_ptr<const ProjectedMap>& f) {
    return table_for(lent_map(lent_frame_points(f)));
  };
  clear_compose_caches();
  const auto frame = kept_frame(4.0), same_points = kept_frame(4.0), moved = kept_frame(4.0, 1.5);
  EXPECT_EQ(lent(frame), Table::Made);
  EXPECT_EQ(lent(frame), Table::KnownFrame);
  EXPECT_EQ(lent(frame), Table::KnownFrame);
  // Another frame: compared, and taken again only for the same points.
  EXPECT_EQ(lent(moved), Table::Made);
  EXPECT_EQ(lent(frame), Table::Made);
  EXPECT_EQ(lent(same_points), Table::Compared);
  EXPECT_EQ(lent(same_points), Table::KnownFrame);
  EXPECT_EQ(lent(frame), Table::Compared);
  // The frame named with lists that are not its own (a changed copy), and
  // the same points owned by the request.
  std::optional<ProjectedDomainView> foreign = lent_frame_points(frame);
  foreign->x = moved->x;
  EXPECT_EQ(table_for(lent_map(foreign)), Table::Made);
  EXPECT_EQ(lent(moved), Table::Compared);
  MapRenderRequest owned = small_map();
  owned.projected_domain = ProjectedDomain{moved->x, moved->y, moved->extent};
  EXPECT_EQ(table_for(owned), Table::Compared);
  EXPECT_EQ(lent(moved), Table::Compared);

  // Freed, then built again with one value changed.
  clear_compose_caches();
  std::shared_ptr<const ProjectedMap> once = kept_frame(2.0);
  const double* freed_x = once->x.data();
  EXPECT_EQ(lent(once), Table::Made);
  once.reset();
  const auto rebuilt = kept_frame(2.0, 1.5);
  if (rebuilt->x.data() != freed_x) GTEST_LOG_(INFO) << "the rebuilt frame's points took other memory";
  EXPECT_EQ(lent(rebuilt), Table::Made);
  EXPECT_EQ(lent(rebuilt), Table::KnownFrame);

  // A pointer with no owner proves nothing: its lists changed in place are
  // compared as any lent ones are.
  clear_compose_caches();
  ProjectedMap loose = *kept_frame(3.0);
  const std::shared_ptr<const ProjectedMap> unowned(std::shared_ptr<const void>(), &loose);
  EXPECT_EQ(lent(unowned), Table::Made);
  EXPECT_EQ(lent(unowned), Table::Compared);
  loose.x.back() += 7.0;
  EXPECT_EQ(lent(unowned), Table::Made);
}

// Winds lent in metres per second with the knots factor draw what winds
// converted to knots beforehand draw: barbs (calm, pennants, a NaN, a point
// whose knots overflow to infinity) and streamlines over a sheared frame.
TEST(RenderMapRgba, LentScaledWindsDrawAsConvertedOnes) {
  const float knots = 1.9438445f;
  std::vector<float> u_ms(24 * 16), v_ms(24 * 16);
  for (std::size_t k = 0; k < u_ms.size(); ++k) {
    u_ms[k] = float(k % 24) * 1.7f - 9.0f;
    v_ms[k] = float(k / 24) * 2.3f - 11.0f + 0.1f * float(k % 7);
  }
  u_ms[3 * 24 + 6] = std::numeric_limits<float>::quiet_NaN();
  v_ms[6 * 24 + 12] = std::numeric_limits<float>::max();
  std::vector<float> u_kt = u_ms, v_kt = v_ms;
  for (float& x : u_kt) x *= knots;
  for (float& x : v_kt) x *= knots;
  WindBarbStyle barb;
  barb.stride_x = barb.stride_y = 3;
  barb.color = pack_rgba(0, 0, 0, 255);
  barb.length_px = 12.0;
  StreamlineStyle line{4, 4, 14, 0.8, 2.5, pack_rgba(18, 24, 32, 160), 1};

  MapRenderRequest converted = sheared_grid_map(4.0);
  converted.wind_barbs.push_back(WindBarbLayer{u_kt, v_kt, barb});
  converted.streamlines.push_back(StreamlineLayer{u_kt, v_kt, line});
  MapRenderRequest lent = sheared_grid_map(4.0);
  lent.wind_barbs.push_back(WindBarbLayer{{}, {}, barb, u_ms, v_ms, knots});
  lent.streamlines.push_back(StreamlineLayer{{}, {}, line, u_ms, v_ms, knots});
  auto a = render_map_canvas(converted, PlotStyle::Operational);
  auto b = render_map_canvas(lent, PlotStyle::Operational);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->canvas.pixels, b->canvas.pixels);
  EXPECT_NE(a->canvas.pixels, render_map_canvas(sheared_grid_map(4.0), PlotStyle::Operational)->canvas.pixels);

  // lend_wind_barbs reads the fields in place; add_wind_barbs copies them.
  MapRenderRequest by_fields = sheared_grid_map(4.0);
  const MapField u{"u", "kt", by_fields.field.grid, u_kt}, v{"v", "kt", by_fields.field.grid, v_kt};
  ASSERT_TRUE(lend_wind_barbs(by_fields, u, v, barb).has_value());
  ASSERT_TRUE(add_wind_barbs(by_fields, u, v, barb).has_value());
  EXPECT_EQ(wind_components(by_fields.wind_barbs[0]).u.data(), u.values.data());
  EXPECT_NE(wind_components(by_fields.wind_barbs[1]).u.data(), u.values.data());
  ASSERT_EQ(by_fields.wind_barbs[1].u.size(), u_kt.size());
  EXPECT_EQ(std::memcmp(by_fields.wind_barbs[1].u.data(), u_kt.data(), u_kt.size() * sizeof(float)), 0);

  // A lent component one short fails the check as an owned one does.
  MapRenderRequest short_lent = lent, short_owned = converted;
  short_lent.streamlines[0].lent_v = short_lent.streamlines[0].lent_v.first(u_ms.size() - 1);
  short_owned.streamlines[0].v.pop_back();
  const auto e1 = validate_render_request(short_owned), e2 = validate_render_request(short_lent);
  ASSERT_FALSE(e1.has_value());
  ASSERT_FALSE(e2.has_value());
  EXPECT_EQ(e1.error().message(), e2.error().message());
}

// Contour values lent with a scale draw what values scaled beforehand draw:
// heights in metres read as decametres on levels a fixed step apart (many
// values landing on a level once scaled), pressure in pascals read as
// hectopascals with its highs and lows marked, and uneven levels; NaN holes
// in each.
TEST(RenderMapRgba, LentScaledContoursDrawAsScaledCopies) {
  constexpr std::size_t nx = 48, ny = 40;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto grid = regular_grid(nx, ny);
  std::vector<float> metres, pascals, plain;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      metres.push_back(5460.0f + 10.0f * float(i) + 7.0f * float(j));
      pascals.push_back(
          float(100000.0 + 1500.0 * std::sin(0.21 * double(i)) * std::cos(0.17 * double(j)) + 13.0 * double(j)));
      plain.push_back(0.9f * float(i) - 0.4f * float(j) + 3.0f);
    }
  for (std::size_t k = 5; k < nx * ny; k += 97) metres[k] = pascals[k + 3 < nx * ny ? k + 3 : k] = plain[k] = nan;
  struct Layer {
    const std::vector<float>* values;
    float scale;
    std::vector<double> levels;
    ContourStyle style;
  };
  ContourStyle heights{pack_rgba(0, 0, 0, 220), 1};
  heights.labels = true;
  heights.major_every = 2;
  heights.major_width = 2;
  ContourStyle isobars{pack_rgba(0, 0, 0, 255), 1};
  isobars.show_extrema = true;
  isobars.labels = true;
  std::vector<double> height_levels, pressure_levels;
  for (double v = 450; v <= 648; v += 6) height_levels.push_back(v);
  for (double v = 960; v <= 1044; v += 2) pressure_levels.push_back(v);
  const Layer layers[] = {
      {&metres, 0.1f, height_levels, heights},
      {&pascals, 0.01f, pressure_levels, isobars},
      {&plain, 1.0f, {1.0, 2.5, 7.0, 30.0}, ContourStyle{pack_rgba(200, 0, 0, 255), 2}},
  };
  std::size_t on_levels = 0;
  for (float m : metres) on_levels += std::fmod(double(m * 0.1f), 6.0) == 0.0;
  ASSERT_GT(on_levels, 20u);

  const auto map = [&] {
    MapRenderRequest r = new_palette_request(field_on(grid, [](std::size_t i, std::size_t) { return float(i); }),
                                             {0, 20, 40, 60}, ColormapId::Temperature, Extend::Both);
    r.width = 420;
    r.height = 340;
    return r;
  };
  std::vector<std::vector<float>> copies;
  for (const Layer& l : layers) {
    std::vector<float> c = *l.values;
    for (float& x : c) x *= l.scale;
    copies.push_back(std::move(c));
  }
  MapRenderRequest scaled = map(), lent = map();
  for (std::size_t k = 0; k < std::size(layers); ++k) {
    const Layer& l = layers[k];
    scaled.contours.push_back(ContourLayer{copies[k], l.levels, l.style});
    lent.contours.push_back(ContourLayer{{}, l.levels, l.style, *l.values, l.scale});
  }
  auto a = render_map_canvas(scaled, PlotStyle::Operational);
  auto b = render_map_canvas(lent, PlotStyle::Operational);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->canvas.pixels, b->canvas.pixels);
  EXPECT_NE(a->canvas.pixels, render_map_canvas(map(), PlotStyle::Operational)->canvas.pixels);

  // lend_contour_layer reads the field in place and draws what the copy draws.
  MapRenderRequest by_field = map(), by_copy = map();
  const MapField heights_dam{"z", "dam", grid, copies[0]};
  ASSERT_TRUE(lend_contour_layer(by_field, heights_dam, height_levels, heights).has_value());
  ASSERT_TRUE(add_contour_layer(by_copy, heights_dam, height_levels, heights).has_value());
  EXPECT_EQ(contour_values(by_field.contours[0]).values.data(), heights_dam.values.data());
  auto c = render_map_canvas(by_field, PlotStyle::Operational);
  auto d = render_map_canvas(by_copy, PlotStyle::Operational);
  ASSERT_TRUE(c && d);
  EXPECT_EQ(c->canvas.pixels, d->canvas.pixels);

  // A lent list one short fails the check as an owned one does.
  MapRenderRequest short_lent = lent, short_owned = scaled;
  short_lent.contours[1].lent_values = short_lent.contours[1].lent_values.first(nx * ny - 1);
  short_owned.contours[1].values.pop_back();
  const auto e1 = validate_render_request(short_owned), e2 = validate_render_request(short_lent);
  ASSERT_FALSE(e1.has_value());
  ASSERT_FALSE(e2.has_value());
  EXPECT_EQ(e1.error().message(), e2.error().message());
}

TEST(RenderSupersampled, ReturnsTheRequestedSizeWithAnOpaqueBorder) {
  MapRenderRequest r = small_map(161, 121);
  r.supersample_factor = 2;
  r.supersample_sharpen = true;
  auto image = render_map_canvas(r, PlotStyle::Operational);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->canvas.width, 161u);
  EXPECT_EQ(image->canvas.height, 121u);
  for (std::uint32_t x = 0; x < 161; ++x) {
    ASSERT_EQ(alpha_of(image->canvas.pixel(x, 0)), 255) << x;
    ASSERT_EQ(alpha_of(image->canvas.pixel(x, 120)), 255) << x;
  }
  for (std::uint32_t y = 0; y < 121; ++y) {
    ASSERT_EQ(alpha_of(image->canvas.pixel(0, y)), 255) << y;
    ASSERT_EQ(alpha_of(image->canvas.pixel(160, y)), 255) << y;
  }
  // The map rectangle is reported at the output size.
  EXPECT_GT(image->timing.map_w, 0u);
  EXPECT_LT(image->timing.map_w, 161u);
}

TEST(ScalePixelMeasures, ChromeScaleInsetAndWidths) {
  MapRenderState s;
  s.width = 1200;
  s.height = 900;
  s.frame_mode = FrameMode{};
  s.frame_inset_px = -1;
  s.frame_line_width = 0;
  s.line_overlays.push_back(LineOverlay{{}, 0, 0, LineRole::Coast});
  PlaceLabel label;
  label.offset_x = -2'000'000'000;
  label.text_size = 0;
  s.place_labels.push_back(label);
  ContourLayerState c;
  c.style.width = 2;
  c.style.major_width = 3;
  s.contour_layers.push_back(c);
  BarbLayerState b;
  b.style.length_px = 12.5;
  s.barb_layers.push_back(b);
  scale_pixel_measures(s, 2);
  EXPECT_EQ(s.width, 2400u);
  EXPECT_EQ(s.height, 1800u);
  EXPECT_FLOAT_EQ(std::get<LayoutScale::Fixed>(s.layout_scale.rule).scale, 2.0f);
  EXPECT_EQ(s.frame_inset_px, -1);
  EXPECT_EQ(s.frame_line_width, 2u);
  EXPECT_EQ(s.line_overlays[0].width, 2u);
  EXPECT_EQ(s.place_labels[0].offset_x, INT32_MIN);
  EXPECT_EQ(s.place_labels[0].text_size, 2u);
  EXPECT_EQ(s.contour_layers[0].style.width, 4u);
  EXPECT_EQ(*s.contour_layers[0].style.major_width, 6u);
  EXPECT_DOUBLE_EQ(s.barb_layers[0].style.length_px, 25.0);
  // A fixed scale of 3 is asked for at 6 and drawn at the layout's limit of 4.
  MapRenderState fixed;
  fixed.width = 100;
  fixed.height = 100;
  fixed.layout_scale = LayoutScale{LayoutScale::Fixed{3.0f}};
  scale_pixel_measures(fixed, 2);
  EXPECT_FLOAT_EQ(std::get<LayoutScale::Fixed>(fixed.layout_scale.rule).scale, 6.0f);
  EXPECT_FLOAT_EQ(layout_chrome_scale(fixed.layout_scale, 200, 200), 4.0f);
}

TEST(DrawTextCentered, IsCentredOnTheCanvas) {
  RgbaCanvas c(200, 40, pack_rgba(255, 255, 255));
  draw_text_centered(c, "HEAD", 5, pack_rgba(0, 0, 0), 3);
  std::uint32_t left = 200, right = 0;
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 200; ++x)
      if (red_of(c.pixel(x, y)) < 128) left = std::min(left, x), right = std::max(right, x);
  ASSERT_LT(left, right);
  EXPECT_NEAR(double(left + right) / 2.0, 99.5, 3.0);
}

}  // namespace
}  // namespace velmor::render
