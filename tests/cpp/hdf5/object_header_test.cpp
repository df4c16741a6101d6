/*
 * Tests the object header parser against headers in h5py files and against headers built byte by
 * byte. For the files, rows of a TSV table are grouped per object, the header is parsed once raw
 * and once with shared messages resolved, and check_fact compares each row with the two results.
 * For the hand-made cases, small builders nest message into chunk into header, and the version 2
 * builders append a checksum last, so a byte patched afterwards needs a new checksum unless the
 * mismatch is the point. The closing tests damage real files with cycles, cuts and flipped bits,
 * and check that parsing ends in the expected error or at least returns.
 */
#include "velmor/hdf5/object_header.hpp"

#include <gtest/gtest.h>

#include "test_print.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "h5py_fixtures.hpp"
#include "velmor/hdf5/checksum.hpp"
#include "velmor/hdf5/superblock.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;
using Bytes = std::vector<std::uint8_t>;
using testing::append_le;
using testing::put_le;

using testing::operator+;

// Writes two lower-case digits per byte, high half first, in stored order: bytes 0x0A 0xFF give
// "0aff". No byte order is applied, so the text compares directly with raw file contents.
std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Puts commas between values only: {3, 4} gives "3,4" and an empty list gives "", which is also
// how a scalar's dimensions come out.
std::string joined(const std::vector<std::uint64_t>& values) {
  std::string out;
  for (std::uint64_t v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

// Returns a pointer into the given vector, or nullptr when no message holds a T. The vector must
// outlive the pointer and must not be changed while it is in use.
template <class T>
const T* first_of(const std::vector<HeaderMessage>& messages) {
  for (const auto& m : messages)
    if (const T* p = m.get_if<T>()) return p;
  return nullptr;
}

// Keeps the bytes together with the parsed superblock, because the offset and length sizes needed
// to read any header come from the latter.
struct OpenFile {
  std::shared_ptr<const Storage> storage;
  Superblock superblock;
};

// Loads and parses a file on first use and serves later calls from a static map. Map nodes do not
// move on insertion, so a returned reference stays valid while more files are opened. A superblock
// that does not parse throws before anything is stored.
const OpenFile& open_messages_file(const std::string& name) {
  static std::map<std::string, OpenFile> files;
  auto it = files.find(name);
  if (it != files.end()) return it->second;
  auto storage = std::make_shared<BytesStorage>(testing::messages_bytes(name));
  auto sb = parse_superblock(*storage);
  if (!sb) throw std::runtime_error(name + ": " + sb.error().message());
  return files.emplace(name, OpenFile{storage, *sb}).first->second;
}

// Gives the header as stored: entries that refer to a message elsewhere stay SharedMessage, which
// the "types" facts count.
std::expected<ObjectHeader, Hdf5Error> parse_at(const OpenFile& f, std::uint64_t address) {
  return parse_object_header(*f.storage, address, f.superblock.size_of_offsets, f.superblock.size_of_lengths);
}

// Parses and then swaps shared entries for the messages they refer to. A failure in either step is
// returned as the error, so the "fails" rows may come from parsing or from resolving.
std::expected<ObjectHeader, Hdf5Error> parse_resolved(const OpenFile& f, std::uint64_t address) {
  auto header = parse_at(f, address);
  if (!header) return header;
  auto resolved =
      resolve_shared_messages(header->messages, *f.storage, f.superblock.size_of_offsets, f.superblock.size_of_lengths);
  if (!resolved) return std::unexpected(resolved.error());
  // Only the message list is replaced; version, reference count and modification time remain those
  // of the parse.
  header->messages = std::move(*resolved);
  return header;
}

// The facts gen_messages.py lists about one object header, checked against our reading.
void check_fact(const OpenFile& f, const ObjectHeader& raw, const ObjectHeader& h,
                const std::vector<std::string>& row) {
  // A row holds the file name, the header address, the fact's key and then its values from column
  // 3 on. Counts of stored messages are taken from raw, decoded contents from h.
  const std::string& key = row[2];
  const std::uint64_t undefined = undefined_address(f.superblock.size_of_offsets);
  const auto* attr_info = first_of<AttributeInfo>(h.messages);
  const auto* link_info = first_of<LinkInfo>(h.messages);
  if (key == "header") {
    EXPECT_EQ(h.version, std::stoi(row[3]));
    EXPECT_EQ(raw.messages.size(), std::stoull(row[4]));
    auto continuations = std::count_if(raw.messages.begin(), raw.messages.end(),
                                       [](const HeaderMessage& m) { return m.get_if<ContinuationMessage>(); });
    // The table counts header chunks. Chunk 0 is not announced by a message, so three continuation
    // messages mean four chunks.
    EXPECT_EQ(continuations + 1, std::stoll(row[5]));
  } else if (key == "types") {
    // Sets drop repeats and sort, so types met in the order 3, 1, 3 are compared as "1,3". The
    // table writes "-" when no message is shared.
    std::set<std::uint64_t> present, shared;
    for (const auto& m : raw.messages) {
      present.insert(m.type);
      if (m.get_if<SharedMessage>()) shared.insert(m.type);
    }
    EXPECT_EQ(joined({present.begin(), present.end()}), row[3]);
    EXPECT_EQ(shared.empty() ? "-" : joined({shared.begin(), shared.end()}), row[4]);
  } else if (key == "dataspace") {
    const auto* space = first_of<Dataspace>(h.messages);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->kind, DataspaceKind::Simple);
    EXPECT_EQ(joined(space->dims), row[3]);
    // Absent maximum dimensions mean the dataspace cannot grow, so the current dimensions stand in
    // for them.
    EXPECT_EQ(joined(space->max_dims.value_or(space->dims)), row[4]);
  } else if (key == "layout") {
    const auto* layout = first_of<DataLayout>(h.messages);
    ASSERT_NE(layout, nullptr);
    if (row[3] == "compact") {
      EXPECT_NE(layout->get_if<DataLayout::Compact>(), nullptr);
    } else if (row[3] == "contiguous") {
      const auto* c = layout->get_if<DataLayout::Contiguous>();
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->address, std::stoull(row[4]));
      // A "-" in the size column means the table states no size, and only the address is compared.
      if (row[5] != "-") {
        EXPECT_EQ(c->size, std::stoull(row[5]));
      }
    } else {
      const auto* c = layout->get_if<DataLayout::Chunked>();
      ASSERT_NE(c, nullptr);
      std::vector<std::uint64_t> dims(c->dims.begin(), c->dims.end());
      // The two index families store the element size differently: a version 1 B-tree layout has
      // it in its own field, the others append it to the dimensions. Stored dims {3, 4, 4} with
      // element_size 0 therefore mean 3 x 4 chunks of 4-byte elements, and the last entry is
      // dropped before comparing.
      if (c->indexing.get_if<ChunkIndexing::BTreeV1>()) {
        EXPECT_GT(c->element_size, 0u);
      } else {
        EXPECT_EQ(c->element_size, 0u);  // the element size is the last listed dimension
        dims.pop_back();
      }
      EXPECT_EQ(joined(dims), row[4]);
      const auto* dt = first_of<DatatypeMessage>(h.messages);
      ASSERT_NE(dt, nullptr);
      // Whichever place the element size came from, it must agree with the size of the dataset's
      // own datatype.
      const std::uint64_t element = c->element_size ? c->element_size : c->dims.back();
      EXPECT_EQ(element, datatype_size(dt->datatype));
    }
  } else if (key == "index") {
    const auto* c = first_of<DataLayout>(h.messages)->get_if<DataLayout::Chunked>();
    ASSERT_NE(c, nullptr);
    // Indexed by the variant's active alternative, so the names must stay in the order in which
    // ChunkIndexing declares its alternatives.
    static const char* names[] = {"SingleChunk", "Implicit", "FixedArray", "ExtensibleArray", "BTreeV2", "BTreeV1"};
    EXPECT_EQ(names[c->indexing.value.index()], row[3]);
    if (const auto* single = c->indexing.get_if<ChunkIndexing::SingleChunk>()) {
      EXPECT_EQ(c->address, std::stoull(row[4]));
      // A filtered size of 0 marks a chunk stored without filters. The layout then gives no byte
      // count, and the full chunk size is compared instead.
      const bool filtered = single->filtered_size != 0;
      EXPECT_EQ(filtered ? single->filtered_size : 48, std::stoull(row[5]));  // unfiltered: 3 x 4 x 4 bytes
      EXPECT_EQ(single->filter_mask, std::stoul(row[6]));
    }
  } else if (key == "filters") {
    const auto* pipeline = first_of<FilterPipeline>(h.messages);
    ASSERT_NE(pipeline, nullptr);
    // Builds one text for the pipeline, in the order of its filters: filter 2 with client data {4}
    // followed by filter 1 with {6} reads "2:4;1:6". A filter without client data ends at its
    // colon.
    std::string text;
    for (const auto& filter : pipeline->filters) {
      text += (text.empty() ? "" : ";") + std::to_string(filter.id) + ":" +
              joined({filter.client_data.begin(), filter.client_data.end()});
    }
    EXPECT_EQ(text, row[3]);
  } else if (key == "fill") {
    // Old-format headers may carry both the old and the new fill value message: take the new.
    const FillValue* fill = nullptr;
    // Type 5 is the newer message. It is searched for first, whatever its position, and the
    // fallback below accepts any fill value message when there is none.
    for (const auto& m : h.messages)
      if (m.type == 5) fill = m.get_if<FillValue>();
    if (!fill) fill = first_of<FillValue>(h.messages);
    ASSERT_NE(fill, nullptr);
    EXPECT_TRUE(fill->defined);
    ASSERT_TRUE(fill->value.has_value());
    EXPECT_EQ(hex(*fill->value), row[4]);
    EXPECT_EQ(fill->fill_time, std::stoi(row[5]));
  } else if (key == "attr") {
    if (attr_info && attr_info->fractal_heap_address != undefined) return;  // kept densely, in a heap
    const AttributeMessage* found = nullptr;
    for (const auto& m : h.messages)
      if (const auto* a = m.get_if<AttributeMessage>(); a && a->name == row[3]) found = a;
    ASSERT_NE(found, nullptr) << row[3];
    // A row without the value column expects an attribute with no data at all, while "-" asks only
    // that the attribute exists.
    const std::string expected = row.size() > 4 ? row[4] : "";
    if (expected != "-") {
      EXPECT_EQ(hex(found->data), expected) << row[3];
    }
  } else if (key == "comment") {
    const auto* comment = first_of<Comment>(h.messages);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->text, row[3]);
  } else if (key == "mtime") {
    const auto* mtime = first_of<ModificationTime>(h.messages);
    // The time can sit in the version 2 header prefix or in a message. The prefix wins, and 0 is
    // compared when neither has one.
    const std::uint32_t seconds = h.modification_time ? *h.modification_time : mtime ? mtime->seconds : 0;
    EXPECT_EQ(seconds, std::stoul(row[3]));
  } else if (key == "refcount") {
    const auto* count = first_of<ReferenceCount>(h.messages);
    // A reference count message takes precedence over the count held in the header itself.
    EXPECT_EQ(count ? count->count : h.reference_count, std::stoul(row[3]));
  } else if (key == "link") {
    if (first_of<SymbolTableMessage>(h.messages)) return;  // links of an old-style group live in its B-tree
    // With a heap address set, links are kept in that heap and not as header messages, so there is
    // nothing here to compare.
    if (link_info && link_info->fractal_heap_address != undefined) return;
    const LinkMessage* found = nullptr;
    for (const auto& m : h.messages)
      if (const auto* l = m.get_if<LinkMessage>(); l && l->name == row[3]) found = l;
    ASSERT_NE(found, nullptr) << row[3];
    // Column 5 depends on the link kind: an object address for hard links, a path for soft ones.
    // External links use columns 5 and 6 together.
    if (row[4] == "hard") {
      EXPECT_EQ(std::get<HardLinkTarget>(found->target).address, std::stoull(row[5]));
    } else if (row[4] == "soft") {
      EXPECT_EQ(std::get<SoftLinkTarget>(found->target).path, row[5]);
    } else {
      EXPECT_EQ(std::get<ExternalLinkTarget>(found->target), (ExternalLinkTarget{row[5], row[6]}));
    }
  } else if (key == "external") {
    const auto* list = first_of<ExternalFileList>(h.messages);
    ASSERT_NE(list, nullptr);
    // The row names one slot by offset and size without its position, so a match anywhere in the
    // list is enough.
    const bool any = std::any_of(list->slots.begin(), list->slots.end(), [&](const ExternalFileSlot& s) {
      return s.file_offset == std::stoull(row[3]) && s.size == std::stoull(row[4]);
    });
    EXPECT_TRUE(any);
  } else {
    // A key this function does not know fails the test, so a fact added to the table cannot pass
    // unchecked.
    ADD_FAILURE() << "unknown fact " << key;
  }
}

