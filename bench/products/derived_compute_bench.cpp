// The 29 derived recipes of the column compute (every recipe but the entraining-CAPE ones) on a
// 600 x 400 x 40 cut of an HRRR-like hour, all cores: one compute_derived_fields call, timed,
// as columns per second and extrapolated to the 1799 x 1059 HRRR grid. The peer is MetPy doing
// only the parcel part of that work per column (dew points, then surface-based, 100 hPa
// mixed-layer and 300 hPa most-unstable CAPE/CIN on the surface-first column), timed on a
// sample of columns on as many processes and scaled; it therefore does less than we do, so the
// ratio is a lower bound. Prints
//   bench derived_compute: OURS columns/s (...); MetPy: THEIRS columns/s (...); ratio R
#include <tbb/global_control.h>

#include <thread>

#include "../calc/model_volume.hpp"
#include "velmor/products/derived/compute.hpp"

namespace {

using namespace velmor;

constexpr std::size_t kNx = 600, kNy = 400, kNz = 40;

struct Hour {
  products::SurfaceFields surface;
  products::PressureFields pressure;
};

// The supercell column of the calculation tests, varied smoothly over the grid as the grid
// benchmarks vary it: ground 0 to 1500 m, warmer or cooler and moister or drier low levels,
// weaker or stronger winds. Levels are stored from the ground up with a pressure per point.
Hour make_hour() {
  const auto& s = bench::column();
  Hour h;
  products::SurfaceFields& sf = h.surface;
  products::PressureFields& pf = h.pressure;
  const std::size_t n2 = kNx * kNy;
  sf.nx = kNx;
  sf.ny = kNy;
  sf.projection = core::LambertConformalProjection{38.5, 38.5, -97.5};
  for (auto* f : {&sf.lat, &sf.lon, &sf.psfc_pa, &sf.orog_m, &sf.t2_k, &sf.q2_kgkg, &sf.u10_ms, &sf.v10_ms}) {
    f->resize(n2);
  }
  for (std::size_t k = 1; k <= kNz; ++k) pf.pressure_levels_hpa.push_back(s.p_hpa[k]);
  pf.pressure_3d_pa.emplace(n2 * kNz);
  for (auto* f : {&pf.temperature_c_3d, &pf.qvapor_kgkg_3d, &pf.u_ms_3d, &pf.v_ms_3d, &pf.gh_m_3d}) {
    f->resize(n2 * kNz);
  }
  for (std::size_t j = 0; j < kNy; ++j) {
    for (std::size_t i = 0; i < kNx; ++i) {
      const std::size_t c = j * kNx + i;
      const double x = static_cast<double>(i) / kNx, y = static_cast<double>(j) / kNy;
      sf.lat[c] = 45.0 - 0.027 * static_cast<double>(j);
      sf.lon[c] = -105.0 + 0.035 * static_cast<double>(i);
      const double ground = 1500.0 * x * x;
      const double warm = 3.0 - 10.0 * y * (0.6 + 0.4 * std::sin(6.0 * x));
      const double moist = 0.2 + 0.9 * (0.5 + 0.5 * std::cos(5.0 * x + 3.0 * y));
      const double windy = 0.4 + 0.8 * (0.5 + 0.5 * std::sin(4.0 * y - 2.0 * x));
      const double pscale = std::exp(-ground / 8400.0);
      sf.orog_m[c] = ground;
      for (std::size_t k = 0; k <= kNz; ++k) {
        const double z = s.z_m[k];
        const double decay = std::exp(-z / 2000.0);
        const double pk = s.p_hpa[k] * pscale;
        const double tk = s.t_c[k] + warm * decay - 0.0065 * ground * decay;
        const double qk = bench::mixing_ratio_for(s.p_hpa[k], s.td_c[k]) * (1.0 - (1.0 - moist) * decay);
        if (k == 0) {
          sf.psfc_pa[c] = pk * 100.0;
          sf.t2_k[c] = tk + 273.15;
          sf.q2_kgkg[c] = qk;
          sf.u10_ms[c] = s.u_ms[k] * windy;
          sf.v10_ms[c] = s.v_ms[k] * windy;
        } else {
          const std::size_t at = c + (k - 1) * n2;
          (*pf.pressure_3d_pa)[at] = pk * 100.0;
          pf.temperature_c_3d[at] = tk;
          pf.qvapor_kgkg_3d[at] = qk;
          pf.gh_m_3d[at] = ground + z;
          pf.u_ms_3d[at] = s.u_ms[k] * windy;
          pf.v_ms_3d[at] = s.v_ms[k] * windy;
        }
      }
    }
  }
  return h;
}

std::vector<products::DerivedRecipe> column_recipes() {
  std::vector<products::DerivedRecipe> out;
  for (products::DerivedRecipe r : products::all_derived_recipes()) {
    if (!products::derived_recipe_row(r).is_ecape) out.push_back(r);
  }
  return out;
}

void write_sample(const Hour& h, const std::filesystem::path& path, std::size_t count) {
  std::ofstream out(path);
  const std::size_t n2 = kNx * kNy;
  for (std::size_t s = 0; s < count; ++s) {
    const std::size_t c = (s * 7919 + 13) % n2;
    out << fmt::format("{} {} {}\n", h.surface.psfc_pa[c], h.surface.t2_k[c] - 273.15, h.surface.q2_kgkg[c]);
    for (std::size_t k = 0; k < kNz; ++k) {
      const std::size_t at = c + k * n2;
      out << fmt::format("{} {} {}\n", (*h.pressure.pressure_3d_pa)[at], h.pressure.temperature_c_3d[at],
                         h.pressure.qvapor_kgkg_3d[at]);
    }
  }
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const Hour hour = make_hour();
  const auto recipes = column_recipes();
  double seconds = 0.0;
  {
    tbb::global_control every(tbb::global_control::max_allowed_parallelism, cores);
    const auto t0 = std::chrono::steady_clock::now();
    const auto fields = products::compute_derived_fields(hour.surface, hour.pressure, recipes);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!fields) {
      std::fprintf(stderr, "derived_compute: %s\n", fields.error().message().c_str());
      return 1;
    }
  }
  const double ours = static_cast<double>(kNx * kNy) / seconds;
  const double hrrr_s = 1799.0 * 1059.0 / ours;

  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_derived_compute_{}", ::getpid());
  fs::create_directories(dir);
  const std::size_t sample = 8 * cores;
  write_sample(hour, dir / "sample.txt", sample);
  const double peer = bench::sample_peer_rate("derived_compute", "bench/calc/cape_grid_peer.py", dir / "sample.txt",
                                              kNz + 1, sample, cores);
  fs::remove_all(dir);
  if (peer <= 0.0) return 1;  // said by sample_peer_rate
  std::printf(
      "bench derived_compute: %.0f columns/s (%zu recipes, 600x400x40, %u threads; 1799x1059 HRRR hour "
      "%.2f s); MetPy: %.3g columns/s (sb+ml+mu CAPE/CIN only, %zu sampled columns, %u processes; HRRR hour "
      "%.0f s); ratio %.0f\n",
      ours, recipes.size(), cores, hrrr_s, peer, sample, cores, 1799.0 * 1059.0 / peer, ours / peer);
  return 0;
}
