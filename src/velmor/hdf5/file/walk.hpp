#pragma once
// A walk over every object of a file, from the root group along hard links: each group's
// links (symbol table, compact or dense), each object's attributes (compact and dense), and the
// chunks of datasets that a version 1 or version 2 B-tree indexes. It touches every structure
// that links, attributes and B-tree chunk indexes are read through, so a fuzz target drives
// the reader from untrusted bytes with walk_hdf5_bytes.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/file/file.hpp"
#include "velmor/hdf5/index/chunks.hpp"

namespace velmor::hdf5 {

struct WalkedObject {
  std::string path;  // "/" for the root, else the link names from the root joined by "/"
  std::uint64_t address = 0;
  bool is_group = false;                // false for datasets and named datatypes
  std::vector<std::string> links;       // groups: every link name, in stored order
  std::vector<std::string> attributes;  // compact, then dense in index order
  // Datasets whose chunks a version 1 or version 2 B-tree indexes, in index order.
  std::optional<std::vector<ChunkLocation>> chunks;
  bool is_named_datatype = false;  // a committed datatype: neither a group nor a dataset
};

struct WalkLimits {
  std::size_t max_depth = 64;          // group nesting below the root
  std::size_t max_objects = 1u << 20;  // distinct objects
};

// Every object reachable from the root, depth first in link order; an object reached by more
// than one hard link is listed once, under the first path (so hard-link cycles end). The first
// failure of any structure ends the walk with its error; nesting or object counts past the
// limits are InvalidData.
std::expected<std::vector<WalkedObject>, Hdf5Error> walk_file(const Hdf5File& file, const WalkLimits& limits = {});

// Opens the bytes as a file (with a small chunk cache) and walks it.
std::expected<std::vector<WalkedObject>, Hdf5Error> walk_hdf5_bytes(std::span<const std::uint8_t> bytes,
                                                                    const WalkLimits& limits = {});

}  // namespace velmor::hdf5
