/*
 * Reads hex colours, resamples lists of colour stops, and mixes or compares colours.
 * color_ramp_from_hex joins the first two steps: it parses every text, then hands the stops to
 * interpolate_colors. Mixed channels are computed in double and rounded to bytes only at the end.
 */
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
    // t is the place among the stops: with 3 stops and n = 5, i = 1 gives t = 0.5, halfway from
    // the first stop to the second, and channels 0 and 255 mix to 128.
    const double t = (double(i) / double(n - 1)) * double(m - 1);
    const std::size_t lo = std::min(std::size_t(t), m - 1);
    // The last colour has lo = m - 1, where no next stop exists; hi stays there and f is 0.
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

namespace {

double linear_channel(std::uint8_t v) {
  const double c = double(v) / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

double relative_luminance(Rgba c) {
  // Reads red from the lowest byte, then green and blue; alpha plays no part.
  return 0.2126 * linear_channel(std::uint8_t(c)) + 0.7152 * linear_channel(std::uint8_t(c >> 8)) +
         0.0722 * linear_channel(std::uint8_t(c >> 16));
}

double contrast_ratio(Rgba a, Rgba b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgba over(Rgba top, Rgba under) {
  const double a = double(alpha_of(top)) / 255.0;
  const auto mix = [&](int shift) {
    const double t = double(std::uint8_t(top >> shift)), u = double(std::uint8_t(under >> shift));
    return std::uint8_t(std::clamp(std::round(t * a + u * (1.0 - a)), 0.0, 255.0));
  };
  // Black at alpha 128 over white gives 127 in each channel.
  return pack_rgba(mix(0), mix(8), mix(16), 255);
}

}  // namespace velmor::render
