/*
 * Turns the stored bytes of a chunk back into its decoded bytes by undoing its filters one after
 * another. apply_filter_pipeline walks the filter list from the back, hands each stage's output to
 * the next, and picks the decoder either from a caller's registry or from the built-in switch in
 * call_builtin, which also stands behind the default registry. Size limits computed from the chunk
 * size travel down to the decompressors, so a size claimed inside the data cannot decide how much
 * memory is taken. Bad data comes back as an Hdf5Error value, while a failed allocation is thrown
 * as std::bad_alloc.
 */
#include "velmor/hdf5/filters.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <libdeflate.h>
#include <lz4.h>

#include "velmor/core/bytes.hpp"
#include "velmor/hdf5/checksum.hpp"
#include "velmor/hdf5/filters/nbit.hpp"
#include "velmor/hdf5/filters/scaleoffset.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;
using Output = std::expected<std::vector<std::uint8_t>, Hdf5Error>;

constexpr std::uint16_t kDeflate = 1, kShuffle = 2, kFletcher32 = 3, kSzip = 4, kNbit = 5, kScaleOffset = 6,
                        kLz4 = 32004;

Hdf5Error decompression_error(std::string text) { return Hdf5Error::of(Kind::DecompressionError, std::move(text)); }

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor per thread: it holds only scratch tables, no state between calls.
libdeflate_decompressor* thread_decompressor() {
  // The pointer handed out stays owned by the thread and is freed when the thread ends, so callers
  // must neither free it nor pass it to another thread.
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
  if (!d) throw std::bad_alloc();
  return d.get();
}

// Both routes to the built-in decoders end here. first_capacity matters to DEFLATE alone,
// element_size to shuffle alone, and Fletcher-32 takes no limit, which is why the pipeline checks
// the size of each result itself.
Output call_builtin(std::uint16_t id, const Filter& filter, std::span<const std::uint8_t> input,
                    std::uint64_t element_size, std::uint64_t max_output, std::uint64_t first_capacity = UINT64_MAX) {
  switch (id) {
    case kDeflate:
      return deflate_filter(input, max_output, first_capacity);
    case kShuffle:
      return unshuffle_filter(input, element_size);
    case kFletcher32:
      return fletcher32_filter(input);
    case kNbit:
      return nbit_filter(input, filter.client_data, max_output);
    case kScaleOffset:
      return scaleoffset_filter(input, filter.client_data, max_output);
    case kLz4:
      return lz4_filter(input, max_output);
    default:
      break;
  }
  return std::unexpected(Hdf5Error::of(Kind::UnsupportedFilter, fmt::format("filter id {}", id)));
}

}  // namespace

FilterRegistry default_filter_registry() {
  FilterRegistry registry;
  for (std::uint16_t id : {kDeflate, kShuffle, kFletcher32, kNbit, kScaleOffset, kLz4}) {
    // The id is captured by value because the loop variable is gone by the time the function runs.
    // FilterFunction has no parameter for a first capacity, so DEFLATE reached through a registry
    // starts its buffer at the full limit.
    registry.register_filter(
        id, [id](const Filter& filter, std::span<const std::uint8_t> input, std::uint64_t element_size,
                 std::uint64_t max_output) { return call_builtin(id, filter, input, element_size, max_output); });
  }
  return registry;
}

// For a chunk of 1048576 bytes the slack is 16384 + 4096 = 20480, giving a limit of 1069056. The
// sum saturates rather than wraps, since a wrapped limit would be tiny and refuse valid data.
std::uint64_t filter_output_limit(std::uint64_t chunk_bytes) {
  // DEFLATE and LZ4 of incompressible data grow by well under 1/64 plus a few headers; the
  // scale-offset header adds 21 bytes and Fletcher-32 4.
  const std::uint64_t slack = chunk_bytes / 64 + 4096;
  return chunk_bytes > UINT64_MAX - slack ? UINT64_MAX : chunk_bytes + slack;
}

Output apply_registered_filter(const FilterRegistry& registry, const Filter& filter,
                               std::span<const std::uint8_t> input, std::uint64_t element_size,
                               std::uint64_t max_output) {
  const FilterFunction* function = registry.find(filter.id);
  if (!function) return std::unexpected(Hdf5Error::of(Kind::UnsupportedFilter, fmt::format("filter id {}", filter.id)));
  return (*function)(filter, input, element_size, max_output);
}

