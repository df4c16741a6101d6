/*
 * Builds the manifest record of one fetch by combining the planned request with the bytes that
 * arrived. The content fields come from memory if bytes are held there, otherwise from the file on
 * disk, and the key ties the record to the artifacts that used it.
 */
#include "velmor/products/manifest/input_fetch.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "velmor/core/atomic.hpp"

namespace velmor::products {

std::string input_fetch_key(const core::ModelRunRequest& request, std::string_view planned_family) {
  return fmt::format("{}:{}:{:02}z:f{:03}:{}->{}", core::model_id_slug(request.model), request.cycle.date_yyyymmdd,
                     request.cycle.hour_utc, request.forecast_hour, planned_family, request.product);
}

InputFetchRecord build_input_fetch_record(std::string planned_family, std::vector<std::string> planned_aliases,
                                          const io::FetchRequest& planned, const io::FetchedBytes& fetched) {
  // Sorting has to come before unique, which removes only neighbouring duplicates.
  std::erase(planned_aliases, planned_family);
  std::sort(planned_aliases.begin(), planned_aliases.end());
  planned_aliases.erase(std::unique(planned_aliases.begin(), planned_aliases.end()), planned_aliases.end());

  InputFetchRecord record;
  if (!fetched.bytes.empty()) {
    record.bytes_len = fetched.bytes.size();
    record.bytes_sha256 = fetched.bytes_sha256.empty() ? core::sha256_hex(std::span<const std::uint8_t>(fetched.bytes))
                                                       : fetched.bytes_sha256;
  } else {
    std::error_code ec;
    if (std::filesystem::is_regular_file(fetched.bytes_path, ec)) {
      const auto size = std::filesystem::file_size(fetched.bytes_path, ec);
      // A failed file_size returns the largest integer, so the error code is checked before the
      // length is kept.
      record.bytes_len = ec ? 0 : size;
      record.bytes_sha256 = kPathBackedNotHashed;
    } else {
      // The digest of zero bytes, matching bytes_len, which stays 0.
      record.bytes_sha256 = core::sha256_hex(std::string_view());
    }
  }
  // The key must be built before the next line moves planned_family away.
  record.fetch_key = input_fetch_key(planned.request, planned_family);
  record.planned_family = std::move(planned_family);
  record.planned_family_aliases = std::move(planned_aliases);
  record.request = planned.request;
  record.source_override = planned.source_override;
  record.resolved_source = fetched.resolved_source;
  record.resolved_url = fetched.resolved_url;
  record.resolved_family = planned.request.product;
  return record;
}

}  // namespace velmor::products
