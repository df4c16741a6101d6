#pragma once
// The downward pressure walks shared by the layer routines.

namespace velmor::sounding::detail {

// Calls visit(p) for p = start, start - step, start - 2 step, ... (repeated subtraction) while
// p >= stop_at; visit returns false to end the walk early. A step too small to change p
// (p beyond 2^53 with a 1 hPa step, or a zero step) ends the walk instead of looping forever.
template <class Visit>
void walk_down(double start, double step, double stop_at, Visit&& visit) {
  for (double p = start; p >= stop_at;) {
    if (!visit(p)) return;
    const double next = p - step;
    if (!(next < p)) return;
    p = next;
  }
}

}  // namespace velmor::sounding::detail
