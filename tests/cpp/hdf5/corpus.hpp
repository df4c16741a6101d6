#pragma once
// The dataset corpus of gen_corpus.py (datasets.tsv) as the tests read it, and the files it
// names, opened once per test process.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "h5py_fixtures.hpp"
#include "velmor/hdf5/file/file.hpp"
#include "velmor/hdf5/read/selection.hpp"

namespace velmor::hdf5::testing {

using Row = std::vector<std::string>;

// The rows of one kind ("dataset", "slice", "chunk", "attr", "path").
inline std::vector<Row> corpus_rows(const std::string& kind) {
  static const std::vector<Row> all = read_tsv(corpus_dir() / "datasets.tsv");
  std::vector<Row> out;
  for (const Row& row : all) {
    if (!row.empty() && row[0] == kind) out.push_back(row);
  }
  return out;
}

inline const Hdf5File& corpus_file(const std::string& name) {
  static std::map<std::string, Hdf5File> files;
  auto it = files.find(name);
  if (it == files.end()) {
    auto file = open_hdf5_path((corpus_dir() / name).string());
    if (!file) throw std::runtime_error(name + ": " + file.error().message());
    it = files.emplace(name, std::move(*file)).first;
  }
  return it->second;
}

inline std::vector<std::uint8_t> corpus_values(const std::string& file) { return read_bytes_file(corpus_dir() / file); }

// "i3,r0:-:2" as one spec per dimension ("" for none).
inline std::vector<SliceSpec> parse_specs(const std::string& text) {
  std::vector<SliceSpec> out;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, ',')) {
    if (part[0] == 'i') {
      out.push_back(core::slice_index(std::stoull(part.substr(1))));
      continue;
    }
    const std::size_t a = part.find(':'), b = part.find(':', a + 1);
    const std::string end = part.substr(a + 1, b - a - 1);
    out.push_back(core::slice_range(std::stoull(part.substr(1, a - 1)), end == "-" ? UINT64_MAX : std::stoull(end),
                                    std::stoull(part.substr(b + 1))));
  }
  return out;
}

}  // namespace velmor::hdf5::testing
