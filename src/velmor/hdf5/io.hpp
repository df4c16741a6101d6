#pragma once
// The read position every decoder reads through, and the UTF-8 checks of stored texts.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor/hdf5/error.hpp"

namespace velmor::hdf5 {

// Little-endian reads over borrowed bytes. A read that fails leaves `pos` unchanged, except
// the two string reads (see there). Belongs to one thread.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> data, std::uint64_t pos = 0) : data_(data), pos_(pos) {}

  std::span<const std::uint8_t> data() const { return data_; }
  std::uint64_t pos() const { return pos_; }
  void set_pos(std::uint64_t pos) { pos_ = pos; }
  std::uint64_t len() const { return data_.size(); }
  // Bytes from pos to the end (0 when pos lies past it).
  std::uint64_t remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }

  std::expected<std::uint8_t, Hdf5Error> read_u8();
  std::expected<std::uint16_t, Hdf5Error> read_u16();
  std::expected<std::uint32_t, Hdf5Error> read_u32();
  std::expected<std::span<const std::uint8_t>, Hdf5Error> read_bytes(std::uint64_t n);
  std::expected<void, Hdf5Error> skip_bytes(std::uint64_t n);
  // An address field: size 2, 4 or 8, else UnsupportedOffsetSize before any bounds test.
  std::expected<std::uint64_t, Hdf5Error> read_sized_uint(std::uint8_t size);
  // A length field: size 2, 4 or 8, else UnsupportedLengthSize.
  std::expected<std::uint64_t, Hdf5Error> read_sized_length(std::uint8_t size);
  // n from 1 to 8 little-endian bytes.
  std::expected<std::uint64_t, Hdf5Error> read_var_uint(std::uint64_t n);
  // n bytes without their trailing zero bytes; the bytes are consumed even when the text is
  // not UTF-8.
  std::expected<std::string, Hdf5Error> read_fixed_string(std::uint64_t n);
  // The text up to the first zero byte, which is consumed too. Without a zero byte pos moves
  // to the end; with invalid UTF-8 it stays at the zero byte.
  std::expected<std::string, Hdf5Error> read_nul_terminated_string();

 private:
  std::expected<void, Hdf5Error> need(std::uint64_t n) const;
  std::uint64_t take_le(std::uint64_t n);

  std::span<const std::uint8_t> data_;
  std::uint64_t pos_;
};

// As many `width`-byte addresses as whole widths fit in `bytes`; none when width is 0.
std::expected<std::vector<std::uint64_t>, Hdf5Error> read_sized_uint_vec(std::span<const std::uint8_t> bytes,
                                                                         std::uint8_t width);

// nullopt for valid UTF-8, else the description of the first bad sequence:
// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes);
// The bytes as text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

inline std::span<const std::uint8_t> as_bytes_span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace velmor::hdf5
