/*
 * Parses the header of a CDF-1, CDF-2 or CDF-5 file from bytes in memory into a ClassicHeader. One
 * HeaderCursor is passed by reference through all the readers and moves only forward, so the parts
 * must be read in their stored order: record count, dimensions, global attributes, variables. The
 * dimension list depends on the record count, and the variables refer to dimensions by index.
 * Every read is checked against the bytes left, and the first error ends the parse and is returned
 * without a partial header.
 */
#include "velmor/netcdf/classic/header.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "velmor/hdf5/io.hpp"
#include "velmor/hdf5/try.hpp"
#include "velmor/netcdf/classic/element.hpp"

namespace velmor::netcdf {
namespace {

// Each list opens with its tag and a count. The list readers also accept tag 0 for an absent list;
// they still read the count, which moves the cursor past it, and return an empty list whatever it
// says.
constexpr std::uint32_t kDimensionTag = 10;
constexpr std::uint32_t kVariableTag = 11;
constexpr std::uint32_t kAttributeTag = 12;

// Variables hold their own copy of each dimension they use, so a header that names a long
// dimension many times would multiply its bytes; real files stay far below this bound.
constexpr std::uint64_t kCopiedNameBaseBudget = std::uint64_t{64} << 20;
constexpr std::uint64_t kCopiedNameBytesPerFileByte = 16;

NcError wrong_tag(std::uint32_t expected, std::uint32_t got, const char* what) {
  return NcError::invalid_data(fmt::format("expected {} tag (0x{:08X}), got 0x{:08X}", what, expected, got));
}

NcError unknown_type(std::uint32_t code) { return NcError::invalid_data(fmt::format("unknown NC type code {}", code)); }

// Room for a list of `count` entries of at least `min_bytes` each, as far as the bytes left
// can hold them; longer lists grow while they are read and fail at the first missing entry.
template <class V>
void reserve_bounded(V& list, std::uint64_t count, const HeaderCursor& cursor, std::uint64_t min_bytes) {
  // A count of 4000000000 with 800 bytes left and entries of at least 8 bytes reserves room for
  // 100. min_bytes must not be zero, and it must be a true lower bound for the room to suffice for
  // every list that can be read to its end.
  list.reserve(static_cast<std::size_t>(std::min(count, cursor.remaining() / min_bytes)));
}

// Bytes needed to reach the next multiple of four: 5 gives 3, 6 gives 2, and 8 gives 0.
std::uint64_t pad4(std::uint64_t n) { return n % 4 == 0 ? 0 : 4 - n % 4; }

// Reads the values of an attribute of element type T, or fails at the first element that
// does not fit with the end-of-header error at that element's offset.
template <class T>
std::expected<std::vector<T>, NcError> read_values(HeaderCursor& cursor, std::uint64_t nelems) {
  const std::uint64_t fit = cursor.remaining() / sizeof(T);
  // Comparing element counts instead of byte counts keeps nelems * sizeof(T) below from
  // overflowing. With 10 bytes left and three 4-byte elements wanted, fit is 2, the cursor skips 8
  // bytes, and the error reports a need of 4 bytes with 2 left. Single-byte types report the whole
  // request at the current offset instead.
  if (nelems > fit) {
    if constexpr (sizeof(T) == 1) return std::unexpected(cursor.end_of_header(nelems));
    VELMOR_HDF5_TRY_VOID(cursor.skip(fit * sizeof(T)));
    return std::unexpected(cursor.end_of_header(sizeof(T)));
  }
  VELMOR_HDF5_TRY(bytes, cursor.take(nelems * sizeof(T)));
  std::vector<T> values(static_cast<std::size_t>(nelems));
  decode_be_into(bytes.data(), values.size(), values.data());
  return values;
}

std::expected<NcAttrValue, NcError> read_attribute_value(HeaderCursor& cursor, const NcType& type,
                                                         std::uint64_t nelems) {
  if (type.kind() == NcType::Kind::Char) {
    VELMOR_HDF5_TRY(bytes, read_values<std::uint8_t>(cursor, nelems));
    // The conversion has no error result, so text that is not valid UTF-8 does not fail the
    // attribute, unlike a name. Only NULs at the end are removed afterwards: one inside the text
    // stays, and a value of nothing but NULs becomes empty.
    std::string text = hdf5::utf8_lossy(bytes);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return NcAttrValue{std::move(text)};
  }
  // visit_numeric throws for a kind that is not numeric, so Char has to be dealt with before this
  // point.
  return visit_numeric(type.kind(), [&]<class T>(T) -> std::expected<NcAttrValue, NcError> {
    VELMOR_HDF5_TRY(values, read_values<T>(cursor, nelems));
    return NcAttrValue{std::move(values)};
  });
}

std::expected<NcAttribute, NcError> read_attribute(HeaderCursor& cursor) {
  VELMOR_HDF5_TRY(name, read_name(cursor));
  VELMOR_HDF5_TRY(code, cursor.read_u32());
  VELMOR_HDF5_TRY(nelems, cursor.read_count());
  auto type = NcType::from_classic_code(code);
  // The type must be known before the values are touched, as it decides how many bytes they take.
  if (!type) return std::unexpected(unknown_type(code));
  VELMOR_HDF5_TRY(value, read_attribute_value(cursor, *type, nelems));
  // The values fitted, so their byte length fits in 64 bits.
  VELMOR_HDF5_TRY_VOID(cursor.skip(pad4(nelems * nc_element_size(*type))));
  return NcAttribute{std::move(name), std::move(value)};
}

std::expected<std::vector<NcDimension>, NcError> read_dimension_list(HeaderCursor& cursor, std::uint64_t numrecs) {
  std::vector<NcDimension> dims;
  VELMOR_HDF5_TRY(tag, cursor.read_u32());
  if (tag != kDimensionTag && tag != 0) return std::unexpected(wrong_tag(kDimensionTag, tag, "NC_DIMENSION"));
  VELMOR_HDF5_TRY(count, cursor.read_count());
  if (tag == 0) return dims;
  // The smallest entry is an empty name, which is just its length field, followed by the dimension
  // length.
  reserve_bounded(dims, count, cursor, 2 * cursor.count_width());
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_HDF5_TRY(name, read_name(cursor));
    VELMOR_HDF5_TRY(length, cursor.read_count());
    // An unlimited dimension takes the record count when the header gives one.
    const bool unlimited = length == 0;
    // The flag is kept beside the size because the size alone no longer shows it: a stored length
    // of 0 with 12 records becomes size 12. With no records the size is 0 and the dimension still
    // counts as unlimited.
    dims.push_back(NcDimension{std::move(name), unlimited ? numrecs : length, unlimited});
  }
  return dims;
}

// Reads the variable list with state that lasts across variables: copied_name_bytes is never
// reset, so the budget bounds the whole list and not each variable. The cursor and the dimensions
// are held by reference and must outlive the reader.
struct VariableListReader {
  HeaderCursor& cursor;
  const std::vector<NcDimension>& dims;
  std::uint64_t copied_name_bytes = 0;
  std::uint64_t copied_name_budget;

