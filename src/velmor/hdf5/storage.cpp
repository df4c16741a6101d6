/*
 * Forwards range reads to a core storage and converts a failure into the reader's own error type,
 * so decoders can propagate it unchanged.
 */
#include "velmor/hdf5/storage.hpp"

namespace velmor::hdf5 {

Hdf5Error storage_error(const core::StorageError& error) {
  using Kind = core::StorageError::Kind;
  switch (error.kind()) {
    case Kind::Io:
      // The pointer is dereferenced unchecked: an Io error must carry its cause.
      return Hdf5Error::io(*error.io_error());
    case Kind::OffsetOutOfBounds:
      return Hdf5Error::offset_out_of_bounds(error.offset());
    case Kind::UnexpectedEof:
      // Leaves the switch for the shared return, which gives every path a value.
      break;
  }
  return Hdf5Error::unexpected_eof(error.offset(), error.needed(), error.available());
}

std::expected<StorageBuffer, Hdf5Error> read_range(const Storage& storage, std::uint64_t offset, std::uint64_t length) {
  auto range = storage.read_range(offset, length);
  if (!range) return std::unexpected(storage_error(range.error()));
  return std::move(*range);
}

}  // namespace velmor::hdf5
