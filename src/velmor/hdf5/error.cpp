/*
 * Builds the reader's error values and renders them as display text and as debug text. One table,
 * looked up by kind, gives each variant's name, text prefix and payload shape; the factories check
 * or fill the payload, then have the display text built from it at once. Debug text is assembled
 * from the same payload on each call. The text must be built last, because it reads fields that
 * the factories set after construction.
 */
#include "velmor/hdf5/error.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "velmor/core/debug_text.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;

// What payload a kind carries. None, Byte and Text are rendered by one shared rule each, while
// Special kinds need their own case in both build_message and debug.
enum class Shape : std::uint8_t { None, Byte, Text, Special };

// One row of the table below. Rows are found by position alone, so a kind added, removed or moved
// in the enum needs the same change here, or errors take a neighbour's name and text.
struct KindInfo {
  const char* name;
  Shape shape;
  // For Special kinds only Io uses this; the others format their whole text in build_message and
  // leave it empty.
  const char* prefix;  // display text before the payload
};

// Indexed by Kind; the display text of each variant is its prefix followed by the payload.
constexpr KindInfo kInfo[Hdf5Error::kKindCount] = {
    {"Io", Shape::Special, "I/O error: "},
    {"InvalidMagic", Shape::None, "invalid HDF5 magic bytes"},
    {"UnsupportedSuperblockVersion", Shape::Byte, "unsupported superblock version "},
    {"UnsupportedObjectHeaderVersion", Shape::Byte, "unsupported object header version "},
    {"UnsupportedBTreeVersion", Shape::Byte, "unsupported B-tree version "},
    {"UnsupportedSymbolTableNodeVersion", Shape::Byte, "unsupported symbol table node version "},
    {"UnsupportedLocalHeapVersion", Shape::Byte, "unsupported local heap version "},
    {"UnsupportedGlobalHeapVersion", Shape::Byte, "unsupported global heap version "},
    {"UnsupportedFractalHeapVersion", Shape::Byte, "unsupported fractal heap version "},
    {"UnsupportedDataspaceVersion", Shape::Byte, "unsupported dataspace version "},
    {"UnsupportedDatatypeClass", Shape::Byte, "unsupported datatype class "},
    {"UnsupportedLayoutClass", Shape::Byte, "unsupported layout class "},
    {"UnsupportedLayoutVersion", Shape::Byte, "unsupported layout version "},
    {"UnsupportedFilterPipelineVersion", Shape::Byte, "unsupported filter pipeline version "},
    {"UnsupportedFillValueVersion", Shape::Byte, "unsupported fill value version "},
    {"UnsupportedLinkVersion", Shape::Byte, "unsupported link message version "},
    {"UnsupportedLinkType", Shape::Byte, "unsupported link type "},
    {"UnsupportedAttributeVersion", Shape::Byte, "unsupported attribute message version "},
    {"UnsupportedBTreeV2RecordType", Shape::Byte, "unsupported B-tree v2 record type "},
    {"UnsupportedChunkIndexType", Shape::Byte, "unsupported chunk indexing type "},
    {"UnsupportedOffsetSize", Shape::Byte, "unsupported size of offsets: "},
    {"UnsupportedLengthSize", Shape::Byte, "unsupported size of lengths: "},
    {"InvalidBTreeSignature", Shape::None, "invalid B-tree signature"},
    {"InvalidSymbolTableNodeSignature", Shape::None, "invalid symbol table node signature"},
    {"InvalidLocalHeapSignature", Shape::None, "invalid local heap signature"},
    {"InvalidGlobalHeapSignature", Shape::None, "invalid global heap signature"},
    {"InvalidFractalHeapSignature", Shape::None, "invalid fractal heap signature"},
    {"InvalidObjectHeaderSignature", Shape::None, "invalid object header signature"},
    {"InvalidBTreeV2Signature", Shape::Text, "invalid B-tree v2 signature: "},
    {"InvalidFixedArraySignature", Shape::Text, "invalid fixed array signature: "},
    {"InvalidExtensibleArraySignature", Shape::Text, "invalid extensible array signature: "},
    {"ChecksumMismatch", Shape::Special, ""},
    {"UnexpectedEof", Shape::Special, ""},
    {"OffsetOutOfBounds", Shape::Special, ""},
    {"GroupNotFound", Shape::Text, "group not found: "},
    {"DatasetNotFound", Shape::Text, "dataset not found: "},
    {"AttributeNotFound", Shape::Text, "attribute not found: "},
    {"TypeMismatch", Shape::Special, ""},
    {"UnsupportedFilter", Shape::Text, "unsupported filter: "},
    {"DecompressionError", Shape::Text, "decompression error: "},
    {"FilterError", Shape::Text, "filter pipeline error: "},
    {"InvalidData", Shape::Text, "invalid data: "},
    {"SliceOutOfBounds", Shape::Special, ""},
    {"UndefinedAddress", Shape::None, "undefined address (0xFFFFFFFFFFFFFFFF)"},
    {"Other", Shape::Text, ""},
    {"Context", Shape::Special, ""},
};

