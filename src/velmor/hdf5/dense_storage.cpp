#include "velmor/hdf5/dense_storage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/heaps.hpp"
#include "velmor/hdf5/index/btree_v1.hpp"
#include "velmor/hdf5/index/btree_v2.hpp"
#include "velmor/hdf5/index/fractal_heap.hpp"
#include "velmor/hdf5/superblock.hpp"

namespace velmor::hdf5 {
namespace {

using Record = BTreeV2Record;

// The entries of the symbol table node at `address`, its header checked first.
std::expected<std::vector<SymbolTableEntry>, Hdf5Error> read_symbol_table_node(const Storage& storage,
                                                                               std::uint64_t address, std::uint8_t so) {
  const std::uint64_t total = storage.len();
  const std::uint64_t head_length = address < total ? std::min<std::uint64_t>(total - address, 8) : 0;
  VELMOR_TRY(head, read_range(storage, address, head_length));
  if (head.length() < 4) return std::unexpected(Hdf5Error::unexpected_eof(0, 4, head.length()));
  if (std::memcmp(head.bytes().data(), "SNOD", 4) != 0) {
    return std::unexpected(Hdf5Error::invalid_data(fmt::format("expected SNOD signature at offset {:#x}", address)));
  }
  ByteCursor cur(head.bytes(), 4);
  VELMOR_TRY(version, cur.read_u8());
  if (version != 1) {
    return std::unexpected(Hdf5Error::invalid_data(fmt::format("unsupported symbol table node version {}", version)));
  }
  VELMOR_TRY_VOID(cur.skip_bytes(1));
  VELMOR_TRY(count, cur.read_u16());
  VELMOR_TRY(node, read_range(storage, address, 8 + std::uint64_t{count} * (2 * std::uint64_t{so} + 24)));
  ByteCursor node_cur(node.bytes());
  return parse_symbol_table_node(node_cur, so);
}

// The heap ID of a link or attribute record; nullptr for records of other types.
const std::vector<std::uint8_t>* record_heap_id(const Record& record) {
  if (const auto* r = record.get_if<Record::LinkName>()) return &r->heap_id;
  if (const auto* r = record.get_if<Record::LinkCreationOrder>()) return &r->heap_id;
  if (const auto* r = record.get_if<Record::AttributeName>()) return &r->heap_id;
  if (const auto* r = record.get_if<Record::AttributeCreationOrder>()) return &r->heap_id;
  return nullptr;
}

bool is_link_record(const Record& record) {
  return record.get_if<Record::LinkName>() || record.get_if<Record::LinkCreationOrder>();
}

std::expected<std::vector<Record>, Hdf5Error> index_records(const Storage& storage, std::uint64_t address,
                                                            std::uint8_t so, std::uint8_t sl) {
  VELMOR_TRY(header, open_btree_v2(storage, address, so, sl));
  return btree_v2_records(storage, header, so, sl, {}, std::nullopt);
}

// The dense attributes or links of one object may take at most this many times the file's
// size: the objects of an unfiltered heap lie in the file, each once.
constexpr std::uint64_t kMaxDenseAttributeExpansion = 4;

// Reads the heap objects that one object's dense records name, counting every byte read of the
// file against a bound of kMaxDenseAttributeExpansion times the file's size, whether the object
// then decodes or not, and every copy of an object named again. With `count_output`, what a
// filtered object inflates to counts too, and an object that claims more than is left is
// refused before it inflates (attributes; the names of links kept in a filtered heap may
// legitimately inflate far past the file). Huge objects are searched through one index, so
// each node of the huge-object B-tree is read and checked once.
class DenseReader {
 public:
  DenseReader(const FractalHeapHeader& heap, std::uint64_t heap_address, const Storage& storage, std::uint8_t so,
              std::uint8_t sl, const char* what, bool count_output, HugeObjectIndexes* indexes)
      : heap_(heap),
        index_(indexes ? indexes->for_heap(heap_address) : std::make_shared<HugeObjectIndex>()),
        storage_(storage),
        so_(so),
        sl_(sl),
        what_(what),
        count_output_(count_output),
        limit_(storage.len() > UINT64_MAX / kMaxDenseAttributeExpansion ? UINT64_MAX
                                                                        : kMaxDenseAttributeExpansion * storage.len()) {
  }

