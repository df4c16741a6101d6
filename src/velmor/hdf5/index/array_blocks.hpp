#pragma once
// Steps that the fixed array and extensible array readers share.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/checksum.hpp"
#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/index/chunk_index.hpp"
#include "velmor/hdf5/index/fixed_array.hpp"
#include "velmor/hdf5/storage.hpp"
#include "velmor/hdf5/superblock.hpp"

namespace velmor::hdf5::array_detail {

// Up to `length` bytes at `address`, fewer where the storage ends first.
inline std::expected<StorageBuffer, Hdf5Error> read_at_most(const Storage& storage, std::uint64_t address,
                                                            std::uint64_t length) {
  const std::uint64_t total = storage.len();
  return read_range(storage, address, address < total ? std::min(total - address, length) : 0);
}

// The signature and version 0 of a block read from its start.
inline std::expected<void, Hdf5Error> check_block(std::span<const std::uint8_t> bytes, const char* signature,
                                                  Hdf5Error::Kind signature_kind, const char* signature_context,
                                                  const char* version_text) {
  if (bytes.size() < 4) return std::unexpected(Hdf5Error::unexpected_eof(0, 4, bytes.size()));
  if (std::memcmp(bytes.data(), signature, 4) != 0) {
    return std::unexpected(Hdf5Error::of(signature_kind, signature_context));
  }
  if (bytes.size() < 5) return std::unexpected(Hdf5Error::unexpected_eof(4, 1, 0));
  if (bytes[4] != 0) return std::unexpected(Hdf5Error::other(fmt::format(fmt::runtime(version_text), bytes[4])));
  return {};
}

// The checksum at the cursor over every byte of the block before it.
inline std::expected<void, Hdf5Error> verify_header_checksum(ByteCursor& cur) {
  const std::uint64_t covered = cur.pos();
  VELMOR_TRY(stored, cur.read_u32());
  return verify_lookup3(cur.data().first(static_cast<std::size_t>(covered)), stored);
}

// The all-ones address of a size of offsets of 2, 4 or 8 bytes; with any other size no address
// is undefined.
inline bool undefined(std::uint64_t address, std::uint8_t so) {
  return (so == 2 || so == 4 || so == 8) && address == undefined_address(so);
}

// Bit n of a bitmap counted from the most significant bit of its first byte; bits past the
// bitmap are clear.
inline bool bit_set(std::span<const std::uint8_t> bitmap, std::uint64_t n) {
  const std::uint64_t byte = n / 8;
  return byte < bitmap.size() && ((bitmap[static_cast<std::size_t>(byte)] >> (7 - n % 8)) & 1u) != 0;
}

// The chunk an entry stores, unless its address is undefined: by its linear index (the whole
// walks; none outside the current grid) or at the chunk coordinates of a box.
inline void append_indexed(std::vector<ChunkLocation>& out, const ChunkGrid& grid, std::uint64_t index,
                           const ArrayEntry& entry, std::uint8_t so) {
  if (undefined(entry.address, so)) return;
  if (auto offsets = grid.offsets_of(index)) {
    out.push_back(ChunkLocation{std::move(*offsets), entry.address, entry.chunk_size, entry.filter_mask});
  }
}
inline void append_at(std::vector<ChunkLocation>& out, const ChunkGrid& grid, std::span<const std::uint64_t> coords,
                      const ArrayEntry& entry, std::uint8_t so) {
  if (undefined(entry.address, so)) return;
  std::vector<std::uint64_t> offsets(coords.size());
  for (std::size_t d = 0; d < coords.size(); ++d) offsets[d] = coords[d] * grid.chunk_dims[d];
  out.push_back(ChunkLocation{std::move(offsets), entry.address, entry.chunk_size, entry.filter_mask});
}

inline std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace velmor::hdf5::array_detail