// No bounds check: the kind must be a declared enumerator, since its numeric value is the table
// index.
const KindInfo& info(Kind kind) { return kInfo[static_cast<int>(kind)]; }

// These kinds are Text in shape and share the plain display rule, but their debug text names the
// payload as a field called context instead of writing a bare tuple.
bool has_named_context(Kind kind) {
  return kind == Kind::InvalidBTreeV2Signature || kind == Kind::InvalidFixedArraySignature ||
         kind == Kind::InvalidExtensibleArraySignature;
}

// Guards the public of() overloads before anything is built. Without it, of(Kind::Io) would reach
// build_message with an empty io_ and dereference it. A mismatch is a caller's bug, hence an
// exception and not an error value.
void require_shape(Kind kind, Shape shape) {
  if (info(kind).shape != shape) {
    throw std::logic_error(fmt::format("Hdf5Error::{} built with the wrong payload", info(kind).name));
  }
}

}  // namespace

Hdf5Error Hdf5Error::io(OsError error) {
  Hdf5Error e(Kind::Io);
  // Must be set before build_message, which dereferences io_ for this kind.
  e.io_ = std::move(error);
  e.build_message();
  return e;
}

Hdf5Error Hdf5Error::of(Kind kind) {
  require_shape(kind, Shape::None);
  Hdf5Error e(kind);
  e.build_message();
  return e;
}

Hdf5Error Hdf5Error::of(Kind kind, std::uint8_t value) {
  require_shape(kind, Shape::Byte);
  Hdf5Error e(kind);
  // Widened into the shared 64-bit slot; number() narrows it back without loss.
  e.a_ = value;
  e.build_message();
  return e;
}

Hdf5Error Hdf5Error::of(Kind kind, std::string text) {
  require_shape(kind, Shape::Text);
  Hdf5Error e(kind);
  e.text_ = std::move(text);
  e.build_message();
  return e;
}

// Shared by the factories with numeric payloads. It checks no shape, so it relies on them to pass
// a matching kind. The meaning of a, b and c depends on the kind, and unused slots are passed as
// zero so that equality still works.
Hdf5Error Hdf5Error::numbers(Kind kind, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  Hdf5Error e(kind);
  e.a_ = a;
  e.b_ = b;
  e.c_ = c;
  e.build_message();
  return e;
}

Hdf5Error Hdf5Error::checksum_mismatch(std::uint32_t expected, std::uint32_t actual) {
  return numbers(Kind::ChecksumMismatch, expected, actual, 0);
}

Hdf5Error Hdf5Error::unexpected_eof(std::uint64_t offset, std::uint64_t needed, std::uint64_t available) {
  return numbers(Kind::UnexpectedEof, offset, needed, available);
}

Hdf5Error Hdf5Error::offset_out_of_bounds(std::uint64_t offset) {
  return numbers(Kind::OffsetOutOfBounds, offset, 0, 0);
}

Hdf5Error Hdf5Error::type_mismatch(std::string expected, std::string actual) {
  Hdf5Error e(Kind::TypeMismatch);
  e.text_ = std::move(expected);
  e.text2_ = std::move(actual);
  e.build_message();
  return e;
}

Hdf5Error Hdf5Error::slice_out_of_bounds(std::uint64_t dim, std::uint64_t index, std::uint64_t size) {
  return numbers(Kind::SliceOutOfBounds, dim, index, size);
}

// Wraps an error with the path where it arose. Wrapping can be repeated, and each layer puts its
// path in front: path "a" around path "b" around InvalidMagic reads "a: b: invalid HDF5 magic
// bytes".
Hdf5Error Hdf5Error::context(std::string path, Hdf5Error source) {
  Hdf5Error e(Kind::Context);
  e.text_ = std::move(path);
  // Set before build_message, which reads the wrapped error's finished text.
  e.source_ = std::make_shared<const Hdf5Error>(std::move(source));
  e.build_message();
  return e;
}

// The shape test matters because a_ also holds offsets and checksums: an OffsetOutOfBounds at 300
// would otherwise come back as 44 after narrowing.
std::uint8_t Hdf5Error::number() const { return info(kind_).shape == Shape::Byte ? static_cast<std::uint8_t>(a_) : 0; }

