#include "velmor/io/earth2_archive.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "velmor/io/extract.hpp"

namespace velmor::io {
namespace {

bool contains(std::span<const std::uint8_t> bytes, std::string_view needle) {
  const auto* n = reinterpret_cast<const std::uint8_t*>(needle.data());
  return std::search(bytes.begin(), bytes.end(), std::boyer_moore_horspool_searcher(n, n + needle.size())) !=
         bytes.end();
}

}  // namespace

bool sniff_earth2_netcdf(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::uint8_t, 8> kHdf5 = {0x89, 0x48, 0x44, 0x46, 0x0D, 0x0A, 0x1A, 0x0A};
  const bool hdf5 = bytes.size() >= kHdf5.size() && std::equal(kHdf5.begin(), kHdf5.end(), bytes.begin());
  const bool classic = bytes.size() >= 4 && std::memcmp(bytes.data(), "CDF", 3) == 0 &&
                       (bytes[3] == 1 || bytes[3] == 2 || bytes[3] == 5);
  if (!hdf5 && !classic) return false;
  return contains(bytes, "lat") && contains(bytes, "lon") &&
         (contains(bytes, "t2m") || contains(bytes, "t1000") || contains(bytes, "member"));
}

std::expected<SelectedFieldsResult, IoError> read_earth2_selected_fields(std::span<const std::uint8_t> bytes,
                                                                         std::optional<std::string_view> location,
                                                                         std::span<const core::FieldSelector> selectors,
                                                                         core::EnsembleSelector ensemble) {
  return std::unexpected(IoError::earth2_archive(
      fmt::format("reading fields from local NetCDF/HDF5 archives is not available in this build ({})",
                  location ? *location : std::string_view("bytes without a location"))));
}

}  // namespace velmor::io