TEST(ObjectHeader, EveryObjectOfH5pyFilesDecodesAsLibhdf5ReportsIt) {
  // Groups rows by file and address, so each header is parsed once for all of its facts. Rows keep
  // their table order inside a group, which the "fails" check below relies on by looking at the
  // first row.
  std::map<std::pair<std::string, std::uint64_t>, std::vector<std::vector<std::string>>> objects;
  for (auto& row : testing::messages_tsv("objects.tsv")) objects[{row[0], std::stoull(row[1])}].push_back(row);
  std::set<std::uint16_t> types_seen;
  std::set<std::size_t> layouts_seen, indexes_seen;
  int failures_expected = 0;
  for (const auto& [key, rows] : objects) {
    SCOPED_TRACE(key.first + " @" + std::to_string(key.second));
    const OpenFile& f = open_messages_file(key.first);
    // An object that must be rejected is marked by its first row. The exact error text is
    // compared, and no other facts are checked for it.
    if (rows[0][2] == "fails") {
      auto header = parse_resolved(f, key.second);
      ASSERT_FALSE(header.has_value());
      EXPECT_EQ(header.error().kind(), Kind::InvalidData);
      EXPECT_EQ(header.error().text(), rows[0][3]);
      ++failures_expected;
      continue;
    }
    // Both forms are needed: resolving removes the shared entries that the raw counts have to see.
    auto raw = parse_at(f, key.second);
    ASSERT_TRUE(raw.has_value()) << raw.error().message();
    auto header = parse_resolved(f, key.second);
    ASSERT_TRUE(header.has_value()) << header.error().message();
    // No reference may survive resolving here. An unreadable target would be left in place as a
    // SharedMessage and show up on this line.
    EXPECT_EQ(first_of<SharedMessage>(header->messages), nullptr);
    for (const auto& m : raw->messages) types_seen.insert(m.type);
    if (const auto* layout = first_of<DataLayout>(header->messages)) {
      layouts_seen.insert(layout->value.index());
      if (const auto* c = layout->get_if<DataLayout::Chunked>()) indexes_seen.insert(c->indexing.value.index());
    }
    for (const auto& row : rows) {
      SCOPED_TRACE(row[2]);
      check_fact(f, *raw, *header, row);
    }
  }
  // Guards against the rejected objects dropping out of the table, which would otherwise let the
  // branch above go untested.
  EXPECT_EQ(failures_expected, 3);
  // Every message kind libhdf5 writes for these files was met: dataspace, link info, datatype,
  // both fill values, link, external files, layout, group info, pipeline, attribute, comment,
  // continuation, symbol table, modification time, attribute info and reference count.
  for (std::uint16_t t : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 16, 17, 18, 21, 22}) {
    EXPECT_TRUE(types_seen.count(t)) << "message type " << t;
  }
  // The sets hold variant indexes, so their sizes count distinct kinds: compact, contiguous and
  // chunked layouts, and the six chunk indexes named in check_fact.
  EXPECT_EQ(layouts_seen.size(), 3u);
  EXPECT_EQ(indexes_seen.size(), 6u);
}

