/*
 * Holds each model's download sources and turns a run request into a list of candidate URLs, best
 * source first. The request's model picks a constant table, and a URL is built for each of its
 * rows. Sources that fail or do not carry the product are left out, so one usable source is enough
 * for success. An error is returned only when no candidate remains. Nothing is fetched here, so a
 * candidate does not prove that its file exists.
 */
#include "velmor/models/sources.hpp"

#include <algorithm>

#include "velmor/models/urls.hpp"

namespace velmor::models {
namespace {

using core::ModelId;
using core::SourceId;

// In each row the flag says whether an index file may be derived from the GRIB URL, and the last
// number is the priority, where lower is preferred.
constexpr SourceEntry kHrrr[] = {
    {48, "Operational NOMADS feed", true, SourceId::Nomads, 1},
    {std::nullopt, "AWS open data archive", true, SourceId::Aws, 2},
    {std::nullopt, "Google mirror", true, SourceId::Google, 3},
    {std::nullopt, "Azure mirror without .idx coverage", false, SourceId::Azure, 4},
};
constexpr SourceEntry kGfs[] = {
    {48, "Operational NOMADS feed", true, SourceId::Nomads, 1},
    {std::nullopt, "AWS open data archive", true, SourceId::Aws, 2},
    {std::nullopt, "Google mirror", true, SourceId::Google, 3},
    {std::nullopt, "Historical NCEI archive", false, SourceId::Ncei, 4},
};
// Shared by several models, so an edit here changes the sources of all of them.
constexpr SourceEntry kNomadsAndAws[] = {
    {72, "Operational NOMADS GRIB2 feed", true, SourceId::Nomads, 1},
    {std::nullopt, "NOAA public S3 open-data archive", true, SourceId::Aws, 2},
};
constexpr SourceEntry kGefs[] = {
    {48, "Operational NOAA GEFS feed", true, SourceId::Nomads, 1},
    {std::nullopt, "NOAA GEFS AWS open-data archive", true, SourceId::Aws, 2},
};
constexpr SourceEntry kNomadsOnly[] = {
    {72, "Operational NOMADS GRIB2 feed", true, SourceId::Nomads, 1},
};
constexpr SourceEntry kEcmwf[] = {
    {std::nullopt, "ECMWF open data", false, SourceId::Ecmwf, 1},
};
constexpr SourceEntry kAifs[] = {
    {std::nullopt, "ECMWF AIFS Single v2 open-data GRIB2 feed", false, SourceId::Ecmwf, 1},
    {std::nullopt, "Local NetCDF archive disseminated by an active AIFS-v2 inference harness", false,
     SourceId::AifsInference, 2},
    {std::nullopt, "Legacy local NetCDF archive name for Earth2Studio or older inference harnesses", false,
     SourceId::Earth2Archive, 3},
};
constexpr SourceEntry kRrfsA[] = {{std::nullopt, "NOAA RRFS AWS bucket", true, SourceId::Aws, 1}};
constexpr SourceEntry kRrfsPublic[] = {{std::nullopt, "NOAA RRFS public prototype AWS bucket", true, SourceId::Aws, 1}};
constexpr SourceEntry kRefs[] = {
    {std::nullopt, "NOAA REFS ensemble post-processing AWS bucket", true, SourceId::Aws, 1}};
constexpr SourceEntry kFireWx[] = {
    {std::nullopt, "NOAA RRFS public fire-weather nest AWS bucket", true, SourceId::Aws, 1}};
constexpr SourceEntry kWrf[] = {{std::nullopt, "UCAR GDEX THREDDS fileServer", false, SourceId::Gdex, 1}};

}  // namespace

// The spans point at constant tables with static storage and stay valid for the whole process.
// Models that share a table get the same rows.
std::span<const SourceEntry> model_source_entries(ModelId model) {
  switch (model) {
    case ModelId::Hrrr:
    case ModelId::HrrrAk:
      return kHrrr;
    case ModelId::Gfs:
      return kGfs;
    case ModelId::Gdas:
    case ModelId::Rap:
    case ModelId::Nam:
    case ModelId::Nbm:
      return kNomadsAndAws;
    case ModelId::Gefs:
      return kGefs;
    case ModelId::Aigfs:
    case ModelId::Aigefs:
    case ModelId::Hgefs:
    case ModelId::Hiresw:
    case ModelId::Href:
    case ModelId::Sref:
    case ModelId::Rtma:
    case ModelId::Urma:
      return kNomadsOnly;
    case ModelId::EcmwfOpenData:
      return kEcmwf;
    case ModelId::Aifs:
      return kAifs;
    case ModelId::RrfsA:
      return kRrfsA;
    case ModelId::RrfsPublic:
      return kRrfsPublic;
    case ModelId::Refs:
      return kRefs;
    case ModelId::RrfsFireWx:
      return kFireWx;
    case ModelId::WrfGdex:
      return kWrf;
  }
  // An id outside the enumerators has no sources, which makes URL resolution end in the
  // unsupported-product error.
  return {};
}

std::expected<std::vector<SourceCandidate>, ModelsError> resolve_source_urls(const core::ModelRunRequest& request) {
  std::span<const SourceEntry> rows = model_source_entries(request.model);
  std::vector<SourceCandidate> candidates;
  std::optional<ModelsError> first_error;
  for (const SourceEntry& row : rows) {
    auto url = build_model_urls(row.source, request);
    if (!url) {
      // Keeps just the first failure, in table order, and goes on to the next source. It is
      // reported only if every source drops out.
      if (!first_error) first_error = std::move(url.error());
      continue;
    }
    // A URL with this scheme marks a source that cannot serve the request. It is skipped without
    // recording an error.
    if (url->starts_with("unsupported://")) continue;
    SourceCandidate c{row.source, std::move(*url), std::nullopt};
    // Reads the URL from the candidate because the local one has just been moved from. A URL
    // ending in "a.grib2" gives an index URL ending in "a.grib2.idx"; without the flag the index
    // URL stays absent.
    if (row.idx_available) c.idx_url = c.grib_url + ".idx";
    candidates.push_back(std::move(c));
  }
  if (!candidates.empty()) {
    auto priority = [&](SourceId s) -> unsigned {
      for (const SourceEntry& row : rows) {
        if (row.source == s) return row.priority;
      }
      // A fallback that sorts last; each candidate's source was taken from these same rows, so the
      // loop finds it.
      return 255;
    };
    // Orders by the priority number, not the row position; the stable sort keeps table order on a
    // tie. If the first HRRR source drops out, those with priorities 2, 3 and 4 remain in that
    // order.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const SourceCandidate& a, const SourceCandidate& b) {
      return priority(a.source) < priority(b.source);
    });
    return candidates;
  }
  // A real build error tells more than the general one, so it goes first. The general error covers
  // an empty table and the case where every source was skipped as unsupported.
  if (first_error) return std::unexpected(std::move(*first_error));
  return std::unexpected(ModelsError::unsupported_product(request.model, request.product));
}

}  // namespace velmor::models
