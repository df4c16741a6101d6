#pragma once
// The heavy-compute volumes: the column calculations (ECAPE, severe parameters) cost too much
// for a continental grid when the map shows one region, so the derived lanes cut the surface
// and pressure bundles of an hour to the points inside the projected map frame plus a margin,
// and prepare the vertical coordinate (height above ground, pressure in Pa) the calculations
// take. Also the fetch summary of a loaded bundle for run reports. Everything runs on the
// calling thread and returns new arrays; a failure leaves the inputs untouched.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/ids.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/io/fetch_request.hpp"
#include "velmor/products/gridded/bundle_error.hpp"
#include "velmor/products/gridded/crop.hpp"
#include "velmor/products/gridded/pressure_family.hpp"
#include "velmor/products/gridded/surface_family.hpp"
#include "velmor/render/map/records.hpp"

namespace velmor::products {

// The projected frame of a map: x minimum, x maximum, y minimum, y maximum.
using render::ProjectedExtent;

// No grid point inside the extent (or an empty grid).
struct CropEmpty {
  bool operator==(const CropEmpty&) const = default;
};
// The inside points with their margin reach all four edges: no crop is needed.
struct CropFullGrid {
  bool operator==(const CropFullGrid&) const = default;
};
using CropOutcome = std::variant<CropEmpty, CropFullGrid, CropWindow>;

// The window of the points whose projected x and y (nx·ny each, row-major) lie inside the
// extent, bounds included (a NaN coordinate never does), widened by `margin` cells and clipped
// to the grid. "projected crop inputs did not match surface grid size" when x or y does not
// hold nx·ny values.
std::expected<CropOutcome, BundleError> projected_crop_window(std::uint64_t nx, std::uint64_t ny,
                                                              std::span<const double> x, std::span<const double> y,
                                                              const ProjectedExtent& extent, std::uint64_t margin);

struct HeavyCrop {
  SurfaceFields surface;
  PressureFields pressure;
  core::LatLonGrid grid;
};

// Both bundles cut to the window of projected_crop_window; none when the whole grid is
// needed. An empty window fails ("requested projected crop produced an empty heavy-compute
// domain"), and so does a volume whose length is not the uncropped nx·ny·nz, checked for every
// present volume before anything of the pressure bundle is copied.
std::expected<std::optional<HeavyCrop>, BundleError> crop_heavy_volume(
    const SurfaceFields& surface, const PressureFields& pressure, std::span<const double> x, std::span<const double> y,
    const ProjectedExtent& extent, std::uint64_t margin);
// The same for a crop outcome chosen beforehand (a window of the surface grid).
std::expected<std::optional<HeavyCrop>, BundleError> crop_heavy_volume(const SurfaceFields& surface,
                                                                       const PressureFields& pressure,
                                                                       const CropOutcome& outcome);

// Height above ground of every volume point, level-major like gh_m_3d: geopotential height
// less the ground (orography, or the column's lowest finite height when orography is missing,
// 0 when it has none), at least 0, and rising by at least 1 m a level in bundle order (the
// highest pressure first). The caller guarantees nx·ny > 0 and the array lengths.
std::vector<double> height_agl_from_geopotential(const SurfaceFields& surface, const PressureFields& pressure,
                                                 std::uint64_t nx, std::uint64_t ny, std::uint64_t vol_nx,
                                                 std::uint64_t vol_ny, std::uint64_t vol_nz);

struct HeightAglVolume {
  std::vector<double> pressure_levels_pa;
  std::vector<double> height_agl_m_3d;
  // Only when asked for: the bundle's own, else the levels broadcast to every point.
  std::optional<std::vector<double>> pressure_3d_pa;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::uint64_t vol_nx = 0;
  std::uint64_t vol_ny = 0;
  std::uint64_t vol_nz = 0;
  core::DurationMs prepare_height_agl_ms = 0;
  core::DurationMs broadcast_pressure_ms = 0;
  std::uint64_t pressure_3d_bytes = 0;
};

// The vertical coordinate of a bundle pair: InvalidGridShape for an empty grid, the
// calculations' LengthMismatch for "nz" (expected 1, got 0) for a bundle without levels.
std::expected<HeightAglVolume, BundleError> height_agl_volume(const SurfaceFields& surface,
                                                              const PressureFields& pressure, bool want_pressure_3d);

// What a run report says of the fetch that served a planned bundle.
struct BundleFetchSummary {
  std::string planned_product;
  std::string resolved_native_product;
  std::string fetched_product;
  std::string resolved_url;
  core::AnalysisKind kind = core::AnalysisKind::SurfaceAnalysis;
  core::AnalysisKind planned_kind = core::AnalysisKind::SurfaceAnalysis;
  // The request's override when it had one, else the source that served it.
  core::SourceId requested_source = core::SourceId::Aws;
  core::SourceId resolved_source = core::SourceId::Aws;
  bool operator==(const BundleFetchSummary&) const = default;
};

BundleFetchSummary bundle_key_for_request(std::string_view planned_product, core::AnalysisKind kind,
                                          core::AnalysisKind planned_kind, const io::FetchRequest& request,
                                          const io::FetchedBytes& fetched);

}  // namespace velmor::products