TEST(ObjectHeader, SuperblockExtensionHoldsItsMessages) {
  for (const auto& row : testing::messages_tsv("extension.tsv")) {
    const OpenFile& f = open_messages_file(row[0]);
    ASSERT_TRUE(f.superblock.superblock_extension_address.has_value());
    auto header = parse_resolved(f, *f.superblock.superblock_extension_address);
    ASSERT_TRUE(header.has_value()) << header.error().message();
    // A message of a type the parser does not decode must not make the header fail. It is kept
    // with its type number and its bytes, so a caller can still tell what was there.
    const auto* unknown = first_of<UnknownMessage>(header->messages);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->message_type, std::stoi(row[1]));
    EXPECT_FALSE(unknown->data.empty());
  }
}

// ---------------------------------------------------------------- hand-made headers

// One version 1 message: type, size, flags, reserved, body padded to 8.
Bytes v1_message(std::uint16_t type, Bytes body, std::uint8_t flags = 0) {
  while (body.size() % 8) body.push_back(0);
  // The size field covers the padding: "hello" with its zero byte is 6 bytes, is padded to 8 and
  // is stored with size 8. With the 8-byte message header that makes 16 bytes in all.
  Bytes b;
  append_le(b, type, 2);
  append_le(b, body.size(), 2);
  b.push_back(flags);
  b.insert(b.end(), 3, 0);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The prefix is 16 bytes: 12 bytes of fields after which 4 zero bytes align the first message to
// 8. The size field counts message bytes only, not the prefix.
Bytes v1_header(const Bytes& messages, std::uint16_t count = 1, std::uint32_t refcount = 1) {
  Bytes b{1, 0};
  append_le(b, count, 2);
  append_le(b, refcount, 4);
  append_le(b, messages.size(), 4);
  append_le(b, 0, 4);
  b.insert(b.end(), messages.begin(), messages.end());
  return b;
}

// A version 2 message has a 4-byte header and no padding, so the comment "a" with its zero byte
// takes 6 bytes. The creation order field is not written here; headers that track it need their
// messages built by hand.
Bytes v2_message(std::uint8_t type, const Bytes& body, std::uint8_t flags = 0) {
  Bytes b{type};
  append_le(b, body.size(), 2);
  b.push_back(flags);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A version 2 header with a 2-byte chunk 0 size and its checksum.
Bytes v2_header(const Bytes& chunk0, std::uint8_t flags = 0x01) {
  // The size is written in 2 bytes, so flags must keep 1 in its two low bits. With the default
  // flags the first message starts at byte 8; with times and phase values it starts at byte 28.
  Bytes b{'O', 'H', 'D', 'R', 2, flags};
  if (flags & 0x20) b.insert(b.end(), 16, 0);  // four times
  if (flags & 0x10) append_le(b, 0, 4);
  append_le(b, chunk0.size(), 2);
  b.insert(b.end(), chunk0.begin(), chunk0.end());
  // The checksum covers everything before it, signature included, so it has to be appended last.
  append_le(b, jenkins_lookup3(b), 4);
  return b;
}

// A version 2 continuation block adds 8 bytes around its messages: the signature and the checksum.
// The length in the continuation message must include both. Version 1 blocks are bare messages and
// do not use this.
Bytes ochk(const Bytes& messages) {
  Bytes b{'O', 'C', 'H', 'K'};
  b.insert(b.end(), messages.begin(), messages.end());
  append_le(b, jenkins_lookup3(b), 4);
  return b;
}

// Both fields take 8 bytes, which fits only files with 8-byte offsets and lengths. The same 16
// bytes serve as a search pattern in find_continuation.
Bytes continuation(std::uint64_t address, std::uint64_t length) {
  Bytes body;
  append_le(body, address, 8);
  append_le(body, length, 8);
  return body;
}

Bytes comment_body(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// The storage is a temporary that is gone when this returns, so the resulting header has to own
// whatever the tests read from it.
std::expected<ObjectHeader, Hdf5Error> parse_bytes(Bytes bytes, std::uint64_t address = 0) {
  return parse_object_header(BytesStorage(std::move(bytes)), address, 8, 8);
}

// Collects comment texts in message order. Tests place a comment in each block and read the order
// of the blocks from the result.
std::vector<std::string> comments(const ObjectHeader& h) {
  std::vector<std::string> out;
  for (const auto& m : h.messages)
    if (const auto* c = m.get_if<Comment>()) out.push_back(c->text);
  return out;
}

TEST(ObjectHeader, Version1FramingSpareBytesAndNil) {
  Bytes messages = v1_message(13, comment_body("hello")) + Bytes{};
  messages.insert(messages.end(), 4, 0xEE);  // fewer than 8 spare bytes are ignored
  // The chunk is 36 bytes: two 16-byte messages and 4 spare ones. Four bytes cannot hold an 8-byte
  // message header, so reading ends there without an error, and the empty NIL message still counts
  // as an entry.
  auto h = parse_bytes(v1_header(v1_message(0, Bytes(8, 0)) + messages, 2, 7));
  ASSERT_TRUE(h.has_value()) << h.error().message();
  EXPECT_EQ(h->version, 1);
  EXPECT_EQ(h->reference_count, 7u);
  ASSERT_EQ(h->messages.size(), 2u);
  EXPECT_NE(h->messages[0].get_if<NilMessage>(), nullptr);
  EXPECT_EQ(comments(*h), std::vector<std::string>{"hello"});

  Bytes too_long = v1_message(13, comment_body("x"));
  // Bytes 2 and 3 of a version 1 message hold its size. Claiming 200 where 8 bytes follow must be
  // refused and not read past the chunk.
  put_le(too_long, 2, 200, 2);
  auto bad = parse_bytes(v1_header(too_long));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "v1 message data (200 bytes) extends past header chunk end");
}

TEST(ObjectHeader, Version2GapNilAndCreationOrder) {
  // A chunk ending in zero bytes ends at the gap; a NIL message followed by more bytes is an entry.
  Bytes chunk = v2_message(13, comment_body("a"));
  // Type 0 with size 0 is also a valid NIL message, so ten zero bytes could be misread as two
  // entries. Because nothing but zeros follows, they count as the gap.
  chunk.insert(chunk.end(), 10, 0);
  auto h = parse_bytes(v2_header(chunk));
  ASSERT_TRUE(h.has_value()) << h.error().message();
  EXPECT_EQ(h->messages.size(), 1u);

  // The same four zero bytes as in a gap, but a real message follows, so they must be kept as an
  // entry and must not end the reading.
  chunk = v2_message(0, {}) + v2_message(13, comment_body("b"));
  h = parse_bytes(v2_header(chunk));
  ASSERT_TRUE(h.has_value()) << h.error().message();
  ASSERT_EQ(h->messages.size(), 2u);
  EXPECT_NE(h->messages[0].get_if<NilMessage>(), nullptr);

  // Creation order tracked: every message header has 2 more bytes. Times and phase values.
  Bytes body = comment_body("c");
  // The creation order, here 5, sits between the flags and the body and is not part of the size. A
  // parser that ignored flag 0x04 would take these 2 bytes for the start of the comment.
  Bytes tracked{13};
  append_le(tracked, body.size(), 2);
  tracked.push_back(0);
  append_le(tracked, 5, 2);
  tracked.insert(tracked.end(), body.begin(), body.end());
  Bytes header = v2_header(tracked, 0x01 | 0x04 | 0x10 | 0x20);
  // The times start at byte 6, after signature, version and flags. The access time comes first,
  // which puts the modification time at 6 + 4 = 10.
  put_le(header, 10, 1234567, 4);  // the modification time
  // The header was sealed before the time was patched in, so its checksum is computed again over
  // everything except the last 4 bytes.
  put_le(header, header.size() - 4, jenkins_lookup3(std::span(header).first(header.size() - 4)), 4);
  h = parse_bytes(header);
  ASSERT_TRUE(h.has_value()) << h.error().message();
  EXPECT_EQ(h->modification_time, 1234567u);
  EXPECT_EQ(comments(*h), std::vector<std::string>{"c"});

  Bytes past = v2_message(13, comment_body("d"));
  // In version 2 the size field starts at byte 1. The patch is made before v2_header computes the
  // checksum, so the parser gets past that check and meets the bad size.
  put_le(past, 1, 90, 2);
  auto bad = parse_bytes(v2_header(past));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "v2 message data (90 bytes) extends past chunk end");
}

TEST(ObjectHeader, ContinuationsAreReadMostRecentFirst) {
  // Chunk 0 holds continuations to A then B; B holds one to C. Reading order: 0, B, C, A.
  auto build = [](bool v2) {
    auto msg = [&](std::uint8_t type, const Bytes& body) {
      return v2 ? v2_message(type, body) : v1_message(type, body);
    };
    auto block = [&](const Bytes& m) { return v2 ? ochk(m) : m; };
    Bytes a = block(msg(13, comment_body("A")));
    Bytes c = block(msg(13, comment_body("C")));
    // Lay out: header at 0, then A, B, C; B's continuation needs C's address, fixed below.
    Bytes b_messages = msg(13, comment_body("B")) + msg(16, continuation(0, c.size()));
    Bytes b = block(b_messages);
    // Address 0 is a placeholder. Addresses have a fixed width, so this first pass already has the
    // final sizes and the real positions can be computed from it.
    Bytes chunk0 = msg(13, comment_body("0")) + msg(16, continuation(0, a.size())) + msg(16, continuation(0, b.size()));
    Bytes header = v2 ? v2_header(chunk0) : v1_header(chunk0, 4);
    // For version 1 the header is 80 bytes and A is 16, B is 40, which puts A at 80, B at 96 and C
    // at 136.
    const std::uint64_t at_a = header.size(), at_b = at_a + a.size(), at_c = at_b + b.size();
    chunk0 = msg(13, comment_body("0")) + msg(16, continuation(at_a, a.size())) + msg(16, continuation(at_b, b.size()));
    header = v2 ? v2_header(chunk0) : v1_header(chunk0, 4);
    // B is built again as a whole and not patched, so in version 2 its checksum covers the real
    // address of C.
    b = block(msg(13, comment_body("B")) + msg(16, continuation(at_c, c.size())));
    return header + a + b + c;
  };
  for (bool v2 : {false, true}) {
    SCOPED_TRACE(v2 ? "v2" : "v1");
    auto h = parse_bytes(build(v2));
    ASSERT_TRUE(h.has_value()) << h.error().message();
    // Pending blocks behave like a stack. Chunk 0 adds A and then B, B is taken first and adds C,
    // C is taken next, and A comes last. The order matters to callers that take the first message
    // of a type.
    EXPECT_EQ(comments(*h), (std::vector<std::string>{"0", "B", "C", "A"}));
  }
}

TEST(ObjectHeader, ContinuationCyclesAndEndlessChainsAreInvalidData) {
  for (bool v2 : {false, true}) {
    SCOPED_TRACE(v2 ? "v2" : "v1");
    auto msg = [&](std::uint8_t type, const Bytes& body) {
      return v2 ? v2_message(type, body) : v1_message(type, body);
    };
    auto block = [&](const Bytes& m) { return v2 ? ochk(m) : m; };
    // A block that continues into itself, and two blocks that continue into each other.
    const std::size_t block_size = block(msg(16, continuation(0, 0))).size();
    Bytes chunk0 = msg(16, continuation(0, block_size));
    // The first block follows the header directly, so its size is measured on a header with
    // placeholder addresses: 40 bytes in version 1 and 32 in version 2.
    const std::size_t header_size = (v2 ? v2_header(chunk0) : v1_header(chunk0)).size();
    for (int variant = 0; variant < 3; ++variant) {
      const std::uint64_t a = header_size, b = header_size + block_size;
      Bytes bytes =
          v2 ? v2_header(msg(16, continuation(a, block_size))) : v1_header(msg(16, continuation(a, block_size)));
      // Variant 0 loops from a to a, variant 1 goes from a to b and back, variant 2 points at the
      // header itself. In version 1 a is 40 and b is 64. Block b is present in the other variants
      // too but is not reached.
      const std::uint64_t target_a = variant == 0 ? a : variant == 1 ? b : 0;  // 2: back into chunk 0
      bytes = bytes + block(msg(16, continuation(target_a, variant == 2 ? 24 : block_size))) +
              block(msg(16, continuation(a, block_size)));
      auto h = parse_bytes(bytes);
      ASSERT_FALSE(h.has_value());
      EXPECT_EQ(h.error().kind(), Kind::InvalidData) << h.error().message();
      // In version 2, variant 2 lands on bytes that start with OHDR and not OCHK. The overlap must
      // be reported all the same, so it has to be checked before the block's signature.
      EXPECT_NE(h.error().text().find("overlaps a block already read"), std::string::npos) << h.error().text();
    }
  }
  // A chain longer than the limit: every block but the last continues into the next one.
  const std::size_t n = kMaxContinuationBlocks + 1;
  // Distinct blocks that never overlap pass the cycle check, so a long chain can be stopped by the
  // block limit alone.
  const std::size_t block_size = v1_message(16, continuation(0, 0)).size();
  Bytes bytes = v1_header(v1_message(16, continuation(40, block_size)));
  // The first continuation above names address 40 as a literal, which is right only while the
  // header is 16 + 24 bytes.
  ASSERT_EQ(bytes.size(), 40u);
  bytes.reserve(40 + (n + 1) * block_size);
  for (std::size_t i = 0; i < n; ++i) {
    // The block is not appended yet, so the next one starts one block beyond the current end: the
    // first, at 40, points to 64.
    Bytes block = v1_message(16, continuation(bytes.size() + block_size, block_size));
    bytes.insert(bytes.end(), block.begin(), block.end());
  }
  // Gives the last continuation a block of zeros to land on. Without it the chain could end in a
  // read past the storage and not at the limit.
  bytes.resize(bytes.size() + block_size, 0);
  auto h = parse_bytes(std::move(bytes));
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().kind(), Kind::InvalidData);
  EXPECT_EQ(h.error().text(), "object header has more than 65536 continuation blocks");
}

