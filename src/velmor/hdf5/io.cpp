#include "velmor/hdf5/io.hpp"

#include <fmt/format.h>

#include "velmor/core/utf8.hpp"

namespace velmor::hdf5 {

std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes) {
  auto bad = core::utf8_first_error(bytes);
  if (!bad) return std::nullopt;
  if (bad->incomplete) return fmt::format("incomplete utf-8 byte sequence from index {}", bad->index);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad->length, bad->index);
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  return core::utf8_lossy(bytes, core::Utf8Replace::EachSequence);
}

std::expected<void, Hdf5Error> ByteCursor::need(std::uint64_t n) const {
  std::uint64_t size = data_.size();
  if (pos_ > size || n > size - pos_) {
    return std::unexpected(Hdf5Error::unexpected_eof(pos_, n, remaining()));
  }
  return {};
}

std::uint64_t ByteCursor::take_le(std::uint64_t n) {
  std::uint64_t v = 0;
  for (std::uint64_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
  pos_ += n;
  return v;
}

std::expected<std::uint8_t, Hdf5Error> ByteCursor::read_u8() {
  if (auto ok = need(1); !ok) return std::unexpected(ok.error());
  return static_cast<std::uint8_t>(take_le(1));
}

std::expected<std::uint16_t, Hdf5Error> ByteCursor::read_u16() {
  if (auto ok = need(2); !ok) return std::unexpected(ok.error());
  return static_cast<std::uint16_t>(take_le(2));
}

std::expected<std::uint32_t, Hdf5Error> ByteCursor::read_u32() {
  if (auto ok = need(4); !ok) return std::unexpected(ok.error());
  return static_cast<std::uint32_t>(take_le(4));
}

std::expected<std::span<const std::uint8_t>, Hdf5Error> ByteCursor::read_bytes(std::uint64_t n) {
  if (auto ok = need(n); !ok) return std::unexpected(ok.error());
  auto out = data_.subspan(static_cast<std::size_t>(pos_), static_cast<std::size_t>(n));
  pos_ += n;
  return out;
}

std::expected<void, Hdf5Error> ByteCursor::skip_bytes(std::uint64_t n) {
  if (auto ok = need(n); !ok) return std::unexpected(ok.error());
  pos_ += n;
  return {};
}

std::expected<std::uint64_t, Hdf5Error> ByteCursor::read_sized_uint(std::uint8_t size) {
  if (size != 2 && size != 4 && size != 8) {
    return std::unexpected(Hdf5Error::of(Hdf5Error::Kind::UnsupportedOffsetSize, size));
  }
  if (auto ok = need(size); !ok) return std::unexpected(ok.error());
  return take_le(size);
}

std::expected<std::uint64_t, Hdf5Error> ByteCursor::read_sized_length(std::uint8_t size) {
  if (size != 2 && size != 4 && size != 8) {
    return std::unexpected(Hdf5Error::of(Hdf5Error::Kind::UnsupportedLengthSize, size));
  }
  if (auto ok = need(size); !ok) return std::unexpected(ok.error());
  return take_le(size);
}

std::expected<std::uint64_t, Hdf5Error> ByteCursor::read_var_uint(std::uint64_t n) {
  if (n == 0 || n > 8) {
    return std::unexpected(Hdf5Error::invalid_data(fmt::format("unsupported variable integer size: {}", n)));
  }
  if (auto ok = need(n); !ok) return std::unexpected(ok.error());
  return take_le(n);
}

std::expected<std::string, Hdf5Error> ByteCursor::read_fixed_string(std::uint64_t n) {
  auto bytes = read_bytes(n);
  if (!bytes) return std::unexpected(bytes.error());
  std::size_t len = bytes->size();
  while (len > 0 && (*bytes)[len - 1] == 0) --len;
  auto text = bytes->first(len);
  if (auto bad = utf8_error(text)) return std::unexpected(Hdf5Error::invalid_data("invalid UTF-8 string: " + *bad));
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::expected<std::string, Hdf5Error> ByteCursor::read_nul_terminated_string() {
  std::uint64_t size = data_.size();
  std::uint64_t end = pos_;
  while (end < size && data_[end] != 0) ++end;
  if (end >= size) {
    // The byte-wise search fails on the read just past the last byte.
    std::uint64_t at = pos_ > size ? pos_ : size;
    pos_ = at;
    return std::unexpected(Hdf5Error::unexpected_eof(at, 1, 0));
  }
  auto text = data_.subspan(static_cast<std::size_t>(pos_), static_cast<std::size_t>(end - pos_));
  if (auto bad = utf8_error(text)) {
    pos_ = end;
    return std::unexpected(Hdf5Error::invalid_data("invalid UTF-8 string: " + *bad));
  }
  pos_ = end + 1;
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::expected<std::vector<std::uint64_t>, Hdf5Error> read_sized_uint_vec(std::span<const std::uint8_t> bytes,
                                                                         std::uint8_t width) {
  std::vector<std::uint64_t> out;
  if (width == 0) return out;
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
