#pragma once
// Bounds-checked reads of fixed-width numbers from untrusted bytes. Every reader of a file
// format (GRIB2, HDF5, netCDF, shapefiles) reads through these, so the one overflow-safe bounds
// rule lives here; each family turns a failed read into its own error with its own context.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace velmor::core {

using ByteSpan = std::span<const std::uint8_t>;

// True when [off, off + len) lies inside a buffer of `size` bytes; never overflows.
constexpr bool in_bounds(std::uint64_t off, std::uint64_t len, std::uint64_t size) {
  return off <= size && len <= size - off;
}

// The `width`-byte unsigned integer (1 to 8) at p, in byte order E. The caller has checked
// the bounds.
template <std::endian E>
constexpr std::uint64_t load_uint(const std::uint8_t* p, std::size_t width) {
  std::uint64_t v = 0;
  if constexpr (E == std::endian::big) {
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  } else {
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  }
  return v;
}

// The value of type T (an integer or IEEE float of 1 to 8 bytes) stored at p in byte order E:
// one load and, when E is not the machine's order, one byte swap, so hot decoding loops can call
// it per value.
template <std::endian E, class T>
inline T load(const std::uint8_t* p) {
  static_assert(std::is_arithmetic_v<T> && sizeof(T) <= 8);
  using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                               std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                  std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
  U v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (sizeof(U) > 1 && E != std::endian::native) v = std::byteswap(v);
  return std::bit_cast<T>(v);
}

// A read position over borrowed bytes in byte order E. A read that does not fit returns
// nullopt (or false) and leaves the position where it was. Belongs to one thread.
template <std::endian E>
class ByteReader {
 public:
  explicit ByteReader(ByteSpan data, std::uint64_t pos = 0) : data_(data), pos_(pos) {}

  ByteSpan data() const { return data_; }
  std::uint64_t size() const { return data_.size(); }
  std::uint64_t pos() const { return pos_; }
  void set_pos(std::uint64_t pos) { pos_ = pos; }
  // Bytes from the position to the end (0 when the position lies past it).
  std::uint64_t remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
  bool can_read(std::uint64_t n) const { return in_bounds(pos_, n, data_.size()); }

  template <class T>
  std::optional<T> read() {
    if (!can_read(sizeof(T))) return std::nullopt;
    const T v = load<E, T>(data_.data() + pos_);
    pos_ += sizeof(T);
    return v;
  }
  // An unsigned integer of 1 to 8 bytes; any other width fails.
  std::optional<std::uint64_t> read_uint(std::size_t width) {
    if (width == 0 || width > 8 || !can_read(width)) return std::nullopt;
    const std::uint64_t v = load_uint<E>(data_.data() + pos_, width);
    pos_ += width;
    return v;
  }
  std::optional<ByteSpan> read_bytes(std::uint64_t n) {
    if (!can_read(n)) return std::nullopt;
    const ByteSpan s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  bool skip(std::uint64_t n) {
    if (!can_read(n)) return false;
    pos_ += n;
    return true;
  }

  // Reads at an absolute offset; the position does not move.
  template <class T>
  std::optional<T> at(std::uint64_t off) const {
    if (!in_bounds(off, sizeof(T), data_.size())) return std::nullopt;
    return load<E, T>(data_.data() + off);
  }
  std::optional<std::uint64_t> uint_at(std::uint64_t off, std::size_t width) const {
    if (width == 0 || width > 8 || !in_bounds(off, width, data_.size())) return std::nullopt;
    return load_uint<E>(data_.data() + off, width);
  }

 private:
  ByteSpan data_;
  std::uint64_t pos_;
};

using BigEndianReader = ByteReader<std::endian::big>;
using LittleEndianReader = ByteReader<std::endian::little>;

}  // namespace velmor::core
