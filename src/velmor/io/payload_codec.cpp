/*
 * Decodes the lists, texts, booleans and projections that a PayloadWriter laid down, writes
 * projections, and gives an encoded payload's pieces in writing order. Float and double lists
 * share one path: the count is checked against the bytes left, the bytes are taken from the
 * reader, and a list is filled or built from them. The reader's position is the state that calls
 * share, so fields must be read in the order they were written; a read that fails after its count
 * or tag does not move back.
 */
#include "velmor/io/payload_codec.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <variant>

#include "velmor/core/huge_pages.hpp"
#include "velmor/core/utf8.hpp"

namespace velmor::io {

// Offsets in `borrowed` must not decrease or pass the end of `own`; the writer's appending gives
// that. With 20 own bytes and a list borrowed at offset 8, the pieces are own bytes 0 to 7, the
// list, then own bytes 8 to 19. The spans point into `own` and the lists, so changing either makes
// them stale.
std::vector<std::span<const std::uint8_t>> PayloadPieces::spans() const {
  std::vector<std::span<const std::uint8_t>> out;
  std::size_t at = 0;
  const auto push = [&](std::span<const std::uint8_t> piece) {
    if (!piece.empty()) out.push_back(piece);
  };
  for (const auto& [before, list] : borrowed) {
    push(std::span(own).subspan(at, before - at));
    push(list);
    at = before;
  }
  push(std::span(own).subspan(at));
  return out;
}

std::size_t PayloadPieces::size() const {
  std::size_t n = own.size();
  for (const auto& b : borrowed) n += b.second.size();
  return n;
}

std::vector<std::uint8_t> PayloadPieces::joined() const {
  std::vector<std::uint8_t> out;
  out.reserve(size());
  for (const auto piece : spans()) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}
namespace {

// Little-endian values of type F laid one after another in bytes of any alignment, read one
// by one: a range a list can be built from without first filling it with zeros.
template <class F>
class LittleEndianValues {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = F;
  using difference_type = std::ptrdiff_t;
  using pointer = const F*;
  using reference = F;

  explicit LittleEndianValues(const std::uint8_t* at) : at_(at) {}
  F operator*() const { return core::load<std::endian::little, F>(at_); }
  LittleEndianValues& operator++() {
    at_ += sizeof(F);
    return *this;
  }
  LittleEndianValues operator++(int) {
    LittleEndianValues before = *this;
    ++*this;
    return before;
  }
  LittleEndianValues& operator--() {
    at_ -= sizeof(F);
    return *this;
  }
  LittleEndianValues& operator+=(difference_type n) {
    at_ += n * difference_type(sizeof(F));
    return *this;
  }
  // Counts values, not bytes: two positions 12 bytes apart are 3 floats apart. The standard
  // algorithms take the length of the range from this.
  friend difference_type operator-(const LittleEndianValues& a, const LittleEndianValues& b) {
    return (a.at_ - b.at_) / difference_type(sizeof(F));
  }
  friend bool operator==(const LittleEndianValues& a, const LittleEndianValues& b) { return a.at_ == b.at_; }

