/*
 * Opens netCDF data and answers lookups and reads on it, with numeric results given as doubles.
 * Both open functions let the netCDF reader decide whether the data is accepted, then try an HDF5
 * open over the same data and pass both results to handle_of, which builds the shared handle.
 * Lookups go to the netCDF file in that handle, and find_variable copies out what it finds
 * together with a share of the file. Reads of a whole variable try the netCDF reader first and
 * turn to the HDF5 dataset of that name when it fails, and read_hdf5_dataset_f64 then tries one
 * element type after another.
 */
#include "velmor/netcdf/access.hpp"

#include <fmt/format.h>

#include "velmor/hdf5/objects/group.hpp"
#include "velmor/hdf5/read/dataset_read.hpp"
#include "velmor/netcdf/classic/variable.hpp"
#include "velmor/netcdf/lookup.hpp"
#include "velmor/netcdf/nc4/groups.hpp"
#include "velmor/netcdf/nc4/read.hpp"
#include "velmor/netcdf/read.hpp"

namespace velmor::netcdf {
namespace {

hdf5::OpenOptions fallback_options() { return hdf5::OpenOptions{nullptr, std::uint64_t{64} << 20, 521}; }

// The fallback's error is dropped on purpose of the signature: a failed HDF5 open leaves hdf5
// empty and the handle stays usable through the netCDF reader alone.
std::expected<NetcdfHandle, NetcdfAccessError> handle_of(std::expected<NcFile, NcError> opened,
                                                         std::optional<std::string> path,
                                                         std::expected<hdf5::Hdf5File, hdf5::Hdf5Error> fallback) {
  if (!opened) return std::unexpected(NetcdfAccessError::netcdf(std::move(opened.error())));
  NetcdfHandle h;
  h.path = std::move(path);
  h.file = std::make_shared<const NcFile>(std::move(*opened));
  if (fallback) h.hdf5 = std::move(*fallback);
  return h;
}

// Expects a rank of at least 1, since the index entry is put in whatever the rank; the callers
// pass 3 or more. Rank 4 gives index 0 followed by three slice_range(0, UINT64_MAX, 1) entries, so
// the list has one entry per dimension.
std::vector<SliceSpec> first_field_selection(std::size_t rank) {
  std::vector<SliceSpec> s{slice_index(0)};
  for (std::size_t i = 1; i < rank; ++i) s.push_back(slice_range(0, UINT64_MAX, 1));
  return s;
}

// Reads with T as the element type and converts to double only after the read succeeded. A null
// selection means the whole dataset. The error is handed back unchanged, so that the caller can go
// on with another type.
template <class T>
std::expected<ArrayF64, hdf5::Hdf5Error> attempt(const hdf5::Dataset& d, const std::vector<SliceSpec>* selection) {
  auto typed = selection ? hdf5::read_selection_typed<T>(d, *selection) : hdf5::read_dataset_typed<T>(d);
  if (!typed) return std::unexpected(std::move(typed.error()));
  return to_f64(std::move(*typed));
}

}  // namespace

NetcdfAccessError NetcdfAccessError::netcdf(NcError error) {
  NetcdfAccessError e(Kind::Netcdf);
  // The message is composed before error is moved into netcdf_, as a moved-from error could no
  // longer supply its text. The other factories keep the same order with their strings.
  e.message_ = "NetCDF read error: " + error.message();
  e.netcdf_ = std::move(error);
  return e;
}
NetcdfAccessError NetcdfAccessError::hdf5(std::string message) {
  NetcdfAccessError e(Kind::Hdf5);
  e.message_ = "HDF5 read error: " + message;
  e.text_ = std::move(message);
  return e;
}
NetcdfAccessError NetcdfAccessError::variable_not_found(std::string name) {
  NetcdfAccessError e(Kind::VariableNotFound);
  e.message_ = "variable not found: " + name;
  e.text_ = std::move(name);
  return e;
}
NetcdfAccessError NetcdfAccessError::dimension_too_large(std::string name, std::uint64_t size) {
  NetcdfAccessError e(Kind::DimensionTooLarge);
  e.message_ = fmt::format("dimension size for {} exceeds usize: {}", name, size);
  e.text_ = std::move(name);
  e.size_ = size;
  return e;
}

std::expected<NetcdfHandle, NetcdfAccessError> open_netcdf_path(const std::string& path, NcOpenOptions options) {
  auto opened = nc_open_path(path, std::move(options));
  // Returning here keeps the HDF5 open from running at all on a file the netCDF reader has
  // refused.
  if (!opened) return std::unexpected(NetcdfAccessError::netcdf(std::move(opened.error())));
  return handle_of(std::move(opened), path, hdf5::open_hdf5_path(path, fallback_options()));
}

std::expected<NetcdfHandle, NetcdfAccessError> open_netcdf_bytes(std::span<const std::uint8_t> bytes,
                                                                 NcOpenOptions options) {
  // The span is read twice, here and for the copy handed to the HDF5 reader below, so the caller's
  // bytes must stay valid and unchanged for the whole call.
  auto opened = nc_from_bytes(bytes, std::move(options));
  if (!opened) return std::unexpected(NetcdfAccessError::netcdf(std::move(opened.error())));
  return handle_of(std::move(opened), std::nullopt,
                   hdf5::open_hdf5_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), fallback_options()));
}

