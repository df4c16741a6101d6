// Latitudes and longitudes of every point of HRRR's 1799 x 1059 Lambert conformal grid (grid
// definition to coordinates, on one thread), against ecCodes computing the same grid's
// coordinates in the same run. Prints
//   bench grid_coords: OURS ms; ecCodes: THEIRS ms; ratio R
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
  return velmor::bench::time_against_peer(
      "grid_coords", peer->theirs_ms, std::size_t{1799} * 1059,
      [&]() -> std::optional<std::size_t> { return velmor::grib::grid_coordinates(grid).latitudes.size(); });
}
