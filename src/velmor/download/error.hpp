#pragma once
// The error of the download layer: inventories, requests, pacing and downloads.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace velmor::download {

class DownloadError {
 public:
  enum class Kind : std::uint8_t {
    GribParse,
    GribUnpack,
    UnsupportedTemplate,
    Http,
    HttpStatus,
    Io,
    ModelNotFound,
    NoData,
    InvalidArgument,
  };

  static DownloadError grib_parse(std::string text);
  static DownloadError grib_unpack(std::string text);
  static DownloadError unsupported_template(std::uint16_t template_number, std::string text);
  static DownloadError http(std::string text);
  static DownloadError http_status(std::uint16_t status, std::string text);
  static DownloadError io(std::error_code cause);
  static DownloadError model_not_found(std::string text);
  static DownloadError no_data(std::string text);
  static DownloadError invalid_argument(std::string text);

  Kind kind() const { return kind_; }
  // The display text, e.g. "HTTP error: HTTP request failed for …".
  const std::string& message() const { return message_; }
  // The variant's own text (for Io the operating-system text).
  const std::string& text() const { return text_; }
  // Template number of UnsupportedTemplate, status of HttpStatus; 0 otherwise.
  std::uint16_t number() const { return number_; }
  const std::error_code& io_cause() const { return io_; }

  bool operator==(const DownloadError& o) const {
    return kind_ == o.kind_ && text_ == o.text_ && number_ == o.number_ && io_ == o.io_;
  }

 private:
  // The variants whose message is a fixed prefix and their text.
  static DownloadError with_text(Kind kind, std::string_view prefix, std::string text);
  DownloadError(Kind kind, std::string text, std::uint16_t number, std::string message)
      : kind_(kind), number_(number), text_(std::move(text)), message_(std::move(message)) {}
  Kind kind_;
  std::uint16_t number_ = 0;
  std::string text_;
  std::string message_;
  std::error_code io_;
};

// The message of the error, as every layer above writes it.
std::string fmt_download_error(const DownloadError& error);

}  // namespace velmor::download
