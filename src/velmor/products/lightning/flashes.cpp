/*
 * Turns netCDF flash files into one time-stamped list. The folder loader only gathers paths and
 * hands them to the file loader, which sorts them by name, opens one at a time, decodes its
 * columns, resolves the file's start time and adds each flash's offset to it. Latitude, longitude
 * and time offset are required variables; energy and area may be absent. A file that has vanished
 * is passed over, while other read failures end the load without a partial result.
 */
#include "velmor/products/lightning/flashes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "velmor/core/env.hpp"
#include "velmor/core/rfc3339.hpp"
#include "velmor/core/text.hpp"
#include "velmor/core/utf8.hpp"
#include "velmor/products/satellite/goes/names.hpp"
#include "velmor/render/projection/projection.hpp"

namespace velmor::products {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// A leading dot starts a hidden name rather than an extension: "a.NC" passes, while ".nc" and "nc"
// do not.
bool has_nc_extension(const std::string& name) {
  if (name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return core::ascii_lower(std::string_view(name).substr(dot + 1)) == "nc";
}

// A missing attribute and one without a numeric reading both come back empty, so the caller's
// default covers both cases.
std::optional<double> numeric_attribute(const netcdf::VariableHandle& variable, std::string_view name) {
  const netcdf::NcAttribute* a = netcdf::find_attribute(variable, name);
  return a ? netcdf::attribute_as_f64(*a) : std::nullopt;
}

// The width in bits of a signed integer variable whose "_Unsigned" is "true" or "True" (the
// words netCDF4-python honours), else 0.
int unsigned_bits(const netcdf::VariableHandle& variable) {
  const netcdf::NcAttribute* a = netcdf::find_attribute(variable, "_Unsigned");
  if (!a) return 0;
  const auto text = netcdf::attribute_text(*a);
  if (!text || (*text != "true" && *text != "True")) return 0;
  // Only the signed integer types have a second, unsigned reading; for other types the result 0
  // leaves the values as they were read.
  switch (variable.dtype) {
    case netcdf::NcType::Kind::Byte:
      return 8;
    case netcdf::NcType::Kind::Short:
      return 16;
    case netcdf::NcType::Kind::Int:
      return 32;
    case netcdf::NcType::Kind::Int64:
      return 64;
    default:
      return 0;
  }
}

// A signed stored number as its unsigned reading (two's complement of `bits` bits).
double as_unsigned(double v, int bits) { return v < 0.0 ? v + std::ldexp(1.0, bits) : v; }

template <class T>
std::optional<T> digits_at(std::string_view text, std::size_t from, std::size_t count) {
  if (from + count > text.size()) return std::nullopt;
  T value{};
  const char* first = text.data() + from;
  const char* last = first + count;
  for (const char* p = first; p != last; ++p)
    if (*p < '0' || *p > '9') return std::nullopt;
  if (std::from_chars(first, last, value).ptr != last) return std::nullopt;
  return value;
}

}  // namespace

fs::path default_glm_data_dir() {
  if (auto v = core::env_text("VELMOR_GLM_DIR")) return fs::path(*v);
  if (auto v = core::env_text("KPZ_GLM_DIR")) return fs::path(*v);
  auto home = core::env_text("USERPROFILE");
  if (!home) home = core::env_text("HOME");
  if (home) return fs::path(*home) / "lightning-test" / "data" / "glm";
  return fs::path("glm");
}

std::expected<std::vector<double>, LightningError> read_flash_variable(const netcdf::NetcdfHandle& handle,
                                                                       std::string_view name) {
  auto variable = netcdf::find_variable(handle, name);
  if (!variable)
    return std::unexpected(LightningError(netcdf::NetcdfAccessError::variable_not_found(std::string(name))));
  const double scale = numeric_attribute(*variable, "scale_factor").value_or(1.0);
  const double offset = numeric_attribute(*variable, "add_offset").value_or(0.0);
  std::optional<double> fill = numeric_attribute(*variable, "_FillValue");
  const int bits = unsigned_bits(*variable);
  auto raw = netcdf::variable_read_f64(*variable);
  if (!raw) return std::unexpected(LightningError(std::move(raw.error())));
  // The fill value has to change to the same reading as the data before the two are compared. With
  // 16 bits, a fill of -1 becomes 65535, and so does a stored -1; if only the data changed, the
  // fill would no longer match and masked entries would pass as numbers.
  if (bits != 0 && fill) fill = as_unsigned(*fill, bits);
  std::vector<double> values = std::move(*raw);
  for (double& v : values) {
    // Done before scaling, because scale and offset apply to the unsigned count: a 16-bit -2
    // becomes 65534, and with scale 0.5 and offset 10 the result is 32777.
    if (bits != 0) v = as_unsigned(v, bits);
    // The fill test is on the stored number and allows half a count either way.
    v = fill && std::fabs(v - *fill) < 0.5 ? std::numeric_limits<double>::quiet_NaN() : v * scale + offset;
  }
  return values;
}

std::expected<std::vector<double>, LightningError> read_optional_flash_variable(const netcdf::NetcdfHandle& handle,
                                                                                std::string_view name,
                                                                                std::size_t count) {
  auto values = read_flash_variable(handle, name);
  if (!values) {
    // Absence is told apart from other failures by the words of the message, so this text has to
    // match what NetcdfAccessError::variable_not_found writes.
    if (values.error().message().find("variable not found") == std::string::npos)
      return std::unexpected(std::move(values.error()));
    return std::vector<double>(count, std::numeric_limits<double>::quiet_NaN());
  }
  // A longer column keeps its extra values; the loader reads only indices below `count`.
  if (values->size() < count) values->resize(count, std::numeric_limits<double>::quiet_NaN());
  return std::move(*values);
}

// Example: "OR_x_s20241231805007_e.nc" has its third piece cut to "s2024123180500", the tenths
// digit 7 gives way to 0, and the start is day 123 of 2024 at 18:05:00.
std::optional<core::UtcDateTime> glm_name_start_time(std::string_view file_name) {
  std::size_t from = 0;
  // `from` may equal the size, which yields an empty last piece for a name ending in "_". After
  // the last piece it is size + 1, so the loop stops before substr could be given a position past
  // the end.
  while (from <= file_name.size()) {
    std::size_t end = file_name.find('_', from);
    if (end == std::string_view::npos) end = file_name.size();
    const std::string_view piece = file_name.substr(from, end - from);
    if (piece.size() >= 14 && piece.front() == 's') {
      // The stamp reader wants the tenths digit too; this start keeps the whole second only.
      auto t = parse_goes_timestamp(std::string(piece.substr(0, 14)) + "0");
      // A piece of the right shape that does not parse ends the search; later pieces are not
      // tried, and glm_file_start_time goes on to the global attribute.
      if (!t) return std::nullopt;
      return core::UtcDateTime{t->unix_seconds, 0};
    }
    from = end + 1;
  }
  return std::nullopt;
}

std::optional<core::UtcDateTime> parse_rfc3339_utc(std::string_view s) {
  auto t = core::parse_rfc3339(s);
  if (!t) return std::nullopt;
  return *t;
}

std::optional<core::UtcDateTime> glm_file_start_time(const netcdf::NetcdfHandle& handle, std::string_view file_name) {
  if (auto t = glm_name_start_time(file_name)) return t;
  const auto attribute = netcdf::global_attribute(handle, "time_coverage_start");
  if (!attribute) return std::nullopt;
  const auto text = netcdf::attribute_text(*attribute);
  if (!text) return std::nullopt;
  return parse_rfc3339_utc(core::trim_unicode_space(*text));
}

core::UtcDateTime add_nanoseconds(const core::UtcDateTime& start, std::int64_t offset_ns) {
  // 128 bits hold any start plus any 64-bit offset; the seconds of the sum stay far inside
  // 64 bits, so nothing overflows or saturates.
  const __int128 total = __int128(start.unix_seconds) * kNanosPerSecond + start.nanos + offset_ns;
  __int128 seconds = total / kNanosPerSecond;
  __int128 nanos = total % kNanosPerSecond;
  // Integer division rounds toward zero, so a negative total leaves a negative remainder.
  // Borrowing one second brings `nanos` back into 0 to 999,999,999: a start of 0 with an offset of
  // -1 ns becomes second -1 and 999,999,999 ns.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    seconds -= 1;
  }
  return core::UtcDateTime{std::int64_t(seconds), std::uint32_t(nanos)};
}