  // The object's bytes; a failure of the object is the caller's to keep or skip, the bound's
  // (over_bound) ends the listing.
  std::expected<std::vector<std::uint8_t>, Hdf5Error> read(std::span<const std::uint8_t> id) {
    HeapReadBound bound;
    bound.max_stored = limit_ - held_;
    if (count_output_) bound.max_bytes = limit_ - held_;
    auto object = read_fractal_heap_object(heap_, id, storage_, so_, sl_, index_.get(), &bound);
    // An object over what is left puts the whole over the bound.
    if (bound.exceeded) return std::unexpected(over_bound());
    // Bytes read count whether what they hold decodes, or even unfilters, or not, and so do
    // the huge-object B-tree's nodes read to find it, whether the search found it or not.
    const std::uint64_t produced = object && count_output_ ? object->size() : 0;
    VELMOR_TRY_VOID(count(bound.searched));
    VELMOR_TRY_VOID(count(std::max(bound.stored, produced)));
    return object;
  }

  // Counts `bytes` more held or copied; the bound's error past it.
  std::expected<void, Hdf5Error> count(std::uint64_t bytes) {
    if (bytes > limit_ - held_) {
      held_ = limit_;
      return std::unexpected(over_bound());
    }
    held_ += bytes;
    return {};
  }

  bool is_over_bound(const Hdf5Error& error) const { return error == over_bound(); }

 private:
  Hdf5Error over_bound() const {
    return Hdf5Error::invalid_data(
        fmt::format("dense {} of one object hold more than {} bytes, {} times the file's size", what_, limit_,
                    kMaxDenseAttributeExpansion));
  }

