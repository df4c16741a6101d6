/*
 * Supplies the windowed builds with views of 1-hour fields, error texts, level lists and the range
 * colour scale. The three public collectors share one lookup and differ only in their message
 * texts. The views they return point into the hourly map, which must stay alive and unchanged
 * while the views are in use.
 */
#include "velmor/products/windowed/reductions.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "velmor/render/color/color.hpp"

namespace velmor::products {
namespace {

// Walks the wanted hours in order and stops at the first that fails, so the error names the
// earliest bad hour in that order. An hour listed twice gives two views, and an empty list gives
// an empty result. missing_hour takes the hour; missing_field takes the hour and the window
// length.
std::expected<WindowViews, std::string> collect_one_hour(const WindowListHours& hours,
                                                         std::span<const std::uint16_t> wanted,
                                                         const char* missing_hour, const char* missing_field) {
  WindowViews out;
  out.reserve(wanted.size());
  for (std::uint16_t hour : wanted) {
    const auto it = hours.find(hour);
    // The format text arrives as a parameter, so fmt::runtime is needed to skip the compile-time
    // check. Its placeholders must match the arguments given here.
    if (it == hours.end()) return std::unexpected(fmt::format(fmt::runtime(missing_hour), hour));
    if (!it->second) return std::unexpected(it->second.error());
    const WindowField* one = nullptr;
    for (const WindowField& f : it->second->fields) {
      // Fields with other window lengths in the same hour are passed over.
      if (f.window_hours == 1) {
        one = &f;
        break;
      }
    }
    if (one == nullptr) return std::unexpected(fmt::format(fmt::runtime(missing_field), hour, 1));
    out.emplace_back(one->values);
  }
  return out;
}

}  // namespace

std::expected<WindowViews, std::string> collect_apcp_hour_increments(const WindowListHours& hours,
                                                                     std::span<const std::uint16_t> wanted) {
  return collect_one_hour(hours, wanted, "missing APCP fetch for F{:03}",
                          "APCP F{:03} missing {}-hour accumulation field");
}

std::expected<WindowViews, std::string> collect_uh_hour_maxima(const WindowListHours& hours,
                                                               std::span<const std::uint16_t> wanted) {
  return collect_one_hour(hours, wanted, "missing native UH fetch for F{:03}",
                          "native UH F{:03} missing {}-hour max field");
}

std::expected<WindowViews, std::string> collect_wind_hour_maxima(const WindowListHours& hours,
                                                                 std::span<const std::uint16_t> wanted) {
  return collect_one_hour(hours, wanted, "missing native 10 m wind max fetch for F{:03}",
                          "native 10 m wind F{:03} missing {}-hour max field");
}

std::string calc_error_text(const calc::CalcError& error) { return error.message(); }

// Gives its own wording for empty input and for unequal lengths; other kinds keep calc's text.
std::string window_min_error_text(const calc::CalcError& error) {
  switch (error.kind()) {
    case calc::CalcError::Kind::EmptyWindowInputs:
      return "min window requires at least one input field";
    case calc::CalcError::Kind::LengthMismatch:
      return fmt::format("{} length mismatch: expected {}, got {}", error.field(), error.expected(), error.actual());
    default:
      return error.message();
  }
}

std::vector<double> stepped_levels(double start, double step, std::size_t count) {
  std::vector<double> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Each level is computed from its index, so errors do not add up along the list. Rounding
    // removes binary noise: start 0, step 0.1 and i = 3 give 0.30000000000000004, stored as 0.3.
    out[i] = std::round((start + static_cast<double>(i) * step) * 1000.0) / 1000.0;
  }
  return out;
}

render::ColorScale range_color_scale() {
  static constexpr std::array<std::string_view, 9> kStops = {"#0f5575", "#6d8c77", "#f8eea2", "#aa714d", "#5f0000",
                                                             "#852c40", "#b28f85", "#e7e0da", "#959391"};
  // 82 levels bound 81 intervals, one colour each, so the two counts must change together. The
  // last level is 81 * 0.5 = 40.5.
  return render::ColorScale{std::nullopt, stepped_levels(0.0, 0.5, 82), render::color_ramp_from_hex(kStops, 81),
                            render::Extend::Max};
}

}  // namespace velmor::products
