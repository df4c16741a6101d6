#include "velmor/products/projected_frame/domain_crop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "../render/scoped_env.hpp"
#include "frame_peers.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"

namespace {

using namespace velmor;
using products::CropSelection;
using render::EnvVar;
using render::GeoBounds;

const core::GridProjection kLatLon = core::LatitudeLongitudeProjection{};

// A regular grid of nx columns from lon0 eastward and ny rows from lat0
// northward at `step` degrees; value k at point k.
core::SelectedField2D latlon_field(std::size_t nx, std::size_t ny, double lon0, double lat0, double step,
                                   std::optional<core::GridProjection> projection = kLatLon) {
  std::vector<float> lat, lon, values;
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t c = 0; c < nx; ++c) {
      lat.push_back(float(lat0 + step * double(r)));
      lon.push_back(float(lon0 + step * double(c)));
      values.push_back(float(values.size()));
    }
  core::SelectedField2D f;
  f.selector = core::FieldSelector{core::CanonicalField::Temperature, core::VerticalLevel::isobaric(850), {}};
  f.units = "K";
  f.grid = *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
  f.values = std::move(values);
  f.projection = projection;
  return f;
}

// The pad a plain window gives on the west side of a frame well inside the grid.
std::uint64_t west_pad(const core::SelectedField2D& f, const GeoBounds& frame, std::size_t first_inside) {
  const auto crop = products::domain_crop_selection(f, frame);
  EXPECT_TRUE(crop.selection.has_value());
  if (!crop.selection) return 0;
  EXPECT_FALSE(crop.selection->wrapped);
  return first_inside - crop.selection->window.x_start;
}

class DomainCrop : public ::testing::Test {
 protected:
  EnvVar variant_{"VELMOR_PROJECTION_VARIANT", std::nullopt};
  EnvVar cells_{"VELMOR_DOMAIN_CROP_PAD_CELLS", std::nullopt};
  EnvVar degrees_{"VELMOR_GEOGRAPHIC_DOMAIN_CROP_PAD_DEG", std::nullopt};
  EnvVar inverse_{"VELMOR_INVERSE_RASTER_CROP_PAD_CELLS", std::nullopt};
};

