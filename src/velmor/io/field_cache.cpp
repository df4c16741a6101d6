#include "velmor/io/field_cache.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include <fmt/format.h>
#include <xxh_x86dispatch.h>

#include "velmor/core/bytes.hpp"
#include "velmor/core/flush_behind.hpp"
#include "velmor/core/recent_values.hpp"
#include "velmor/core/storage.hpp"
#include "velmor/core/try.hpp"
#include "velmor/core/utf8.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/io/cache_files.hpp"
#include "velmor/io/cache_layout.hpp"
#include "velmor/io/extract.hpp"
#include "velmor/io/grid_order.hpp"
#include "velmor/io/payload_codec.hpp"

namespace velmor::io {
namespace {

namespace fs = std::filesystem;
using core::FieldSelector;

// Payload byte format: the records of payload_codec.hpp, float lists of 32-bit floats, and
// nothing after the last element.
//
//   selector   field index (u32); level variant (u32) with u16 height / hybrid level / hPa
//              (variants 2, 4, 5) or u16 bottom and top (variant 3); product variant (u32)
//              with u8 percentile (6) or optional u8 type, optional i64 lower and upper
//              limits in thousandths (7)
//   field      u32 7, checksum, choice version (u32: selector_choice_version when the field was
//              decoded), selector, units, values, grid key (text), grid-relative winds (boolean:
//              the components lie along the grid's own axes)
//   grid       u32 4, checksum, nx (u64), ny (u64), latitudes, longitudes, optional projection:
//              variant (u32) with latin1, latin2, lov (1); lad, lov, south-pole boolean (2); lad,
//              central longitude (3); template number u16 (4); all angles f64 degrees
//
// The checksum is the XXH3 64-bit hash of every byte after it (u64), so that a payload damaged
// in place (overwritten values, a cut file) is caught before its values are served. It runs at
// memory speed: a read costs about what copying its lists costs. A field of u32 6, the form
// before the choice version, is the same record without it, decoded under the first choice of
// every selector: it is served where that choice still holds, else it is a miss. Older payloads
// are recognised, read as misses and left for the next write to replace: those sealed with a
// SHA-256 text instead (field u32 5, grid u32 3), and those written before any seal (field u32 4
// and the versionless form with an inline grid, grid u32 2 and u32 1).
constexpr std::uint32_t kFieldSchema = 7;
constexpr std::uint32_t kUnversionedFieldSchema = 6;
constexpr std::uint32_t kGridSchema = 4;
// Version and checksum.
constexpr std::size_t kSealSize = 4 + 8;
// The forms sealed with a SHA-256 text: version, digest length (64) and 64 hex digits.
constexpr std::uint32_t kSha256FieldSchema = 5;
constexpr std::uint32_t kSha256GridSchema = 3;
constexpr std::size_t kSha256SealSize = 4 + 8 + 64;
constexpr std::uint32_t kUnsealedFieldSchema = 4;
constexpr std::uint32_t kUnsealedGridSchemas[] = {2, 1};

void write_level(PayloadWriter& w, const core::VerticalLevel& level) {
  w.uint(static_cast<std::uint32_t>(level.kind()));
  switch (level.kind()) {
    case core::VerticalLevelKind::HeightAboveGroundMeters:
      w.uint(level.height_m());
      break;
    case core::VerticalLevelKind::HybridLevel:
      w.uint(level.hybrid_level());
      break;
    case core::VerticalLevelKind::IsobaricHpa:
      w.uint(level.pressure_hpa());
      break;
    case core::VerticalLevelKind::HeightAboveGroundLayerMeters:
      w.uint(level.bottom_m());
      w.uint(level.top_m());
      break;
    default:
      break;
  }
}

void write_product(PayloadWriter& w, const core::StatisticalProduct& product) {
  w.uint(static_cast<std::uint32_t>(product.kind()));
  if (product.kind() == core::StatisticalProductKind::Percentile) {
    w.uint(product.percentile_value());
  } else if (product.kind() == core::StatisticalProductKind::Probability) {
    const core::ProbabilitySelection& p = product.probability_selection();
    w.optional(p.probability_type, [&](std::uint8_t v) { w.uint(v); });
    w.optional(p.lower_limit_milli, [&](std::int64_t v) { w.uint(static_cast<std::uint64_t>(v)); });
    w.optional(p.upper_limit_milli, [&](std::int64_t v) { w.uint(static_cast<std::uint64_t>(v)); });
  }
}

using Reader = PayloadReader;

std::optional<core::CanonicalField> read_field(Reader& r) {
  const auto index = r.read<std::uint32_t>();
  if (!index || *index >= core::kCanonicalFieldCount) return std::nullopt;
  return static_cast<core::CanonicalField>(*index);
}

std::optional<core::VerticalLevel> read_level(Reader& r) {
  using K = core::VerticalLevelKind;
  // The code is stored in four bytes and the kind is one: a code no kind has is damage, never
  // cut down to its low byte.
  const auto variant = r.read<std::uint32_t>();
  if (!variant || *variant > static_cast<std::uint32_t>(K::NominalTop)) return std::nullopt;
  const auto value = [&](auto make) -> std::optional<core::VerticalLevel> {
    const auto v = r.read<std::uint16_t>();
    if (!v) return std::nullopt;
    return make(*v);
  };
  switch (static_cast<K>(*variant)) {
    case K::Surface:
      return core::VerticalLevel::surface();
    case K::MeanSeaLevel:
      return core::VerticalLevel::mean_sea_level();
    case K::HeightAboveGroundMeters:
      return value(core::VerticalLevel::height_above_ground);
    case K::HeightAboveGroundLayerMeters: {
      const auto bottom = r.read<std::uint16_t>();
      const auto top = r.read<std::uint16_t>();
      if (!bottom || !top) return std::nullopt;
      return core::VerticalLevel::layer_above_ground(*bottom, *top);
    }
    case K::HybridLevel:
      return value(core::VerticalLevel::hybrid);
    case K::IsobaricHpa:
      return value(core::VerticalLevel::isobaric);
    case K::EntireAtmosphere:
      return core::VerticalLevel::entire_atmosphere();
    case K::NominalTop:
      return core::VerticalLevel::nominal_top();
  }
  return std::nullopt;
}

std::optional<core::StatisticalProduct> read_product(Reader& r) {
  const auto variant = r.read<std::uint32_t>();
  if (!variant || *variant > static_cast<std::uint32_t>(core::StatisticalProductKind::Probability)) {
    return std::nullopt;
  }
  const auto kind = static_cast<core::StatisticalProductKind>(*variant);
  if (kind == core::StatisticalProductKind::Percentile) {
    const auto p = r.read<std::uint8_t>();
    if (!p) return std::nullopt;
    return core::StatisticalProduct::percentile(*p);
  }
  if (kind == core::StatisticalProductKind::Probability) {
    core::ProbabilitySelection p;
    const auto i64 = [](Reader& rr) { return rr.read<std::int64_t>(); };
    if (!read_payload_optional(r, p.probability_type, [](Reader& rr) { return rr.read<std::uint8_t>(); }) ||
        !read_payload_optional(r, p.lower_limit_milli, i64) || !read_payload_optional(r, p.upper_limit_milli, i64)) {
      return std::nullopt;
    }
    return core::StatisticalProduct::probability(p);
  }
  return core::StatisticalProduct(kind);
}

struct FieldPayload {
  // selector_choice_version when the field was decoded.
  std::uint32_t choice_version = 1;
  FieldSelector selector;
  std::string units;
  std::vector<float> values;
  std::string grid_key;
  bool grid_relative_winds = false;
};

// The field record after its version (and seal). A grid key that is not one never names a
// file: such a payload is damaged, like one that runs out of bytes.
std::optional<FieldPayload> decode_field_body(core::ByteSpan bytes, bool with_flag = true,
                                              PayloadBytesSeen* seen = nullptr, bool with_choice = false,
                                              const FloatListSource* values_source = nullptr) {
  Reader r(bytes);
  FieldPayload p;
  if (with_choice) {
    const auto choice = r.read<std::uint32_t>();
    if (!choice) return std::nullopt;
    p.choice_version = *choice;
  }
  const auto field = read_field(r);
  if (!field) return std::nullopt;
  const auto level = read_level(r);
  if (!level) return std::nullopt;
  const auto product = read_product(r);
  if (!product) return std::nullopt;
  p.selector = FieldSelector{*field, *level, *product};
  if (!read_payload_text(r, p.units) || !read_payload_floats(r, p.values, seen, values_source) ||
      !read_payload_text(r, p.grid_key))
    return std::nullopt;
  if (with_flag) {
    const auto grid_relative = read_payload_bool(r);
    if (!grid_relative) return std::nullopt;
    p.grid_relative_winds = *grid_relative;
  }
  if (r.remaining() != 0 || !is_grid_cache_key(p.grid_key)) return std::nullopt;
  return p;
}

// The body of a payload of `schema` (the bytes after its seal) and the checksum stored for it;
// none when the file does not begin as such a payload.
struct SealedBody {
  core::ByteSpan body;
  std::uint64_t checksum = 0;
};

std::optional<SealedBody> sealed_body(core::ByteSpan bytes, std::uint32_t schema) {
  if (bytes.size() < kSealSize || core::load<std::endian::little, std::uint32_t>(bytes.data()) != schema)
    return std::nullopt;
  return SealedBody{bytes.subspan(kSealSize), core::load<std::endian::little, std::uint64_t>(bytes.data() + 4)};
}

// The XXH3 checksum of a body taken while it is decoded: each float list block by block as it is
// copied out (so the lists cross memory once), the bytes between them on the way.
class BodyChecksum final : public PayloadBytesSeen {
 public:
  explicit BodyChecksum(core::ByteSpan body)
      : end_(body.data() + body.size()), next_(body.data()), state_(XXH3_createState()) {
    if (!state_) throw std::bad_alloc();
    XXH3_64bits_reset(state_.get());
  }
  void see(core::ByteSpan bytes) override {
    take_to(bytes.data());
    XXH3_64bits_update(state_.get(), bytes.data(), bytes.size());
    next_ = bytes.data() + bytes.size();
  }
  // The checksum of the whole body, once the decode has read all of it.
  std::uint64_t digest() {
    take_to(end_);
    return XXH3_64bits_digest(state_.get());
  }

