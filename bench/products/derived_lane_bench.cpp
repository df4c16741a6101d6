// The derived lane of one domain-hour at 1100 x 850 over conus: the 29 non-ECAPE recipes of a
// loaded 1799 x 1059 HRRR-like hour (19 pressure levels, 1000 to 100 hPa) on one render worker, as the peer draws
// on one core (VELMOR_RENDER_THREADS set beforehand still chooses another count, which the lines then name). The
// shared preparation (the canonical fields computed once on the whole grid) is timed apart;
// the lane then crops them to the domain and draws every map. Against matplotlib in the same
// run, drawing the same 29 fields in turn on the same Lambert plane (pyproj; cartopy is not
// installed here) with pcolormesh, colour bar and title, one core.
//   bench derived_lane_prepare: MS ms (29 recipes' fields on the whole grid)
//   bench derived_lane_maps: OURS maps/s; matplotlib: THEIRS maps/s; ratio R
// R above 1 means we are faster. The hour's 10 m winds are earth-relative; the lane runs a second
// time on the same hour with HRRR's own grid-relative winds (turned to east and north by the
// shared preparation), against the same peer figure, and the map with barbs is named apart
// (its own time in the quicker pass):
//   bench derived_lane_maps_grid_winds: OURS maps/s; matplotlib: THEIRS maps/s; ratio R
//   bench derived_lane_theta_e_2m_10m_winds[_grid_winds]: MS ms (the one map)
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../render/hrrr_grid.hpp"
#include "../render/peer_command.hpp"
#include "velmor/products/derived/batch.hpp"
#include "velmor/products/derived/render.hpp"

using namespace velmor;
using namespace velmor::products;
namespace fs = std::filesystem;

namespace {

double gauss(double lat, double lon, double lat0, double lon0, double s) {
  const double a = (lat - lat0) / s, b = (lon - lon0) / (1.3 * s);
  return std::exp(-0.5 * (a * a + b * b));
}

PlannedBundle planned(BundleKind kind, const std::string& product) {
  PlannedBundle b;
  b.key = PlannedBundleKey{core::ModelId::Hrrr, {"20240501", 18}, 3, core::SourceId::Aws, kind, product};
  b.product = product;
  b.kind = b.planned_kind = kind;
  b.requesters.insert(BundleRequester{kind, std::nullopt, product, {}});
  return b;
}

// A warm, moist south-east under a veering wind, a dry south-west, cooler north.
// With `grid_relative_winds` the 10 m winds are read as along the grid's axes, as HRRR files carry them.
LoadedBundles hrrr_like_hour(const std::vector<float>& lats, const std::vector<float>& lons,
                             bool grid_relative_winds = false) {
  const std::size_t n = lats.size();
  SurfaceFields s;
  s.nx = bench::hrrr_nx;
  s.ny = bench::hrrr_ny;
  s.projection = core::LambertConformalProjection{38.5, 38.5, -97.5};
  s.grid_relative_winds = grid_relative_winds;
  s.lat.assign(lats.begin(), lats.end());
  s.lon.assign(lons.begin(), lons.end());
  std::vector<double> moist(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double lat = lats[k], lon = lons[k];
    moist[k] = gauss(lat, lon, 32.0, -92.0, 6.0);
    const double warm = 1.0 - (lat - 25.0) / 30.0;
    s.psfc_pa.push_back(101000.0 - 800.0 * gauss(lat, lon, 40.0, -108.0, 5.0));
    s.orog_m.push_back(1500.0 * gauss(lat, lon, 40.0, -108.0, 5.0));
    s.t2_k.push_back(280.0 + 22.0 * warm + 2.0 * std::sin(lon * 0.3));
    s.q2_kgkg.push_back(0.003 + 0.014 * moist[k]);
    s.u10_ms.push_back(3.0 + 4.0 * std::sin(lat * 0.2));
    s.v10_ms.push_back(2.0 + 6.0 * moist[k]);
  }
  PressureFields p;
  for (int i = 0; i < 19; ++i) p.pressure_levels_hpa.push_back(1000.0 - 50.0 * i);
  for (double mb : p.pressure_levels_hpa) {
    const double z = 44330.0 * (1.0 - std::pow(mb / 1013.25, 0.1903));
    for (std::size_t k = 0; k < n; ++k) {
      const double warm = 1.0 - (lats[k] - 25.0) / 30.0;
      p.gh_m_3d.push_back(z + 40.0 * warm);
      p.temperature_c_3d.push_back(8.0 + 20.0 * warm - 0.0068 * z);
      p.qvapor_kgkg_3d.push_back(std::max((0.004 + 0.012 * moist[k]) * std::exp(-z / 2500.0), 1e-6));
      p.u_ms_3d.push_back(3.0 + 0.004 * z + 2.0 * moist[k]);
      p.v_ms_3d.push_back((2.0 + 8.0 * moist[k]) * std::exp(-z / 3000.0));
    }
  }
  LoadedBundles loaded;
  loaded.model = core::ModelId::Hrrr;
  loaded.cycle = {"20240501", 18};
  loaded.source = core::SourceId::Aws;
  loaded.forecast_hour = 3;
  for (auto [kind, product] :
       {std::pair{BundleKind::SurfaceAnalysis, "sfc"}, std::pair{BundleKind::PressureAnalysis, "prs"}}) {
    const PlannedBundle b = planned(kind, product);
    loaded.plan.bundles.push_back(b);
    FetchedBundle f;
    f.fetch_key = fetch_key_of(b.key);
    f.fetch_request.request = core::ModelRunRequest{core::ModelId::Hrrr, {"20240501", 18}, 3, product};
    f.fetched.bytes = {1, 2, 3};
    f.bytes = core::StorageBuffer::copy_of(f.fetched.bytes);
    loaded.fetched.emplace(f.fetch_key, std::move(f));
    if (kind == BundleKind::SurfaceAnalysis) {
      loaded.surface_bundles[b.key].fields = std::move(s);
    } else {
      loaded.pressure_bundles[b.key].fields = std::move(p);
    }
  }
  return loaded;
}

}  // namespace

