#pragma once
// The readers' result (netCDF and HDF5 alike): an n-dimensional array that owns its values in row-major order.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace velmor::core {

// Why `shape` cannot hold `value_count` values (its element count overflows or differs), or
// nothing when it can.
std::optional<std::string> array_shape_problem(const std::vector<std::uint64_t>& shape, std::uint64_t value_count);

template <class T>
class NdArray {
 public:
  NdArray() = default;

  // Refuses a shape whose element count overflows or differs from the number of values.
  static std::expected<NdArray, std::string> from_shape(std::vector<std::uint64_t> shape, std::vector<T> values) {
    if (auto problem = array_shape_problem(shape, values.size())) return std::unexpected(std::move(*problem));
    NdArray a;
    a.shape_ = std::move(shape);
    a.values_ = std::move(values);
    return a;
  }

  const std::vector<std::uint64_t>& shape() const { return shape_; }
  std::size_t ndim() const { return shape_.size(); }
  std::size_t size() const { return values_.size(); }
  const std::vector<T>& values() const { return values_; }
  std::vector<T> take_values() && { return std::move(values_); }

  // The same shape with every value converted by `convert`.
  template <class U, class F>
  NdArray<U> map(F convert) const {
    std::vector<U> out;
    out.reserve(values_.size());
    for (const T& v : values_) out.push_back(convert(v));
    NdArray<U> a;
    a.assign(shape_, std::move(out));
    return a;
  }

 private:
  template <class>
  friend class NdArray;
  void assign(std::vector<std::uint64_t> shape, std::vector<T> values) {
    shape_ = std::move(shape);
    values_ = std::move(values);
  }
  std::vector<std::uint64_t> shape_;
  std::vector<T> values_;
};

using ArrayF64 = NdArray<double>;

}  // namespace velmor::core
