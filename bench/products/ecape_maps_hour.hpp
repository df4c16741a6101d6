#pragma once
// An HRRR-like hour for the ecape_maps benchmark and its pictures: a regular grid of `step`
// degrees with 40 isobaric levels (1000 to 25 hPa), ground rising to 1500 m in the west, a warm
// moist boundary layer under a 6.5 K/km lapse rate whose warmth and moisture vary over the
// grid, and a wind that veers and strengthens with height. The three native CAPE grids are the
// parcel CAPE of the same columns, standing in for the model's own.
#include <cmath>
#include <cstddef>
#include <vector>

#include "velmor/calc/grids/severe.hpp"
#include "velmor/products/gridded/heavy_volume.hpp"

namespace velmor::bench {

struct EcapeMapsHour {
  products::SurfaceFields surface;
  products::PressureFields pressure;

  EcapeMapsHour(std::size_t nx, std::size_t ny, double lat_north, double lon_west, double step) {
    const std::size_t n = nx * ny;
    surface.nx = nx;
    surface.ny = ny;
    surface.projection = core::LatitudeLongitudeProjection{};
    for (auto* f : {&surface.lat, &surface.lon, &surface.psfc_pa, &surface.orog_m, &surface.t2_k, &surface.q2_kgkg,
                    &surface.u10_ms, &surface.v10_ms})
      f->resize(n);
    std::vector<double> ground(n), warm(n), moist(n), windy(n);
    for (std::size_t j = 0; j < ny; ++j) {
      for (std::size_t i = 0; i < nx; ++i) {
        const std::size_t c = j * nx + i;
        const double x = double(i) / double(nx), y = double(j) / double(ny);
        surface.lat[c] = lat_north - step * double(j);
        surface.lon[c] = lon_west + step * double(i);
        ground[c] = 1500.0 * (1.0 - x) * (1.0 - x);
        warm[c] = 294.0 + 10.0 * y + 3.0 * std::sin(7.0 * x + 2.0 * y);
        moist[c] = 0.007 + 0.010 * (0.5 + 0.5 * std::cos(5.0 * x - 3.0 * y)) * (0.4 + 0.6 * y);
        windy[c] = 0.5 + 0.9 * (0.5 + 0.5 * std::sin(4.0 * y + 3.0 * x));
      }
    }
    const auto temperature = [](double t0, double z) { return t0 - 0.0065 * std::min(z, 12000.0); };
    const auto pressure_at = [&](double t0, double z) {
      // Hypsometric pressure of the lapse-rate atmosphere above 1013.25 hPa at sea level.
      const double zt = std::min(z, 12000.0);
      double p = 101325.0 * std::pow(1.0 - 0.0065 * zt / t0, 9.80665 / (287.04 * 0.0065));
      if (z > 12000.0) p *= std::exp(-9.80665 * (z - 12000.0) / (287.04 * temperature(t0, 12000.0)));
      return p;
    };
    const auto height_at = [&](double t0, double p) {
      double lo = -1000.0, hi = 40000.0;
      for (int k = 0; k < 60; ++k) {
        const double mid = 0.5 * (lo + hi);
        (pressure_at(t0, mid) > p ? lo : hi) = mid;
      }
      return 0.5 * (lo + hi);
    };
    for (std::size_t c = 0; c < n; ++c) {
      surface.orog_m[c] = ground[c];
      surface.psfc_pa[c] = pressure_at(warm[c], ground[c]);
      surface.t2_k[c] = temperature(warm[c], ground[c] + 2.0);
      surface.q2_kgkg[c] = moist[c];
      surface.u10_ms[c] = 3.0 * windy[c];
      surface.v10_ms[c] = 7.0 * windy[c];
    }
    for (int k = 0; k < 40; ++k) {
      const double hpa = 1000.0 - 25.0 * k;
      pressure.pressure_levels_hpa.push_back(hpa);
      for (std::size_t c = 0; c < n; ++c) {
        const double z = height_at(warm[c], hpa * 100.0);
        const double above = std::max(z - ground[c], 0.0);
        pressure.gh_m_3d.push_back(z);
        pressure.temperature_c_3d.push_back(temperature(warm[c], z) - 273.15);
        pressure.qvapor_kgkg_3d.push_back(std::max(moist[c] * std::exp(-above / 2200.0), 1e-6));
        pressure.u_ms_3d.push_back(windy[c] * (3.0 + 0.0035 * above));
        pressure.v_ms_3d.push_back(windy[c] * (7.0 * std::exp(-above / 2500.0) - 1.0));
      }
    }
  }

  // The parcel CAPE of the columns as the model's native CAPE grids.
  void add_native_cape() {
    auto h = products::height_agl_volume(surface, pressure, false);
    const calc::VolumeInputs vol{h->pressure_levels_pa,
                                 pressure.temperature_c_3d,
                                 pressure.qvapor_kgkg_3d,
                                 h->height_agl_m_3d,
                                 pressure.u_ms_3d,
                                 pressure.v_ms_3d,
                                 h->vol_nz};
    const calc::SurfaceInputs sfc{surface.psfc_pa, surface.t2_k, surface.q2_kgkg, surface.u10_ms, surface.v10_ms};
    surface.sbcape_jkg = calc::compute_cape_cin(surface.nx, surface.ny, vol, sfc, "sb", std::nullopt)->cape_jkg;
    surface.mlcape_jkg = calc::compute_cape_cin(surface.nx, surface.ny, vol, sfc, "ml", std::nullopt)->cape_jkg;
    surface.mucape_jkg = calc::compute_cape_cin(surface.nx, surface.ny, vol, sfc, "mu", std::nullopt)->cape_jkg;
  }
};

}  // namespace velmor::bench
