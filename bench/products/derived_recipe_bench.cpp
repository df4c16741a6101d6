// Two derived maps at 1400 x 1100 from fields on the 1799 x 1059 HRRR grid, one core, from the
// projected frame of the grid to the written PNG and its checksum: "sbcape" (projected contour
// fill with its lines) and "vpd_2m" (the raster fill). Against matplotlib in the same run,
// drawing the same arrays on the same Lambert plane (pyproj; cartopy is not installed here):
// contourf with the same lines, and pcolormesh. Best of several maps after a warm-up each. The
// frame comes from shared_projected_map_frame, so the warm-up builds it and the timed maps find
// it kept; the peer likewise projects the grid once and draws every map from those points.
//   bench derived_recipe_sbcape_1thread: OURS ms; matplotlib_1thread: THEIRS ms; ratio R
//   bench derived_recipe_vpd_2m_1thread: OURS ms; matplotlib_1thread: THEIRS ms; ratio R
// R above 1 means we are faster.
#include <tbb/global_control.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../render/hrrr_grid.hpp"
#include "../render/peer_command.hpp"
#include "velmor/contour/projected_fill.hpp"
#include "velmor/products/derived/contour_fill.hpp"
#include "velmor/products/derived/output_table.hpp"
#include "velmor/products/derived/render.hpp"
#include "velmor/products/projected_frame/projected_frame.hpp"

using namespace velmor;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kWidth = 1400, kHeight = 1100;
constexpr int kRepeats = 3;

double gauss(double lat, double lon, double lat0, double lon0, double s) {
  const double a = (lat - lat0) / s, b = (lon - lon0) / (1.3 * s);
  return std::exp(-0.5 * (a * a + b * b));
}

// An afternoon of instability over the plains and the south-east, and a dry south-west.
double sbcape(double lat, double lon) {
  const double v = 3800.0 * gauss(lat, lon, 33.0, -97.0, 4.0) + 2200.0 * gauss(lat, lon, 30.5, -85.0, 3.0) +
                   900.0 * gauss(lat, lon, 42.0, -92.0, 2.5) + 300.0 * std::sin(lat * 0.8) * std::cos(lon * 0.6);
  return std::max(0.0, v);
}
double vpd(double lat, double lon) {
  return std::clamp(4.0 + 34.0 * gauss(lat, lon, 33.0, -112.0, 5.0) + 2.0 * std::sin(lat * 0.5 + lon * 0.3), 0.0, 45.0);
}

}  // namespace

