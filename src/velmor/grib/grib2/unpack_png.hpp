#pragma once
// PNG packing (data representation 5.41): the packed integers are the samples of a PNG image.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmor/grib/error.hpp"
#include "velmor/grib/grib2/parser.hpp"

namespace velmor::grib {

// One scaled value per pixel, row after row. A pixel's integer is all its bits (every channel,
// most significant first), read as the image header lays them out: pixels narrower than an
// octet share octets, rows start on an octet. Images with more pixels than `limit` (the grid's
// point count) fail.
std::expected<std::vector<double>, GribError> unpack_png(std::span<const std::uint8_t> data,
                                                         const DataRepresentation& d, std::uint64_t limit);

}  // namespace velmor::grib
