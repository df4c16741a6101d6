/*
 * Builds the pressure-level fields of one forecast hour, as volumes stacked level after level,
 * from GRIB2 messages or an Earth2 NetCDF archive. The public loads differ in the kind of source
 * and in whether a window is given, and share one path: try the payload cache, then the archive
 * reader, then the GRIB2 assembly, whose result is stored when it is small enough. The assembly
 * collects records per parameter, keeps the levels common to the required ones, and stacks them in
 * the order of the temperature records. The optional volumes are tied together by position across
 * several lists, and the record codec uses the same order on disk.
 */
#include "velmor/products/gridded/pressure_family.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "velmor/core/try.hpp"
#include "velmor/grib/grib2/grid.hpp"
#include "velmor/grib/grib2/parser.hpp"
#include "velmor/io/earth2_archive.hpp"
#include "velmor/products/gridded/decode.hpp"
#include "velmor/products/gridded/moisture.hpp"
#include "velmor/products/runtime/selector_candidates.hpp"

namespace velmor::products {
namespace {

using Values = std::vector<double>;
using OptionalValues = std::optional<Values>;
using Records = std::vector<IsobaricRecord>;
using Shape = std::pair<std::uint64_t, std::uint64_t>;

constexpr std::uint8_t kIsobaricSurface = 100;
constexpr double kGeopotentialToHeight = 0.10197162129779283;  // 1 / 9.80665
// In pascals, and exclusive: 50000.0 and 50000.2 are the same level, 50000.0 and 50000.25 are not.
constexpr double kSameLevelPa = 0.25;

// A GRIB2 parameter within discipline 0, which Collector::collect supplies.
struct Parameter {
  std::uint8_t category;
  std::uint8_t number;
};

// Optional volumes in element order; two entries where a second identification stands in for
// the first.
struct OptionalVolume {
  Parameter first;
  std::optional<Parameter> second;
};
// Entry i here, kOptionalNames[i] and element i of optional_volumes must describe the same field.
// Index 3, for example, collects {1, 82} or else {1, 23}, fills cloud_ice_kgkg_3d and is reported
// under that name. Reordering one list alone would put values into the wrong field.
constexpr OptionalVolume kOptionalVolumes[] = {
    {{2, 8}, {}},          // VVEL
    {{2, 10}, {}},         // ABSV
    {{1, 22}, {}},         // CLWMR
    {{1, 82}, {{1, 23}}},  // CIMIXR, else ICMR
    {{1, 24}, {}},         // RWMR
    {{1, 25}, {}},         // SNMR
    {{1, 32}, {{1, 74}}},  // GRLE
};
constexpr std::string_view kOptionalNames[] = {
    "omega_pa_s_3d", "absolute_vorticity_s_3d", "cloud_liquid_kgkg_3d", "cloud_ice_kgkg_3d", "rain_kgkg_3d",
    "snow_kgkg_3d",  "graupel_kgkg_3d"};

// The pointers lead into `f`, so they are good only while that object lives. The codec writes and
// reads the optional volumes in this order, which makes it part of the stored format.
std::array<OptionalValues*, 7> optional_volumes(PressureFields& f) {
  return {&f.omega_pa_s_3d, &f.absolute_vorticity_s_3d, &f.cloud_liquid_kgkg_3d, &f.cloud_ice_kgkg_3d, &f.rain_kgkg_3d,
          &f.snow_kgkg_3d,  &f.graupel_kgkg_3d};
}
std::array<const OptionalValues*, 7> optional_volumes(const PressureFields& f) {
  return {&f.omega_pa_s_3d, &f.absolute_vorticity_s_3d, &f.cloud_liquid_kgkg_3d, &f.cloud_ice_kgkg_3d, &f.rain_kgkg_3d,
          &f.snow_kgkg_3d,  &f.graupel_kgkg_3d};
}
// The order is that of the stored record; decode repeats it in a list of its own, and the two must
// agree.
std::array<const Values*, 5> required_volumes(const PressureFields& f) {
  return {&f.temperature_c_3d, &f.qvapor_kgkg_3d, &f.u_ms_3d, &f.v_ms_3d, &f.gh_m_3d};
}

bool same_level(double a, double b) { return std::abs(a - b) < kSameLevelPa; }

// A linear search in which the first record within the tolerance wins; null when the level is
// absent.
const IsobaricRecord* record_at(const Records& records, double level) {
  for (const IsobaricRecord& r : records) {
    if (same_level(r.level_value, level)) return &r;
  }
  return nullptr;
}

// The collects of one assembly: the whole grid, or every record cut to the window.
class Collector {
 public:
  // Holds a view of the messages and a pointer to the window, so both must outlive the collector.
  // `nx` is used for crops alone, where rows have to be cut out of the full grid.
  Collector(std::span<const grib::Grib2Message> messages, std::size_t nx, const CropWindow* window)
      : messages_(messages), nx_(nx), window_(window) {}

