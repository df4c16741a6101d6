#pragma once
// The filter pipeline of chunked datasets: the registry of decoding functions by filter id,
// the default registry, and the walk that undoes a chunk's filters.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/messages/header_messages.hpp"

namespace velmor::hdf5 {

// Undoes one filter: the pipeline entry, the input bytes, the dataset's element size in bytes
// and the largest output the chunk can need. The output is a new buffer; a function must not
// allocate past `max_output` (compressed input can claim any size).
using FilterFunction = std::function<std::expected<std::vector<std::uint8_t>, Hdf5Error>(
    const Filter& filter, std::span<const std::uint8_t> input, std::uint64_t element_size, std::uint64_t max_output)>;

// Built once before a file is shared, read-only afterwards.
class FilterRegistry {
 public:
  // An id registered again replaces the earlier function.
  void register_filter(std::uint16_t id, FilterFunction function) { functions_[id] = std::move(function); }
  const FilterFunction* find(std::uint16_t id) const {
    auto it = functions_.find(id);
    return it == functions_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::uint16_t, FilterFunction> functions_;
};

inline void register_filter(FilterRegistry& registry, std::uint16_t id, FilterFunction function) {
  registry.register_filter(id, std::move(function));
}

// DEFLATE (1), shuffle (2), Fletcher-32 (3), n-bit (5), scale-offset (6) and LZ4 (32004).
// Szip (4) is not decoded.
FilterRegistry default_filter_registry();

// The largest output any stage of the pipeline may produce for a chunk of `chunk_bytes`
// decoded bytes: the chunk itself plus what the packing and compressing filters add at most.
std::uint64_t filter_output_limit(std::uint64_t chunk_bytes);

// Undoes the filters the chunk went through, last first. Bit k of `filter_mask` set means the
// filter at position k was not applied (filters past position 31 are always applied).
// `chunk_bytes` is the decoded chunk's size: no stage may produce more than
// filter_output_limit(chunk_bytes), and a result of any other length than `chunk_bytes` is a
// FilterError. Without a registry the built-in filters serve; DEFLATE among them then starts its
// buffer at `first_capacity` bytes (at most the limit) and grows it with what the stream gives:
// where `chunk_bytes` is only claimed by a record, as for a heap object, memory then follows the
// bytes produced rather than the claim. A chunk, whose size its dataset's shape fixes, leaves it
// at the limit and inflates once.
std::expected<std::vector<std::uint8_t>, Hdf5Error> apply_filter_pipeline(
    std::span<const std::uint8_t> stored, std::span<const Filter> filters, std::uint32_t filter_mask,
    std::uint64_t element_size, std::uint64_t chunk_bytes, const FilterRegistry* registry,
    std::uint64_t first_capacity = UINT64_MAX);

std::expected<std::vector<std::uint8_t>, Hdf5Error> apply_registered_filter(const FilterRegistry& registry,
                                                                            const Filter& filter,
                                                                            std::span<const std::uint8_t> input,
                                                                            std::uint64_t element_size,
                                                                            std::uint64_t max_output);
std::expected<std::vector<std::uint8_t>, Hdf5Error> apply_builtin_filter(const Filter& filter,
                                                                         std::span<const std::uint8_t> input,
                                                                         std::uint64_t element_size,
                                                                         std::uint64_t max_output,
                                                                         std::uint64_t first_capacity = UINT64_MAX);

// One zlib stream, inflated; DecompressionError past `max_output` bytes (or past 1032 times the
// input, as far as DEFLATE can expand). The output buffer starts at `first_capacity` bytes and
// doubles while the stream holds more.
std::expected<std::vector<std::uint8_t>, Hdf5Error> deflate_filter(std::span<const std::uint8_t> input,
                                                                   std::uint64_t max_output,
                                                                   std::uint64_t first_capacity = UINT64_MAX);
std::vector<std::uint8_t> unshuffle_filter(std::span<const std::uint8_t> input, std::uint64_t element_size);
// The block layout of HDF5 filter 32004: total size (u64) and block size (u32), big-endian,
// then per block its compressed size (u32) and data; a block whose compressed size equals its
// size is stored as it is. The output grows with the blocks decoded; a block claiming more than
// 256 times its compressed bytes (plus 64) is refused before any memory is taken for it.
std::expected<std::vector<std::uint8_t>, Hdf5Error> lz4_filter(std::span<const std::uint8_t> input,
                                                               std::uint64_t max_output);

}  // namespace velmor::hdf5
