#pragma once
// A field of packed data on a grid of one row, unpacked as a message would be.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "velmor/grib/grib2/parser.hpp"
#include "velmor/grib/grib2/unpack.hpp"

namespace velmor::grib::testing {

inline std::expected<std::vector<double>, GribError> unpack_row(
    std::uint32_t points, const DataRepresentation& d, std::vector<std::uint8_t> data) {
  Grib2Message m;
  m.grid.nx = points;
  m.grid.ny = 1;
  m.grid.num_points = points;
  m.data_representation = d;
  m.data = std::move(data);
  return unpack_message_values(m);
}

// The error's display text, or "<N values>".
inline std::string outcome(const std::expected<std::vector<double>, GribError>& r) {
  return r ? fmt::format("<{} values>", r->size()) : r.error().message();
}

}  // namespace velmor::grib::testing
