#pragma once
// Packed ABI values: the packing parameters ("scale_factor", "add_offset", "_FillValue",
// "valid_range"), the rule that turns packed numbers into physical 32-bit floats with NaN for
// every missing sample, and the packing attributes of an HDF5 dataset. "_Unsigned" is not
// honoured here: ABI counts are 12-bit and stay below 32768, so signed and unsigned readings
// of their 16-bit storage agree.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::hdf5 {
struct Dataset;
}

namespace velmor::products {

// Physical values of one variable or window, row-major; NaN (0x7FC00000) marks a missing sample.
struct ScaledVariable {
  std::string name;
  std::vector<std::uint64_t> shape;
  std::vector<float> values;
  std::optional<std::string> units;
  bool operator==(const ScaledVariable&) const = default;
};

// In the units of the packed numbers.
struct PackingParams {
  double scale = 1.0;
  double offset = 0.0;
  std::optional<double> fill;
  std::optional<std::pair<double, double>> valid_range;  // (low, high)
};

// The valid range of an attribute's values: their first two, none with fewer.
std::optional<std::pair<double, double>> valid_range_of(const std::optional<std::vector<double>>& values);

// NaN for a non-finite value, one within 0.5 of the fill (strictly) and one outside the valid
// range; else x * scale + offset in f64 (not fused), rounded to the nearest f32.
std::vector<float> unpack_scaled_f32(std::vector<double>&& packed, double scale, double offset,
                                     std::optional<double> fill, std::optional<std::pair<double, double>> valid_range);
inline std::vector<float> unpack_scaled_f32(std::vector<double>&& packed, const PackingParams& p) {
  return unpack_scaled_f32(std::move(packed), p.scale, p.offset, p.fill, p.valid_range);
}

// The first stored value of the dataset's attribute as f64 (integers of 1, 2, 4, 8 bytes,
// floats of 4, 8); none for any failure.
std::optional<double> hdf5_scalar_attribute_f64(const hdf5::Dataset& dataset, std::string_view name);
// Every value of "valid_range" in stored order; none for another type or any failure.
std::optional<std::vector<double>> hdf5_valid_range(const hdf5::Dataset& dataset);
// The dataset's "units" as text, none when absent or not a string.
std::optional<std::string> hdf5_units(const hdf5::Dataset& dataset);
// Scale, offset, fill and valid range from the dataset's own attributes, defaults where unusable.
PackingParams hdf5_packing_params(const hdf5::Dataset& dataset);

// Exact conversion of a list of 8-, 16- or 32-bit integers.
template <class T>
std::vector<double> slice_to_f64_vec(std::vector<T>&& values) {
  std::vector<double> out(values.begin(), values.end());
  std::vector<T>().swap(values);
  return out;
}

}  // namespace velmor::products