 private:
  void take_to(const std::uint8_t* at) {
    if (at <= next_) return;
    XXH3_64bits_update(state_.get(), next_, std::size_t(at - next_));
    next_ = at;
  }
  struct FreeState {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
  };
  const std::uint8_t* end_;
  const std::uint8_t* next_;
  std::unique_ptr<XXH3_state_t, FreeState> state_;
};

// A sealed body decoded by `decode(body, seen)`: the record when it decodes and the checksum
// holds, whether the checksum holds (over the whole body, also where the decode gave up), and
// the record.
template <class Record>
struct SealedRead {
  bool intact = false;
  std::optional<Record> record;
};

template <class Decode>
auto decode_sealed(const SealedBody& sealed, Decode&& decode) {
  BodyChecksum checksum(sealed.body);
  auto record = decode(sealed.body, &checksum);
  using Record = typename decltype(record)::value_type;
  if (!record) {
    return SealedRead<Record>{XXH3_64bits(sealed.body.data(), sealed.body.size()) == sealed.checksum, std::nullopt};
  }
  const bool intact = checksum.digest() == sealed.checksum;
  return SealedRead<Record>{intact, intact ? std::move(record) : std::nullopt};
}

// Writes the version and the checksum of everything after them into the first kSealSize
// bytes, which the encoder left for them; the checksum is taken piece by piece.
PayloadPieces seal(PayloadPieces pieces, std::uint32_t schema) {
  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr) throw std::bad_alloc();
  XXH3_64bits_reset(state);
  bool first = true;
  for (std::span<const std::uint8_t> piece : pieces.spans()) {
    if (first) piece = piece.subspan(kSealSize);  // the own bytes come first and hold the seal
    first = false;
    XXH3_64bits_update(state, piece.data(), piece.size());
  }
  const std::uint64_t checksum = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  core::store_uint<std::endian::little>(pieces.own.data(), 4, schema);
  core::store_uint<std::endian::little>(pieces.own.data() + 4, 8, checksum);
  return pieces;
}

// The body of a payload of `schema` sealed with a SHA-256 text, unchecked; none when the file
// does not begin as one.
std::optional<core::ByteSpan> sha256_sealed_body(core::ByteSpan bytes, std::uint32_t schema) {
  if (bytes.size() < kSha256SealSize || core::load<std::endian::little, std::uint32_t>(bytes.data()) != schema ||
      core::load<std::endian::little, std::uint64_t>(bytes.data() + 4) != 64) {
    return std::nullopt;
  }
  const std::string_view digest(reinterpret_cast<const char*>(bytes.data()) + 12, 64);
  if (!std::ranges::all_of(digest, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  return bytes.subspan(kSha256SealSize);
}

struct GridPayload {
  std::uint64_t nx = 0, ny = 0;
  std::vector<float> lat, lon;
  std::optional<core::GridProjection> projection;
};

// The grid record after its version (and seal); `with_projection` false for the oldest form.
std::optional<GridPayload> decode_grid_body(core::ByteSpan bytes, bool with_projection,
                                            PayloadBytesSeen* seen = nullptr) {
  Reader r(bytes);
  GridPayload g;
  const auto nx = r.read<std::uint64_t>();
  const auto ny = r.read<std::uint64_t>();
  if (!nx || !ny || !read_payload_floats(r, g.lat, seen) || !read_payload_floats(r, g.lon, seen)) return std::nullopt;
  g.nx = *nx;
  g.ny = *ny;
  if (with_projection && !read_payload_optional(r, g.projection, read_payload_projection)) return std::nullopt;
  if (r.remaining() != 0) return std::nullopt;
  return g;
}

struct LegacyField {
  FieldSelector selector;
  std::string units;
  std::uint64_t nx = 0, ny = 0;
  std::vector<float> lat, lon, values;
};

std::optional<LegacyField> decode_legacy_field(core::ByteSpan bytes) {
  Reader r(bytes);
  LegacyField f;
  const auto field = read_field(r);
  if (!field) return std::nullopt;
  const auto level = read_level(r);
  if (!level) return std::nullopt;
  f.selector = FieldSelector{*field, *level, {}};
  if (!read_payload_text(r, f.units)) return std::nullopt;
  const auto nx = r.read<std::uint64_t>();
  const auto ny = r.read<std::uint64_t>();
  if (!nx || !ny || !read_payload_floats(r, f.lat) || !read_payload_floats(r, f.lon) ||
      !read_payload_floats(r, f.values)) {
    return std::nullopt;
  }
  if (r.remaining() != 0) return std::nullopt;
  f.nx = *nx;
  f.ny = *ny;
  return f;
}

// A field payload of an older form: sealed with a SHA-256, the versioned form before any seal,
// or the versionless one.
bool older_field_payload(core::ByteSpan bytes) {
  if (const auto body = sha256_sealed_body(bytes, kSha256FieldSchema)) return decode_field_body(*body).has_value();
  if (bytes.size() >= 4 && core::load<std::endian::little, std::uint32_t>(bytes.data()) == kUnsealedFieldSchema &&
      decode_field_body(bytes.subspan(4), false)) {
    return true;
  }
  return decode_legacy_field(bytes).has_value();
}

// A grid payload of an older form: sealed with a SHA-256, or before any seal with or without a
// projection.
bool older_grid_payload(core::ByteSpan bytes) {
  if (const auto body = sha256_sealed_body(bytes, kSha256GridSchema)) return decode_grid_body(*body, true).has_value();
  if (bytes.size() < 4) return false;
  const std::uint32_t version = core::load<std::endian::little, std::uint32_t>(bytes.data());
  return std::ranges::any_of(kUnsealedGridSchemas, [&](std::uint32_t schema) {
    return version == schema && decode_grid_body(bytes.subspan(4), schema == kUnsealedGridSchemas[0]);
  });
}

// nx × ny equals `count` (a product past 64 bits never does).
bool point_count_is(std::uint64_t nx, std::uint64_t ny, std::uint64_t count) {
  if (nx == 0 || ny == 0) return count == 0;
  return ny <= std::numeric_limits<std::uint64_t>::max() / nx && nx * ny == count;
}

// The whole file, mapped: the payloads are decoded straight from the page cache into the
// field's own lists. Cache files are only ever replaced by a rename, never rewritten in place,
// so a mapping stays whole (see core::MemoryMap).
std::shared_ptr<const core::MemoryMap> read_whole(const fs::path& path) {
  auto map = core::MemoryMap::open(path.string());
  if (!map) return nullptr;
  return std::move(*map);
}

void quarantine(const fs::path& root, std::initializer_list<fs::path> paths, std::string_view reason) {
  quarantine_cache_paths(root, std::span<const fs::path>(paths.begin(), paths.size()), reason);
}

constexpr std::uint64_t kFnvBasis = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;
// The last byte of a coordinate and the four zero bytes after it (which leave the xor alone)
// multiply five times in a row: one product by the fifth power, the same value modulo 2^64,
// takes one link of the serial chain instead of five.
constexpr std::uint64_t kFnvPrime5 = kFnvPrime * kFnvPrime * kFnvPrime * kFnvPrime * kFnvPrime;

}  // namespace

bool is_grid_cache_key(std::string_view key) {
  if (key.size() != 16) return false;
  for (const char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string grid_cache_key(const core::LatLonGrid& grid) {
  std::uint64_t h = kFnvBasis;
  const auto u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * kFnvPrime;
  };
  u64(grid.nx());
  u64(grid.ny());
  for (const std::vector<float>* list : {&grid.lat(), &grid.lon()}) {
    for (const float v : *list) {
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
      h = (h ^ (bits & 0xFF)) * kFnvPrime;
      h = (h ^ ((bits >> 8) & 0xFF)) * kFnvPrime;
      h = (h ^ ((bits >> 16) & 0xFF)) * kFnvPrime;
      h = (h ^ (bits >> 24)) * kFnvPrime5;
    }
  }
  return fmt::format("{:016x}", h);
}

std::expected<fs::path, IoError> cached_field_path(const fs::path& root, const FetchRequest& request,
                                                   const FieldSelector& selector) {
  auto folder = request_cache_dir(root, request);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return *folder / "fields" / (cache_path_component(core::field_selector_key(selector)) + ".bin");
}

std::expected<fs::path, IoError> cached_grid_path(const fs::path& root, const FetchRequest& request,
                                                  std::string_view key) {
  if (!is_grid_cache_key(key)) {
    return std::unexpected(IoError::cache(fmt::format("'{}' is not a grid key", key)));
  }
  auto folder = request_cache_dir(root, request);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return *folder / "fields" / "grids" / fmt::format("{}.bin", key);
}

namespace {

// Points are checked in blocks of a fixed size with no early exit, so the compiler turns the
// inner loops into vector instructions; the tail is a block of its own.
constexpr std::size_t kCheckBlock = 16;

// A finite latitude and a longitude within [−180, 180] (NaN fails both).
inline bool on_grid(float lat, float lon) {
  return (std::abs(lat) <= std::numeric_limits<float>::max()) & (lon >= -180.0f) & (lon <= 180.0f);
}

// Every point on the grid; with `off_domain_allowed`, or both coordinates NaN.
bool coordinates_in_range(const float* lat, const float* lon, std::size_t n, bool off_domain_allowed) {
  const auto block = [&](std::size_t from, std::size_t count) {
    unsigned bad = 0;
    for (std::size_t k = from; k < from + count; ++k) {
      const bool off = off_domain_allowed & (lat[k] != lat[k]) & (lon[k] != lon[k]);
      bad |= static_cast<unsigned>(!(on_grid(lat[k], lon[k]) | off));
    }
    return bad == 0;
  };
  std::size_t k = 0;
  for (; k + kCheckBlock <= n; k += kCheckBlock) {
    if (!block(k, kCheckBlock)) return false;
  }
  return block(k, n - k);
}

// Longitudes never decrease along any row of nx points.
bool rows_non_decreasing(const float* lon, std::size_t nx, std::size_t ny) {
  // Each point against the one before it, `count` at a time.
  const auto block = [](const float* cur, const float* prev, std::size_t count) {
    unsigned bad = 0;
    for (std::size_t k = 0; k < count; ++k) bad |= static_cast<unsigned>(cur[k] < prev[k]);
    return bad == 0;
  };
  for (std::size_t j = 0; j < ny; ++j) {
    const float* row = lon + j * nx;
    std::size_t i = 1;
    for (; i + kCheckBlock <= nx; i += kCheckBlock) {
      if (!block(row + i, row + i - 1, kCheckBlock)) return false;
    }
    if (i < nx && !block(row + i, row + i - 1, nx - i)) return false;
  }
  return true;
}

}  // namespace

bool canonical_field_grid(const core::LatLonGrid& grid, const std::optional<core::GridProjection>& projection) {
  const std::size_t nx = grid.nx(), ny = grid.ny();
  const std::vector<float>& lat = grid.lat();
  const std::vector<float>& lon = grid.lon();
  if (nx == 0 || ny == 0 || !point_count_is(nx, ny, lat.size()) || lon.size() != lat.size()) return false;
  const bool parallels = projection_rows_are_parallels(projection);
  if (!coordinates_in_range(lat.data(), lon.data(), lat.size(), !parallels)) return false;
  return !parallels || rows_non_decreasing(lon.data(), nx, ny);
}

namespace {

// The payloads as the pieces they are written from: the values and coordinates stay in the
// field's and grid's own lists.
PayloadPieces field_payload_pieces(const core::SelectedField2D& field, std::string_view grid_key) {
  PayloadWriter w;
  w.reserve(kSealSize + 64 + field.units.size() + grid_key.size());
  for (std::size_t i = 0; i < kSealSize; ++i) w.uint<std::uint8_t>(0);
  w.uint(selector_choice_version(field.selector));
  w.uint(static_cast<std::uint32_t>(field.selector.field));
  write_level(w, field.selector.vertical);
  write_product(w, field.selector.product);
  w.text(field.units);
  w.floats_by_reference(field.values);
  w.text(grid_key);
  w.boolean(field.grid_relative_winds);
  return seal(w.take_pieces(), kFieldSchema);
}

// The grid payload with its seal left as zeros: the body after them is what a read compares
// with a kept grid (read_grid_payload).
PayloadPieces unsealed_grid_pieces(const core::LatLonGrid& grid,
                                   const std::optional<core::GridProjection>& projection) {
  PayloadWriter w;
  w.reserve(kSealSize + 128);
  for (std::size_t i = 0; i < kSealSize; ++i) w.uint<std::uint8_t>(0);
  w.uint<std::uint64_t>(grid.nx());
  w.uint<std::uint64_t>(grid.ny());
  w.floats_by_reference(grid.lat());
  w.floats_by_reference(grid.lon());
  w.optional(projection, [&](const core::GridProjection& p) { write_payload_projection(w, p); });
  return w.take_pieces();
}

PayloadPieces grid_payload_pieces(const core::LatLonGrid& grid, const std::optional<core::GridProjection>& projection) {
  return seal(unsealed_grid_pieces(grid, projection), kGridSchema);
}

}  // namespace

std::vector<std::uint8_t> encode_field_payload(const core::SelectedField2D& field, std::string_view grid_key) {
  return field_payload_pieces(field, grid_key).joined();
}

std::vector<std::uint8_t> encode_grid_payload(const core::LatLonGrid& grid,
                                              const std::optional<core::GridProjection>& projection) {
  return grid_payload_pieces(grid, projection).joined();
}

namespace {

// One field payload read and decoded: its path and the payload whose grid is still to be
// joined; none when it missed (and was moved aside when damaged).
struct FieldRead {
  fs::path path;
  std::optional<FieldPayload> payload;
};

FieldRead read_field_payload(const fs::path& root, const FetchRequest& request, const FieldSelector& selector,
                             const FloatListSource& values_source) {
  FieldRead out;
  auto field_path = cached_field_path(root, request, selector);
  if (!field_path || !cache_path_present(*field_path)) return out;
  out.path = std::move(*field_path);
  const auto file = read_whole(out.path);
  if (!file) {
    quarantine(root, {out.path}, "selected_field_read_error");
    return out;
  }
  const core::ByteSpan bytes = file->bytes();
  std::optional<SealedBody> sealed = sealed_body(bytes, kFieldSchema);
  const bool with_choice = sealed.has_value();
  if (!sealed) sealed = sealed_body(bytes, kUnversionedFieldSchema);
  if (!sealed) {
    // A payload of an older form is a miss that the next write replaces.
    if (!older_field_payload(bytes)) quarantine(root, {out.path}, "selected_field_decode_error");
    return out;
  }
  auto [intact, payload] = decode_sealed(*sealed, [&](core::ByteSpan body, PayloadBytesSeen* seen) {
    return decode_field_body(body, true, seen, with_choice, &values_source);
  });
  if (!intact) {
    // A versionless payload whose canonical field index is the current version: a miss.
    if (!older_field_payload(bytes)) quarantine(root, {out.path}, "selected_field_digest_mismatch");
    return out;
  }
  if (!payload) {
    quarantine(root, {out.path}, "selected_field_decode_error");
  } else if (payload->selector != selector) {
    quarantine(root, {out.path}, "selected_field_selector_mismatch");
  } else if (payload->choice_version != selector_choice_version(selector)) {
    // Decoded when the selector took other messages (a run total filled from one hour's
    // bucket): a miss, so the field is decoded again from the source file under today's choice,
    // and the payload is left for that write to replace.
  } else {
    out.payload = std::move(payload);
  }
  return out;
}

// The grids the last grid payloads read decoded to (four at most, the latest first), each with
// the checksum and length of the body it came from. Fields of one grid are read map after map:
// a grid payload whose body is, byte for byte, the encoding of a kept grid decodes to that grid
// and passes the checks it passed, so it is served the kept coordinates (shared, as copies of
// one grid are; the projected frames kept for them then match at once) instead of a fresh copy
// that is checked again. The checksum is still taken over every byte of the file, in the same
// pass as the comparison.
struct KeptGrid {
  std::uint64_t checksum = 0;
  std::size_t body_size = 0;
  core::LatLonGrid grid;
  std::optional<core::GridProjection> projection;
};

core::RecentValues<KeptGrid, 4>& kept_grids() {
  static core::RecentValues<KeptGrid, 4> store;
  return store;
}

// The body equals the encoding of `kept`, and its checksum holds; taken block by block, each
// block compared and hashed while it is in the first-level cache.
bool body_is_kept_grid(const SealedBody& sealed, const KeptGrid& kept) {
  const PayloadPieces pieces = unsealed_grid_pieces(kept.grid, kept.projection);
  if (pieces.size() - kSealSize != sealed.body.size()) return false;
  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr) throw std::bad_alloc();
  XXH3_64bits_reset(state);
  constexpr std::size_t kBlock = std::size_t{16} << 10;
  const std::uint8_t* at = sealed.body.data();
  bool same = true;
  bool first = true;
  for (std::span<const std::uint8_t> piece : pieces.spans()) {
    if (first) piece = piece.subspan(kSealSize);
    first = false;
    for (std::size_t done = 0; same && done < piece.size();) {
      const std::size_t n = std::min(kBlock, piece.size() - done);
      same = std::memcmp(at, piece.data() + done, n) == 0;
      XXH3_64bits_update(state, at, n);
      at += n;
      done += n;
    }
    if (!same) break;
  }
  const bool intact = same && XXH3_64bits_digest(state) == sealed.checksum;
  XXH3_freeState(state);
  return intact;
}

// The kept grid whose encoding the body is, made the latest; none when there is none.
std::optional<KeptGrid> kept_grid_of(const SealedBody& sealed) {
  const std::vector<KeptGrid> candidates = kept_grids().copies_if(
      [&](const KeptGrid& k) { return k.checksum == sealed.checksum && k.body_size == sealed.body.size(); });
  for (const KeptGrid& k : candidates) {
    if (!body_is_kept_grid(sealed, k)) continue;
    kept_grids().touch([&](const KeptGrid& e) { return e.grid.lat().data() == k.grid.lat().data(); });
    return k;
  }
  return std::nullopt;
}

// One grid payload read, decoded and checked: the grid with its projection, or the reason
// code under which the fields naming it are moved aside with it.
struct GridRead {
  fs::path path;
  std::optional<core::LatLonGrid> grid;
  std::optional<core::GridProjection> projection;
  std::string_view failure;
  // Of an older form: the fields naming it miss, and nothing is moved.
  bool older = false;
};

GridRead read_grid_payload(const fs::path& root, const FetchRequest& request, std::string_view key) {
  GridRead out;
  auto grid_path = cached_grid_path(root, request, key);
  if (!grid_path) return out;  // the key was checked when the payload was decoded
  out.path = std::move(*grid_path);
  const auto grid_file = read_whole(out.path);
  if (!grid_file) {
    out.failure = "selected_field_grid_read_error";
    return out;
  }
  const std::optional<SealedBody> sealed = sealed_body(grid_file->bytes(), kGridSchema);
  if (!sealed) {
    if (older_grid_payload(grid_file->bytes()))
      out.older = true;
    else
      out.failure = "selected_field_grid_decode_error";
    return out;
  }
  if (std::optional<KeptGrid> kept = kept_grid_of(*sealed)) {
    out.grid = std::move(kept->grid);
    out.projection = std::move(kept->projection);
    return out;
  }
  auto [intact, grid_payload] = decode_sealed(
      *sealed, [](core::ByteSpan body, PayloadBytesSeen* seen) { return decode_grid_body(body, true, seen); });
  if (!intact) {
    out.failure = "selected_field_grid_digest_mismatch";
    return out;
  }
  if (!grid_payload) {
    out.failure = "selected_field_grid_decode_error";
    return out;
  }
  auto grid = core::new_lat_lon_grid(grid_payload->nx, grid_payload->ny, std::move(grid_payload->lat),
                                     std::move(grid_payload->lon));
  if (!grid) {
    out.failure = "selected_field_grid_invalid";
    return out;
  }
  if (!canonical_field_grid(*grid, grid_payload->projection)) {
    out.failure = "selected_field_grid_noncanonical";
    return out;
  }
  kept_grids().add(KeptGrid{sealed->checksum, sealed->body.size(), *grid, grid_payload->projection});
  out.grid = std::move(*grid);
  out.projection = grid_payload->projection;
  return out;
}

}  // namespace

std::vector<std::optional<CachedSelectedField>> read_cached_fields(const fs::path& root, const FetchRequest& request,
                                                                   std::span<const FieldSelector> selectors,
                                                                   const FloatListSource& values_source) {
  const std::size_t n = selectors.size();
  std::vector<FieldRead> reads(n);
  tbb::parallel_for(std::size_t{0}, n,
                    [&](std::size_t i) { reads[i] = read_field_payload(root, request, selectors[i], values_source); });

  // Each grid payload once, however many fields name it.
  std::vector<std::string_view> keys;
  for (const FieldRead& r : reads)
    if (r.payload && std::ranges::find(keys, r.payload->grid_key) == keys.end()) keys.push_back(r.payload->grid_key);
  std::vector<GridRead> grids(keys.size());
  tbb::parallel_for(std::size_t{0}, keys.size(),
                    [&](std::size_t k) { grids[k] = read_grid_payload(root, request, keys[k]); });

  std::vector<std::optional<CachedSelectedField>> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    FieldRead& r = reads[i];
    if (!r.payload) continue;
    const GridRead& g = grids[std::size_t(std::ranges::find(keys, r.payload->grid_key) - keys.begin())];
    if (g.path.empty() || g.older) continue;
    if (!g.grid) {
      quarantine(root, {r.path, g.path}, g.failure);
      continue;
    }
    if (r.payload->values.size() != g.grid->size()) {
      quarantine(root, {r.path, g.path}, "selected_field_invalid");
      continue;
    }
    out[i] = CachedSelectedField{
        core::SelectedField2D{r.payload->selector, std::move(r.payload->units), *g.grid, std::move(r.payload->values),
                              g.projection, r.payload->grid_relative_winds},
        std::move(r.path), true};
  }
  return out;
}

std::optional<CachedSelectedField> read_cached_field(const fs::path& root, const FetchRequest& request,
                                                     const FieldSelector& selector) {
  return std::move(read_cached_fields(root, request, std::span<const FieldSelector>(&selector, 1)).front());
}

namespace {

// The file is there and begins with the current grid version.
bool grid_payload_current(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 4> head{};
  if (!in.read(head.data(), head.size())) return false;
  return core::load<std::endian::little, std::uint32_t>(reinterpret_cast<const std::uint8_t*>(head.data())) ==
         kGridSchema;
}

}  // namespace

namespace {

// The grid key of the fields written last, with their grid: the fields of one file mostly share
// a grid, whose key takes a pass over its two million points. `begun`: its payload was begun
// by this batch (so it is not yet on disk, and not to be written again).
struct WrittenGrid {
  core::LatLonGrid grid;
  std::string key;
  bool begun = false;
};

// The writes of one field: its grid payload first when that has none in the current form, then
// its field payload; each begun (core::PendingFileWrite), not finished.
struct BegunField {
  std::optional<core::PendingFileWrite> grid;
  // The step of an earlier field that begun the grid payload this one names; none when the
  // grid was on disk already or `grid` holds it.
  std::optional<std::size_t> grid_of;
  core::PendingFileWrite field;
};

std::expected<BegunField, IoError> begin_field_files(const fs::path& root, const FetchRequest& request,
                                                     const core::SelectedField2D& field,
                                                     std::optional<WrittenGrid>& last) {
  auto field_path = cached_field_path(root, request, field.selector);
  if (!field_path) return std::unexpected(std::move(field_path.error()));
  std::error_code ec;
  fs::create_directories(field_path->parent_path(), ec);
  if (ec) return std::unexpected(IoError::cache_os(ec));
  if (!last || !(last->grid == field.grid)) last = WrittenGrid{field.grid, grid_cache_key(field.grid)};
  const std::string& key = last->key;
  auto grid_path = cached_grid_path(root, request, key);
  if (!grid_path) return std::unexpected(std::move(grid_path.error()));
  BegunField out;
  // A grid payload is shared and left alone once written, unless it is of an older form:
  // readers would miss every field naming it.
  if (!last->begun && !grid_payload_current(*grid_path)) {
    fs::create_directories(grid_path->parent_path(), ec);
    if (ec) return std::unexpected(IoError::cache_os(ec));
    auto grid = begin_cache_file_write(*grid_path, grid_payload_pieces(field.grid, field.projection).spans());
    if (!grid) return std::unexpected(std::move(grid.error()));
    out.grid = std::move(*grid);
  }
  auto written = begin_cache_file_write(*field_path, field_payload_pieces(field, key).spans());
  if (!written) return std::unexpected(std::move(written.error()));
  out.field = std::move(*written);
  if (out.grid) last->begun = true;
  return out;
}

// The field payload and, when its grid has none in the current form, the grid payload; the
// field payload's path.
std::expected<fs::path, IoError> write_field_files(const fs::path& root, const FetchRequest& request,
                                                   const core::SelectedField2D& field,
                                                   std::optional<WrittenGrid>& last) {
  VELMOR_TRY(begun, begin_field_files(root, request, field, last));
  if (begun.grid) VELMOR_TRY_VOID(finish_cache_file_write(*begun.grid));
  VELMOR_TRY_VOID(finish_cache_file_write(begun.field));
  return begun.field.path();
}

void warn_unwritten_selector(const fs::path& root, const FetchRequest& request, const FieldSelector& selector,
                             const IoError& error) {
  const auto path = cached_field_path(root, request, selector);
  const fs::path where = path ? *path : root;
  core::report_cache_write_warning(where,
                                   fmt::format("decoded-field cache: could not store {}: {}; the decoded field is used",
                                               where.string(), error.message()),
                                   error.message());
}

}  // namespace

std::expected<CachedSelectedField, IoError> write_cached_field(const fs::path& root, const FetchRequest& request,
                                                               const core::SelectedField2D& field) {
  std::optional<WrittenGrid> grid;
  auto path = write_field_files(root, request, field, grid);
  if (!path) return std::unexpected(std::move(path.error()));
  return CachedSelectedField{field, std::move(*path), false};
}

void write_cached_field_or_warn(const fs::path& root, const FetchRequest& request, const core::SelectedField2D& field) {
  write_cached_fields_or_warn(root, request, std::span(&field, 1));
}

void write_cached_fields_or_warn(const fs::path& root, const FetchRequest& request,
                                 std::span<const core::SelectedField2D> fields) {
  // Every file is written now, from the field's own lists; the flushes and renames follow in
  // the same order, behind the caller when a scope is open (core/flush_behind.hpp). A grid
  // payload is renamed before any field naming it, and a grid that fails fails its fields.
  struct Step {
    const core::SelectedField2D* field;
    BegunField files;
  };
  struct Batch {
    std::vector<Step> steps;
    fs::path root;
    FetchRequest request;
  };
  auto batch = std::make_shared<Batch>();
  std::optional<WrittenGrid> grid;
  // The key of the grid payload this batch began last, and the step that began it.
  std::optional<std::pair<std::string, std::size_t>> grid_begun;
  for (const core::SelectedField2D& field : fields) {
    auto begun = begin_field_files(root, request, field, grid);
    if (!begun) {
      warn_unwritten_selector(root, request, field.selector, begun.error());
      continue;
    }
    if (begun->grid)
      grid_begun = std::pair{grid->key, batch->steps.size()};
    else if (grid_begun && grid_begun->first == grid->key)
      begun->grid_of = grid_begun->second;
    batch->steps.push_back({&field, std::move(*begun)});
  }
  if (batch->steps.empty()) return;
  // The job outlives the caller's span: it keeps what a warning names, not the fields.
  std::vector<core::FieldSelector> selectors;
  for (Step& step : batch->steps) selectors.push_back(step.field->selector);
  batch->root = root;
  batch->request = request;
  core::flush_behind(root, [batch, selectors = std::move(selectors)] {
    // The failure of the grid payload each step began, for the steps after it that name it.
    std::vector<std::optional<IoError>> grid_failed(batch->steps.size());
    for (std::size_t i = 0; i < batch->steps.size(); ++i) {
      BegunField& files = batch->steps[i].files;
      std::optional<IoError> error;
      if (files.grid_of) error = grid_failed[*files.grid_of];
      if (!error && files.grid) {
        if (auto done = finish_cache_file_write(*files.grid); !done) error = grid_failed[i] = std::move(done.error());
      }
      if (!error) {
        if (auto done = finish_cache_file_write(files.field); !done) error = std::move(done.error());
      }
      if (error) {
        warn_unwritten_selector(batch->root, batch->request, selectors[i], *error);
        // Dropping it removes its temporary.
        files.field = core::PendingFileWrite();
      }
    }
  });
}

}  // namespace velmor::io
