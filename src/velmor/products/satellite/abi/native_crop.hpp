#pragma once
// Native-resolution crop frames: one PNG of one product for one scan, cut from the ABI fixed
// grid around a latitude/longitude box and drawn in the grid's own geometry (columns follow the
// scan angle x, rows y; no projection, basemap or text). The reference channel's grid over the
// box sets the crop and the pixel spacing, made coarser only by the downsampling factor and the
// size limits; every channel is read only over the window the box covers (two cells of margin a
// side for the bilinear neighbours), sampled onto the one output grid and coloured per pixel.
//
// The crop is found from the box's edges projected into scan angles, without an Earth-limb
// test: a point on the far side of the Earth still yields angles (the antipode of the
// sub-satellite point lands at 0, 0), so a box over the limb is cut as its angles say.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "velmor/products/satellite/abi/scene.hpp"
#include "velmor/products/satellite/batch/discovery.hpp"
#include "velmor/products/satellite/batch/downloads.hpp"
#include "velmor/products/satellite/catalogue.hpp"
#include "velmor/products/satellite/goes/error.hpp"
#include "velmor/products/satellite/native_sequence/records.hpp"

namespace velmor::products {

// The channel whose grid sets a frame's crop and spacing: 2 for GeoColor, 8 AirMass, 7 fire
// temperature, 13 for the other composites, n for band n.
std::uint8_t native_reference_channel(const GoesProduct& product);

// Scan angles (x, y) in radians of the geodetic point, by the geostationary forward projection
// of the scene's projection; none when the projection is unusable or the point gives no finite
// angles in front of the satellite.
std::optional<std::pair<double, double>> fixed_grid_angles(const AbiProjection& projection, double lat_deg,
                                                           double lon_deg);

// The smallest and largest x and y of the box's four edges, 49 points an edge (south and north
// edges eastward from west, through 180 for a box crossing the antimeridian); none when no
// point projects. Order: min x, max x, min y, max y.
std::optional<std::array<double, 4>> box_scan_angle_extent(const AbiProjection& projection, double west, double east,
                                                           double south, double north);

// Inclusive index window [start, end] of an axis.
struct AxisWindow {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t count() const { return end - start + 1; }
  bool operator==(const AxisWindow&) const = default;
};

// The indices whose values lie in [lo, hi], whatever the axis order, widened by two cells a
// side within the axis; none when the axis is empty or no value qualifies.
std::optional<AxisWindow> axis_value_window(std::span<const double> axis, double lo, double hi);

// Output width and height of a reference window of x_count x y_count cells: ceil by the
// factor (below 1 or NaN acts as 1), then one common scale so that neither limit (0 or absent:
// none) is passed; each at least 1. "GOES native crop output is too large" beyond 32 bits.
std::expected<std::pair<std::uint32_t, std::uint32_t>, GoesError> native_crop_output_size(
    std::size_t x_count, std::size_t y_count, double downsample, std::optional<std::uint32_t> max_width,
    std::optional<std::uint32_t> max_height);

// Checks that a window read holds x_count columns and y_count rows: its value count, then a
// shape of [n] or [y_count, x_count].
std::expected<void, GoesError> check_window_shape(std::string_view name, const ScaledVariable& variable,
                                                  std::size_t x_count, std::size_t y_count);

// "<product slug>_<scan start %Y%m%dT%H%M%SZ>.png".
std::string native_frame_file_name(const GoesProduct& product, const core::UtcDateTime& scan_start);

// One frame into `frame_folder` (which the caller made). The picture is encoded in memory and
// written atomically, so a reader never sees a partial file and a failed write leaves the old
// one. The record has every field but the two timings.
std::expected<NativeSequenceFrame, GoesError> render_native_crop_frame(
    const NativeSequenceOptions& options, const GoesProduct& product, const GoesSatellite& satellite,
    std::string_view bucket, const DiscoveredScan& scan, const std::map<std::uint8_t, DownloadedObject>& downloads,
    const std::filesystem::path& frame_folder);

}  // namespace velmor::products
