#pragma once
// The access layer: netCDF files opened from a path or from bytes, with the current lengths of
// zero-length root dimensions worked out from the data, lookups that give none rather than
// errors, and reads as 64-bit floats that fall back on the HDF5 dataset of the same name when
// the netCDF reader cannot read a NetCDF-4 variable.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/netcdf/error.hpp"
#include "velmor/netcdf/file.hpp"

namespace velmor::hdf5 {
struct Dataset;
}

namespace velmor::netcdf {

class NetcdfAccessError {
 public:
  enum class Kind : std::uint8_t { Netcdf, Hdf5, VariableNotFound, DimensionTooLarge };

  static NetcdfAccessError netcdf(NcError error);
  static NetcdfAccessError hdf5(std::string message);
  static NetcdfAccessError variable_not_found(std::string name);
  static NetcdfAccessError dimension_too_large(std::string name, std::uint64_t size);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The netCDF reader's error of Netcdf, else null.
  const NcError* netcdf_error() const { return netcdf_ ? &*netcdf_ : nullptr; }
  // Hdf5's message, VariableNotFound's and DimensionTooLarge's name.
  const std::string& text() const { return text_; }

 private:
  explicit NetcdfAccessError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<NcError> netcdf_;
  std::string text_;
  std::uint64_t size_ = 0;
  std::string message_;
};

inline const std::string& fmt_netcdf_access_error(const NetcdfAccessError& e) { return e.message(); }

struct NetcdfHandle {
  std::optional<std::string> path;  // absent when opened from bytes
  std::shared_ptr<const NcFile> file;
  // The fallback reader over the same data; absent for classic data or a failed open.
  std::optional<hdf5::Hdf5File> hdf5;
};

struct ResolvedDimension {
  std::string name;
  std::uint64_t length = 0;
  bool unlimited = false;
};

struct VariableHandle {
  std::string name;
  // The path it was found under: reads go by it, so that a variable of a nested group reads
  // its own data and never a root variable of the same name.
  std::string path;
  std::vector<ResolvedDimension> dimensions;
  std::vector<NcAttribute> attributes;
  std::shared_ptr<const NcFile> file;
  NcType::Kind dtype = NcType::Kind::Byte;
};

std::expected<NetcdfHandle, NetcdfAccessError> open_netcdf_path(const std::string& path, NcOpenOptions options = {});
std::expected<NetcdfHandle, NetcdfAccessError> open_netcdf_bytes(std::span<const std::uint8_t> bytes,
                                                                 NcOpenOptions options = {});
// The dimension's length from the metadata; DimensionTooLarge where it does not fit a size_t.
std::expected<ResolvedDimension, NetcdfAccessError> resolve_dimension(const NcDimension& dimension);
std::optional<VariableHandle> find_variable(const NetcdfHandle& handle, std::string_view name);
std::optional<ResolvedDimension> find_dimension(const NetcdfHandle& handle, std::string_view name);
std::optional<NcAttribute> global_attribute(const NetcdfHandle& handle, std::string_view name);
const NcAttribute* find_attribute(const VariableHandle& variable, std::string_view name);
// One text: a Char value or a String list of exactly one.
std::optional<std::string_view> attribute_text(const NcAttribute& attribute);
std::optional<std::vector<double>> values_to_f64(const NcAttribute& attribute);
std::optional<double> attribute_as_f64(const NcAttribute& attribute);

ArrayF64 to_array_f64(ArrayF64&& array);
// The whole variable; on any netCDF failure the HDF5 dataset of the same name, and the netCDF
// error when that fails too.
std::expected<ArrayF64, NetcdfAccessError> read_variable_f64(const NetcdfHandle& handle, std::string_view name);
// The whole variable up to two dimensions, else the field at position 0 of the first one.
std::expected<ArrayF64, NetcdfAccessError> read_first_field_2d(const NetcdfHandle& handle, std::string_view name);
// The values alone, without the HDF5 fallback.
std::expected<std::vector<double>, NetcdfAccessError> variable_read_f64(const VariableHandle& variable);
// The dataset as stored, under the first element type the HDF5 reader accepts (f64, f32, i32,
// i16, u32, u16, u8, i8); Hdf5 with the message of the last attempt's error otherwise.
std::expected<ArrayF64, NetcdfAccessError> read_hdf5_dataset_f64(const hdf5::Dataset& dataset,
                                                                 const std::vector<SliceSpec>* selection = nullptr);

}  // namespace velmor::netcdf
