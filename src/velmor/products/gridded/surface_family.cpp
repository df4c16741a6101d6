/*
 * Turns one hour's surface GRIB2 messages, or an archive file, into SurfaceFields and carries the
 * result to and from the payload cache. The public loaders all end in load, which tries the cache,
 * then the archive reader for whole-grid requests, then assemble_surface_fields. Assembly parses
 * the bytes, keeps one hour, and passes each lookup result through a FamilyDecoder, so that every
 * array shares the grid and window of the first kept message. Surface pressure and 2 m temperature
 * have to be decoded before moisture, which may be derived from them. The codec's size, encode and
 * visit_surface_fields describe one byte layout and have to change together.
 */
#include "velmor/products/gridded/surface_family.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "velmor/core/grid_winds.hpp"
#include "velmor/core/try.hpp"
#include "velmor/grib/grib2/grid.hpp"
#include "velmor/io/earth2_archive.hpp"
#include "velmor/products/gridded/decode.hpp"
#include "velmor/products/gridded/moisture.hpp"

namespace velmor::products {
namespace {

using Values = std::vector<double>;
using OptionalValues = std::optional<Values>;

constexpr double kGeopotentialToHeight = 0.10197162129779283;  // 1 / 9.80665

// Where the family's elements are looked for, in the order tried. A candidate whose value is
// "any" is the same one tried again without its value once the valued form found nothing.
constexpr MessageCandidate kPressure{0, 3, 0, 1, 0.0};
// Height and geopotential are alternatives for the same field. Only the geopotential form needs
// scaling, so decode_orography records which of the two it found.
constexpr MessageCandidate kOrographyHeight{0, 3, 5, 1, 0.0};
constexpr MessageCandidate kOrographyGeopotential{0, 3, 4, 1, 0.0};
constexpr MessageCandidate kTemperature2m{0, 0, 0, 103, 2.0};
constexpr MessageCandidate kSpecificHumidity2m{0, 1, 0, 103, 2.0};
constexpr MessageCandidate kDewPoint2m{0, 0, 6, 103, 2.0};
constexpr MessageCandidate kRelativeHumidity2m{0, 1, 1, 103, 2.0};
constexpr MessageCandidate kU10{0, 2, 2, 103, 10.0};
constexpr MessageCandidate kV10{0, 2, 3, 103, 10.0};
// Surface-based, 90-0 hPa and 255-0 hPa above ground.
constexpr MessageCandidate kCape[] = {{0, 7, 6, 1, 0.0}, {0, 7, 6, 108, 9000.0}, {0, 7, 6, 108, 25500.0}};
constexpr MessageCandidate kPblhHpbl{0, 3, 18, 1, 0.0};
// GRIB2 leaves parameter numbers 192 to 254 to the originating centre, so this one is tried only
// after 18 has been found at no surface value.
constexpr MessageCandidate kPblhLocal{0, 3, 196, 1, 0.0};

bool matches(const grib::Grib2Message& m, const MessageCandidate& c) {
  if (m.discipline != c.discipline || m.product.parameter_category != c.category ||
      m.product.parameter_number != c.number || m.product.first_surface_type != c.surface_type) {
    return false;
  }
  // The bound is strict: for a wanted 2 m, a level of 2.2 matches, while 2.25 and 10 do not. A NaN
  // level fails the comparison and so matches only a candidate without a value.
  return !c.surface_value || std::abs(m.product.first_surface_value - *c.surface_value) < 0.25;
}

const grib::Grib2Message* first_match(std::span<const grib::Grib2Message> messages, const MessageCandidate& c) {
  for (const grib::Grib2Message& m : messages) {
    if (matches(m, c)) return &m;
  }
  return nullptr;
}

// The valued candidate over the whole list, then the same without its value.
const grib::Grib2Message* first_match_relaxed(std::span<const grib::Grib2Message> messages, const MessageCandidate& c) {
  // The whole list is searched for the exact value first, so a later message at the wanted level
  // wins over an earlier one at another level. Only when that finds nothing does file order alone
  // decide.
  if (const grib::Grib2Message* m = first_match(messages, c)) return m;
  MessageCandidate any = c;
  any.surface_value.reset();
  return first_match(messages, any);
}

BundleError missing_candidates() { return BundleError::message("missing GRIB message for requested candidates"); }

// Decodes the family's messages onto the grid of its first message, cut to the window when one
// is given.
class FamilyDecoder {
 public:
  // The list must not be empty, since front() is taken here. The decoder keeps a reference to that
  // first grid, a view of the list and the window pointer, so all of them must outlive it and the
  // list must not be changed meanwhile.
  FamilyDecoder(std::span<const grib::Grib2Message> messages, const CropWindow* window)
      : messages_(messages), grid_(messages.front().grid), window_(window) {}

