#pragma once
// What the run manifest takes from a windowed lane's report: the lane's input-fetch records
// (the geometry file and every hourly fetch, one record per fetch key, the first one of a key
// kept), and the fetch keys of the inputs of one drawn product (its family's fetches of the
// hours it used). A record whose fetch key is empty has none and appears in neither.
#include <string>
#include <vector>

#include "velmor/products/manifest/input_fetch.hpp"
#include "velmor/products/windowed/render.hpp"

namespace velmor::products {

// The hourly fetch list of the product's input family: precipitation, updraft helicity, 10 m
// wind maxima or the 2 m snapshots.
const std::vector<WindowedFetchRecord>& windowed_product_fetch_list(const WindowedBatchSummary& summary,
                                                                    WindowedProduct product);

// Ordered by fetch key bytes.
std::vector<InputFetchRecord> windowed_input_fetch_records(const WindowedRenderReport& report);

// In the order of the family's fetch list; never the geometry's fetch.
std::vector<std::string> windowed_artifact_fetch_keys(const WindowedRenderReport& report,
                                                      const WindowedRenderRecord& product);

}  // namespace velmor::products