TEST(ObjectHeader, PrefixErrorsAndClippedFirstRead) {
  // A first byte that is neither 1 nor the start of the OHDR signature is taken as a version
  // number, so the error carries 3.
  auto h = parse_bytes(Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error(), Hdf5Error::of(Kind::UnsupportedObjectHeaderVersion, 3));
  // The signature is right but the version after it is not 2. The version 1 format has no
  // signature, so 1 is refused here.
  h = parse_bytes(Bytes{'O', 'H', 'D', 'R', 1, 0, 0, 0});
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error(), Hdf5Error::of(Kind::UnsupportedObjectHeaderVersion, 1));
  // Four bytes cannot hold a signature and a version, so the error says that 5 bytes were needed
  // at address 0 and 4 were there.
  h = parse_bytes(Bytes{1, 0, 0, 0}, 0);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error(), Hdf5Error::unexpected_eof(0, 5, 4));
  // The address lies beyond the end of the 10-byte storage, which must give an error and not a
  // wrapped-around length.
  h = parse_bytes(Bytes(10, 0), 11);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().kind(), Kind::UnexpectedEof);

  // A 40-byte header that ends the storage: the first read is clipped, not refused.
  Bytes header = v1_header(v1_message(13, comment_body("end of file")));
  ASSERT_EQ(header.size(), 40u);
  // The filler moves the header to address 100, so it ends exactly at the storage's last byte, 140
  // bytes in.
  Bytes bytes(100, 0xAB);
  bytes.insert(bytes.end(), header.begin(), header.end());
  h = parse_bytes(bytes, 100);
  ASSERT_TRUE(h.has_value()) << h.error().message();
  EXPECT_EQ(comments(*h), std::vector<std::string>{"end of file"});

  // A changed byte in chunk 0 or a continuation block fails the checksum with the stored value.
  Bytes v2 = v2_header(v2_message(13, comment_body("sum")));
  // Read before the damage, because the error must report the checksum stored in the file and not
  // the computed one.
  const std::uint32_t stored = testing::get_le32(v2, v2.size() - 4);
  // Byte 9 is the low byte of the message's size, which turns from 4 into 5. Getting a checksum
  // error here shows that the checksum is verified before the messages are parsed.
  v2[9] ^= 1;
  h = parse_bytes(v2);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().kind(), Kind::ChecksumMismatch);
  EXPECT_EQ(h.error().expected_checksum(), stored);
}

