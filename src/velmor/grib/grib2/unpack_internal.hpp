/*
 * Gives the unpacking sources short names for octet views, value vectors and failures; unpack_fail
 * wraps a text so that a function returning std::expected with GribError can return it directly.
 */
#pragma once
// Shorthands shared by the unpacking sources only.
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmor/grib/error.hpp"

namespace velmor::grib::unpacking {

using Bytes = std::span<const std::uint8_t>;
using Values = std::vector<double>;
using Fail = std::unexpected<GribError>;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline Fail unpack_fail(std::string text) { return Fail(GribError::unpack(std::move(text))); }

}  // namespace velmor::grib::unpacking
