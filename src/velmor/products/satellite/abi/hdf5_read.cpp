/*
 * Reads numeric HDF5 datasets as doubles, either a whole variable with its stored values or a
 * two-dimensional window with its packing applied. Both paths first map the dataset's datatype to
 * a C++ element type, then visit that choice so the typed reader is instantiated for the matching
 * type, and finally widen the result to double. The window path also takes the packing and units
 * from the dataset and returns the shape the reader reports. Failures of the HDF5 layer are
 * wrapped as GoesError, and a datatype without a mapping is an error that names the dataset.
 */
#include "velmor/products/satellite/abi/hdf5_read.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <variant>

#include "velmor/core/slice_spec.hpp"
#include "velmor/hdf5/file/file.hpp"
#include "velmor/hdf5/messages/datatype.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/hdf5/read/dataset_read.hpp"

namespace velmor::products {
namespace {

// An empty tag that carries a type and no value. Holding the tags in a variant turns a datatype
// known only at run time into a template argument inside std::visit.
template <class T>
struct Element {
  using type = T;
};
using AnyElement = std::variant<Element<std::int8_t>, Element<std::uint8_t>, Element<std::int16_t>,
                                Element<std::uint16_t>, Element<std::int32_t>, Element<std::uint32_t>,
                                Element<std::int64_t>, Element<std::uint64_t>, Element<float>, Element<double>>;

template <class S, class U>
AnyElement by_sign(bool is_signed) {
  return is_signed ? AnyElement(Element<S>{}) : AnyElement(Element<U>{});
}

// Looks at class, size and sign only: a signed 2-byte integer gives int16_t, a 4-byte float gives
// float. Other sizes, such as a 2-byte float, and all other classes give nothing, which the
// callers report through unsupported().
std::optional<AnyElement> element_of(const hdf5::Datatype& datatype) {
  if (const auto* fixed = datatype.get_if<hdf5::FixedPointType>()) {
    switch (fixed->size) {
      case 1:
        return by_sign<std::int8_t, std::uint8_t>(fixed->is_signed);
      case 2:
        return by_sign<std::int16_t, std::uint16_t>(fixed->is_signed);
      case 4:
        return by_sign<std::int32_t, std::uint32_t>(fixed->is_signed);
      case 8:
        return by_sign<std::int64_t, std::uint64_t>(fixed->is_signed);
      default:
        return std::nullopt;
    }
  }
  if (const auto* floating = datatype.get_if<hdf5::FloatingPointType>()) {
    if (floating->size == 4) return Element<float>{};
    if (floating->size == 8) return Element<double>{};
  }
  return std::nullopt;
}

GoesError unsupported(const hdf5::Dataset& dataset) {
  return invalid_data_error(fmt::format("unsupported HDF5 numeric dataset type for {}: {}", dataset.name,
                                        hdf5::fmt_datatype_debug(dataset.datatype)));
}

// Consumes the array. Doubles are handed over without conversion, floats are widened exactly, and
// the integer types go through array_to_f64_vec.
template <class T>
std::vector<double> values_f64(core::NdArray<T>&& array) {
  if constexpr (std::is_same_v<T, double>) {
    return std::move(array).take_values();
  } else if constexpr (std::is_same_v<T, float>) {
    std::vector<float> values = std::move(array).take_values();
    return std::vector<double>(values.begin(), values.end());
  } else {
    return array_to_f64_vec(std::move(array));
  }
}

struct Window {
  std::vector<std::uint64_t> shape;
  std::vector<double> values;
};

}  // namespace

// Turns start and count into half-open ranges with step 1, y first because it is the dataset's
// first dimension. For example, y_start 10 with y_count 5 selects rows 10 to 14.
std::vector<core::SliceSpec> window_selection(std::uint64_t y_start, std::uint64_t y_count, std::uint64_t x_start,
                                              std::uint64_t x_count) {
  const auto end = [](std::uint64_t start, std::uint64_t count) {
    std::uint64_t e;
    // A sum past 64 bits would wrap to a small end lying before the start; it is held at
    // UINT64_MAX instead, which leaves the cut to the dataset's extent.
    return __builtin_add_overflow(start, count, &e) ? UINT64_MAX : e;
  };
  return {core::slice_range(y_start, end(y_start, y_count), 1), core::slice_range(x_start, end(x_start, x_count), 1)};
}

// Extents 1500 and 2500 give "[1500, 2500]"; a scalar's empty list gives "[]".
std::string bracketed_extents(const std::vector<std::uint64_t>& extents) {
  return fmt::format("[{}]", fmt::join(extents, ", "));
}

// No scale, offset or fill handling happens here: callers get the stored numbers, merely widened
// to double.
std::expected<std::vector<double>, GoesError> read_hdf5_variable_values(const hdf5::Dataset& dataset) {
  auto element = element_of(dataset.datatype);
  if (!element) return std::unexpected(unsupported(dataset));
  return std::visit(
      [&](auto e) -> std::expected<std::vector<double>, GoesError> {
        using T = typename decltype(e)::type;
        auto typed = hdf5::read_dataset_typed<T>(dataset);
        if (!typed) return std::unexpected(GoesError(std::move(typed.error())));
        return values_f64(std::move(*typed));
      },
      *element);
}

std::expected<ScaledVariable, GoesError> read_hdf5_window_scaled(const std::string& path, const std::string& name,
                                                                 std::uint64_t y_start, std::uint64_t y_count,
                                                                 std::uint64_t x_start, std::uint64_t x_count) {
  auto file = hdf5::open_hdf5_path(path, hdf5::OpenOptions{nullptr, std::uint64_t{64} << 20, 521});
  if (!file) return std::unexpected(GoesError(std::move(file.error())));
  auto dataset = hdf5::resolve_object_path(*file, name);
  if (!dataset) return std::unexpected(GoesError(std::move(dataset.error())));
  // The selection built below has exactly two ranges, so any other rank is refused before data is
  // read. A scalar is refused too, with shape [].
  if (dataset->dataspace.dims.size() != 2) {
    return std::unexpected(invalid_data_error(fmt::format("window reads require a 2D HDF5 dataset; {} has shape {}",
                                                          name, bracketed_extents(dataset->dataspace.dims))));
  }
  const PackingParams packing = hdf5_packing_params(*dataset);
  std::optional<std::string> units = hdf5_units(*dataset);
  const std::vector<core::SliceSpec> selection = window_selection(y_start, y_count, x_start, x_count);
  auto element = element_of(dataset->datatype);
  if (!element) return std::unexpected(unsupported(*dataset));
  auto window = std::visit(
      [&](auto e) -> std::expected<Window, GoesError> {
        using T = typename decltype(e)::type;
        auto typed = hdf5::read_selection_typed<T>(*dataset, selection);
        if (!typed) return std::unexpected(GoesError(std::move(typed.error())));
        // The shape is copied out first, because the next line gives the array away to values_f64.
        std::vector<std::uint64_t> shape = typed->shape();
        return Window{std::move(shape), values_f64(std::move(*typed))};
      },
      *element);
  if (!window) return std::unexpected(std::move(window.error()));
  ScaledVariable out;
  out.name = name;
  // The extents the reader returned (cut at the dataset's end), never the counts asked for.
  out.shape = std::move(window->shape);
  // Packing is applied to the doubles, whatever the stored type was, and only the unpacked result
  // is narrowed to 32 bits.
  out.values = unpack_scaled_f32(std::move(window->values), packing);
  out.units = std::move(units);
  return out;
}

}  // namespace velmor::products