TEST(ObjectHeader, SharedMessagesResolveToTheCommittedMessage) {
  // Object at 0 holds a shared datatype pointing at the committed type's header, which holds a
  // modification time before its datatype.
  Bytes dtype = {0x10, 0x08, 0x00, 0x00, 4, 0, 0, 0, 0, 0, 32, 0};  // 4-byte signed little-endian integer
  // The reference is version 3, type 2, followed by the address of the header that holds the real
  // message. Flag 0x02 on the message below marks its body as such a reference.
  Bytes shared_body{3, 2};
  Bytes mtime_body{1, 0, 0, 0};
  append_le(mtime_body, 99, 4);
  // The datatype comes second on purpose: the resolver must look for a message of the wanted type
  // and not take the first one.
  Bytes committed = v1_header(v1_message(18, mtime_body) + v1_message(3, dtype), 2);
  const std::uint64_t at = 64;
  append_le(shared_body, at, 8);
  Bytes object = v1_header(v1_message(3, shared_body, 0x02) + v1_message(13, comment_body("x")), 2);
  Bytes file = object;
  // The object takes 16 + 24 + 16 = 56 bytes, so padding to 64 puts the committed header where the
  // reference points.
  file.resize(at, 0);
  file = file + committed;
  BytesStorage storage(file);
  auto h = parse_object_header(storage, 0, 8, 8);
  ASSERT_TRUE(h.has_value()) << h.error().message();
  ASSERT_NE(h->messages[0].get_if<SharedMessage>(), nullptr);
  auto resolved = resolve_shared_messages(h->messages, storage, 8, 8);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
  // The resolved message takes the place of the reference, so the order of the list does not
  // change.
  const auto* dt = (*resolved)[0].get_if<DatatypeMessage>();
  ASSERT_NE(dt, nullptr);
  EXPECT_EQ(dt->datatype, (Datatype{FixedPointType{4, true, ByteOrder::LittleEndian}}));

  // A target that cannot be read leaves the entry for a later retry.
  auto kept = resolve_shared_messages({HeaderMessage{3, SharedMessage{SharedMessage::ObjectHeaderAddress{5000}}}},
                                      storage, 8, 8);
  // Address 5000 is far beyond the 120 bytes of storage. Resolving still succeeds and returns the
  // entry unchanged, so a caller has to be ready to find a SharedMessage afterwards.
  ASSERT_TRUE(kept.has_value());
  EXPECT_NE((*kept)[0].get_if<SharedMessage>(), nullptr);

  // A message in the shared message heap is refused.
  auto heap = resolve_shared_messages({HeaderMessage{3, SharedMessage{SharedMessage::HeapId{}}}}, storage, 8, 8);
  // Unlike an unreadable address, a heap reference makes the whole call fail and is not left in
  // the list.
  ASSERT_FALSE(heap.has_value());
  EXPECT_EQ(heap.error().kind(), Kind::Other);
  EXPECT_EQ(heap.error().message(),
            "SOHM table lookup not yet supported \u2014 file uses shared object header messages");
}

