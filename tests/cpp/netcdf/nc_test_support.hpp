/*
 * Builds classic netCDF files byte by byte for tests and reads back the fixtures that Python
 * scripts generate. Be appends big-endian fields, classic_header strings them into a whole header,
 * and laid_out and put turn that into a file with data at known offsets, which open_bytes parses.
 * On the generated side a script fills a scratch folder on first use, and generated_tsv and the
 * parse functions turn its listings into values to compare.
 */
#pragma once
// Test helpers: hand-made classic files for the damage and edge cases, and the files that
// ncgen writes at test time (tests/fixtures/netcdf/gen_classic.py) with netCDF-C's listings.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "velmor/core/slice_spec.hpp"
#include "velmor/netcdf/error.hpp"
#include "velmor/netcdf/file.hpp"
#include "velmor/netcdf/model.hpp"

namespace velmor::netcdf {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NcError. A failed expectation then prints the debug text.
inline void PrintTo(const NcError& e, std::ostream* os) { *os << e.debug(); }
}  // namespace velmor::netcdf

namespace velmor::netcdf::testing {

// ---------------------------------------------------------------- hand-made files

constexpr NcFormat C1 = NcFormat::Classic;
constexpr NcFormat C5 = NcFormat::Cdf5;

// Big-endian header fields at the widths of one format.
struct Be {
  NcFormat format;
  std::vector<std::uint8_t> bytes;

