// Latitudes and longitudes of every point of HRRR's 1799 x 1059 Lambert conformal grid (grid
// definition to coordinates, on one thread), against ecCodes computing the same grid's
// coordinates in one walk of the grid, also on one thread, in the same run. Prints
//   bench grid_coords_1thread: OURS ms; ecCodes_1thread: THEIRS ms; ratio R
// with R above 1 when we are faster.
#include "decode_bench.hpp"
#include "velmor/grib/grib2/grid.hpp"

int main() {
  const auto peer = velmor::bench::run_peer("grid_coords", "bench/grib/grid_coords_peer.py", "grid.grib2");
  if (!peer) return 1;
  auto messages = velmor::grib::parse_grib2_messages(peer->bytes);
  if (!messages || messages->size() != 1) {
    std::fprintf(stderr, "grid_coords: parse failed\n");
    return 1;
  }
  const velmor::grib::GridDefinition grid = messages->front().grid;
  const std::optional<double> ours_ms = velmor::bench::median_ms(
      "grid_coords", std::size_t{1799} * 1059,
      [&]() -> std::optional<std::size_t> { return velmor::grib::grid_coordinates(grid).latitudes.size(); });
  if (!ours_ms) return 1;
  velmor::bench::print_against_peer("grid_coords_1thread", *ours_ms, "ecCodes_1thread", peer->theirs_ms);
  return 0;
}
