#pragma once
// The one error type of the netCDF reader: a kind, its payload and its fixed display text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "velmor/core/storage.hpp"
#include "velmor/hdf5/error.hpp"

namespace velmor::netcdf {

class NcError {
 public:
  // The order is part of the interface (callers match on it and the debug text names it).
  enum class Kind : std::uint8_t {
    Io,
    InvalidMagic,
    UnsupportedVersion,
    VariableNotFound,
    DimensionNotFound,
    AttributeNotFound,
    GroupNotFound,
    TypeMismatch,
    InvalidData,
    Hdf5,
    Nc4NotEnabled,
  };

  static NcError io(core::OsError error);
  static NcError invalid_magic();
  static NcError unsupported_version(std::uint8_t version);
  static NcError variable_not_found(std::string name);
  static NcError dimension_not_found(std::string name);
  static NcError attribute_not_found(std::string name);
  static NcError group_not_found(std::string path);
  static NcError type_mismatch(std::string expected, std::string actual);
  static NcError invalid_data(std::string text);
  // "{label} exceeds u64 capacity": the text of every overflowing product.
  static NcError overflow(std::string_view label);
  static NcError hdf5(hdf5::Hdf5Error error);
  static NcError nc4_not_enabled();

  Kind kind() const { return kind_; }
  // The display text, built once when the error is made.
  const std::string& message() const { return message_; }
  // Variant name with its payload, e.g. TypeMismatch { expected: "numeric type", actual: "Char" }.
  std::string debug() const;

  // The text payload: a not-found name or path, InvalidData's text, TypeMismatch's expected side.
  const std::string& text() const { return text_; }
  const std::string& actual() const { return actual_; }  // TypeMismatch
  std::uint8_t version() const { return version_; }      // UnsupportedVersion
  // The wrapped cause of Io and Hdf5, null for the other kinds.
  const core::OsError* io_error() const { return io_ ? &*io_ : nullptr; }
  const hdf5::Hdf5Error* hdf5_error() const { return hdf5_.get(); }

  bool operator==(const NcError& o) const;

 private:
  explicit NcError(Kind kind) : kind_(kind) {}
  static NcError with_text(Kind kind, std::string text);

  Kind kind_;
  std::uint8_t version_ = 0;
  std::string text_, actual_;
  std::optional<core::OsError> io_;
  // Errors are immutable, so sharing the wrapped error is the same as owning a copy.
  std::shared_ptr<const hdf5::Hdf5Error> hdf5_;
  std::string message_;
};

// The variant name as written in debug text, e.g. "InvalidData".
const char* nc_error_kind_name(NcError::Kind kind);

}  // namespace velmor::netcdf
