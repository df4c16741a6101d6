// GRIB2: message parsing, unpacking of every packing, and grid coordinates.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "velmor/grib/grib2/grid.hpp"
#include "velmor/grib/grib2/parser.hpp"
#include "velmor/grib/grib2/unpack.hpp"

namespace {

// A constant field may rightly claim any number of points without a byte of data, so the
// size of what is decoded is bounded here by the declared point count, not by the input.
// Whatever a reader allocates past that for such a field is its own doing, and the malloc
// limit reports it.
constexpr std::uint64_t kMaxPoints = std::uint64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::grib;
  auto messages = parse_grib2_messages(std::span<const std::uint8_t>(data, size));
  if (!messages) return 0;
  for (const Grib2Message& m : *messages) {
    const auto points = grid_point_count(m.grid);
    if (!points || *points > kMaxPoints) continue;
    if (auto values = unpack_message_values(m)) {
      velmor::fuzz::require(values->size() <= *points, "more values than grid points");
      flip_grid_rows(*values, m.grid.nx, m.grid.ny);
    }
    const GridCoordinates c = grid_coordinates(m.grid);
    velmor::fuzz::require(c.latitudes.size() == c.longitudes.size(), "latitudes and longitudes differ in length");
  }
  return 0;
}
