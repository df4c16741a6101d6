#pragma once
// The HDF5 reader reads through core's byte sources. A failed read becomes the reader's own
// error of the same kind and values: UnexpectedEof, OffsetOutOfBounds or Io.
#include <cstdint>
#include <expected>

#include "velmor/core/storage.hpp"
#include "velmor/hdf5/error.hpp"

namespace velmor::hdf5 {

using core::BytesStorage;
using core::FileStorage;
using core::MmapStorage;
using core::OffsetStorage;
using core::Storage;
using core::storage_from_base;
using core::StorageBuffer;

Hdf5Error storage_error(const core::StorageError& error);

// `storage.read_range(offset, length)` with its failure as the reader's error.
std::expected<StorageBuffer, Hdf5Error> read_range(const Storage& storage, std::uint64_t offset, std::uint64_t length);

}  // namespace velmor::hdf5
