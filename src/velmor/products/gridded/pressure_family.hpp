#pragma once
// The pressure family of one model hour (the GRIB2 file of its isobaric fields) decoded into
// PressureFields: the levels every thermodynamic field shares, five required volumes and up to
// seven optional ones, whole or cut to a crop window, through the decoded-payload cache.
//
// Only messages on isobaric surfaces (first fixed surface type 100, level in Pa) take part;
// they must all lie on one grid. In a file of several forecast hours only the requested hour's
// messages do (keep_messages_of_hour). Levels closer than 0.25 Pa count as one level.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor/core/storage.hpp"
#include "velmor/io/earth2_archive/surface_pressure.hpp"
#include "velmor/products/gridded/bundle_error.hpp"
#include "velmor/products/gridded/crop.hpp"
#include "velmor/products/gridded/payload_cache.hpp"

namespace velmor::products {

// Every volume holds nz × ny × nx values, level-major: level k at grid point p (row-major) at
// k·nx·ny + p, level k being pressure_levels_hpa[k]. The element order is the payload order.
struct PressureFields {
  // The common thermodynamic levels, the highest pressure first.
  std::vector<double> pressure_levels_hpa;
  // A full pressure volume; never made here (heavy-compute crops fill it).
  std::optional<std::vector<double>> pressure_3d_pa;
  std::vector<double> temperature_c_3d;
  // Water-vapour mixing ratio, never below 1e-10 when made from GRIB2.
  std::vector<double> qvapor_kgkg_3d;
  std::vector<double> u_ms_3d;
  std::vector<double> v_ms_3d;
  // Geopotential metres.
  std::vector<double> gh_m_3d;
  std::optional<std::vector<double>> omega_pa_s_3d;
  std::optional<std::vector<double>> absolute_vorticity_s_3d;
  std::optional<std::vector<double>> cloud_liquid_kgkg_3d;
  std::optional<std::vector<double>> cloud_ice_kgkg_3d;
  std::optional<std::vector<double>> rain_kgkg_3d;
  std::optional<std::vector<double>> snow_kgkg_3d;
  std::optional<std::vector<double>> graupel_kgkg_3d;
  bool operator==(const PressureFields&) const = default;
};

// The isobaric bundle of an archive file: its levels and volumes taken over.
PressureFields pressure_fields_from_archive(io::Earth2PressureVolume volume);

struct DecodedPressureFamily {
  PressureFields fields;
  std::filesystem::path payload_path;
  bool from_payload_cache = false;
  // (nx, ny) of the record built in this call (the window's for a crop); none on a cache hit.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> decode_shape;
};

template <>
struct PayloadRecordCodec<PressureFields> {
  static std::size_t size(const PressureFields& fields);
  static void encode(const PressureFields& fields, io::PayloadWriter& w);
  static std::optional<PressureFields> decode(std::span<const std::uint8_t> payload);
};

// With `use_payload_cache`, a stored record of the entry is returned as it is; otherwise the
// bytes (GRIB2) are assembled on the whole grid and, with the cache, stored unless the estimate
// 8 × (nz + 5 × len(temperature) + lengths of the optional volumes) bytes passes 512 MiB.
std::expected<DecodedPressureFamily, BundleError> load_pressure_family(const PayloadEntry& entry,
                                                                       std::span<const std::uint8_t> bytes,
                                                                       bool use_payload_cache);
// The same for shared bytes, which the parsed messages reference without a copy.
std::expected<DecodedPressureFamily, BundleError> load_pressure_family(const PayloadEntry& entry,
                                                                       const core::StorageBuffer& bytes,
                                                                       bool use_payload_cache);

// The same cut to `window`; the entry names the crop, and a stored record is returned without
// a test that it was made for this window.
std::expected<DecodedPressureFamily, BundleError> load_cropped_pressure_bundle(const PayloadEntry& entry,
                                                                               std::span<const std::uint8_t> bytes,
                                                                               bool use_payload_cache,
                                                                               const CropWindow& window);

struct CroppedPressureFamily {
  PressureFields fields;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The GRIB2 family at `forecast_hour` cut to `window`; no cache.
std::expected<CroppedPressureFamily, BundleError> assemble_cropped_pressure_family(std::span<const std::uint8_t> bytes,
                                                                                   const CropWindow& window,
                                                                                   std::uint16_t forecast_hour);

// Before a record meets the surface family of its hour: the decode shape (when known) is the
// surface's, and every volume holds nx·ny values per level ("pressure decode shape {}x{} did
// not match surface shape {}x{}", "pressure decode fields did not match the surface grid shape",
// "pressure decode optional field {} did not match the surface grid shape").
std::expected<void, BundleError> check_pressure_decode_shape(
    const PressureFields& fields, const std::optional<std::pair<std::uint64_t, std::uint64_t>>& decode_shape,
    std::uint64_t surface_nx, std::uint64_t surface_ny);

}  // namespace velmor::products
