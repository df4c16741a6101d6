#pragma once
// Reductions of one field over the hours of a window (maxima, sums): every member is an nx*ny
// grid in the same column order, the result one grid.
//
// NaN marks a value a member lacks. An extreme (the maximum, and any other order statistic built
// on window_extreme) is taken over the values present, and a point that no member has stays NaN,
// never an infinity or a start value. A sum keeps NaN: a point missing in any hour is NaN.
#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "velmor/calc/error.hpp"

namespace velmor::calc {

using WindowFields = std::span<const std::span<const double>>;

// Whether `candidate` replaces `current` as the extreme; both are numbers, never NaN.
using ExtremeOrder = bool (*)(double candidate, double current);

// The extreme of every point by `better`, NaN taken as missing. `operation` names it in the
// errors: EmptyWindowInputs for no member, LengthMismatch ("window_field") for the first member
// that is not nx*ny long.
std::expected<std::vector<double>, CalcError> window_extreme(const char* operation, std::size_t nx, std::size_t ny,
                                                             WindowFields fields, ExtremeOrder better);

std::expected<std::vector<double>, CalcError> window_max(std::size_t nx, std::size_t ny, WindowFields fields);
// The smallest value of every point, as window_max with the order reversed ("min" in errors).
std::expected<std::vector<double>, CalcError> window_min(std::size_t nx, std::size_t ny, WindowFields fields);
// Plain addition in member order, from 0.
std::expected<std::vector<double>, CalcError> window_sum(std::size_t nx, std::size_t ny, WindowFields fields);

}  // namespace velmor::calc
