#pragma once
// The byte form that the caches of decoded data write their records in. Little-endian
// throughout; integers of 1, 2, 4 and 8 bytes; floats as their bit patterns (NaNs keep theirs);
// a boolean one byte (0 or 1); a text its byte count (u64) and its UTF-8 bytes; a list its
// element count (u64) and each element; an optional value a tag byte (0 absent, 1 present) and
// then the value; an enumeration its variant index (u32) and then the variant's values.
// Nothing is padded and no names or type tags appear.
//
// Readers return false (or none) when the bytes run out or hold a value the form does not
// allow; a stored count is checked against the bytes left before anything is allocated.
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmor/core/bytes.hpp"
#include "velmor/core/latlon_grid.hpp"

namespace velmor::io {

// An encoded payload as the pieces it is written from: the writer's own bytes, with the float
// lists it was handed by reference (PayloadWriter::floats_by_reference) between them, uncopied.
// The lists must outlive the pieces.
struct PayloadPieces {
  std::vector<std::uint8_t> own;
  // Each borrowed list and the offset in `own` it stands before.
  std::vector<std::pair<std::size_t, std::span<const std::uint8_t>>> borrowed;
  // The pieces in order, empty ones left out.
  std::vector<std::span<const std::uint8_t>> spans() const;
  std::size_t size() const;
  std::vector<std::uint8_t> joined() const;
};

class PayloadWriter {
 public:
  template <class U>
  void uint(U v) {
    for (std::size_t i = 0; i < sizeof(U); ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void boolean(bool v) { out_.push_back(v ? 1 : 0); }
  void f64(double v) { uint(std::bit_cast<std::uint64_t>(v)); }
  void text(std::string_view s) {
    uint<std::uint64_t>(s.size());
    out_.insert(out_.end(), s.begin(), s.end());
  }
  void bytes(std::span<const std::uint8_t> b) {
    uint<std::uint64_t>(b.size());
    out_.insert(out_.end(), b.begin(), b.end());
  }
  // A list of 32- or 64-bit floats: the count, then each bit pattern.
  void floats(std::span<const float> v) { values(v); }
  void doubles(std::span<const double> v) { values(v); }
  template <class T, class Write>
  void optional(const std::optional<T>& v, Write&& write) {
    out_.push_back(v ? 1 : 0);
    if (v) write(*v);
  }
  void optional_doubles(const std::optional<std::vector<double>>& v) {
    optional(v, [&](const std::vector<double>& values) { doubles(values); });
  }
  // As floats(v), the values left where they are on a little-endian machine: the payload is
  // then taken with take_pieces(), and `v` must outlive it.
  void floats_by_reference(std::span<const float> v) {
    if constexpr (std::endian::native == std::endian::little) {
      uint<std::uint64_t>(v.size());
      if (!v.empty())
        borrowed_.emplace_back(out_.size(), std::span(reinterpret_cast<const std::uint8_t*>(v.data()), 4 * v.size()));
    } else {
      floats(v);
    }
  }
  void reserve(std::size_t n) { out_.reserve(n); }
  // The bytes written, borrowed lists included.
  std::size_t size() const {
    std::size_t n = out_.size();
    for (const auto& b : borrowed_) n += b.second.size();
    return n;
  }
  // The bytes; nothing may have been written by reference.
  std::vector<std::uint8_t> take() { return std::move(out_); }
  PayloadPieces take_pieces() { return {std::move(out_), std::move(borrowed_)}; }

 private:
  template <class F>
  void values(std::span<const F> v) {
    uint<std::uint64_t>(v.size());
    const std::size_t at = out_.size();
    out_.resize(at + sizeof(F) * v.size());
    if constexpr (std::endian::native == std::endian::little) {
      if (!v.empty()) std::memcpy(out_.data() + at, v.data(), sizeof(F) * v.size());
    } else {
      using U = std::conditional_t<sizeof(F) == 4, std::uint32_t, std::uint64_t>;
      for (std::size_t k = 0; k < v.size(); ++k)
        core::store_uint<std::endian::little>(out_.data() + at + sizeof(F) * k, sizeof(F), std::bit_cast<U>(v[k]));
    }
  }
  std::vector<std::uint8_t> out_;
  std::vector<std::pair<std::size_t, std::span<const std::uint8_t>>> borrowed_;
};

using PayloadReader = core::LittleEndianReader;

bool read_payload_text(PayloadReader& r, std::string& out);
// Is shown the stored bytes of a list block by block, in order, each while it is in the
// first-level cache: a checksum over a payload is then taken as the payload is decoded, with no
// second pass over its memory.
class PayloadBytesSeen {
 public:
  virtual void see(core::ByteSpan bytes) = 0;

 protected:
  ~PayloadBytesSeen() = default;
};
// Where a reader takes the list for n values from: a list of n values whose contents the reader
// then overwrites, such as one kept from an earlier map whose pages are already in place.
using FloatListSource = std::function<std::vector<float>(std::size_t n)>;
// A list of 32-bit floats; large lists get transparent huge pages where the system grants them,
// or come from `source` when one is given. `seen`, when given, is shown the bytes of the values
// (not of the count before them).
bool read_payload_floats(PayloadReader& r, std::vector<float>& out, PayloadBytesSeen* seen = nullptr,
                         const FloatListSource* source = nullptr);
bool read_payload_doubles(PayloadReader& r, std::vector<double>& out);
bool read_payload_optional_doubles(PayloadReader& r, std::optional<std::vector<double>>& out);
std::optional<bool> read_payload_bool(PayloadReader& r);

// The bytes a list of doubles, and an optional one, take.
inline std::size_t payload_doubles_size(std::span<const double> v) { return 8 + 8 * v.size(); }
inline std::size_t payload_optional_doubles_size(const std::optional<std::vector<double>>& v) {
  return 1 + (v ? payload_doubles_size(*v) : 0);
}

// An optional value: `read(r)` gives the value or none.
template <class T, class Read>
bool read_payload_optional(PayloadReader& r, std::optional<T>& out, Read&& read) {
  const auto present = read_payload_bool(r);
  if (!present) return false;
  if (!*present) {
    out.reset();
    return true;
  }
  std::optional<T> v = read(r);
  if (!v) return false;
  out = std::move(*v);
  return true;
}

// The projection as an enumeration in the order of core::GridProjection: latin1, latin2, lov
// (1); lad, lov, south-pole boolean (2); lad, central longitude (3); template number u16 (4);
// angles f64 degrees.
void write_payload_projection(PayloadWriter& w, const core::GridProjection& projection);
// The bytes write_payload_projection writes.
std::size_t payload_projection_size(const core::GridProjection& projection);
std::optional<core::GridProjection> read_payload_projection(PayloadReader& r);

}  // namespace velmor::io