TEST_F(DomainCrop, GridsThatCloseTheCircle) {
  struct Case {
    std::size_t nx;
    double step;
    std::optional<core::GridProjection> projection;
    bool want;
  } cases[] = {
      {1440, 0.25, kLatLon, true},
      {1441, 0.25, kLatLon, true},
      {1400, 0.25, kLatLon, false},
      {1440, 0.25, std::nullopt, true},
      {720, 0.5, kLatLon, true},
      {1, 0.25, kLatLon, false},
      {1440, 0.25, core::GridProjection{core::LambertConformalProjection{}}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(products::grid_wraps_globally(latlon_field(c.nx, 3, 0.0, 10.0, c.step, c.projection)), c.want)
        << c.nx << " x " << c.step;
}

TEST_F(DomainCrop, PadCells) {
  // Columns from -130 at 0.25 degrees: the frame's west edge -110 is column 80.
  const GeoBounds frame{-110.0, -100.0, 35.0, 40.0};
  struct Case {
    const char* name;
    std::optional<std::string> cells, inverse;
    double step;
    std::uint64_t want;
  } cases[] = {
      {"0.25 degrees", std::nullopt, "1", 0.25, 48},
      {"0.1 degrees cut to 96", std::nullopt, "1", 0.1, 96},
      {"3 degrees raised to 12", std::nullopt, "1", 3.0, 12},
      {"cells above the degrees", "200", "1", 0.1, 200},
  };
  for (const Case& c : cases) {
    EnvVar cells("VELMOR_DOMAIN_CROP_PAD_CELLS", c.cells);
    EnvVar inverse("VELMOR_INVERSE_RASTER_CROP_PAD_CELLS", c.inverse);
    const std::size_t first = std::size_t(std::lround(20.0 / c.step));
    const std::size_t nx = std::size_t(std::lround(200.0 / c.step));
    const auto f = latlon_field(nx, std::size_t(std::lround(50.0 / c.step)), -130.0, 10.0, c.step);
    EXPECT_EQ(west_pad(f, frame, first), std::min<std::uint64_t>(c.want, first)) << c.name;
  }
  // The inverse raster's default 1000 cells take the whole grid: no crop.
  EXPECT_FALSE(products::domain_crop_selection(latlon_field(800, 200, -130.0, 10.0, 0.25), frame).selection);
}

TEST_F(DomainCrop, CellSettingWords) {
  // A grid without recorded projection whose rows are not parallels: neither
  // the degree margin nor the inverse raster applies.
  auto f = latlon_field(60, 40, -130.0, 20.0, 1.0, std::nullopt);
  std::vector<float> lat = f.grid.lat(), lon = f.grid.lon();
  for (std::size_t k = 0; k < lat.size(); ++k) lat[k] += 0.001f * float(k % 60);
  f.grid = *core::new_lat_lon_grid(60, 40, std::move(lat), std::move(lon));
  const GeoBounds frame{-110.0, -100.0, 30.0, 40.0};
  struct Case {
    std::optional<std::string> value;
    std::uint64_t want;
  } cases[] = {{std::nullopt, 6}, {" 8", 6}, {"+8", 8}, {"0", 0}, {"-3", 6}, {"x", 6}};
  for (const Case& c : cases) {
    EnvVar cells("VELMOR_DOMAIN_CROP_PAD_CELLS", c.value);
    EXPECT_EQ(west_pad(f, frame, 20), c.want) << c.value.value_or("<unset>");
  }
}

TEST_F(DomainCrop, ProjectedGridsTakeThePlainCells) {
  auto f = latlon_field(60, 40, -130.0, 20.0, 1.0, core::GridProjection{core::LambertConformalProjection{}});
  EXPECT_EQ(west_pad(f, {-110.0, -100.0, 30.0, 40.0}, 20), 6u);
}

// The global 0.25-degree grid from 0 east, framed over Europe with the
// automatic (Lambert conformal) template: a window across the seam, checked
// against numpy.take(mode="wrap"), whose longitudes run on without a seam.
TEST_F(DomainCrop, WindowAcrossTheSeam) {
  EnvVar inverse("VELMOR_INVERSE_RASTER_CROP_PAD_CELLS", "1");
  const auto f = latlon_field(1440, 161, 0.0, 20.0, 0.25);
  const GeoBounds frame{-10.0, 30.0, 35.0, 60.0};
  const auto crop = products::domain_crop_selection(f, frame);
  EXPECT_TRUE(crop.wrap);
  ASSERT_TRUE(crop.selection.has_value());
  EXPECT_TRUE(crop.selection->wrapped);
  EXPECT_EQ(crop.selection->window.x_start, 1352u);
  EXPECT_EQ(crop.selection->window.x_end, 169u);
  EXPECT_EQ(crop.selection->width(1440), 257u);
  EXPECT_EQ(crop.selection->window.y_start, 60u - 48u);
  EXPECT_EQ(crop.selection->window.y_end, 161u);

  auto cropped = products::crop_field_to_frame(f, frame);
  ASSERT_TRUE(cropped.has_value());
  ASSERT_EQ(cropped->grid.nx(), 257u);
  ASSERT_EQ(cropped->grid.ny(), 161u - 12u);
  const auto& w = crop.selection->window;
  const auto peer =
      velmor::testing::frame_peer("take", "1440 161 " + std::to_string(w.x_start) + " " + std::to_string(w.x_end) +
                                              " " + std::to_string(w.y_start) + " " + std::to_string(w.y_end) + "\n" +
                                              velmor::testing::numbers_line(f.values) + "\n");
  ASSERT_EQ(peer.size(), cropped->values.size());
  for (std::size_t i = 0; i < peer.size(); ++i) ASSERT_EQ(cropped->values[i], float(peer[i])) << i;
  for (std::size_t r = 0; r < cropped->grid.ny(); ++r) {
    EXPECT_FLOAT_EQ(cropped->grid.lon()[r * 257], -22.0f);
    EXPECT_FLOAT_EQ(cropped->grid.lon()[r * 257 + 256], 42.0f);
    for (std::size_t c = 1; c < 257; ++c)
      ASSERT_FLOAT_EQ(cropped->grid.lon()[r * 257 + c] - cropped->grid.lon()[r * 257 + c - 1], 0.25f) << c;
  }
  EXPECT_EQ(cropped->selector, f.selector);
  EXPECT_EQ(cropped->units, "K");
  EXPECT_EQ(cropped->projection, f.projection);

  // With the default 1000 cells the margins close the gap of 1279 columns.
  EnvVar wide("VELMOR_INVERSE_RASTER_CROP_PAD_CELLS", std::nullopt);
  EXPECT_FALSE(products::domain_crop_selection(f, frame).selection.has_value());
}

TEST_F(DomainCrop, PlainWindowsAndWholeFields) {
  const auto global = latlon_field(1440, 161, 0.0, 20.0, 0.25);
  // Polar stereographic frame: no inverse raster, 48 degree cells, plain.
  const auto polar = products::domain_crop_selection(global, {10.0, 30.0, 60.0, 80.0});
  EXPECT_FALSE(polar.wrap);
  ASSERT_TRUE(polar.selection.has_value());
  EXPECT_FALSE(polar.selection->wrapped);
  // Row 160 (60 N), columns 40..120 (10..30 E), 48 cells round them.
  EXPECT_EQ(polar.selection->window, (products::CropWindow{0, 169, 112, 161}));

  // Nothing inside the frame, and a 1 x 1 grid: used whole.
  EXPECT_FALSE(products::domain_crop_selection(global, {10.0, 30.0, -50.0, -40.0}).selection.has_value());
  const auto point = latlon_field(1, 1, 5.0, 5.0, 1.0);
  EXPECT_FALSE(products::domain_crop_selection(point, {0.0, 10.0, 0.0, 10.0}).selection.has_value());
  auto whole = products::crop_field_to_frame(point, {0.0, 10.0, 0.0, 10.0});
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->values, point.values);

  // Across the date line on a regional grid from 140 E to 220 E (140 W):
  // columns 30..50 (170 E to 170 W) and rows 12..15 are inside, 12 cells round them.
  EnvVar inverse("VELMOR_INVERSE_RASTER_CROP_PAD_CELLS", "1");
  EnvVar degrees("VELMOR_GEOGRAPHIC_DOMAIN_CROP_PAD_DEG", "1");
  const auto pacific = latlon_field(81, 41, 140.0, 20.0, 1.0);
  const auto dl = products::domain_crop_selection(pacific, {170.0, -170.0, 32.0, 35.0});
  ASSERT_TRUE(dl.selection.has_value());
  EXPECT_FALSE(dl.wrap);
  EXPECT_EQ(dl.selection->window, (products::CropWindow{18, 63, 0, 28}));
  auto cut = products::crop_field_to_frame(pacific, {170.0, -170.0, 32.0, 35.0});
  ASSERT_TRUE(cut.has_value());
  ASSERT_EQ(cut->grid.nx(), 45u);
  ASSERT_EQ(cut->grid.ny(), 28u);
  EXPECT_EQ(cut->values.front(), pacific.values[18]);
  EXPECT_EQ(cut->values.back(), pacific.values[27 * 81 + 62]);
  EXPECT_EQ(cut->grid.lon().back(), pacific.grid.lon()[27 * 81 + 62]);  // no turn without the wrap flag
}

// The box of the points inside is found from each row's outermost inside
// points; rows with gaps, missing points and a frame across the date line.
TEST_F(DomainCrop, PointsInsideABox) {
  // 6 x 4 at 4 degrees: columns 170 E .. 190 E (170 W), rows 10, 14, 18 and 22 N.
  auto f = latlon_field(6, 4, 170.0, 10.0, 4.0);
  std::vector<float> lat = f.grid.lat(), lon = f.grid.lon();
  lat[1 * 6 + 0] = NAN;       // a missing point at the west edge of row 1
  lon[2 * 6 + 5] = INFINITY;  // and one at the east edge of row 2
  for (std::size_t c = 0; c < 6; ++c) lat[3 * 6 + c] = c == 2 ? 60.0f : 80.0f;  // row 3: only column 2 inside
  f.grid = *core::new_lat_lon_grid(6, 4, lat, lon);
  struct Case {
    GeoBounds bounds;
    std::optional<products::InsideBox> box;
    std::vector<std::uint8_t> columns;
  } cases[] = {
      // 176 E .. 172 W: columns 2 .. 4 (178, 182 = 178 W, 186 = 174 W), rows 0 .. 2, and row 3's column 2.
      {{176.0, -172.0, 0.0, 70.0}, products::InsideBox{0, 3, 2, 4}, {0, 0, 1, 1, 1, 0}},
      // The whole globe: every finite point of rows 0 .. 3 at or below 70 N.
      {{-180.0, 180.0, 0.0, 70.0}, products::InsideBox{0, 3, 0, 5}, {1, 1, 1, 1, 1, 1}},
      // Row 1 alone, without its missing west point.
      {{-180.0, 180.0, 14.0, 14.0}, products::InsideBox{1, 1, 1, 5}, {0, 1, 1, 1, 1, 1}},
      // Row 3 alone: a single column.
      {{-180.0, 180.0, 50.0, 70.0}, products::InsideBox{3, 3, 2, 2}, {0, 0, 1, 0, 0, 0}},
      // Nothing inside.
      {{0.0, 10.0, 0.0, 70.0}, std::nullopt, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto plain = products::grid_points_inside(f.grid, c.bounds);
    std::vector<std::uint8_t> columns;
    const auto marked = products::grid_points_inside(f.grid, c.bounds, &columns);
    ASSERT_EQ(plain.has_value(), c.box.has_value()) << c.bounds.west;
    ASSERT_EQ(marked.has_value(), c.box.has_value()) << c.bounds.west;
    EXPECT_EQ(columns, c.columns) << c.bounds.west;
    if (!c.box) continue;
    for (const auto& got : {*plain, *marked}) {
      EXPECT_EQ(got.row_min, c.box->row_min) << c.bounds.west;
      EXPECT_EQ(got.row_max, c.box->row_max) << c.bounds.west;
      EXPECT_EQ(got.col_min, c.box->col_min) << c.bounds.west;
      EXPECT_EQ(got.col_max, c.box->col_max) << c.bounds.west;
    }
  }
}

// The boxes kept from earlier searches answer as a fresh search would: asked round after round
// of more boxes than are kept, on the same coordinates, on a copy of them, and on coordinates
// that differ at one point (a grid made anew, possibly where the old one lay).
TEST_F(DomainCrop, KeptInsideBoxesAnswerAsAFreshSearch) {
  const auto f = latlon_field(6, 4, 170.0, 10.0, 4.0);
  const GeoBounds boxes[] = {{176.0, -172.0, 0.0, 70.0},  {-180.0, 180.0, 0.0, 70.0}, {-180.0, 180.0, 14.0, 14.0},
                             {-180.0, 180.0, 18.0, 30.0}, {170.0, 175.0, 10.0, 10.0}, {0.0, 10.0, 0.0, 70.0}};
  const auto same = [](const std::optional<products::InsideBox>& a, const std::optional<products::InsideBox>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->row_min == b->row_min && a->row_max == b->row_max && a->col_min == b->col_min &&
                  a->col_max == b->col_max);
  };
  // The searches with the columns marked are never kept: they are the fresh answers.
  const auto fresh = [](const core::LatLonGrid& grid, const GeoBounds& b) {
    std::vector<std::uint8_t> columns;
    return products::grid_points_inside(grid, b, &columns);
  };
  const core::LatLonGrid copy = *core::new_lat_lon_grid(6, 4, f.grid.lat(), f.grid.lon());
  for (int round = 0; round < 3; ++round) {
    for (const GeoBounds& b : boxes) {
      SCOPED_TRACE(::testing::Message() << round << " " << b.west << " " << b.south);
      EXPECT_TRUE(same(products::grid_points_inside(f.grid, b), fresh(f.grid, b)));
      EXPECT_TRUE(same(products::grid_points_inside(copy, b), fresh(f.grid, b)));
    }
  }
  for (int round = 0; round < 2; ++round) {
    std::vector<float> lat = f.grid.lat();
    lat[2 * 6 + 3] = round == 0 ? 80.0f : NAN;  // row 2 loses a point inside every box above
    const core::LatLonGrid moved = *core::new_lat_lon_grid(6, 4, std::move(lat), f.grid.lon());
    for (const GeoBounds& b : boxes) {
      SCOPED_TRACE(::testing::Message() << "moved " << round << " " << b.west << " " << b.south);
      EXPECT_TRUE(same(products::grid_points_inside(moved, b), fresh(moved, b)));
    }
  }
}

// One grid cut serves every field on it: the fields come out as each cut
// alone would, on one shared set of coordinates.
TEST_F(DomainCrop, OneGridCutForManyFields) {
  const auto a = latlon_field(60, 40, -130.0, 20.0, 1.0, core::GridProjection{core::LambertConformalProjection{}});
  auto b = a;
  for (float& v : b.values) v = -v;
  const GeoBounds frame{-110.0, -100.0, 30.0, 40.0};
  const auto crop = products::crop_grid_to_frame(a, frame);
  ASSERT_TRUE(crop.has_value());
  ASSERT_TRUE(crop->selection.has_value());
  const auto ca = products::crop_field_with(a, *crop), cb = products::crop_field_with(b, *crop);
  ASSERT_TRUE(ca.has_value());
  ASSERT_TRUE(cb.has_value());
  const std::pair<const core::SelectedField2D*, const core::SelectedField2D*> pairs[] = {{&a, &*ca}, {&b, &*cb}};
  for (const auto& [field, shared_cut] : pairs) {
    const auto alone = products::crop_field_to_frame(*field, frame);
    ASSERT_TRUE(alone.has_value());
    const auto& shared = *shared_cut;
    EXPECT_EQ(shared.values, alone->values);
    EXPECT_EQ(shared.grid, alone->grid);
  }
  EXPECT_EQ(ca->grid.lat().data(), cb->grid.lat().data());
  // A field shorter than the grid fails its own cut only.
  auto short_values = a;
  short_values.values.resize(100);
  const auto failed = products::crop_field_with(short_values, *crop);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), core::CoreError::Kind::InvalidFieldDataLength);
}

