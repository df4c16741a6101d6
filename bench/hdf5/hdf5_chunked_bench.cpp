// Reading a 5424 x 5424 uint16 dataset (the ABI full-disk size), chunked 226 x 226 and
// DEFLATE-compressed, written by h5py at run time: a whole read and a 1000 x 1000 window, against
// h5py reading the same file in the same run. Both sides run on one thread, read the file
// through the page cache with positional reads, open it afresh for every read (so that no chunk
// survives from the read before), warm up with one read and report the median. Prints
//   bench hdf5_chunked_whole: OURS ms; h5py: THEIRS ms; ratio R (1 thread)
//   bench hdf5_chunked_window: OURS ms; h5py: THEIRS ms; ratio R (1 thread)
// with R above 1 when we are faster.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../render/peer_command.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/hdf5/read/dataset_read.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmor::hdf5;

constexpr std::uint64_t kSize = 5424, kWindow = 1000, kY0 = 2100, kX0 = 1700;

double median_ms(const std::function<bool()>& read, int runs) {
  if (!read()) return -1;  // warm-up, as on the peer's side
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!read()) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_hdf5_chunked_bench_{}", ::getpid());
  fs::create_directories(dir);
  const std::string file = (dir / "abi_full_disk.h5").string();
  const std::string peer = velmor::bench::python_command("bench/hdf5/hdf5_chunked_peer.py");
  if (std::system(fmt::format("{} write {}", peer, velmor::bench::shell_quoted(file)).c_str()) != 0) {
    std::fprintf(stderr, "hdf5_chunked: h5py could not write the file\n");
    fs::remove_all(dir);
    return 1;
  }
  const std::vector<SliceSpec> window{velmor::core::slice_range(kY0, kY0 + kWindow),
                                      velmor::core::slice_range(kX0, kX0 + kWindow)};
  auto read = [&](bool whole) {
    auto f = open_hdf5_path(file);
    if (!f) return false;
    auto ds = resolve_object_path(*f, "Rad");
    if (!ds) return false;
    if (whole) {
      auto a = read_dataset_typed<std::uint16_t>(*ds);
      return a && a->size() == kSize * kSize;
    }
    auto a = read_selection_typed<std::uint16_t>(*ds, window);
    return a && a->size() == kWindow * kWindow;
  };
  const double ours_whole = median_ms([&] { return read(true); }, 7);
  const double ours_window = median_ms([&] { return read(false); }, 15);
  std::istringstream theirs(
      run_peer_command(fmt::format("{} time {} {} {} {}", peer, velmor::bench::shell_quoted(file), kY0, kX0, kWindow)));
  double peer_whole = 0, peer_window = 0;
  theirs >> peer_whole >> peer_window;
  fs::remove_all(dir);
  if (peer_whole <= 0 || peer_window <= 0) {
    return velmor::bench::peer_did_not_run("hdf5_chunked", "h5py", "hdf5_chunked_peer.py printed no times");
  }
  if (ours_whole < 0 || ours_window < 0) {
    std::fprintf(stderr, "hdf5_chunked: a read failed (ours %.3f %.3f, h5py %.3f %.3f)\n", ours_whole, ours_window,
                 peer_whole, peer_window);
    return 1;
  }
  std::printf("bench hdf5_chunked_whole: %.3f ms; h5py: %.3f ms; ratio %.2f (1 thread)\n", ours_whole, peer_whole,
              peer_whole / ours_whole);
  std::printf("bench hdf5_chunked_window: %.3f ms; h5py: %.3f ms; ratio %.2f (1 thread)\n", ours_window, peer_window,
              peer_window / ours_window);
  return 0;
}
