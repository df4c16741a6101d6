#include "velmor/products/windowed/render.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "velmor/products/direct/direct_lane.hpp"
#include "velmor/products/windowed/parallel_build.hpp"

namespace velmor::products {
namespace {

using P = WindowedProduct;
using core::ModelId;

TEST(WindowedRender, FileNames) {
  EXPECT_EQ(windowed_file_name(ModelId::Hrrr, "20240101", 6, 12, "conus", P::Qpf6h),
            "velmor_hrrr_20240101_6z_f012_conus_qpf_6h.png");
  EXPECT_EQ(windowed_file_name(ModelId::HrrrAk, "20240101", 6, 12, "conus", P::QpfTotal),
            "velmor_hrrr_ak_20240101_6z_f012_conus_qpf_total.png");
  EXPECT_EQ(windowed_file_name(ModelId::RrfsA, "20240101", 18, 148, "west", P::Vpd2m0to48hRange),
            "velmor_rrfs_a_20240101_18z_f148_west_2m_vpd_0_48h_range.png");
}

TEST(WindowedRender, WindowLabels) {
  struct Case {
    P product;
    std::uint16_t f;
    std::vector<std::uint16_t> hours;
    std::optional<std::uint16_t> window;
    std::string want;
  };
  const std::vector<Case> cases = {
      {P::Qpf6h, 12, {12}, 6, "F007-F012"},                   // read whole from the hour-12 file
      {P::Qpf6h, 12, {7, 8, 9, 10, 11, 12}, 6, "F007-F012"},  // summed
      {P::QpfTotal, 12, {12}, std::nullopt, "F012"},          // read whole
      {P::QpfTotal, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, std::nullopt, "F001-F012"},
      {P::Qpf1h, 5, {5}, 1, "F005"},
      {P::Qpf24h, 10, {10}, 24, "F000-F010"},  // never below hour 0
      {P::Uh25kmRunMax, 9, {}, std::nullopt, "F009"},
      {P::Uh25km3h, 9, {9, 9}, 3, "F009"},
      {P::Temp2m24to48hMax, 60, {12}, std::nullopt, "F025-F048"},
      {P::Rh2m0to24hMin, 30, {}, std::nullopt, "F001-F024"},
      {P::Dewpoint2m0to48hRange, 48, {}, std::nullopt, "F001-F048"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windowed_window_label(c.product, c.f, c.hours, c.window), c.want) << windowed_product_slug(c.product);
}

TEST(WindowedRender, NearGlobalDomains) {
  struct Case {
    render::GeoBounds b;
    bool want;
  };
  const std::vector<Case> cases = {
      {{-180, 180, -90, 90}, true},  {{-127, -66, 23, 50}, false},  // conus
      {{0, 360, -60, 60}, true},     {{170, 120, -60, 60}, true},   // across the date line, 310 degrees
      {{-180, 180, -40, 40}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windowed_domain_is_near_global(c.b), c.want) << c.b.west << " " << c.b.east << " " << c.b.south;
}

TEST(WindowedRender, PresentationByDomainSpanAndProduct) {
  struct Case {
    render::GeoBounds b;
    P product;
    bool framed;
    std::uint64_t fill, min_levels, color;
    bool continuous;
    render::VisualMode mode;
  };
  const std::vector<Case> cases = {
      {{-180, 180, -90, 90}, P::Temp2m0to24hMax, false, 8, 5, 8, true, render::VisualMode::FilledMeteorology},
      {{-127, -66, 23, 50}, P::Temp2m0to24hMax, true, 4, 2, 4, true, render::VisualMode::FilledMeteorology},
      {{-127, -66, 23, 50}, P::Dewpoint2m24to48hRange, true, 4, 2, 4, false, render::VisualMode::FilledMeteorology},
      {{-127, -66, 23, 50}, P::Uh25kmRunMax, true, 4, 2, 4, true, render::VisualMode::SevereDiagnostic},
      {{-127, -66, 23, 50}, P::Qpf6h, true, 4, 2, 4, true, render::VisualMode::FilledMeteorology},
  };
  for (const Case& c : cases) {
    render::MapRenderRequest map;
    set_windowed_map_presentation(map, c.product, c.b);
    SCOPED_TRACE(windowed_product_slug(c.product));
    EXPECT_EQ(map.domain_frame.has_value(), c.framed);
    if (c.framed) {
      EXPECT_EQ(map.domain_frame->inset_px, 5);
      EXPECT_EQ(map.domain_frame->line_width, 3u);
    }
    EXPECT_EQ(map.fill_subdivisions, c.fill);
    EXPECT_EQ(map.fill_min_levels, c.min_levels);
    EXPECT_EQ(map.color_subdivisions, c.color);
    EXPECT_EQ(map.bar_subdivisions, 1u);
    EXPECT_EQ(map.bar_min_levels, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(map.continuous_colorbar, c.continuous);
    EXPECT_EQ(map.visual_mode, c.mode);
  }
}

// A 100 x 50 grid whose column i sits at longitude lon0 + i and row j at latitude j.
core::LatLonGrid plain_grid(double lon0, std::size_t nx = 100, std::size_t ny = 50) {
  std::vector<float> lat, lon;
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      lat.push_back(float(j));
      lon.push_back(float(lon0 + double(i)));
    }
  }
  return *core::new_lat_lon_grid(nx, ny, std::move(lat), std::move(lon));
}

TEST(WindowedRender, DomainCropWindows) {
  const core::LatLonGrid grid = plain_grid(0);
  struct Case {
    render::GeoBounds b;
    std::uint64_t pad;
    std::optional<CropWindow> want;
  };
  const std::vector<Case> cases = {
      {{10, 20, 5, 9}, 6, CropWindow{4, 27, 0, 16}},
      {{10, 20, 5, 9}, 3, CropWindow{7, 24, 2, 13}},
      {{10, 20, 5, 9}, 0, CropWindow{10, 21, 5, 10}},
      {{-5, 200, -5, 60}, 6, std::nullopt},             // the whole grid
      {{2, 97, 2, 47}, 6, std::nullopt},                // padded to every edge
      {{150, 160, 5, 9}, 6, std::nullopt},              // no point inside
      {{370, 380, 5, 9}, 6, CropWindow{4, 27, 0, 16}},  // 370 is 10
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windowed_domain_crop_window(grid, c.b, c.pad), c.want) << c.b.west << " " << c.pad;
  }
  const core::LatLonGrid empty = *core::new_lat_lon_grid(0, 0, {}, {});
  EXPECT_EQ(windowed_domain_crop_window(empty, {10, 20, 5, 9}, 6), std::nullopt);

  // Across the date line: a grid from 160 E to 259 E (-101) keeps 175 and -175, not 0.
  const core::LatLonGrid pacific = plain_grid(160);
  const auto w = windowed_domain_crop_window(pacific, {170, -170, 5, 9}, 0);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->x_start, 10u);  // 170
  EXPECT_EQ(w->x_end, 31u);    // through 190 = -170
  // A whole-globe box holds every longitude (normalised alone, -180 and 180 would meet).
  const core::LatLonGrid world = plain_grid(-180, 360, 50);
  EXPECT_EQ(windowed_domain_crop_window(world, {-180, 180, 5, 9}, 0), (CropWindow{0, 360, 5, 10}));
  // Non-finite points are never inside.
  std::vector<float> lat(grid.lat()), lon(grid.lon());
  lat[7 * 100 + 30] = std::numeric_limits<float>::quiet_NaN();
  lon[7 * 100 + 12] = std::numeric_limits<float>::infinity();
  const core::LatLonGrid holes = *core::new_lat_lon_grid(100, 50, std::move(lat), std::move(lon));
  EXPECT_EQ(windowed_domain_crop_window(holes, {10, 20, 5, 9}, 0), (CropWindow{10, 21, 5, 10}));
}

TEST(WindowedRender, CropPadAndWorkerSettings) {
  struct Case {
    const char* value;
    std::uint64_t want;
  };
  for (const Case& c : std::vector<Case>{{"+3", 3}, {"3", 3}, {"-3", 6}, {"abc", 6}, {"", 6}, {"+", 6}, {nullptr, 6}}) {
    if (c.value) {
      ::setenv("VELMOR_DOMAIN_CROP_PAD_CELLS", c.value, 1);
    } else {
      ::unsetenv("VELMOR_DOMAIN_CROP_PAD_CELLS");
    }
    EXPECT_EQ(windowed_crop_pad_cells(), c.want) << (c.value ? c.value : "unset");
  }
  ::unsetenv("VELMOR_DOMAIN_CROP_PAD_CELLS");

  EXPECT_EQ(render_thread_count(0), 1u);
  ::setenv("VELMOR_RENDER_THREADS", "+6", 1);
  EXPECT_EQ(render_thread_count(10), available_processors() ? 6u : 1u);
  EXPECT_EQ(render_thread_count(3), available_processors() ? 3u : 1u);
  ::setenv("VELMOR_RENDER_THREADS", "1", 1);
  EXPECT_EQ(render_thread_count(3), 1u);
  ::unsetenv("VELMOR_RENDER_THREADS");
}

}  // namespace
}  // namespace velmor::products
