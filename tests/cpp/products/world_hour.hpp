#pragma once
// One fetched HRRR product of the model-file world's hour as the loader leaves it, for the
// direct batch and lane tests.
#include <filesystem>
#include <string>
#include <utility>

#include "../../support/model_world.hpp"
#include "velmor/products/direct/batch.hpp"

namespace velmor::testing {

// The world's HRRR hour (run "hrrr:20240301:23:0:aws") as the bucket serves it.
inline const std::string kSfc = "aws-hrrr/hrrr.20240301/conus/hrrr.t23z.wrfsfcf00.grib2";
inline const std::string kPrs = "aws-hrrr/hrrr.20240301/conus/hrrr.t23z.wrfprsf00.grib2";

inline void add_world_fetch(products::LoadedHourFetches& hour, const std::string& product,
                            const std::filesystem::path& file) {
  products::FetchKey key{core::ModelId::Hrrr, {"20240301", 23}, 0, core::SourceId::Aws, product};
  products::FetchedBundle bundle;
  bundle.fetch_key = key;
  bundle.fetch_ms = 7;
  bundle.fetch_request.request = core::ModelRunRequest{core::ModelId::Hrrr, {"20240301", 23}, 0, product};
  bundle.fetch_request.source_override = core::SourceId::Aws;
  bundle.fetched.bytes = ModelWorld::read_bytes(file);
  bundle.fetched.resolved_url = "http://127.0.0.1/" + file.filename().string();
  bundle.fetched.resolved_source = core::SourceId::Aws;
  bundle.bytes = core::StorageBuffer::copy_of(bundle.fetched.bytes);
  hour.fetched.emplace(key, std::move(bundle));
}

}  // namespace velmor::testing
