/*
 * Reads whole variables and works out the record layout that slice reads use too. A fixed variable
 * is one run of bytes at its data offset. A record variable is one piece per record, each a stride
 * after the last, and the stride depends on all record variables of the file. Both readers compute
 * sizes with overflow tests and compare the byte ranges with the file before they allocate, then
 * decode big-endian values into a vector. The f64 entry points choose the element type from the
 * variable and convert the typed result.
 */
#include "velmor/netcdf/classic/variable.hpp"

#include <fmt/format.h>

#include "velmor/core/bytes.hpp"
#include "velmor/core/try.hpp"
#include "velmor/netcdf/classic/element.hpp"

namespace velmor::netcdf {
namespace {

// The format is a run-time argument, so fmt cannot check it while compiling. It must contain no
// placeholder beyond the one for the name.
NcError var_error(const char* format, const std::string& name) {
  return NcError::invalid_data(fmt::format(fmt::runtime(format), name));
}

// What one record of a record variable holds: the lengths after the first dimension.
struct RecordShape {
  std::vector<std::uint64_t> shape;  // the first length is the record count
  // Stays 1 when the record dimension is the only one: each record then holds a single element.
  std::uint64_t elements_per_record = 1;
  std::uint64_t bytes_per_record = 0;
  std::uint64_t total = 0;
};

// The byte range [first, end) of record r, with the overflow and file-end tests of one record.
struct RecordRange {
  const NcVariable& v;
  std::uint64_t stride, bytes_per_record, file_len;

  // Returns the start of record r, or the error that describes why the record does not fit.
  // Overflow is tested at each step, so `end` can be compared with the file length as a true sum.
  std::expected<std::uint64_t, NcError> first_byte(std::uint64_t r) const {
    std::uint64_t offset;
    if (mul_overflows(r, stride, offset) || add_overflows(offset, v.data_offset, offset)) {
      return std::unexpected(var_error("record variable '{}' byte offset exceeds platform usize", v.name));
    }
    std::uint64_t end;
    if (add_overflows(offset, bytes_per_record, end)) {
      return std::unexpected(var_error("record variable '{}' record range exceeds platform usize", v.name));
    }
    if (end > file_len) {
      return std::unexpected(
          NcError::invalid_data(fmt::format("record {} for variable '{}' extends beyond file", r, v.name)));
    }
    return offset;
  }

