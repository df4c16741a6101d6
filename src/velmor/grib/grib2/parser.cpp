/*
 * Parses a buffer of concatenated GRIB2 messages into one record per field. The public entry scans
 * for each indicator, checks edition and length, and hands the message's byte range to a section
 * walker, which sends the sections it knows to their readers and gathers the results in a state
 * object. That state becomes a record when a further product definition starts or the message
 * ends. Section readers address bytes by octet number through a bounds-checked wrapper that
 * remembers overruns. The first failure ends the parse, and records already gathered are dropped
 * with it. Packed values are kept as bytes, not decoded.
 */
#include "velmor/grib/grib2/parser.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "velmor/core/bytes.hpp"
#include "velmor/core/try.hpp"

namespace velmor::grib {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Fail = std::unexpected<GribError>;

Fail parse_fail(std::string text) { return Fail(GribError::parse(std::move(text))); }

// Backs the four public fixed-width readers; `name` is the public function's own name, so a
// failure reads like "read_u64: offset 8 out of range (len=12)".
template <typename T>
std::expected<T, GribError> read_be(Bytes bytes, std::size_t offset, std::string_view name) {
  if (auto v = core::BigEndianReader(bytes).at<T>(offset)) return *v;
  return parse_fail(fmt::format("{}: offset {} out of range (len={})", name, offset, bytes.size()));
}

// The octets of one section, numbered from 1 as in the code tables. Every template checks its
// length before it reads, with the text that names it; a read past the end means such a check
// is missing or wrong. It reads as 0 and marks the section, which the section's reader then
// fails as too short, so that a slip there can never pass zeros off as values.
class Octets {
 public:
  explicit Octets(Bytes s) : r_(s) {}
  std::size_t size() const { return r_.size(); }
  bool overrun() const { return overrun_; }
  // Reads `width` octets, big-endian, starting at octet n, so octet 1 is byte 0 of the section.
  // The overrun mark is never cleared, which lets a reader make many reads in a row and test once
  // at the end.
  std::uint64_t uint(std::size_t n, std::size_t width) const {
    // Octet 0 does not exist: n - 1 wraps and lies out of range.
    const std::optional<std::uint64_t> v = r_.uint_at(n - 1, width);
    if (!v) overrun_ = true;
    return v.value_or(0);
  }
  std::uint8_t u8(std::size_t n) const { return static_cast<std::uint8_t>(uint(n, 1)); }
  std::uint16_t u16(std::size_t n) const { return static_cast<std::uint16_t>(uint(n, 2)); }
  std::uint32_t u32(std::size_t n) const { return static_cast<std::uint32_t>(uint(n, 4)); }
  // GRIB2 stores negative numbers as a sign bit and a magnitude, not in two's complement:
  // 0x80000005 is -5. A plain cast to int32 would give a large wrong value.
  std::int32_t s32(std::size_t n) const { return sign_magnitude32(u32(n)); }
  std::int16_t s16(std::size_t n) const { return sign_magnitude16(u16(n)); }
  float f32(std::size_t n) const { return std::bit_cast<float>(u32(n)); }

 private:
  core::BigEndianReader r_;
  // Mutable because the read methods are const, and the readers take the section by const
  // reference.
  mutable bool overrun_ = false;
};

// What a section's reader returns: `value`, or the section's own "too short" failure when one
// of its reads went past the end.
template <typename T>
std::expected<T, GribError> unless_overrun(const Octets& o, T value, const char* too_short) {
  if (o.overrun()) return parse_fail(too_short);
  return value;
}

// All bits set marks a missing value. It has to be tested on the raw octets, before any sign
// decoding: as sign and magnitude 0xFFFFFFFF would pass for -2147483647.
constexpr std::uint8_t kMissing8 = 0xFF;
constexpr std::uint32_t kMissing32 = 0xFFFFFFFFu;

bool is_leap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool valid_date(unsigned year, unsigned month, unsigned day) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked first because it indexes the table below. Years get no range check of
  // their own.
  if (month < 1 || month > 12 || day < 1) return false;
  // February 2024 gives 28 + 1 = 29, so the 29th passes, while in 2023 or 1900 it fails.
  const unsigned last = kDays[month - 1] + ((month == 2 && is_leap(year)) ? 1 : 0);
  return day <= last;
}

