#pragma once
// One windowed product of one forecast hour built from the hourly maps: the reduced values on
// the input grid in display units, with title, description, the hours that entered them, the
// window length and the colour style. A build never fails as a call: every problem of the
// data is the product's failure text, and the other products of the hour go on.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "velmor/core/duration.hpp"
#include "velmor/core/latlon_grid.hpp"
#include "velmor/products/windowed/catalogue.hpp"
#include "velmor/products/windowed/hourly_payloads.hpp"
#include "velmor/render/map/request.hpp"

namespace velmor::products {

// One build: the shared grid and maps (read only, outliving the build), the product, its
// position in the request and the forecast hour being built.
struct WindowedBuildInput {
  const core::LatLonGrid* grid = nullptr;
  const WindowListHours* apcp = nullptr;  // mm
  const WindowListHours* wind = nullptr;  // m/s
  const WindowListHours* uh = nullptr;    // m^2/s^2
  const SnapshotHours* snapshot = nullptr;
  std::uint64_t index = 0;
  std::uint16_t forecast_hour = 0;
  WindowedProduct kind = WindowedProduct::Qpf1h;
};

// A concrete colour scale, or a preset (the three updraft-helicity products).
using WindowedFieldStyle = render::MapScale;

struct BuiltWindowedProduct {
  WindowedFieldStyle style;
  // Named by the product slug; values f32 on a copy of the input grid.
  render::MapField field;
  std::string title;
  std::string description;
  // Ascending.
  std::vector<std::uint16_t> hours;
  // Absent for the run-total and run-maximum products.
  std::optional<std::uint16_t> window_hours;
};

struct WindowedBuilt {
  std::uint64_t index = 0;
  BuiltWindowedProduct product;
  core::DurationMs build_ms = 0;
  WindowedProduct kind = WindowedProduct::Qpf1h;
};
struct WindowedBuildFailed {
  std::uint64_t index = 0;
  std::string message;
  WindowedProduct kind = WindowedProduct::Qpf1h;
};
using WindowedBuildOutcome = std::variant<WindowedBuilt, WindowedBuildFailed>;

// Reads the maps only; safe to run for many products of one hour at once.
WindowedBuildOutcome build_windowed_product(const WindowedBuildInput& input);

// The 2 m statistic products of one batch made together: every hour's conversion (kelvin to
// degrees C, the RH clamp, the vapour-pressure deficit) is made once for all the products that
// read it, and the running maxima and minima of both days are kept for one block of points at a
// time, so the hours are read once and nothing of grid size is held but the products' values.
// The values are those build_windowed_product makes, bit for bit.
//
// Whether a 2 m statistic product's hours all hold what it reads, one value per grid point;
// any other takes build_windowed_product, which names what is wrong.
bool surface_statistic_inputs_whole(const WindowedBuildInput& input);

class SurfaceStatisticPass {
 public:
  // `kinds`: 2 m statistic products whose inputs are whole on a grid of `cells` points; the map
  // outlives the pass.
  SurfaceStatisticPass(const SnapshotHours& snapshot, std::span<const WindowedProduct> kinds, std::size_t cells);
  std::size_t cells() const { return cells_; }
  // The values of points [begin, end) of kinds[k] into out[k] (each `cells` long). Ranges that
  // do not overlap may run on several threads at once.
  void run(std::size_t begin, std::size_t end, std::span<const std::span<float>> out) const;

 private:
  struct Hour {
    const double* t = nullptr;
    const double* rh = nullptr;
    const double* td = nullptr;
  };
  struct Need {
    bool max[2] = {false, false};  // by day: hours 1-24, 25-48
    bool min[2] = {false, false};
  };
  std::vector<WindowedProduct> kinds_;
  std::size_t cells_ = 0;
  std::array<Hour, 48> hours_{};
  std::array<Need, 4> needs_{};
};

// A 2 m statistic product around the values a pass made of it.
WindowedBuildOutcome finish_surface_statistic_product(const WindowedBuildInput& input, std::vector<float> values);

// The precipitation, updraft-helicity and 10 m wind products that sum or take the maximum of
// several hours' fields, made together: one block of points at a time, every product folds its
// hours for the block while they are in cache, so each hour is read from memory once rather
// than once per product. Every point folds the same hours in the same order as window_sum and
// window_max, so the values are those build_windowed_product makes, bit for bit.
//
// Whether such a product folds hours that are all there, one value per grid point; a direct
// product (one field as it is), or one with a gap, takes build_windowed_product, which names
// what is wrong.
bool hourly_reduction_inputs_whole(const WindowedBuildInput& input);

class HourlyReductionPass {
 public:
  // `inputs`: products whose inputs are whole on a grid of `cells` points; their maps outlive
  // the pass.
  HourlyReductionPass(std::span<const WindowedBuildInput> inputs, std::size_t cells);
  std::size_t cells() const { return cells_; }
  // The values of points [begin, end) of inputs[k] into out[k] (each `cells` long). Ranges that
  // do not overlap may run on several threads at once.
  void run(std::size_t begin, std::size_t end, std::span<const std::span<float>> out) const;

 private:
  struct Job {
    std::vector<const double*> fields;
    bool sum = false;
    std::uint8_t finish = 0;
  };
  std::vector<Job> jobs_;
  std::size_t cells_ = 0;
};

// A product of the hourly pass around the values the pass made of it.
WindowedBuildOutcome finish_hourly_reduction_product(const WindowedBuildInput& input, std::vector<float> values);

// The colour style of a product.
WindowedFieldStyle windowed_product_style(WindowedProduct product);

// Saturation vapour pressure over water, hPa, of a temperature in degrees C:
// 6.112 exp(17.67 T / (T + 243.5)) (Bolton 1980, eq. 10).
double windowed_saturation_vapor_pressure_hpa(double t_c);

}  // namespace velmor::products
