#pragma once
// The read position every decoder reads through, and the UTF-8 checks of stored texts.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor/core/bytes.hpp"
#include "velmor/hdf5/error.hpp"

namespace velmor::hdf5 {

// Little-endian reads over borrowed bytes, on core's reader, with the reader's errors: a read
// that does not fit is UnexpectedEof { offset: pos, needed, available: remaining }. A read that
// fails leaves `pos` unchanged, except the two string reads (see there). Belongs to one thread.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> data, std::uint64_t pos = 0) : reader_(data, pos) {}

  std::span<const std::uint8_t> data() const { return reader_.data(); }
  std::uint64_t pos() const { return reader_.pos(); }
  void set_pos(std::uint64_t pos) { reader_.set_pos(pos); }
  std::uint64_t len() const { return reader_.size(); }
  // Bytes from pos to the end (0 when pos lies past it).
  std::uint64_t remaining() const { return reader_.remaining(); }

  std::expected<std::uint8_t, Hdf5Error> read_u8() { return read<std::uint8_t>(); }
  std::expected<std::uint16_t, Hdf5Error> read_u16() { return read<std::uint16_t>(); }
  std::expected<std::uint32_t, Hdf5Error> read_u32() { return read<std::uint32_t>(); }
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

  // A cursor at the same position whose data ends `n` bytes after it (sooner where this
  // data ends first), so that nested fields cannot read past a length the caller was given.
  ByteCursor limited(std::uint64_t n) const;
  // As limited(n), but the n bytes must all be there.
  std::expected<ByteCursor, Hdf5Error> sub_cursor(std::uint64_t n) const;

 private:
  template <class T>
  std::expected<T, Hdf5Error> read() {
    if (auto v = reader_.read<T>()) return *v;
    return std::unexpected(eof(sizeof(T)));
  }
  std::expected<std::uint64_t, Hdf5Error> read_width(std::uint64_t n);
  Hdf5Error eof(std::uint64_t n) const { return Hdf5Error::unexpected_eof(pos(), n, remaining()); }

  core::LittleEndianReader reader_;
};

// As many `width`-byte addresses as whole widths fit in `bytes`; none when width is 0.
std::expected<std::vector<std::uint64_t>, Hdf5Error> read_sized_uint_vec(std::span<const std::uint8_t> bytes,
                                                                         std::uint8_t width);

inline std::span<const std::uint8_t> as_bytes_span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace velmor::hdf5
