#pragma once
// A small record of its own so report writers can hold it without the lane's headers.
#include <cstdint>

namespace velmor::products {

// The memory a lane on a cropped RRFS-A hour needed, and what the full volumes would have cost.
struct MemoryProfile {
  std::uint64_t source_grid_nx = 0, source_grid_ny = 0, cropped_grid_nx = 0, cropped_grid_ny = 0;
  std::uint64_t crop_x_start = 0, crop_x_end = 0, crop_y_start = 0, crop_y_end = 0;
  std::uint64_t surface_fetch_bytes_len = 0, pressure_fetch_bytes_len = 0;
  std::uint64_t cropped_surface_decoded_bytes_estimate = 0, cropped_pressure_decoded_bytes_estimate = 0,
                cropped_decoded_total_bytes_estimate = 0;
  std::uint64_t pressure_level_count = 0, thermo_volume_points = 0, compute_recipe_count = 0;
  bool needs_volume = false;
  bool needs_height_agl = false;
  std::uint64_t canonical_pressure_3d_pa_bytes_estimate = 0, canonical_height_agl_3d_bytes_estimate = 0,
                canonical_shared_volume_work_bytes_estimate = 0;
  bool operator==(const MemoryProfile&) const = default;
};

}  // namespace velmor::products