// Lengths come from metadata alone, never from reading data at open: a variable may declare
// far more elements than the file stores. A classic record dimension carries the header's
// record count and a NetCDF-4 unlimited dimension the longest extent of its variables.
std::expected<ResolvedDimension, NetcdfAccessError> resolve_dimension(const NcDimension& dimension) {
  const std::uint64_t length = dimension.size;
  // The check exists only in builds whose size_t is narrower than 64 bits; elsewhere this function
  // cannot fail. With a 32-bit size_t a length of 4294967296 is one past SIZE_MAX and is refused,
  // while 4294967295 still passes.
  if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
    if (length > SIZE_MAX) return std::unexpected(NetcdfAccessError::dimension_too_large(dimension.name, length));
  }
  return ResolvedDimension{dimension.name, length, dimension.is_unlimited};
}

std::optional<VariableHandle> find_variable(const NetcdfHandle& handle, std::string_view name) {
  auto v = nc_find_variable(*handle.file, name);
  if (!v) return std::nullopt;
  VariableHandle out;
  out.name = (*v)->name;
  // Keeps the name as the caller asked for it, which may differ from the variable's own name
  // stored above; variable_read_f64 looks the variable up again by this path.
  out.path = std::string(name);
  for (const NcDimension& d : (*v)->dimensions) {
    auto r = resolve_dimension(d);
    // One dimension that cannot be resolved makes the whole lookup give none, so a returned handle
    // has all the variable's dimensions in their order.
    if (!r) return std::nullopt;
    out.dimensions.push_back(std::move(*r));
  }
  out.attributes = (*v)->attributes;
  // Sharing ownership of the file lets the variable handle be read after the NetcdfHandle it came
  // from is gone.
  out.file = handle.file;
  out.dtype = (*v)->dtype.kind();
  return out;
}

