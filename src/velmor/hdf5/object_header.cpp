/*
 * Reads an object header into one flat message list and replaces messages that are shared from
 * other headers. parse_object_header picks the version by signature, and parse_v1 or parse_v2
 * reads the first block and feeds it to a BlockDecoder. The decoder appends messages to the
 * header's list and puts continuation blocks on a pending stack, which parse_object_header then
 * works off until it is empty. resolve_shared_messages is a separate later step that parses the
 * header each shared message points to.
 */
#include "velmor/hdf5/object_header.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/checksum.hpp"
#include "velmor/hdf5/index/node_guard.hpp"
#include "velmor/hdf5/io.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;

// A continuation block still to be read. In version 2 the length includes the block's signature
// and checksum.
struct Block {
  std::uint64_t address;
  std::uint64_t length;
};

// Frames the messages of one header block and collects them; continuations found are queued.
class BlockDecoder {
 public:
  // The decoder keeps references to both vectors, so they must outlive it and stay in place while
  // blocks are decoded.
  BlockDecoder(std::uint8_t so, std::uint8_t sl, std::vector<HeaderMessage>& out, std::vector<Block>& pending)
      : so_(so), sl_(sl), out_(out), pending_(pending) {}

  std::expected<void, Hdf5Error> decode_v1(std::span<const std::uint8_t> block) {
    ByteCursor cur(block);
    // Each message has an 8-byte header: type 2, size 2, flags 1 and 3 skipped. The size does not
    // count the header. In a 30-byte block, a message of size 16 ends at byte 24, and the 6 bytes
    // left are too few for another header and are ignored.
    while (cur.remaining() >= 8) {
      VELMOR_TRY(type, cur.read_u16());
      VELMOR_TRY(size, cur.read_u16());
      VELMOR_TRY(flags, cur.read_u8());
      VELMOR_TRY_VOID(cur.skip_bytes(3));
      if (size > cur.remaining()) {
        return std::unexpected(
            Hdf5Error::invalid_data(fmt::format("v1 message data ({} bytes) extends past header chunk end", size)));
      }
      VELMOR_TRY(data, cur.read_bytes(size));
      VELMOR_TRY_VOID(entry(type, flags, data));
    }
    return {};
  }

  std::expected<void, Hdf5Error> decode_v2(std::span<const std::uint8_t> block, bool creation_order) {
    ByteCursor cur(block);
    // The 2 extra bytes are the creation order, present in every message of the header or in none.
    // A wrong choice here would misplace all messages after the first.
    const std::uint64_t header = creation_order ? 6 : 4;
    while (cur.remaining() >= header) {
      VELMOR_TRY(type, cur.read_u8());
      VELMOR_TRY(size, cur.read_u16());
      VELMOR_TRY(flags, cur.read_u8());
      if (creation_order) VELMOR_TRY_VOID(cur.skip_bytes(2));
      // Zero bytes at the end of a block look like empty messages of type 0. If everything after
      // this one is zero too, the block is done and nothing is recorded; if not, it is kept as a
      // real empty message and framing goes on.
      if (type == 0 && size == 0) {
        auto rest = block.subspan(static_cast<std::size_t>(cur.pos()));
        if (std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; })) return {};  // the gap
      }
      if (type != 0 && size > cur.remaining()) {
        return std::unexpected(
            Hdf5Error::invalid_data(fmt::format("v2 message data ({} bytes) extends past chunk end", size)));
      }
      VELMOR_TRY(data, cur.read_bytes(size));
      VELMOR_TRY_VOID(entry(type, flags, data));
    }
    return {};
  }

 private:
  // Turns one framed message into a list entry. The order of the tests matters: type 0 is settled
  // before its flags or contents are looked at, and the shared flag comes before the type, because
  // a shared body holds a reference and not the content its type suggests.
  std::expected<void, Hdf5Error> entry(std::uint16_t type, std::uint8_t flags, std::span<const std::uint8_t> data) {
    ByteCursor body(data);
    if (type == 0) {
      out_.push_back(HeaderMessage{type, NilMessage{}});
    } else if (flags & 0x02) {
      VELMOR_TRY(shared, decode_shared_message(body, so_, data.size()));
      out_.push_back(HeaderMessage{type, std::move(shared)});
    } else if (type == 16) {
      ContinuationMessage c;
      VELMOR_TRY_ASSIGN(c.address, body.read_sized_uint(so_));
      VELMOR_TRY_ASSIGN(c.length, body.read_sized_length(sl_));
      // Only queued here. The block is read by the loop in parse_object_header, so a chain of
      // continuations does not deepen the call stack.
      pending_.push_back({c.address, c.length});
      out_.push_back(HeaderMessage{type, c});
    } else {
      VELMOR_TRY(message, decode_header_message(type, data.size(), body, so_, sl_));
      out_.push_back(std::move(message));
    }
    return {};
  }

  std::uint8_t so_, sl_;
  std::vector<HeaderMessage>& out_;
  std::vector<Block>& pending_;
};