Output apply_builtin_filter(const Filter& filter, std::span<const std::uint8_t> input, std::uint64_t element_size,
                            std::uint64_t max_output, std::uint64_t first_capacity) {
  // Szip would also fail in call_builtin's default case; the test here gives the error its name
  // instead of a bare id.
  if (filter.id == kSzip) return std::unexpected(Hdf5Error::of(Kind::UnsupportedFilter, "szip"));
  return call_builtin(filter.id, filter, input, element_size, max_output, first_capacity);
}

Output apply_filter_pipeline(std::span<const std::uint8_t> stored, std::span<const Filter> filters,
                             std::uint32_t filter_mask, std::uint64_t element_size, std::uint64_t chunk_bytes,
                             const FilterRegistry* registry, std::uint64_t first_capacity) {
  const std::uint64_t limit = filter_output_limit(chunk_bytes);
  // Testing k >= 32 first also keeps the shift defined, as shifting a 32-bit mask by 32 or more is
  // not. With a mask of 2 (binary 10), the filter at position 1 is skipped and position 0 still
  // runs.
  auto active = [&](std::size_t k) { return k >= 32 || ((filter_mask >> k) & 1u) == 0; };
  std::vector<std::uint8_t> current;
  bool ran = false;
  // The decrement sits in the condition so that the unsigned index visits position 0 and then
  // stops without wrapping into the body.
  for (std::size_t k = filters.size(); k-- > 0;) {
    if (!active(k)) continue;
    // The first filter that runs reads the stored bytes directly, which saves a copy. Later ones
    // read the previous output, so `current` must stay untouched until the filter has returned its
    // new buffer.
    std::span<const std::uint8_t> input = ran ? std::span<const std::uint8_t>(current) : stored;
    Output next = registry ? apply_registered_filter(*registry, filters[k], input, element_size, limit)
                           : apply_builtin_filter(filters[k], input, element_size, limit, first_capacity);
    if (!next) return next;
    // Repeated after the call because a registered function may ignore the limit it was given, and
    // several built-in decoders never receive it.
    if (next->size() > limit) {
      return std::unexpected(Hdf5Error::filter_error(fmt::format(
          "filter id {} produced {} bytes for a chunk of {} bytes", filters[k].id, next->size(), chunk_bytes)));
    }
    current = std::move(*next);
    ran = true;
  }
  // Reached with an empty filter list or with every filter masked out: the stored bytes are then
  // the decoded chunk and still have to pass the length check.
  if (!ran) current.assign(stored.begin(), stored.end());
  if (current.size() != chunk_bytes) {
    return std::unexpected(
        Hdf5Error::filter_error(fmt::format("decoded chunk holds {} bytes, expected {}", current.size(), chunk_bytes)));
  }
  return current;
}

Output deflate_filter(std::span<const std::uint8_t> input, std::uint64_t max_output, std::uint64_t first_capacity) {
  // DEFLATE expands at most about 1032:1, so the input bounds the buffer as well as the chunk.
  const std::uint64_t by_input = input.size() > (UINT64_MAX - 4096) / 1032 ? UINT64_MAX : input.size() * 1032 + 4096;
  // With max_output at 1000000 and 100 input bytes, the input bound is 103200 + 4096 = 107296, and
  // that becomes the capacity.
  const std::uint64_t capacity = std::min(max_output, by_input);
  if (capacity > SIZE_MAX) throw std::bad_alloc();
  // The decompressor inflates whole streams only: a buffer the stream overruns is let go and one
  // twice its size inflates the stream again, so the buffer stays within twice what the stream
  // produces and the work within twice one inflation.
  std::uint64_t size = std::min(capacity, std::max<std::uint64_t>(first_capacity, 1));
  std::vector<std::uint8_t> out;
  for (;;) {
    std::vector<std::uint8_t>().swap(out);  // the smaller buffer goes before the larger one comes
    out.resize(static_cast<std::size_t>(size));
    std::size_t used_in = 0, produced = 0;
    // Passing &produced lets a stream shorter than the buffer succeed; without it libdeflate
    // reports short output as a failure.
    const libdeflate_result r = libdeflate_zlib_decompress_ex(thread_decompressor(), input.data(), input.size(),
                                                              out.data(), out.size(), &used_in, &produced);
    switch (r) {
      case LIBDEFLATE_SUCCESS:
        out.resize(produced);
        return out;
      case LIBDEFLATE_INSUFFICIENT_SPACE:
        if (size < capacity) {
          // Comparing with half the capacity avoids overflow in the doubling and makes the last
          // try use the capacity exactly: from 4096 with a capacity of 10000 the sizes are 4096,
          // 8192, 10000.
          size = size > capacity / 2 ? capacity : 2 * size;
          continue;
        }
        return std::unexpected(
            decompression_error(fmt::format("DEFLATE decompression failed: output exceeds {} bytes", capacity)));
      default:
        return std::unexpected(decompression_error("DEFLATE decompression failed: corrupt deflate stream"));
    }
  }
}

