/*
 * Lists the objects reachable from a file's root group over hard links, with their attribute
 * names, link names and B-tree chunk locations. walk_file keeps an explicit stack rather than
 * recursing, so nesting in the file does not consume call stack, and a set of seen addresses stops
 * cycles and repeats. Each popped object is read through the header cache, and a group then pushes
 * its unseen children.
 */
#include "velmor/hdf5/file/walk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/dense_storage.hpp"
#include "velmor/hdf5/index/btree_v1.hpp"
#include "velmor/hdf5/index/btree_v2.hpp"
#include "velmor/hdf5/object_header.hpp"
#include "velmor/hdf5/objects/group.hpp"

namespace velmor::hdf5 {
namespace {

// Returns nullopt when the header has no chunked layout or another kind of index, and an empty
// list when the index address is undefined. The first chunked layout and the first dataspace found
// are the ones used.
std::expected<std::optional<std::vector<ChunkLocation>>, Hdf5Error> btree_chunks(const Hdf5File& file,
                                                                                 const ObjectHeader& header) {
  const DataLayout::Chunked* chunked = nullptr;
  const Dataspace* space = nullptr;
  for (const HeaderMessage& m : header.messages) {
    if (const auto* layout = m.get_if<DataLayout>(); layout && !chunked)
      chunked = layout->get_if<DataLayout::Chunked>();
    if (const auto* s = m.get_if<Dataspace>(); s && !space) space = s;
  }
  if (!chunked) return std::nullopt;
  const bool v1 = chunked->indexing.get_if<ChunkIndexing::BTreeV1>() != nullptr;
  if (!v1 && !chunked->indexing.get_if<ChunkIndexing::BTreeV2>()) return std::nullopt;
  // Layouts of versions 4 and 5 list the element-size dimension with the chunk dimensions.
  std::size_t rank = chunked->dims.size();
  // The dataspace decides the rank when there is one. For a version 2 B-tree with chunk dims {10,
  // 20, 8} and a two-dimensional dataspace the rank is 2 and the chunk dims become {10, 20};
  // without a dataspace, 3 - 1 gives the same.
  if (space) {
    rank = space->dims.size();
  } else if (!v1 && rank > 0) {
    --rank;
  }
  // `first` requires a count within the span, so a dataspace with more dimensions than the layout
  // is clamped here.
  const auto chunk_dims = std::span<const std::uint32_t>(chunked->dims).first(std::min(rank, chunked->dims.size()));
  const std::uint8_t so = file.size_of_offsets();
  const std::uint8_t sl = file.size_of_lengths();
  if (chunked->address == undefined_address(so)) return std::vector<ChunkLocation>{};
  if (v1) {
    return btree_v1_chunk_index_locations(file.storage(), chunked->address, so, sl, static_cast<std::uint32_t>(rank),
                                          chunk_dims, std::nullopt);
  }
  return btree_v2_chunk_locations(file.storage(), chunked->address, so, sl, chunk_dims, std::nullopt);
}

// An object found but not yet read. `depth` counts the links from the root, which is 0.
struct Pending {
  std::string path;
  std::uint64_t address;
  std::size_t depth;
};

}  // namespace

std::expected<std::vector<WalkedObject>, Hdf5Error> walk_file(const Hdf5File& file, const WalkLimits& limits) {
  const std::uint8_t so = file.size_of_offsets();
  const std::uint8_t sl = file.size_of_lengths();
  std::vector<WalkedObject> out;
  std::unordered_set<std::uint64_t> seen;
  std::vector<Pending> stack{{"/", file.superblock().root_address(), 0}};
  // Marks the root as seen, so a link back to it is not followed.
  seen.insert(stack.back().address);
  while (!stack.empty()) {
    Pending next = std::move(stack.back());
    stack.pop_back();
    // Checked before the next object is read: exactly `max_objects` objects pass, and one more
    // pending object is an error, not a shortened list.
    if (out.size() >= limits.max_objects) {
      return std::unexpected(Hdf5Error::invalid_data(fmt::format("file has more than {} objects", limits.max_objects)));
    }
    VELMOR_TRY(header, cached_object_header(file, next.address));
    VELMOR_TRY(named_datatype, is_named_datatype(file, next.address));
    bool is_group = false;
    // Runs only for objects that are not named datatypes; those keep `is_group` false and take the
    // non-group branch below.
    if (!named_datatype) VELMOR_TRY_ASSIGN(is_group, classify_object(file, next.address));
    WalkedObject object{next.path, next.address, is_group, {}, {}, std::nullopt, named_datatype};
    VELMOR_TRY(attributes,
               collect_attribute_messages(header->messages, file.storage(), so, sl, &file.huge_object_indexes()));
    for (auto& attribute : attributes) object.attributes.push_back(std::move(attribute.name));
    if (!object.is_group) {
      VELMOR_TRY_ASSIGN(object.chunks, btree_chunks(file, *header));
      out.push_back(std::move(object));
      continue;
    }
    VELMOR_TRY(links, stored_links(header->messages, file.storage(), so, sl, &file.huge_object_indexes()));
    std::vector<Pending> children;
    for (const LinkMessage& link : links) {
      object.links.push_back(link.name);
      const auto* hard = std::get_if<HardLinkTarget>(&link.target);
      // Every link's name is recorded above, but only hard links to new addresses go on. Addresses
      // are marked when found, not when visited: if the root links a to X and b to Y, and X links
      // c to Y, then Y is listed as "/b".
      if (!hard || !seen.insert(hard->address).second) continue;
      // The child's kind is not known yet, so any new child counts. With a `max_depth` of 1, "/a"
      // is accepted and "/a/x" ends the walk.
      if (next.depth >= limits.max_depth) {
        return std::unexpected(Hdf5Error::invalid_data(
            fmt::format("groups nest deeper than {} levels at '{}'", limits.max_depth, next.path)));
      }
      // The root's path is already "/", so joining it like the others would give "//a".
      children.push_back(
          {next.depth == 0 ? "/" + link.name : next.path + "/" + link.name, hard->address, next.depth + 1});
    }
    // Depth first in link order: the first link is walked next.
    stack.insert(stack.end(), std::make_move_iterator(children.rbegin()), std::make_move_iterator(children.rend()));
    // Added before any child is popped, so a group precedes its members in the result.
    out.push_back(std::move(object));
  }
  return out;
}

std::expected<std::vector<WalkedObject>, Hdf5Error> walk_hdf5_bytes(std::span<const std::uint8_t> bytes,
                                                                    const WalkLimits& limits) {
  // The other options keep their defaults. The bytes are copied below because the span only
  // borrows them, while the opened file owns its source.
  OpenOptions options;
  options.chunk_cache_bytes = 1u << 20;
  options.chunk_cache_slots = 16;
  VELMOR_TRY(file, open_hdf5_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::move(options)));
  return walk_file(file, limits);
}

}  // namespace velmor::hdf5