std::expected<void, Hdf5Error> add_block(DisjointRanges& ranges, std::uint64_t address, std::uint64_t length) {
  if (ranges.add(address, length)) return {};
  return std::unexpected(Hdf5Error::invalid_data(
      fmt::format("object header continuation block at {:#x} overlaps a block already read", address)));
}

std::expected<StorageBuffer, Hdf5Error> read_saturating(const Storage& storage, std::uint64_t address, std::uint64_t a,
                                                        std::uint64_t b) {
  // A sum past 64 bits becomes UINT64_MAX, where wrapping would give a small length that looks
  // valid. With a = 28 and b = UINT64_MAX - 10 the wrapped sum would be 17.
  const std::uint64_t length = a > UINT64_MAX - b ? UINT64_MAX : a + b;
  return read_range(storage, address, length);
}

// What the first block yields. chunk0_length runs from the header's address and so includes the
// prefix and, in version 2, the checksum; creation_order is needed again for each version 2
// continuation block.
struct ParsedHeader {
  ObjectHeader header;
  std::uint64_t chunk0_length = 0;
  bool creation_order = false;
};

std::expected<void, Hdf5Error> parse_v1(const Storage& storage, std::uint64_t address, BlockDecoder& decoder,
                                        ParsedHeader& parsed) {
  // Only the prefix is read at first, since it holds the size needed to read the rest. Its fields
  // take 12 bytes and the messages start at byte 16.
  VELMOR_TRY(prefix_buf, read_range(storage, address, 16));
  ByteCursor prefix(prefix_buf.bytes());
  VELMOR_TRY(version, prefix.read_u8());
  // A header without the version 2 signature always comes here, so bytes that are no header at all
  // are normally refused by this check.
  if (version != 1) return std::unexpected(Hdf5Error::of(Kind::UnsupportedObjectHeaderVersion, version));
  VELMOR_TRY_VOID(prefix.skip_bytes(1));
  VELMOR_TRY(count, prefix.read_u16());
  VELMOR_TRY_ASSIGN(parsed.header.reference_count, prefix.read_u32());
  VELMOR_TRY(size, prefix.read_u32());
  parsed.header.version = 1;
  // The stored count sizes the list, but a damaged count must not reserve more than the
  // header's bytes can hold (a message takes at least 8).
  parsed.header.messages.reserve(std::min<std::uint64_t>(count, size / 8));
  VELMOR_TRY(whole, read_range(storage, address, 16 + std::uint64_t{size}));
  parsed.chunk0_length = 16 + std::uint64_t{size};
  return decoder.decode_v1(whole.bytes().subspan(16));
}