bool valid_time(unsigned hour, unsigned minute, unsigned second) { return hour <= 23 && minute <= 59 && second <= 59; }

// Date and time from seven octets starting at `n`: year (2 octets), month, day, hour, minute,
// second. Returns the first failure text when they do not form a valid instant.
std::expected<DateTime, std::string> date_time_at(const Octets& o, std::size_t n) {
  DateTime t;
  t.year = o.u16(n);
  t.month = o.u8(n + 2);
  t.day = o.u8(n + 3);
  t.hour = o.u8(n + 4);
  t.minute = o.u8(n + 5);
  t.second = o.u8(n + 6);
  if (!valid_date(t.year, t.month, t.day)) {
    return std::unexpected(fmt::format("Invalid date: {}-{}-{}", t.year, t.month, t.day));
  }
  if (!valid_time(t.hour, t.minute, t.second)) {
    return std::unexpected(fmt::format("Invalid time: {}:{}:{}", t.hour, t.minute, t.second));
  }
  return t;
}

// value × 10^(−scale) for a sign-and-magnitude scale octet.
double apply_scale(double value, std::uint8_t scale_octet) {
  const int scale = sign_magnitude8(scale_octet);
  // Scale 2 turns 850 into 8.5, and octet 0x82, which is -2, turns 850 into 85000. The two
  // branches keep the exponent given to pow non-negative: small powers of ten are exact doubles,
  // whereas 0.01 is not, so dividing by 100 rounds only once.
  if (scale >= 0) return value / std::pow(10.0, scale);
  return value * std::pow(10.0, -scale);
}

// Value of a fixed surface. A missing scale leaves the value unscaled, a missing value reads
// as 0, the way other GRIB readers report such levels.
double fixed_surface_value(std::uint8_t scale_octet, std::uint32_t value) {
  if (value == kMissing32) return 0.0;
  if (scale_octet == kMissing8) return static_cast<double>(value);
  return apply_scale(static_cast<double>(value), scale_octet);
}

// A probability limit: signed scale and signed value; absent when either is missing.
std::optional<double> probability_limit(std::uint8_t scale_octet, std::uint32_t value) {
  if (scale_octet == kMissing8 || value == kMissing32) return std::nullopt;
  return apply_scale(static_cast<double>(sign_magnitude32(value)), scale_octet);
}

// ---- Section 1 -----------------------------------------------------------------------------

std::expected<DateTime, GribError> read_section1(Bytes section) {
  const Octets o(section);
  if (o.size() < 19) return parse_fail("Section 1 too short");
  auto t = date_time_at(o, 13);
  // Tested before the date error, because octets read as 0 past the end would otherwise be
  // reported as an invalid date.
  if (o.overrun()) return parse_fail("Section 1 too short");
  if (!t) return parse_fail(std::move(t.error()));
  return *t;
}

// ---- Section 3 -----------------------------------------------------------------------------

// Rows, columns, first point (micro-degrees) and the resolution and component flags of the
// projected templates (10, 20, 30).
void read_projected_origin(const Octets& o, GridDefinition& g) {
  g.nx = o.u32(31);
  g.ny = o.u32(35);
  g.lat_first = o.s32(39) / 1e6;
  g.lon_first = o.s32(43) / 1e6;
  // Whether u and v are resolved east/north or along the grid's axes, which turn on these grids.
  g.resolution_flags = o.u8(47);
}

