#pragma once
// The one error type of the HDF5 reader: a kind, its payload and its fixed display text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "velmor/core/storage.hpp"

namespace velmor::hdf5 {

// The operating-system failure (or short read) kept as the cause of Hdf5Error::Io.
using core::OsError;

class Hdf5Error {
 public:
  // The order is part of the interface (callers match on it and debug output names it).
  enum class Kind : std::uint8_t {
    Io,
    InvalidMagic,
    UnsupportedSuperblockVersion,
    UnsupportedObjectHeaderVersion,
    UnsupportedBTreeVersion,
    UnsupportedSymbolTableNodeVersion,
    UnsupportedLocalHeapVersion,
    UnsupportedGlobalHeapVersion,
    UnsupportedFractalHeapVersion,
    UnsupportedDataspaceVersion,
    UnsupportedDatatypeClass,
    UnsupportedLayoutClass,
    UnsupportedLayoutVersion,
    UnsupportedFilterPipelineVersion,
    UnsupportedFillValueVersion,
    UnsupportedLinkVersion,
    UnsupportedLinkType,
    UnsupportedAttributeVersion,
    UnsupportedBTreeV2RecordType,
    UnsupportedChunkIndexType,
    UnsupportedOffsetSize,
    UnsupportedLengthSize,
    InvalidBTreeSignature,
    InvalidSymbolTableNodeSignature,
    InvalidLocalHeapSignature,
    InvalidGlobalHeapSignature,
    InvalidFractalHeapSignature,
    InvalidObjectHeaderSignature,
    InvalidBTreeV2Signature,
    InvalidFixedArraySignature,
    InvalidExtensibleArraySignature,
    ChecksumMismatch,
    UnexpectedEof,
    OffsetOutOfBounds,
    GroupNotFound,
    DatasetNotFound,
    AttributeNotFound,
    TypeMismatch,
    UnsupportedFilter,
    DecompressionError,
    FilterError,
    InvalidData,
    SliceOutOfBounds,
    UndefinedAddress,
    Other,
    Context,
  };
  static constexpr int kKindCount = 46;

  static Hdf5Error io(OsError error);
  // Variants without payload: InvalidMagic, the Invalid*Signature kinds without context,
  // UndefinedAddress. Any other kind is a programming error (std::logic_error).
  static Hdf5Error of(Kind kind);
  // Variants whose payload is one unsigned byte (versions, classes, types, sizes).
  static Hdf5Error of(Kind kind, std::uint8_t value);
  // Variants whose payload is one text (not-found names, filter texts, InvalidData, Other,
  // and the structure named by the B-tree v2 / fixed array / extensible array signatures).
  static Hdf5Error of(Kind kind, std::string text);

  static Hdf5Error invalid_magic() { return of(Kind::InvalidMagic); }
  static Hdf5Error checksum_mismatch(std::uint32_t expected, std::uint32_t actual);
  static Hdf5Error unexpected_eof(std::uint64_t offset, std::uint64_t needed, std::uint64_t available);
  static Hdf5Error offset_out_of_bounds(std::uint64_t offset);
  static Hdf5Error type_mismatch(std::string expected, std::string actual);
  static Hdf5Error slice_out_of_bounds(std::uint64_t dim, std::uint64_t index, std::uint64_t size);
  static Hdf5Error invalid_data(std::string text) { return of(Kind::InvalidData, std::move(text)); }
  static Hdf5Error filter_error(std::string text) { return of(Kind::FilterError, std::move(text)); }
  static Hdf5Error other(std::string text) { return of(Kind::Other, std::move(text)); }
  static Hdf5Error context(std::string path, Hdf5Error source);

  Kind kind() const { return kind_; }
  // The display text, built once when the error is made.
  const std::string& message() const { return message_; }
  // Variant and field names with their values, e.g. ChecksumMismatch { expected: 1, actual: 2 }.
  std::string debug() const;

  // Payload accessors; each returns a zero/empty value for kinds that do not carry it.
  std::uint8_t number() const;                 // the unsigned-byte payload
  std::uint64_t offset() const { return a_; }  // UnexpectedEof, OffsetOutOfBounds
  std::uint64_t needed() const { return b_; }
  std::uint64_t available() const { return c_; }
  std::uint32_t expected_checksum() const { return static_cast<std::uint32_t>(a_); }
  std::uint32_t actual_checksum() const { return static_cast<std::uint32_t>(b_); }
  std::uint64_t dim() const { return a_; }  // SliceOutOfBounds
  std::uint64_t index() const { return b_; }
  std::uint64_t size() const { return c_; }
  // The text payload; the signature context; TypeMismatch's expected side; Context's path.
  const std::string& text() const { return text_; }
  const std::string& actual_type() const { return text2_; }  // TypeMismatch
  // The underlying cause: the I/O error of Io, the wrapped error of Context.
  const OsError* io_error() const { return io_ ? &*io_ : nullptr; }
  const Hdf5Error* source() const { return source_.get(); }

  bool operator==(const Hdf5Error& o) const;

 private:
  explicit Hdf5Error(Kind kind) : kind_(kind) {}
  static Hdf5Error numbers(Kind kind, std::uint64_t a, std::uint64_t b, std::uint64_t c);
  void build_message();

  Kind kind_;
  std::uint64_t a_ = 0, b_ = 0, c_ = 0;
  std::string text_, text2_;
  std::optional<OsError> io_;
  // Errors are immutable, so sharing the wrapped error is the same as owning a copy.
  std::shared_ptr<const Hdf5Error> source_;
  std::string message_;
};

// The variant name as written in debug text, e.g. "UnexpectedEof".
const char* hdf5_error_kind_name(Hdf5Error::Kind kind);
inline const std::string& fmt_hdf5_error(const Hdf5Error& e) { return e.message(); }
inline std::string fmt_hdf5_error_debug(const Hdf5Error& e) { return e.debug(); }

}  // namespace velmor::hdf5
