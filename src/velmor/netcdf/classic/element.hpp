#pragma once
// The ten numeric element types of classic files: their NcType, their decoder name and the
// big-endian decode, shared by the header's attribute values and the variable reads.
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "velmor/core/bytes.hpp"
#include "velmor/netcdf/model.hpp"

namespace velmor::netcdf {

template <class T>
struct Element;

#define VELMOR_NC_ELEMENT(T, KIND, NAME)                     \
  template <>                                                \
  struct Element<T> {                                        \
    static constexpr NcType::Kind kind = NcType::Kind::KIND; \
    static constexpr const char* name = NAME;                \
  }
VELMOR_NC_ELEMENT(std::int8_t, Byte, "i8");
VELMOR_NC_ELEMENT(std::uint8_t, UByte, "u8");
VELMOR_NC_ELEMENT(std::int16_t, Short, "i16");
VELMOR_NC_ELEMENT(std::uint16_t, UShort, "u16");
VELMOR_NC_ELEMENT(std::int32_t, Int, "i32");
VELMOR_NC_ELEMENT(std::uint32_t, UInt, "u32");
VELMOR_NC_ELEMENT(float, Float, "f32");
VELMOR_NC_ELEMENT(double, Double, "f64");
VELMOR_NC_ELEMENT(std::int64_t, Int64, "i64");
VELMOR_NC_ELEMENT(std::uint64_t, UInt64, "u64");
#undef VELMOR_NC_ELEMENT

// Applies M to each of the ten numeric element types (for explicit instantiations).
// clang-format off
#define VELMOR_NC_FOR_EACH_NUMERIC(M) \
  M(std::int8_t) M(std::uint8_t) M(std::int16_t) M(std::uint16_t) M(std::int32_t) M(std::uint32_t) \
  M(float) M(double) M(std::int64_t) M(std::uint64_t)
// clang-format on

// Decodes `count` big-endian elements at `src` into `dst` (which must not overlap `src`).
// One of core's loads per element: a load and a byte swap.
template <class T>
void decode_be_into(const std::uint8_t* src, std::size_t count, T* dst) {
  if constexpr (sizeof(T) == 1) {
    if (count != 0) std::memcpy(dst, src, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) dst[i] = core::load<std::endian::big, T>(src + i * sizeof(T));
  }
}

// Unsigned 64-bit products and sums that report overflow instead of wrapping.
inline bool mul_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return __builtin_mul_overflow(a, b, &out);
}
inline bool add_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return __builtin_add_overflow(a, b, &out);
}

// Calls f(T{}) with the element type of a numeric kind; any other kind is a programming error.
template <class F>
decltype(auto) visit_numeric(NcType::Kind kind, F&& f) {
  switch (kind) {
    case NcType::Kind::Byte:
      return f(std::int8_t{});
    case NcType::Kind::UByte:
      return f(std::uint8_t{});
    case NcType::Kind::Short:
      return f(std::int16_t{});
    case NcType::Kind::UShort:
      return f(std::uint16_t{});
    case NcType::Kind::Int:
      return f(std::int32_t{});
    case NcType::Kind::UInt:
      return f(std::uint32_t{});
    case NcType::Kind::Float:
      return f(float{});
    case NcType::Kind::Double:
      return f(double{});
    case NcType::Kind::Int64:
      return f(std::int64_t{});
    case NcType::Kind::UInt64:
      return f(std::uint64_t{});
    default:
      throw std::logic_error("visit_numeric: not a numeric element type");
  }
}

}  // namespace velmor::netcdf