// Divisor of the angles of templates 0, 1 and 40.
double angle_divisor(const Octets& o) {
  const std::uint32_t basic = o.u32(39);
  const std::uint32_t subdivisions = o.u32(43);
  // The raw angle is in units of basic / subdivisions degrees, so the divisor is the inverse. With
  // basic 1 and subdivisions 1000, a raw 45500 is 45.5 degrees. A zero in either field means the
  // default unit of a micro-degree, and testing both also prevents a zero divisor.
  if (basic != 0 && subdivisions != 0) {
    return static_cast<double>(subdivisions) / static_cast<double>(basic);
  }
  return 1'000'000.0;
}

// What templates 0, 1 and 40 share: rows, columns, corners, column step and scanning mode, in
// units of the section's divisor.
void read_lat_lon_frame(const Octets& o, GridDefinition& g) {
  const double div = angle_divisor(o);
  g.nx = o.u32(31);
  g.ny = o.u32(35);
  g.lat_first = o.s32(47) / div;
  g.lon_first = o.s32(51) / div;
  g.lat_last = o.s32(56) / div;
  g.lon_last = o.s32(60) / div;
  g.dx = o.u32(64) / div;
  g.scanning_mode = o.u8(72);
}

std::expected<void, GribError> read_lat_lon(const Octets& o, GridDefinition& g) {
  if (o.size() < 72) return parse_fail("Section 3 template 0 too short");
  read_lat_lon_frame(o, g);
  g.resolution_flags = o.u8(55);
  g.dy = o.u32(68) / angle_divisor(o);
  return {};
}

std::expected<void, GribError> read_gaussian(const Octets& o, GridDefinition& g) {
  if (o.size() < 72) return parse_fail("Section 3 template 40 (Gaussian) too short");
  read_lat_lon_frame(o, g);
  g.gaussian_parallels = o.u32(68);
  // The rows of a Gaussian grid are not evenly spaced, so this step is a mean value: 80 parallels
  // between pole and equator give 90 / 80 = 1.125 degrees. Without that count the step comes from
  // the corner latitudes, and needs two rows to avoid dividing by zero.
  if (g.gaussian_parallels != 0) {
    g.dy = 90.0 / g.gaussian_parallels;
  } else if (g.ny >= 2) {
    g.dy = std::fabs(g.lat_last - g.lat_first) / (g.ny - 1);
  }
  // A row length that varies cannot be given as one number, so the field holds the missing mark;
  // the value one below all ones is accepted as well. The large nx stays in the definition, so
  // code that uses it must look at is_reduced first.
  if (g.nx >= 4294967294u) {
    g.is_reduced = true;
    // Octet 11 gives the width of each entry of the row list; 2 when it does not say.
    std::size_t width = o.u8(11);
    if (width < 1 || width > 4) width = 2;
    // Computed in 64 bits so that a huge ny cannot wrap. With width 2 and 160 rows the section
    // needs 72 + 320 = 392 octets. The comparison also bounds the allocation below by the real
    // section size; when the list does not fit, points_per_row stays as it was and the grid is
    // still returned.
    const std::uint64_t need = 72 + static_cast<std::uint64_t>(width) * g.ny;
    if (o.size() >= need) {
      std::vector<std::uint32_t> rows(g.ny);
      for (std::uint32_t j = 0; j < g.ny; ++j) {
        rows[j] = static_cast<std::uint32_t>(o.uint(73 + width * j, width));
      }
      g.points_per_row = std::move(rows);
    }
  }
  return {};
}

