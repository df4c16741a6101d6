/*
 * Builds each netCDF error together with its display text, so reading the message later only
 * returns a stored string. A factory sets the kind and the payload that belongs to it; the
 * not-found kinds and InvalidData share one helper that puts a fixed prefix before the text. Debug
 * output and comparison work from the kind and payload, not from the display text.
 */
#include "velmor/netcdf/error.hpp"

#include <fmt/format.h>

#include "velmor/core/debug_text.hpp"

namespace velmor::netcdf {
namespace {

using Kind = NcError::Kind;

// Indexed by the numeric value of Kind, so the entries must keep the enum's order: InvalidData is
// 8 and picks the ninth string. A kind added to the enum needs its name at the same position.
constexpr const char* kNames[] = {
    "Io",
    "InvalidMagic",
    "UnsupportedVersion",
    "VariableNotFound",
    "DimensionNotFound",
    "AttributeNotFound",
    "GroupNotFound",
    "TypeMismatch",
    "InvalidData",
    "Hdf5",
    "Nc4NotEnabled",
};

// Display prefixes of the variants whose payload is one text.
const char* text_prefix(Kind kind) {
  switch (kind) {
    case Kind::VariableNotFound:
      return "variable not found: ";
    case Kind::DimensionNotFound:
      return "dimension not found: ";
    case Kind::AttributeNotFound:
      return "attribute not found: ";
    case Kind::GroupNotFound:
      return "group not found: ";
    case Kind::InvalidData:
      return "invalid data: ";
    default:
      return "";
  }
}

}  // namespace

const char* nc_error_kind_name(Kind kind) { return kNames[static_cast<int>(kind)]; }

NcError NcError::with_text(Kind kind, std::string text) {
  NcError e(kind);
  e.text_ = std::move(text);
  // Reads the member because the parameter has already been moved from: "temp" gives "variable not
  // found: temp".
  e.message_ = text_prefix(kind) + e.text_;
  return e;
}

NcError NcError::io(core::OsError error) {
  NcError e(Kind::Io);
  // Must come before the move below, which hands the error's contents to io_.
  e.message_ = "I/O error: " + error.message();
  e.io_ = std::move(error);
  return e;
}

NcError NcError::invalid_magic() {
  NcError e(Kind::InvalidMagic);
  e.message_ = "invalid NetCDF magic bytes";
  return e;
}

NcError NcError::unsupported_version(std::uint8_t version) {
  NcError e(Kind::UnsupportedVersion);
  e.version_ = version;
  e.message_ = fmt::format("unsupported NetCDF format version {}", version);
  return e;
}

NcError NcError::variable_not_found(std::string name) { return with_text(Kind::VariableNotFound, std::move(name)); }
NcError NcError::dimension_not_found(std::string name) { return with_text(Kind::DimensionNotFound, std::move(name)); }
NcError NcError::attribute_not_found(std::string name) { return with_text(Kind::AttributeNotFound, std::move(name)); }
NcError NcError::group_not_found(std::string path) { return with_text(Kind::GroupNotFound, std::move(path)); }
NcError NcError::invalid_data(std::string text) { return with_text(Kind::InvalidData, std::move(text)); }

NcError NcError::overflow(std::string_view label) {
  // The result has kind InvalidData, so the label "variable element count" displays as "invalid
  // data: variable element count exceeds u64 capacity".
  return invalid_data(fmt::format("{} exceeds u64 capacity", label));
}

NcError NcError::type_mismatch(std::string expected, std::string actual) {
  NcError e(Kind::TypeMismatch);
  e.message_ = fmt::format("type mismatch: expected {}, got {}", expected, actual);
  e.text_ = std::move(expected);
  e.actual_ = std::move(actual);
  return e;
}

NcError NcError::hdf5(hdf5::Hdf5Error error) {
  NcError e(Kind::Hdf5);
  e.message_ = "HDF5 error: " + error.message();
  e.hdf5_ = std::make_shared<const hdf5::Hdf5Error>(std::move(error));
  return e;
}

NcError NcError::nc4_not_enabled() {
  NcError e(Kind::Nc4NotEnabled);
  e.message_ = "NetCDF-4 support not enabled (build with NetCDF-4 support)";
  return e;
}

std::string NcError::debug() const {
  using core::debug_quote;
  using core::debug_tuple;
  const char* name = nc_error_kind_name(kind_);
  switch (kind_) {
    case Kind::Io:
      // io_ is set here: the constructor is private and io() is the one factory that uses this
      // kind.
      return debug_tuple(name, io_->debug(), false);
    case Kind::UnsupportedVersion:
      return debug_tuple(name, std::to_string(version_), false);
    case Kind::VariableNotFound:
    case Kind::DimensionNotFound:
    case Kind::AttributeNotFound:
    case Kind::GroupNotFound:
    case Kind::InvalidData:
      return debug_tuple(name, debug_quote(text_), false);
    case Kind::TypeMismatch:
      return core::DebugStruct(name, false)
          .field("expected", debug_quote(text_))
          .field("actual", debug_quote(actual_))
          .finish();
    case Kind::Hdf5:
      return debug_tuple(name, hdf5_->debug(), false);
    case Kind::InvalidMagic:
    case Kind::Nc4NotEnabled:
      break;
  }
  return name;
}

bool NcError::operator==(const NcError& o) const {
  // message_ is left out because it follows from the kind and the payload.
  if (kind_ != o.kind_ || version_ != o.version_ || text_ != o.text_ || actual_ != o.actual_ || io_ != o.io_) {
    return false;
  }
  // With a null on either side the result is true just when both are null; two wrapped errors are
  // compared by value, so separately made equal errors match.
  if (!hdf5_ || !o.hdf5_) return hdf5_ == o.hdf5_;
  return *hdf5_ == *o.hdf5_;
}

}  // namespace velmor::netcdf
