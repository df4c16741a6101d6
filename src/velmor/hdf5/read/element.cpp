#include "velmor/hdf5/read/element.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "velmor/core/try.hpp"

namespace velmor::hdf5 {
namespace {

// The class and size a datatype stores, when it is a number.
struct NumberLayout {
  bool floating = false;
  std::uint8_t size = 0;
  ByteOrder order = ByteOrder::LittleEndian;
};

std::optional<NumberLayout> number_layout(const Datatype& datatype) {
  if (const auto* f = datatype.get_if<FixedPointType>()) return NumberLayout{false, f->size, f->byte_order};
  if (const auto* f = datatype.get_if<FloatingPointType>()) return NumberLayout{true, f->size, f->byte_order};
  return std::nullopt;
}

template <class T>
T byte_swapped(T value) {
  using U = std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>,
                                                    std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>, T>>;
  U bits;
  std::memcpy(&bits, &value, sizeof(T));
  bits = std::byteswap(bits);
  std::memcpy(&value, &bits, sizeof(T));
  return value;
}

}  // namespace

template <class T>
const char* element_type_name() {
  if constexpr (std::is_floating_point_v<T>) return sizeof(T) == 4 ? "f32" : "f64";
  constexpr const char* signed_names[] = {"i8", "i16", "", "i32", "", "", "", "i64"};
  constexpr const char* unsigned_names[] = {"u8", "u16", "", "u32", "", "", "", "u64"};
  return std::is_signed_v<T> ? signed_names[sizeof(T) - 1] : unsigned_names[sizeof(T) - 1];
}

template <class T>
bool is_native_layout(const Datatype& datatype) {
  const auto layout = number_layout(datatype);
  return layout && layout->floating == std::is_floating_point_v<T> && layout->size == sizeof(T) &&
         layout->order == ByteOrder::LittleEndian;
}

template <class T>
std::expected<T, Hdf5Error> decode_scalar(std::span<const std::uint8_t> bytes, const Datatype& datatype) {
  const auto layout = number_layout(datatype);
  if (!layout || layout->floating != std::is_floating_point_v<T>) {
    return std::unexpected(Hdf5Error::type_mismatch(element_type_name<T>(), fmt_datatype_debug(datatype)));
  }
  if (layout->size != sizeof(T)) {
    return std::unexpected(Hdf5Error::type_mismatch(
        element_type_name<T>(),
        fmt::format("{}(size={})", layout->floating ? "FloatingPoint" : "FixedPoint", layout->size)));
  }
  if (bytes.size() < sizeof(T)) {
    return std::unexpected(Hdf5Error::invalid_data(fmt::format("expected {} bytes, got {}", sizeof(T), bytes.size())));
  }
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  if constexpr (sizeof(T) > 1) {
    if (layout->order == ByteOrder::BigEndian) value = byte_swapped(value);
  }
  return value;
}

template <class T>
std::optional<std::vector<T>> decode_slice(std::span<const std::uint8_t> bytes, const Datatype& datatype,
                                           std::uint64_t count) {
  if constexpr (sizeof(T) == 1) {
    return std::nullopt;
  } else {
    const auto layout = number_layout(datatype);
    if (!layout || layout->floating != std::is_floating_point_v<T> || layout->size != sizeof(T)) return std::nullopt;
    if (count > bytes.size() / sizeof(T)) return std::nullopt;
    std::vector<T> out(static_cast<std::size_t>(count));
    if (count != 0) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    if (layout->order == ByteOrder::BigEndian) {
      for (T& v : out) v = byte_swapped(v);
    }
    return out;
  }
}

template <class T>
std::expected<std::vector<T>, Hdf5Error> decode_elements(std::span<const std::uint8_t> bytes, const Datatype& datatype,
                                                         std::uint64_t count) {
  if (auto bulk = decode_slice<T>(bytes, datatype, count)) return std::move(*bulk);
  if constexpr (sizeof(T) == 1) {
    // One-byte integers have no bulk decoder: the stored bytes are the values, in any order.
    const auto* f = datatype.get_if<FixedPointType>();
    if (f && f->size == 1 && count <= bytes.size()) {
      std::vector<T> out(static_cast<std::size_t>(count));
      if (count != 0) std::memcpy(out.data(), bytes.data(), out.size());
      return out;
    }
  }
  const std::uint64_t stride = datatype_size(datatype);
  std::vector<T> out;
  // Room for no more values than the bytes can hold: a count past them fails at the first
  // element that does not fit.
  out.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes.size() / std::max<std::uint64_t>(stride, 1) + 1)));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = i * stride;  // below bytes.size() + stride: the loop ends at the first short element
    const std::span<const std::uint8_t> element =
        at < bytes.size() ? bytes.subspan(static_cast<std::size_t>(at)) : std::span<const std::uint8_t>{};
    auto value = decode_scalar<T>(element.first(std::min<std::size_t>(element.size(), stride)), datatype);
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(*value);
  }
  return out;
}

