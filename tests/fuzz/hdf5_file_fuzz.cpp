// HDF5 files: the superblock, then every object header it can reach (the root, the targets of
// hard links, the members of symbol table nodes) with their messages resolved, the heaps
// they name, and the raw data of contiguous and single-chunk datasets through their filters;
// then the reader's own road: groups and their members, paths, attributes read as numbers and
// texts, chunk indexes of every kind, and whole and hyperslab reads through the chunk cache.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "velmor/hdf5/file/walk.hpp"
#include "velmor/hdf5/filters.hpp"
#include "velmor/hdf5/heaps.hpp"
#include "velmor/hdf5/io.hpp"
#include "velmor/hdf5/messages/datatype.hpp"
#include "velmor/hdf5/messages/header_messages.hpp"
#include "velmor/hdf5/object_header.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/hdf5/read/chunk_read.hpp"
#include "velmor/hdf5/read/dataset_read.hpp"
#include "velmor/hdf5/storage.hpp"
#include "velmor/hdf5/superblock.hpp"

namespace {

using namespace velmor::hdf5;

// Object headers and heap objects looked at per input, and the largest chunk decoded.
constexpr std::size_t kMaxObjects = 64;
constexpr std::size_t kMaxHeapReads = 16;
constexpr std::uint64_t kMaxChunkBytes = std::uint64_t{1} << 22;

struct Walk {
  const Storage& file;
  std::uint8_t so;
  std::uint8_t sl;
  std::deque<std::uint64_t> pending;
  std::set<std::uint64_t> seen;
  std::size_t heap_reads = 0;

  void visit(std::uint64_t address) {
    if (seen.size() < kMaxObjects && seen.insert(address).second) pending.push_back(address);
  }

  void local_heap(std::uint64_t address, std::span<const std::uint64_t> name_offsets) {
    if (++heap_reads > kMaxHeapReads) return;
    auto heap = read_local_heap(file, address, so, sl);
    if (!heap) return;
    (void)local_heap_string(*heap, 0, file);
    for (std::uint64_t offset : name_offsets) (void)local_heap_string(*heap, offset, file);
  }

  // A variable-length value stores per element its length, the collection address and the
  // object index.
  void global_heap_refs(std::span<const std::uint8_t> data) {
    const std::size_t ref = 4 + so + 4;
    for (std::size_t at = 0; at + ref <= data.size() && heap_reads < kMaxHeapReads; at += ref) {
      ++heap_reads;
      ByteCursor cursor(data, at + 4);
      auto address = cursor.read_sized_uint(so);
      if (address) (void)read_global_heap_object(file, *address, sl);
    }
  }

  void object(std::uint64_t address) {
    auto header = parse_object_header(file, address, so, sl);
    if (!header) {
      (void)header.error().message();
      return;
    }
    auto resolved = resolve_shared_messages(header->messages, file, so, sl);
    const std::vector<HeaderMessage>& messages = resolved ? *resolved : header->messages;

    const Dataspace* space = nullptr;
    const Datatype* type = nullptr;
    const DataLayout* layout = nullptr;
    const FilterPipeline* pipeline = nullptr;
    for (const HeaderMessage& m : messages) {
      if (auto* s = m.get_if<Dataspace>()) {
        space = s;
        (void)dataspace_element_count(*s);
      } else if (auto* t = m.get_if<DatatypeMessage>()) {
        type = &t->datatype;
        (void)datatype_size(t->datatype);
        (void)fmt_datatype_debug(t->datatype, true);
      } else if (auto* a = m.get_if<AttributeMessage>()) {
        (void)fmt_datatype_debug(a->datatype);
        (void)dataspace_element_count(a->dataspace);
        if (a->datatype.get_if<VarLenType>()) global_heap_refs(a->data);
      } else if (auto* l = m.get_if<LinkMessage>()) {
        if (auto* hard = std::get_if<HardLinkTarget>(&l->target)) visit(hard->address);
      } else if (auto* st = m.get_if<SymbolTableMessage>()) {
        local_heap(st->local_heap_address, {});
      } else if (auto* ext = m.get_if<ExternalFileList>()) {
        std::vector<std::uint64_t> names;
        for (const ExternalFileSlot& slot : ext->slots) names.push_back(slot.name_offset);
        local_heap(ext->heap_address, names);
      } else if (auto* d = m.get_if<DataLayout>()) {
        layout = d;
      } else if (auto* p = m.get_if<FilterPipeline>()) {
        pipeline = p;
      }
    }
    if (layout && type && space) raw_data(*layout, *type, *space, pipeline);
  }

