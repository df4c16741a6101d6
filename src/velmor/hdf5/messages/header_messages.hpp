#pragma once
// Header messages: the typed records of an object header's message list, and the decoders of
// their bodies.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/io.hpp"
#include "velmor/hdf5/messages/datatype.hpp"
#include "velmor/hdf5/messages/layout.hpp"
#include "velmor/hdf5/messages/link.hpp"

namespace velmor::hdf5 {

enum class DataspaceKind : std::uint8_t { Null = 0, Scalar = 1, Simple = 2 };

struct Dataspace {
  std::vector<std::uint64_t> dims;  // slowest-varying first
  // Present when the message stores maximum sizes; an unlimited dimension keeps the all-ones
  // value as stored.
  std::optional<std::vector<std::uint64_t>> max_dims;
  DataspaceKind kind = DataspaceKind::Scalar;
  std::uint8_t rank = 0;  // as stored
  bool operator==(const Dataspace&) const = default;
};

struct DatatypeMessage {
  Datatype datatype;
  std::uint32_t declared_size = 0;
  bool operator==(const DatatypeMessage&) const = default;
};

struct FillValue {
  std::optional<std::vector<std::uint8_t>> value;  // in the dataset's type and byte order
  bool defined = false;
  std::uint8_t fill_time = 0;  // 0 on allocation, 1 never, 2 if set by the user
  bool operator==(const FillValue&) const = default;
};

struct ExternalFileSlot {
  std::uint64_t name_offset = 0;  // in the local heap of the list
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;
  bool operator==(const ExternalFileSlot&) const = default;
};

// Recorded only: the dataset reads never open external files.
struct ExternalFileList {
  std::uint64_t heap_address = 0;
  std::vector<ExternalFileSlot> slots;
  bool operator==(const ExternalFileList&) const = default;
};

struct Filter {
  std::uint16_t id = 0;
  std::optional<std::string> name;
  std::vector<std::uint32_t> client_data;
  bool operator==(const Filter&) const = default;
};

// The filters in the order the writer applied them.
struct FilterPipeline {
  std::vector<Filter> filters;
  bool operator==(const FilterPipeline&) const = default;
};

struct AttributeMessage {
  std::string name;
  Datatype datatype;
  Dataspace dataspace;
  std::vector<std::uint8_t> data;  // the stored value exactly as in the file
  bool operator==(const AttributeMessage&) const = default;
};

struct Comment {
  std::string text;
  bool operator==(const Comment&) const = default;
};
struct ModificationTime {
  std::uint32_t seconds = 0;  // since 1970-01-01 00:00 UTC; 0 for the old form
  bool operator==(const ModificationTime&) const = default;
};
struct SymbolTableMessage {
  std::uint64_t btree_address = 0;
  std::uint64_t local_heap_address = 0;
  bool operator==(const SymbolTableMessage&) const = default;
};
struct BTreeKValues {
  std::uint16_t indexed_storage_k = 0;
  bool operator==(const BTreeKValues&) const = default;
};
struct ReferenceCount {
  std::uint32_t count = 0;
  bool operator==(const ReferenceCount&) const = default;
};
struct UnknownMessage {
  std::uint16_t message_type = 0;
  std::vector<std::uint8_t> data;
  bool operator==(const UnknownMessage&) const = default;
};

namespace message_detail {
struct ObjectHeaderAddress {
  std::uint64_t address = 0;
  bool operator==(const ObjectHeaderAddress&) const = default;
};
struct HeapId {
  std::array<std::uint8_t, 8> id{};
  bool operator==(const HeapId&) const = default;
};
}  // namespace message_detail

// The body of a message stored with the shared flag: where the message itself lives.
struct SharedMessage {
  using ObjectHeaderAddress = message_detail::ObjectHeaderAddress;
  using HeapId = message_detail::HeapId;
  std::variant<ObjectHeaderAddress, HeapId> value;
  bool operator==(const SharedMessage&) const = default;
};

// Entries the object header reader makes itself.
struct NilMessage {
  bool operator==(const NilMessage&) const = default;
};
struct ContinuationMessage {
  std::uint64_t address = 0;
  std::uint64_t length = 0;
  bool operator==(const ContinuationMessage&) const = default;
};

// One entry of an object header's message list: the stored message type and its record.
struct HeaderMessage {
  using Variant =
      std::variant<NilMessage, SharedMessage, ContinuationMessage, Dataspace, LinkInfo, DatatypeMessage, FillValue,
                   LinkMessage, ExternalFileList, DataLayout, GroupInfo, FilterPipeline, AttributeMessage, Comment,
                   ModificationTime, SymbolTableMessage, BTreeKValues, AttributeInfo, ReferenceCount, UnknownMessage>;
  std::uint16_t type = 0;
  Variant value;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const HeaderMessage&) const = default;
};

// Every decoder ends at the body end. Addresses are read with the size of offsets, lengths
// with the size of lengths.
std::expected<HeaderMessage, Hdf5Error> decode_header_message(std::uint16_t message_type, std::uint64_t body_length,
                                                              ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                              std::uint8_t size_of_lengths);
std::expected<SharedMessage, Hdf5Error> decode_shared_message(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                              std::uint64_t body_length);
std::expected<Dataspace, Hdf5Error> decode_dataspace(ByteCursor& cursor, std::uint8_t size_of_lengths,
                                                     std::uint64_t body_length);
std::expected<FillValue, Hdf5Error> decode_fill_value(ByteCursor& cursor, std::uint64_t body_length);
std::expected<std::vector<Filter>, Hdf5Error> decode_filter_pipeline(ByteCursor& cursor, std::uint64_t body_length);
// A shared datatype or dataspace (a reference to a committed datatype) is refused in every
// version that can flag one.
std::expected<AttributeMessage, Hdf5Error> decode_attribute_message(ByteCursor& cursor, std::uint8_t size_of_lengths,
                                                                    std::uint64_t body_length);
std::expected<ExternalFileList, Hdf5Error> decode_external_file_list(ByteCursor& cursor, std::uint8_t size_of_offsets,
                                                                     std::uint8_t size_of_lengths,
                                                                     std::uint64_t body_length);
std::expected<std::uint32_t, Hdf5Error> decode_modification_time(ByteCursor& cursor, std::uint64_t body_length);
std::expected<std::uint16_t, Hdf5Error> decode_btree_k_values(ByteCursor& cursor, std::uint64_t body_length);

// The number of elements a dataspace describes: the product of its dimensions, else 1 for a
// scalar and 0 for a null dataspace. InvalidData when the product passes 64 bits.
std::expected<std::uint64_t, Hdf5Error> dataspace_element_count(const Dataspace& dataspace);

}  // namespace velmor::hdf5