  std::span<const grib::Grib2Message> messages() const { return messages_; }

  // The message lies on the family's grid (its wind messages may resolve their components
  // otherwise than the rest); else the family's error.
  std::expected<void, BundleError> check_grid(const grib::Grib2Message& m) const {
    if (grib::same_grid_points(m.grid, grid_)) return {};
    return std::unexpected(BundleError::message("surface family contained inconsistent grids"));
  }

  // The steps run in a fixed order: grid, values, count, crop. The count is tested on the full
  // grid because the crop uses grid_.nx as its row stride, and a field of another length would be
  // cut at the wrong points. nx is widened before the multiplication so that the product is not
  // formed in a narrower type.
  std::expected<Values, BundleError> decode(const grib::Grib2Message& m) const {
    VELMOR_TRY_VOID(check_grid(m));
    auto values = decode_message_values(m);
    if (!values) return values;
    if (values->size() != std::size_t{grid_.nx} * grid_.ny) {
      return std::unexpected(BundleError::message("decoded surface field had unexpected grid size"));
    }
    if (window_ == nullptr) return values;
    return crop_field_2d(*values, grid_.nx, *window_);
  }

  // The message a required element needs, decoded.
  std::expected<Values, BundleError> required(const grib::Grib2Message* m) const {
    // first_match reports "not found" as null, so its result can be passed straight in, and the
    // missing element becomes an error here.
    if (m == nullptr) return std::unexpected(missing_candidates());
    return decode(*m);
  }

  // An optional element: absent without a message, failing when the message does not decode.
  std::expected<OptionalValues, BundleError> optional(const grib::Grib2Message* m) const {
    if (m == nullptr) return OptionalValues();
    auto values = decode(*m);
    if (!values) return std::unexpected(std::move(values.error()));
    return OptionalValues(std::move(*values));
  }

  // The length of every array that decode returns, after any crop. The zero orography is sized
  // with it so that it stays aligned with the other fields.
  std::size_t points() const {
    return window_ == nullptr ? std::size_t{grid_.nx} * grid_.ny : window_->width() * window_->height();
  }