std::expected<void, Hdf5Error> parse_v2(const Storage& storage, std::uint64_t address,
                                        std::span<const std::uint8_t> head, BlockDecoder& decoder,
                                        ParsedHeader& parsed) {
  // The head passed in holds up to 64 bytes, enough for the longest prefix: 4 + 1 + 1 + 16 + 4 + 8
  // = 34.
  ByteCursor prefix(head);
  VELMOR_TRY(signature, prefix.read_bytes(4));
  if (std::memcmp(signature.data(), "OHDR", 4) != 0)
    return std::unexpected(Hdf5Error::of(Kind::InvalidObjectHeaderSignature));
  VELMOR_TRY(version, prefix.read_u8());
  if (version != 2) return std::unexpected(Hdf5Error::of(Kind::UnsupportedObjectHeaderVersion, version));
  VELMOR_TRY(flags, prefix.read_u8());
  parsed.header.version = 2;
  if (flags & 0x20) {
    VELMOR_TRY_VOID(prefix.skip_bytes(4));  // access time
    VELMOR_TRY_ASSIGN(parsed.header.modification_time, prefix.read_u32());
    VELMOR_TRY_VOID(prefix.skip_bytes(8));  // change and birth times
  }
  if (flags & 0x10) VELMOR_TRY_VOID(prefix.skip_bytes(4));  // attribute storage phase change values
  VELMOR_TRY(chunk0_size, prefix.read_var_uint(std::uint64_t{1} << (flags & 0x03)));
  const std::uint64_t prefix_length = prefix.pos();
  // chunk0_size counts the message bytes only, so the prefix and the 4-byte checksum are added.
  // Flags 0x21 give a prefix of 4 + 1 + 1 + 16 + 2 = 24; with a size of 100, 128 bytes are read,
  // the checksum covers 124 and the messages are bytes 24 to 123.
  VELMOR_TRY(whole, read_saturating(storage, address, prefix_length + 4, chunk0_size));
  auto bytes = whole.bytes();
  const std::size_t covered = bytes.size() - 4;
  VELMOR_TRY(stored, ByteCursor(bytes, covered).read_u32());
  // Verified before any message is decoded, so a damaged block fails here and adds nothing to the
  // list.
  VELMOR_TRY_VOID(verify_lookup3(bytes.first(covered), stored));
  parsed.chunk0_length = bytes.size();
  parsed.creation_order = (flags & 0x04) != 0;
  return decoder.decode_v2(
      bytes.subspan(static_cast<std::size_t>(prefix_length), static_cast<std::size_t>(chunk0_size)),
      parsed.creation_order);
}

std::expected<void, Hdf5Error> read_continuation_v2(const StorageBuffer& buffer, BlockDecoder& decoder,
                                                    bool creation_order) {
  auto bytes = buffer.bytes();
  // The size test comes first: it keeps the comparison inside the buffer and the subtractions
  // below from wrapping. Exactly 8 bytes are a signature and a checksum with no messages.
  if (bytes.size() < 8 || std::memcmp(bytes.data(), "OCHK", 4) != 0) {
    return std::unexpected(Hdf5Error::of(Kind::InvalidObjectHeaderSignature));
  }
  const std::size_t covered = bytes.size() - 4;
  VELMOR_TRY(stored, ByteCursor(bytes, covered).read_u32());
  VELMOR_TRY_VOID(verify_lookup3(bytes.first(covered), stored));
  // For a block of 100 bytes the checksum covers 96, and the messages are the 92 bytes after the
  // signature.
  return decoder.decode_v2(bytes.subspan(4, covered - 4), creation_order);
}

}  // namespace

