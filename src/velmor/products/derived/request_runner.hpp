#pragma once
// The derived maps of one domain for a map request on its own: the recipes routed, the run
// settled (the request's cycle, or the newest run that offers every product the routing
// needs), exactly the bundles the routing needs loaded (or, for RRFS column recipes, only the
// part of the grid the domain's map shows), and the derived lane run on them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmor/products/derived/batch.hpp"
#include "velmor/products/derived/request.hpp"
#include "velmor/products/gridded/crop.hpp"
#include "velmor/products/gridded/payload_cache.hpp"
#include "velmor/products/runtime/fetch_runtime.hpp"
#include "velmor/products/runtime/surface_bundle.hpp"
#include "velmor/products/thermo_native/routes.hpp"

namespace velmor::products {

// The decoded-payload entry of a family's crop: the full-grid entry's folder and request, its
// file named "{stem}_crop_{x0}_{x1}_{y0}_{y1}.bin" (stem: the full entry's file name up to its
// last dot, the family name when that is not text).
std::expected<PayloadEntry, BundleError> cropped_decoded_cache_path(const std::filesystem::path& cache_root,
                                                                    const io::FetchRequest& request,
                                                                    std::string_view family, const CropWindow& window);
// The file name alone, from the full entry's path.
std::string cropped_payload_file_name(const std::filesystem::path& full_path, std::string_view family,
                                      const CropWindow& window);

// True when the request's column recipes on an RRFS model may be loaded as a crop: the plan
// computes something that needs the pressure column and routes nothing to native fields.
bool rrfs_crop_applies(core::ModelId model, const NativeThermoPlan& plan);

// None: the crop does not apply (another model, no column recipe, a native route, or a domain
// whose padded window is the whole grid); the caller loads the full bundles. Otherwise the
// hour's bundles decoded for the domain's window, their fetched bytes released and their
// lengths and digests kept in the crop record. Errors are whole message texts.
std::expected<std::optional<LoadedBundles>, std::string> run_rrfs_derived_crop(const DerivedBatchRequest& request,
                                                                               const ResolvedRun& run,
                                                                               const NativeThermoPlan& plan);

// What the runner calls outside this library's own code; tests replace them to count calls.
struct DerivedRequestServices {
  std::function<std::expected<ResolvedRun, std::string>(core::ModelId, std::optional<core::SourceId>, std::string_view,
                                                        std::uint16_t)>
      latest_run_for_hour;
  std::function<std::expected<ResolvedRun, std::string>(core::ModelId, std::optional<core::SourceId>, std::string_view,
                                                        std::uint16_t, std::span<const std::string>)>
      latest_run_with_products;
  std::function<LoadedBundles(FetchPlan, const LoadOptions&)> load;
};

// The run the request names, or the newest one discovered. Errors are whole message texts.
std::expected<ResolvedRun, std::string> settle_derived_run(const DerivedBatchRequest& request,
                                                           const NativeThermoPlan& plan,
                                                           const DerivedRequestServices& services = {});

std::expected<DerivedBatchReport, std::string> run_derived_request(const DerivedBatchRequest& request,
                                                                   const DerivedRequestServices& services = {});

}  // namespace velmor::products
