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

#include "velmor/hdf5/file/file.hpp"
#include "velmor/netcdf/error.hpp"
#include "velmor/netcdf/model.hpp"

namespace velmor::core {
class MemoryMap;
}  // namespace velmor::core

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
  explicit ClassicData(std::shared_ptr<const core::MemoryMap> mapped);
  bool is_mapped() const { return std::holds_alternative<std::shared_ptr<const core::MemoryMap>>(data_); }
  std::span<const std::uint8_t> bytes() const;

 private:
  std::variant<std::vector<std::uint8_t>, std::shared_ptr<const core::MemoryMap>> data_;
};

struct ClassicFile {
  ClassicData data;
  NcGroup root;  // "/": the header's dimensions, variables and global attributes
  std::uint64_t numrecs = 0;
  NcFormat format = NcFormat::Classic;
};

// The group views of a NetCDF-4 file, each built once on first use (see nc4/groups.hpp).
struct Nc4Metadata;

struct Nc4File {
  hdf5::Hdf5File hdf5;
  // Shared so that references into the built groups survive moving the file.
  std::shared_ptr<Nc4Metadata> metadata;
  // Metadata that cannot be read or mapped is left out (true) or fails the build (false).
  bool lenient = true;
};

// An open file. Never changed after opening, so it may be read from several threads at once.
class NcFile {
 public:
  explicit NcFile(ClassicFile classic);
  NcFile(NcFormat format, Nc4File nc4);
  NcFile(NcFile&&) = default;
  NcFile& operator=(NcFile&&) = default;
  NcFile(const NcFile&) = delete;
  NcFile& operator=(const NcFile&) = delete;

  NcFormat format() const { return format_; }
  // The classic content, or null for a NetCDF-4 file.
  const ClassicFile* classic() const { return std::get_if<ClassicFile>(&content_); }
  // The NetCDF-4 content, or null for a classic file.
  const Nc4File* nc4() const { return std::get_if<Nc4File>(&content_); }

 private:
  NcFormat format_;
  std::variant<ClassicFile, Nc4File> content_;
};

// The format named by the first bytes (`head` holds what is available, up to 8 bytes are
// looked at): InvalidMagic or UnsupportedVersion when it is neither classic nor HDF5.
std::expected<NcFormat, NcError> detect_format(std::span<const std::uint8_t> head);

// True when the HDF5 root group carries "_nc3_strict" (its value is not looked at); false also
// when the root group or the attribute cannot be read.
bool nc4_has_nc3_strict(const hdf5::Hdf5File& hdf5);

std::expected<NcFile, NcError> nc_from_bytes(std::span<const std::uint8_t> bytes, NcOpenOptions options = {});
std::expected<NcFile, NcError> nc_open_path(const std::string& path, NcOpenOptions options = {});

// The two builders of classic content: the header is parsed before anything is copied.
std::expected<ClassicFile, NcError> classic_file_from_bytes(std::span<const std::uint8_t> bytes, NcFormat format);
std::expected<ClassicFile, NcError> classic_file_from_mmap(std::shared_ptr<const core::MemoryMap> map, NcFormat format);

}  // namespace velmor::netcdf
