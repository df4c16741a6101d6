#pragma once
// GRIB edition 2 messages: one record per product definition section, each with its own copy of
// the grid, product, data representation and bitmap it needs to be decoded alone, and a shared
// view of its packed data that keeps the bytes it was parsed from alive.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "velmor/core/storage.hpp"
#include "velmor/grib/error.hpp"

namespace velmor::grib {

// A calendar date and time of day in whole seconds, without time zone.
struct DateTime {
  std::uint16_t year = 2000;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  bool operator==(const DateTime&) const = default;
};

// Section 3. `template_number`, `num_points` and `shape_of_earth` are set for every template;
// the other members only by the templates that carry them, and stay zero otherwise.
struct GridDefinition {
  std::uint16_t template_number = 0;
  std::uint32_t num_points = 0;
  std::uint8_t shape_of_earth = 0;
  std::uint32_t nx = 0;
  std::uint32_t ny = 0;
  double lat_first = 0, lon_first = 0;
  double lat_last = 0, lon_last = 0;
  // Degrees (templates 0, 1, 40), metres (10, 20, 30), or the apparent diameter of the Earth in
  // grid lengths (90).
  double dx = 0, dy = 0;
  double latin1 = 0, latin2 = 0;
  double lov = 0;
  double lad = 0;
  double south_pole_lat = 0, south_pole_lon = 0;
  double rotation_angle = 0;
  double sub_satellite_lat = 0, sub_satellite_lon = 0;
  double xp = 0, yp = 0;
  double camera_altitude_m = 0;
  std::uint32_t gaussian_parallels = 0;
  bool is_reduced = false;
  std::optional<std::vector<std::uint32_t>> points_per_row;
  std::uint8_t scanning_mode = 0;
  std::uint8_t projection_center_flag = 0;
  std::uint8_t resolution_flags = 0;
  bool operator==(const GridDefinition&) const = default;
};

// Section 4.
struct ProductDefinition {
  std::uint16_t template_number = 0;
  std::uint8_t parameter_category = 0;
  std::uint8_t parameter_number = 0;
  std::uint8_t generating_process = 0;
  std::uint8_t time_unit = 0;
  std::uint32_t forecast_time = 0;
  std::uint8_t first_surface_type = 0;
  double first_surface_value = 0;
  std::optional<std::uint8_t> ensemble_type, perturbation_number, ensemble_size;
  std::optional<std::uint8_t> derived_forecast;
  std::optional<std::uint8_t> percentile;
  std::optional<std::uint8_t> probability_number, probability_count, probability_type;
  std::optional<double> lower_limit, upper_limit;
  std::optional<DateTime> interval_end;
  std::optional<std::uint8_t> statistical_process, interval_time_unit;
  std::optional<std::uint32_t> interval_length;
  bool operator==(const ProductDefinition&) const = default;
};

// Section 5.
struct DataRepresentation {
  std::uint32_t num_packed_values = 0;
  std::uint16_t template_number = 0;
  float reference_value = 0;
  std::int16_t binary_scale = 0;
  std::int16_t decimal_scale = 0;
  // Width of one packed value. For IEEE packing the width the precision octet names (32, 64 or
  // 128; 0 for a precision code without a width); for run-length packing the width of a code.
  std::uint8_t bits_per_value = 0;
  // Complex packing and spatial differencing.
  std::uint8_t group_splitting_method = 0;
  // 0: none; 1: an all-ones value (or group reference) is missing; 2: all ones is the primary
  // and all ones minus one the secondary missing value.
  std::uint8_t missing_value_management = 0;
  std::uint32_t num_groups = 0;
  std::uint8_t group_width_reference = 0;
  std::uint8_t group_width_bits = 0;
  std::uint32_t group_length_reference = 0;
  std::uint8_t group_length_increment = 0;
  std::uint32_t last_group_length = 0;
  std::uint8_t group_length_bits = 0;
  std::uint8_t spatial_order = 0;
  std::uint8_t spatial_extra_octets = 0;
  // CCSDS.
  std::uint16_t ccsds_flags = 0;
  std::uint16_t ccsds_block_size = 0;
  std::uint16_t ccsds_rsi = 0;
  // Spherical harmonics, simple packing: the real part of coefficient (0,0), kept unpacked in
  // the section itself.
  std::optional<float> spectral_real_part_00;
  // Spherical harmonics, complex packing: the coefficients of wave numbers up to the subset's
  // J, K, M are kept unpacked (`spectral_subset_count` numbers, as section 5 states it, of the
  // precision code `spectral_subset_precision`, 1 = IEEE single); the others are packed,
  // scaled by (n(n+1))^P with P = `laplacian_scaling` / 10^6.
  std::int32_t laplacian_scaling = 0;
  std::uint16_t spectral_subset_j = 0, spectral_subset_k = 0, spectral_subset_m = 0;
  std::uint32_t spectral_subset_count = 0;
  std::uint8_t spectral_subset_precision = 0;
  // Logarithmic pre-processing: the values were packed as ln(value + B); this is B.
  float preprocessing_parameter = 0;
  // Run-length packing: codes up to `run_length_max_value` are levels, larger ones run
  // lengths; level l (1 based) stands for `run_length_levels[l - 1]` × 10^(−decimal_scale).
  std::uint16_t run_length_max_value = 0;
  std::vector<std::uint16_t> run_length_levels;
  bool operator==(const DataRepresentation&) const = default;
};

// One field: a section 4 with everything that belongs to it.
struct Grib2Message {
  std::uint8_t discipline = 0;
  DateTime reference_time;
  GridDefinition grid;
  ProductDefinition product;
  DataRepresentation data_representation;
  // One flag per bit of section 6, set = the point has a value; may be longer than the grid.
  std::optional<std::vector<bool>> bitmap;
  // Section 7 after its 5-octet header: a range of the parsed bytes, valid for as long as the
  // message (or a copy of it) lives.
  core::StorageBuffer data;
};

// Every field of every GRIB2 message in `bytes`, in file order. Octets between messages are
// skipped. Any malformed message fails the whole call with a Parse error. The messages' data
// are ranges of `bytes` and share its owner: nothing is copied.
std::expected<std::vector<Grib2Message>, GribError> parse_grib2_messages(const core::StorageBuffer& bytes);
// The same for bytes the caller keeps: they are copied once, into a buffer the messages share.
std::expected<std::vector<Grib2Message>, GribError> parse_grib2_messages(std::span<const std::uint8_t> bytes);

// Big-endian octet readers; `offset` is 0-based into `bytes`.
std::expected<std::uint8_t, GribError> read_u8(std::span<const std::uint8_t> bytes, std::size_t offset);
std::expected<std::uint16_t, GribError> read_u16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::expected<std::uint32_t, GribError> read_u32(std::span<const std::uint8_t> bytes, std::size_t offset);
std::expected<std::uint64_t, GribError> read_u64(std::span<const std::uint8_t> bytes, std::size_t offset);

// GRIB signed quantities are sign-and-magnitude: the top bit is the sign.
constexpr std::int16_t sign_magnitude16(std::uint16_t raw) {
  const auto magnitude = static_cast<std::int16_t>(raw & 0x7FFF);
  return (raw & 0x8000) ? static_cast<std::int16_t>(-magnitude) : magnitude;
}
constexpr std::int32_t sign_magnitude32(std::uint32_t raw) {
  const auto magnitude = static_cast<std::int32_t>(raw & 0x7FFFFFFF);
  return (raw & 0x80000000u) ? -magnitude : magnitude;
}
constexpr int sign_magnitude8(std::uint8_t raw) {
  const int magnitude = raw & 0x7F;
  return (raw & 0x80) ? -magnitude : magnitude;
}

}  // namespace velmor::grib
