#pragma once
// Which model levels a column starts from. Pressure-level files carry values under high ground
// too, extrapolated from the levels above it; they are no part of the air over the point. Every
// column builder takes the surface values first (where it has them) and then only the levels
// this rule does not refuse, the rule by which the ECAPE columns skip such levels.
#include <cstddef>
#include <span>

namespace velmor::calc {

// A level lies at or below the ground when its pressure is not below the surface pressure or its
// height not above the surface height (both in one unit). A NaN value decides nothing: such a
// level is kept, and the kernels pass its NaN on as they always do.
inline bool below_ground(double pressure, double height, double surface_pressure, double surface_height) {
  return pressure >= surface_pressure || height <= surface_height;
}

// Where a wind column finds the ground: the pressure of every level (nz values shared by every
// column, or one per point, level-major, Pa) and the surface pressure of every column (Pa). The
// surface height is 0 m above ground. Empty spans: every level counts.
struct WindGround {
  std::span<const double> pressure_pa;
  std::span<const double> psfc_pa;

  bool known() const { return !psfc_pa.empty(); }
};

}  // namespace velmor::calc
