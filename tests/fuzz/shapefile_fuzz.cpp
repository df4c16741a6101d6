// Shapefile geometry: the .shp file with and without its .shx index, record by record and
// through the two loaders.
//
// Input: a 4-byte little-endian length L, then L bytes of .shx and the rest as .shp. L = 0
// means no index; an L past the end means no index and the rest as .shp.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <variant>

#include "fuzz_support.hpp"
#include "velmor/render/basemap/shapefile.hpp"

namespace {

// Records walked per input.
constexpr int kMaxRecords = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::render;
  const std::span<const std::uint8_t> input(data, size);
  if (size < 4) return 0;
  const std::uint64_t shx_len = velmor::fuzz::le32(input, 0);
  const bool has_index = shx_len != 0 && shx_len <= size - 4;
  const auto shp_bytes = input.subspan(has_index ? 4 + shx_len : 4);
  const auto shp = velmor::fuzz::write_scratch("f.shp", shp_bytes);
  const auto shx = velmor::fuzz::scratch_dir() / "f.shx";
  if (has_index) {
    velmor::fuzz::write_scratch("f.shx", input.subspan(4, shx_len));
  } else {
    std::error_code ignored;
    std::filesystem::remove(shx, ignored);
  }

  (void)read_shapefile_header(shp_bytes);
  if (auto reader = open_shapefile(shp)) {
    ShapePass pass(*reader);
    for (int k = 0; k < kMaxRecords; ++k) {
      auto record = pass.next();
      // After an error the same record may fail again: stop there.
      if (!record || !*record) break;
      (void)shape_type_of(**record);
    }
  }
  (void)load_shapefile_polylines(shp);
  (void)load_shapefile_polygons(shp);
  return 0;
}
