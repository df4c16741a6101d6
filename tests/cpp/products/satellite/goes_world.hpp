#pragma once
// The invented GOES world of tests/support/goes_world.py, written once per test binary into a
// scratch folder, and the peer answers of tests/support/goes_oracles.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace velmor::products::testing {

namespace fs = std::filesystem;

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string support_script(const char* name) {
  return std::string(VELMOR_SOURCE_DIR) + "/tests/support/" + name;
}

// The folder of the generated files; empty when python3 with netCDF4 and h5py is missing.
inline const fs::path& goes_world_dir() {
  static std::once_flag once;
  static fs::path dir;
  std::call_once(once, [] {
    if (std::system("python3 -c 'import netCDF4, h5py' >/dev/null 2>&1") != 0) return;
    fs::path d = fs::temp_directory_path() / ("velmor_goes_world_" + std::to_string(::getpid()));
    fs::create_directories(d);
    const std::string cmd = "python3 " + shell_quote(support_script("goes_world.py")) + " " + shell_quote(d.string());
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("goes_world.py failed: " + cmd);
    dir = d;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
  });
  return dir;
}

inline constexpr const char* kNoGoesWorld = "python3 with netCDF4 and h5py is missing";
#define VELMOR_NEED_GOES_WORLD() \
  if (::velmor::products::testing::goes_world_dir().empty()) GTEST_SKIP() << ::velmor::products::testing::kNoGoesWorld

// Where tests keep the pictures they draw: VELMOR_LOOK_DIR when set (to look at them), else the
// scratch folder.
inline fs::path look_dir() {
  const char* look = std::getenv("VELMOR_LOOK_DIR");
  return look && *look ? fs::path(look) : goes_world_dir();
}

// The one generated file (below `sub`) whose name contains every fragment.
inline std::string world_file(const std::vector<std::string>& fragments, const std::string& sub = "") {
  for (const auto& entry : fs::directory_iterator(goes_world_dir() / sub)) {
    const std::string name = entry.path().filename().string();
    bool all = true;
    for (const auto& f : fragments) all = all && name.find(f) != std::string::npos;
    if (all && entry.is_regular_file()) return entry.path().string();
  }
  throw std::runtime_error("no generated file with those fragments");
}

// Runs a script of tests/support with the arguments and an output file, and returns the
// output's bytes; the exit status goes into `status`.
inline std::vector<std::uint8_t> run_support_script(const char* script, const std::vector<std::string>& args,
                                                    int* status = nullptr) {
  static int counter = 0;
  const fs::path out = goes_world_dir() / ("oracle_" + std::to_string(counter++) + ".bin");
  std::string cmd = "python3 " + shell_quote(support_script(script));
  for (const auto& a : args) cmd += " " + shell_quote(a);
  cmd += " " + shell_quote(out.string());
  const int rc = std::system(cmd.c_str());
  const int code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  if (status) *status = code;
  if (code != 0) return {};
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs goes_oracles.py (see there).
inline std::vector<std::uint8_t> run_oracle(const std::vector<std::string>& args, int* status = nullptr) {
  return run_support_script("goes_oracles.py", args, status);
}

template <class T>
std::vector<T> as_values(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
  if ((from + count) * sizeof(T) > bytes.size()) throw std::runtime_error("oracle output too short");
  std::vector<T> out(count);
  std::memcpy(out.data(), bytes.data() + from * sizeof(T), count * sizeof(T));
  return out;
}

}  // namespace velmor::products::testing
