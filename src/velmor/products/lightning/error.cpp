/*
 * Fixes the message text when the error is built; the two wrapping constructors also keep the
 * lower layer's error behind a shared pointer to const, so copies of a LightningError share one
 * object.
 */
#include "velmor/products/lightning/error.hpp"

namespace velmor::products {

LightningError LightningError::invalid_data(std::string message) {
  LightningError e(Kind::InvalidData);
  e.message_ = std::move(message);
  return e;
}

LightningError LightningError::os(std::error_code code) {
  LightningError e(Kind::Os);
  e.code_ = code;
  // The operating system's own wording, "{text} (os error N)", as every other layer shows it.
  if (code.category() == std::system_category() || code.category() == std::generic_category())
    e.message_ = core::OsError::from_errno(code.value()).message();
  else
    e.message_ = code.message();
  return e;
}

LightningError::LightningError(netcdf::NetcdfAccessError e)
    : kind_(Kind::NetcdfAccess), access_(std::make_shared<const netcdf::NetcdfAccessError>(std::move(e))) {
  // Read from the stored error, because `e` has already been moved from here.
  message_ = access_->message();
}

LightningError::LightningError(render::RenderError e)
    : kind_(Kind::Render), render_(std::make_shared<const render::RenderError>(std::move(e))) {
  message_ = render_->message();
}

}  // namespace velmor::products