// ---------------------------------------------------------------- damaged h5py headers

// The address of the biggest header of each version in a file, by continuation count.
std::vector<std::uint64_t> headers_with_continuations(const std::string& file) {
  std::vector<std::uint64_t> out;
  for (const auto& row : testing::messages_tsv("objects.tsv")) {
    // Column 5 counts chunks including chunk 0, so more than 10 chunks means at least 10
    // continuation blocks, the number the damage test asks for.
    if (row[0] == file && row[2] == "header" && std::stoi(row[5]) > 10) out.push_back(std::stoull(row[1]));
  }
  return out;
}

// Finds the 16 bytes of a continuation message body (address, length) in the file.
std::size_t find_continuation(const Bytes& file, const ContinuationMessage& c) {
  // Address and length together make a pattern long enough to find the message in the raw file.
  // The first match is taken, and npos means there is none.
  Bytes body = continuation(c.address, c.length);
  auto it = std::search(file.begin(), file.end(), body.begin(), body.end());
  return it == file.end() ? std::string::npos : static_cast<std::size_t>(it - file.begin());
}

TEST(ObjectHeader, DamagedH5pyHeadersFailWithoutLooping) {
  for (const std::string name : {"objects_earliest.h5", "objects_latest.h5"}) {
    const auto addresses = headers_with_continuations(name);
    ASSERT_FALSE(addresses.empty());
    // Each kind of damage below works on a new copy of these bytes, so the cases do not affect one
    // another.
    const Bytes original = testing::messages_bytes(name);
    const OpenFile& f = open_messages_file(name);
    for (std::uint64_t address : addresses) {
      SCOPED_TRACE(name + " @" + std::to_string(address));
      auto h = parse_at(f, address);
      ASSERT_TRUE(h.has_value()) << h.error().message();
      std::vector<ContinuationMessage> blocks;
      for (const auto& m : h->messages)
        if (const auto* c = m.get_if<ContinuationMessage>()) blocks.push_back(*c);
      ASSERT_GE(blocks.size(), 10u);

      // The last block continues back into the first one: a cycle.
      const ContinuationMessage& last = blocks.back();
      Bytes cyclic = original;
      // This finds the message that announces the last block, not the block itself; redirecting it
      // is what closes the loop.
      const std::size_t at = find_continuation(cyclic, last);
      ASSERT_NE(at, std::string::npos);
      put_le(cyclic, at, blocks.front().address, 8);
      put_le(cyclic, at + 8, blocks.front().length, 8);
      if (h->version == 2) {
        // Each v2 continuation message sits in a block with its own checksum; reseal it.
        bool sealed = false;
        // The patched message lies inside one of the continuation blocks, and that block's
        // checksum no longer fits. For a block at 1000 with length 100, the checksum sits at 1096
        // and covers bytes 1000 to 1095.
        for (const auto& b : blocks) {
          if (at >= b.address && at < b.address + b.length) {
            const std::size_t end = b.address + b.length - 4;
            put_le(cyclic, end, jenkins_lookup3(std::span(cyclic).subspan(b.address, end - b.address)), 4);
            sealed = true;
          }
        }
        // Without a new seal the parser would stop at a checksum mismatch and the cycle would not
        // be tested.
        ASSERT_TRUE(sealed);
      }
      auto r = parse_object_header(BytesStorage(cyclic), address, 8, 8);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), Kind::InvalidData) << r.error().message();

      // A block cut off by the end of the file.
      Bytes truncated(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(last.address + last.length / 2));
      // The cut is in the middle of the last block. Other blocks may lie beyond it as well, but
      // whichever is met first runs into the end of the file.
      r = parse_object_header(BytesStorage(truncated), address, 8, 8);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), Kind::UnexpectedEof);

      // A changed byte inside a continuation block.
      Bytes damaged = original;
      damaged[blocks[3].address + blocks[3].length / 2] ^= 0x40;
      r = parse_object_header(BytesStorage(damaged), address, 8, 8);
      // Version 1 has no checksums, so a flipped bit there may go unnoticed or cause some other
      // error. For it the test asks only that the call returns.
      if (h->version == 2) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), Kind::ChecksumMismatch);
      }
    }
  }
}

