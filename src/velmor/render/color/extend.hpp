#pragma once

// Which ends of a colour scale get a colour of their own for values beyond
// the first or last level. Kept apart from the colour code so that users of
// the scale rule (the contour engine among them) can name it cheaply.

#include <optional>
#include <string_view>

namespace velmor::render {

enum class Extend : unsigned char { Neither, Min, Max, Both };

// True when values below the first level take the under colour.
constexpr bool extends_min(Extend e) { return e == Extend::Min || e == Extend::Both; }
// True when values at or above the last level take the over colour.
constexpr bool extends_max(Extend e) { return e == Extend::Max || e == Extend::Both; }

constexpr std::string_view extend_text(Extend e) {
  switch (e) {
    case Extend::Neither:
      return "Neither";
    case Extend::Min:
      return "Min";
    case Extend::Max:
      return "Max";
    case Extend::Both:
      return "Both";
  }
  return "Neither";
}

constexpr std::optional<Extend> parse_extend(std::string_view text) {
  if (text == "Neither") return Extend::Neither;
  if (text == "Min") return Extend::Min;
  if (text == "Max") return Extend::Max;
  if (text == "Both") return Extend::Both;
  return std::nullopt;
}

}  // namespace velmor::render