std::expected<GridDefinition, GribError> read_section3(Bytes section) {
  const Octets o(section);
  if (o.size() < 14) return parse_fail("Section 3 too short");
  GridDefinition g;
  g.template_number = o.u16(13);
  g.num_points = o.u32(7);
  if (o.size() > 14) g.shape_of_earth = o.u8(15);
  switch (g.template_number) {
    case 0:
      VELMOR_TRY_VOID(read_lat_lon(o, g));
      break;
    case 1:
      VELMOR_TRY_VOID(read_lat_lon(o, g));
      if (o.size() < 84) return parse_fail("Section 3 template 1 (Rotated Lat/Lon) too short");
      // The rotation octets follow the 72 shared ones and are in micro-degrees whatever unit the
      // corner angles use, so the section's divisor must not be applied here.
      g.south_pole_lat = o.s32(73) / 1e6;
      g.south_pole_lon = o.s32(77) / 1e6;
      g.rotation_angle = o.f32(81);
      break;
    case 10:
      if (o.size() < 72) return parse_fail("Section 3 template 10 (Mercator) too short");
      read_projected_origin(o, g);
      g.lad = o.s32(48) / 1e6;
      g.lat_last = o.s32(52) / 1e6;
      g.lon_last = o.s32(56) / 1e6;
      g.scanning_mode = o.u8(60);
      // Projected grids give their steps in millimetres, so 2539703 becomes 2539.703 metres.
      g.dx = o.u32(65) / 1000.0;
      g.dy = o.u32(69) / 1000.0;
      break;
    case 20:
      if (o.size() < 65) return parse_fail("Section 3 template 20 (Polar Stereographic) too short");
      read_projected_origin(o, g);
      g.lad = o.s32(48) / 1e6;
      g.lov = o.s32(52) / 1e6;
      g.dx = o.u32(56) / 1000.0;
      g.dy = o.u32(60) / 1000.0;
      g.projection_center_flag = o.u8(64);
      g.scanning_mode = o.u8(65);
      break;
    case 30:
      if (o.size() < 81) return parse_fail("Section 3 template 30 too short");
      read_projected_origin(o, g);
      g.lov = o.s32(52) / 1e6;
      g.dx = o.u32(56) / 1000.0;
      g.dy = o.u32(60) / 1000.0;
      g.scanning_mode = o.u8(65);
      g.latin1 = o.s32(66) / 1e6;
      g.latin2 = o.s32(70) / 1e6;
      g.south_pole_lat = o.s32(74) / 1e6;
      g.south_pole_lon = o.s32(78) / 1e6;
      break;
    case 40:
      VELMOR_TRY_VOID(read_gaussian(o, g));
      break;
    case 90:
      if (o.size() < 72) return parse_fail("Section 3 template 90 (Space View) too short");
      g.nx = o.u32(31);
      g.ny = o.u32(35);
      g.sub_satellite_lat = o.s32(39) / 1e6;
      g.sub_satellite_lon = o.s32(43) / 1e6;
      // For a space view these are the apparent diameters of the Earth in grid lengths, not
      // distances, and so are not divided by 1000.
      g.dx = o.u32(48);
      g.dy = o.u32(52);
      g.xp = o.u32(56) / 1000.0;
      g.yp = o.u32(60) / 1000.0;
      g.scanning_mode = o.u8(64);
      // The octets give the camera's distance from the Earth's centre in millionths of an Earth
      // radius. Subtracting 1 makes it a height above the surface: 6610700 gives 5.6107 radii,
      // about 35,747 km. The radius is the one grid_coordinates works on.
      g.camera_altitude_m = (o.u32(69) / 1e6 - 1.0) * 6371229.0;
      break;
    default:
      // An unknown template is not an error. The row and column counts are taken from where the
      // known templates keep them, and the template number tells the caller how far to rely on the
      // rest.
      if (o.size() >= 38) {
        g.nx = o.u32(31);
        g.ny = o.u32(35);
      }
      break;
  }
  return unless_overrun(o, std::move(g), "Section 3 too short");
}

// ---- Section 4 -----------------------------------------------------------------------------

void read_probability(const Octets& o, ProductDefinition& p) {
  if (o.size() < 47) return;
  p.probability_number = o.u8(35);
  p.probability_count = o.u8(36);
  p.probability_type = o.u8(37);
  p.lower_limit = probability_limit(o.u8(38), o.u32(39));
  p.upper_limit = probability_limit(o.u8(43), o.u32(44));
}

