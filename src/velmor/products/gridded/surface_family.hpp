#pragma once
// The surface family of one model hour (one GRIB2 file: surface pressure, orography, 2 m
// temperature and humidity, 10 m wind, a few model diagnostics) decoded into SurfaceFields,
// whole or cut to a crop window, through the decoded-payload cache.
//
// Messages are matched by discipline, category, number and first fixed surface (type, and a
// value within 0.25 where one is asked for), the first in file order winning; in a file of
// several forecast hours only the requested hour's messages take part (keep_messages_of_hour).
// Every field is decoded onto the grid of the file's first message: a message used on another
// grid, or a field without nx·ny values, fails the load.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/core/storage.hpp"
#include "velmor/grib/grib2/parser.hpp"
#include "velmor/io/earth2_archive/surface_pressure.hpp"
#include "velmor/products/gridded/bundle_error.hpp"
#include "velmor/products/gridded/crop.hpp"
#include "velmor/products/gridded/payload_cache.hpp"

namespace velmor::products {

// One decoded surface family. Arrays are row-major on the grid (column i, row j at i + nx·j),
// aligned point for point with lat and lon; NaN where a bitmap marks a point missing. The
// element order is the payload order.
struct SurfaceFields {
  std::vector<double> lat;
  // At most 180.
  std::vector<double> lon;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::optional<core::GridProjection> projection;
  std::vector<double> psfc_pa;
  // Zeros when orog_missing.
  std::vector<double> orog_m;
  bool orog_missing = false;
  std::vector<double> t2_k;
  // 2 m water-vapour mixing ratio, kg/kg.
  std::vector<double> q2_kgkg;
  std::vector<double> u10_ms;
  std::vector<double> v10_ms;
  std::optional<std::vector<double>> sbcape_jkg;
  // 90-0 hPa above ground.
  std::optional<std::vector<double>> mlcape_jkg;
  // 255-0 hPa above ground.
  std::optional<std::vector<double>> mucape_jkg;
  std::optional<std::vector<double>> pblh_m;
  // u10 and v10 lie along the grid's x and y axes, not east and north (core/grid_winds.hpp), as
  // the 10 m u message's own flags say: the other messages of the file may say otherwise.
  bool grid_relative_winds = false;
  bool operator==(const SurfaceFields&) const = default;
};

// The surface bundle of an archive file: its arrays taken over, orography zero.
SurfaceFields surface_fields_from_archive(io::Earth2SurfaceState state);

struct DecodedSurfaceFamily {
  SurfaceFields fields;
  // The entry's file, kept also when the cache was not used.
  std::filesystem::path payload_path;
  bool from_payload_cache = false;
};

// One message to look for: parameter, first fixed surface type and, when given, its value
// (metres for type 103, pascals for 108).
struct MessageCandidate {
  std::uint8_t discipline = 0;
  std::uint8_t category = 0;
  std::uint8_t number = 0;
  std::uint8_t surface_type = 0;
  std::optional<double> surface_value;
};

template <>
struct PayloadRecordCodec<SurfaceFields> {
  static std::size_t size(const SurfaceFields& fields);
  static void encode(const SurfaceFields& fields, io::PayloadWriter& w);
  static std::optional<SurfaceFields> decode(std::span<const std::uint8_t> payload);
};

// Reads the 16 elements in order, then the grid-relative winds boolean; none when the payload
// ends early or holds a boolean, option tag or projection index out of range. A payload written
// before the boolean was kept ends after the 16: read as east/north winds where the grid's axes
// are east and north, and none (to be decoded afresh) on a grid whose axes turn.
std::optional<SurfaceFields> visit_surface_fields(std::span<const std::uint8_t> payload);

// With `use_payload_cache`, a stored record of the entry is returned as it is and the bytes are
// not looked at; otherwise the bytes (GRIB2) are decoded and, with the cache, stored unless the
// estimate len(lat) × (8 + optional arrays present) × 8 bytes reaches 512 MiB.
std::expected<DecodedSurfaceFamily, BundleError> load_surface_family(const PayloadEntry& entry,
                                                                     std::span<const std::uint8_t> bytes,
                                                                     bool use_payload_cache);
// The same for shared bytes, which the parsed messages reference without a copy.
std::expected<DecodedSurfaceFamily, BundleError> load_surface_family(const PayloadEntry& entry,
                                                                     const core::StorageBuffer& bytes,
                                                                     bool use_payload_cache);

// The same cut to `window` of the first message's grid. The entry names the crop: a stored
// record is returned without a test that it was made for this window.
std::expected<DecodedSurfaceFamily, BundleError> load_cropped_surface_family(const PayloadEntry& entry,
                                                                             std::span<const std::uint8_t> bytes,
                                                                             bool use_payload_cache,
                                                                             const CropWindow& window);

// The first message matching the candidate, or "missing GRIB message for requested candidates".
std::expected<const grib::Grib2Message*, BundleError> find_message_by_candidate(
    std::span<const grib::Grib2Message> messages, const MessageCandidate& candidate);

// 2 m mixing ratio from the first of SPFH, DPT (with psfc_pa) or RH (with t2_k and psfc_pa) at
// 2 m, given the values of that message; see surface_family.cpp for the formulas.
std::vector<double> mixing_ratio_from_specific_humidity(std::span<const double> q);
std::vector<double> mixing_ratio_from_dew_point(std::span<const double> td_k, std::span<const double> psfc_pa);
std::vector<double> mixing_ratio_from_relative_humidity(std::span<const double> rh_percent, std::span<const double> t_k,
                                                        std::span<const double> psfc_pa);

}  // namespace velmor::products
