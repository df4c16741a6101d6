#pragma once
// Ensemble statistics over the members of a variable held member-major: `values` holds
// `members` planes of `points` values each. 32-bit values are widened one by one as they are
// read, so both element types give the same results for the same numbers:
// - mean and std add whole planes in member order (std: ddof 0, around the mean);
// - min and max pass NaN members over (all-NaN points stay NaN);
// - the percentiles take the element at min(round_half_away((M - 1) q), M - 1) of the
//   ascending IEEE total order.
#include <cstddef>
#include <span>
#include <vector>

#include "velmor/core/selectors.hpp"

namespace velmor::io {

// a < b in the IEEE total order (NaN of either sign at its end of the order).
bool total_order_less(double a, double b);

std::vector<double> reduce_member_statistic(std::span<const float> values, std::size_t members, std::size_t points,
                                            core::EnsembleStatistic statistic);
std::vector<double> reduce_member_statistic(std::span<const double> values, std::size_t members, std::size_t points,
                                            core::EnsembleStatistic statistic);

}  // namespace velmor::io
