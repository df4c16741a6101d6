#pragma once
// The error object of the GOES imagery code. Its users read the message text only; the kind
// tells where it came from, and a lower layer's error is kept whole as the cause.
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "velmor/download/error.hpp"
#include "velmor/hdf5/error.hpp"
#include "velmor/netcdf/access.hpp"
#include "velmor/netcdf/error.hpp"
#include "velmor/products/lightning/error.hpp"
#include "velmor/render/map/error.hpp"

namespace velmor::products {

// A parse failure of a GOES object name, satellite or time stamp: one message text.
class GoesParseError {
 public:
  explicit GoesParseError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  // GoesParseError("...") with the message quoted and escaped.
  std::string debug() const;
  bool operator==(const GoesParseError&) const = default;

 private:
  std::string message_;
};

class GoesError {
 public:
  // Parse, NetcdfAccess, Netcdf and Hdf5 carry a lower layer's error unchanged; InvalidData is
  // a plain I/O error of the invalid-data kind made with one of the fixed messages. Download
  // carries a request's error (transport, status, body read) unchanged; Io is a file-system
  // failure, with the operating system's code when there is one. Render and Lightning carry
  // the map renderer's and the GLM reader's errors unchanged (the imagery's map requests).
  enum class Kind : std::uint8_t { Parse, NetcdfAccess, Netcdf, Hdf5, InvalidData, Download, Io, Render, Lightning };

  GoesError(GoesParseError e);             // NOLINT: passed up unchanged
  GoesError(netcdf::NetcdfAccessError e);  // NOLINT
  GoesError(netcdf::NcError e);            // NOLINT
  GoesError(hdf5::Hdf5Error e);            // NOLINT
  GoesError(download::DownloadError e);    // NOLINT
  GoesError(render::RenderError e);        // NOLINT
  GoesError(LightningError e);             // NOLINT
  static GoesError invalid_data(std::string message);
  // "No such file or directory (os error 2)".
  static GoesError io(const std::error_code& cause);
  // A file-system failure reported by a lower layer as text (a lock that could not be taken).
  static GoesError io_text(std::string message);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The wrapped error of its kind, else null.
  const netcdf::NetcdfAccessError* netcdf_access_error() const { return access_.get(); }
  const netcdf::NcError* netcdf_error() const { return nc_.get(); }
  const hdf5::Hdf5Error* hdf5_error() const { return hdf5_.get(); }
  const download::DownloadError* download_error() const { return download_.get(); }
  const render::RenderError* render_error() const { return render_.get(); }
  const LightningError* lightning_error() const { return lightning_.get(); }
  // The operating system's code of Io; empty otherwise.
  const std::error_code& io_cause() const { return io_; }

 private:
  explicit GoesError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::shared_ptr<const netcdf::NetcdfAccessError> access_;
  std::shared_ptr<const netcdf::NcError> nc_;
  std::shared_ptr<const hdf5::Hdf5Error> hdf5_;
  std::shared_ptr<const download::DownloadError> download_;
  std::shared_ptr<const render::RenderError> render_;
  std::shared_ptr<const LightningError> lightning_;
  std::error_code io_;
  std::string message_;
};

// The invalid-data error whose display text is a copy of the message.
inline GoesError invalid_data_error(std::string message) { return GoesError::invalid_data(std::move(message)); }

}  // namespace velmor::products