std::optional<std::int64_t> seconds_to_nanoseconds(double seconds) {
  const double r = std::round(seconds * 1e9);
  // Tested after the multiplication, so a finite input can also give none: 1e300 overflows to
  // infinity here, whereas 1e10 gives 1e19, stays finite and is clamped below.
  if (!std::isfinite(r)) return std::nullopt;
  // 2^63 is exact as a double; anything at or above it (or below -2^63) clamps.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(r);
}

std::expected<GlmFlashSet, LightningError> load_glm_flash_set(const fs::path& data_dir) {
  std::error_code ec;
  fs::directory_iterator it(data_dir, ec);
  if (ec) return std::unexpected(LightningError::os(ec));
  std::vector<std::pair<std::string, fs::path>> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // an entry the listing cannot report ends nothing but the listing
    const fs::path& path = it->path();
    std::string name = path.filename().string();
    if (has_nc_extension(name)) files.emplace_back(std::move(name), path);
  }
  if (files.empty())
    return std::unexpected(
        LightningError::invalid_data(fmt::format("no .nc GLM files found in {}", data_dir.string())));
  // Only the paths go on; load_glm_flash_files derives the names again and does the sorting, so
  // the order of the listing has no effect.
  std::vector<fs::path> paths;
  for (auto& [name, path] : files) paths.push_back(std::move(path));
  return load_glm_flash_files(std::move(paths), data_dir);
}

