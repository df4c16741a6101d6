/*
 * Recognises, opens and counts the members of archive files that are either HDF5 or netCDF. The
 * byte test looks at a signature and a few variable names without opening anything. Opening tries
 * the HDF5 reader over a memory map first and turns to the netCDF access layer when that fails, so
 * a classic netCDF file still opens. Counting follows the same order, going from the cheapest
 * declaration to a global attribute. Failures come back as archive errors carrying the lower
 * layer's message.
 */
#include "velmor/io/earth2_archive/open.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>

#include <fmt/format.h>
#include <unistd.h>

#include "velmor/core/storage.hpp"
#include "velmor/hdf5/objects/group.hpp"

namespace velmor::io {
namespace fs = std::filesystem;
namespace {

// The needle is viewed as bytes because the searcher hashes and compares elements of the same type
// as the haystack.
bool contains(std::span<const std::uint8_t> bytes, std::string_view needle) {
  const auto* n = reinterpret_cast<const std::uint8_t*>(needle.data());
  return std::search(bytes.begin(), bytes.end(), std::boyer_moore_horspool_searcher(n, n + needle.size())) !=
         bytes.end();
}

// The options of every archive open: the default filters, a 64 MiB chunk cache of 521 slots.
netcdf::NcOpenOptions netcdf_options() { return netcdf::NcOpenOptions{}; }
hdf5::OpenOptions hdf5_options() { return hdf5::OpenOptions{nullptr, 64ull << 20, 521}; }

}  // namespace

// The error_code overload reports a missing or unreadable path through the returned type, so such
// a path yields false instead of an exception.
bool names_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::status(path, ec).type() == fs::file_type::regular;
}

bool sniff_earth2_netcdf(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::uint8_t, 8> kHdf5 = {0x89, 0x48, 0x44, 0x46, 0x0D, 0x0A, 0x1A, 0x0A};
  // The classic test below reads bytes[3], so shorter input has to leave here.
  if (bytes.size() < 4) return false;
  const bool hdf5 = bytes.size() >= kHdf5.size() && std::equal(kHdf5.begin(), kHdf5.end(), bytes.begin());
  const bool classic = std::memcmp(bytes.data(), "CDF", 3) == 0 && (bytes[3] == 1 || bytes[3] == 2 || bytes[3] == 5);
  if (!hdf5 && !classic) return false;
  // Names are matched anywhere in the raw bytes, not parsed, so "latitude" also satisfies "lat".
  // The span must therefore reach the part of the file that holds the names.
  return contains(bytes, "lat") && contains(bytes, "lon") &&
         (contains(bytes, "t2m") || contains(bytes, "t1000") || contains(bytes, "member"));
}

std::expected<hdf5::Hdf5File, IoError> open_earth2_hdf5(const fs::path& path) {
  const std::string text = path.string();
  // The map is made by one call that opens, sizes and maps; the file is first tested for
  // reading so that an unopenable file and a failed map keep their own messages.
  if (::access(text.c_str(), R_OK) != 0) {
    return std::unexpected(IoError::earth2_archive(
        fmt::format("failed to open {} for HDF5 mmap: {}", text, core::OsError::from_errno(errno).message())));
  }
  auto map = core::MemoryMap::open(text);
  if (!map)
    return std::unexpected(IoError::earth2_archive(fmt::format("failed to mmap {}: {}", text, map.error().message())));
  auto file = hdf5::open_hdf5_mmap(std::move(*map), hdf5_options());
  if (!file) {
    return std::unexpected(
        IoError::earth2_archive(fmt::format("failed to open Earth2 HDF5 path {}: {}", text, file.error().message())));
  }
  return std::move(*file);
}

std::expected<netcdf::NetcdfHandle, IoError> open_earth2_netcdf(std::span<const std::uint8_t> bytes,
                                                                const std::optional<fs::path>& path) {
  // When the path names a regular file the bytes are ignored, so the two are expected to describe
  // the same archive.
  auto opened = path && names_regular_file(*path) ? netcdf::open_netcdf_path(path->string(), netcdf_options())
                                                  : netcdf::open_netcdf_bytes(bytes, netcdf_options());
  if (!opened) return std::unexpected(IoError::earth2_archive(opened.error().message()));
  return std::move(*opened);
}

std::expected<Earth2ArchiveHandle, IoError> open_earth2_archive(std::span<const std::uint8_t> bytes,
                                                                const std::optional<fs::path>& path) {
  if (path && names_regular_file(*path)) {
    // A file that is not HDF5 (a classic netCDF file) goes on to the access layer.
    if (auto file = open_earth2_hdf5(*path)) return Earth2ArchiveHandle{std::move(*file)};
  }
  // An HDF5 failure above is dropped, and a caller sees the netCDF error if this second attempt
  // fails too.
  auto handle = open_earth2_netcdf(bytes, path);
  if (!handle) return std::unexpected(handle.error());
  return Earth2ArchiveHandle{std::move(*handle)};
}

// Sources are tried in order and the first positive count wins. Failing to open as HDF5 is not an
// error here, but failing to open as netCDF is.
std::expected<std::optional<std::uint64_t>, IoError> count_archive_members(const fs::path& path) {
  if (auto file = open_earth2_hdf5(path)) {
    if (auto member = hdf5::resolve_object_path(*file, "member")) {
      const auto& dims = member->dataspace.dims;
      if (!dims.empty() && dims[0] > 0) return dims[0];
    }
    for (std::string_view name : {"t2m", "u10m", "v10m", "sp", "msl"}) {
      auto dataset = hdf5::resolve_object_path(*file, name);
      if (!dataset) continue;
      const auto& dims = dataset->dataspace.dims;
      // Three dimensions are required because a plain latitude by longitude field would otherwise
      // pass its row count off as members: {50, 721, 1440} gives 50, while {721, 1440} is passed
      // over.
      if (dims.size() == 3 && dims[0] > 0) return dims[0];
    }
  }
  auto handle = netcdf::open_netcdf_path(path.string(), netcdf_options());
  if (!handle) return std::unexpected(IoError::earth2_archive(handle.error().message()));
  if (auto dim = netcdf::find_dimension(*handle, "member"); dim && dim->length > 0) return dim->length;
  if (auto attribute = netcdf::global_attribute(*handle, "ensemble_size")) {
    if (auto v = netcdf::attribute_as_f64(*attribute); v && std::isfinite(*v) && *v > 0) {
      const double r = std::round(*v);
      // The literal rounds to 2^64 as a double, and converting a double that large to uint64_t is
      // undefined, so such values are pinned to the maximum before the cast.
      if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
      return static_cast<std::uint64_t>(r);
    }
  }
  return std::nullopt;
}

}  // namespace velmor::io