 private:
  std::span<const grib::Grib2Message> messages_;
  const grib::GridDefinition& grid_;
  const CropWindow* window_;
};

// Surface height, from height or else geopotential; none when neither is there or decodes.
// A message on another grid still fails the family.
std::expected<OptionalValues, BundleError> decode_orography(const FamilyDecoder& d) {
  const auto m = d.messages();
  const grib::Grib2Message* found = first_match_relaxed(m, kOrographyHeight);
  bool geopotential = false;
  if (found == nullptr) {
    found = first_match_relaxed(m, kOrographyGeopotential);
    geopotential = true;
  }
  if (found == nullptr) return OptionalValues();
  // The grid is tested separately although decode tests it again: decode's errors are dropped
  // below, and a mismatch would otherwise pass as missing orography.
  VELMOR_TRY_VOID(d.check_grid(*found));
  auto values = d.decode(*found);
  // A height message that is present but does not decode ends the search: geopotential is not
  // tried after it, and the caller fills in zeros.
  if (!values) return OptionalValues();
  // A geopotential of 9806.65 m²/s² becomes 1000 m.
  if (geopotential) {
    for (double& v : *values) v *= kGeopotentialToHeight;
  }
  return OptionalValues(std::move(*values));
}

// Tries specific humidity, then dew point, then relative humidity, each at 2 m only. The choice is
// made by presence: once a message is found, its decoding error fails the load and the next kind
// is not tried. psfc_pa (Pa) and t2_k (K) must come from the same decoder, so that index k means
// the same grid point in all inputs.
std::expected<Values, BundleError> decode_surface_moisture(const FamilyDecoder& d, const Values& psfc_pa,
                                                           const Values& t2_k) {
  const auto m = d.messages();
  if (const grib::Grib2Message* q = first_match(m, kSpecificHumidity2m)) {
    auto values = d.decode(*q);
    if (!values) return values;
    return mixing_ratio_from_specific_humidity(*values);
  }
  if (const grib::Grib2Message* td = first_match(m, kDewPoint2m)) {
    auto values = d.decode(*td);
    if (!values) return values;
    return mixing_ratio_from_dew_point(*values, psfc_pa);
  }
  if (const grib::Grib2Message* rh = first_match(m, kRelativeHumidity2m)) {
    auto values = d.decode(*rh);
    if (!values) return values;
    return mixing_ratio_from_relative_humidity(*values, t2_k, psfc_pa);
  }
  return std::unexpected(
      BundleError::message("missing 2m specific humidity/dewpoint/RH field for surface thermodynamics"));
}

// The local parameter number is consulted only when the standard one matches no message. If the
// message chosen does not decode, the load fails, unlike orography.
std::expected<OptionalValues, BundleError> decode_optional_pblh(const FamilyDecoder& d) {
  const grib::Grib2Message* m = first_match_relaxed(d.messages(), kPblhHpbl);
  if (m == nullptr) m = first_match_relaxed(d.messages(), kPblhLocal);
  return d.optional(m);
}

// The GRIB2 family on the first message's grid, or cut to the window. `Source` is a span the
// parse copies once or shared bytes it references.
template <typename Source>
std::expected<SurfaceFields, BundleError> assemble_surface_fields(const Source& bytes, std::uint16_t forecast_hour,
                                                                  const CropWindow* window) {
  auto parsed = grib::parse_grib2_messages(bytes);
  if (!parsed) return std::unexpected(BundleError::grib(std::move(parsed.error())));
  if (parsed->empty()) return std::unexpected(BundleError::message("surface family GRIB had no messages"));
  // Filtering comes before the decoder is built: it may change the list the decoder views, and it
  // decides which message is first and so sets the family's grid. The list can become empty here,
  // hence the second test.
  keep_messages_of_hour(*parsed, forecast_hour);
  if (parsed->empty()) {
    return std::unexpected(
        BundleError::message(fmt::format("surface family GRIB had no messages for forecast hour {}", forecast_hour)));
  }
  const std::vector<grib::Grib2Message>& messages = *parsed;
  const FamilyDecoder d(messages, window);
  GridGeometry geometry = decode_message_grid(messages.front());

  SurfaceFields f;
  // Pressure may fall back to any value on its surface type. The 2 m and 10 m elements below must
  // match their level, since a relaxed search could take a wind or temperature from another
  // height.
  VELMOR_TRY_ASSIGN(f.psfc_pa, d.required(first_match_relaxed(messages, kPressure)));
  VELMOR_TRY(orography, decode_orography(d));
  f.orog_missing = !orography;
  f.orog_m = orography ? std::move(*orography) : Values(d.points(), 0.0);
  VELMOR_TRY_ASSIGN(f.t2_k, d.required(first_match(messages, kTemperature2m)));
  VELMOR_TRY_ASSIGN(f.q2_kgkg, decode_surface_moisture(d, f.psfc_pa, f.t2_k));
  VELMOR_TRY_ASSIGN(f.u10_ms, d.required(first_match(messages, kU10)));
  // The same search as the line above, so it finds the message u10_ms was decoded from. Its own
  // grid flags are read because same-grid messages may still differ in how they resolve wind
  // components.
  const grib::Grib2Message* u10 = first_match(messages, kU10);
  VELMOR_TRY_ASSIGN(f.v10_ms, d.required(first_match(messages, kV10)));
  f.grid_relative_winds = u10 != nullptr && core::winds_are_grid_relative(u10->grid.resolution_flags);
  // The indices follow the order of kCape: surface-based, 90-0 hPa, 255-0 hPa. Reordering that
  // array would silently swap the three fields.
  VELMOR_TRY_ASSIGN(f.sbcape_jkg, d.optional(first_match(messages, kCape[0])));
  VELMOR_TRY_ASSIGN(f.mlcape_jkg, d.optional(first_match(messages, kCape[1])));
  VELMOR_TRY_ASSIGN(f.mucape_jkg, d.optional(first_match(messages, kCape[2])));
  VELMOR_TRY_ASSIGN(f.pblh_m, decode_optional_pblh(d));

  // The projection is copied unchanged for a crop too; only lat, lon, nx and ny follow the window.
  f.projection = geometry.projection;
  if (window == nullptr) {
    f.lat = std::move(geometry.lat);
    f.lon = std::move(geometry.lon);
    f.nx = geometry.nx;
    f.ny = geometry.ny;
  } else {
    VELMOR_TRY_ASSIGN(f.lat, crop_field_2d(geometry.lat, geometry.nx, *window));
    VELMOR_TRY_ASSIGN(f.lon, crop_field_2d(geometry.lon, geometry.nx, *window));
    f.nx = window->width();
    f.ny = window->height();
  }
  return f;
}

// Eight bytes a value of the eight required arrays and of the optional ones present.
bool small_enough_to_store(const SurfaceFields& f) {
  const std::uint64_t arrays =
      8 + (f.sbcape_jkg ? 1 : 0) + (f.mlcape_jkg ? 1 : 0) + (f.mucape_jkg ? 1 : 0) + (f.pblh_m ? 1 : 0);
  // The product is formed in 128 bits so that a huge point count cannot wrap and pass as small. A
  // 1799×1059 grid with all four optional arrays gives 1,905,141 × 12 × 8 = 182,893,536 bytes,
  // well below the limit.
  return static_cast<unsigned __int128>(f.lat.size()) * arrays * 8 < kPayloadStoreLimitBytes;
}

template <typename Source>
std::expected<DecodedSurfaceFamily, BundleError> load(const PayloadEntry& entry, const Source& bytes,
                                                      bool use_payload_cache, const CropWindow* window) {
  if (use_payload_cache) {
    auto cached = load_cached_payload<SurfaceFields>(entry);
    // A failed cache read is only a warning: control falls through and the bytes are decoded as on
    // a miss.
    if (!cached) warn_payload_read_failed(entry.path, cached.error().message());
    if (cached && *cached) return DecodedSurfaceFamily{std::move(**cached), entry.path, true};
  }
  // Archive bytes are looked for only without a window, and their result returns before the store
  // step, so it is never written to the cache here.
  if (window == nullptr && io::sniff_earth2_netcdf(bytes)) {
    auto state = io::read_earth2_surface_netcdf(bytes);
    if (!state) return std::unexpected(BundleError::io(std::move(state.error())));
    return DecodedSurfaceFamily{surface_fields_from_archive(std::move(*state)), entry.path, false};
  }
  VELMOR_TRY(fields, assemble_surface_fields(bytes, entry.forecast_hour, window));
  if (use_payload_cache && small_enough_to_store(fields)) {
    // The decoded fields are still good when storing fails, so the load succeeds with a warning.
    if (auto stored = store_cached_payload(entry, fields); !stored) {
      warn_payload_store_failed(entry.path, stored.error().message());
    }
  }
  return DecodedSurfaceFamily{std::move(fields), entry.path, false};
}

}  // namespace

// Members not set here keep their defaults: no projection, no optional diagnostics, orog_missing
// false and winds taken as east and north.
SurfaceFields surface_fields_from_archive(io::Earth2SurfaceState state) {
  SurfaceFields f;
  f.lat = std::move(state.lat);
  f.lon = std::move(state.lon);
  f.nx = state.nx;
  f.ny = state.ny;
  f.psfc_pa = std::move(state.psfc_pa);
  f.orog_m = std::move(state.orography_m);
  f.t2_k = std::move(state.t2_k);
  f.q2_kgkg = std::move(state.q2_kgkg);
  f.u10_ms = std::move(state.u10_ms);
  f.v10_ms = std::move(state.v10_ms);
  return f;
}

// The surface value is not relaxed here. The returned pointer refers into `messages` and is valid
// only as long as that storage.
std::expected<const grib::Grib2Message*, BundleError> find_message_by_candidate(
    std::span<const grib::Grib2Message> messages, const MessageCandidate& candidate) {
  const grib::Grib2Message* m = first_match(messages, candidate);
  if (m == nullptr) return std::unexpected(missing_candidates());
  return m;
}

std::vector<double> mixing_ratio_from_specific_humidity(std::span<const double> q) {
  Values w(q.size());
  for (std::size_t k = 0; k < q.size(); ++k) w[k] = mixing_ratio_of_specific_humidity(q[k]);
  return w;
}

std::vector<double> mixing_ratio_from_dew_point(std::span<const double> td_k, std::span<const double> psfc_pa) {
  Values w(std::min(td_k.size(), psfc_pa.size()));
  // The formula takes hPa, so 101325 Pa is passed as 1013.25. Inputs of unequal length are cut to
  // the shortest, here and in the relative humidity form.
  for (std::size_t k = 0; k < w.size(); ++k) w[k] = mixing_ratio_of_dew_point(td_k[k], psfc_pa[k] / 100.0);
  return w;
}

std::vector<double> mixing_ratio_from_relative_humidity(std::span<const double> rh_percent, std::span<const double> t_k,
                                                        std::span<const double> psfc_pa) {
  Values w(std::min({rh_percent.size(), t_k.size(), psfc_pa.size()}));
  for (std::size_t k = 0; k < w.size(); ++k) {
    w[k] = mixing_ratio_of_relative_humidity(rh_percent[k], t_k[k], psfc_pa[k] / 100.0);
  }
  return w;
}

// Has to equal the number of bytes encode writes. The 16 covers nx and ny at eight bytes each; the
// single bytes are the projection's option tag, orog_missing and, last, grid_relative_winds.
std::size_t PayloadRecordCodec<SurfaceFields>::size(const SurfaceFields& f) {
  std::size_t n = io::payload_doubles_size(f.lat) + io::payload_doubles_size(f.lon) + 16;
  n += 1 + (f.projection ? io::payload_projection_size(*f.projection) : 0);
  for (const Values* v : {&f.psfc_pa, &f.orog_m}) n += io::payload_doubles_size(*v);
  n += 1;
  for (const Values* v : {&f.t2_k, &f.q2_kgkg, &f.u10_ms, &f.v10_ms}) n += io::payload_doubles_size(*v);
  for (const OptionalValues* v : {&f.sbcape_jkg, &f.mlcape_jkg, &f.mucape_jkg, &f.pblh_m})
    n += io::payload_optional_doubles_size(*v);
  return n + 1;
}

// The order of writes is the stored format, and visit_surface_fields reads it back by position.
// The winds boolean stays last because the reader recognises older payloads by their ending just
// before it.
void PayloadRecordCodec<SurfaceFields>::encode(const SurfaceFields& f, io::PayloadWriter& w) {
  w.doubles(f.lat);
  w.doubles(f.lon);
  w.uint(f.nx);
  w.uint(f.ny);
  w.optional(f.projection, [&](const core::GridProjection& p) { io::write_payload_projection(w, p); });
  w.doubles(f.psfc_pa);
  w.doubles(f.orog_m);
  w.boolean(f.orog_missing);
  for (const Values* v : {&f.t2_k, &f.q2_kgkg, &f.u10_ms, &f.v10_ms}) w.doubles(*v);
  for (const OptionalValues* v : {&f.sbcape_jkg, &f.mlcape_jkg, &f.mucape_jkg, &f.pblh_m}) {
    w.optional_doubles(*v);
  }
  w.boolean(f.grid_relative_winds);
}

std::optional<SurfaceFields> PayloadRecordCodec<SurfaceFields>::decode(std::span<const std::uint8_t> payload) {
  return visit_surface_fields(payload);
}

std::optional<SurfaceFields> visit_surface_fields(std::span<const std::uint8_t> payload) {
  io::PayloadReader r(payload);
  SurfaceFields f;
  if (!io::read_payload_doubles(r, f.lat) || !io::read_payload_doubles(r, f.lon)) return std::nullopt;
  const auto nx = r.read<std::uint64_t>();
  const auto ny = r.read<std::uint64_t>();
  if (!nx || !ny) return std::nullopt;
  f.nx = *nx;
  f.ny = *ny;
  if (!io::read_payload_optional(r, f.projection, io::read_payload_projection)) return std::nullopt;
  if (!io::read_payload_doubles(r, f.psfc_pa) || !io::read_payload_doubles(r, f.orog_m)) return std::nullopt;
  const auto orog_missing = io::read_payload_bool(r);
  if (!orog_missing) return std::nullopt;
  f.orog_missing = *orog_missing;
  for (Values* v : {&f.t2_k, &f.q2_kgkg, &f.u10_ms, &f.v10_ms}) {
    if (!io::read_payload_doubles(r, *v)) return std::nullopt;
  }
  for (OptionalValues* v : {&f.sbcape_jkg, &f.mlcape_jkg, &f.mucape_jkg, &f.pblh_m}) {
    if (!io::read_payload_optional_doubles(r, *v)) return std::nullopt;
  }
  // Nothing left means the winds boolean was never written. With turning axes the wind direction
  // cannot be known, so the record is refused; otherwise, also when there is no projection, the
  // flag keeps its default of false.
  if (r.remaining() == 0) {
    if (f.projection && core::grid_axes_turn(*f.projection)) return std::nullopt;
    return f;
  }
  const auto grid_relative = io::read_payload_bool(r);
  if (!grid_relative) return std::nullopt;
  f.grid_relative_winds = *grid_relative;
  return f;
}

std::expected<DecodedSurfaceFamily, BundleError> load_surface_family(const PayloadEntry& entry,
                                                                     std::span<const std::uint8_t> bytes,
                                                                     bool use_payload_cache) {
  return load(entry, bytes, use_payload_cache, nullptr);
}

std::expected<DecodedSurfaceFamily, BundleError> load_surface_family(const PayloadEntry& entry,
                                                                     const core::StorageBuffer& bytes,
                                                                     bool use_payload_cache) {
  return load(entry, bytes, use_payload_cache, nullptr);
}

std::expected<DecodedSurfaceFamily, BundleError> load_cropped_surface_family(const PayloadEntry& entry,
                                                                             std::span<const std::uint8_t> bytes,
                                                                             bool use_payload_cache,
                                                                             const CropWindow& window) {
  // The non-null window makes load skip the archive test, so on a cache miss the bytes are parsed
  // as GRIB2.
  return load(entry, bytes, use_payload_cache, &window);
}

}  // namespace velmor::products