int main() {
  // The peer draws on one core: so does the lane, unless the caller asked for more.
  setenv("VELMOR_RENDER_THREADS", "1", 0);
  std::vector<float> lats, lons;
  bench::hrrr_points(lats, lons);
  const LoadedBundles loaded = hrrr_like_hour(lats, lons);
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_bench_derived_lane_{}", ::getpid());
  fs::create_directories(dir);

  std::vector<DerivedRecipe> recipes;
  std::vector<std::string> slugs;
  for (DerivedRecipe r : all_derived_recipes()) {
    if (derived_recipe_row(r).is_ecape) continue;
    recipes.push_back(r);
    slugs.emplace_back(derived_recipe_slug(r));
  }
  DerivedBatchFields f;
  f.model = core::ModelId::Hrrr;
  f.date_yyyymmdd = "20240501";
  f.cycle_hour = 18;
  f.forecast_hour = 3;
  f.domain_slug = "conus";
  f.domain_bounds = render::GeoBounds{-127.0, -66.0, 23.0, 51.0};
  f.recipe_slugs = slugs;
  f.out_dir = dir;
  f.use_cache = false;
  const DerivedBatchRequest request = *DerivedBatchRequest::make(f);

  const auto t0 = std::chrono::steady_clock::now();
  auto shared = prepare_derived_shared(request, recipes, loaded);
  const double prepare_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!shared || !*shared) {
    std::fprintf(stderr, "prepare: %s\n", shared ? "nothing to prepare" : shared.error().message().c_str());
    return 1;
  }
  // The quicker of two passes over `hour` with its shared fields, and the barb map's own time in it.
  struct Pass {
    double ms = 1e300, wind_map_ms = 0;
  };
  const std::string wind_map(derived_recipe_slug(DerivedRecipe::ThetaE2m10mWinds));
  const auto time_lane = [&](const LoadedBundles& hour, const SharedDerivedInputs* state) -> std::optional<Pass> {
    Pass best;
    for (int i = 0; i < 2; ++i) {
      const auto t1 = std::chrono::steady_clock::now();
      auto report = run_derived_batch(request, recipes, hour, state);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
      if (!report) {
        std::fprintf(stderr, "lane: %s\n", report.error().c_str());
        return std::nullopt;
      }
      if (report->recipes.size() != recipes.size()) {
        std::fprintf(stderr, "lane drew %zu of %zu maps\n", report->recipes.size(), recipes.size());
        return std::nullopt;
      }
      if (ms < best.ms) {
        best.ms = ms;
        for (const RenderedRecipe& r : report->recipes)
          if (r.recipe_slug == wind_map) best.wind_map_ms = double(r.timing.total_ms);
      }
    }
    return best;
  };
  const auto earth = time_lane(loaded, &**shared);
  if (!earth) return 1;
  const double best_ms = earth->ms;
  std::optional<Pass> grid;
  {
    const LoadedBundles grid_hour = hrrr_like_hour(lats, lons, true);
    auto grid_shared = prepare_derived_shared(request, recipes, grid_hour);
    if (!grid_shared || !*grid_shared) {
      std::fprintf(stderr, "prepare: %s\n", grid_shared ? "nothing to prepare" : grid_shared.error().message().c_str());
      return 1;
    }
    grid = time_lane(grid_hour, &**grid_shared);
    if (!grid) return 1;
  }
  const std::size_t threads = derived_render_thread_count(recipes.size());
  const double ours = double(recipes.size()) / (best_ms / 1000.0);
  const double grid_ours = double(recipes.size()) / (grid->ms / 1000.0);
  std::printf("bench derived_lane_prepare: %.0f ms (%zu recipes' fields on the whole grid)\n", prepare_ms,
              recipes.size());

  const fs::path raw = dir / "fields.f32";
  {
    std::ofstream out(raw, std::ios::binary);
    auto put = [&](const std::vector<float>& v) { out.write(reinterpret_cast<const char*>(v.data()), v.size() * 4); };
    put(lats);
    put(lons);
    const DerivedComputedFields& fields = (*shared)->fields;
    std::size_t written = 0;
    for (std::size_t o = 0; o < kDerivedOutputCount && written < recipes.size(); ++o) {
      if (!fields.grids[o]) continue;
      std::vector<float> v(fields.grids[o]->begin(), fields.grids[o]->end());
      put(v);
      ++written;
    }
    while (written++ < recipes.size()) put(lats);  // fewer outputs than maps: draw a stand-in
  }
  const std::string peer = run_peer_command(
      fmt::format("{} {} {} {} {} {} {} {}", bench::python_command("bench/products/derived_lane_matplotlib.py"),
                  bench::shell_quoted(raw.string()), bench::hrrr_nx, bench::hrrr_ny, recipes.size(), f.width, f.height,
                  bench::shell_quoted((dir / "peer.png").string())));
  double their_ms = 0;
  if (std::sscanf(peer.c_str(), "%lf", &their_ms) != 1 || !(their_ms > 0)) {
    fs::remove_all(dir);
    return bench::peer_did_not_run("derived_lane_maps", "matplotlib", "derived_lane_matplotlib.py printed no time");
  }
  const double theirs = double(recipes.size()) / (their_ms / 1000.0);
  std::printf(
      "bench derived_lane_maps: %.2f maps/s (%.0f ms, %zu thread(s)); matplotlib: %.2f maps/s (%.0f ms, 1 thread); "
      "ratio %.2f\n",
      ours, best_ms, threads, theirs, their_ms, ours / theirs);
  std::printf(
      "bench derived_lane_maps_grid_winds: %.2f maps/s (%.0f ms, %zu thread(s)); matplotlib: %.2f maps/s (%.0f ms, 1 "
      "thread); ratio %.2f\n",
      grid_ours, grid->ms, threads, theirs, their_ms, grid_ours / theirs);
  std::printf("bench derived_lane_%s: %.0f ms (the one map)\n", wind_map.c_str(), earth->wind_map_ms);
  std::printf("bench derived_lane_%s_grid_winds: %.0f ms (the one map)\n", wind_map.c_str(), grid->wind_map_ms);
  fs::remove_all(dir);
  return 0;
}
