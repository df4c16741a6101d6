/*
 * Turns a source and a model run request into one URL string. build_model_urls checks the cycle,
 * builds a UrlContext that normalises and splits the product text once, and passes it to the rule
 * of the request's model. The rules take their server from base_url and their file words from
 * pick, one_of and first_segment. The server table is constant, but base_url asks for the
 * environment setting again on every call. The context keeps a reference to the request, so the
 * request must outlive it.
 */
#include "velmor/models/urls.hpp"

#include <array>

#include <fmt/format.h>

#include "velmor/core/env.hpp"
#include "velmor/core/text.hpp"
#include "velmor/models/cadence.hpp"
#include "velmor/models/url_rules.hpp"

namespace velmor::models {
namespace {

using core::ModelId;

struct BaseUrlRow {
  std::string_view setting;
  std::string_view fallback;
};

// Indexed by the numeric value of BaseUrlRole, so the rows must stand in the enum's order. Two
// swapped rows would still compile and send requests to the wrong server; a dropped row would also
// compile and leave the last role with empty text.
constexpr std::array<BaseUrlRow, kBaseUrlRoleCount> kBaseUrls = {{
    {"VELMOR_NOMADS_BASE_URL", "https://nomads.ncep.noaa.gov"},
    {"VELMOR_AWS_HRRR_BASE_URL", "https://noaa-hrrr-bdp-pds.s3.amazonaws.com"},
    {"VELMOR_GOOGLE_HRRR_BASE_URL", "https://storage.googleapis.com/high-resolution-rapid-refresh"},
    {"VELMOR_AZURE_HRRR_BASE_URL", "https://noaahrrr.blob.core.windows.net/hrrr"},
    {"VELMOR_AWS_GFS_BASE_URL", "https://noaa-gfs-bdp-pds.s3.amazonaws.com"},
    {"VELMOR_GOOGLE_GFS_BASE_URL", "https://storage.googleapis.com/global-forecast-system"},
    {"VELMOR_NCEI_BASE_URL", "https://www.ncei.noaa.gov"},
    {"VELMOR_AWS_GEFS_BASE_URL", "https://noaa-gefs-pds.s3.amazonaws.com"},
    {"VELMOR_AWS_RAP_BASE_URL", "https://noaa-rap-pds.s3.amazonaws.com"},
    {"VELMOR_AWS_NAM_BASE_URL", "https://noaa-nam-pds.s3.amazonaws.com"},
    {"VELMOR_AWS_NBM_BASE_URL", "https://noaa-nbm-grib2-pds.s3.amazonaws.com"},
    {"VELMOR_AWS_RRFS_BASE_URL", "https://noaa-rrfs-pds.s3.amazonaws.com"},
    {"VELMOR_ECMWF_BASE_URL", "https://data.ecmwf.int"},
    {"VELMOR_GDEX_TDS_BASE_URL", "https://tds.gdex.ucar.edu"},
}};

}  // namespace

std::string_view base_url_setting_name(BaseUrlRole role) { return kBaseUrls[static_cast<std::size_t>(role)].setting; }

std::string_view base_url_default(BaseUrlRole role) { return kBaseUrls[static_cast<std::size_t>(role)].fallback; }

std::string base_url(BaseUrlRole role) {
  const BaseUrlRow& row = kBaseUrls[static_cast<std::size_t>(role)];
  std::string value(row.fallback);
  // The std::string copy supplies the terminating null that a string_view does not promise.
  if (auto text = core::env_text(std::string(row.setting).c_str())) {
    std::string_view v = core::trim_unicode_space(*text);
    while (!v.empty() && v.back() == '/') v.remove_suffix(1);
    // A value of only blanks and slashes shrinks to nothing here and leaves the default in place.
    // Trailing slashes are dropped because the paths appended by the rules begin with one.
    if (!v.empty()) value.assign(v);
  }
  return value;
}

std::string normalize_product_token(std::string_view text) {
  // " PRS-Conus.3KM " becomes "prs_conus_3km". Slashes and other punctuation pass through, so a
  // normalised word still needs plain_word before it goes into a path. Runs are not merged: "a -
  // b" becomes "a___b".
  std::string out(core::trim_unicode_space(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    else if (c == ' ' || c == '-' || c == '.')
      c = '_';
  }
  return out;
}

namespace detail {

// Compares whole words and lets the first matching row win. The result is a view of the row's
// value, which outlives the temporary row list because the callers' tables hold string literals.
std::optional<std::string_view> pick(std::string_view word, std::initializer_list<ProductRow> rows) {
  for (const ProductRow& row : rows) {
    if (one_of(word, row.words)) return row.value;
  }
  return std::nullopt;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string nomads_url(std::string_view path) {
  return base_url(BaseUrlRole::Nomads) + "/pub/data/nccf/com" + std::string(path);
}

bool plain_word(std::string_view word) {
  // An empty word would leave an empty path segment or name part ("hiresw.t00z..f01").
  if (word.empty()) return false;
  for (char c : word) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

UrlContext::UrlContext(core::SourceId source_, const core::ModelRunRequest& request_)
    : source(source_), request(request_), product(normalize_product_token(request_.product)) {
  // The segments are views into this object's own product string, so a copied or moved context
  // would hold views of the old one. Pass it by reference, as the rules do.
  std::string_view p = product;
  std::size_t start = 0;
  // Runs one step past the last character so that the tail is pushed too; the size test comes
  // first and keeps p[i] in range. Empty pieces are skipped: "prs//na_3km" gives "prs", "na" and
  // "3km".
  for (std::size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '_' || p[i] == '/') {
      if (i > start) segments.push_back(p.substr(start, i - start));
      start = i + 1;
    }
  }
}

std::string UrlContext::marker() const {
  return fmt::format("unsupported://{}/{}", core::source_id_slug(source), core::model_id_slug(request.model));
}

std::unexpected<ModelsError> UrlContext::bad_product() const {
  // Reports the normalised product, which can differ from the text in the request.
  return std::unexpected(ModelsError::unsupported_product(request.model, product));
}

std::unexpected<ModelsError> UrlContext::bad_hour(std::string reason) const {
  return std::unexpected(
      ModelsError::unsupported_forecast_hour(request.model, cycle_hour(), forecast_hour(), std::move(reason)));
}

std::optional<std::string_view> UrlContext::first_segment(std::initializer_list<std::string_view> words) const {
  // The order of the product's segments decides, not the order of `words`: "spread_mean" gives
  // "spread" even when "mean" is listed first. The view points into `product` and must not outlive
  // the context.
  for (std::string_view s : segments) {
    if (one_of(s, words)) return s;
  }
  return std::nullopt;
}

bool UrlContext::hour_published() const {
  return model_publishes_forecast_hour(request.model, cycle_hour(), forecast_hour());
}

std::string UrlContext::aws_or_nomads(BaseUrlRole aws, std::string_view nomads_dir, std::string_view path) const {
  switch (source) {
    case core::SourceId::Aws:
      return base_url(aws) + std::string(path);
    case core::SourceId::Nomads:
      return nomads_url(std::string(nomads_dir) + std::string(path));
    default:
      return marker();
  }
}

}  // namespace detail

std::expected<std::string, ModelsError> build_model_urls(core::SourceId source, const core::ModelRunRequest& request) {
  // The date and hour go into paths; a request read back from elsewhere is not trusted.
  if (auto cycle = core::new_cycle_spec(std::string_view(request.cycle.date_yyyymmdd), request.cycle.hour_utc);
      !cycle) {
    return std::unexpected(ModelsError::core(cycle.error()));
  }
  // From here on the date has eight digits and the hour is below 24, so the rules can cut the date
  // at fixed offsets. The forecast hour is not checked here; that is left to the rule of each
  // model.
  detail::UrlContext c(source, request);
  switch (request.model) {
    case ModelId::Hrrr:
    case ModelId::HrrrAk:
      return detail::hrrr_url(c);
    case ModelId::Gfs:
      return detail::gfs_url(c);
    case ModelId::Gdas:
      return detail::gdas_url(c);
    case ModelId::Gefs:
      return detail::gefs_url(c);
    case ModelId::Aigfs:
      return detail::aigfs_url(c);
    case ModelId::Aigefs:
    case ModelId::Hgefs:
      return detail::ai_ensemble_url(c);
    case ModelId::EcmwfOpenData:
      return detail::ecmwf_url(c);
    case ModelId::Aifs:
      return detail::aifs_url(c);
    case ModelId::Rap:
      return detail::rap_url(c);
    case ModelId::Nam:
      return detail::nam_url(c);
    case ModelId::Hiresw:
      return detail::hiresw_url(c);
    case ModelId::Href:
      return detail::href_url(c);
    case ModelId::Sref:
      return detail::sref_url(c);
    case ModelId::Rtma:
    case ModelId::Urma:
      return detail::analysis_url(c);
    case ModelId::Nbm:
      return detail::nbm_url(c);
    case ModelId::RrfsA:
    case ModelId::RrfsPublic:
    case ModelId::RrfsFireWx:
      return detail::rrfs_url(c);
    case ModelId::Refs:
      return detail::refs_url(c);
    case ModelId::WrfGdex:
      return detail::wrf_url(c);
  }
  // Reached only by a model value without a case above. The switch has no default, so compilers
  // that warn about unhandled enumerators can point out a newly added model.
  return c.marker();
}

}  // namespace velmor::models