// `b` is the octet where the end time starts, which depends on what the template puts before it:
// 35 for template 8, 36 after a percentile, 37 after a derived forecast, 38 after ensemble octets,
// 48 after probability limits. The two length checks are separate, so a section cut after the end
// time still yields that time.
void read_interval(const Octets& o, std::size_t b, ProductDefinition& p) {
  if (o.size() >= b + 6) {
    if (auto t = date_time_at(o, b)) p.interval_end = *t;
  }
  if (o.size() >= b + 23) {
    p.statistical_process = o.u8(b + 12);
    p.interval_time_unit = o.u8(b + 14);
    p.interval_length = o.u32(b + 15);
  }
}

void read_ensemble(const Octets& o, ProductDefinition& p) {
  if (o.size() < 37) return;
  p.ensemble_type = o.u8(35);
  p.perturbation_number = o.u8(36);
  p.ensemble_size = o.u8(37);
}

void read_derived(const Octets& o, ProductDefinition& p) {
  if (o.size() < 36) return;
  p.derived_forecast = o.u8(35);
  p.ensemble_size = o.u8(36);
}

std::expected<ProductDefinition, GribError> read_section4(Bytes section) {
  const Octets o(section);
  if (o.size() < 11) return parse_fail("Section 4 too short");
  ProductDefinition p;
  p.template_number = o.u16(8);
  // A shorter section leaves these fields at their defaults instead of failing. The optional parts
  // below follow the same rule, each with its own length check.
  if (o.size() >= 28) {
    p.parameter_category = o.u8(10);
    p.parameter_number = o.u8(11);
    p.generating_process = o.u8(12);
    p.time_unit = o.u8(18);
    p.forecast_time = o.u32(19);
    p.first_surface_type = o.u8(23);
    p.first_surface_value = fixed_surface_value(o.u8(24), o.u32(25));
  }
  switch (p.template_number) {
    case 1:
      read_ensemble(o, p);
      break;
    case 2:
      read_derived(o, p);
      break;
    case 5:
      read_probability(o, p);
      break;
    case 6:
      if (o.size() >= 35) p.percentile = o.u8(35);
      break;
    case 8:
      read_interval(o, 35, p);
      break;
    case 9:
      read_probability(o, p);
      read_interval(o, 48, p);
      break;
    case 10:
      if (o.size() >= 35) p.percentile = o.u8(35);
      read_interval(o, 36, p);
      break;
    case 11:
      read_ensemble(o, p);
      read_interval(o, 38, p);
      break;
    case 12:
      read_derived(o, p);
      read_interval(o, 37, p);
      break;
    default:
      break;
  }
  return unless_overrun(o, std::move(p), "Section 4 too short");
}

// ---- Section 5 -----------------------------------------------------------------------------

std::expected<void, GribError> read_packing_header(const Octets& o, DataRepresentation& d) {
  if (o.size() < 20) return parse_fail("Section 5 simple packing too short");
  d.reference_value = o.f32(12);
  d.binary_scale = o.s16(16);
  d.decimal_scale = o.s16(18);
  d.bits_per_value = o.u8(20);
  return {};
}

std::expected<void, GribError> read_complex(const Octets& o, DataRepresentation& d) {
  // The first 20 octets are the same as in simple packing, so the shared reader runs first and its
  // failure is passed on unchanged.
  if (auto r = read_packing_header(o, d); !r) return r;
  if (o.size() < 47) return parse_fail("Section 5 complex packing too short");
  d.group_splitting_method = o.u8(22);
  d.missing_value_management = o.u8(23);
  d.num_groups = o.u32(32);
  d.group_width_reference = o.u8(36);
  d.group_width_bits = o.u8(37);
  d.group_length_reference = o.u32(38);
  d.group_length_increment = o.u8(42);
  d.last_group_length = o.u32(43);
  d.group_length_bits = o.u8(47);
  return {};
}