TEST(ObjectHeader, RandomDamageNeverCrashes) {
  // A fixed seed makes the damage the same on each run, so a failure can be repeated.
  std::uint32_t seed = 2024;
  // Unsigned arithmetic wraps by definition, so the overflow in this generator is intended and
  // well defined.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (const std::string name : {"objects_earliest.h5", "objects_latest.h5", "indexes_latest.h5"}) {
    const Bytes original = testing::messages_bytes(name);
    std::set<std::uint64_t> addresses;
    for (const auto& row : testing::messages_tsv("objects.tsv"))
      if (row[0] == name) addresses.insert(std::stoull(row[1]));
    for (std::uint64_t address : addresses) {
      for (int trial = 0; trial < 40; ++trial) {
        Bytes damaged = original;
        // Picks a byte among the 600 from the header's start on, where its messages are likely to
        // be. Positions past the end of the file are skipped by the next line.
        const std::size_t at = address + next() % 600;
        if (at >= damaged.size()) continue;
        damaged[at] ^= static_cast<std::uint8_t>(1u << (next() % 8));
        BytesStorage storage(damaged);
        auto h = parse_object_header(storage, address, 8, 8);
        // Damage can turn a message into a reference or change its address, so resolving is run as
        // well. Success and failure are both accepted.
        if (h) (void)resolve_shared_messages(h->messages, storage, 8, 8);
      }
      // Tries 29 cuts from 0 to 196 bytes after the header's start; at 0 the header begins exactly
      // where the storage ends. The minimum below keeps the iterator inside the file.
      for (std::size_t cut = 0; cut < 200; cut += 7) {
        Bytes truncated(original.begin(),
                        original.begin() + static_cast<std::ptrdiff_t>(std::min(original.size(), address + cut)));
        (void)parse_object_header(BytesStorage(truncated), address, 8, 8);
      }
    }
  }
}

}  // namespace
}  // namespace velmor::hdf5