  const FractalHeapHeader& heap_;
  std::shared_ptr<HugeObjectIndex> index_;
  const Storage& storage_;
  std::uint8_t so_, sl_;
  const char* what_;
  bool count_output_;
  std::uint64_t limit_;
  std::uint64_t held_ = 0;
};

}  // namespace

std::expected<std::vector<LinkMessage>, Hdf5Error> symbol_table_links(const Storage& storage,
                                                                      const SymbolTableMessage& table, std::uint8_t so,
                                                                      std::uint8_t sl) {
  VELMOR_TRY(heap, read_local_heap(storage, table.local_heap_address, so, sl));
  VELMOR_TRY(nodes, btree_v1_chunk_locations(storage, table.btree_address, so, sl, std::nullopt, {}, std::nullopt));
  std::vector<LinkMessage> links;
  for (const BTreeV1Entry& node : nodes) {
    VELMOR_TRY(entries, read_symbol_table_node(storage, node.child_address, so));
    for (const SymbolTableEntry& entry : entries) {
      VELMOR_TRY(name, local_heap_string(heap, entry.link_name_offset, storage));
      if (entry.cache_type == 2) {
        // A soft link: its scratch pad holds where its target path lies in the local heap.
        const std::uint32_t at = std::uint32_t{entry.scratch_pad[0]} | std::uint32_t{entry.scratch_pad[1]} << 8 |
                                 std::uint32_t{entry.scratch_pad[2]} << 16 | std::uint32_t{entry.scratch_pad[3]} << 24;
        VELMOR_TRY(target, local_heap_string(heap, at, storage));
        links.push_back(LinkMessage{std::nullopt, std::move(name), SoftLinkTarget{std::move(target)}});
        continue;
      }
      links.push_back(LinkMessage{std::nullopt, std::move(name), HardLinkTarget{entry.object_header_address}});
    }
  }
  return links;
}

std::expected<std::vector<LinkMessage>, Hdf5Error> dense_links(const Storage& storage, const LinkInfo& info,
                                                               std::uint8_t so, std::uint8_t sl,
                                                               HugeObjectIndexes* indexes) {
  std::vector<LinkMessage> links;
  if (info.fractal_heap_address == undefined_address(so)) return links;
  VELMOR_TRY(heap, open_fractal_heap(storage, info.fractal_heap_address, so, sl));
  VELMOR_TRY(records, index_records(storage, info.name_index_address, so, sl));
  // A damaged index may name one heap object from many records: each is read and decoded once
  // (its place in `links`), and the objects and copies together are bounded by the file.
  DenseReader reader(heap, info.fractal_heap_address, storage, so, sl, "links", false, indexes);
  std::map<std::vector<std::uint8_t>, std::size_t> decoded;
  for (const Record& record : records) {
    if (!is_link_record(record)) continue;
    const std::vector<std::uint8_t>& id = *record_heap_id(record);
    if (auto seen = decoded.find(id); seen != decoded.end()) {
      VELMOR_TRY_VOID(reader.count(links[seen->second].name.size() + sizeof(LinkMessage)));
      links.push_back(links[seen->second]);
      continue;
    }
    VELMOR_TRY(object, reader.read(id));
    std::span<const std::uint8_t> body = object;
    // A link message starts with its version, 1; an object whose message starts four bytes in
    // carries a prefix before it.
    if (!body.empty() && body[0] != 1 && body.size() >= 5 && body[4] == 1) body = body.subspan(4);
    ByteCursor cur(body);
    VELMOR_TRY(link, decode_link_message(cur, so, body.size()));
    decoded.emplace(id, links.size());
    links.push_back(std::move(link));
  }
  return links;
}

std::expected<std::vector<LinkMessage>, Hdf5Error> stored_links(std::span<const HeaderMessage> messages,
                                                                const Storage& storage, std::uint8_t so,
                                                                std::uint8_t sl, HugeObjectIndexes* indexes) {
  const SymbolTableMessage* table = nullptr;
  const LinkInfo* info = nullptr;
  std::vector<LinkMessage> links;
  for (const HeaderMessage& message : messages) {
    if (const auto* t = message.get_if<SymbolTableMessage>()) table = t;
    if (const auto* i = message.get_if<LinkInfo>()) info = i;
    if (const auto* link = message.get_if<LinkMessage>()) links.push_back(*link);
  }
  if (table) return symbol_table_links(storage, *table, so, sl);
  if (info) {
    VELMOR_TRY(dense, dense_links(storage, *info, so, sl, indexes));
    links.insert(links.end(), std::make_move_iterator(dense.begin()), std::make_move_iterator(dense.end()));
  }
  return links;
}

std::expected<std::vector<AttributeMessage>, Hdf5Error> collect_attribute_messages(
    std::span<const HeaderMessage> messages, const Storage& storage, std::uint8_t so, std::uint8_t sl,
    HugeObjectIndexes* huge_indexes) {
  std::vector<AttributeMessage> out;
  const AttributeInfo* info = nullptr;
  for (const HeaderMessage& message : messages) {
    if (const auto* attribute = message.get_if<AttributeMessage>()) out.push_back(*attribute);
    if (const auto* i = message.get_if<AttributeInfo>()) info = i;
  }
  const std::uint64_t undefined = undefined_address(so);
  if (!info || info->fractal_heap_address == undefined) return out;
  VELMOR_TRY(heap, open_fractal_heap(storage, info->fractal_heap_address, so, sl));
  std::vector<std::uint64_t> indexes{info->name_index_address};
  if (info->creation_order_index_address) indexes.push_back(*info->creation_order_index_address);
  // The heap objects are distinct in a file a writer made; a damaged index may name one object
  // from many records, or many objects that are not attribute messages. Each object is read and
  // decoded once (its place in `out`, or none when it could not be), and every byte read for
  // the dense attributes counts against a bound of a few times the file's bytes, whether it
  // decodes or not, and so does every copy.
  DenseReader reader(heap, info->fractal_heap_address, storage, so, sl, "attributes", true, huge_indexes);
  std::map<std::vector<std::uint8_t>, std::optional<std::size_t>> decoded;
  for (std::uint64_t index : indexes) {
    if (index == undefined) continue;
    auto records = index_records(storage, index, so, sl);
    if (!records) continue;
    for (const Record& record : *records) {
      if (!record.get_if<Record::AttributeName>() && !record.get_if<Record::AttributeCreationOrder>()) continue;
      const std::vector<std::uint8_t>& id = *record_heap_id(record);
      auto [seen, first] = decoded.try_emplace(id);
      if (first) {
        auto object = reader.read(id);
        if (!object) {
          if (reader.is_over_bound(object.error())) return std::unexpected(std::move(object.error()));
          continue;
        }
        ByteCursor cur(*object);
        auto attribute = decode_attribute_message(cur, sl, object->size());
        if (!attribute) continue;
        seen->second = out.size();
        out.push_back(std::move(*attribute));
      } else if (seen->second) {
        const AttributeMessage& held = out[*seen->second];
        VELMOR_TRY_VOID(reader.count(held.data.size() + held.name.size()));
        out.push_back(held);
      }
    }
    break;
  }
  return out;
}

}  // namespace velmor::hdf5
