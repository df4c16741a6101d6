#include "velmor/render/color/color.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "velmor/render/color/hex.hpp"

namespace velmor::render {
namespace {

std::uint8_t mix_channel(std::uint8_t lo, std::uint8_t hi, double f) {
  const double v = std::round((double(hi) - double(lo)) * f + double(lo));
  return std::uint8_t(std::clamp(v, 0.0, 255.0));
}

}  // namespace

Rgba parse_hex_color(std::string_view text) {
  const std::string_view s = detail::strip_hash_marks(text);
  return pack_rgba(detail::hex_pair(s, 0).value_or(0), detail::hex_pair(s, 2).value_or(0),
                   detail::hex_pair(s, 4).value_or(0), 255);
}

std::vector<Rgba> interpolate_colors(std::span<const Rgba> stops, std::size_t n) {
  if (n == 0 || stops.empty()) return {};
  if (n == 1 || stops.size() < 2) return std::vector<Rgba>(n, stops.front());
  const std::size_t m = stops.size();
  std::vector<Rgba> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = (double(i) / double(n - 1)) * double(m - 1);
    const std::size_t lo = std::min(std::size_t(t), m - 1);
    const std::size_t hi = std::min(lo + 1, m - 1);
    const double f = t - double(lo);
    const Rgba a = stops[lo];
    const Rgba b = stops[hi];
    out.push_back(pack_rgba(mix_channel(red_of(a), red_of(b), f), mix_channel(green_of(a), green_of(b), f),
                            mix_channel(blue_of(a), blue_of(b), f), 255));
  }
  return out;
}

std::vector<Rgba> color_ramp_from_hex(std::span<const std::string_view> texts, std::size_t n) {
  std::vector<Rgba> stops;
  stops.reserve(texts.size());
  for (std::string_view t : texts) stops.push_back(parse_hex_color(t));
  return interpolate_colors(stops, n);
}

}  // namespace velmor::render
