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

inline std::expected<std::vector<double>, GribError> unpack_row(std::uint32_t points, const DataRepresentation& d,
                                                                std::vector<std::uint8_t> data) {
  Grib2Message m;
  m.grid.nx = points;
  m.grid.ny = 1;
  m.grid.num_points = points;
  m.data_representation = d;
  m.data = std::move(data);
  return unpack_message_values(m);
}

// A field packed as an image (JPEG 2000 or PNG) with `bits` bits per value and reference value
// 1, so that every value reads one above its sample.
inline std::expected<std::vector<double>, GribError> unpack_image(std::uint16_t template_number, std::uint32_t points,
                                                                  std::vector<std::uint8_t> data,
                                                                  std::uint8_t bits = 8) {
  DataRepresentation d;
  d.template_number = template_number;
  d.bits_per_value = bits;
  d.reference_value = 1.0f;
  return unpack_row(points, d, std::move(data));
}

// The error's display text, or "<N values>".
inline std::string outcome(const std::expected<std::vector<double>, GribError>& r) {
  return r ? fmt::format("<{} values>", r->size()) : r.error().message();
}

}  // namespace velmor::grib::testing
