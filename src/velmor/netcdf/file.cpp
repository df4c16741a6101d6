/*
 * Recognises a netCDF file by its first bytes and turns it into an NcFile. Bytes and paths both go
 * through the same format detection. For a classic format the header is then parsed and stored as
 * a root group beside the raw data; an HDF5 file is opened by the HDF5 reader and wrapped with a
 * fresh metadata holder. Failures of the storage and HDF5 layers are wrapped as NcError on the way
 * out.
 */
#include "velmor/netcdf/file.hpp"

#include <algorithm>

#include "velmor/core/storage.hpp"
#include "velmor/core/try.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/netcdf/classic/header.hpp"
#include "velmor/netcdf/nc4/groups.hpp"

namespace velmor::netcdf {
namespace {

constexpr std::uint8_t kHdf5Signature[8] = {0x89, 0x48, 0x44, 0x46, 0x0D, 0x0A, 0x1A, 0x0A};

// The root gets no child groups, so a lookup path with a group component finds nothing in a
// classic file.
ClassicFile classic_file(ClassicData data, ClassicHeader header, NcFormat format) {
  NcGroup root;
  root.name = "/";
  root.dimensions = std::move(header.dimensions);
  root.variables = std::move(header.variables);
  root.attributes = std::move(header.attributes);
  return ClassicFile{std::move(data), std::move(root), header.numrecs, format};
}

// Moves the filter registry out of the caller's options, so options.filters is null afterwards.
// lenient is not passed on; it is kept in Nc4File instead.
hdf5::OpenOptions hdf5_options(NcOpenOptions& options) {
  return hdf5::OpenOptions{std::move(options.filters), options.chunk_cache_bytes, options.chunk_cache_slots};
}

std::expected<NcFile, NcError> nc4_file(std::expected<hdf5::Hdf5File, hdf5::Hdf5Error> opened, bool lenient) {
  if (!opened) return std::unexpected(NcError::hdf5(std::move(opened.error())));
  // Has to be asked while *opened still holds the file, since the next line moves it away.
  const NcFormat format = nc4_has_nc3_strict(*opened) ? NcFormat::Nc4Classic : NcFormat::Nc4;
  return NcFile(format, Nc4File{std::move(*opened), std::make_shared<Nc4Metadata>(), lenient});
}

}  // namespace

ClassicData::ClassicData(std::vector<std::uint8_t> owned) : data_(std::move(owned)) {}
ClassicData::ClassicData(std::shared_ptr<const core::MemoryMap> mapped) : data_(std::move(mapped)) {}

std::span<const std::uint8_t> ClassicData::bytes() const {
  // The span borrows from the vector or the map and must not outlive it.
  if (auto* owned = std::get_if<std::vector<std::uint8_t>>(&data_)) return *owned;
  return std::get<std::shared_ptr<const core::MemoryMap>>(data_)->bytes();
}

NcFile::NcFile(ClassicFile classic) : format_(classic.format), content_(std::move(classic)) {}
NcFile::NcFile(NcFormat format, Nc4File nc4) : format_(format), content_(std::move(nc4)) {}

bool nc4_has_nc3_strict(const hdf5::Hdf5File& hdf5) {
  auto root = hdf5::root_group(hdf5);
  return root && hdf5::group_attribute(*root, "_nc3_strict").has_value();
}

std::expected<NcFormat, NcError> detect_format(std::span<const std::uint8_t> head) {
  if (head.size() < 4) return std::unexpected(NcError::invalid_magic());
  if (head[0] == 'C' && head[1] == 'D' && head[2] == 'F') {
    // The fourth byte is the version: 'C', 'D', 'F', 2 is Offset64, while 'C', 'D', 'F', 3 is
    // reported as UnsupportedVersion with 3, not as InvalidMagic.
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
  // The size test comes first so that std::equal does not read past a head of 4 to 7 bytes.
  if (head.size() >= 8 && std::equal(head.begin(), head.begin() + 8, kHdf5Signature)) return NcFormat::Nc4;
  return std::unexpected(NcError::invalid_magic());
}

std::expected<ClassicFile, NcError> classic_file_from_bytes(std::span<const std::uint8_t> bytes, NcFormat format) {
  VELMOR_TRY(header, parse_classic_header(bytes, format));
  return classic_file(ClassicData(std::vector<std::uint8_t>(bytes.begin(), bytes.end())), std::move(header), format);
}

std::expected<ClassicFile, NcError> classic_file_from_mmap(std::shared_ptr<const core::MemoryMap> map,
                                                           NcFormat format) {
  VELMOR_TRY(header, parse_classic_header(map->bytes(), format));
  // Moving the shared pointer leaves the mapping itself in place, and the ClassicData then keeps
  // it alive.
  return classic_file(ClassicData(std::move(map)), std::move(header), format);
}

std::expected<NcFile, NcError> nc_from_bytes(std::span<const std::uint8_t> bytes, NcOpenOptions options) {
  VELMOR_TRY(format, detect_format(bytes));
  if (format == NcFormat::Nc4) {
    const bool lenient = options.lenient;
    // The reader receives its own copy of the bytes, as the classic branch does, so the caller's
    // buffer need not be kept for the file data.
    return nc4_file(hdf5::open_hdf5_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), hdf5_options(options)),
                    lenient);
  }
  VELMOR_TRY(classic, classic_file_from_bytes(bytes, format));
  return NcFile(std::move(classic));
}

std::expected<NcFile, NcError> nc_open_path(const std::string& path, NcOpenOptions options) {
  auto file = core::FileStorage::open(path);
  if (!file) return std::unexpected(NcError::io(std::move(file.error())));
  // Up to 8 bytes name the format; a shorter file offers what it has. The range lies within
  // the length taken at open, so only the read itself can fail.
  auto head = (*file)->read_range(0, std::min<std::uint64_t>((*file)->len(), 8));
  // A failed read is passed on as Io. A short file is no read failure: with 3 bytes the range is
  // min(3, 8) = 3, and detect_format then answers InvalidMagic.
  if (!head) return std::unexpected(NcError::io(*head.error().io_error()));
  VELMOR_TRY(format, detect_format(head->bytes()));
  if (format == NcFormat::Nc4) {
    file->reset();  // the HDF5 reader reads through its own handle
    const bool lenient = options.lenient;
    return nc4_file(hdf5::open_hdf5_path(path, hdf5_options(options)), lenient);
  }
  // The map keeps the file referenced after its handle is closed.
  auto map = core::MemoryMap::open(path);
  if (!map) return std::unexpected(NcError::io(std::move(map.error())));
  VELMOR_TRY(classic, classic_file_from_mmap(std::move(*map), format));
  return NcFile(std::move(classic));
}

}  // namespace velmor::netcdf