  std::expected<NcVariable, NcError> read_variable() {
    NcVariable v;
    VELMOR_HDF5_TRY_ASSIGN(v.name, read_name(cursor));
    VELMOR_HDF5_TRY(rank, cursor.read_count());
    reserve_bounded(v.dimensions, rank, cursor, cursor.count_width());
    for (std::uint64_t i = 0; i < rank; ++i) {
      VELMOR_HDF5_TRY(id, cursor.read_count());
      // Indices start at zero, so with three dimensions 0 to 2 are valid and 3 is refused before
      // it is used as a subscript.
      if (id >= dims.size()) {
        return std::unexpected(NcError::invalid_data(fmt::format(
            "variable '{}' references dimension index {} but only {} dimensions exist", v.name, id, dims.size())));
      }
      const NcDimension& dim = dims[static_cast<std::size_t>(id)];
      // Counted before the copy is made, so the copy that would pass the budget never happens. A
      // dimension named twice by one variable counts twice.
      copied_name_bytes += dim.name.size();
      if (copied_name_bytes > copied_name_budget) {
        return std::unexpected(NcError::invalid_data(
            fmt::format("dimension names copied into variables exceed {} bytes", copied_name_budget)));
      }
      v.dimensions.push_back(dim);
      // One unlimited dimension is enough to make a record variable. The flag has to be settled
      // here because it decides below whether vsize is stored as record_size or data_size.
      v.is_record = v.is_record || dim.is_unlimited;
    }
    VELMOR_HDF5_TRY_ASSIGN(v.attributes, read_attribute_list(cursor));
    VELMOR_HDF5_TRY(code, cursor.read_u32());
    auto type = NcType::from_classic_code(code);
    if (!type) return std::unexpected(unknown_type(code));
    v.dtype = *type;
    VELMOR_HDF5_TRY(vsize, cursor.read_count());
    VELMOR_HDF5_TRY_ASSIGN(v.data_offset, cursor.read_begin());
    (v.is_record ? v.record_size : v.data_size) = vsize;
    return v;
  }