TEST_F(DomainCrop, WrappedCropsCheckWindowAndLengths) {
  const std::vector<float> v = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};  // 4 x 3
  EXPECT_EQ(*products::crop_field_wrapped_f32(v, 4, {{3, 1, 1, 3}, true}), (std::vector<float>{7, 4, 11, 8}));
  EXPECT_EQ(*products::crop_field_wrapped_f32(v, 4, {{1, 3, 0, 2}, false}), (std::vector<float>{1, 2, 5, 6}));
  struct Case {
    CropSelection s;
    std::size_t length;
    std::string error;
  } cases[] = {
      {{{3, 1, 0, 4}, true}, 12, "invalid field data length: expected 16, got 12"},
      {{{3, 1, 0, 3}, true}, 11, "invalid field data length: expected 12, got 11"},
      {{{4, 1, 0, 1}, true}, 12, "invalid grid shape: nx=1, ny=1"},
      {{{1, 3, 0, 1}, true}, 12, "invalid grid shape: nx=6, ny=1"},
      {{{0, 5, 0, 1}, false}, 12, "invalid grid shape: nx=5, ny=1"},
      {{{0, 2, 2, 1}, false}, 12, "invalid grid shape: nx=2, ny=0"},
  };
  for (const Case& c : cases) {
    auto got = products::crop_field_wrapped_f32(std::span(v).first(c.length), 4, c.s);
    ASSERT_FALSE(got.has_value()) << c.error;
    EXPECT_EQ(got.error().message(), c.error);
  }
  // A field whose values do not fill its grid fails its crop.
  EnvVar inverse("VELMOR_INVERSE_RASTER_CROP_PAD_CELLS", "1");
  auto f = latlon_field(40, 20, 0.0, 20.0, 1.0);
  f.values.resize(100);
  auto cropped = products::crop_field_to_frame(f, {10.0, 20.0, 25.0, 30.0});
  ASSERT_FALSE(cropped.has_value());
  EXPECT_EQ(cropped.error().kind(), core::CoreError::Kind::InvalidFieldDataLength);
}

