/*
 * Builds each kind of bundle error, pairing a message text with the lower layer's error where
 * there is one. Equality looks at kind and text, so the kept cause does not affect comparisons.
 */
#include "velmor/products/gridded/bundle_error.hpp"

#include <fmt/format.h>

#include "velmor/products/gridded/crop.hpp"

namespace velmor::products {

BundleError BundleError::message(std::string text) { return BundleError(Kind::Message, std::move(text)); }

BundleError BundleError::core(core::CoreError cause) {
  // The text is read before the cause is moved from; the grib, io and calc factories keep the same
  // order.
  BundleError e(Kind::Core, cause.message());
  e.core_ = std::move(cause);
  return e;
}

BundleError BundleError::grib(grib::GribError cause) {
  BundleError e(Kind::Grib, cause.message());
  e.grib_ = std::move(cause);
  return e;
}

BundleError BundleError::io(io::IoError cause) {
  BundleError e(Kind::Io, cause.message());
  e.io_ = std::move(cause);
  return e;
}

BundleError BundleError::calc(calc::CalcError cause) {
  BundleError e(Kind::Calc, cause.message());
  e.calc_ = std::move(cause);
  return e;
}

// Has no cause to keep: the window and grid sizes survive in the text alone.
BundleError BundleError::crop_window(const CropWindow& w, std::size_t nx, std::size_t ny) {
  return BundleError(Kind::CropWindow, fmt::format("crop window x {}..{}, y {}..{} does not fit a {}x{} grid",
                                                   w.x_start, w.x_end, w.y_start, w.y_end, nx, ny));
}

}  // namespace velmor::products
