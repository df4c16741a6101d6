#pragma once
// Complex packing (data representation 5.2) and complex packing with spatial differencing
// (5.3): values in groups, each group with its own reference, bit width and length; and the
// complex packing of spherical harmonics (5.51).
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmor/grib/error.hpp"
#include "velmor/grib/grib2/parser.hpp"

namespace velmor::grib {

// Template 5.2: the values of every group in order, scaled; NaN where the missing-value
// management marks a value (or a whole group) missing. `limit` is the grid's point count:
// groups that hold more values than that, or that need more octets than `data` has, are a
// damaged section and fail.
std::expected<std::vector<double>, GribError> unpack_complex(std::span<const std::uint8_t> data,
                                                             const DataRepresentation& d, std::uint64_t limit);

// Template 5.3: the same groups after the first values and the overall minimum, with the
// first- or second-order differencing undone over the values that are not missing.
std::expected<std::vector<double>, GribError> unpack_spatial_differencing(std::span<const std::uint8_t> data,
                                                                          const DataRepresentation& d,
                                                                          std::uint64_t limit);

// Template 5.51, spherical harmonics of a triangular truncation: for each order m and each
// wave number n from m up, the real and imaginary parts; those of n up to the subset's J are
// IEEE numbers at the start of the data, the others packed, scaled by the scaling rule and by
// 1 / (n(n+1))^P (P = laplacian_scaling / 10^6). The imaginary parts of order 0 are 0.
// `limit` is the grid's point count.
std::expected<std::vector<double>, GribError> unpack_spectral_complex(std::span<const std::uint8_t> data,
                                                                      const DataRepresentation& d, std::uint64_t limit);

}  // namespace velmor::grib
