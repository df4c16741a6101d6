/*
 * Settles which grid cells a heavy run covers, then turns the surface, pressure and height bundles
 * into the list of ECAPE fields. The frame overload of prepare_heavy_domain finds a crop outcome
 * and hands it to the other overload, which counts cells, applies the limit and only then cuts the
 * bundles. compute_heavy_ecape_fields expects bundles that already match that domain. It runs the
 * parcels first, since the composites and ratios are built from their grids, and blanks failed
 * columns last. Errors travel back as BundleError values, and no state is shared between calls.
 */
#include "velmor/products/ecape/heavy_compute.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "velmor/calc/grids/gridded.hpp"
#include "velmor/calc/grids/severe.hpp"
#include "velmor/calc/wind.hpp"
#include "velmor/core/env.hpp"

namespace velmor::products {
namespace {

using K = render::SevereMapKind;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Wraps a calculation's error so that the field compute can return it unchanged in meaning from
// any of its steps.
std::unexpected<BundleError> calc_error(calc::CalcError e) { return std::unexpected(BundleError::calc(std::move(e))); }

}  // namespace

std::uint64_t max_heavy_cells_from_env() {
  const auto v = core::env_u64("VELMOR_MAX_HEAVY_CELLS", core::EnvTrim::No);
  // A limit of 0 would refuse every domain that has cells, so it counts as unset.
  return v && *v != 0 ? *v : kDefaultMaxHeavyCells;
}

std::expected<HeavyComputeDomain, BundleError> prepare_heavy_domain(const SurfaceFields& surface,
                                                                    const PressureFields& pressure,
                                                                    const render::ProjectedMap& frame,
                                                                    std::string_view domain, std::uint64_t pad_cells,
                                                                    bool allow_large) {
  const auto start = std::chrono::steady_clock::now();
  auto outcome = projected_crop_window(surface.nx, surface.ny, frame.x, frame.y, frame.extent, pad_cells);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  auto d = prepare_heavy_domain(surface, pressure, *outcome, domain, allow_large);
  // Overwrites the time set by the inner call, which starts its clock later, so that crop_ms also
  // covers the search for the window.
  if (d) d->crop_ms = core::elapsed_ms(start);
  return d;
}

std::expected<HeavyComputeDomain, BundleError> prepare_heavy_domain(const SurfaceFields& surface,
                                                                    const PressureFields& pressure,
                                                                    const CropOutcome& outcome, std::string_view domain,
                                                                    bool allow_large) {
  const auto start = std::chrono::steady_clock::now();
  // Must come before the window lookup: an empty outcome also yields a null window there and would
  // be counted as the whole grid.
  if (std::holds_alternative<CropEmpty>(outcome))
    return std::unexpected(BundleError::message("requested projected crop produced an empty heavy-compute domain"));

  HeavyComputeDomain d;
  d.full_cells = surface.nx * surface.ny;
  d.levels = pressure.pressure_levels_hpa.size();
  const CropWindow* window = std::get_if<CropWindow>(&outcome);
  // A null window stands for the whole grid. A window of 300 by 200 cells on a 1000 by 800 grid
  // gives 60,000 cells here, while full_cells stays 800,000.
  d.cells = window ? window->width() * window->height() : d.full_cells;
  // The limit is tested before the volumes are cut, so a refused domain costs no copy. With the
  // default limit, 1,500,000 cells pass and 1,500,001 are refused. Levels appear in the message
  // but do not count towards the limit.
  if (!allow_large) {
    const std::uint64_t limit = max_heavy_cells_from_env();
    if (d.cells > limit)
      return std::unexpected(BundleError::message(
          fmt::format("Refusing heavy ECAPE/severe compute on {} cells \u00d7 {} levels for domain {}. Use a smaller "
                      "region or pass --allow-large-heavy-domain.",
                      d.cells, d.levels, domain)));
  }
  // For the whole grid crop stays empty, which tells the caller to go on using its own bundles.
  if (window) {
    auto crop = crop_heavy_volume(surface, pressure, outcome);
    if (!crop) return std::unexpected(std::move(crop.error()));
    d.cropped = crop->has_value();
    d.crop = std::move(*crop);
  }
  d.crop_ms = core::elapsed_ms(start);
  return d;
}

// The floor of 100 keeps tiny or zero denominators from producing huge ratios: 900 over 1200 gives
// 0.75, while 40 over 60 gives NaN. A NaN in either input also ends as NaN.
std::vector<double> ecape_cape_ratio(std::span<const double> numerator, std::span<const double> denominator) {
  const std::size_t n = std::min(numerator.size(), denominator.size());
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = numerator[i], b = denominator[i];
    out[i] = std::isfinite(a) && std::isfinite(b) && b >= 100.0 ? a / b : kNaN;
  }
  return out;
}