// Width named by the precision octet of IEEE packing.
std::uint8_t ieee_width(std::uint8_t precision) {
  switch (precision) {
    case 1:
      return 32;
    case 2:
      return 64;
    case 3:
      return 128;
    default:
      // Zero stands for a precision octet outside 1 to 3; the section still parses, so a decoder
      // has to check the width before it uses it.
      return 0;
  }
}

std::expected<DataRepresentation, GribError> read_section5(Bytes section) {
  const Octets o(section);
  if (o.size() < 12) return parse_fail("Section 5 too short");
  DataRepresentation d;
  d.num_packed_values = o.u32(6);
  d.template_number = o.u16(10);
  // Starts out as success, so the cases that never assign it, such as IEEE packing, pass the
  // common check after the switch.
  std::expected<void, GribError> r;
  switch (d.template_number) {
    case 0:
    case 40:
    case 41:
      r = read_packing_header(o, d);
      break;
    case 51:
      r = read_packing_header(o, d);
      if (r) {
        if (o.size() < 35) return parse_fail("Section 5 spherical harmonics complex packing too short");
        d.laplacian_scaling = o.s32(21);
        d.spectral_subset_j = o.u16(25);
        d.spectral_subset_k = o.u16(27);
        d.spectral_subset_m = o.u16(29);
        d.spectral_subset_count = o.u32(31);
        d.spectral_subset_precision = o.u8(35);
      }
      break;
    case 4:
      // IEEE: no scaling header, only the precision octet.
      d.bits_per_value = ieee_width(o.u8(12));
      break;
    case 50:
      r = read_packing_header(o, d);
      if (r && o.size() >= 24) d.spectral_real_part_00 = o.f32(21);
      break;
    case 61:
      r = read_packing_header(o, d);
      if (r && o.size() >= 24) d.preprocessing_parameter = o.f32(21);
      break;
    case 200: {
      if (o.size() < 17) return parse_fail("Section 5 run-length packing too short");
      d.bits_per_value = o.u8(12);
      d.run_length_max_value = o.u16(13);
      const std::uint16_t levels = o.u16(15);
      d.decimal_scale = static_cast<std::int16_t>(sign_magnitude8(o.u8(17)));
      // The level count comes from the message, so the length is checked before the list is sized.
      // Three levels need 17 + 6 = 23 octets, and their entries start at octets 18, 20 and 22.
      if (o.size() < 17 + 2 * static_cast<std::size_t>(levels)) {
        return parse_fail("Section 5 run-length packing too short");
      }
      d.run_length_levels.resize(levels);
      for (std::size_t k = 0; k < levels; ++k) d.run_length_levels[k] = o.u16(18 + 2 * k);
      break;
    }
    case 2:
      r = read_complex(o, d);
      break;
    case 3:
      r = read_complex(o, d);
      if (r) {
        if (o.size() < 49) return parse_fail("Section 5 complex+spatial too short");
        d.spatial_order = o.u8(48);
        d.spatial_extra_octets = o.u8(49);
      }
      break;
    case 42:
      r = read_packing_header(o, d);
      if (r) {
        if (o.size() < 25) return parse_fail("Section 5 CCSDS packing too short");
        d.ccsds_flags = o.u8(22);
        d.ccsds_block_size = o.u8(23);
        d.ccsds_rsi = o.u16(24);
      }
      break;
    default:
      if (o.size() >= 20) r = read_packing_header(o, d);
      break;
  }
  VELMOR_TRY_VOID(r);
  return unless_overrun(o, std::move(d), "Section 5 too short");
}

// ---- Section 6 -----------------------------------------------------------------------------