// Shuffled data holds byte 0 of every element, then byte 1 of every element, and so on. With 10
// input bytes and an element size of 4, n is 2: input bytes 2 and 3 form plane 1 and go to output
// positions 1 and 5, while bytes 8 and 9 stay where they are.
std::vector<std::uint8_t> unshuffle_filter(std::span<const std::uint8_t> input, std::uint64_t element_size) {
  std::vector<std::uint8_t> out(input.begin(), input.end());
  if (element_size <= 1 || input.size() < element_size) return out;
  const std::size_t s = static_cast<std::size_t>(element_size);
  const std::size_t n = input.size() / s;
  for (std::size_t i = 0; i < s; ++i) {
    const std::uint8_t* plane = input.data() + i * n;
    std::uint8_t* dst = out.data() + i;
    for (std::size_t j = 0; j < n; ++j) dst[j * s] = plane[j];
  }
  return out;  // the trailing bytes of no whole element were copied in place above
}

// An LZ4 block expands at most about 255-fold: each further byte of a match length adds 255.
constexpr std::uint64_t kMaxLz4Expansion = 256;

Output lz4_filter(std::span<const std::uint8_t> input, std::uint64_t max_output) {
  core::BigEndianReader in(input);
  const auto total = in.read<std::uint64_t>();
  if (!total) return std::unexpected(decompression_error("LZ4: input too short for header"));
  std::vector<std::uint8_t> out;
  // An empty result is no error here; the length check at the end of the pipeline decides whether
  // it fits the chunk.
  if (*total == 0 || in.remaining() == 0) return out;
  if (*total > max_output) {
    return std::unexpected(decompression_error(fmt::format("LZ4: declared size {} exceeds the chunk size", *total)));
  }
  const auto declared_block = in.read<std::uint32_t>();
  if (!declared_block) return std::unexpected(decompression_error("LZ4: truncated block header"));
  // Every block decompresses to the block size except the last, which holds the rest.
  std::uint64_t block_size = std::min<std::uint64_t>(*declared_block, *total);
  if (block_size == 0) return std::unexpected(decompression_error("LZ4: block size 0"));
  // The declared size is only a claim: the output grows block by block, each block no larger
  // than its compressed bytes can expand to.
  std::uint64_t done = 0;
  while (done < *total) {
    // A total of 150000 with blocks of 65536 gives sizes 65536, 65536 and 18928. The size is at
    // least 1 on every pass, so the loop ends.
    const std::uint64_t size = std::min(block_size, *total - done);
    const auto compressed = in.read<std::uint32_t>();
    if (!compressed) return std::unexpected(decompression_error("LZ4: truncated block header"));
    const auto block = in.read_bytes(*compressed);
    if (!block) return std::unexpected(decompression_error("LZ4: truncated block data"));
    // Integer division with 64 bytes of allowance lets small blocks through: 65600 bytes claimed
    // from 255 compressed ones gives 65536 / 256 = 256 > 255 and is refused, while 256 compressed
    // bytes would pass.
    if (*compressed != size && (size - std::min<std::uint64_t>(size, 64)) / kMaxLz4Expansion > *compressed) {
      return std::unexpected(decompression_error(
          fmt::format("LZ4: a block of {} bytes cannot decompress to {} bytes", *compressed, size)));
    }
    out.resize(static_cast<std::size_t>(done + size));
    // Taken after the resize, which may move the buffer and leave an earlier pointer dangling.
    std::uint8_t* dst = out.data() + done;
    if (*compressed == size) {
      std::copy_n(block->data(), size, dst);
    } else {
      // The LZ4 decoder takes its sizes as int, so larger values would turn negative in the casts
      // below.
      if (size > INT32_MAX || *compressed > INT32_MAX) {
        return std::unexpected(decompression_error("LZ4: block larger than the block decoder takes"));
      }
      const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(block->data()), reinterpret_cast<char*>(dst),
                                          static_cast<int>(*compressed), static_cast<int>(size));
      if (got < 0) return std::unexpected(decompression_error("LZ4: corrupt block"));
      // A short block would leave zero bytes in the middle of the output, and the later blocks
      // would still land at their places and hide it.
      if (static_cast<std::uint64_t>(got) != size) {
        return std::unexpected(
            decompression_error(fmt::format("LZ4: block decompressed to {} bytes, expected {}", got, size)));
      }
    }
    done += size;
  }
  return out;
}

}  // namespace velmor::hdf5