// A model grid on its own Lambert projection: nx x ny cells of dx metres round the centre of
// the plane, given by its points' latitudes and longitudes.
core::LatLonGrid lambert_grid(std::size_t nx, std::size_t ny, double dx) {
  const render::MapProjection plane{render::lambert_conformal_constants(38.5, 38.5, -97.5, 38.5)};
  std::vector<float> lat, lon;
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const auto p = render::inverse_project_point(plane, (double(i) - double(nx) / 2.0) * dx,
                                                   (double(j) - double(ny) / 2.0) * dx);
      lat.push_back(float(p->lat));
      lon.push_back(float(p->lon));
    }
  return *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
}

// The cover of a seed's frame is looked for near the seed first; it must be the window a scan
// of the whole grid in the frame's plane finds, and its frame the seed's with the cover's points.
TEST_F(DomainCrop, CoverOfASeedFrameIsWhatAWholeGridScanFinds) {
  const auto grid = lambert_grid(150, 100, 30000.0);
  const std::optional<core::GridProjection> lcc = core::LambertConformalProjection{38.5, 38.5, -97.5};
  const GeoBounds box{-100.0, -95.0, 35.0, 40.0};
  struct Case {
    std::string name;
    products::CropWindow seed;
    double aspect;
    std::uint64_t halo;
  };
  const Case cases[] = {
      {"square seed, wide canvas", {60, 80, 40, 60}, 1.4, 2}, {"tall seed, very wide canvas", {70, 74, 20, 80}, 3.0, 2},
      {"flat seed, tall canvas", {30, 120, 48, 52}, 0.6, 0},  {"seed in a corner", {0, 12, 88, 100}, 1.3, 2},
      {"frame past the whole grid", {2, 148, 2, 98}, 2.0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cover = products::cover_seed_frame(grid, lcc, c.seed, box, c.aspect, c.halo);
    ASSERT_TRUE(cover.has_value()) << cover.error();
    // The oracle: the seed frame's plane, every point of the grid projected into it.
    const auto seed_grid = products::crop_lat_lon_grid(grid, c.seed);
    ASSERT_TRUE(seed_grid.has_value());
    auto seed_frame = products::build_projected_map_frame(seed_grid->lat(), seed_grid->lon(), lcc, box, c.aspect);
    ASSERT_TRUE(seed_frame.has_value());
    const auto options = products::projected_frame_options(seed_grid->lat(), seed_grid->lon(), lcc, box, c.aspect);
    const auto plane = render::choose_projection(seed_grid->lat(), seed_grid->lon(), options.options);
    ASSERT_TRUE(plane.has_value());
    const auto all = render::project_and_crop_grid(grid.lat(), grid.lon(), *plane, std::nullopt, 0.0, 1.0);
    ASSERT_TRUE(all.has_value());
    const auto want = products::projected_crop_window(grid.nx(), grid.ny(), all->x, all->y, seed_frame->extent, c.halo);
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(cover->outcome, *want);
    EXPECT_EQ(cover->frame.extent.x_min, seed_frame->extent.x_min);
    EXPECT_EQ(cover->frame.extent.y_max, seed_frame->extent.y_max);
    // The frame keeps its plane, so places and winds drawn on it are put into that plane.
    ASSERT_TRUE(cover->frame.projection.has_value());
    const auto here = render::project_point(*cover->frame.projection, 37.7, -97.3);
    const auto there = render::project_point(*seed_frame->projection, 37.7, -97.3);
    EXPECT_EQ(here.x, there.x);
    EXPECT_EQ(here.y, there.y);
    ASSERT_EQ(cover->frame.x.size(), cover->grid.nx() * cover->grid.ny());
    if (const auto* w = std::get_if<products::CropWindow>(&cover->outcome)) {
      // The seed lies inside its cover, and the cover's points are the whole scan's.
      EXPECT_TRUE(w->x_start <= c.seed.x_start && c.seed.x_end <= w->x_end && w->y_start <= c.seed.y_start &&
                  c.seed.y_end <= w->y_end);
      const std::size_t k = (w->y_end - 1 - w->y_start) * w->width() + (w->x_end - 1 - w->x_start);
      EXPECT_EQ(cover->frame.x[k], all->x[(w->y_end - 1) * grid.nx() + w->x_end - 1]);
    } else {
      EXPECT_TRUE(std::holds_alternative<products::CropFullGrid>(cover->outcome));
      EXPECT_EQ(cover->frame.x, all->x);
    }
  }
  // The tall seed's frame is widened to the canvas: its cover is many times the seed's width.
  auto tall = products::cover_seed_frame(grid, lcc, cases[1].seed, box, 3.0, 2);
  ASSERT_TRUE(tall.has_value());
  EXPECT_GT(std::get<products::CropWindow>(tall->outcome).width(), 10 * cases[1].seed.width());
}

TEST_F(DomainCrop, GrownWindowsClipToTheGrid) {
  using products::CropFullGrid;
  using products::CropWindow;
  const struct {
    products::CropOutcome in;
    std::uint64_t cells;
    products::CropOutcome want;
  } rows[] = {
      {CropWindow{5, 10, 5, 8}, 1, CropWindow{4, 11, 4, 9}},
      {CropWindow{0, 10, 5, 8}, 2, CropWindow{0, 12, 3, 10}},
      {CropWindow{1, 19, 1, 9}, 1, CropFullGrid{}},
      {CropWindow{5, 10, 5, 8}, ~std::uint64_t{0}, CropFullGrid{}},
      {CropFullGrid{}, 3, CropFullGrid{}},
      {products::CropEmpty{}, 3, products::CropEmpty{}},
  };
  for (const auto& r : rows) EXPECT_EQ(products::grow_crop(r.in, r.cells, 20, 10), r.want);
}

}  // namespace