// The name is left unset, so the renderer's lookup identifies the field by its kind.
ComputedField new_computed_field(render::SevereMapKind kind, std::string_view units, std::vector<double> values) {
  ComputedField f;
  f.units = std::string(units);
  f.values = std::move(values);
  f.kind = kind;
  return f;
}

std::expected<std::vector<ComputedField>, BundleError> compute_heavy_ecape_fields(const SurfaceFields& surface,
                                                                                  const PressureFields& pressure,
                                                                                  const HeightAglVolume& height) {
  const std::size_t nx = height.nx, ny = height.ny, nz = height.vol_nz;
  // Pressure is the full 3D block when the height volume carries one, otherwise the list of
  // levels. These are views, so the bundles must outlive the calculations below.
  const calc::VolumeInputs volume{
      height.pressure_3d_pa ? std::span<const double>(*height.pressure_3d_pa) : height.pressure_levels_pa,
      pressure.temperature_c_3d,
      pressure.qvapor_kgkg_3d,
      height.height_agl_m_3d,
      pressure.u_ms_3d,
      pressure.v_ms_3d,
      nz};
  const calc::SurfaceInputs sfc{surface.psfc_pa, surface.t2_k, surface.q2_kgkg, surface.u10_ms, surface.v10_ms};
  calc::EcapeVolumeOptions options;
  options.storm_motion_type = "right_moving";
  // Every length is checked here, before any column runs.
  auto ecape = calc::check_and_run_ecape_volume(nx, ny, volume, sfc, options);
  if (!ecape) return calc_error(std::move(ecape.error()));
  const calc::wind::EcapeParcelGrids& sb = ecape->surface_based;
  const calc::wind::EcapeParcelGrids& ml = ecape->mixed_layer;
  const calc::wind::EcapeParcelGrids& mu = ecape->most_unstable;

  // Uses the same pressure view and surface pressure as the parcel run, so the wind layers and the
  // parcels refer to the same ground.
  const calc::wind::SrhShearGrids kin =
      calc::wind::srh_and_shear_grid(pressure.u_ms_3d, pressure.v_ms_3d, height.height_agl_m_3d, nx, ny, nz,
                                     calc::WindGround{volume.pressure_pa, surface.psfc_pa});
  // The inputs differ by composite: SCP takes the most-unstable ECAPE with 0-3 km helicity and 0-6
  // km shear, EHI the surface-based ECAPE with 0-1 km helicity.
  auto scp_ehi = calc::compute_scp_and_ehi(
      {mu.ecape, kin.srh_0_3km_m2s2, kin.shear_0_6km_ms, sb.ecape, kin.srh_0_1km_m2s2, nx, ny});
  if (!scp_ehi) return calc_error(std::move(scp_ehi.error()));
  // Same surface-based ECAPE as the EHI above; only the helicity layer changes.
  auto ehi03 = calc::compute_ehi(nx, ny, sb.ecape, kin.srh_0_3km_m2s2);
  if (!ehi03) return calc_error(std::move(ehi03.error()));
  // Run for its LCL height alone. The ECAPE and CIN that go into STP come from the mixed-layer
  // parcel of the ECAPE run.
  auto ml_parcel = calc::compute_cape_cin(nx, ny, volume, sfc, "ml", std::nullopt);
  if (!ml_parcel) return calc_error(std::move(ml_parcel.error()));
  auto stp = calc::compute_stp_effective(
      {ml.ecape, ml.cin, ml_parcel->lcl_height_m, kin.srh_0_1km_m2s2, kin.shear_0_6km_ms, nx, ny});
  if (!stp) return calc_error(std::move(stp.error()));

  std::vector<ComputedField> out;
  // Room for the 13 fixed fields and up to three native ratios.
  out.reserve(16);
  // The first three entries must stay surface-based, mixed-layer, most-unstable, because the
  // native ratios below read them by index. The parcel grids are copied, not moved, since the
  // ratios still need them.
  out.push_back(new_computed_field(K::SbEcape, "J/kg", sb.ecape));
  out.push_back(new_computed_field(K::MlEcape, "J/kg", ml.ecape));
  out.push_back(new_computed_field(K::MuEcape, "J/kg", mu.ecape));
  out.push_back(new_computed_field(K::SbEcapeDerivedCapeRatio, "ratio", ecape_cape_ratio(sb.ecape, sb.cape)));
  out.push_back(new_computed_field(K::MlEcapeDerivedCapeRatio, "ratio", ecape_cape_ratio(ml.ecape, ml.cape)));
  out.push_back(new_computed_field(K::MuEcapeDerivedCapeRatio, "ratio", ecape_cape_ratio(mu.ecape, mu.cape)));
  out.push_back(new_computed_field(K::SbNcape, "J/kg", sb.ncape));
  out.push_back(new_computed_field(K::SbEcin, "J/kg", sb.cin));
  out.push_back(new_computed_field(K::MlEcin, "J/kg", ml.cin));
  out.push_back(new_computed_field(K::EcapeScpExp, "dimensionless", std::move(scp_ehi->scp)));
  out.push_back(new_computed_field(K::EcapeEhi01KmExp, "dimensionless", std::move(scp_ehi->ehi)));
  out.push_back(new_computed_field(K::EcapeEhi03KmExp, "dimensionless", std::move(*ehi03)));
  out.push_back(new_computed_field(K::EcapeStpExp, "dimensionless", std::move(*stp)));
  const std::pair<const std::optional<std::vector<double>>*, K> native[] = {
      {&surface.sbcape_jkg, K::SbEcapeNativeCapeRatio},
      {&surface.mlcape_jkg, K::MlEcapeNativeCapeRatio},
      {&surface.mucape_jkg, K::MuEcapeNativeCapeRatio}};
  // Index k pairs out[k] with the native CAPE of the same parcel kind. A grid the bundle lacks
  // adds no entry, so the list holds 13 to 16 fields.
  for (std::size_t k = 0; k < 3; ++k) {
    if (*native[k].first) {
      out.push_back(new_computed_field(native[k].second, "ratio", ecape_cape_ratio(out[k].values, **native[k].first)));
    }
  }

  // The composites clamp their terms at zero, which would turn a failed column's NaN into a
  // calm 0; a column that failed any parcel kind is therefore blanked in every field.
  const std::size_t cells = nx * ny;
  // One failed kind is enough: a column that failed just for the most-unstable parcel also loses
  // its surface-based values.
  for (std::size_t c = 0; c < cells; ++c) {
    if (!sb.failed[c] && !ml.failed[c] && !mu.failed[c]) continue;
    for (ComputedField& f : out) {
      // A ratio list is as long as its shorter input, so it may end before the last cell.
      if (c < f.values.size()) f.values[c] = kNaN;
    }
  }
  return out;
}

}  // namespace velmor::products