Hdf5Error short_data_error(std::uint64_t have, std::uint64_t need, std::uint64_t count) {
  return Hdf5Error::invalid_data(
      fmt::format("stored data of {} bytes is shorter than the {} bytes of its {} elements", have, need, count));
}

template <class T>
std::expected<core::NdArray<T>, Hdf5Error> array_of_shape(std::vector<std::uint64_t> shape, std::vector<T> values) {
  auto array = core::NdArray<T>::from_shape(std::move(shape), std::move(values));
  if (!array) return std::unexpected(Hdf5Error::invalid_data(fmt::format("array shape error: {}", array.error())));
  return std::move(*array);
}

template <class T>
std::expected<core::NdArray<T>, Hdf5Error> decode_element_bytes(const Datatype& datatype,
                                                                std::span<const std::uint8_t> bytes,
                                                                std::uint64_t count, std::vector<std::uint64_t> shape) {
  std::vector<T> values;
  if (count != 0) {
    std::uint64_t values_bytes, need;
    if (__builtin_mul_overflow(count, sizeof(T), &values_bytes) ||
        __builtin_mul_overflow(count, datatype_size(datatype), &need)) {
      return std::unexpected(Hdf5Error::invalid_data("decoded element count exceeds platform usize capacity"));
    }
    if (bytes.size() < need) return std::unexpected(short_data_error(bytes.size(), need, count));
    VELMOR_TRY_ASSIGN(values, decode_elements<T>(bytes, datatype, count));
  }
  return array_of_shape<T>(std::move(shape), std::move(values));
}

#define VELMOR_HDF5_ELEMENT(T)                                                                                         \
  template const char* element_type_name<T>();                                                                         \
  template bool is_native_layout<T>(const Datatype&);                                                                  \
  template std::expected<T, Hdf5Error> decode_scalar<T>(std::span<const std::uint8_t>, const Datatype&);               \
  template std::optional<std::vector<T>> decode_slice<T>(std::span<const std::uint8_t>, const Datatype&,               \
                                                         std::uint64_t);                                               \
  template std::expected<std::vector<T>, Hdf5Error> decode_elements<T>(std::span<const std::uint8_t>, const Datatype&, \
                                                                       std::uint64_t);                                 \
  template std::expected<core::NdArray<T>, Hdf5Error> array_of_shape<T>(std::vector<std::uint64_t>, std::vector<T>);   \
  template std::expected<core::NdArray<T>, Hdf5Error> decode_element_bytes<T>(                                         \
      const Datatype&, std::span<const std::uint8_t>, std::uint64_t, std::vector<std::uint64_t>);
VELMOR_HDF5_FOR_EACH_ELEMENT_TYPE(VELMOR_HDF5_ELEMENT)
#undef VELMOR_HDF5_ELEMENT

}  // namespace velmor::hdf5