std::expected<ObjectHeader, Hdf5Error> parse_object_header(const Storage& storage, std::uint64_t address,
                                                           std::uint8_t size_of_offsets, std::uint8_t size_of_lengths) {
  const std::uint64_t total = storage.len();
  // An address past the end gives 0, since total - address would wrap. With 1000 bytes of storage
  // and address 980, 20 bytes are read.
  const std::uint64_t first = address <= total ? std::min<std::uint64_t>(64, total - address) : 0;
  VELMOR_TRY(head, read_range(storage, address, first));
  // Five bytes hold the signature and the version, and make the 4-byte comparison below valid.
  if (head.length() < 5) return std::unexpected(Hdf5Error::unexpected_eof(address, 5, head.length()));

  ParsedHeader parsed;
  std::vector<Block> pending;
  BlockDecoder decoder(size_of_offsets, size_of_lengths, parsed.header.messages, pending);
  if (std::memcmp(head.bytes().data(), "OHDR", 4) == 0) {
    VELMOR_TRY_VOID(parse_v2(storage, address, head.bytes(), decoder, parsed));
  } else {
    VELMOR_TRY_VOID(parse_v1(storage, address, decoder, parsed));
  }

  // Blocks of one header never share bytes, so a block that overlaps one already read is a
  // damaged chain (a cycle at the simplest).
  DisjointRanges ranges;
  // The first block is registered before any continuation, so a continuation that points back into
  // it is refused.
  VELMOR_TRY_VOID(add_block(ranges, address, parsed.chunk0_length));
  // Pending blocks form a stack: the most recently found continuation is read first.
  std::size_t blocks = 0;
  while (!pending.empty()) {
    // Copied, because pop_back ends the element's life and decoding may push new blocks. If the
    // first block queues A and then B, B is read first, and anything B queues is read before A.
    const Block block = pending.back();
    pending.pop_back();
    if (++blocks > kMaxContinuationBlocks) {
      return std::unexpected(Hdf5Error::invalid_data(
          fmt::format("object header has more than {} continuation blocks", kMaxContinuationBlocks)));
    }
    VELMOR_TRY(buffer, read_range(storage, block.address, block.length));
    // Done before decoding, so a block met a second time fails without adding its messages again.
    VELMOR_TRY_VOID(add_block(ranges, block.address, block.length));
    if (parsed.header.version == 1) {
      VELMOR_TRY_VOID(decoder.decode_v1(buffer.bytes()));
    } else {
      VELMOR_TRY_VOID(read_continuation_v2(buffer, decoder, parsed.creation_order));
    }
  }
  // The move is explicit because header is a member of a local object, which a plain return would
  // copy.
  return std::move(parsed.header);
}

std::expected<std::vector<HeaderMessage>, Hdf5Error> resolve_shared_messages(std::vector<HeaderMessage> messages,
                                                                             const Storage& storage,
                                                                             std::uint8_t size_of_offsets,
                                                                             std::uint8_t size_of_lengths) {
  std::vector<HeaderMessage> out;
  out.reserve(messages.size());
  for (auto& message : messages) {
    // Points into message, so it may be used only until message is moved.
    const auto* shared = message.get_if<SharedMessage>();
    if (!shared) {
      out.push_back(std::move(message));
      continue;
    }
    const auto* in_header = std::get_if<SharedMessage::ObjectHeaderAddress>(&shared->value);
    if (!in_header) {
      return std::unexpected(
          Hdf5Error::other("SOHM table lookup not yet supported \u2014 file uses shared object header messages"));
    }
    // Parsed afresh for each shared message, even when several point to the same header. A failure
    // does not end the loop.
    auto target = parse_object_header(storage, in_header->address, size_of_offsets, size_of_lengths);
    if (!target) {  // kept for a later retry
      out.push_back(std::move(message));
      continue;
    }
    // The committed object's own message of this type; a committed datatype's header also
    // holds attributes and times, which must not stand in for its datatype.
    auto found = std::find_if(target->messages.begin(), target->messages.end(), [&](const HeaderMessage& m) {
      // A shared entry is never accepted as the replacement, so references are followed one step
      // only and two headers that refer to each other cannot cause a loop.
      return m.type == message.type && !m.get_if<NilMessage>() && !m.get_if<SharedMessage>() &&
             !m.get_if<ContinuationMessage>();
    });
    // Without a match nothing is appended, so the result can be shorter than the input; the
    // remaining messages keep their order.
    if (found != target->messages.end()) out.push_back(std::move(*found));
  }
  return out;
}

}  // namespace velmor::hdf5
