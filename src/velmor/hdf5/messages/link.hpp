#pragma once
// Link, link info, attribute info and group info messages: the compact links of a group, and
// where the dense links and attributes of an object are indexed.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/io.hpp"

namespace velmor::hdf5 {

struct HardLinkTarget {
  std::uint64_t address = 0;  // the target's object header
  bool operator==(const HardLinkTarget&) const = default;
};
struct SoftLinkTarget {
  std::string path;  // absolute when it begins with "/", else relative to the link's group
  bool operator==(const SoftLinkTarget&) const = default;
};
struct ExternalLinkTarget {
  std::string file_name;
  std::string object_path;
  bool operator==(const ExternalLinkTarget&) const = default;
};
using LinkTarget = std::variant<HardLinkTarget, SoftLinkTarget, ExternalLinkTarget>;

struct LinkMessage {
  std::optional<std::uint64_t> creation_order;
  std::string name;
  LinkTarget target;
  bool operator==(const LinkMessage&) const = default;
};

// Addresses are kept as stored: the undefined address is not turned into an absent value.
struct LinkInfo {
  std::optional<std::uint64_t> max_creation_index;
  std::uint64_t fractal_heap_address = 0;
  std::uint64_t name_index_address = 0;  // version 2 B-tree of the links by name
  std::optional<std::uint64_t> creation_order_index_address;
  bool creation_order_tracked = false;
  bool creation_order_indexed = false;
  bool operator==(const LinkInfo&) const = default;
};

// The same layout as LinkInfo, with a 2-byte maximum creation index; its B-trees index
// attributes.
struct AttributeInfo {
  std::optional<std::uint16_t> max_creation_index;
  std::uint64_t fractal_heap_address = 0;
  std::uint64_t name_index_address = 0;
  std::optional<std::uint64_t> creation_order_index_address;
  bool creation_order_tracked = false;
  bool creation_order_indexed = false;
  bool operator==(const AttributeInfo&) const = default;
};

struct GroupInfo {
  std::optional<std::uint16_t> max_compact;
  std::optional<std::uint16_t> min_dense;
  std::optional<std::uint16_t> estimated_entries;
  std::optional<std::uint16_t> estimated_name_length;
  bool operator==(const GroupInfo&) const = default;
};

// Each decoder ends at the body end (see detail::finish_body).
std::expected<LinkMessage, Hdf5Error> decode_link_message(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                          std::uint64_t body_length);
std::expected<LinkInfo, Hdf5Error> decode_link_info(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                    std::uint64_t body_length);
std::expected<AttributeInfo, Hdf5Error> decode_attribute_info(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                              std::uint64_t body_length);
std::expected<GroupInfo, Hdf5Error> decode_group_info(ByteCursor& cursor, std::uint64_t body_length);

}  // namespace velmor::hdf5
