#pragma once
// The small pieces of the windowed builds: the 1-hour field of every listed hour picked out of
// an hourly map (views, no copies), the texts of failed reductions, and the colour scale of the
// temperature and dewpoint ranges. The reductions themselves are calc's window_max, window_min
// and window_sum.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "velmor/calc/error.hpp"
#include "velmor/products/windowed/hourly_payloads.hpp"
#include "velmor/render/color/colormaps.hpp"

namespace velmor::products {

using WindowViews = std::vector<std::span<const double>>;

// The values of the first 1-hour field of every hour, in the order given, or the first
// failure: "missing APCP fetch for F007" for an hour not in the map, the stored text of an hour
// whose load failed, "APCP F008 missing 1-hour accumulation field" for an hour without one.
std::expected<WindowViews, std::string> collect_apcp_hour_increments(const WindowListHours& hours,
                                                                     std::span<const std::uint16_t> wanted);
// The same with "missing native UH fetch for F{:03}" and "native UH F{:03} missing 1-hour max field".
std::expected<WindowViews, std::string> collect_uh_hour_maxima(const WindowListHours& hours,
                                                               std::span<const std::uint16_t> wanted);
// The same with "missing native 10 m wind max fetch for F{:03}" and
// "native 10 m wind F{:03} missing 1-hour max field".
std::expected<WindowViews, std::string> collect_wind_hour_maxima(const WindowListHours& hours,
                                                                 std::span<const std::uint16_t> wanted);

// The error's display text.
std::string calc_error_text(const calc::CalcError& error);
// The text of a failed window_min: "min window requires at least one input field", or
// "window_field length mismatch: expected 6, got 5".
std::string window_min_error_text(const calc::CalcError& error);

// 82 levels 0, 0.5 ... 40.5; 81 colours resampled from nine stops; no mask; extend Max.
render::ColorScale range_color_scale();

// start + i * step for i = 0 .. count-1, each rounded to three decimals.
std::vector<double> stepped_levels(double start, double step, std::size_t count);

}  // namespace velmor::products
