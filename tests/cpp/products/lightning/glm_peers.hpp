#pragma once
// GLM files written by netCDF4-python from a description, and the peer answers of
// tests/python/glm_oracles.py (netCDF4-python, xarray, pyproj, Pillow).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "../../render/basemap_test_fixtures.hpp"
#include "../satellite/goes_world.hpp"

namespace velmor::products::testing {

inline bool glm_peers_available() {
  static const bool ok = std::system("python3 -c 'import netCDF4, xarray, pyproj, PIL, numpy' >/dev/null 2>&1") == 0;
  return ok;
}
#define VELMOR_NEED_GLM_PEERS()                            \
  if (!::velmor::products::testing::glm_peers_available()) \
  GTEST_SKIP() << "python3 with netCDF4, xarray, pyproj, Pillow is missing"

// A fresh scratch folder per object, removed with it.
class ScratchDir : public render::test::ScratchDir {
 public:
  ScratchDir() : render::test::ScratchDir("glm-" + std::to_string(next())) {}

 private:
  static int next() {
    static int counter = 0;
    return counter++;
  }
};

inline void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs glm_oracles.py with the arguments; throws when it fails.
inline void glm_oracle(const std::vector<std::string>& args) {
  std::string cmd = "python3 " + shell_quote(std::string(VELMOR_SOURCE_DIR) + "/tests/python/glm_oracles.py");
  for (const auto& a : args) cmd += " " + shell_quote(a);
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("glm_oracles.py failed: " + cmd);
}

// Writes the files of a description ({"files": [...]}, see glm_oracles.py) into `dir`.
inline void write_glm_files(const fs::path& dir, const std::string& files_json) {
  const fs::path spec = dir.parent_path() / (dir.filename().string() + ".spec.json");
  write_text(spec, "{\"files\": " + files_json + "}");
  glm_oracle({"write", spec.string(), dir.string()});
  fs::remove(spec);
}

// One variable of a file description.
inline std::string glm_var(const std::string& name, const std::string& values, const std::string& extra = "") {
  return "\"" + name + "\": {\"values\": " + values + (extra.empty() ? "" : ", " + extra) + "}";
}

// A file with the three required variables as f4 (offsets f8 seconds) and more variables.
inline std::string glm_file(const std::string& name, const std::string& lats, const std::string& lons,
                            const std::string& offsets, const std::string& more = "", const std::string& attrs = "") {
  std::string v = glm_var("flash_lat", lats) + ", " + glm_var("flash_lon", lons) + ", " +
                  glm_var("flash_frame_time_offset_of_first_event", offsets, "\"dtype\": \"f8\"");
  if (!more.empty()) v += ", " + more;
  return "{\"name\": \"" + name + "\"" + (attrs.empty() ? "" : ", " + attrs) + ", \"variables\": {" + v + "}}";
}

// The California storm of goes_world.py, `files` files, written once per count.
inline fs::path storm_dir(int files) {
  static std::map<int, fs::path> made;
  auto it = made.find(files);
  if (it != made.end()) return it->second;
  const fs::path d =
      fs::temp_directory_path() / ("velmor_glm_storm_" + std::to_string(::getpid()) + "_" + std::to_string(files));
  fs::create_directories(d);
  const std::string cmd = "python3 " + shell_quote(support_script("goes_world.py")) + " " + shell_quote(d.string()) +
                          " --glm-storm " + std::to_string(files);
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("goes_world.py failed: " + cmd);
  made[files] = d;
  if (made.size() == 1) {
    std::atexit([] {
      std::error_code ec;
      for (const auto& [n, p] : made) fs::remove_all(p, ec);
    });
  }
  return d;
}

inline std::vector<double> read_f64_file(const fs::path& path) {
  const std::string bytes = read_text(path);
  std::vector<double> out(bytes.size() / sizeof(double));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(double));
  return out;
}

}  // namespace velmor::products::testing
