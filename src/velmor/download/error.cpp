/*
 * Builds download errors through static factories that store the bare text beside a finished
 * display message. The message is formatted once, at construction, so reading it later costs no
 * formatting. Factories that need just a prefix share with_text; those that carry a number or an
 * error code assemble the object themselves.
 */
#include "velmor/download/error.hpp"

#include <fmt/format.h>

namespace velmor::download {

DownloadError DownloadError::with_text(Kind kind, std::string_view prefix, std::string text) {
  // Formatted before text is moved from below; the other way round the message could lose
  // everything after its prefix.
  std::string message = fmt::format("{}{}", prefix, text);
  return {kind, std::move(text), 0, std::move(message)};
}

DownloadError DownloadError::grib_parse(std::string text) {
  return with_text(Kind::GribParse, "GRIB2 parse error: ", std::move(text));
}

DownloadError DownloadError::grib_unpack(std::string text) {
  return with_text(Kind::GribUnpack, "GRIB2 unpack error: ", std::move(text));
}

DownloadError DownloadError::unsupported_template(std::uint16_t template_number, std::string text) {
  std::string message = fmt::format("Unsupported template {}: {}", template_number, text);
  return {Kind::UnsupportedTemplate, std::move(text), template_number, std::move(message)};
}

DownloadError DownloadError::http(std::string text) { return with_text(Kind::Http, "HTTP error: ", std::move(text)); }

// For status 404 and text "gone", message() is "HTTP status 404: gone" while text() stays "gone"
// and number() is 404.
DownloadError DownloadError::http_status(std::uint16_t status, std::string text) {
  std::string message = fmt::format("HTTP status {}: {}", status, text);
  return {Kind::HttpStatus, std::move(text), status, std::move(message)};
}

DownloadError DownloadError::io(std::error_code cause) {
  std::string text = cause.message();
  std::string message = fmt::format("IO error: {}", text);
  DownloadError e(Kind::Io, std::move(text), 0, std::move(message));
  // The constructor takes no error code, so the cause is set afterwards; operator== compares it
  // too.
  e.io_ = cause;
  return e;
}

DownloadError DownloadError::model_not_found(std::string text) {
  return with_text(Kind::ModelNotFound, "Model not found: ", std::move(text));
}

DownloadError DownloadError::no_data(std::string text) { return with_text(Kind::NoData, "No data: ", std::move(text)); }

DownloadError DownloadError::invalid_argument(std::string text) {
  return with_text(Kind::InvalidArgument, "Invalid argument: ", std::move(text));
}

std::string fmt_download_error(const DownloadError& error) { return error.message(); }

}  // namespace velmor::download