  std::expected<std::vector<NcVariable>, NcError> read_list() {
    std::vector<NcVariable> vars;
    VELMOR_HDF5_TRY(tag, cursor.read_u32());
    if (tag != kVariableTag && tag != 0) return std::unexpected(wrong_tag(kVariableTag, tag, "NC_VARIABLE"));
    VELMOR_HDF5_TRY(count, cursor.read_count());
    if (tag == 0) return vars;
    // name, rank, attribute tag and count, type, vsize, begin
    const std::uint64_t w = cursor.count_width();
    // With 4-byte counts this gives 16 + 8 + 4 = 28 bytes for Classic and 32 where begin takes 8
    // bytes; with 8-byte counts it gives 48. The 8 covers the attribute tag and the type code,
    // which are 4 bytes each in every format.
    reserve_bounded(vars, count, cursor, w * 4 + 8 + (cursor.format() == NcFormat::Classic ? 4 : 8));
    for (std::uint64_t i = 0; i < count; ++i) {
      VELMOR_HDF5_TRY(v, read_variable());
      vars.push_back(std::move(v));
    }
    return vars;
  }
};

}  // namespace

NcError HeaderCursor::end_of_header(std::uint64_t need) const {
  return NcError::invalid_data(
      fmt::format("unexpected end of header at offset {}: need {} bytes, have {}", pos_, need, remaining()));
}

std::expected<std::span<const std::uint8_t>, NcError> HeaderCursor::take(std::uint64_t n) {
  // Comparing n with the bytes left avoids a sum of position and length that could wrap for a huge
  // n. On failure the cursor stays where it was, so the error names the offset at which the read
  // began. The span returned on success points into the file's bytes and is valid only as long as
  // they are.
  if (n > remaining()) return std::unexpected(end_of_header(n));
  auto bytes = file_.subspan(static_cast<std::size_t>(pos_), static_cast<std::size_t>(n));
  pos_ += n;
  return bytes;
}

std::expected<void, NcError> HeaderCursor::skip(std::uint64_t n) {
  if (n > remaining()) return std::unexpected(end_of_header(n));
  pos_ += n;
  return {};
}

std::expected<std::uint32_t, NcError> HeaderCursor::read_u32() {
  VELMOR_HDF5_TRY(bytes, take(4));
  std::uint32_t v;
  decode_be_into(bytes.data(), 1, &v);
  return v;
}

std::expected<std::uint64_t, NcError> HeaderCursor::read_u64() {
  VELMOR_HDF5_TRY(bytes, take(8));
  std::uint64_t v;
  decode_be_into(bytes.data(), 1, &v);
  return v;
}