int main(int argc, char** argv) {
  // "--ours" skips the peer (for profiling our side alone); "--keep" leaves the pictures in
  // their folder for a look.
  bool ours_only = false, keep = false;
  for (int i = 1; i < argc; ++i) {
    ours_only = ours_only || std::string(argv[i]) == "--ours";
    keep = keep || std::string(argv[i]) == "--keep";
  }
  const auto done = [&](const fs::path& dir) {
    if (keep)
      std::printf("pictures kept in %s\n", dir.c_str());
    else
      fs::remove_all(dir);
  };
  tbb::global_control one_core(tbb::global_control::max_allowed_parallelism, 1);
  std::vector<float> lats, lons;
  bench::hrrr_points(lats, lons);
  const std::size_t n = lats.size();
  products::DerivedComputedFields fields;
  fields[products::DerivedOutput::SbcapeJkg].emplace(n);
  fields[products::DerivedOutput::Vpd2mHpa].emplace(n);
  for (std::size_t k = 0; k < n; ++k) {
    (*fields[products::DerivedOutput::SbcapeJkg])[k] = sbcape(lats[k], lons[k]);
    (*fields[products::DerivedOutput::Vpd2mHpa])[k] = vpd(lats[k], lons[k]);
  }
  const core::LatLonGrid grid = *core::new_lat_lon_grid(bench::hrrr_nx, bench::hrrr_ny, lats, lons);
  const std::optional<core::GridProjection> projection = core::LambertConformalProjection{38.5, 38.5, -97.5};
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_bench_derived_recipe_{}", ::getpid());
  fs::create_directories(dir);

  products::DerivedBatchFields f;
  f.model = core::ModelId::Hrrr;
  f.date_yyyymmdd = "20240501";
  f.cycle_hour = 18;
  f.forecast_hour = 3;
  f.domain_slug = "conus";
  f.domain_bounds = render::GeoBounds{-127.0, -66.0, 23.0, 51.0};
  f.out_dir = dir;
  f.width = kWidth;
  f.height = kHeight;
  const products::DerivedBatchRequest request = *products::DerivedBatchRequest::make(f);
  const std::vector<std::string> keys;

  auto ours = [&](products::DerivedRecipe recipe) {
    double best = 1e300;
    double frame_ms = 0;
    products::RenderedRecipeTiming stages;
    std::string sha256;
    for (int i = 0; i <= kRepeats; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      auto frame =
          products::shared_projected_map_frame(grid, projection, f.domain_bounds, double(kWidth) / double(kHeight));
      if (!frame) {
        std::fprintf(stderr, "frame: %s\n", frame.error().c_str());
        std::exit(1);
      }
      const double framed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      const products::DerivedRenderContext context{
          &request, &grid, &projection, frame->get(), "20240501", 18, 3, core::SourceId::Aws, core::ModelId::Hrrr,
          &fields,  keys};
      auto map = products::render_derived_recipe(context, recipe, {});
      if (!map) {
        std::fprintf(stderr, "render: %s\n", map.error().c_str());
        std::exit(1);
      }
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (i > 0 && ms < best) {  // the first map warms up
        best = ms;
        frame_ms = framed;
        stages = map->timing;
      }
      sha256 = map->sha256;
    }
    std::printf(
        "  %s: frame %.0f ms, request and state %.0f ms (state %.0f), image %.0f ms (data %.0f: base polygons "
        "%.0f, pixels %.0f, raster %.0f, blit %.0f; overlays %.0f), png %.0f ms, write %.0f ms; sha256 %s\n",
        std::string(products::derived_recipe_slug(recipe)).c_str(), frame_ms,
        double(stages.render_ms) - double(stages.render_to_image_ms) - double(stages.png_encode_ms) -
            double(stages.file_write_ms),
        double(stages.render_state_prep_ms), double(stages.render_to_image_ms), double(stages.data_layer_draw_ms),
        double(stages.image_render.polygon_fill_ms), double(stages.image_render.projected_pixel_ms),
        double(stages.image_render.rasterize_ms), double(stages.image_render.raster_blit_ms),
        double(stages.overlay_draw_ms), double(stages.png_encode_ms), double(stages.file_write_ms), sha256.c_str());
    return best;
  };
  const double our_cape = ours(products::DerivedRecipe::Sbcape);
  {
    // The contour fill of sbcape on its own, stage by stage (best total of the runs).
    auto frame =
        products::build_projected_map_frame(lats, lons, projection, f.domain_bounds, double(kWidth) / double(kHeight));
    const auto spec = *products::projected_contour_fill_spec(products::DerivedRecipe::Sbcape);
    auto field = products::derived_map_field(products::DerivedRecipe::Sbcape, "J/kg", grid,
                                             *fields[products::DerivedOutput::SbcapeJkg]);
    if (!frame || !field) std::exit(1);
    const render::ProjectedGrid pgrid{frame->x, frame->y, bench::hrrr_nx, bench::hrrr_ny};
    contour::ProjectedContourFill best;
    best.total_ms = ~0ull;
    for (int i = 0; i <= kRepeats; ++i) {
      auto fill = contour::build_projected_contour_fill(*field, pgrid, spec.scale, spec.contour_levels, spec.line_color,
                                                        spec.line_width);
      if (!fill) std::exit(1);
      if (i > 0 && fill->total_ms < best.total_ms) best = std::move(*fill);
    }
    std::printf(
        "  sbcape contour fill: %llu ms (grid %llu, field %llu, bands %llu, polygons %llu, isolines %llu, lines "
        "%llu): %zu polygons of %zu points, %zu line segments\n",
        (unsigned long long)best.total_ms, (unsigned long long)best.grid_ms, (unsigned long long)best.field_ms,
        (unsigned long long)best.bands_ms, (unsigned long long)best.polygons_ms, (unsigned long long)best.isolines_ms,
        (unsigned long long)best.lines_ms, best.polygon_fills.size(), best.polygon_fills.points.size(),
        best.line_overlays.size());
  }
  const double our_vpd = ours(products::DerivedRecipe::Vpd2m);
  if (ours_only) {
    std::printf("bench derived_recipe_sbcape_1thread: %.1f ms\nbench derived_recipe_vpd_2m_1thread: %.1f ms\n",
                our_cape, our_vpd);
    done(dir);
    return 0;
  }

  const fs::path raw = dir / "fields.f32";
  {
    std::ofstream out(raw, std::ios::binary);
    auto put = [&](const std::vector<float>& v) { out.write(reinterpret_cast<const char*>(v.data()), v.size() * 4); };
    put(lats);
    put(lons);
    for (auto o : {products::DerivedOutput::SbcapeJkg, products::DerivedOutput::Vpd2mHpa}) {
      std::vector<float> v(fields[o]->begin(), fields[o]->end());
      put(v);
    }
  }
  const std::string peer = run_peer_command(fmt::format(
      "OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1 {} {} {} {} {} {} {} {}",
      bench::python_command("bench/products/derived_recipe_matplotlib.py"), bench::shell_quoted(raw.string()),
      bench::hrrr_nx, bench::hrrr_ny, kWidth, kHeight, bench::shell_quoted((dir / "peer.png").string()), kRepeats));
  double their_cape = 0, their_vpd = 0;
  if (std::sscanf(peer.c_str(), "%lf %lf", &their_cape, &their_vpd) != 2) {
    done(dir);
    return bench::peer_did_not_run("derived_recipe", "matplotlib", "derived_recipe_matplotlib.py printed no times");
  }
  auto line = [&](const char* name, double o, double t) {
    std::printf("bench derived_recipe_%s_1thread: %.1f ms; matplotlib_1thread: %.1f ms; ratio %.2f\n", name, o, t,
                t / o);
  };
  line("sbcape", our_cape, their_cape);
  line("vpd_2m", our_vpd, their_vpd);
  done(dir);
  return 0;
}