std::vector<bool> unpack_bitmap(Bytes bits) {
  std::vector<bool> flags(bits.size() * 8);
  std::size_t i = 0;
  for (std::uint8_t octet : bits) {
    // The highest bit comes first: octet 0xA0 gives 1, 0, 1 and then five zeros. The result is
    // always a multiple of 8 long, so it can hold padding flags after the last grid point.
    for (int b = 7; b >= 0; --b) flags[i++] = (octet >> b) & 1u;
  }
  return flags;
}

// ---- Message walk --------------------------------------------------------------------------

// What a message has read so far; completed into a record at each later section 4 and at the
// end of the message. The grid, reference time and last defined bitmap carry over from one
// field to the next, the data representation, bitmap and data do not.
struct MessageState {
  Grib2Message current;
  std::optional<std::vector<bool>> last_bitmap;
  bool seen_product = false;

  // Grid, time and product are copied because `current` goes on being used, while the exchanges
  // move the per-field parts out and reset them, so a field without its own section 6 or 7 cannot
  // inherit the previous field's.
  void complete(std::vector<Grib2Message>& out) {
    Grib2Message m;
    m.discipline = current.discipline;
    m.reference_time = current.reference_time;
    m.grid = current.grid;
    m.product = current.product;
    m.data_representation = std::exchange(current.data_representation, {});
    m.bitmap = std::exchange(current.bitmap, std::nullopt);
    m.data = std::exchange(current.data, {});
    out.push_back(std::move(m));
  }
};

std::expected<void, GribError> walk_sections(const core::StorageBuffer& holder, std::size_t start, std::size_t end,
                                             std::uint8_t discipline, std::vector<Grib2Message>& out) {
  const Bytes buffer = holder.bytes();
  MessageState st;
  Grib2Message& cur = st.current;
  cur.discipline = discipline;
  // The indicator section is always 16 octets long and has no section header, so the walk starts
  // behind it.
  std::size_t p = start + 16;
  while (p < end) {
    // The end marker is looked for first because its four octets are too few for the five-octet
    // section header tested next. Bounds are taken against this message's end, not the buffer's,
    // so a section cannot reach into the next message.
    if (core::in_bounds(p, 4, end) && std::memcmp(buffer.data() + p, "7777", 4) == 0) break;
    if (!core::in_bounds(p, 5, end)) return parse_fail("Truncated section header");
    const std::uint64_t length = core::load<std::endian::big, std::uint32_t>(buffer.data() + p);
    const std::uint8_t number = buffer[p + 4];
    // The length includes the five header octets. A smaller value is refused, since a length of 0
    // would keep the loop at the same place for ever.
    if (length < 5 || !core::in_bounds(p, length, end)) {
      return parse_fail(fmt::format("Invalid section {} length: {} at offset {}", number, length, p));
    }
    const Bytes section = buffer.subspan(p, length);
    switch (number) {
      case 1:
        VELMOR_TRY_ASSIGN(cur.reference_time, read_section1(section));
        break;
      case 3:
        VELMOR_TRY_ASSIGN(cur.grid, read_section3(section));
        break;
      case 4:
        // The pending field has to be stored before its product is overwritten. With three product
        // sections, the second and third each store the field before them, and the call after the
        // loop stores the last.
        if (st.seen_product) st.complete(out);
        VELMOR_TRY_ASSIGN(cur.product, read_section4(section));
        st.seen_product = true;
        break;
      case 5:
        VELMOR_TRY_ASSIGN(cur.data_representation, read_section5(section));
        break;
      case 6: {
        if (section.size() == 5) return parse_fail("Section 6 too short");
        // This index counts from 0, unlike the octet numbers of the readers above: section[5] is
        // octet 6, and the bits start at octet 7.
        const std::uint8_t indicator = section[5];
        if (indicator == 0) {
          cur.bitmap = unpack_bitmap(section.subspan(6));
          st.last_bitmap = cur.bitmap;
        } else if (indicator == 254) {
          cur.bitmap = st.last_bitmap;
        } else {
          cur.bitmap.reset();
        }
        break;
      }
      case 7:
        // The section lies within the buffer (checked above), so the slice does too.
        cur.data = *holder.slice(p + 5, length - 5);
        break;
      default:
        break;
    }
    p += length;
  }
  // A message without any product section adds no record and is not an error.
  if (st.seen_product) st.complete(out);
  return {};
}

}  // namespace

