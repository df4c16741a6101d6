#pragma once

// A single-pass zlib coder for filtered image rows, the fast settings of the PNG writer.
//
// It trades ratio for speed: one Huffman table, fixed in advance for what filtered RGBA rows
// hold (bytes near 0 and 255, long runs), and matches only against the pixel before (distance
// 4), the byte before (distance 1) and the same byte in the row above, found by comparing words. No hash table, no
// search. A block whose coded form would be larger than its bytes goes out stored instead, so random data grows by a
// few bytes per 64 KiB at most.

#include <cstddef>
#include <cstdint>

namespace velmor::render::fast_deflate {

// The output capacity `zlib_compress` needs for `n` input bytes.
std::size_t zlib_bound(std::size_t n);

// Writes `in` (n bytes) as one zlib stream (header, DEFLATE blocks, Adler-32) to `out` and
// returns its length, or 0 when `capacity` is below zlib_bound(n). `row_distance` is the length
// of a row of the image in `in` (filter byte included): runs repeating the row above are found
// too when it is between 5 and 32768; 0 (or any other value) leaves them out.
std::size_t zlib_compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t capacity,
                          std::size_t row_distance = 0);

}  // namespace velmor::render::fast_deflate