 private:
  // Not owned, and of any alignment, which is why values are loaded from it rather than read
  // through an F pointer.
  const std::uint8_t* at_;
};

// The n values at `bytes` written over `out`, a list of n values (from a FloatListSource).
template <class F>
void overwrite_values(std::vector<F>& out, const std::uint8_t* bytes, std::size_t n, PayloadBytesSeen* seen) {
  if constexpr (std::endian::native == std::endian::little) {
    // Block by block, so that `seen` reads each block while it is in the first-level cache.
    constexpr std::size_t kBlock = 4096;
    const std::size_t total = n * sizeof(F);
    auto* to = reinterpret_cast<std::uint8_t*>(out.data());
    // Counts bytes, so a block may cover any whole part of the list: 10000 bytes go as 4096, 4096
    // and 1808. An empty list copies nothing and shows `seen` nothing.
    for (std::size_t done = 0; done < total;) {
      const std::size_t count = std::min(kBlock, total - done);
      std::memcpy(to + done, bytes + done, count);
      if (seen) seen->see(core::ByteSpan(bytes + done, count));
      done += count;
    }
  } else {
    std::copy(LittleEndianValues<F>(bytes), LittleEndianValues<F>(bytes + n * sizeof(F)), out.begin());
    // The stored bytes are shown, not the converted values, so a checksum comes out the same on
    // either byte order.
    if (seen) seen->see(core::ByteSpan(bytes, n * sizeof(F)));
  }
}

// The n values at `bytes` as a list, built from the bytes straight into its reserved room with
// no zero fill first. Large lists get transparent huge pages where the system grants them on
// request: a grid's coordinates then fault in a few hundred times fewer pages.
template <class F>
std::vector<F> value_list(const std::uint8_t* bytes, std::size_t n, PayloadBytesSeen* seen) {
  std::vector<F> out;
  core::reserve_huge_pages(out, n);
  if constexpr (std::endian::native == std::endian::little) {
    // The stored bytes are the values, but at any alignment: they pass through an aligned
    // block that stays in the first-level cache, and each block is appended as one copy.
    constexpr std::size_t kBlock = 4096 / sizeof(F);
    // Holds 1024 floats or 512 doubles; a list of 2500 floats is appended as 1024, 1024 and 452.
    F block[kBlock];
    for (std::size_t done = 0; done < n;) {
      const std::size_t count = std::min(kBlock, n - done);
      const std::uint8_t* from = bytes + done * sizeof(F);
      std::memcpy(block, from, count * sizeof(F));
      if (seen) seen->see(core::ByteSpan(from, count * sizeof(F)));
      out.insert(out.end(), block, block + count);
      done += count;
    }
  } else {
    out.insert(out.end(), LittleEndianValues<F>(bytes), LittleEndianValues<F>(bytes + n * sizeof(F)));
    if (seen) seen->see(core::ByteSpan(bytes, n * sizeof(F)));
  }
  return out;
}

// Reads a count and that many values. `out` is assigned only after the count has passed its check,
// so a failed read leaves it as it was.
template <class F>
bool read_values(PayloadReader& r, std::vector<F>& out, PayloadBytesSeen* seen = nullptr,
                 const FloatListSource* source = nullptr) {
  const auto n = r.read<std::uint64_t>();
  // Dividing the bytes left avoids an overflow: a stored count of 2^62 floats times 4 would wrap
  // to 0 and pass. Once this holds, the multiplication below cannot wrap and the bytes are known
  // to be there, so `bytes` is used without a test.
  if (!n || *n > r.remaining() / sizeof(F)) return false;
  const auto bytes = r.read_bytes(*n * sizeof(F));
  if constexpr (std::is_same_v<F, float>) {
    if (source != nullptr && *source) {
      out = (*source)(static_cast<std::size_t>(*n));
      // The source may hand back a list of another length; overwrite_values needs room for exactly
      // n values.
      out.resize(static_cast<std::size_t>(*n));
      overwrite_values(out, bytes->data(), static_cast<std::size_t>(*n), seen);
      return true;
    }
  }
  out = value_list<F>(bytes->data(), static_cast<std::size_t>(*n), seen);
  return true;
}

}  // namespace

bool read_payload_text(PayloadReader& r, std::string& out) {
  const auto n = r.read<std::uint64_t>();
  if (!n) return false;
  const auto bytes = r.read_bytes(*n);
  // Both the length and the encoding are checked before `out` is touched, so a refused text leaves
  // the old one in place.
  if (!bytes || !core::utf8_valid(*bytes)) return false;
  out.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return true;
}

bool read_payload_floats(PayloadReader& r, std::vector<float>& out, PayloadBytesSeen* seen,
                         const FloatListSource* source) {
  return read_values(r, out, seen, source);
}
bool read_payload_doubles(PayloadReader& r, std::vector<double>& out) { return read_values(r, out); }

// Tag 0 clears `out` and succeeds; a bad tag or a truncated list fails and leaves `out` unchanged.
bool read_payload_optional_doubles(PayloadReader& r, std::optional<std::vector<double>>& out) {
  return read_payload_optional(r, out, [](PayloadReader& rr) -> std::optional<std::vector<double>> {
    std::vector<double> v;
    if (!read_payload_doubles(rr, v)) return std::nullopt;
    return v;
  });
}

std::optional<bool> read_payload_bool(PayloadReader& r) {
  const auto b = r.read<std::uint8_t>();
  // Bytes 2 to 255 are refused rather than taken as true, which also catches damaged tags of
  // optional values.
  if (!b || *b > 1) return std::nullopt;
  return *b == 1;
}

void write_payload_projection(PayloadWriter& w, const core::GridProjection& projection) {
  // The stored number is the alternative's position in the variant, so reordering
  // core::GridProjection changes the meaning of existing records. The cases in
  // read_payload_projection and the table in payload_projection_size follow the same order.
  w.uint(static_cast<std::uint32_t>(projection.index()));
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        // A type with no branch here writes its index alone, as the latitude-longitude grid does.
        // A new alternative with fields would compile without one, so its branch must be added by
        // hand.
        if constexpr (std::is_same_v<P, core::LambertConformalProjection>) {
          w.f64(p.latin1);
          w.f64(p.latin2);
          w.f64(p.lov);
        } else if constexpr (std::is_same_v<P, core::PolarStereographicProjection>) {
          w.f64(p.lad);
          w.f64(p.lov);
          w.boolean(p.south_pole);
        } else if constexpr (std::is_same_v<P, core::MercatorProjection>) {
          w.f64(p.lad);
          w.f64(p.central_lon);
        } else if constexpr (std::is_same_v<P, core::OtherProjection>) {
          w.uint(p.template_number);
        }
      },
      projection);
}

std::size_t payload_projection_size(const core::GridProjection& projection) {
  // Field bytes by variant index: three doubles are 24, two doubles and a boolean 17, two doubles
  // 16, a u16 2. With the 4-byte index a Lambert projection takes 28. The table needs an entry for
  // each alternative, since the index is not checked.
  constexpr std::size_t kVariantBytes[] = {0, 24, 17, 16, 2};
  return 4 + kVariantBytes[projection.index()];
}

std::optional<core::GridProjection> read_payload_projection(PayloadReader& r) {
  const auto variant = r.read<std::uint32_t>();
  if (!variant) return std::nullopt;
  const auto f64 = [&]() { return r.read<double>(); };
  switch (*variant) {
    case 0:
      return core::LatitudeLongitudeProjection{};
    case 1: {
      // Declarators in one statement are evaluated left to right, so the three reads follow the
      // stored order; as function arguments their order would be unspecified.
      const auto a = f64(), b = f64(), c = f64();
      if (!a || !b || !c) return std::nullopt;
      return core::LambertConformalProjection{*a, *b, *c};
    }
    case 2: {
      const auto a = f64(), b = f64();
      const auto south = read_payload_bool(r);
      if (!a || !b || !south) return std::nullopt;
      return core::PolarStereographicProjection{*a, *b, *south};
    }
    case 3: {
      const auto a = f64(), b = f64();
      if (!a || !b) return std::nullopt;
      return core::MercatorProjection{*a, *b};
    }
    case 4: {
      const auto t = r.read<std::uint16_t>();
      if (!t) return std::nullopt;
      return core::OtherProjection{*t};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace velmor::io
