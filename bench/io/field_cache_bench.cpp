// Reading one cached field of HRRR's 1799 x 1059 Lambert grid back from the decoded-field cache
// (field and grid payloads, every check included), against numpy.fromfile reading the same
// float lists from the same files in the same run, one thread each. Prints
//   bench field_cache: OURS ms; numpy.fromfile: THEIRS ms; ratio R
// with R above 1 when we are faster.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../source_tree.hpp"
#include "velmor/grib/grib2/grid.hpp"
#include "velmor/io/extract.hpp"
#include "velmor/io/field_cache.hpp"
#include "velmor/io/grid_order.hpp"

namespace {

namespace fs = std::filesystem;
using velmor::core::SelectedField2D;

constexpr std::size_t kNx = 1799, kNy = 1059;

// A field on HRRR's grid as the extraction lays it out.
SelectedField2D hrrr_field() {
  velmor::grib::GridDefinition g;
  g.template_number = 30;
  g.nx = kNx;
  g.ny = kNy;
  g.num_points = kNx * kNy;
  g.lat_first = 21.138123;
  g.lon_first = 237.280472;
  g.lov = 262.5;
  g.latin1 = g.latin2 = g.lad = 38.5;
  g.dx = g.dy = 3000;
  g.scanning_mode = 64;
  velmor::grib::GridCoordinates c = velmor::grib::grid_coordinates(g);
  std::vector<double> values(c.latitudes.size());
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = 280 + 10 * std::sin(0.001 * double(k));
  velmor::io::orient_decoded_grid(g, c.latitudes, c.longitudes, values);
  const auto narrow = [](const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); };
  auto grid = velmor::core::new_lat_lon_grid(kNx, kNy, narrow(c.latitudes), narrow(c.longitudes));
  SelectedField2D f{
      {velmor::core::CanonicalField::Temperature, velmor::core::VerticalLevel::height_above_ground(2), {}},
      "K",
      std::move(*grid),
      narrow(values),
      velmor::io::grid_projection(g)};
  return f;
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / fmt::format("velmor_field_cache_bench_{}", ::getpid());
  fs::remove_all(root);
  velmor::io::FetchRequest request;
  request.request = {velmor::core::ModelId::Hrrr, {"20240501", 12}, 6, "sfc"};
  const SelectedField2D field = hrrr_field();
  auto written = velmor::io::write_cached_field(root, request, field);
  if (!written) {
    std::fprintf(stderr, "field_cache: %s\n", written.error().message().c_str());
    return 1;
  }
  const fs::path grid_bin = *velmor::io::cached_grid_path(root, request, velmor::io::grid_cache_key(field.grid));
  // Where the float lists start: after the version and checksum (4 + 8 bytes), the selector's
  // choice version (4) and the selector (4 + 4 + 2 + 4 bytes), units and the values' count; after
  // the version, checksum, nx, ny and the latitudes' count. Our read checks both checksums as
  // well; the peer reads the lists alone.
  const std::size_t values_offset = 12 + 4 + 14 + 8 + field.units.size() + 8;
  const std::size_t lat_offset = 12 + 8 + 8 + 8;

  const fs::path peer_out = root / "peer.txt";
  const std::string command =
      fmt::format("{} {} {} {} {} {} > {}", velmor::bench::python_command("bench/io/field_cache_peer.py"),
                  velmor::bench::shell_quoted(written->path.string()), values_offset,
                  velmor::bench::shell_quoted(grid_bin.string()), lat_offset, kNx * kNy,
                  velmor::bench::shell_quoted(peer_out.string()));
  double theirs_ms = 0;
  if (std::system(command.c_str()) != 0 || !(std::ifstream(peer_out) >> theirs_ms) || !(theirs_ms > 0)) {
    fs::remove_all(root);
    return velmor::bench::peer_did_not_run("field_cache", "numpy.fromfile", command + " failed");
  }

  using Clock = std::chrono::steady_clock;
  std::vector<double> times;
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (times.size() < 5 || (Clock::now() < deadline && times.size() < 200)) {
    const auto t0 = Clock::now();
    auto back = velmor::io::read_cached_field(root, request, field.selector);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!back || back->field.values.size() != kNx * kNy || back->field.grid.lat() != field.grid.lat()) {
      std::fprintf(stderr, "field_cache: the cached field did not read back\n");
      fs::remove_all(root);
      return 1;
    }
  }
  fs::remove_all(root);
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  const double ours_ms = times[times.size() / 2];
  std::printf("bench field_cache: %.3f ms; numpy.fromfile: %.3f ms; ratio %.2f\n", ours_ms, theirs_ms,
              theirs_ms / ours_ms);
  return 0;
}
