#pragma once
// Opening a netCDF file from bytes or from a path, with format detection. Classic files are
// parsed at once into one root group.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "velmor/netcdf/error.hpp"
#include "velmor/netcdf/model.hpp"

namespace velmor::hdf5 {
class MemoryMap;
}

namespace velmor::hdf5 {
class FilterRegistry;
}  // namespace velmor::hdf5

namespace velmor::netcdf {

// Handed to the HDF5 reader for NetCDF-4 files; classic files use none of them.
struct NcOpenOptions {
  std::uint64_t chunk_cache_bytes = std::uint64_t{64} << 20;
  std::uint64_t chunk_cache_slots = 521;
  // The HDF5 reader's filter registry for NetCDF-4 files; null means its default registry.
  std::shared_ptr<const hdf5::FilterRegistry> filters;
  bool lenient = true;
};

// The bytes of a whole classic file: a read-only memory map or an owned copy.
class ClassicData {
 public:
  explicit ClassicData(std::vector<std::uint8_t> owned);
  explicit ClassicData(std::shared_ptr<const hdf5::MemoryMap> mapped);
  bool is_mapped() const { return std::holds_alternative<std::shared_ptr<const hdf5::MemoryMap>>(data_); }
  std::span<const std::uint8_t> bytes() const;

 private:
  std::variant<std::vector<std::uint8_t>, std::shared_ptr<const hdf5::MemoryMap>> data_;
};

struct ClassicFile {
  ClassicData data;
  NcGroup root;  // "/": the header's dimensions, variables and global attributes
  std::uint64_t numrecs = 0;
  NcFormat format = NcFormat::Classic;
};

// An open file. Never changed after opening, so it may be read from several threads at once.
class NcFile {
 public:
  explicit NcFile(ClassicFile classic);
  NcFile(NcFile&&) = default;
  NcFile& operator=(NcFile&&) = default;
  NcFile(const NcFile&) = delete;
  NcFile& operator=(const NcFile&) = delete;

  NcFormat format() const { return format_; }
  // The classic content, or null for a NetCDF-4 file.
  const ClassicFile* classic() const { return std::get_if<ClassicFile>(&content_); }

 private:
  NcFormat format_;
  // NetCDF-4 content joins here once the HDF5 reader can open whole files.
  std::variant<ClassicFile> content_;
};

// The format named by the first bytes (`head` holds what is available, up to 8 bytes are
// looked at): InvalidMagic or UnsupportedVersion when it is neither classic nor HDF5.
std::expected<NcFormat, NcError> detect_format(std::span<const std::uint8_t> head);

std::expected<NcFile, NcError> nc_from_bytes(std::span<const std::uint8_t> bytes, NcOpenOptions options = {});
std::expected<NcFile, NcError> nc_open_path(const std::string& path, NcOpenOptions options = {});

// The two builders of classic content: the header is parsed before anything is copied.
std::expected<ClassicFile, NcError> classic_file_from_bytes(std::span<const std::uint8_t> bytes, NcFormat format);
std::expected<ClassicFile, NcError> classic_file_from_mmap(std::shared_ptr<const hdf5::MemoryMap> map, NcFormat format);

}  // namespace velmor::netcdf