  std::expected<Records, BundleError> collect(Parameter p) const {
    if (window_ == nullptr) return collect_isobaric_records(messages_, 0, p.category, p.number);
    return collect_isobaric_records_cropped(messages_, 0, p.category, p.number, nx_, *window_);
  }

 private:
  std::span<const grib::Grib2Message> messages_;
  std::size_t nx_;
  const CropWindow* window_;
};

// Height is preferred. Any failure to collect it leads to geopotential, which is divided by
// standard gravity: 98066.5 m²/s² becomes 10000 m. The error returned names both fields, not the
// cause of either failure.
std::expected<Records, BundleError> collect_pressure_height(const Collector& c) {
  if (auto height = c.collect({3, 5})) return height;
  auto geopotential = c.collect({3, 4});
  if (!geopotential) return std::unexpected(BundleError::message("missing pressure-level height/geopotential field"));
  for (IsobaricRecord& r : *geopotential) {
    for (double& v : r.values) v *= kGeopotentialToHeight;
  }
  return geopotential;
}

// Gives mixing ratio from the first source that can be collected: specific humidity, then dew
// point, then relative humidity. Only the last needs `temperature`, which must still be as
// collected, before assemble takes off 273.15.
std::expected<Records, BundleError> collect_pressure_moisture(const Collector& c, const Records& temperature) {
  if (auto q = c.collect({1, 0})) {
    for (IsobaricRecord& r : *q) {
      for (double& v : r.values) v = mixing_ratio_of_specific_humidity(v);
    }
    return q;
  }
  if (auto td = c.collect({0, 6})) {
    for (IsobaricRecord& r : *td) {
      // Record levels are in pascals and the moisture formulas are given hectopascals: 85000
      // becomes 850.
      const double p = r.level_value / 100.0;
      for (double& v : r.values) v = mixing_ratio_of_dew_point(v, p);
    }
    return td;
  }
  auto rh = c.collect({1, 1});
  if (!rh) {
    return std::unexpected(
        BundleError::message("missing pressure-level specific humidity/dewpoint/RH field for thermodynamics"));
  }
  // A humidity level without a temperature fails the whole family here, whereas elsewhere a level
  // missing from one required field is merely left out of the common set.
  for (IsobaricRecord& r : *rh) {
    const IsobaricRecord* t = record_at(temperature, r.level_value);
    if (t == nullptr) {
      return std::unexpected(
          BundleError::message(fmt::format("missing temperature level {} for RH fallback", r.level_value)));
    }
    const double p = r.level_value / 100.0;
    // Keeps the loop inside both arrays when their sizes differ. A record shortened this way does
    // not pass unnoticed: if its level is kept, stack_pressure_levels finds it smaller than the
    // grid and returns the size error.
    r.values.resize(std::min(r.values.size(), t->values.size()));
    for (std::size_t k = 0; k < r.values.size(); ++k) {
      r.values[k] = mixing_ratio_of_relative_humidity(r.values[k], t->values[k], p);
    }
  }
  return rh;
}

// The second identification is tried only when the first cannot be collected. Failing both is no
// error: the volume is simply absent.
std::optional<Records> collect_optional(const Collector& c, const OptionalVolume& volume) {
  if (auto records = c.collect(volume.first)) return std::move(*records);
  if (!volume.second) return std::nullopt;
  if (auto records = c.collect(*volume.second)) return std::move(*records);
  return std::nullopt;
}

// The records' values one after another, in one allocation; called once every record is known
// to hold n values.
Values concatenated(const std::vector<const IsobaricRecord*>& records, std::size_t n) {
  Values out;
  out.reserve(records.size() * n);
  for (const IsobaricRecord* r : records) out.insert(out.end(), r->values.begin(), r->values.end());
  return out;
}

// Every record is checked before a value is copied, so the single allocation in concatenated is
// exact. With 3 levels of n = 4 points the result has 12 values, and point k of level i lies at i
// * n + k. The levels passed by assemble were already found in these records, so there the lookup
// succeeds again.
std::expected<Values, BundleError> stack_pressure_levels(const Values& levels, std::size_t n, const Records& records,
                                                         std::string_view size_message) {
  std::vector<const IsobaricRecord*> aligned;
  for (const double level : levels) {
    const IsobaricRecord* r = record_at(records, level);
    if (r == nullptr) {
      return std::unexpected(BundleError::message(fmt::format("missing aligned pressure level {}", level)));
    }
    if (r->values.size() != n) return std::unexpected(BundleError::message(std::string(size_message)));
    aligned.push_back(r);
  }
  return concatenated(aligned, n);
}

OptionalValues stack_optional_pressure_levels(const Values& levels, std::size_t n, const Records& records) {
  std::vector<const IsobaricRecord*> aligned;
  for (const double level : levels) {
    const IsobaricRecord* r = record_at(records, level);
    // All or nothing: one missing or wrongly sized level drops the whole volume, because a shorter
    // one could no longer be indexed by the shared list of levels.
    if (r == nullptr || r->values.size() != n) return std::nullopt;
    aligned.push_back(r);
  }
  return concatenated(aligned, n);
}

// The GRIB2 family at `forecast_hour` on the whole grid, or cut to the window; the shape of the
// result. `Source` is a span the parse copies once or shared bytes it references.
template <typename Source>
std::expected<std::pair<PressureFields, Shape>, BundleError> assemble(const Source& bytes, std::uint16_t forecast_hour,
                                                                      const CropWindow* window) {
  auto parsed = grib::parse_grib2_messages(bytes);
  if (!parsed) return std::unexpected(BundleError::grib(std::move(parsed.error())));
  // Must come before the grid comparison and the collects, so that messages of other hours neither
  // cause a mismatch nor supply records.
  keep_messages_of_hour(*parsed, forecast_hour);
  const std::vector<grib::Grib2Message>& messages = *parsed;
  const grib::Grib2Message* first = nullptr;
  for (const grib::Grib2Message& m : messages) {
    // Messages on other surfaces may have a different grid without failing the family.
    if (m.product.first_surface_type != kIsobaricSurface) continue;
    if (first == nullptr) {
      first = &m;
    } else if (!grib::same_grid_points(m.grid, first->grid)) {
      // A grid of the same shape elsewhere on the Earth would misalign the levels just as well.
      return std::unexpected(BundleError::message("pressure family contained inconsistent grid shapes"));
    }
  }
  if (first == nullptr) return std::unexpected(BundleError::message("pressure family had no isobaric GRIB messages"));
  const std::size_t nx = first->grid.nx, ny = first->grid.ny;
  // Points per level of the result. The full nx still goes to the collector, because cropping
  // starts from whole rows.
  const std::size_t n = window == nullptr ? nx * ny : window->width() * window->height();
  const Shape shape = window == nullptr ? Shape{nx, ny} : Shape{window->width(), window->height()};
  const std::string_view size_message = window == nullptr ? "decoded pressure field had unexpected grid size"
                                                          : "decoded cropped pressure field had unexpected grid size";
  // Every decoded field must hold exactly the grid's nx·ny points: a crop cuts rows of nx
  // values, and the volumes are sized from nx·ny before any field is decoded (a reduced grid
  // names no nx, whose stand-in would size them past any memory).
  if (first->grid.is_reduced || first->grid.num_points != std::uint64_t{first->grid.nx} * first->grid.ny) {
    return std::unexpected(BundleError::message(std::string(size_message)));
  }
  const Collector c(messages, nx, window);

  // Temperature, the two wind components, height and moisture are required: failing to collect one
  // ends the assembly. Temperature has to precede moisture, which may need it for relative
  // humidity.
  VELMOR_TRY(temperature, c.collect({0, 0}));
  VELMOR_TRY(u, c.collect({2, 2}));
  VELMOR_TRY(v, c.collect({2, 3}));
  VELMOR_TRY(height, collect_pressure_height(c));
  VELMOR_TRY(moisture, collect_pressure_moisture(c, temperature));
  // The entries stay empty when optional fields are switched off, and the matching volumes are
  // then left unset below.
  std::array<std::optional<Records>, 7> optional;
  if (pressure_optional_fields_enabled()) {
    for (std::size_t i = 0; i < optional.size(); ++i) optional[i] = collect_optional(c, kOptionalVolumes[i]);
  }

  // A level is kept only if all five required fields have it. With temperature at 100000, 92500
  // and 85000 Pa and no wind at 92500, the result has the levels 100000 and 85000. Optional fields
  // have no say, so a gap in one costs that volume and not the level. The value recorded is the
  // temperature record's, even where another field's differs within the tolerance.
  Values levels;
  for (const IsobaricRecord& t : temperature) {
    const bool common = record_at(moisture, t.level_value) && record_at(u, t.level_value) &&
                        record_at(v, t.level_value) && record_at(height, t.level_value);
    if (common) levels.push_back(t.level_value);
  }
  if (levels.empty())
    return std::unexpected(BundleError::message("pressure family had no common thermodynamic levels"));

  PressureFields f;
  VELMOR_TRY_ASSIGN(f.temperature_c_3d, stack_pressure_levels(levels, n, temperature, size_message));
  VELMOR_TRY_ASSIGN(f.qvapor_kgkg_3d, stack_pressure_levels(levels, n, moisture, size_message));
  VELMOR_TRY_ASSIGN(f.u_ms_3d, stack_pressure_levels(levels, n, u, size_message));
  VELMOR_TRY_ASSIGN(f.v_ms_3d, stack_pressure_levels(levels, n, v, size_message));
  VELMOR_TRY_ASSIGN(f.gh_m_3d, stack_pressure_levels(levels, n, height, size_message));
  const auto volumes = optional_volumes(f);
  for (std::size_t i = 0; i < optional.size(); ++i) {
    if (optional[i]) *volumes[i] = stack_optional_pressure_levels(levels, n, *optional[i]);
  }
  // Kelvin to Celsius on the stacked copy, after moisture has been derived from the unconverted
  // records.
  for (double& t : f.temperature_c_3d) t -= 273.15;
  f.pressure_levels_hpa.reserve(levels.size());
  for (const double level : levels) f.pressure_levels_hpa.push_back(level / 100.0);
  return std::pair{std::move(f), shape};
}

// Estimates the record at 8 bytes per value, taking the five required volumes to be as large as
// temperature. 40 levels of 500 x 500 points give 5 * 10,000,000 + 40 values, or 400,000,320
// bytes, which is stored; two optional volumes raise it to 560,000,320, which is over the limit of
// 536,870,912. The sum is kept in 128 bits so that it cannot wrap and let a huge bundle through.
bool small_enough_to_store(const PressureFields& f) {
  unsigned __int128 values =
      f.pressure_levels_hpa.size() + 5 * static_cast<unsigned __int128>(f.temperature_c_3d.size());
  if (f.pressure_3d_pa) values += f.pressure_3d_pa->size();
  for (const OptionalValues* v : optional_volumes(f)) {
    if (*v) values += (*v)->size();
  }
  return values * 8 <= kPayloadStoreLimitBytes;
}

// On a hit the cached record is returned without looking at `bytes` or `window`. The entry must
// therefore be the one made for exactly this fetch and window, or another cut of the data would be
// returned.
template <typename Source>
std::expected<DecodedPressureFamily, BundleError> load(const PayloadEntry& entry, const Source& bytes,
                                                       bool use_payload_cache, const CropWindow* window) {
  if (use_payload_cache) {
    auto cached = load_cached_payload<PressureFields>(entry);
    if (!cached) warn_payload_read_failed(entry.path, cached.error().message());
    // The record holds no grid shape, so a hit reports none, and check_pressure_decode_shape can
    // then go by value counts alone.
    if (cached && *cached) return DecodedPressureFamily{std::move(**cached), entry.path, true, std::nullopt};
  }
  // Archives are recognised for the whole grid only; with a window the bytes go straight to the
  // GRIB2 parser. This branch returns before the store, so an archive's fields are not written to
  // the cache.
  if (window == nullptr && io::sniff_earth2_netcdf(bytes)) {
    auto volume = io::read_earth2_pressure_volume_netcdf(bytes);
    if (!volume) return std::unexpected(BundleError::io(std::move(volume.error())));
    // Taken before the volume is moved from in the return.
    const std::pair<std::uint64_t, std::uint64_t> shape{volume->nx, volume->ny};
    return DecodedPressureFamily{pressure_fields_from_archive(std::move(*volume)), entry.path, false, shape};
  }
  VELMOR_TRY(assembled, assemble(bytes, entry.forecast_hour, window));
  // A bundle over the limit is returned without a warning, while a failed store is reported;
  // neither affects the fields handed back.
  if (use_payload_cache && small_enough_to_store(assembled.first)) {
    if (auto stored = store_cached_payload(entry, assembled.first); !stored) {
      warn_payload_store_failed(entry.path, stored.error().message());
    }
  }
  return DecodedPressureFamily{std::move(assembled.first), entry.path, false, assembled.second};
}

}  // namespace

// Moves the arrays over without converting units. Of the optional volumes only omega is supplied;
// the others and pressure_3d_pa stay unset.
PressureFields pressure_fields_from_archive(io::Earth2PressureVolume volume) {
  PressureFields f;
  f.pressure_levels_hpa = std::move(volume.levels_hpa);
  f.temperature_c_3d = std::move(volume.temperature_c);
  f.qvapor_kgkg_3d = std::move(volume.qvapor_kgkg);
  f.u_ms_3d = std::move(volume.u_ms);
  f.v_ms_3d = std::move(volume.v_ms);
  f.gh_m_3d = std::move(volume.gh_m);
  f.omega_pa_s_3d = std::move(volume.omega_pa_s);
  return f;
}

// Must count exactly what encode writes, which is why both go through the same lists.
// store_cached_payload reserves its buffer from this number.
std::size_t PayloadRecordCodec<PressureFields>::size(const PressureFields& f) {
  std::size_t n = io::payload_doubles_size(f.pressure_levels_hpa) + io::payload_optional_doubles_size(f.pressure_3d_pa);
  for (const Values* v : required_volumes(f)) n += io::payload_doubles_size(*v);
  for (const OptionalValues* v : optional_volumes(f)) n += io::payload_optional_doubles_size(*v);
  return n;
}

// The sequence is the disk format: levels, optional 3-D pressure, five required volumes, seven
// optional ones. Changing it calls for a new kPayloadFormatVersion, because files written earlier
// would still pass version and digest checks and their values could land in other fields.
void PayloadRecordCodec<PressureFields>::encode(const PressureFields& f, io::PayloadWriter& w) {
  w.doubles(f.pressure_levels_hpa);
  w.optional_doubles(f.pressure_3d_pa);
  for (const Values* v : required_volumes(f)) w.doubles(*v);
  for (const OptionalValues* v : optional_volumes(f)) w.optional_doubles(*v);
}

// Reads in encode's order and gives none as soon as one array cannot be read. It does not compare
// the volumes' sizes with each other or with the levels; check_pressure_decode_shape does that for
// the required and optional volumes.
std::optional<PressureFields> PayloadRecordCodec<PressureFields>::decode(std::span<const std::uint8_t> payload) {
  io::PayloadReader r(payload);
  PressureFields f;
  if (!io::read_payload_doubles(r, f.pressure_levels_hpa) || !io::read_payload_optional_doubles(r, f.pressure_3d_pa)) {
    return std::nullopt;
  }
  for (Values* v : {&f.temperature_c_3d, &f.qvapor_kgkg_3d, &f.u_ms_3d, &f.v_ms_3d, &f.gh_m_3d}) {
    if (!io::read_payload_doubles(r, *v)) return std::nullopt;
  }
  for (OptionalValues* v : optional_volumes(f)) {
    if (!io::read_payload_optional_doubles(r, *v)) return std::nullopt;
  }
  return f;
}

std::expected<DecodedPressureFamily, BundleError> load_pressure_family(const PayloadEntry& entry,
                                                                       std::span<const std::uint8_t> bytes,
                                                                       bool use_payload_cache) {
  return load(entry, bytes, use_payload_cache, nullptr);
}

std::expected<DecodedPressureFamily, BundleError> load_pressure_family(const PayloadEntry& entry,
                                                                       const core::StorageBuffer& bytes,
                                                                       bool use_payload_cache) {
  return load(entry, bytes, use_payload_cache, nullptr);
}

// `entry` has to be the cropped one, as cropped_payload_entry makes it: it is used as given, and
// the whole bundle's entry would yield uncropped fields on a hit.
std::expected<DecodedPressureFamily, BundleError> load_cropped_pressure_bundle(const PayloadEntry& entry,
                                                                               std::span<const std::uint8_t> bytes,
                                                                               bool use_payload_cache,
                                                                               const CropWindow& window) {
  return load(entry, bytes, use_payload_cache, &window);
}

// Bypasses the cache in both directions, so the hour is passed directly instead of through an
// entry.
std::expected<CroppedPressureFamily, BundleError> assemble_cropped_pressure_family(std::span<const std::uint8_t> bytes,
                                                                                   const CropWindow& window,
                                                                                   std::uint16_t forecast_hour) {
  VELMOR_TRY(assembled, assemble(bytes, forecast_hour, &window));
  return CroppedPressureFamily{std::move(assembled.first), window.width(), window.height()};
}

std::expected<void, BundleError> check_pressure_decode_shape(const PressureFields& fields,
                                                             const std::optional<Shape>& decode_shape,
                                                             std::uint64_t surface_nx, std::uint64_t surface_ny) {
  // Catches what the counts below cannot: 300x280 and 280x300 both have 84,000 points per level.
  // Without a decode shape, as after a cache hit, this step is skipped.
  if (decode_shape && *decode_shape != Shape{surface_nx, surface_ny}) {
    return std::unexpected(
        BundleError::message(fmt::format("pressure decode shape {}x{} did not match surface shape {}x{}",
                                         decode_shape->first, decode_shape->second, surface_nx, surface_ny)));
  }
  // Three factors are multiplied, so 128 bits keep a large grid from wrapping to a number that
  // happens to match. For 300x280 points and 40 levels each volume must hold 3,360,000 values.
  const unsigned __int128 n =
      static_cast<unsigned __int128>(surface_nx) * surface_ny * fields.pressure_levels_hpa.size();
  for (const Values* v : required_volumes(fields)) {
    if (v->size() != n) {
      return std::unexpected(BundleError::message("pressure decode fields did not match the surface grid shape"));
    }
  }
  const auto volumes = optional_volumes(fields);
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    // An unset volume is accepted; one that is present must have the full size.
    if (*volumes[i] && (*volumes[i])->size() != n) {
      return std::unexpected(BundleError::message(
          fmt::format("pressure decode optional field {} did not match the surface grid shape", kOptionalNames[i])));
    }
  }
  return {};
}

}  // namespace velmor::products