// Counts are 8 bytes wide in CDF-5 and 4 bytes in the other two formats, widened here so that
// callers handle a single type.
std::expected<std::uint64_t, NcError> HeaderCursor::read_count() {
  if (format_ == NcFormat::Cdf5) return read_u64();
  return read_u32();
}

// The width of data offsets splits the formats differently from that of counts: only Classic has
// 4-byte offsets, so CDF-2 combines 4-byte counts with 8-byte offsets.
std::expected<std::uint64_t, NcError> HeaderCursor::read_begin() {
  if (format_ == NcFormat::Classic) return read_u32();
  return read_u64();
}

// A name of length 5 takes 8 bytes after its length field, 3 of them padding that is skipped
// without being looked at. The length leaves the padding out, so the returned string does too. An
// empty name is accepted.
std::expected<std::string, NcError> read_name(HeaderCursor& cursor) {
  VELMOR_HDF5_TRY(length, cursor.read_count());
  VELMOR_HDF5_TRY(bytes, cursor.take(length));
  VELMOR_HDF5_TRY_VOID(cursor.skip(pad4(length)));
  if (auto bad = hdf5::utf8_error(bytes)) {
    return std::unexpected(NcError::invalid_data("invalid UTF-8 name: " + *bad));
  }
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Serves both the global attributes and those of each variable, and leaves the cursor just past
// the list, where the caller's next field begins.
std::expected<std::vector<NcAttribute>, NcError> read_attribute_list(HeaderCursor& cursor) {
  std::vector<NcAttribute> attrs;
  VELMOR_HDF5_TRY(tag, cursor.read_u32());
  if (tag != kAttributeTag && tag != 0) return std::unexpected(wrong_tag(kAttributeTag, tag, "NC_ATTRIBUTE"));
  VELMOR_HDF5_TRY(count, cursor.read_count());
  if (tag == 0) return attrs;
  reserve_bounded(attrs, count, cursor, 2 * cursor.count_width() + 4);  // name length, type, nelems
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_HDF5_TRY(attr, read_attribute(cursor));
    attrs.push_back(std::move(attr));
  }
  return attrs;
}

std::expected<ClassicHeader, NcError> parse_classic_header(std::span<const std::uint8_t> file, NcFormat format) {
  // A format outside the classic ones is a caller's mistake and throws, while bad file content
  // comes back as an NcError.
  if (!is_classic_format(format)) throw std::logic_error("classic parser only handles CDF-1/2/5");
  if (file.size() < 4) {
    return std::unexpected(
        NcError::invalid_data(fmt::format("unexpected end of header at offset 0: need 4 bytes, have {}", file.size())));
  }
  HeaderCursor cursor(file, format);
  ClassicHeader h;
  VELMOR_HDF5_TRY_ASSIGN(h.numrecs, cursor.read_count());
  // All 32 bits set is the streaming marker of CDF-1 and CDF-2: the count is not known.
  if (format != NcFormat::Cdf5 && h.numrecs == 0xFFFFFFFFu) h.numrecs = 0;
  VELMOR_HDF5_TRY_ASSIGN(h.dimensions, read_dimension_list(cursor, h.numrecs));
  VELMOR_HDF5_TRY_ASSIGN(h.attributes, read_attribute_list(cursor));
  const std::uint64_t file_len = file.size();
  // The test is done by division so that the sum and product cannot wrap; a file length too large
  // for them gets UINT64_MAX. A file of 10 MiB gets 64 + 160 = 224 MiB.
  const std::uint64_t budget = file_len > (UINT64_MAX - kCopiedNameBaseBudget) / kCopiedNameBytesPerFileByte
                                   ? UINT64_MAX
                                   : kCopiedNameBaseBudget + kCopiedNameBytesPerFileByte * file_len;
  // The initializers follow the order of the fields, with 0 as the starting count of copied bytes.
  // h.dimensions must be complete by now and stay unchanged while the list is read.
  VariableListReader vars{cursor, h.dimensions, 0, budget};
  VELMOR_HDF5_TRY_ASSIGN(h.variables, vars.read_list());
  return h;
}

}  // namespace velmor::netcdf
