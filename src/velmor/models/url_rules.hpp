#pragma once
// Shared pieces of the per-model URL rules; internal to the models folder.
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/models/urls.hpp"

namespace velmor::models::detail {

using UrlResult = std::expected<std::string, ModelsError>;

// One row of a product table: every listed word maps to `value`.
struct ProductRow {
  std::initializer_list<std::string_view> words;
  std::string_view value;
};

std::optional<std::string_view> pick(std::string_view word, std::initializer_list<ProductRow> rows);
bool one_of(std::string_view word, std::initializer_list<std::string_view> words);
bool contains(std::string_view text, std::string_view part);
// At least one character, and only a-z, 0-9 and "_": safe to put into a path as it is.
bool plain_word(std::string_view word);

// Base URL of the operational server followed by its data root and `path`.
std::string nomads_url(std::string_view path);

struct UrlContext {
  UrlContext(core::SourceId source, const core::ModelRunRequest& request);

  core::SourceId source;
  const core::ModelRunRequest& request;
  std::string product;                     // normalised
  std::vector<std::string_view> segments;  // non-empty pieces of `product` split at "_" and "/"

  core::ModelId model() const { return request.model; }
  std::string_view date() const { return request.cycle.date_yyyymmdd; }
  std::uint8_t cycle_hour() const { return request.cycle.hour_utc; }
  std::uint16_t forecast_hour() const { return request.forecast_hour; }

  std::string marker() const;
  std::unexpected<ModelsError> bad_product() const;
  std::unexpected<ModelsError> bad_hour(std::string reason) const;
  // The first segment equal to one of `words`.
  std::optional<std::string_view> first_segment(std::initializer_list<std::string_view> words) const;
  // The forecast-hour check against the model's published cadence.
  bool hour_published() const;
  // `path` on the AWS bucket of `aws`, or below `nomads_dir` on the operational server; the
  // marker for every other source.
  std::string aws_or_nomads(BaseUrlRole aws, std::string_view nomads_dir, std::string_view path) const;
};

UrlResult hrrr_url(const UrlContext& c);
UrlResult gfs_url(const UrlContext& c);
UrlResult gdas_url(const UrlContext& c);
UrlResult rap_url(const UrlContext& c);
UrlResult nam_url(const UrlContext& c);
UrlResult hiresw_url(const UrlContext& c);
UrlResult analysis_url(const UrlContext& c);  // rtma, urma
UrlResult nbm_url(const UrlContext& c);

UrlResult gefs_url(const UrlContext& c);
UrlResult aigfs_url(const UrlContext& c);
UrlResult ai_ensemble_url(const UrlContext& c);  // aigefs, hgefs
UrlResult href_url(const UrlContext& c);
UrlResult sref_url(const UrlContext& c);
UrlResult refs_url(const UrlContext& c);

UrlResult rrfs_url(const UrlContext& c);  // rrfs-a, rrfs-public, rrfs-firewx
UrlResult ecmwf_url(const UrlContext& c);
UrlResult aifs_url(const UrlContext& c);
UrlResult wrf_url(const UrlContext& c);

}  // namespace velmor::models::detail
