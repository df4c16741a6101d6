#pragma once
// The closed catalogue of windowed products: fields reduced over a window of forecast hours of
// one run (precipitation sums, updraft-helicity and 10 m wind maxima, and the maxima, minima and
// ranges of four 2 m quantities over the first and second forecast day). Each product has a
// slug (requests, artifact names), a report name (JSON reports), a map title, the hourly input
// family it reads, and the rule for the forecast hours it needs at a run's forecast hour F.
//
// The order is fixed and relied on: ordinals 0-4 read precipitation, 5-7 updraft helicity,
// 8-12 the 10 m wind maximum, 13-48 the 2 m snapshots, laid out as
// 13 + 9 x quantity + 3 x statistic + window.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmor/core/ids.hpp"

namespace velmor::products {

enum class WindowedProduct : std::uint8_t {
  Qpf1h,
  Qpf6h,
  Qpf12h,
  Qpf24h,
  QpfTotal,
  Uh25km1h,
  Uh25km3h,
  Uh25kmRunMax,
  Wind10m1hMax,
  Wind10mRunMax,
  Wind10m0to24hMax,
  Wind10m24to48hMax,
  Wind10m0to48hMax,
  Temp2m0to24hMax,
  Temp2m24to48hMax,
  Temp2m0to48hMax,
  Temp2m0to24hMin,
  Temp2m24to48hMin,
  Temp2m0to48hMin,
  Temp2m0to24hRange,
  Temp2m24to48hRange,
  Temp2m0to48hRange,
  Rh2m0to24hMax,
  Rh2m24to48hMax,
  Rh2m0to48hMax,
  Rh2m0to24hMin,
  Rh2m24to48hMin,
  Rh2m0to48hMin,
  Rh2m0to24hRange,
  Rh2m24to48hRange,
  Rh2m0to48hRange,
  Dewpoint2m0to24hMax,
  Dewpoint2m24to48hMax,
  Dewpoint2m0to48hMax,
  Dewpoint2m0to24hMin,
  Dewpoint2m24to48hMin,
  Dewpoint2m0to48hMin,
  Dewpoint2m0to24hRange,
  Dewpoint2m24to48hRange,
  Dewpoint2m0to48hRange,
  Vpd2m0to24hMax,
  Vpd2m24to48hMax,
  Vpd2m0to48hMax,
  Vpd2m0to24hMin,
  Vpd2m24to48hMin,
  Vpd2m0to48hMin,
  Vpd2m0to24hRange,
  Vpd2m24to48hRange,
  Vpd2m0to48hRange,
};
inline constexpr std::size_t kWindowedProductCount = 49;

// Every product in ordinal order.
std::span<const WindowedProduct> all_windowed_products();

// The cached hourly input a product reads.
enum class WindowedInputFamily : std::uint8_t { Apcp, Uh25, Wind10mMax, SurfaceSnapshot };

// "windowed_apcp", "windowed_uh25", "windowed_wind10m_max", "windowed_surface_snapshot".
std::string_view windowed_family_cache_name(WindowedInputFamily family);

// The three indices of a 2 m product; none for the other 13.
struct SurfaceStatistic {
  std::uint8_t quantity = 0;   // 0 temperature, 1 relative humidity, 2 dewpoint, 3 VPD
  std::uint8_t statistic = 0;  // 0 max, 1 min, 2 range
  std::uint8_t window = 0;     // 0 is 0-24 h, 1 is 24-48 h, 2 is 0-48 h
};
std::optional<SurfaceStatistic> surface_statistic_of(WindowedProduct product);

// "qpf_1h", "2m_temp_0_24h_max", ...
std::string windowed_product_slug(WindowedProduct product);
// "Qpf1h", "Temp2m0to24hMax", ...
std::string windowed_product_report_name(WindowedProduct product);
// "1-h QPF", "2 m Temperature (0-24 h max)", "2 m Dewpoint Range (0-48 h)", ...
std::string windowed_product_title(WindowedProduct product);
WindowedInputFamily windowed_product_family(WindowedProduct product);
// The product of a canonical slug; none for any other text.
std::optional<WindowedProduct> windowed_product_from_slug(std::string_view slug);

using WindowedHours = std::set<std::uint16_t>;

// The forecast hours the product needs at forecast hour `forecast_hour`, ascending, or the
// blocker text when the hour is below the product's minimum. Hour 0 is never in a window.
std::variant<WindowedHours, std::string> windowed_product_hours(WindowedProduct product, std::uint16_t forecast_hour);

// Whether `model` may request `products`: HRRR all of them, a dozen other models a list of
// nothing but qpf_total, every model an empty list.
bool windowed_products_supported(core::ModelId model, std::span<const WindowedProduct> products);
// The refusal of a whole list, and of one product by the request layer.
std::string windowed_products_unsupported_text(core::ModelId model);
std::string windowed_product_unsupported_text(WindowedProduct product, core::ModelId model);

// For HRRR, a direct recipe "1h_qpf" leaves the direct recipes and becomes the windowed
// product qpf_1h (once); for every other model the lists stay as they are.
void move_legacy_qpf_recipe(core::ModelId model, std::vector<std::string>& direct_recipes,
                            std::vector<WindowedProduct>& windowed_products);

}  // namespace velmor::products
