#pragma once
// Hyperslab reads of classic variables: one SliceSpec per dimension, the values in row-major
// order of the selection, one axis per range and none per index.
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "velmor/netcdf/error.hpp"
#include "velmor/netcdf/file.hpp"

namespace velmor::netcdf {

// The variable named exactly `name` read as its stored element type T (TypeMismatch when
// the variable has another type).
template <class T>
std::expected<NdArray<T>, NcError> classic_read_slice_typed(const ClassicFile& file, std::string_view name,
                                                            const std::vector<SliceSpec>& selection);

// The same converted to f64; variables that are not numeric are refused before the
// selection is looked at.
std::expected<ArrayF64, NcError> classic_read_slice_f64(const ClassicFile& file, std::string_view name,
                                                        const std::vector<SliceSpec>& selection);
std::expected<ArrayF64, NcError> classic_read_slice_f64(const NcFile& file, std::string_view name,
                                                        const std::vector<SliceSpec>& selection);

}  // namespace velmor::netcdf
