/*
 * Answers which fetched inputs stand behind a windowed report and behind one of its drawn
 * products. Both queries read the summary's hourly fetch lists: the report-wide one merges all of
 * them with the geometry fetch, while the per-product one narrows them to a single list by input
 * family and then to the hours the product used. The report is only read, and results are returned
 * as copies.
 */
#include "velmor/products/windowed/manifest_records.hpp"

#include <algorithm>
#include <map>

namespace velmor::products {

const std::vector<WindowedFetchRecord>& windowed_product_fetch_list(const WindowedBatchSummary& summary,
                                                                    WindowedProduct product) {
  switch (windowed_product_family(product)) {
    case WindowedInputFamily::Apcp:
      return summary.surface_hour_fetches;
    case WindowedInputFamily::Uh25:
      return summary.uh_hour_fetches;
    case WindowedInputFamily::Wind10mMax:
      return summary.wind_hour_fetches;
    // Leaves the switch for the return below it, so the function has a value on every path.
    case WindowedInputFamily::SurfaceSnapshot:
      break;
  }
  return summary.temp_hour_fetches;
}

std::vector<InputFetchRecord> windowed_input_fetch_records(const WindowedRenderReport& report) {
  // std::string orders by bytes, a prefix before its extensions.
  std::map<std::string, const InputFetchRecord*> by_key;
  const WindowedBatchSummary& s = report.summary;
  // emplace never overwrites, so the visiting order decides which record of a shared key survives:
  // geometry first, then surface, UH, wind and 2 m hours.
  if (!s.geometry_input_fetch.fetch_key.empty())
    by_key.emplace(s.geometry_input_fetch.fetch_key, &s.geometry_input_fetch);
  for (const auto* list : {&s.surface_hour_fetches, &s.uh_hour_fetches, &s.wind_hour_fetches, &s.temp_hour_fetches}) {
    for (const WindowedFetchRecord& r : *list) {
      if (!r.record.fetch_key.empty()) by_key.emplace(r.record.fetch_key, &r.record);
    }
  }
  std::vector<InputFetchRecord> out;
  out.reserve(by_key.size());
  for (const auto& [key, record] : by_key) out.push_back(*record);
  return out;
}

std::vector<std::string> windowed_artifact_fetch_keys(const WindowedRenderReport& report,
                                                      const WindowedRenderRecord& product) {
  std::vector<std::string> out;
  for (const WindowedFetchRecord& r : windowed_product_fetch_list(report.summary, product.kind)) {
    const std::string& key = r.record.fetch_key;
    if (key.empty() || std::find(product.hours.begin(), product.hours.end(), r.forecast_hour) == product.hours.end())
      continue;
    // The search keeps first-seen order, which a set would lose: keys b, a, b give b, a.
    if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
  }
  return out;
}

}  // namespace velmor::products
