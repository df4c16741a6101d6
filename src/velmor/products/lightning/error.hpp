#pragma once
// The error of the lightning code: its own fixed messages, or the error of the layer below
// (netCDF access, the operating system, the map renderer) kept whole with its own text.
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "velmor/core/storage.hpp"
#include "velmor/netcdf/access.hpp"
#include "velmor/render/map/error.hpp"

namespace velmor::products {

class LightningError {
 public:
  // InvalidData carries one of the lightning messages; Os a failed listing, folder creation
  // or file write; NetcdfAccess and Render their layer's error unchanged.
  enum class Kind : std::uint8_t { InvalidData, NetcdfAccess, Os, Render };

  static LightningError invalid_data(std::string message);
  static LightningError os(std::error_code code);
  LightningError(netcdf::NetcdfAccessError e);  // NOLINT: passed up unchanged
  LightningError(render::RenderError e);        // NOLINT

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const netcdf::NetcdfAccessError* netcdf_access_error() const { return access_.get(); }
  const render::RenderError* render_error() const { return render_.get(); }
  // The system's code of Os, else empty.
  const std::error_code& os_code() const { return code_; }

 private:
  explicit LightningError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::shared_ptr<const netcdf::NetcdfAccessError> access_;
  std::shared_ptr<const render::RenderError> render_;
  std::error_code code_;
  std::string message_;
};

}  // namespace velmor::products
