/*
 * Turns packed numbers into physical floats and gathers the parameters for that from an HDF5
 * dataset's attributes. Attribute lookups treat any failure as absence, and the packing parameters
 * then fall back to scale 1, offset 0, no fill and no range. The unpacking itself knows nothing of
 * files, so values from either reader go through the same rule.
 */
#include "velmor/products/satellite/abi/packed.hpp"

#include <bit>
#include <cmath>
#include <type_traits>

#include "velmor/hdf5/objects/attribute_api.hpp"
#include "velmor/hdf5/read/element.hpp"

namespace velmor::products {
namespace {

// Built from its bits so that missing samples share one pattern, whatever NaN or infinity the
// input held.
const float kMissing = std::bit_cast<float>(std::uint32_t{0x7FC00000});

// 64-bit integers are converted directly because those beyond 2^53 may round; narrower types go
// through the exact conversion, which also releases the typed list.
template <class T>
std::optional<std::vector<double>> typed_attribute_values(const hdf5::Attribute& attribute) {
  auto values = hdf5::read_attribute_typed<T>(attribute);
  if (!values) return std::nullopt;
  if constexpr (sizeof(T) == 8) {
    return std::vector<double>(values->begin(), values->end());
  } else {
    return slice_to_f64_vec(std::move(*values));
  }
}

// Decodes one element at a time with the stored datatype. All or nothing: a failure on a later
// element discards the ones already decoded.
template <class T>
std::optional<std::vector<double>> float_attribute_values(const hdf5::Attribute& attribute, std::uint64_t count) {
  std::vector<double> out;
  // The count comes from the attribute's stated shape, so the reservation is capped by the bytes
  // present. With 8 bytes of float data and a count of 1000, room for 3 is reserved, and the loop
  // stops at the third element, which would need 12 bytes.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, attribute.raw_data.size() / sizeof(T) + 1)));
  for (std::uint64_t i = 0; i < count; ++i) {
    // Data that ends before element i is complete: "attribute data too short", dropped here.
    if ((i + 1) * sizeof(T) > attribute.raw_data.size()) return std::nullopt;
    auto v =
        hdf5::decode_scalar<T>(std::span(attribute.raw_data).subspan(i * sizeof(T), sizeof(T)), attribute.datatype);
    if (!v) return std::nullopt;
    out.push_back(static_cast<double>(*v));
  }
  return out;
}

}  // namespace

// Values after the second are ignored, and the pair is not reordered.
std::optional<std::pair<double, double>> valid_range_of(const std::optional<std::vector<double>>& values) {
  if (!values || values->size() < 2) return std::nullopt;
  return std::pair((*values)[0], (*values)[1]);
}

std::vector<float> unpack_scaled_f32(std::vector<double>&& packed, double scale, double offset,
                                     std::optional<double> fill, std::optional<std::pair<double, double>> valid_range) {
  std::vector<float> out(packed.size());
  const std::size_t n = packed.size();
  const double* in = packed.data();
  if (!fill && !valid_range) {
    // No data-dependent branch: the compiler keeps this loop in vector registers.
    for (std::size_t i = 0; i < n; ++i) {
      const double x = in[i];
      const float v = static_cast<float>(x * scale + offset);
      // The product is computed for every sample and then replaced where the input was not finite,
      // which keeps the loop free of branches.
      out[i] = std::isfinite(x) ? v : kMissing;
    }
  } else {
    const bool has_fill = fill.has_value();
    // The zeros stand in when a limit is absent and are never compared, since the flags are tested
    // first.
    const double f = has_fill ? *fill : 0.0;
    const bool has_range = valid_range.has_value();
    const double low = has_range ? valid_range->first : 0.0;
    const double high = has_range ? valid_range->second : 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double x = in[i];
      // Tests run on packed values, before scaling. With fill 65535 and range 0 to 4095, 65535 and
      // 4096 become missing, while 4095 is kept; with scale 0.5 and offset 10, a packed 4 becomes
      // 12.
      if (!std::isfinite(x) || (has_fill && std::fabs(x - f) < 0.5) || (has_range && (x > high || x < low))) {
        out[i] = kMissing;
      } else {
        out[i] = static_cast<float>(x * scale + offset);
      }
    }
  }
  // Swapping with an empty vector gives the memory back at once; clear() would keep the capacity.
  std::vector<double>().swap(packed);
  return out;
}

std::optional<double> hdf5_scalar_attribute_f64(const hdf5::Dataset& dataset, std::string_view name) {
  auto attribute = hdf5::dataset_attribute(dataset, name);
  if (!attribute) return std::nullopt;
  auto value = hdf5::attribute_f64(*attribute);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<std::vector<double>> hdf5_valid_range(const hdf5::Dataset& dataset) {
  auto attribute = hdf5::dataset_attribute(dataset, "valid_range");
  if (!attribute) return std::nullopt;
  // The product of the extents, so an attribute without extents counts as one value. It bounds the
  // float path; the integer reads take their length from the typed reader.
  std::uint64_t count = 1;
  for (std::uint64_t d : attribute->shape) {
    if (__builtin_mul_overflow(count, d, &count)) return std::nullopt;
  }
  if (const auto* fixed = attribute->datatype.get_if<hdf5::FixedPointType>()) {
    switch (fixed->size) {
      case 1:
        return fixed->is_signed ? typed_attribute_values<std::int8_t>(*attribute)
                                : typed_attribute_values<std::uint8_t>(*attribute);
      case 2:
        return fixed->is_signed ? typed_attribute_values<std::int16_t>(*attribute)
                                : typed_attribute_values<std::uint16_t>(*attribute);
      case 4:
        return fixed->is_signed ? typed_attribute_values<std::int32_t>(*attribute)
                                : typed_attribute_values<std::uint32_t>(*attribute);
      case 8:
        return fixed->is_signed ? typed_attribute_values<std::int64_t>(*attribute)
                                : typed_attribute_values<std::uint64_t>(*attribute);
      // Integers of another width have no matching element type, so the range counts as absent.
      default:
        return std::nullopt;
    }
  }
  if (const auto* floating = attribute->datatype.get_if<hdf5::FloatingPointType>()) {
    if (floating->size == 4) return float_attribute_values<float>(*attribute, count);
    if (floating->size == 8) return float_attribute_values<double>(*attribute, count);
  }
  return std::nullopt;
}

std::optional<std::string> hdf5_units(const hdf5::Dataset& dataset) {
  auto attribute = hdf5::dataset_attribute(dataset, "units");
  if (!attribute) return std::nullopt;
  auto text = hdf5::attribute_string(*attribute);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Each attribute falls back separately: an unreadable scale_factor leaves 1 without touching the
// offset, the fill or the range.
PackingParams hdf5_packing_params(const hdf5::Dataset& dataset) {
  PackingParams p;
  p.scale = hdf5_scalar_attribute_f64(dataset, "scale_factor").value_or(1.0);
  p.offset = hdf5_scalar_attribute_f64(dataset, "add_offset").value_or(0.0);
  p.fill = hdf5_scalar_attribute_f64(dataset, "_FillValue");
  p.valid_range = valid_range_of(hdf5_valid_range(dataset));
  return p;
}

}  // namespace velmor::products
