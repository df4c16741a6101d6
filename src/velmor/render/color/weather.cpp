/*
 * Turns a colour text into an opaque colour, raising an unreadable channel as an exception.
 */
#include "velmor/render/color/weather.hpp"

#include <stdexcept>

#include "velmor/render/color/hex.hpp"

namespace velmor::render {
namespace {

std::uint8_t strict_pair(std::string_view s, std::size_t off, const char* what) {
  if (const auto v = detail::hex_pair(s, off)) return *v;
  throw std::logic_error(what);
}

}  // namespace

Rgba parse_weather_hex(std::string_view text) {
  const std::string_view s = detail::strip_hash_marks(text);
  // Offsets count from after the '#': "#ff8000" is read as ff, 80 and 00, giving 255, 128, 0.
  return pack_rgba(strict_pair(s, 0, "valid red component"), strict_pair(s, 2, "valid green component"),
                   strict_pair(s, 4, "valid blue component"), 255);
}

}  // namespace velmor::render
