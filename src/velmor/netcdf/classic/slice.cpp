/*
 * Reads part of a variable by finding it, checking its type, resolving the selection and then
 * taking one of two paths. A fixed variable needs one copy plan and one slab. A record variable
 * has its first dimension split off: the remaining dimensions get a single plan, which is run once
 * per selected record and appends to one vector. The f64 forms pick the stored type at run time,
 * go through the typed read and convert its result.
 */
#include "velmor/netcdf/classic/slice.hpp"

#include <fmt/format.h>

#include "velmor/core/try.hpp"
#include "velmor/netcdf/classic/element.hpp"
#include "velmor/netcdf/classic/selection.hpp"
#include "velmor/netcdf/classic/variable.hpp"

namespace velmor::netcdf {
namespace {

// These are the stored sizes, with no record count put in; read_record_slice drops the first
// entry.
std::vector<std::uint64_t> dimension_sizes(const NcVariable& v) {
  std::vector<std::uint64_t> sizes;
  for (const NcDimension& d : v.dimensions) sizes.push_back(d.size);
  return sizes;
}

template <class T>
std::expected<std::vector<T>, NcError> read_fixed_slice(const ClassicFile& file, const NcVariable& v,
                                                        const ClassicSelection& s) {
  // sizeof(T) stands for the stored element size, which holds because the type was compared before
  // this call. `plan` must be a named local, since the source keeps a reference to it.
  VELMOR_TRY(plan, build_classic_copy_plan(sizeof(T), dimension_sizes(v), s.dims));
  return read_classic_slab<T>(ClassicSliceSource{file.data.bytes(), v.name, plan, v.data_offset}, s.element_count);
}

// Records overlap when they are closer than one record's bytes; several of them could then
// repeat the same bytes without bound.
std::expected<void, NcError> check_records_apart(const NcVariable& v, const std::vector<std::uint64_t>& inner_sizes,
                                                 std::uint64_t element_size, std::uint64_t stride) {
  std::uint64_t bytes = element_size;
  bool overflow = false;
  bool any_zero = false;
  // Zero lengths are looked for first because a record with one is empty, whatever the product of
  // the other lengths does.
  for (std::uint64_t n : inner_sizes) any_zero = any_zero || n == 0;
  for (std::uint64_t n : inner_sizes) overflow = overflow || mul_overflows(bytes, n, bytes);
  // Records that touch are accepted. Elements of 4 bytes with an inner length of 3 make 12 bytes,
  // so a stride of 12 passes and a stride of 8 is refused.
  if (any_zero || (!overflow && bytes <= stride)) return {};
  return std::unexpected(NcError::invalid_data(
      overflow ? fmt::format("record variable '{}' has more bytes per record than u64 holds", v.name)
               : fmt::format("record variable '{}' has {} bytes per record but records are {} bytes apart", v.name,
                             bytes, stride)));
}

template <class T>
std::expected<std::vector<T>, NcError> read_record_slice(const ClassicFile& file, const NcVariable& v,
                                                         const ClassicSelection& s) {
  // Computed before the test for an empty selection, so an overflowing stride is an error even
  // when no value is asked for.
  VELMOR_TRY(stride, classic_record_stride(file));
  if (s.element_count == 0) return std::vector<T>{};
  std::vector<std::uint64_t> inner_sizes = dimension_sizes(v);
  inner_sizes.erase(inner_sizes.begin());
  ClassicSelection inner;
  // The selection within one record is the full one without its first entry. Its count is
  // multiplied up again below because s.element_count also includes the records.
  inner.dims.assign(s.dims.begin() + 1, s.dims.end());
  inner.shape = classic_selection_shape(inner.dims);
  for (std::uint64_t n : inner.shape) {
    if (mul_overflows(inner.element_count, n, inner.element_count)) return std::unexpected(classic_slice_count_error());
  }
  // One plan serves every record, since records differ only in their starting byte.
  VELMOR_TRY(plan, build_classic_copy_plan(sizeof(T), inner_sizes, inner.dims));

  const ClassicDimSelection& first = s.dims.front();
  const auto* records = std::get_if<ClassicRangeSelection>(&first);
  // A single record cannot repeat another's bytes, so the spacing matters only from two records
  // on.
  if (records != nullptr && records->count > 1) VELMOR_TRY_VOID(check_records_apart(v, inner_sizes, sizeof(T), stride));

  const std::span<const std::uint8_t> data = file.data.bytes();
  const ClassicRecordSource source{data, v.name, inner, plan, v.data_offset, stride};
  std::vector<T> values;
  values.reserve(static_cast<std::size_t>(classic_slab_room(data, v.data_offset, s.element_count, sizeof(T))));
  // An index on the record dimension reads that one record, and the result has no axis for it.
  if (records == nullptr) {
    VELMOR_TRY_VOID(read_classic_record_slab<T>(source, std::get<ClassicIndexSelection>(first).index, values));
    return values;
  }
  // Start 1, step 2 and count 3 read records 1, 3 and 5. Each call appends, so this order is what
  // makes the result row-major.
  for (std::uint64_t j = 0; j < records->count; ++j) {
    std::uint64_t step, r;
    if (mul_overflows(j, records->step, step))
      return std::unexpected(NcError::overflow("classic record slice coordinate"));
    if (add_overflows(records->start, step, r)) return std::unexpected(classic_record_coordinate_error());
    VELMOR_TRY_VOID(read_classic_record_slab<T>(source, r, values));
  }
  return values;
}

}  // namespace

template <class T>
std::expected<NdArray<T>, NcError> classic_read_slice_typed(const ClassicFile& file, std::string_view name,
                                                            const std::vector<SliceSpec>& selection) {
  const NcVariable* v = classic_find_variable(file, name);
  if (v == nullptr) return std::unexpected(NcError::variable_not_found(std::string(name)));
  // No conversion happens here: T must be the stored type, or the byte lengths computed from
  // sizeof(T) would be wrong.
  if (v->dtype != NcType(Element<T>::kind)) {
    return std::unexpected(NcError::type_mismatch(NcType(Element<T>::kind).debug(), v->dtype.debug()));
  }
  // Comes before the selection is resolved because only the first size is replaced by the record
  // count there.
  if (v->is_record) {
    if (auto e = record_dimension_error(*v)) return std::unexpected(std::move(*e));
  }
  // The 0 given for a fixed variable is never used, as the count is read for record variables
  // only.
  VELMOR_TRY(s, normalize_classic_selection(*v, selection, v->is_record ? file.numrecs : 0));
  std::vector<T> values;
  if (v->is_record) {
    VELMOR_TRY_ASSIGN(values, read_record_slice<T>(file, *v, s));
  } else {
    VELMOR_TRY_ASSIGN(values, read_fixed_slice<T>(file, *v, s));
  }
  // Both readers are done with `s` by now, so its shape can be moved out.
  return make_array(std::move(s.shape), std::move(values));
}

std::expected<ArrayF64, NcError> classic_read_slice_f64(const ClassicFile& file, std::string_view name,
                                                        const std::vector<SliceSpec>& selection) {
  const NcVariable* v = classic_find_variable(file, name);
  if (v == nullptr) return std::unexpected(NcError::variable_not_found(std::string(name)));
  if (auto e = non_numeric_error(v->dtype)) return std::unexpected(std::move(*e));
  // The lambda's argument only carries the type T. The typed read looks the name up again and
  // finds the same variable, since the search returns the first match.
  return visit_numeric(v->dtype.kind(), [&]<class T>(T) -> std::expected<ArrayF64, NcError> {
    VELMOR_TRY(typed, classic_read_slice_typed<T>(file, name, selection));
    return to_f64(std::move(typed));
  });
}

std::expected<ArrayF64, NcError> classic_read_slice_f64(const NcFile& file, std::string_view name,
                                                        const std::vector<SliceSpec>& selection) {
  const ClassicFile* classic = file.classic();
  // Passing another kind of file is a mistake in the calling program, so it is thrown and not
  // returned as an NcError.
  if (classic == nullptr) throw std::logic_error("classic_read_slice_f64: not a classic file");
  return classic_read_slice_f64(*classic, name, selection);
}

#define VELMOR_NC_INSTANTIATE(T)                                                                                \
  template std::expected<NdArray<T>, NcError> classic_read_slice_typed<T>(const ClassicFile&, std::string_view, \
                                                                          const std::vector<SliceSpec>&);
// Makes the typed read available to other source files for each numeric type, as its body is
// visible only here.
VELMOR_NC_FOR_EACH_NUMERIC(VELMOR_NC_INSTANTIATE)
#undef VELMOR_NC_INSTANTIATE

}  // namespace velmor::netcdf