std::optional<ResolvedDimension> find_dimension(const NetcdfHandle& handle, std::string_view name) {
  auto d = nc_find_dimension(*handle.file, name);
  if (!d) return std::nullopt;
  auto r = resolve_dimension(**d);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<NcAttribute> global_attribute(const NetcdfHandle& handle, std::string_view name) {
  auto a = nc_find_attribute(*handle.file, name);
  if (!a) return std::nullopt;
  return **a;
}

// The pointer goes into the variable's own attribute list, so it holds only while that handle
// lives and the list is not changed. Among attributes of equal name the first one wins.
const NcAttribute* find_attribute(const VariableHandle& variable, std::string_view name) {
  for (const NcAttribute& a : variable.attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// The view refers to text inside the attribute and must not outlive it. A list of two strings
// gives none, as does an empty list, while an empty single string gives an empty view.
std::optional<std::string_view> attribute_text(const NcAttribute& attribute) {
  if (auto* t = std::get_if<std::string>(&attribute.value.data)) return std::string_view(*t);
  if (auto* s = std::get_if<std::vector<std::string>>(&attribute.value.data); s && s->size() == 1) {
    return std::string_view(s->front());
  }
  return std::nullopt;
}

std::optional<std::vector<double>> values_to_f64(const NcAttribute& attribute) {
  return std::visit(
      [](const auto& values) -> std::optional<std::vector<double>> {
        using V = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::vector<std::string>>) {
          return std::nullopt;
        } else {
          // Each number is converted on its own, and 64-bit integers beyond 2^53 may lose their
          // low bits: 9007199254740993 becomes 9007199254740992.
          return std::vector<double>(values.begin(), values.end());
        }
      },
      attribute.value.data);
}

// Takes the first value of a longer list, so 1.5 and 2.5 give 1.5. Text and empty lists give none,
// and the emptiness check must come before front().
std::optional<double> attribute_as_f64(const NcAttribute& attribute) {
  auto values = values_to_f64(attribute);
  if (!values || values->empty()) return std::nullopt;
  return values->front();
}

ArrayF64 to_array_f64(ArrayF64&& array) { return std::move(array); }

std::expected<ArrayF64, NetcdfAccessError> read_variable_f64(const NetcdfHandle& handle, std::string_view name) {
  auto read = nc_read_variable_f64(*handle.file, name);
  if (read) return to_array_f64(std::move(*read));
  // Neither a name that does not resolve nor a dataset that cannot be read ends the call here.
  // Both fall through to the return below, which still has the netCDF error because read has not
  // been moved from.
  if (handle.hdf5) {
    if (auto dataset = hdf5::resolve_object_path(*handle.hdf5, name)) {
      if (auto fallback = read_hdf5_dataset_f64(*dataset)) return std::move(*fallback);
    }
  }
  return std::unexpected(NetcdfAccessError::netcdf(std::move(read.error())));
}

std::expected<ArrayF64, NetcdfAccessError> read_first_field_2d(const NetcdfHandle& handle, std::string_view name) {
  if (auto v = nc_find_variable(*handle.file, name)) {
    const std::size_t rank = (*v)->dimensions.size();
    // Variables of rank 0 to 2 are read whole and so get the HDF5 fallback of read_variable_f64;
    // the slice read below reports its netCDF error directly. A 12 x 90 x 180 variable goes to the
    // slice read, which selects the 90 x 180 values at index 0.
    if (rank < 3) return read_variable_f64(handle, name);
    auto read = nc_read_slice_f64(*handle.file, name, first_field_selection(rank));
    if (!read) return std::unexpected(NetcdfAccessError::netcdf(std::move(read.error())));
    return to_array_f64(std::move(*read));
  }
  // Reached only when the netCDF lookup knows no such variable. The name may still resolve to an
  // HDF5 dataset, and the same rank rule is then applied to the dataset's own dimensions.
  if (!handle.hdf5) return std::unexpected(NetcdfAccessError::variable_not_found(std::string(name)));
  auto dataset = hdf5::resolve_object_path(*handle.hdf5, name);
  if (!dataset) return std::unexpected(NetcdfAccessError::variable_not_found(std::string(name)));
  const std::size_t rank = dataset->dataspace.dims.size();
  if (rank > 2) {
    const auto selection = first_field_selection(rank);
    return read_hdf5_dataset_f64(*dataset, &selection);
  }
  return read_hdf5_dataset_f64(*dataset);
}

// Needs a handle filled by find_variable, because the file pointer is dereferenced without a
// check. The shape is dropped and only the flat values are returned.
std::expected<std::vector<double>, NetcdfAccessError> variable_read_f64(const VariableHandle& variable) {
  auto read = nc_read_variable_f64(*variable.file, variable.path);
  if (!read) return std::unexpected(NetcdfAccessError::netcdf(std::move(read.error())));
  return std::move(*read).take_values();
}

std::expected<ArrayF64, NetcdfAccessError> read_hdf5_dataset_f64(const hdf5::Dataset& dataset,
                                                                 const std::vector<SliceSpec>* selection) {
  const auto* fixed = dataset.datatype.get_if<hdf5::FixedPointType>();
  // An integer attempt of the other signedness is passed over for data of its size.
  auto passed_over = [&](std::uint8_t size, bool is_signed) {
    // For data that is not fixed-point, fixed is null and no attempt is passed over. For unsigned
    // 32-bit data passed_over(4, true) holds, so the int32 attempt is left out and the uint32 one
    // gets its turn.
    return fixed && fixed->size == size && fixed->is_signed != is_signed;
  };
  // Holds the latest failure that went through run. The double and float attempts have no
  // condition, so it is set by the time the final return dereferences it.
  std::optional<hdf5::Hdf5Error> kept;
  // Takes a callable rather than a result, so a type is read only when its turn comes and nothing
  // more is read after the first success.
  auto run = [&](auto read) -> std::optional<ArrayF64> {
    auto r = read();
    if (r) return std::move(*r);
    kept = std::move(r.error());
    return std::nullopt;
  };
  if (auto r = run([&] { return attempt<double>(dataset, selection); })) return std::move(*r);
  if (auto r = run([&] { return attempt<float>(dataset, selection); })) return std::move(*r);
  if (!passed_over(4, true)) {
    if (auto r = run([&] { return attempt<std::int32_t>(dataset, selection); })) return std::move(*r);
  }
  if (!passed_over(2, true)) {
    if (auto r = run([&] { return attempt<std::int16_t>(dataset, selection); })) return std::move(*r);
  }
  if (!passed_over(4, false)) {
    if (auto r = run([&] { return attempt<std::uint32_t>(dataset, selection); })) return std::move(*r);
  }
  if (!passed_over(2, false)) {
    if (auto r = run([&] { return attempt<std::uint16_t>(dataset, selection); })) return std::move(*r);
  }
  if (!passed_over(1, false)) {
    if (auto r = run([&] { return attempt<std::uint8_t>(dataset, selection); })) return std::move(*r);
  }
  if (!passed_over(1, true)) {
    // The last attempt's own error is not reported: the one kept before it stands.
    if (auto r = attempt<std::int8_t>(dataset, selection)) return std::move(*r);
  }
  return std::unexpected(NetcdfAccessError::hdf5(hdf5::fmt_hdf5_error(*kept)));
}

}  // namespace velmor::netcdf
