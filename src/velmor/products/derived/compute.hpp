#pragma once
// The derived fields of one model hour: the requested recipes are reduced to the intermediate
// computations they need, each runs at most once, and the results land in one record of 31
// optional grids named by their output names (units as suffix). The entraining-CAPE recipes are
// not computed here. Without a pressure-dependent recipe the surface-only computation fills the
// same record from the surface bundle alone.
#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor/calc/grids/derived.hpp"
#include "velmor/calc/grids/severe.hpp"
#include "velmor/products/derived/catalogue.hpp"
#include "velmor/products/gridded/bundle_error.hpp"
#include "velmor/products/gridded/pressure_family.hpp"
#include "velmor/products/gridded/surface_family.hpp"

namespace velmor::products {

// The outputs in table order.
enum class DerivedOutput : std::uint8_t {
  SbcapeJkg,
  SbcinJkg,
  SblclM,
  MlcapeJkg,
  MlcinJkg,
  MucapeJkg,
  MucinJkg,
  DcapeJkg,
  ThetaE2mK,
  Vpd2mHpa,
  DewpointDepression2mC,
  Wetbulb2mC,
  FireWeatherComposite,
  ApparentTemperature2mC,
  HeatIndex2mC,
  WindChill2mC,
  SurfaceU10Ms,
  SurfaceV10Ms,
  LiftedIndexC,
  LapseRate700500Cpkm,
  LapseRate03kmCpkm,
  Shear01kmKt,
  Shear06kmKt,
  Srh01kmM2s2,
  Srh03kmM2s2,
  Ehi01km,
  Ehi03km,
  StpFixed,
  ScpMu03km06kmProxy,
  TemperatureAdvection700mbCph,
  TemperatureAdvection850mbCph,
};

inline constexpr std::size_t kDerivedOutputCount = 31;

// "sbcape_jkg", ..., "temperature_advection_850mb_cph".
std::string_view derived_output_name(DerivedOutput output);

// nx × ny values in the surface grid's cell order, or absent.
struct DerivedComputedFields {
  std::array<std::optional<std::vector<double>>, kDerivedOutputCount> grids;

  const std::optional<std::vector<double>>& operator[](DerivedOutput o) const {
    return grids[static_cast<std::size_t>(o)];
  }
  std::optional<std::vector<double>>& operator[](DerivedOutput o) { return grids[static_cast<std::size_t>(o)]; }
  // The outputs that are set, in table order.
  std::vector<DerivedOutput> present() const;
  bool operator==(const DerivedComputedFields&) const = default;
};

// The kernels the computation calls; the calculations of velmor_calc unless a test wraps them.
struct DerivedKernels {
  std::function<std::expected<calc::CapeCinGrids, calc::CalcError>(std::size_t, std::size_t, const calc::VolumeInputs&,
                                                                   const calc::SurfaceInputs&, std::string_view)>
      cape_cin;
  std::function<std::expected<calc::Grid, calc::CalcError>(std::size_t, std::size_t, const calc::VolumeInputs&,
                                                           const calc::SurfaceInputs&)>
      dcape, lifted_index, lapse_rate_0_3km;
  std::function<std::expected<calc::Grid, calc::CalcError>(std::size_t, std::size_t, const calc::VolumeInputs&)>
      lapse_rate_700_500;
  std::function<std::expected<calc::SurfaceThermoFields, calc::CalcError>(std::size_t, std::size_t,
                                                                          const calc::SurfaceInputs&)>
      surface_thermo;
  std::function<std::expected<calc::Grid, calc::CalcError>(const calc::WindVolumeInputs&)> shear_0_1km, shear_0_6km;
  std::function<std::expected<calc::Grid, calc::CalcError>(const calc::WindVolumeInputs&, calc::Field)> srh_0_1km,
      srh_0_3km;
  std::function<std::expected<calc::Grid, calc::CalcError>(std::size_t, std::size_t, calc::Field, calc::Field)> ehi;
  std::function<std::expected<calc::Grid, calc::CalcError>(const calc::StpFixedInputs&)> stp_fixed;
  std::function<std::expected<calc::Grid, calc::CalcError>(const calc::ScpEffectiveInputs&)> scp_effective;
  std::function<std::expected<calc::Grid, calc::CalcError>(const calc::AdvectionInputs&)> temperature_advection;
  std::function<std::expected<std::pair<double, double>, calc::CalcError>(const SurfaceFields&)> grid_spacing;
};

// The calculations of velmor_calc.
const DerivedKernels& default_derived_kernels();

struct DerivedComputeOptions {
  // The mean spacing (dx, dy, metres) of the whole surface grid, for a lane that computes on a
  // crop of a projected grid: the advection of the crop then equals that of the shared fields.
  std::optional<std::pair<double, double>> grid_spacing_m;
  // Null: default_derived_kernels().
  const DerivedKernels* kernels = nullptr;
};

// The record of the recipes' outputs, or the first failure (no partial record).
std::expected<DerivedComputedFields, BundleError> compute_derived_fields(const SurfaceFields& surface,
                                                                         const PressureFields& pressure,
                                                                         std::span<const DerivedRecipe> recipes,
                                                                         const DerivedComputeOptions& options = {});

// The 2 m outputs from the surface bundle alone; a pressure-dependent recipe is refused with
// "surface-only derived compute received a pressure-dependent recipe".
std::expected<DerivedComputedFields, BundleError> compute_surface_derived_fields(
    const SurfaceFields& surface, std::span<const DerivedRecipe> recipes, const DerivedComputeOptions& options = {});

}  // namespace velmor::products
