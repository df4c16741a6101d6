#pragma once
// The links and attributes an object keeps outside its object header: the links of an
// old-style group in a symbol table (a version 1 B-tree of symbol table nodes, names in a local
// heap), and the dense links and dense attributes of new-style objects (messages in a fractal
// heap, indexed by a version 2 B-tree).
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmor/hdf5/error.hpp"
#include "velmor/hdf5/messages/header_messages.hpp"
#include "velmor/hdf5/storage.hpp"

namespace velmor::hdf5 {

class HugeObjectIndexes;

// Huge heap objects are searched through `indexes` when given (those of the open file), so the
// nodes of a heap's huge-object B-tree are read and checked once per open, not once per listing.

// The links of a symbol table in B-tree key order (link-name order): hard links, and soft links
// (entries of cache type 2) with their target paths.
std::expected<std::vector<LinkMessage>, Hdf5Error> symbol_table_links(const Storage& storage,
                                                                      const SymbolTableMessage& table,
                                                                      std::uint8_t size_of_offsets,
                                                                      std::uint8_t size_of_lengths);

// The dense links of a group in the order of its name index (ascending name hash); none when
// the heap address is undefined. Any failure of the heap, the index or a message fails the
// listing. A heap object that many records name is read and decoded once; the bytes read of
// the file and the copies of links named again may not pass four times the file's size.
std::expected<std::vector<LinkMessage>, Hdf5Error> dense_links(const Storage& storage, const LinkInfo& info,
                                                               std::uint8_t size_of_offsets,
                                                               std::uint8_t size_of_lengths,
                                                               HugeObjectIndexes* indexes = nullptr);

// The links of a group as stored, whatever the form: the symbol table's (of the last symbol
// table message) when the header has one, else the compact link messages in header order
// followed by the dense links of the last link info message. Soft and external links are
// returned as they are, unresolved.
std::expected<std::vector<LinkMessage>, Hdf5Error> stored_links(std::span<const HeaderMessage> messages,
                                                                const Storage& storage, std::uint8_t size_of_offsets,
                                                                std::uint8_t size_of_lengths,
                                                                HugeObjectIndexes* indexes = nullptr);

// The attribute messages of one object header: the compact ones in header order, then the
// dense ones of the last attribute info message in index order (the name index, else the
// creation-order index when the name index cannot be read). Fails when the dense attributes'
// fractal heap cannot be opened, and when the bytes read for the dense attributes, whether
// they decode or not, what filtered objects inflate to and the copies of attributes named
// again together pass four times the file's bytes (records naming one heap object again and
// again: each object is read and decoded once, and every further record copies it; a filtered
// object that claims more than is left is refused before it inflates); a damaged index leaves
// the dense attributes out, and a damaged heap object or attribute message leaves that
// attribute out.
std::expected<std::vector<AttributeMessage>, Hdf5Error> collect_attribute_messages(
    std::span<const HeaderMessage> messages, const Storage& storage, std::uint8_t size_of_offsets,
    std::uint8_t size_of_lengths, HugeObjectIndexes* huge_indexes = nullptr);

}  // namespace velmor::hdf5
