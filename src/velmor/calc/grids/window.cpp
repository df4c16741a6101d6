/*
 * Reduces several grids of equal size to one, point by point. All members are checked before the
 * result is allocated; then the loops take one member after another and fold it into the running
 * result. The maximum and minimum share one loop and differ in the comparison passed in, while the
 * sum has its own because it treats NaN differently.
 */
#include "velmor/calc/grids/window.hpp"

#include <cmath>
#include <limits>

#include "velmor/calc/grids/gridded.hpp"
#include "velmor/core/try.hpp"

namespace velmor::calc {
namespace {

// Every member checked in order (the list first) before anything is allocated.
std::expected<std::size_t, CalcError> check_window(const char* operation, std::size_t nx, std::size_t ny,
                                                   WindowFields fields) {
  if (fields.empty()) return std::unexpected(CalcError::empty_window_inputs(operation));
  VELMOR_TRY(n, grid_cells(nx, ny));
  for (std::span<const double> f : fields) VELMOR_TRY_VOID(check_length("window_field", f, n));
  return n;
}

}  // namespace

std::expected<std::vector<double>, CalcError> window_extreme(const char* operation, std::size_t nx, std::size_t ny,
                                                             WindowFields fields, ExtremeOrder better) {
  VELMOR_TRY(n, check_window(operation, nx, ny, fields));
  std::vector<double> out(n, std::numeric_limits<double>::quiet_NaN());
  for (std::span<const double> f : fields) {
    for (std::size_t i = 0; i < n; ++i) {
      const double x = f[i];
      // The order of the tests keeps NaN away from better: x is tested first, and an empty point
      // takes x without a comparison. Values 3, NaN, 7 give a maximum of 7.
      if (!std::isnan(x) && (std::isnan(out[i]) || better(x, out[i]))) out[i] = x;
    }
  }
  return out;
}

std::expected<std::vector<double>, CalcError> window_max(std::size_t nx, std::size_t ny, WindowFields fields) {
  // Strict comparison keeps the earlier member's value on a tie. The lambda must stay without
  // captures to convert to the function pointer ExtremeOrder.
  return window_extreme("max", nx, ny, fields, [](double candidate, double current) { return candidate > current; });
}

std::expected<std::vector<double>, CalcError> window_min(std::size_t nx, std::size_t ny, WindowFields fields) {
  return window_extreme("min", nx, ny, fields, [](double candidate, double current) { return candidate < current; });
}

std::expected<std::vector<double>, CalcError> window_sum(std::size_t nx, std::size_t ny, WindowFields fields) {
  VELMOR_TRY(n, check_window("sum", nx, ny, fields));
  std::vector<double> out(n, 0.0);
  for (std::span<const double> f : fields) {
    for (std::size_t i = 0; i < n; ++i) out[i] += f[i];
  }
  return out;
}

}  // namespace velmor::calc