std::expected<std::uint8_t, GribError> read_u8(Bytes bytes, std::size_t offset) {
  return read_be<std::uint8_t>(bytes, offset, "read_u8");
}
std::expected<std::uint16_t, GribError> read_u16(Bytes bytes, std::size_t offset) {
  return read_be<std::uint16_t>(bytes, offset, "read_u16");
}
std::expected<std::uint32_t, GribError> read_u32(Bytes bytes, std::size_t offset) {
  return read_be<std::uint32_t>(bytes, offset, "read_u32");
}
std::expected<std::uint64_t, GribError> read_u64(Bytes bytes, std::size_t offset) {
  return read_be<std::uint64_t>(bytes, offset, "read_u64");
}

std::expected<std::vector<Grib2Message>, GribError> parse_grib2_messages(Bytes bytes) {
  return parse_grib2_messages(core::StorageBuffer::copy_of(bytes));
}

std::expected<std::vector<Grib2Message>, GribError> parse_grib2_messages(const core::StorageBuffer& holder) {
  const Bytes bytes = holder.bytes();
  std::vector<Grib2Message> out;
  const std::size_t len = bytes.size();
  std::size_t pos = 0;
  // The length is tested first because len - 16 would wrap for a shorter buffer. Fewer than 16
  // bytes after the last message are ignored.
  while (len >= 16 && pos <= len - 16) {
    std::size_t s = pos;
    bool found = false;
    // Bytes ahead of an indicator are skipped one at a time, so padding or transmission headers
    // between messages do no harm. An indicator found too close to the end of the buffer makes the
    // reads below fail.
    for (; s + 3 < len; ++s) {
      if (std::memcmp(bytes.data() + s, "GRIB", 4) == 0) {
        found = true;
        break;
      }
    }
    if (!found) break;
    VELMOR_TRY(discipline, read_u8(bytes, s + 6));
    VELMOR_TRY(edition, read_u8(bytes, s + 7));
    if (edition != 2) return parse_fail(fmt::format("Unsupported GRIB edition: {}", edition));
    VELMOR_TRY(total, read_u64(bytes, s + 8));
    // A message cannot be shorter than its own indicator section; taking such a length at its
    // word would leave the scan where it stands.
    if (total < 16) {
      return parse_fail(fmt::format("Invalid message length: {} at offset {}", total, s));
    }
    if (!core::in_bounds(s, total, len)) {
      // The sum can pass 64 bits, and a wrapped value would make the message misleading. It is
      // printed in two parts, the lower one padded to 19 digits so that inner zeros survive: s = 1
      // with a length of 2^64 - 1 gives 1 and 8446744073709551616, joined as 18446744073709551616.
      const unsigned __int128 msg_end = static_cast<unsigned __int128>(s) + total;
      constexpr std::uint64_t kTen19 = 10000000000000000000ull;
      const std::string end_text = msg_end > UINT64_MAX
                                       ? fmt::format("{}{:019}", static_cast<std::uint64_t>(msg_end / kTen19),
                                                     static_cast<std::uint64_t>(msg_end % kTen19))
                                       : fmt::format("{}", static_cast<std::uint64_t>(msg_end));
      return parse_fail(fmt::format("Message extends beyond file: msg_end={}, file_len={}", end_text, len));
    }
    const std::size_t end = s + static_cast<std::size_t>(total);
    VELMOR_TRY_VOID(walk_sections(holder, s, end, discipline, out));
    // The scan resumes at the declared end and not where the section walk stopped, so the letters
    // GRIB inside packed data are never taken for a new message.
    pos = end;
  }
  return out;
}

}  // namespace velmor::grib
