#pragma once
// Files written by h5py at test time (tests/fixtures/hdf5/gen_*.py) and the listings
// of what libhdf5 reports about them.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "velmor/hdf5/storage.hpp"

namespace velmor::hdf5::testing {

// A scratch folder of this test process, removed when the process ends.
struct ScratchDir {
  std::filesystem::path path;
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// Runs tests/fixtures/hdf5/<script> once per test process into its own scratch folder.
inline std::filesystem::path run_generator(const std::string& script, const std::string& tag) {
  auto dir = std::filesystem::temp_directory_path() / ("velmor_hdf5_" + tag + "_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string cmd =
      std::string("python3 \"") + VELMOR_SOURCE_DIR + "/tests/fixtures/hdf5/" + script + "\" \"" + dir.string() + "\"";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("h5py fixture generator failed: " + cmd);
  return dir;
}

inline const std::filesystem::path& generated_dir() {
  static ScratchDir scratch{run_generator("gen_structure.py", "structure")};
  return scratch.path;
}

// Object headers, header messages and filtered chunks (gen_messages.py).
inline const std::filesystem::path& messages_dir() {
  static ScratchDir scratch{run_generator("gen_messages.py", "messages")};
  return scratch.path;
}

// The corpus of links, attributes, B-trees, fractal heaps and datasets of every layout, chunk
// index, filter and fill value (gen_corpus.py).
inline const std::filesystem::path& corpus_dir() {
  static ScratchDir scratch{run_generator("gen_corpus.py", "corpus")};
  return scratch.path;
}

// Files the reader must neither misread nor over-allocate for, and what h5py reads from them
// (gen_edge_cases.py).
inline const std::filesystem::path& edge_cases_dir() {
  static ScratchDir scratch{run_generator("gen_edge_cases.py", "edge")};
  return scratch.path;
}

// Many, large and shared dense attributes and links (gen_heap_objects.py).
inline const std::filesystem::path& heap_objects_dir() {
  static ScratchDir scratch{run_generator("gen_heap_objects.py", "heap_objects")};
  return scratch.path;
}

inline std::vector<std::uint8_t> read_bytes_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> generated_bytes(const std::string& name) {
  return read_bytes_file(generated_dir() / name);
}

inline std::vector<std::uint8_t> messages_bytes(const std::string& name) {
  return read_bytes_file(messages_dir() / name);
}

inline std::shared_ptr<const Storage> generated_storage(const std::string& name) {
  return std::make_shared<BytesStorage>(generated_bytes(name));
}

// Rows of a tab-separated listing.
inline std::vector<std::vector<std::string>> read_tsv(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) cells.push_back(cell);
    rows.push_back(std::move(cells));
  }
  return rows;
}

// The rows of cases.tsv of one kind ("values", "attr", "links", "empty").
inline std::vector<std::vector<std::string>> edge_case_rows(const std::string& kind) {
  std::vector<std::vector<std::string>> out;
  for (auto& row : read_tsv(edge_cases_dir() / "cases.tsv")) {
    if (!row.empty() && row[0] == kind) out.push_back(std::move(row));
  }
  return out;
}

inline std::vector<std::vector<std::string>> generated_tsv(const std::string& name) {
  return read_tsv(generated_dir() / name);
}
inline std::vector<std::vector<std::string>> messages_tsv(const std::string& name) {
  return read_tsv(messages_dir() / name);
}

// Bytes in memory that count the reads made of them.
class CountingStorage final : public Storage {
 public:
  explicit CountingStorage(std::vector<std::uint8_t> bytes) : inner_(std::move(bytes)) {}
  std::uint64_t len() const override { return inner_.len(); }
  std::expected<StorageBuffer, core::StorageError> read_range(std::uint64_t offset,
                                                              std::uint64_t length) const override {
    ++reads;
    return inner_.read_range(offset, length);
  }
  mutable std::atomic<int> reads{0};

 private:
  BytesStorage inner_;
};

// Bytes in memory that count the reads of at least `large` bytes.
class LargeReadCounter final : public Storage {
 public:
  LargeReadCounter(std::vector<std::uint8_t> bytes, std::uint64_t large) : inner_(std::move(bytes)), large_(large) {}
  std::uint64_t len() const override { return inner_.len(); }
  std::expected<StorageBuffer, core::StorageError> read_range(std::uint64_t offset,
                                                              std::uint64_t length) const override {
    if (length >= large_) ++large_reads;
    return inner_.read_range(offset, length);
  }
  mutable std::atomic<int> large_reads{0};

 private:
  BytesStorage inner_;
  std::uint64_t large_;
};

// Bytes joined, for building structures by hand (bring in with `using testing::operator+;`).
inline std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline void append_le(std::vector<std::uint8_t>& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void put_le(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t get_le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

inline std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace velmor::hdf5::testing