  // The first of records 0 .. numrecs-1 that does not lie wholly in the file. Record ends grow
  // with r, so it is found without visiting the records before it.
  std::optional<std::uint64_t> first_outside(std::uint64_t numrecs) const {
    if (numrecs == 0) return std::nullopt;
    // Record 0 is tested on its own, which also keeps the subtraction below from wrapping.
    if (!core::in_bounds(v.data_offset, bytes_per_record, file_len)) return 0;
    // With stride 0 every record lies where record 0 does, and that one was just found inside. It
    // also keeps zero out of the division.
    if (stride == 0) return std::nullopt;
    // With a file of 100 bytes, data offset 20, 12 bytes per record and stride 16, this is 68 / 16
    // = 4. Record 4 ends at byte 96 and record 5 would end at 112, so 5 is returned if there are
    // more than five records.
    const std::uint64_t last_inside = (file_len - v.data_offset - bytes_per_record) / stride;
    if (last_inside >= numrecs - 1) return std::nullopt;
    return last_inside + 1;
  }
};

template <class T>
std::expected<NdArray<T>, NcError> read_fixed(std::span<const std::uint8_t> data, const NcVariable& v) {
  // A scalar has one element. A dimension of length 0 gives no elements, but the data offset must
  // still not lie past the end of the file.
  VELMOR_TRY(n, variable_element_count(v));
  std::uint64_t size;
  if (mul_overflows(n, sizeof(T), size)) {
    return std::unexpected(var_error("variable '{}' size in bytes exceeds platform usize", v.name));
  }
  std::uint64_t end;
  if (add_overflows(v.data_offset, size, end)) {
    return std::unexpected(var_error("variable '{}' byte range exceeds platform usize", v.name));
  }
  if (end > data.size()) {
    return std::unexpected(
        NcError::invalid_data(fmt::format("variable '{}' data extends beyond file: offset={}, size={}, file_len={}",
                                          v.name, v.data_offset, size, data.size())));
  }
  // Allocated only after the range was found inside the file, so the file's length bounds this
  // size.
  std::vector<T> values(static_cast<std::size_t>(n));
  decode_be_into(data.data() + v.data_offset, values.size(), values.data());
  std::vector<std::uint64_t> shape;
  for (const NcDimension& d : v.dimensions) shape.push_back(d.size);
  return make_array(std::move(shape), std::move(values));
}

// T matters only through its size. The dimension checks come first because the products below
// treat just the first length as the record count.
template <class T>
std::expected<RecordShape, NcError> record_shape(const NcVariable& v, std::uint64_t numrecs) {
  if (v.dimensions.empty())
    return std::unexpected(NcError::invalid_data("record variable must have at least one dimension"));
  if (auto e = record_dimension_error(v)) return std::unexpected(std::move(*e));
  RecordShape rs;
  for (const NcDimension& d : v.dimensions) rs.shape.push_back(d.size);
  rs.shape[0] = numrecs;
  // A zero length makes records empty, so the multiplication is skipped and large lengths beside
  // it cannot raise an overflow error.
  bool any_zero = false;
  for (std::size_t i = 1; i < rs.shape.size(); ++i) any_zero = any_zero || rs.shape[i] == 0;
  for (std::size_t i = 1; i < rs.shape.size() && !any_zero; ++i) {
    if (mul_overflows(rs.elements_per_record, rs.shape[i], rs.elements_per_record)) {
      return std::unexpected(var_error("record variable '{}' element count exceeds platform usize", v.name));
    }
  }
  if (any_zero) rs.elements_per_record = 0;
  if (mul_overflows(rs.elements_per_record, sizeof(T), rs.bytes_per_record)) {
    return std::unexpected(var_error("record variable '{}' bytes per record exceed platform usize", v.name));
  }
  // The total is tested here so that read_records can allocate it and index into it without
  // further checks.
  if (mul_overflows(numrecs, rs.elements_per_record, rs.total)) {
    return std::unexpected(var_error("record variable '{}' element count exceeds platform usize", v.name));
  }
  return rs;
}

template <class T>
std::expected<NdArray<T>, NcError> read_records(const ClassicFile& file, const NcVariable& v) {
  const std::span<const std::uint8_t> data = file.data.bytes();
  VELMOR_TRY(stride, classic_record_stride(file));
  VELMOR_TRY(rs, record_shape<T>(v, file.numrecs));
  const RecordRange range{v, stride, rs.bytes_per_record, data.size()};
  // Every record is tested against the file before any storage is reserved, so a record
  // count the file cannot hold ends here.
  if (auto r = range.first_outside(file.numrecs)) return std::unexpected(range.first_byte(*r).error());
  if (file.numrecs > 1 && stride < rs.bytes_per_record) {
    // Records that overlap could repeat the same bytes without bound.
    return std::unexpected(
        NcError::invalid_data(fmt::format("record variable '{}' has {} bytes per record but records are {} bytes apart",
                                          v.name, rs.bytes_per_record, stride)));
  }
  std::vector<T> values(static_cast<std::size_t>(rs.total));
  // Empty records have nothing to decode, and their count is not bounded by the file, so the loop
  // is skipped altogether.
  if (rs.bytes_per_record != 0) {
    for (std::uint64_t r = 0; r < file.numrecs; ++r) {
      // This cannot overflow: every record was shown to end within the file. Source positions
      // advance by the stride and destinations by the elements of a record, which leaves out the
      // bytes between records.
      const std::uint64_t first = v.data_offset + r * stride;
      decode_be_into(data.data() + first, static_cast<std::size_t>(rs.elements_per_record),
                     values.data() + r * rs.elements_per_record);
    }
  }
  return make_array(std::move(rs.shape), std::move(values));
}

NcError decode_shortfall(const char* type_name, std::uint64_t need, std::uint64_t count, std::uint64_t have) {
  return NcError::invalid_data(
      fmt::format("need {} bytes for {} elements of {}, got {}", need, count, type_name, have));
}

}  // namespace

// Compares names exactly and returns the first match, or null if there is none. The pointer refers
// into the file's own list, so it is valid only while that list is unchanged.
const NcVariable* classic_find_variable(const ClassicFile& file, std::string_view name) {
  for (const NcVariable& v : file.root.variables) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

// An empty result means the type is numeric; a value is the error for the caller to return.
std::optional<NcError> non_numeric_error(const NcType& type) {
  if (type.is_numeric()) return std::nullopt;
  return NcError::type_mismatch("numeric type", type.debug());
}

// Multiplies the stored sizes, without the record count, so read_fixed is its user and
// read_records is not. No dimensions give 1.
std::expected<std::uint64_t, NcError> variable_element_count(const NcVariable& variable) {
  std::uint64_t n = 1;
  for (const NcDimension& d : variable.dimensions) {
    if (mul_overflows(n, d.size, n)) return std::unexpected(NcError::overflow("variable element count"));
  }
  return n;
}

// Starts at position 1 because the first dimension is the one allowed to be unlimited. The layout
// multiplies only that one by the record count.
std::optional<NcError> record_dimension_error(const NcVariable& variable) {
  for (std::size_t i = 1; i < variable.dimensions.size(); ++i) {
    if (variable.dimensions[i].is_unlimited) {
      return NcError::invalid_data(
          fmt::format("record variable '{}' has the unlimited dimension '{}' at position {}: only the first may be",
                      variable.name, variable.dimensions[i].name, i));
    }
  }
  return std::nullopt;
}

// Distance in bytes from one record to the next, the same for all record variables of the file. It
// is 0 when there are none.
std::expected<std::uint64_t, NcError> classic_record_stride(const ClassicFile& file) {
  const NcVariable* only = nullptr;
  std::size_t record_vars = 0;
  for (const NcVariable& v : file.root.variables) {
    if (!v.is_record) continue;
    ++record_vars;
    // Holds the last record variable seen, so it is meaningful only when the count ends at 1.
    only = &v;
  }
  const NcError overflow = NcError::overflow("classic record stride");
  if (record_vars == 1) {
    // The size stored in the header is padded; a lone record variable is stored without it.
    std::uint64_t bytes = nc_element_size(only->dtype);
    // Skips the record dimension. A lone variable of 2-byte elements with an inner length of 3 has
    // a stride of 6, not 8.
    for (std::size_t i = 1; i < only->dimensions.size(); ++i) {
      if (mul_overflows(bytes, only->dimensions[i].size, bytes)) return std::unexpected(overflow);
    }
    return bytes;
  }
  std::uint64_t stride = 0;
  for (const NcVariable& v : file.root.variables) {
    if (!v.is_record) continue;
    std::uint64_t padded;
    // Rounds each size up to a multiple of 4 before adding it: two variables of 6 bytes give 8 + 8
    // = 16. A size that is already a multiple of 4 is unchanged.
    if (add_overflows(v.record_size, 3, padded) || add_overflows(stride, padded & ~std::uint64_t{3}, stride)) {
      return std::unexpected(overflow);
    }
  }
  return stride;
}

template <class T>
std::expected<std::vector<T>, NcError> decode_be_elements(std::span<const std::uint8_t> bytes, std::uint64_t count) {
  std::uint64_t need;
  // `need` is compared only when the product did not overflow. Bytes beyond it are allowed and
  // ignored.
  if (mul_overflows(count, sizeof(T), need) || bytes.size() < need) {
    return std::unexpected(decode_shortfall(Element<T>::name, count * sizeof(T), count, bytes.size()));
  }
  std::vector<T> out(static_cast<std::size_t>(count));
  decode_be_into(bytes.data(), out.size(), out.data());
  return out;
}

template <class T>
std::expected<NdArray<T>, NcError> classic_read_variable_typed(const ClassicFile& file, const NcVariable& variable) {
  // Both readers rely on sizeof(T) being the stored element size, so the type is compared before
  // either is chosen.
  if (variable.dtype.kind() != Element<T>::kind) {
    return std::unexpected(NcError::type_mismatch(NcType(Element<T>::kind).debug(), variable.dtype.debug()));
  }
  if (variable.is_record) return read_records<T>(file, variable);
  return read_fixed<T>(file.data.bytes(), variable);
}

std::expected<ArrayF64, NcError> classic_read_variable_f64(const ClassicFile& file, std::string_view name) {
  const NcVariable* v = classic_find_variable(file, name);
  if (v == nullptr) return std::unexpected(NcError::variable_not_found(std::string(name)));
  if (auto e = non_numeric_error(v->dtype)) return std::unexpected(std::move(*e));
  // T is chosen from the variable's own kind, so the type comparison in the typed read succeeds.
  return visit_numeric(v->dtype.kind(), [&]<class T>(T) -> std::expected<ArrayF64, NcError> {
    VELMOR_TRY(typed, classic_read_variable_typed<T>(file, *v));
    return to_f64(std::move(typed));
  });
}

std::expected<ArrayF64, NcError> classic_read_variable_f64(const NcFile& file, std::string_view name) {
  const ClassicFile* classic = file.classic();
  // A caller's mistake and not a property of the data, hence an exception.
  if (classic == nullptr) throw std::logic_error("classic_read_variable_f64: not a classic file");
  return classic_read_variable_f64(*classic, name);
}

#define VELMOR_NC_INSTANTIATE(T)                                                                                       \
  template std::expected<std::vector<T>, NcError> decode_be_elements<T>(std::span<const std::uint8_t>, std::uint64_t); \
  template std::expected<NdArray<T>, NcError> classic_read_variable_typed<T>(const ClassicFile&, const NcVariable&);
// Without these instantiations the two templates could not be linked from other source files.
VELMOR_NC_FOR_EACH_NUMERIC(VELMOR_NC_INSTANTIATE)
#undef VELMOR_NC_INSTANTIATE

}  // namespace velmor::netcdf
