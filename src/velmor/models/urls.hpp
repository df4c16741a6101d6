#pragma once
// File URLs of every model at every data source, and the server settings they start from.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "velmor/core/ids.hpp"
#include "velmor/models/error.hpp"

namespace velmor::models {

// One server (or bucket) per role. Each is a setting: the environment variable named by
// base_url_setting_name, else the built-in default.
enum class BaseUrlRole : std::uint8_t {
  Nomads,
  AwsHrrr,
  GoogleHrrr,
  AzureHrrr,
  AwsGfs,
  GoogleGfs,
  Ncei,
  AwsGefs,
  AwsRap,
  AwsNam,
  AwsNbm,
  AwsRrfs,
  Ecmwf,
  GdexTds,
};
inline constexpr std::size_t kBaseUrlRoleCount = 14;

// "VELMOR_NOMADS_BASE_URL", "VELMOR_AWS_HRRR_BASE_URL", ...
std::string_view base_url_setting_name(BaseUrlRole role);
std::string_view base_url_default(BaseUrlRole role);
// The setting's current value without trailing "/"; an unset or blank variable gives the default.
std::string base_url(BaseUrlRole role);

// Trims Unicode white space, lower-cases A-Z, and turns " ", "-" and "." into "_".
std::string normalize_product_token(std::string_view text);

// The GRIB2 file (or local-archive entry) of one model run at one source. A source that does
// not carry the model gives the success value "unsupported://{source slug}/{model slug}".
// The cycle must be a valid date of eight digits with an hour below 24 (else the Core error),
// and product words that go into a path verbatim must be plain lower-case words, so nothing a
// request carries can add a path separator, "..", a query or a fragment.
std::expected<std::string, ModelsError> build_model_urls(core::SourceId source, const core::ModelRunRequest& request);

}  // namespace velmor::models
