#pragma once
// Object headers (versions 1 and 2): the message list of a group, dataset or named datatype,
// gathered from its first block and every continuation block.
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/messages/header_messages.hpp"
#include "velmor/hdf5/storage.hpp"

namespace velmor::hdf5 {

struct ObjectHeader {
  std::vector<HeaderMessage> messages;             // chunk 0 first, then each continuation block as read
  std::optional<std::uint32_t> modification_time;  // version 2 headers that store times
  std::uint32_t reference_count = 0;               // version 1 only
  std::uint8_t version = 0;
  bool operator==(const ObjectHeader&) const = default;
};

// Continuation blocks of one header, chunk 0 not counted, beyond which a header is refused.
// Blocks must also not overlap each other or chunk 0, so a chain that leads back to a block
// already read fails instead of looping.
inline constexpr std::size_t kMaxContinuationBlocks = 65536;

// Reads the header at `address` (a file address: `storage` starts at the superblock). Shared
// messages are left as SharedMessage entries.
std::expected<ObjectHeader, Hdf5Error> parse_object_header(const Storage& storage, std::uint64_t address,
                                                           std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);

// Replaces each shared message kept in another object header by that header's message of the
// same type (dropped when it has none; left as it is when that header cannot be read). A
// message kept in the shared message heap fails the whole list with Other.
std::expected<std::vector<HeaderMessage>, Hdf5Error> resolve_shared_messages(std::vector<HeaderMessage> messages,
                                                                             const Storage& storage,
                                                                             std::uint8_t size_of_offsets,
                                                                             std::uint8_t size_of_lengths);

}  // namespace velmor::hdf5
