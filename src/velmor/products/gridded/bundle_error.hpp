#pragma once
// The error of decoding and cropping gridded bundles: a plain message text of this layer
// (lower case, no final full stop), or a lower layer's error kept whole with its own text.
#include <cstdint>
#include <optional>
#include <string>

#include "velmor/calc/error.hpp"
#include "velmor/core/ids.hpp"
#include "velmor/grib/error.hpp"
#include "velmor/io/error.hpp"

namespace velmor::products {

struct CropWindow;

class BundleError {
 public:
  enum class Kind : std::uint8_t {
    Message,     // a text of this layer, e.g. "missing GRIB records for …"
    Core,        // a core error, e.g. "invalid grid shape: nx=0, ny=3"
    Grib,        // a GRIB2 decoding error, e.g. "Unpack error: …"
    CropWindow,  // a crop window reaching past its input
    Io,          // a data-access error: the decoded-payload cache's files, the archive reader
    Calc,        // a gridded calculation's input check, e.g. a volume without levels
  };

  static BundleError message(std::string text);
  static BundleError core(core::CoreError cause);
  static BundleError grib(grib::GribError cause);
  static BundleError io(io::IoError cause);
  static BundleError calc(calc::CalcError cause);
  // "crop window x {x_start}..{x_end}, y {y_start}..{y_end} does not fit a {nx}x{ny} grid"
  static BundleError crop_window(const CropWindow& window, std::size_t nx, std::size_t ny);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const core::CoreError* core_cause() const { return core_ ? &*core_ : nullptr; }
  const grib::GribError* grib_cause() const { return grib_ ? &*grib_ : nullptr; }
  const io::IoError* io_cause() const { return io_ ? &*io_ : nullptr; }
  const calc::CalcError* calc_cause() const { return calc_ ? &*calc_ : nullptr; }
  bool operator==(const BundleError& o) const { return kind_ == o.kind_ && message_ == o.message_; }

 private:
  BundleError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
  std::optional<core::CoreError> core_;
  std::optional<grib::GribError> grib_;
  std::optional<io::IoError> io_;
  std::optional<calc::CalcError> calc_;
};

}  // namespace velmor::products
