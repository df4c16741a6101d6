/*
 * Requested recipes become a set of flags, and the flags decide which kernels run and which grids
 * are filled. The pressure computation works in dependency order: column geometry first, then
 * parcels and thermodynamics, then shear and helicity, then the composites that reread those
 * results, and last the temperature advection. Intermediate grids sit in local optionals, so a
 * later step can tell whether an earlier one ran. Kernel errors are wrapped as bundle errors and
 * end the computation at once. The surface-only entry point shares the grid check and the 2 m step
 * but builds no column.
 */
#include "velmor/products/derived/compute.hpp"

#include <fmt/format.h>

#include "velmor/core/grid_winds.hpp"
#include "velmor/core/try.hpp"
#include "velmor/products/derived/compute_inputs.hpp"
#include "velmor/products/gridded/heavy_volume.hpp"
#include "velmor/products/thermo_native/routes.hpp"

namespace velmor::products {
namespace {

using O = DerivedOutput;
using R = DerivedRecipe;
using Grid = std::vector<double>;

// Indexed by the numeric value of DerivedOutput, so both lists must keep the same order.
// SurfaceU10Ms has value 16 and therefore reads entry 16, "surface_u10_ms". An output added in the
// middle of one list alone would shift the names of those after it.
constexpr std::array<std::string_view, kDerivedOutputCount> kOutputNames{
    "sbcape_jkg",
    "sbcin_jkg",
    "sblcl_m",
    "mlcape_jkg",
    "mlcin_jkg",
    "mucape_jkg",
    "mucin_jkg",
    "dcape_jkg",
    "theta_e_2m_k",
    "vpd_2m_hpa",
    "dewpoint_depression_2m_c",
    "wetbulb_2m_c",
    "fire_weather_composite",
    "apparent_temperature_2m_c",
    "heat_index_2m_c",
    "wind_chill_2m_c",
    "surface_u10_ms",
    "surface_v10_ms",
    "lifted_index_c",
    "lapse_rate_700_500_cpkm",
    "lapse_rate_0_3km_cpkm",
    "shear_01km_kt",
    "shear_06km_kt",
    "srh_01km_m2s2",
    "srh_03km_m2s2",
    "ehi_01km",
    "ehi_03km",
    "stp_fixed",
    "scp_mu_03km_06km_proxy",
    "temperature_advection_700mb_cph",
    "temperature_advection_850mb_cph",
};

// One flag per intermediate computation or composite. Composite flags are set together with the
// flags of their ingredients, which lets the computation test each flag on its own.
struct Needs {
  bool sb = false, ml = false, mu = false, dcape = false, two_metre = false, li = false, lr75 = false, lr03 = false;
  bool shr1 = false, shr6 = false, srh1 = false, srh3 = false, ehi1 = false, ehi3 = false, stp = false, scp = false;
  bool ta700 = false, ta850 = false;
  // The composites are not listed because needs_of also sets their ingredients, and those are.
  // Advection and the 2 m fields need no heights, so they do not force a column.
  bool column() const { return sb || ml || mu || dcape || li || lr75 || lr03 || shr1 || shr6 || srh1 || srh3; }
  // Shear and helicity are left out: they take their pressures separately, so a request for wind
  // recipes alone skips building this volume.
  bool pressure_volume() const { return sb || ml || mu || dcape || li || lr75 || lr03; }
};

// Flags are only ever switched on, so duplicates and the order of the recipes make no difference.
// For example, {Sbcape, StpFixed} gives sb, srh1, shr6 and stp, with the surface-based parcel
// computed once for both.
Needs needs_of(std::span<const DerivedRecipe> recipes) {
  Needs n;
  for (DerivedRecipe r : recipes) {
    switch (r) {
      case R::Sbcape:
      case R::Sbcin:
      case R::Sblcl:
        n.sb = true;
        break;
      case R::Mlcape:
      case R::Mlcin:
        n.ml = true;
        break;
      case R::Mucape:
      case R::Mucin:
        n.mu = true;
        break;
      case R::Dcape:
        n.dcape = true;
        break;
      case R::LiftedIndex:
        n.li = true;
        break;
      case R::LapseRate700500:
        n.lr75 = true;
        break;
      case R::LapseRate03km:
        n.lr03 = true;
        break;
      case R::BulkShear01km:
        n.shr1 = true;
        break;
      case R::BulkShear06km:
        n.shr6 = true;
        break;
      case R::Srh01km:
        n.srh1 = true;
        break;
      case R::Srh03km:
        n.srh3 = true;
        break;
      case R::Ehi01km:
        n.sb = n.srh1 = n.ehi1 = true;
        break;
      case R::Ehi03km:
        n.sb = n.srh3 = n.ehi3 = true;
        break;
      // Ingredients are written to the record too. StpFixed alone yields six grids: SBCAPE, SBCIN,
      // SBLCL, 0-1 km SRH, 0-6 km shear and STP itself.
      case R::StpFixed:
        n.sb = n.srh1 = n.shr6 = n.stp = true;
        break;
      case R::ScpMu03km06kmProxy:
        n.mu = n.srh3 = n.shr6 = n.scp = true;
        break;
      case R::TemperatureAdvection700mb:
        n.ta700 = true;
        break;
      case R::TemperatureAdvection850mb:
        n.ta850 = true;
        break;
      // A recipe that has no case above and is not a 2 m recipe sets no flag and raises no error,
      // so it simply adds no output.
      default:
        if (is_two_metre_recipe(r)) n.two_metre = true;
        break;
    }
  }
  return n;
}

bool has(std::span<const DerivedRecipe> recipes, DerivedRecipe r) {
  return std::find(recipes.begin(), recipes.end(), r) != recipes.end();
}

// Rewraps a kernel's error as a BundleError, so that the VELMOR_TRY macros can return it from
// functions whose error type is BundleError. The value is moved through.
template <class T>
std::expected<T, BundleError> lift(std::expected<T, calc::CalcError> r) {
  if (!r) return std::unexpected(BundleError::calc(std::move(r.error())));
  return std::move(*r);
}

// Runs before anything is sized from the grid. Once it passes, nx and ny are both nonzero, even
// when the recipe list is empty.
std::expected<void, BundleError> check_grid(const SurfaceFields& surface) {
  if (surface.nx == 0 || surface.ny == 0) {
    return std::unexpected(BundleError::core(core::CoreError::invalid_grid_shape(surface.nx, surface.ny)));
  }
  return {};
}

// The initialiser is positional, so its order has to follow the members of calc::SurfaceInputs.
calc::SurfaceInputs surface_inputs(const SurfaceFields& s) {
  return {s.psfc_pa, s.t2_k, s.q2_kgkg, s.u10_ms, s.v10_ms};
}

// The 2 m step shared by both computations: one pass of the surface thermodynamics, each
// requested recipe moving its grid into its field.
std::expected<void, BundleError> fill_two_metre(DerivedComputedFields& out, const SurfaceFields& s,
                                                const calc::SurfaceInputs& in, std::span<const DerivedRecipe> recipes,
                                                const DerivedKernels& k) {
  // One call produces the whole set of thermodynamic grids, whichever of them were asked for. Each
  // is moved out below under a single test, so a recipe listed twice does not move its grid twice.
  VELMOR_TRY(t, lift(k.surface_thermo(s.nx, s.ny, in)));
  // This recipe fills three outputs: theta-e and both wind components.
  if (has(recipes, R::ThetaE2m10mWinds)) {
    out[O::ThetaE2mK] = std::move(t.theta_e_2m_k);
    // East and north, whichever way the grid resolves them.
    out[O::SurfaceU10Ms] = s.u10_ms;
    out[O::SurfaceV10Ms] = s.v10_ms;
    // The rotation needs both components and overwrites them, which is why it works on the copies
    // in the record and leaves the surface bundle as it was. Without the flag or a projection the
    // copied values stay as they are.
    if (s.grid_relative_winds && s.projection)
      core::rotate_grid_winds_to_earth(*s.projection, s.lat, s.lon, *out[O::SurfaceU10Ms], *out[O::SurfaceV10Ms]);
  }
  if (has(recipes, R::Vpd2m)) out[O::Vpd2mHpa] = std::move(t.vpd_2m_hpa);
  if (has(recipes, R::DewpointDepression2m)) out[O::DewpointDepression2mC] = std::move(t.dewpoint_depression_2m_c);
  if (has(recipes, R::Wetbulb2m)) out[O::Wetbulb2mC] = std::move(t.wetbulb_2m_c);
  if (has(recipes, R::FireWeatherComposite)) out[O::FireWeatherComposite] = std::move(t.fire_weather_composite);
  if (has(recipes, R::ApparentTemperature2m)) {
    out[O::ApparentTemperature2mC] = std::move(t.apparent_temperature_2m_c);
  }
  if (has(recipes, R::HeatIndex2m)) out[O::HeatIndex2mC] = std::move(t.heat_index_2m_c);
  if (has(recipes, R::WindChill2m)) out[O::WindChill2mC] = std::move(t.wind_chill_2m_c);
  return {};
}

// Returns a new grid instead of scaling in place, because the caller still needs the m/s values
// afterwards.
Grid to_knots(const Grid& ms) {
  Grid kt(ms.size());
  for (std::size_t i = 0; i < ms.size(); ++i) kt[i] = ms[i] * kMsToKnots;
  return kt;
}

// Level 700 with "u-wind" gives "missing 700 mb u-wind slice in HRRR pressure bundle". When
// several slices are absent, the first one tested is named: temperature, then u, then v.
std::unexpected<BundleError> missing_slice(int level_hpa, std::string_view what) {
  return std::unexpected(
      BundleError::message(fmt::format("missing {} mb {} slice in HRRR pressure bundle", level_hpa, what)));
}

// Advection of one level in degC per hour. The rows are stored north first and the kernel
// differentiates toward increasing row index, so dy goes in negative.
std::expected<Grid, BundleError> advection_at(const SurfaceFields& s, const PressureFields& p, int level_hpa,
                                              std::pair<double, double> spacing, std::span<const double> dx_rows,
                                              const DerivedKernels& k) {
  const std::size_t cells = s.nx * s.ny;
  auto t = pressure_level_slice(p, p.temperature_c_3d, level_hpa, cells);
  if (!t) return missing_slice(level_hpa, "temperature");
  auto u = pressure_level_slice(p, p.u_ms_3d, level_hpa, cells);
  if (!u) return missing_slice(level_hpa, "u-wind");
  auto v = pressure_level_slice(p, p.v_ms_3d, level_hpa, cells);
  if (!v) return missing_slice(level_hpa, "v-wind");
  // With a spacing of (3000, 3000) the kernel gets dx 3000 and dy -3000. An empty dx_rows means
  // there is no per-row spacing, as for grids whose rows are not parallels.
  const calc::AdvectionInputs in{*t, *u, *v, s.nx, s.ny, spacing.first, -spacing.second, dx_rows};
  VELMOR_TRY(a, lift(k.temperature_advection(in)));
  // Seconds to hours: 0.0005 degC per second becomes 1.8 degC per hour.
  for (double& x : a) x *= 3600.0;
  return a;
}

}  // namespace

// The bounds-checked at() throws std::out_of_range for a value cast from beyond the enum instead
// of reading past the table.
std::string_view derived_output_name(DerivedOutput output) { return kOutputNames.at(static_cast<std::size_t>(output)); }

std::vector<DerivedOutput> DerivedComputedFields::present() const {
  std::vector<DerivedOutput> out;
  for (std::size_t i = 0; i < grids.size(); ++i) {
    if (grids[i]) out.push_back(static_cast<DerivedOutput>(i));
  }
  return out;
}

// Built on the first call and shared by reference from then on; initialisation of a local static
// is thread-safe. The cape_cin entry is a lambda because compute_cape_cin takes one more argument
// than the table's signature has, and it is fixed to nullopt here.
const DerivedKernels& default_derived_kernels() {
  static const DerivedKernels kernels{
      .cape_cin = [](std::size_t nx, std::size_t ny, const calc::VolumeInputs& v, const calc::SurfaceInputs& s,
                     std::string_view kind) { return calc::compute_cape_cin(nx, ny, v, s, kind, std::nullopt); },
      .dcape = calc::compute_dcape,
      .lifted_index = calc::compute_lifted_index,
      .lapse_rate_0_3km = calc::compute_lapse_rate_0_3km,
      .lapse_rate_700_500 = calc::compute_lapse_rate_700_500,
      .surface_thermo = calc::fill_surface_thermo_fields,
      .shear_0_1km = calc::compute_bulk_shear_0_1km,
      .shear_0_6km = calc::compute_bulk_shear_0_6km,
      .srh_0_1km = calc::compute_srh_0_1km,
      .srh_0_3km = calc::compute_srh_0_3km,
      .ehi = calc::compute_ehi,
      .stp_fixed = calc::compute_stp_fixed,
      .scp_effective = calc::compute_scp_effective,
      .temperature_advection = calc::compute_temperature_advection,
      .grid_spacing = mean_grid_spacing,
  };
  return kernels;
}

std::expected<DerivedComputedFields, BundleError> compute_derived_fields(const SurfaceFields& surface,
                                                                         const PressureFields& pressure,
                                                                         std::span<const DerivedRecipe> recipes,
                                                                         const DerivedComputeOptions& options) {
  // A caller's table replaces the default as a whole, with no fallback per entry. Each kernel the
  // recipes reach must be set, since calling an empty std::function throws std::bad_function_call.
  const DerivedKernels& k = options.kernels ? *options.kernels : default_derived_kernels();
  const Needs need = needs_of(recipes);
  VELMOR_TRY_VOID(check_grid(surface));
  const std::size_t nx = surface.nx;
  const std::size_t ny = surface.ny;
  const std::size_t cells = nx * ny;
  DerivedComputedFields out;
  const calc::SurfaceInputs sfc = surface_inputs(surface);

  // These three stay empty unless a column recipe asks for them. The kernel inputs built below
  // borrow from them, so they have to live until the last kernel has run.
  std::optional<VolumeShape> shape;
  std::optional<Grid> pressure_volume;
  std::optional<Grid> height_agl;
  if (need.column()) {
    const std::size_t nz = pressure.pressure_levels_hpa.size();
    // Reported as expected 1, got 0: a column needs at least one level.
    if (nz == 0) return std::unexpected(BundleError::calc(calc::CalcError::length_mismatch("nz", 1, 0)));
    shape = VolumeShape{nx, ny, nz};
    if (need.pressure_volume()) pressure_volume = derived_pressure_volume(pressure, cells);
    // A malformed bundle whose orography or heights stop short of the grid would be read past
    // its end by the height step.
    if (!height_inputs_fit(surface, pressure, cells)) {
      return std::unexpected(BundleError::core(core::CoreError::invalid_grid_shape(nx, ny)));
    }
    // Cannot fail here, as shape was set a few lines above; it serves to obtain the pointer the
    // height step reads.
    VELMOR_TRY(s, require_dependency(shape, "volume shape for height_agl"));
    height_agl = height_agl_from_geopotential(surface, pressure, nx, ny, s->nx, s->ny, s->nz);
  }

  std::optional<calc::CapeCinGrids> sb, ml, mu;
  // Runs the one CAPE/CIN kernel for a parcel kind, "sb", "ml" or "mu". The volume record is put
  // together again on each call, which costs little because it holds views and not grids.
  const auto parcel = [&](std::string_view kind) -> std::expected<calc::CapeCinGrids, BundleError> {
    VELMOR_TRY(vol, thermo_volume_inputs(pressure_volume, pressure, height_agl, shape));
    return lift(k.cape_cin(nx, ny, vol, sfc, kind));
  };
  if (need.sb) VELMOR_TRY_ASSIGN(sb, parcel("sb"));
  if (need.ml) VELMOR_TRY_ASSIGN(ml, parcel("ml"));
  if (need.mu) VELMOR_TRY_ASSIGN(mu, parcel("mu"));
  // Copied rather than moved: EHI and STP read the surface-based CAPE again further down, and STP
  // also the LCL height.
  if (sb) {
    out[O::SbcapeJkg] = sb->cape_jkg;
    out[O::SbcinJkg] = sb->cin_jkg;
    out[O::SblclM] = sb->lcl_height_m;
  }
  if (ml) {
    out[O::MlcapeJkg] = ml->cape_jkg;
    out[O::MlcinJkg] = ml->cin_jkg;
  }
  // The CAPE is copied here as well, because the SCP step reads mu again.
  if (mu) {
    out[O::MucapeJkg] = mu->cape_jkg;
    out[O::MucinJkg] = mu->cin_jkg;
  }
  if (need.dcape) {
    VELMOR_TRY(vol, thermo_volume_inputs(pressure_volume, pressure, height_agl, shape));
    VELMOR_TRY_ASSIGN(out[O::DcapeJkg], lift(k.dcape(nx, ny, vol, sfc)));
  }
  if (need.two_metre) VELMOR_TRY_VOID(fill_two_metre(out, surface, sfc, recipes, k));
  if (need.li) {
    VELMOR_TRY(vol, thermo_volume_inputs(pressure_volume, pressure, height_agl, shape));
    VELMOR_TRY_ASSIGN(out[O::LiftedIndexC], lift(k.lifted_index(nx, ny, vol, sfc)));
  }
  if (need.lr75) {
    VELMOR_TRY(vol, thermo_volume_inputs(pressure_volume, pressure, height_agl, shape));
    VELMOR_TRY_ASSIGN(out[O::LapseRate700500Cpkm], lift(k.lapse_rate_700_500(nx, ny, vol)));
  }
  if (need.lr03) {
    VELMOR_TRY(vol, thermo_volume_inputs(pressure_volume, pressure, height_agl, shape));
    VELMOR_TRY_ASSIGN(out[O::LapseRate03kmCpkm], lift(k.lapse_rate_0_3km(nx, ny, vol, sfc)));
  }

  // Held in m/s as the kernels return them. The composites below read shr6, srh1 and srh3 from
  // here, not from the record.
  std::optional<Grid> shr1, shr6, srh1, srh3;
  // The wind columns start above the ground: the bundle's own pressure volume, else its levels.
  std::vector<double> levels_pa;
  // hPa to Pa, so 850 becomes 85000. The vector is declared at function scope so that it is still
  // alive when the wind kernels run.
  for (double hpa : pressure.pressure_levels_hpa) levels_pa.push_back(hpa * 100.0);
  const calc::Field wind_pressure =
      pressure.pressure_3d_pa ? calc::Field(*pressure.pressure_3d_pa) : calc::Field(levels_pa);
  const auto wind_inputs = [&] {
    return wind_volume_inputs(shape, pressure, height_agl, wind_pressure, surface.psfc_pa);
  };
  if (need.shr1) {
    VELMOR_TRY(wind, wind_inputs());
    VELMOR_TRY_ASSIGN(shr1, lift(k.shear_0_1km(wind)));
  }
  if (need.shr6) {
    VELMOR_TRY(wind, wind_inputs());
    VELMOR_TRY_ASSIGN(shr6, lift(k.shear_0_6km(wind)));
  }
  if (need.srh1) {
    VELMOR_TRY(wind, wind_inputs());
    VELMOR_TRY_ASSIGN(srh1, lift(k.srh_0_1km(wind, surface.lat)));
  }
  if (need.srh3) {
    VELMOR_TRY(wind, wind_inputs());
    VELMOR_TRY_ASSIGN(srh3, lift(k.srh_0_3km(wind, surface.lat)));
  }
  // No composite uses the 0-1 km shear, so it is scaled in place and moved out. A later step that
  // needs it in m/s would have to come before this block.
  if (shr1) {
    for (double& x : *shr1) x *= kMsToKnots;
    out[O::Shear01kmKt] = std::move(shr1);
  }
  // Converted into a new grid, because STP and SCP below take shr6 in m/s. Scaling it in place
  // would feed them knots.
  if (shr6) out[O::Shear06kmKt] = to_knots(*shr6);
  if (srh1) out[O::Srh01kmM2s2] = *srh1;
  if (srh3) out[O::Srh03kmM2s2] = *srh3;

  // needs_of has already switched on both ingredients. Should that mapping and this block ever
  // drift apart, require_dependency returns an error naming the absent part instead of
  // dereferencing an empty optional.
  if (need.ehi1) {
    VELMOR_TRY(p, require_dependency(sb, "surface-based CAPE/CIN outputs for EHI 0-1 km"));
    VELMOR_TRY(h, require_dependency(srh1, "0-1 km SRH for EHI 0-1 km"));
    VELMOR_TRY_ASSIGN(out[O::Ehi01km], lift(k.ehi(nx, ny, p->cape_jkg, *h)));
  }
  if (need.ehi3) {
    VELMOR_TRY(p, require_dependency(sb, "surface-based CAPE/CIN outputs for EHI 0-3 km"));
    VELMOR_TRY(h, require_dependency(srh3, "0-3 km SRH for EHI 0-3 km"));
    VELMOR_TRY_ASSIGN(out[O::Ehi03km], lift(k.ehi(nx, ny, p->cape_jkg, *h)));
  }
  if (need.stp) {
    VELMOR_TRY(p, require_dependency(sb, "surface-based CAPE/CIN outputs for STP fixed"));
    VELMOR_TRY(h, require_dependency(srh1, "0-1 km SRH for STP fixed"));
    VELMOR_TRY(s, require_dependency(shr6, "0-6 km shear for STP fixed"));
    // Positional again: CAPE, LCL height, SRH, shear, then the grid size.
    VELMOR_TRY_ASSIGN(out[O::StpFixed], lift(k.stp_fixed({p->cape_jkg, p->lcl_height_m, *h, *s, nx, ny})));
  }
  if (need.scp) {
    VELMOR_TRY(p, require_dependency(mu, "most-unstable CAPE/CIN outputs for SCP proxy"));
    VELMOR_TRY(h, require_dependency(srh3, "0-3 km SRH for SCP proxy"));
    VELMOR_TRY(s, require_dependency(shr6, "0-6 km shear for SCP proxy"));
    // The effective-layer kernel is given fixed layers, 0-3 km SRH and 0-6 km shear, along with
    // the most-unstable CAPE; hence the word proxy in the output name.
    VELMOR_TRY_ASSIGN(out[O::ScpMu03km06kmProxy], lift(k.scp_effective({p->cape_jkg, *h, *s, nx, ny})));
  }

  // The spacing is worked out once and serves both levels. A spacing passed in the options wins,
  // and the coordinates are then not needed for the mean.
  if (need.ta700 || need.ta850) {
    std::pair<double, double> spacing;
    if (options.grid_spacing_m) {
      spacing = *options.grid_spacing_m;
    } else {
      if (surface.lat.size() < cells || surface.lon.size() < cells) {
        return std::unexpected(BundleError::core(core::CoreError::invalid_grid_shape(nx, ny)));
      }
      VELMOR_TRY_ASSIGN(spacing, lift(k.grid_spacing(surface)));
    }
    // Rows along parallels: each row its own east-west spacing.
    std::vector<double> dx_rows;
    // The length test is repeated because the branch with a supplied spacing skips the one above.
    // Coordinates that are too short leave dx_rows empty here and are not an error.
    if (rows_are_parallels(surface) && surface.lat.size() >= cells && surface.lon.size() >= cells) {
      dx_rows = row_grid_spacing(surface);
      for (double& d : dx_rows) {
        // A row without a usable neighbour distance falls back to the mean dx. With a mean of
        // 3000, rows of 3100 and NaN become 3100 and 3000, so no NaN spacing reaches the kernel.
        if (!std::isfinite(d)) d = spacing.first;
      }
    }
    if (need.ta700)
      VELMOR_TRY_ASSIGN(out[O::TemperatureAdvection700mbCph],
                        advection_at(surface, pressure, 700, spacing, dx_rows, k));
    if (need.ta850)
      VELMOR_TRY_ASSIGN(out[O::TemperatureAdvection850mbCph],
                        advection_at(surface, pressure, 850, spacing, dx_rows, k));
  }
  return out;
}

std::expected<DerivedComputedFields, BundleError> compute_surface_derived_fields(const SurfaceFields& surface,
                                                                                 std::span<const DerivedRecipe> recipes,
                                                                                 const DerivedComputeOptions& options) {
  // Tested before the grid, so a pressure-dependent recipe is refused with this message even when
  // the grid is empty too.
  if (derived_recipe_requirements(recipes)) {
    return std::unexpected(BundleError::message("surface-only derived compute received a pressure-dependent recipe"));
  }
  VELMOR_TRY_VOID(check_grid(surface));
  const DerivedKernels& k = options.kernels ? *options.kernels : default_derived_kernels();
  DerivedComputedFields out;
  // Without a 2 m recipe the kernel is not called, and the result is a record with nothing set.
  if (std::any_of(recipes.begin(), recipes.end(), is_two_metre_recipe)) {
    VELMOR_TRY_VOID(fill_two_metre(out, surface, surface_inputs(surface), recipes, k));
  }
  return out;
}

}  // namespace velmor::products
