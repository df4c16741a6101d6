#pragma once
// One product of one scan of a satellite batch: drawn as a map over the batch's box (a single
// band or an RGB composite) or, for a single band of a full-disk or mesoscale scan with
// automatic bounds, natively on the fixed grid; written as "<slug>.png" into the scan's
// folder and described by the artifact record the report and the sequence GIF read.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "velmor/products/satellite/abi/scene.hpp"
#include "velmor/products/satellite/batch/discovery.hpp"
#include "velmor/products/satellite/batch/downloads.hpp"
#include "velmor/products/satellite/batch/report.hpp"
#include "velmor/products/satellite/batch/request.hpp"
#include "velmor/products/satellite/catalogue.hpp"
#include "velmor/products/satellite/goes/error.hpp"

namespace velmor::products {

// The channel whose file gives a product's bounds: 2 for the GeoColors, 7 Fire Temperature,
// 8 AirMass, 13 Dust, Sandwich and Day Night Cloud Micro Combo, n for band n.
std::uint8_t batch_base_channel(const GoesProduct& product);
// "{} km ABI native" with "1" for bands 1, 3, 5, "0.5" for band 2, "2" for the others;
// "mixed ABI native channels" for a composite.
std::string batch_product_resolution(const GoesProduct& product);
// Whether a single band of this object is drawn natively under automatic bounds: its file
// name parses and its product id ends in F, M, M1 or M2. A name that does not parse is a map.
bool drawn_on_fixed_grid(std::string_view object_key);

// A scene's extent widened by 2 % of each span, at least 0.1 degree, and cut to +-180 and +-90.
render::GeoBounds widen_scene_extent(const AbiBounds& extent);
// The request's box, or with automatic bounds the box of the scene's Earth points (96 samples
// a side) widened by 2 % of each span, at least 0.1 degree, and cut to +-180 and +-90.
std::expected<render::GeoBounds, GoesError> infer_scene_bounds(const SatelliteBatchRequest& request,
                                                               const std::filesystem::path& cmi_path);

// With `glm_files`, the lightning GeoColor reads those files alone (the run's selection), not
// every file of `glm_dir`.
std::expected<SatelliteArtifact, GoesError> render_batch_product(
    const GoesProduct& product, const SatelliteBatchRequest& request, const std::filesystem::path& frame_dir,
    const std::map<std::uint8_t, DownloadedObject>& channel_files, const std::optional<std::filesystem::path>& glm_dir,
    const std::string& satellite, const DiscoveredScan& scan, std::span<const std::filesystem::path> glm_files = {});

}  // namespace velmor::products
