/*
 * Builds one error type from the errors of several lower layers or from plain text. Each
 * constructor sets the kind and copies out the message, so message() works alike for every kind.
 * Wrapped causes other than a parse error sit behind shared pointers to const, which copies of the
 * error share.
 */
#include "velmor/products/satellite/goes/error.hpp"

#include <fmt/format.h>

#include "velmor/core/debug_text.hpp"

namespace velmor::products {

std::string GoesParseError::debug() const { return "GoesParseError(" + core::debug_quote(message_) + ")"; }

// Only the text of a parse error is kept; no accessor returns the object itself.
GoesError::GoesError(GoesParseError e) : kind_(Kind::Parse), message_(e.message()) {}
GoesError::GoesError(netcdf::NetcdfAccessError e)
    : kind_(Kind::NetcdfAccess),
      access_(std::make_shared<const netcdf::NetcdfAccessError>(std::move(e))),
      message_(access_->message()) {}
GoesError::GoesError(netcdf::NcError e)
    : kind_(Kind::Netcdf), nc_(std::make_shared<const netcdf::NcError>(std::move(e))), message_(nc_->message()) {}
GoesError::GoesError(hdf5::Hdf5Error e)
    : kind_(Kind::Hdf5), hdf5_(std::make_shared<const hdf5::Hdf5Error>(std::move(e))), message_(hdf5_->message()) {}

GoesError::GoesError(download::DownloadError e)
    : kind_(Kind::Download),
      download_(std::make_shared<const download::DownloadError>(std::move(e))),
      message_(download_->message()) {}

GoesError::GoesError(render::RenderError e)
    : kind_(Kind::Render),
      render_(std::make_shared<const render::RenderError>(std::move(e))),
      message_(render_->message()) {}

GoesError::GoesError(LightningError e)
    : kind_(Kind::Lightning),
      lightning_(std::make_shared<const LightningError>(std::move(e))),
      message_(lightning_->message()) {}

GoesError GoesError::io(const std::error_code& cause) {
  GoesError e(Kind::Io);
  e.io_ = cause;
  e.message_ = fmt::format("{} (os error {})", cause.message(), cause.value());
  return e;
}

GoesError GoesError::io_text(std::string message) {
  GoesError e(Kind::Io);
  // io_ stays at its default, so an Io error may have an io_cause() of value 0.
  e.message_ = std::move(message);
  return e;
}

GoesError GoesError::invalid_data(std::string message) {
  GoesError e(Kind::InvalidData);
  e.message_ = std::move(message);
  return e;
}

}  // namespace velmor::products
