/*
 * Builds shapefile test inputs on disk and lets a test alter them at chosen byte offsets. The
 * first call to shape_fixtures runs the Python generator, and copy_shapefile triggers it too,
 * since it takes its sources from there. A test can copy a fixture, load it with read_bytes, patch
 * fields with the put helpers and store it with write_bytes, which leaves the shared originals
 * unchanged.
 */
#pragma once

// Shared by the shapefile and basemap tests: the pyshp-written fixtures
// (tests/fixtures/basemap/gen_shapefiles.py, run once per test process into
// a scratch folder that is removed at exit) and byte-editing helpers.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace velmor::render::test {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag)
      : path_(fs::temp_directory_path() / ("velmor-" + tag + "-" + std::to_string(::getpid()))) {
    // Process ids are reused, so a folder left by a killed run may have this name; it is emptied
    // first.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The generated fixtures; generation failing stops every test that needs them.
inline const fs::path& shape_fixtures() {
  static ScratchDir dir("shape-fixtures");
  // The static runs the script once and keeps its result, so after a failure each later call
  // reports it again without a rerun.
  static const bool ok = [] {
    const std::string cmd =
        "python3 \"" VELMOR_SOURCE_DIR "/tests/fixtures/basemap/gen_shapefiles.py\" \"" + dir.path().string() + "\"";
    return std::system(cmd.c_str()) == 0;
  }();
  if (!ok) ADD_FAILURE() << "gen_shapefiles.py failed (python3 with pyshp is needed)";
  return dir.path();
}

inline std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// High byte first: 9994 (0x270A) is stored as 00 00 27 0A. at() throws past the end, so the buffer
// never grows.
inline void put_be32(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) {
  const auto u = std::uint32_t(v);
  for (int i = 0; i < 4; ++i) b.at(at + std::size_t(i)) = std::uint8_t(u >> (24 - 8 * i));
}
inline void put_le32(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) {
  const auto u = std::uint32_t(v);
  for (int i = 0; i < 4; ++i) b.at(at + std::size_t(i)) = std::uint8_t(u >> (8 * i));
}
inline void put_f64(std::vector<std::uint8_t>& b, std::size_t at, double v) {
  std::uint64_t u;
  static_assert(sizeof u == sizeof v);
  std::memcpy(&u, &v, sizeof u);
  for (int i = 0; i < 8; ++i) b.at(at + std::size_t(i)) = std::uint8_t(u >> (8 * i));
}

// Copies a fixture's .shp (and, when asked, its .shx and .dbf) to dest.shp etc.
inline void copy_shapefile(const std::string& fixture, const fs::path& dest_shp, bool with_index = true) {
  fs::create_directories(dest_shp.parent_path());
  const fs::path src = shape_fixtures() / fixture;
  fs::path d = dest_shp;
  for (const char* ext : {"shp", "shx", "dbf"}) {
    // Only the copy is skipped: an .shx already at the destination stays there.
    if (!with_index && std::string(ext) == "shx") continue;
    fs::path s = src;
    s += std::string(".") + ext;
    d.replace_extension(ext);
    fs::copy_file(s, d, fs::copy_options::overwrite_existing);
  }
}

}  // namespace velmor::render::test