// The first switch finishes the kinds that follow a shared rule; only Special kinds go on to the
// second, which picks the format by kind.
void Hdf5Error::build_message() {
  const KindInfo& ki = info(kind_);
  switch (ki.shape) {
    case Shape::None:
      message_ = ki.prefix;
      return;
    case Shape::Byte:
      message_ = fmt::format("{}{}", ki.prefix, a_);
      return;
    case Shape::Text:
      message_ = ki.prefix + text_;
      return;
    case Shape::Special:
      break;
  }
  switch (kind_) {
    case Kind::Io:
      message_ = ki.prefix + io_->message();
      break;
    case Kind::ChecksumMismatch:
      // The width of 10 counts the 0x, so checksums show eight digits: 1 becomes 0x00000001.
      message_ = fmt::format("checksum mismatch: expected {:#010x}, got {:#010x}", a_, b_);
      break;
    case Kind::UnexpectedEof:
      message_ = fmt::format("unexpected end of data at offset {} (need {} bytes, have {})", a_, b_, c_);
      break;
    case Kind::OffsetOutOfBounds:
      // Hexadecimal here but decimal in debug(): offset 255 reads 0xff in the display text and 255
      // in the debug text.
      message_ = fmt::format("offset {:#x} is out of bounds", a_);
      break;
    case Kind::TypeMismatch:
      message_ = fmt::format("type mismatch: expected {}, got {}", text_, text2_);
      break;
    case Kind::SliceOutOfBounds:
      message_ = fmt::format("slice out of bounds: dimension {}, index {}, size {}", a_, b_, c_);
      break;
    case Kind::Context:
      // The wrapped message already holds any deeper paths, so one level of joining is enough.
      message_ = text_ + ": " + source_->message();
      break;
    // Every Special kind in the table has a case above; one added without a case would end up with
    // an empty message.
    default:
      break;
  }
}

// Follows the same two steps as build_message, shared shapes first and then the Special kinds, but
// works from the payload and not from message_, so prefixes never appear in it.
std::string Hdf5Error::debug() const {
  using core::debug_quote;
  using core::DebugStruct;
  const KindInfo& ki = info(kind_);
  switch (ki.shape) {
    case Shape::None:
      return ki.name;
    case Shape::Byte:
      return core::debug_tuple(ki.name, std::to_string(a_), false);
    case Shape::Text:
      // Gives a named field for the three signature kinds, and a one-element tuple for the other
      // Text kinds.
      if (has_named_context(kind_)) return DebugStruct(ki.name, false).field("context", debug_quote(text_)).finish();
      return core::debug_tuple(ki.name, debug_quote(text_), false);
    case Shape::Special:
      break;
  }
  DebugStruct s(ki.name, false);
  switch (kind_) {
    case Kind::Io:
      return core::debug_tuple(ki.name, io_->debug(), false);
    case Kind::ChecksumMismatch:
      return s.field("expected", std::to_string(a_)).field("actual", std::to_string(b_)).finish();
    case Kind::UnexpectedEof:
      return s.field("offset", std::to_string(a_))
          .field("needed", std::to_string(b_))
          .field("available", std::to_string(c_))
          .finish();
    case Kind::OffsetOutOfBounds:
      return core::debug_tuple(ki.name, std::to_string(a_), false);
    case Kind::TypeMismatch:
      return s.field("expected", debug_quote(text_)).field("actual", debug_quote(text2_)).finish();
    case Kind::SliceOutOfBounds:
      return s.field("dim", std::to_string(a_))
          .field("index", std::to_string(b_))
          .field("size", std::to_string(c_))
          .finish();
    case Kind::Context:
      // Recurses through the chain of wrapped errors, so the nested debug text shows each layer
      // down to the innermost cause.
      return s.field("path", debug_quote(text_)).field("source", source_->debug()).finish();
    default:
      return ki.name;
  }
}

// Compares the kind and the whole payload. message_ is left out because it is derived from those
// fields.
bool Hdf5Error::operator==(const Hdf5Error& o) const {
  if (kind_ != o.kind_ || a_ != o.a_ || b_ != o.b_ || c_ != o.c_ || text_ != o.text_ || text2_ != o.text2_ ||
      io_ != o.io_) {
    return false;
  }
  // When either side has no source, they are equal only if both have none; this also keeps the
  // next line from dereferencing null.
  if (!source_ || !o.source_) return source_ == o.source_;
  // Compares wrapped errors by value, layer by layer, so two chains built separately can be equal
  // although their pointers differ.
  return *source_ == *o.source_;
}

// The pointer refers to a string literal in the table, so it stays valid for the whole run and
// needs no freeing.
const char* hdf5_error_kind_name(Hdf5Error::Kind kind) { return info(kind).name; }

}  // namespace velmor::hdf5
