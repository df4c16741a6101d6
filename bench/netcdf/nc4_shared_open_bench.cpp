// Opening files whose variable-length strings and dimension references share global heap
// collections, written at run time by netCDF4-python and h5py (bench/netcdf/nc4_shared_open_peer.py):
// a root attribute of 20,000 strings, read through the netCDF view and through the HDF5 view,
// and files of 2,000 and 8,000 variables on an unlimited dimension, opened with the whole
// metadata tree built. Against netCDF4-python and h5py doing the same in the same run. Both
// sides run on one thread, open every file afresh, warm up with one run and report the median:
//   bench nc4_open_strings_20000: OURS ms; netCDF4-python: THEIRS ms; ratio R (1 thread)
//   bench hdf5_attribute_strings_20000: OURS ms; h5py: THEIRS ms; ratio R (1 thread)
//   bench nc4_open_vars_2000: OURS ms; netCDF4-python: THEIRS ms; ratio R (1 thread)
//   bench nc4_open_vars_8000: OURS ms; netCDF4-python: THEIRS ms; ratio R (1 thread)
//   bench nc4_open_vars_growth: OURS x; netCDF4-python: THEIRS x; ratio R (8000 over 2000 variables)
// with R above 1 when we are faster (for the growth line: when ours grows less).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../render/peer_command.hpp"
#include "../satellite/median_time.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/netcdf/file.hpp"
#include "velmor/netcdf/nc4/groups.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmor;

// The file with its whole metadata tree built; a null root when either fails.
struct OpenTree {
  std::optional<netcdf::NcFile> file;
  const netcdf::NcGroup* root = nullptr;
};

OpenTree open_tree(const std::string& path) {
  OpenTree out;
  auto f = netcdf::nc_open_path(path);
  if (!f || !f->nc4()) return out;
  out.file.emplace(std::move(*f));
  if (auto tree = netcdf::nc4_metadata_tree(*out.file->nc4())) out.root = *tree;
  return out;
}

bool nc_strings(const std::string& path) {
  const OpenTree open = open_tree(path);
  const netcdf::NcGroup* root = open.root;
  if (!root) return false;
  for (const netcdf::NcAttribute& a : root->attributes) {
    if (a.name != "names") continue;
    const auto* texts = std::get_if<std::vector<std::string>>(&a.value.data);
    return texts && texts->size() == 20'000;
  }
  return false;
}

bool h5_strings(const std::string& path) {
  auto f = hdf5::open_hdf5_path(path);
  if (!f) return false;
  auto root = hdf5::root_group(*f);
  if (!root) return false;
  auto a = hdf5::group_attribute(*root, "names");
  if (!a) return false;
  auto texts = hdf5::attribute_strings(*a, *f);
  return texts && texts->size() == 20'000;
}

bool nc_vars(const std::string& path, std::size_t count) {
  const OpenTree open = open_tree(path);
  const netcdf::NcGroup* root = open.root;
  if (!root || root->dimensions.empty() || root->dimensions.front().size != 3) return false;
  std::size_t dims = 0;
  for (const netcdf::NcVariable& v : root->variables) dims += v.dimensions.size();
  return dims == 2 * count;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("velmor_nc4_shared_open_bench_{}", ::getpid());
  fs::create_directories(dir);
  const std::string peer = velmor::bench::python_command("bench/netcdf/nc4_shared_open_peer.py");
  if (std::system(fmt::format("{} write {} >/dev/null", peer, velmor::bench::shell_quoted(dir.string())).c_str()) !=
      0) {
    std::fprintf(stderr, "nc4_shared_open: the peers could not write the files\n");
    fs::remove_all(dir);
    return 1;
  }
  const std::string strings = (dir / "strings.h5").string();
  const double ours_nc_strings = median_ms([&] { return nc_strings(strings); }, 7);
  const double ours_h5_strings = median_ms([&] { return h5_strings(strings); }, 7);
  std::vector<double> ours_vars;
  for (std::size_t count : {2000, 8000}) {
    const std::string path = (dir / fmt::format("vars_{}.nc", count)).string();
    ours_vars.push_back(median_ms([&] { return nc_vars(path, count); }, 3));
  }
  std::istringstream theirs(
      run_peer_command(fmt::format("{} time {}", peer, velmor::bench::shell_quoted(dir.string()))));
  double peer_nc_strings = 0, peer_h5_strings = 0, peer_vars_2000 = 0, peer_vars_8000 = 0;
  theirs >> peer_nc_strings >> peer_h5_strings >> peer_vars_2000 >> peer_vars_8000;
  fs::remove_all(dir);
  const std::vector<double> ours{ours_nc_strings, ours_h5_strings, ours_vars[0], ours_vars[1]};
  const std::vector<double> peers{peer_nc_strings, peer_h5_strings, peer_vars_2000, peer_vars_8000};
  if (std::any_of(peers.begin(), peers.end(), [](double t) { return t <= 0; })) {
    return velmor::bench::peer_did_not_run("nc4_shared_open", "netCDF4-python and h5py",
                                           "nc4_shared_open_peer.py printed no times");
  }
  if (std::any_of(ours.begin(), ours.end(), [](double t) { return t < 0; })) {
    std::fprintf(stderr, "nc4_shared_open: a run failed (ours %.3f %.3f %.3f %.3f, peers %.3f %.3f %.3f %.3f)\n",
                 ours[0], ours[1], ours[2], ours[3], peers[0], peers[1], peers[2], peers[3]);
    return 1;
  }
  const char* names[] = {"nc4_open_strings_20000", "hdf5_attribute_strings_20000", "nc4_open_vars_2000",
                         "nc4_open_vars_8000"};
  const char* peer_names[] = {"netCDF4-python", "h5py", "netCDF4-python", "netCDF4-python"};
  for (std::size_t i = 0; i < ours.size(); ++i) {
    std::printf("bench %s: %.3f ms; %s: %.3f ms; ratio %.2f (1 thread)\n", names[i], ours[i], peer_names[i], peers[i],
                peers[i] / ours[i]);
  }
  const double ours_growth = ours[3] / ours[2], peer_growth = peers[3] / peers[2];
  std::printf("bench nc4_open_vars_growth: %.2f x; netCDF4-python: %.2f x; ratio %.2f (8000 over 2000 variables)\n",
              ours_growth, peer_growth, peer_growth / ours_growth);
  return 0;
}