std::expected<GlmFlashSet, LightningError> load_glm_flash_files(std::vector<fs::path> paths, const fs::path& data_dir) {
  std::vector<std::pair<std::string, fs::path>> files;
  // The name is a separate string before the path is moved: std::move is only a cast, and the move
  // itself happens inside emplace_back.
  for (fs::path& path : paths) files.emplace_back(path.filename().string(), std::move(path));
  // Stable, so files of the same name from different folders keep the caller's order.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  GlmFlashSet set;
  for (const auto& [name, path] : files) {
    auto handle = netcdf::open_netcdf_path(path.string(), netcdf::NcOpenOptions{});
    if (!handle) {
      // Gone since the listing (pruned by another run sharing the folder), or a link to a
      // file that was: nothing left to read, so the other files still count.
      std::error_code status_ec;
      if (fs::status(path, status_ec).type() == fs::file_type::not_found) continue;
      return std::unexpected(LightningError(std::move(handle.error())));
    }
    auto lat = read_flash_variable(*handle, "flash_lat");
    if (!lat) return std::unexpected(std::move(lat.error()));
    auto lon = read_flash_variable(*handle, "flash_lon");
    if (!lon) return std::unexpected(std::move(lon.error()));
    auto offset = read_flash_variable(*handle, "flash_frame_time_offset_of_first_event");
    if (!offset) return std::unexpected(std::move(offset.error()));
    // The shortest required column sets the count, so every index below it is valid in all three.
    const std::size_t count = std::min({lat->size(), lon->size(), offset->size()});
    // Skipped before the start time is resolved, so a file without flashes cannot fail the load
    // over an unreadable name.
    if (count == 0) continue;
    auto energy = read_optional_flash_variable(*handle, "flash_energy", count);
    if (!energy) return std::unexpected(std::move(energy.error()));
    auto area = read_optional_flash_variable(*handle, "flash_area", count);
    if (!area) return std::unexpected(std::move(area.error()));
    const auto start = glm_file_start_time(*handle, name);
    if (!start) {
      return std::unexpected(
          LightningError::invalid_data(fmt::format("could not resolve GLM file start time from {}", path.string())));
    }
    const std::string source = core::utf8_valid(name) ? name : std::string();
    const std::size_t before = set.flashes.size();
    set.flashes.reserve(before + count);
    auto present = [](double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; };
    for (std::size_t i = 0; i < count; ++i) {
      const double la = (*lat)[i], lo = (*lon)[i];
      // A flash without a position is dropped, whereas a missing energy, area or time offset does
      // not cost the flash.
      if (!std::isfinite(la) || !std::isfinite(lo)) continue;
      GlmFlash f;
      f.lat = la;
      f.lon = render::wrap_longitude(lo);
      f.energy_j = present((*energy)[i]);
      f.area_m2 = present((*area)[i]);
      const auto ns = seconds_to_nanoseconds((*offset)[i]);
      // With a start of 18:05:00 an offset of 1.25 s gives 18:05:01.25; an offset that is not
      // finite leaves the file's start time.
      f.time_utc = ns ? add_nanoseconds(*start, *ns) : *start;
      f.source_file = source;
      // Compared flash by flash, since neither the name order of the files nor the index order
      // guarantees time order.
      if (!set.first || f.time_utc < *set.first) set.first = f.time_utc;
      if (!set.last || f.time_utc > *set.last) set.last = f.time_utc;
      set.flashes.push_back(std::move(f));
    }
    if (set.flashes.size() > before) ++set.n_files;
  }
  // A returned set therefore holds at least one flash and has both `first` and `last`;
  // render_glm_lightning relies on this when it dereferences `last`.
  if (set.flashes.empty())
    return std::unexpected(
        LightningError::invalid_data(fmt::format("no GLM flashes parsed from {}", data_dir.string())));
  return set;
}

}  // namespace velmor::products
