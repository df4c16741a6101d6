/*
 * Gives ByteCursor its bounds checks and errors on top of core's reader. A read that does not fit
 * becomes an UnexpectedEof built from the position and the bytes remaining, so it relies on the
 * failed read not having moved the position. The integer reads whose width comes from the file
 * test that width first and then share read_width. limited and sub_cursor make a second cursor
 * over the same bytes, whose position moves on its own.
 */
#include "velmor/hdf5/io.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velmor/core/utf8.hpp"

namespace velmor::hdf5 {

// Does not test n itself: its callers have already confined it to 1 to 8, so the cast loses
// nothing.
std::expected<std::uint64_t, Hdf5Error> ByteCursor::read_width(std::uint64_t n) {
  if (auto v = reader_.read_uint(static_cast<std::size_t>(n))) return *v;
  return std::unexpected(eof(n));
}

std::expected<std::span<const std::uint8_t>, Hdf5Error> ByteCursor::read_bytes(std::uint64_t n) {
  if (auto bytes = reader_.read_bytes(n)) return *bytes;
  return std::unexpected(eof(n));
}

std::expected<void, Hdf5Error> ByteCursor::skip_bytes(std::uint64_t n) {
  if (reader_.skip(n)) return {};
  return std::unexpected(eof(n));
}

std::expected<std::uint64_t, Hdf5Error> ByteCursor::read_sized_uint(std::uint8_t size) {
  if (size != 2 && size != 4 && size != 8) {
    return std::unexpected(Hdf5Error::of(Hdf5Error::Kind::UnsupportedOffsetSize, size));
  }
  return read_width(size);
}

std::expected<std::uint64_t, Hdf5Error> ByteCursor::read_sized_length(std::uint8_t size) {
  if (size != 2 && size != 4 && size != 8) {
    return std::unexpected(Hdf5Error::of(Hdf5Error::Kind::UnsupportedLengthSize, size));
  }
  return read_width(size);
}

std::expected<std::uint64_t, Hdf5Error> ByteCursor::read_var_uint(std::uint64_t n) {
  if (n == 0 || n > 8) {
    return std::unexpected(Hdf5Error::invalid_data(fmt::format("unsupported variable integer size: {}", n)));
  }
  return read_width(n);
}

ByteCursor ByteCursor::limited(std::uint64_t n) const {
  // Taking the minimum with remaining() first keeps the sum from wrapping when n is huge. With pos
  // past the data, say 12 of 10 bytes, remaining() is 0 and end is 12, so the next line clips it
  // to 10, the most that first() may take. The data still begins at byte 0, so positions mean the
  // same in both cursors.
  const std::uint64_t end = pos() + std::min(n, remaining());
  return ByteCursor(data().first(static_cast<std::size_t>(std::min(end, len()))), pos());
}

std::expected<ByteCursor, Hdf5Error> ByteCursor::sub_cursor(std::uint64_t n) const {
  if (!reader_.can_read(n)) return std::unexpected(eof(n));
  return limited(n);
}

std::expected<std::string, Hdf5Error> ByteCursor::read_fixed_string(std::uint64_t n) {
  auto bytes = read_bytes(n);
  if (!bytes) return std::unexpected(bytes.error());
  // Only zeros at the end are dropped; one between other bytes stays in the text.
  std::size_t len = bytes->size();
  while (len > 0 && (*bytes)[len - 1] == 0) --len;
  auto text = bytes->first(len);
  if (auto bad = core::utf8_error_text(text))
    return std::unexpected(Hdf5Error::invalid_data("invalid UTF-8 string: " + *bad));
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::expected<std::string, Hdf5Error> ByteCursor::read_nul_terminated_string() {
  const auto bytes = data();
  const std::uint64_t size = bytes.size();
  const std::uint64_t start = pos();
  std::uint64_t end = start;
  while (end < size && bytes[end] != 0) ++end;
  // Also reached when pos already lies past the data: the loop did not run, and pos stays there
  // instead of moving back.
  if (end >= size) {
    // The byte-wise search fails on the read just past the last byte.
    std::uint64_t at = start > size ? start : size;
    set_pos(at);
    return std::unexpected(Hdf5Error::unexpected_eof(at, 1, 0));
  }
  auto text = bytes.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  if (auto bad = core::utf8_error_text(text)) {
    set_pos(end);
    return std::unexpected(Hdf5Error::invalid_data("invalid UTF-8 string: " + *bad));
  }
  set_pos(end + 1);
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::expected<std::vector<std::uint64_t>, Hdf5Error> read_sized_uint_vec(std::span<const std::uint8_t> bytes,
                                                                         std::uint8_t width) {
  std::vector<std::uint64_t> out;
  if (width == 0) return out;
  // Bytes left over are ignored: 10 bytes of width 4 give two addresses. A width that
  // read_sized_uint refuses, such as 3, fails only if at least one whole width fits.
  std::size_t count = bytes.size() / width;
  ByteCursor cur(bytes);
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto v = cur.read_sized_uint(width);
    if (!v) return std::unexpected(v.error());
    out.push_back(*v);
  }
  return out;
}

}  // namespace velmor::hdf5
