#pragma once
// The heavy ECAPE compute of one domain-hour: the grid cut to the cells the domain's projected
// frame shows (plus a margin) and refused above a cell limit, then one entraining-CAPE run of
// every column for the three parcel kinds, the composites built on it and the ECAPE/CAPE
// ratios, as a list of computed fields in a fixed order. A column whose ECAPE failed for any
// parcel kind is NaN in every field of the list, so no failed column passes for a calm one.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/products/gridded/bundle_error.hpp"
#include "velmor/products/gridded/heavy_volume.hpp"
#include "velmor/products/render_context/render_context.hpp"
#include "velmor/render/projection/projected_map.hpp"

namespace velmor::products {

inline constexpr std::uint64_t kDefaultMaxHeavyCells = 1'500'000;

// VELMOR_MAX_HEAVY_CELLS: decimal digits with an optional leading "+", nothing trimmed; unset,
// anything else, a number beyond 64 bits and 0 give kDefaultMaxHeavyCells.
std::uint64_t max_heavy_cells_from_env();

struct HeavyComputeDomain {
  std::uint64_t full_cells = 0;
  // The compute domain's horizontal cells: full_cells, or the window's.
  std::uint64_t cells = 0;
  std::uint64_t levels = 0;
  bool cropped = false;
  core::DurationMs crop_ms = 0;
  // Present exactly when cropped.
  std::optional<HeavyCrop> crop;
};

// The compute domain of the grid points inside the frame's extent, widened by `pad_cells`.
// Errors: the crop-input length check, "requested projected crop produced an empty
// heavy-compute domain", and unless `allow_large` the refusal of more cells than
// max_heavy_cells_from_env() ("Refusing heavy ECAPE/severe compute on {cells} cells × {levels}
// levels for domain {domain}. ..."); a count equal to the limit passes.
std::expected<HeavyComputeDomain, BundleError> prepare_heavy_domain(const SurfaceFields& surface,
                                                                    const PressureFields& pressure,
                                                                    const render::ProjectedMap& frame,
                                                                    std::string_view domain, std::uint64_t pad_cells,
                                                                    bool allow_large);
// The same for a crop outcome chosen beforehand (a window of the surface grid, or the whole
// grid): the cell limit counts the outcome's cells.
std::expected<HeavyComputeDomain, BundleError> prepare_heavy_domain(const SurfaceFields& surface,
                                                                    const PressureFields& pressure,
                                                                    const CropOutcome& outcome, std::string_view domain,
                                                                    bool allow_large);

// numerator[i] / denominator[i] where both are finite and the denominator is at least 100 J/kg,
// else NaN; as long as the shorter list.
std::vector<double> ecape_cape_ratio(std::span<const double> numerator, std::span<const double> denominator);

// Units copied, values taken over, no name or title override.
ComputedField new_computed_field(render::SevereMapKind kind, std::string_view units, std::vector<double> values);

// The 13 fields sbecape, mlecape, muecape, the three derived-CAPE ratios, sbncape, sbecin,
// mlecin, ecape_scp, ecape_ehi_0_1km, ecape_ehi_0_3km and ecape_stp, then one native-CAPE
// ratio per native CAPE grid the surface bundle carries (surface-based, mixed-layer,
// most-unstable). The bundles are the compute domain's; the calculations' errors are passed on
// and no partial list is returned.
std::expected<std::vector<ComputedField>, BundleError> compute_heavy_ecape_fields(const SurfaceFields& surface,
                                                                                  const PressureFields& pressure,
                                                                                  const HeightAglVolume& height);

}  // namespace velmor::products