  void raw_data(const DataLayout& layout, const Datatype& type, const Dataspace& space,
                const FilterPipeline* pipeline) {
    if (auto* c = layout.get_if<DataLayout::Contiguous>()) {
      (void)file.read_range(c->address, c->size);
      return;
    }
    auto* chunked = layout.get_if<DataLayout::Chunked>();
    if (!chunked) return;
    auto* single = chunked->indexing.get_if<ChunkIndexing::SingleChunk>();
    if (!single) return;
    const std::uint64_t element_size = datatype_size(type);
    // Versions 1 to 3 name the element size apart from the dimensions, 4 and 5 among them.
    std::uint64_t chunk_bytes = chunked->element_size != 0 ? chunked->element_size : 1;
    for (std::uint32_t d : chunked->dims) {
      if (d != 0 && chunk_bytes > kMaxChunkBytes / d) return;
      chunk_bytes *= d;
    }
    if (chunk_bytes > kMaxChunkBytes) return;
    const std::uint64_t stored = single->filtered_size != 0 ? single->filtered_size : chunk_bytes;
    auto bytes = file.read_range(chunked->address, stored);
    if (!bytes) return;
    const std::vector<Filter> none;
    const std::span<const Filter> filters = pipeline ? std::span<const Filter>(pipeline->filters) : none;
    auto decoded =
        apply_filter_pipeline(bytes->bytes(), filters, single->filter_mask, element_size, chunk_bytes, nullptr);
    if (decoded) velmor::fuzz::require(decoded->size() == chunk_bytes, "decoded chunk of another size");
    (void)space;
  }
};

// Offsets of every place a 4-byte signature stands in `bytes`. Harness code: left out of the
// coverage the fuzzer steers by, and compared a word at a time rather than through memcmp,
// whose interception would dominate the run time.
__attribute__((no_sanitize("coverage"))) std::vector<std::uint64_t> find_signature(std::span<const std::uint8_t> bytes,
                                                                                   const char (&signature)[5]) {
  std::uint32_t want;
  std::memcpy(&want, signature, 4);
  std::vector<std::uint64_t> at;
  for (std::size_t i = 0; i + 4 <= bytes.size() && at.size() < kMaxObjects; ++i) {
    std::uint32_t word;
    std::memcpy(&word, bytes.data() + i, 4);
    if (word == want) at.push_back(i);
  }
  return at;
}

// The bytes a read of `count` elements, or one chunk, may allocate: a dataset or chunk may
// legitimately be far larger than the file (fill values, constant chunks), so the harness, not
// the reader, draws the line.
constexpr std::uint64_t kMaxReadBytes = std::uint64_t{1} << 22;

bool small_enough(std::uint64_t count, std::uint64_t element_size) {
  return element_size != 0 && count <= kMaxReadBytes / element_size;
}

bool chunks_small_enough(const Dataset& ds) {
  const auto* chunked = ds.layout.get_if<DataLayout::Chunked>();
  if (!chunked) return true;
  std::uint64_t n = datatype_size(ds.datatype);
  for (std::uint32_t d : chunked->dims) {
    if (d != 0 && n > kMaxReadBytes / d) return false;
    n *= d;
  }
  return n <= kMaxReadBytes;
}

void read_attributes(const std::vector<Attribute>& attributes) {
  for (const Attribute& a : attributes) {
    (void)attribute_f64(a);
    (void)attribute_string(a);
    (void)attribute_strings(a);
  }
}

void read_dataset(const Dataset& ds) {
  read_attributes(dataset_attributes(ds));
  const std::uint64_t e = datatype_size(ds.datatype);
  if (const auto* chunked = ds.layout.get_if<DataLayout::Chunked>()) {
    const auto& dims = ds.dataspace.dims;
    (void)collect_chunk_locations(ds, chunked->address, chunked->dims, chunked->indexing,
                                  ChunkQuery{dims, dims.size(), e, std::nullopt});
  }
  if (!chunks_small_enough(ds)) return;
  auto count = dataspace_element_count(ds.dataspace);
  if (count && small_enough(*count, e)) {
    (void)read_dataset_bytes(ds);
    (void)read_dataset_typed<float>(ds);
  }
  // The middle of every dimension, every other position.
  std::vector<SliceSpec> window;
  std::uint64_t selected = 1;
  for (std::uint64_t d : ds.dataspace.dims) {
    window.push_back(velmor::core::slice_range(d / 4, d - d / 4, 2));
    selected *= (d / 2 + 1) / 2 + 1;
    if (selected > kMaxReadBytes) return;
  }
  if (small_enough(selected, e)) {
    (void)read_selection_bytes(ds, window);
    (void)read_selection_typed<std::int16_t>(ds, window);
  }
}

// Groups from the root, breadth first, with their members, attributes and datasets.
void walk_groups(std::span<const std::uint8_t> bytes) {
  OpenOptions options;
  options.chunk_cache_bytes = 1u << 20;
  options.chunk_cache_slots = 16;
  auto file = open_hdf5_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), options);
  if (!file) return;
  auto root = root_group(*file);
  if (!root) return;
  std::deque<std::pair<Group, std::string>> pending{{*root, ""}};
  std::set<std::uint64_t> seen{root->address};
  std::size_t objects = 0;
  while (!pending.empty() && objects < kMaxObjects) {
    auto [group, path] = std::move(pending.front());
    pending.pop_front();
    ++objects;
    if (auto attributes = group_attributes(group)) read_attributes(*attributes);
    auto members = group_members(group);
    if (!members) continue;
    for (const Dataset& ds : members->datasets) {
      if (++objects > kMaxObjects) return;
      read_dataset(ds);
      // The same dataset by its path, the second time from the file's cache.
      (void)resolve_object_path(*file, path + "/" + ds.name);
      (void)resolve_object_path(*file, path + "/" + ds.name);
    }
    for (Group& child : members->groups) {
      if (!seen.insert(child.address).second) continue;
      std::string child_path = path + "/" + child.name;
      pending.emplace_back(std::move(child), std::move(child_path));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader's own walk: groups through B-trees and fractal heaps, dense attributes, chunk
  // indexes of version 1 and 2 B-trees.
  (void)velmor::hdf5::walk_hdf5_bytes({data, size});
  walk_groups({data, size});

  auto storage = std::make_shared<const BytesStorage>(std::vector<std::uint8_t>(data, data + size));
  auto sb = parse_superblock(storage);
  if (!sb) {
    (void)sb.error().message();
    return 0;
  }
  const auto file = storage_from_base(storage, sb->superblock_offset);
  Walk walk{*file, sb->size_of_offsets, sb->size_of_lengths, {}, {}, 0};
  walk.visit(sb->root_address());

  // Symbol table groups index their members through B-trees, which this reader does not walk:
  // the nodes are found by their signature instead, and the heaps likewise.
  auto all = file->read_range(0, file->len());
  if (all) {
    const std::span<const std::uint8_t> bytes = all->bytes();
    for (std::uint64_t at : find_signature(bytes, "SNOD")) {
      ByteCursor cursor(bytes, at);
      auto entries = parse_symbol_table_node(cursor, walk.so);
      if (!entries) continue;
      for (const SymbolTableEntry& e : *entries) {
        walk.visit(e.object_header_address);
        if (e.local_heap_address) walk.local_heap(*e.local_heap_address, std::span(&e.link_name_offset, 1));
      }
    }
    for (std::uint64_t at : find_signature(bytes, "GCOL")) {
      if (walk.heap_reads++ < kMaxHeapReads) (void)read_global_heap_object(*file, at, walk.sl);
    }
    for (std::uint64_t at : find_signature(bytes, "HEAP")) walk.local_heap(at, {});
  }

  while (!walk.pending.empty()) {
    const std::uint64_t address = walk.pending.front();
    walk.pending.pop_front();
    walk.object(address);
  }
  return 0;
}
