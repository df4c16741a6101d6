#include "velmor/netcdf/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "velmor/hdf5/storage.hpp"
#include "velmor/hdf5/superblock.hpp"
#include "velmor/hdf5/try.hpp"
#include "velmor/netcdf/classic/header.hpp"

namespace velmor::netcdf {
namespace {

constexpr std::uint8_t kHdf5Signature[8] = {0x89, 0x48, 0x44, 0x46, 0x0D, 0x0A, 0x1A, 0x0A};

NcError errno_error() { return NcError::io(hdf5::IoError::from_errno(errno)); }

// A failed storage open or map of the HDF5 reader, as this reader's own I/O error.
NcError storage_error(const hdf5::Hdf5Error& e) {
  if (const hdf5::IoError* io = e.io_error()) return NcError::io(*io);
  return NcError::hdf5(e);
}

ClassicFile classic_file(ClassicData data, ClassicHeader header, NcFormat format) {
  NcGroup root;
  root.name = "/";
  root.dimensions = std::move(header.dimensions);
  root.variables = std::move(header.variables);
  root.attributes = std::move(header.attributes);
  return ClassicFile{std::move(data), std::move(root), header.numrecs, format};
}

// NetCDF-4 content needs the HDF5 reader's whole-file open, which is not there yet: a file
// whose superblock does not read gets that error, any other the reader's refusal.
NcError nc4_unavailable(const hdf5::Storage& storage) {
  auto superblock = hdf5::parse_superblock(storage);
  if (!superblock) return NcError::hdf5(std::move(superblock.error()));
  return NcError::hdf5(hdf5::Hdf5Error::other("HDF5 file open is not available yet"));
}

// Reads up to 8 bytes from the start of the file, stopping early only at its end.
std::expected<std::vector<std::uint8_t>, NcError> read_head(int fd) {
  std::vector<std::uint8_t> head(8);
  std::size_t n = 0;
  while (n < head.size()) {
    ssize_t got = ::read(fd, head.data() + n, head.size() - n);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error());
    }
    n += static_cast<std::size_t>(got);
  }
  head.resize(n);
  return head;
}

}  // namespace

ClassicData::ClassicData(std::vector<std::uint8_t> owned) : data_(std::move(owned)) {}
ClassicData::ClassicData(std::shared_ptr<const hdf5::MemoryMap> mapped) : data_(std::move(mapped)) {}

std::span<const std::uint8_t> ClassicData::bytes() const {
  if (auto* owned = std::get_if<std::vector<std::uint8_t>>(&data_)) return *owned;
  return std::get<std::shared_ptr<const hdf5::MemoryMap>>(data_)->bytes();
}

NcFile::NcFile(ClassicFile classic) : format_(classic.format), content_(std::move(classic)) {}

std::expected<NcFormat, NcError> detect_format(std::span<const std::uint8_t> head) {
  if (head.size() < 4) return std::unexpected(NcError::invalid_magic());
  if (head[0] == 'C' && head[1] == 'D' && head[2] == 'F') {
    switch (head[3]) {
      case 1:
        return NcFormat::Classic;
      case 2:
        return NcFormat::Offset64;
      case 5:
        return NcFormat::Cdf5;
      default:
        return std::unexpected(NcError::unsupported_version(head[3]));
    }
  }
  if (head.size() >= 8 && std::equal(head.begin(), head.begin() + 8, kHdf5Signature)) return NcFormat::Nc4;
  return std::unexpected(NcError::invalid_magic());
}

std::expected<ClassicFile, NcError> classic_file_from_bytes(std::span<const std::uint8_t> bytes, NcFormat format) {
  VELMOR_HDF5_TRY(header, parse_classic_header(bytes, format));
  return classic_file(ClassicData(std::vector<std::uint8_t>(bytes.begin(), bytes.end())), std::move(header), format);
}

std::expected<ClassicFile, NcError> classic_file_from_mmap(std::shared_ptr<const hdf5::MemoryMap> map,
                                                           NcFormat format) {
  VELMOR_HDF5_TRY(header, parse_classic_header(map->bytes(), format));
  return classic_file(ClassicData(std::move(map)), std::move(header), format);
}

std::expected<NcFile, NcError> nc_from_bytes(std::span<const std::uint8_t> bytes, NcOpenOptions options) {
  VELMOR_HDF5_TRY(format, detect_format(bytes));
  if (format == NcFormat::Nc4) {
    return std::unexpected(nc4_unavailable(hdf5::BytesStorage(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))));
  }
  VELMOR_HDF5_TRY(classic, classic_file_from_bytes(bytes, format));
  return NcFile(std::move(classic));
}

std::expected<NcFile, NcError> nc_open_path(const std::string& path, NcOpenOptions options) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_error());
  auto head = read_head(fd);
  ::close(fd);
  if (!head) return std::unexpected(std::move(head.error()));
  VELMOR_HDF5_TRY(format, detect_format(*head));
  if (format == NcFormat::Nc4) {
    auto storage = hdf5::FileStorage::open(path);
    if (!storage) return std::unexpected(NcError::hdf5(std::move(storage.error())));
    return std::unexpected(nc4_unavailable(**storage));
  }
  // The map keeps the file referenced after its handle is closed.
  auto map = hdf5::MemoryMap::open(path);
  if (!map) return std::unexpected(storage_error(map.error()));
  VELMOR_HDF5_TRY(classic, classic_file_from_mmap(std::move(*map), format));
  return NcFile(std::move(classic));
}

}  // namespace velmor::netcdf