  // Without the magic the buffer starts empty, for building a fragment. pad() then aligns to the
  // start of that fragment.
  explicit Be(NcFormat f, bool magic = true) : format(f) {
    if (magic) {
      for (char c : std::string("CDF")) bytes.push_back(static_cast<std::uint8_t>(c));
      bytes.push_back(f == NcFormat::Classic ? 1 : f == NcFormat::Offset64 ? 2 : 5);
    }
  }
  // The highest byte goes first: uint(10, 4) appends 0, 0, 0, 10. Bits above the width are dropped
  // silently.
  Be& uint(std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Be& u32(std::uint64_t v) { return uint(v, 4); }
  Be& u64(std::uint64_t v) { return uint(v, 8); }
  Be& count(std::uint64_t v) { return uint(v, format == NcFormat::Cdf5 ? 8 : 4); }
  // Offsets are already 8 bytes wide in Offset64, where counts still take 4, so the two need
  // separate helpers.
  Be& begin(std::uint64_t v) { return uint(v, format == NcFormat::Classic ? 4 : 8); }
  Be& raw(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // Aligns the whole buffer and not just the last field, which works because the other header
  // fields are multiples of 4 bytes wide.
  Be& pad() {
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    return *this;
  }
  // The count is the unpadded length: a 5-letter name in Classic takes 4 count bytes, 5 letters
  // and 3 zeros.
  Be& name(const std::string& s) { return count(s.size()).raw(s).pad(); }
  // An empty list is a zero tag and a zero count, 8 bytes in all or 12 in Cdf5.
  Be& absent() { return u32(0).count(0); }
};

struct TDim {
  std::string name;
  std::uint64_t length;  // 0: unlimited
};

struct TVar {
  std::string name;
  // Positions in the dimension list. They are not checked, so a test can write an id that does not
  // exist.
  std::vector<std::uint64_t> dim_ids;
  std::uint32_t type;  // nc_type code
  // Written as given and never derived from the dimensions, so a header can state a size that
  // disagrees with its shape.
  std::uint64_t vsize;
  // Absolute file offset for classic_header, but relative to the end of the header when passed to
  // laid_out.
  std::uint64_t begin;
};

// A header with these dimensions and variables (no attributes).
inline std::vector<std::uint8_t> classic_header(NcFormat f, std::uint64_t numrecs, const std::vector<TDim>& dims,
                                                const std::vector<TVar>& vars) {
  Be b(f);
  b.count(numrecs);
  if (dims.empty()) {
    b.absent();
  } else {
    b.u32(10).count(dims.size());
    for (const TDim& d : dims) b.name(d.name).count(d.length);
  }
  // The file's own attribute list sits between dimensions and variables and must be written even
  // when empty, or the reader would take the variable list for it.
  b.absent();
  if (vars.empty()) {
    b.absent();
  } else {
    b.u32(11).count(vars.size());
    for (const TVar& v : vars) {
      b.name(v.name).count(v.dim_ids.size());
      for (std::uint64_t id : v.dim_ids) b.count(id);
      b.absent().u32(v.type).count(v.vsize).begin(v.begin);
    }
  }
  return b.bytes;
}

// A header whose variables' begins count from the end of the header, and that end.
struct Laid {
  std::vector<std::uint8_t> bytes;
  std::size_t header_end;
};
inline Laid laid_out(NcFormat f, std::uint64_t numrecs, const std::vector<TDim>& dims, std::vector<TVar> vars) {
  // This first pass only measures. Begins have a fixed width per format, so changing their values
  // below cannot change the length: with h = 80, a begin of 4 becomes 84 and the header still ends
  // at 80.
  const std::size_t h = classic_header(f, numrecs, dims, vars).size();
  for (TVar& v : vars) v.begin += h;
  return {classic_header(f, numrecs, dims, vars), h};
}

// Writes `data` at `offset`, growing the file as needed.
inline void put(std::vector<std::uint8_t>& file, std::size_t offset, const std::vector<std::uint8_t>& data) {
  // Grows only when the write runs past the end, and fills any gap with zeros: 3 bytes at offset
  // 10 of an 8-byte file give 13 bytes, with 8 and 9 zero.
  if (file.size() < offset + data.size()) file.resize(offset + data.size());
  std::memcpy(file.data() + offset, data.data(), data.size());
}

inline std::vector<std::uint8_t> seq_bytes(std::size_t n, std::uint8_t first = 1) {
  std::vector<std::uint8_t> out(n);
  // Wraps after 255, so with first = 1 the 256th byte is 0.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

inline NcFile open_bytes(const std::vector<std::uint8_t>& bytes) {
  auto f = nc_from_bytes(bytes);
  // Turns a parse error into an exception, so a test that expects a particular error has to call
  // nc_from_bytes itself.
  if (!f) throw std::runtime_error(f.error().message());
  return std::move(*f);
}

// ---------------------------------------------------------------- ncgen fixtures

struct ScratchDir {
  std::filesystem::path path;
  ~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// A scratch folder that `script` (under tests/fixtures/netcdf) fills once per test run; `args`
// follow the folder on its command line.
inline std::filesystem::path run_generator(const std::string& script, const std::string& tag,
                                           const std::string& args = "") {
  // The process id keeps test processes running side by side apart, and the tag keeps the
  // generators of one process apart.
  auto path = std::filesystem::temp_directory_path() / ("velmor_netcdf_" + tag + "_" + std::to_string(::getpid()));
  std::filesystem::create_directories(path);
  std::string cmd = std::string("python3 \"") + VELMOR_SOURCE_DIR + "/tests/fixtures/netcdf/" + script + "\" \"" +
                    path.string() + "\" " + args;
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("netCDF fixture generator failed: " + cmd);
  return path;
}

inline const std::filesystem::path& generated_dir() {
  static std::once_flag once;
  static ScratchDir scratch;
  // If the generator throws, the flag stays unset and the next call tries again. The folder lives
  // until the static is destroyed at exit.
  std::call_once(once, [] { scratch.path = run_generator("gen_classic.py", "classic"); });
  return scratch.path;
}

// The NetCDF-4 files of gen_nc4.py.
inline const std::filesystem::path& nc4_generated_dir() {
  static std::once_flag once;
  static ScratchDir scratch;
  std::call_once(once, [] { scratch.path = run_generator("gen_nc4.py", "nc4"); });
  return scratch.path;
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  // istreambuf_iterator passes every byte through, including those that formatted reading would
  // skip as whitespace.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cell;
  std::stringstream ss(s);
  while (std::getline(ss, cell, sep)) out.push_back(cell);
  // getline yields nothing after a trailing separator, so "a," would lose its empty last cell
  // without this. Empty text gives no cells at all.
  if (!s.empty() && s.back() == sep) out.emplace_back();
  return out;
}

inline std::vector<std::vector<std::string>> generated_tsv(const std::string& name,
                                                           const std::filesystem::path& dir = generated_dir()) {
  // A file that does not open gives no rows and no error, so a test should also check that it saw
  // some.
  std::ifstream in(dir / name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) rows.push_back(split(line, '\t'));
  return rows;
}

inline double parse_double(const std::string& s) {
  if (s == "nan") return std::nan("");
  if (s == "inf") return HUGE_VAL;
  if (s == "-inf") return -HUGE_VAL;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops without an error at the first character it cannot use: "1.5x" parses as 1.5,
  // and only the end pointer shows the leftover.
  if (ec != std::errc() || p != s.data() + s.size()) throw std::runtime_error("bad number " + s);
  return v;
}

inline std::uint64_t parse_u64(const std::string& s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) throw std::runtime_error("bad count " + s);
  return v;
}

inline std::vector<double> parse_doubles(const std::string& s) {
  std::vector<double> out;
  for (const std::string& t : split(s, ' ')) {
    if (!t.empty()) out.push_back(parse_double(t));
  }
  return out;
}

inline std::vector<std::uint64_t> parse_shape(const std::string& s) {
  std::vector<std::uint64_t> out;
  for (const std::string& t : split(s, ',')) {
    // Empty text gives an empty shape, that of a scalar.
    if (!t.empty()) out.push_back(parse_u64(t));
  }
  return out;
}

// "i1,r0:-:2" as SliceSpecs.
inline std::vector<SliceSpec> parse_selection(const std::string& s) {
  std::vector<SliceSpec> out;
  for (const std::string& t : split(s, ',')) {
    if (t.empty()) continue;
    if (t[0] == 'i') {
      out.push_back(slice_index(parse_u64(t.substr(1))));
    } else {
      // The first letter is dropped, so r0:-:2 splits into 0, a dash and 2, and the dash becomes
      // UINT64_MAX as an open end. All three parts must be present, since they are indexed
      // directly.
      auto parts = split(t.substr(1), ':');
      out.push_back(
          slice_range(parse_u64(parts[0]), parts[1] == "-" ? UINT64_MAX : parse_u64(parts[1]), parse_u64(parts[2])));
    }
  }
  return out;
}

// Equal as stored: NaN matches NaN, and the sign of zero counts.
inline bool same_value(double a, double b) {
  // Has to come before the == below, which is false whenever a NaN takes part.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

inline ::testing::AssertionResult same_values(const std::vector<double>& got, const std::vector<double>& want) {
  // The loop indexes both lists by the size of got, so the lengths must agree first.
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << "got " << got.size() << " values, want " << want.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!same_value(got[i], want[i])) {
      return ::testing::AssertionFailure() << "value " << i << ": got " << got[i] << ", want " << want[i];
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace velmor::netcdf::testing
