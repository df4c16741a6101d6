/*
 * Checks that packed ABI variables become the right physical floats, read whole or through a
 * window, by way of netCDF or HDF5. Expected values come from a Python oracle run on the same
 * generated file, or from a whole read against which windows and storage variants are compared. A
 * handle opened from a path can fall back to HDF5, while one opened from bytes has no path for
 * that, and several error cases turn on this difference. Each test starts with
 * VELMOR_NEED_GOES_WORLD because it reads the generated files.
 */
#include "velmor/products/satellite/abi/scaled_read.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>

#include "goes_world.hpp"
#include "velmor/hdf5/file/file.hpp"
#include "velmor/hdf5/objects/group.hpp"
#include "velmor/products/satellite/abi/hdf5_read.hpp"
#include "velmor/products/satellite/abi/scene.hpp"

namespace velmor::products {
namespace {

using testing::world_file;

// Throws instead of asserting because GoogleTest's fatal assertions need a function that returns
// void; the exception still fails the test that called it.
netcdf::NetcdfHandle open_path(const std::string& path) {
  auto h = netcdf::open_netcdf_path(path, abi_open_options());
  if (!h) throw std::runtime_error(h.error().message());
  return std::move(*h);
}

// Loads the whole file and opens it from memory, which gives a handle with the same content as
// open_path but no file path behind it.
netcdf::NetcdfHandle open_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto h = netcdf::open_netcdf_bytes(bytes, abi_open_options());
  if (!h) throw std::runtime_error(h.error().message());
  return std::move(*h);
}

// Counts the representable floats between a and b. NaN has no meaningful place on this scale, so
// callers compare NaN-ness first.
std::int64_t ulps(float a, float b) {
  auto key = [](float f) {
    const auto i = std::bit_cast<std::int32_t>(f);
    // Negative floats grow in magnitude as their bit pattern grows, so they are mirrored below
    // zero: -0.0 maps to 0 like +0.0, and the smallest negative float to -1. Neighbours then
    // differ by 1 even across zero, and 64 bits keep the subtraction from overflowing.
    return i < 0 ? std::int64_t{INT32_MIN} - i : std::int64_t{i};
  };
  return std::abs(key(a) - key(b));
}

// Our values against numpy's f64 rule (to the bit) and netCDF4-python's mask-and-scale (1 ulp).
TEST(AbiScaledRead, MatchesNumpyAndNetcdf4Python) {
  VELMOR_NEED_GOES_WORLD();
  // Offsets are written as float literals and then widened, so that 89.62f is the double nearest
  // to nothing but the stored f32 itself. Only the tolerance below uses them.
  const struct {
    std::vector<std::string> file;
    const char* variable;
    double offset;  // add_offset as stored
  } cases[] = {
      {{"CMIPC-M6C13_G16"}, "CMI", 89.62f}, {{"CMIPF-M6C02_G16"}, "CMI", 0},     {{"CMIPF-M6C13_G18"}, "DQF", 0},
      {{"CMIPM1-M6C07_G16"}, "x", -0.03f},  {{"CMIPM1-M6C07_G16"}, "y", 0.112f}, {{"L1b-RadC"}, "Rad", -1.6443571f},
  };
  for (const auto& c : cases) {
    const std::string path = world_file(c.file);
    SCOPED_TRACE(path + " " + c.variable);
    auto read = read_scaled_variable(open_path(path), c.variable);
    ASSERT_TRUE(read) << read.error().message();
    // The oracle returns two runs of n f32 values, hence 8 bytes per element: first the numpy
    // result, then that of netCDF4-python.
    const auto bytes = testing::run_oracle({"scaled", path, c.variable});
    const std::size_t n = read->values.size();
    ASSERT_EQ(bytes.size(), 8 * n);
    const auto mine = testing::as_values<float>(bytes, 0, n), peer = testing::as_values<float>(bytes, n, n);
    std::size_t missing = 0;
    const double peer_offset = c.offset;
    for (std::size_t i = 0; i < n; ++i) {
      const float v = read->values[i];
      // Comparing bits is stricter than comparing floats: it tells -0.0 from 0.0 and lets NaN
      // match NaN, provided the NaN patterns are the same.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(mine[i])) << i;
      ASSERT_EQ(std::isnan(v), std::isnan(peer[i])) << i;
      if (std::isnan(v)) {
        ++missing;
        continue;
      }
      // netCDF4-python computes in f32 when the attributes are f32: one rounding more, which
      // near a cancelling offset (scan angles close to 0) is worth more than one ulp of the result.
      const double cancel = std::ldexp(std::abs(double(mine[i]) - peer_offset) + std::abs(peer_offset), -23);
      // The second bound scales with the terms that were added, not with their sum. With offset
      // 0.112 and a result near 0 the terms add up to about 0.224, and 0.224 * 2^-23 is about
      // 2.7e-8, far more than an ulp of the tiny result.
      ASSERT_TRUE(ulps(v, peer[i]) <= 1 || std::abs(double(v) - peer[i]) <= cancel) << i << ": " << v << " " << peer[i];
    }
    // Requiring some fill here proves that the NaN branch above was really taken.
    if (std::string(c.file[0]).find("CMIPF") != std::string::npos && std::string(c.variable) != "x") {
      EXPECT_GT(missing, 0u);  // the corners of the full disk are fill
    }
  }
}

// Counts stay below 32768 in every generated file, so "_Unsigned" changes nothing for ABI.
TEST(AbiScaledRead, AbiCountsStayBelow32768) {
  VELMOR_NEED_GOES_WORLD();
  // The iterator does not descend into subdirectories, so the edited and variant files kept there
  // are not visited.
  for (const auto& entry : std::filesystem::directory_iterator(testing::goes_world_dir())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("OR_ABI", 0) != 0) continue;
    const char* variable = name.find("L1b") != std::string::npos ? "Rad" : "CMI";
    auto h = hdf5::open_hdf5_path(entry.path().string());
    ASSERT_TRUE(h);
    auto d = hdf5::resolve_object_path(*h, variable);
    ASSERT_TRUE(d);
    auto raw = read_hdf5_variable_values(*d);
    ASSERT_TRUE(raw) << raw.error().message();
    // Signed and unsigned readings of 16 bits agree from 0 to 32767. Below zero, nothing under -1
    // is let through.
    for (double v : *raw) ASSERT_TRUE(v >= -1 && v < 32768) << name << " " << v;
  }
}

// Window arguments run y start, y count, x start, x count. Counts that reach past the edge are
// cut, but a zero count or a start past the end is an error.
TEST(AbiWindowRead, NetcdfWindowsAndTheirMessages) {
  VELMOR_NEED_GOES_WORLD();
  const std::string path = world_file({"CMIPC-M6C13_G16"});
  const auto handle = open_path(path);
  auto whole = read_scaled_variable(handle, "CMI");
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->shape, (std::vector<std::uint64_t>{75, 125}));
  EXPECT_EQ(whole->units, "K");
  auto window = read_window_scaled(handle, "CMI", 10, 20, 30, 40);
  ASSERT_TRUE(window) << window.error().message();
  EXPECT_EQ(window->shape, (std::vector<std::uint64_t>{20, 40}));
  EXPECT_EQ(window->units, "K");
  // Maps window indices back to the 125-column grid: the first element is whole[10 * 125 + 30] =
  // whole[1280], the last is whole[29 * 125 + 69] = whole[3694].
  for (std::size_t r = 0; r < 20; ++r) {
    for (std::size_t c = 0; c < 40; ++c) {
      const float a = window->values[r * 40 + c], b = whole->values[(10 + r) * 125 + 30 + c];
      ASSERT_TRUE(a == b || (std::isnan(a) && std::isnan(b)));
    }
  }
  // Reaching past the edges: the extents read.
  auto edge = read_window_scaled(handle, "CMI", 70, 100, 120, UINT64_MAX);
  // From row 70 of 75 and column 120 of 125 five each remain. The count UINT64_MAX also guards the
  // arithmetic, since 120 + UINT64_MAX wraps round to 119.
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->shape, (std::vector<std::uint64_t>{5, 5}));
  EXPECT_EQ(edge->values.size(), 25u);

  const auto bytes_handle = open_bytes(path);
  // The first row shows the order of checks: the empty window is reported before anyone notices
  // that the variable does not exist. The last row fails for its start row, and the message names
  // the absent path because the fallback has nowhere to go.
  const struct {
    const netcdf::NetcdfHandle* handle;
    const char* variable;
    std::uint64_t ys, yc, xs, xc;
    const char* message;
  } cases[] = {
      {&handle, "nothing", 0, 0, 0, 5, "empty NetCDF window requested for nothing: y_count=0 x_count=5"},
      {&handle, "CMI", 0, 5, 0, 0, "empty NetCDF window requested for CMI: y_count=5 x_count=0"},
      {&handle, "band_id", 0, 5, 0, 5, "window reads require a 2D variable; band_id has shape [1]"},
      // A dimension scale is not a netCDF variable here: the HDF5 side answers.
      {&handle, "x", 0, 5, 0, 5, "window reads require a 2D HDF5 dataset; x has shape [125]"},
      {&bytes_handle, "nothing", 0, 5, 0, 5, "variable not found: nothing"},
      {&bytes_handle, "CMI", 80, 5, 0, 5, "failed to read CMI slice and file path is unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = read_window_scaled(*c.handle, c.variable, c.ys, c.yc, c.xs, c.xc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // A start past the end: both readers refuse it, and the message carries both.
  auto past = read_window_scaled(handle, "CMI", 80, 5, 0, 5);
  // This is the same window as in the last case above, but with a path the HDF5 reader gets its
  // turn. A match at position 0 means the message must begin with this text.
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message().rfind("failed to read CMI slice through lindqua (NetCDF read error: ", 0), 0u)
      << past.error().message();
  EXPECT_NE(past.error().message().find("; HDF5 fallback failed: slice out of bounds: dimension 0, index 80, size 75"),
            std::string::npos)
      << past.error().message();

  auto not_found = read_scaled_variable(bytes_handle, "nothing");
  EXPECT_EQ(not_found.error().message(), "variable not found: nothing");
  // The same missing name gives a different kind of error here, because the path handle ends in
  // the HDF5 reader.
  auto hdf5_not_found = read_scaled_variable(handle, "nothing");
  ASSERT_FALSE(hdf5_not_found);
  EXPECT_EQ(hdf5_not_found.error().kind(), GoesError::Kind::Hdf5);
  EXPECT_NE(hdf5_not_found.error().message().find("nothing"), std::string::npos);
}

// The h5py-written variants: whatever reader takes them, values agree with the plain file
// where the storage is numeric, and the rest fail with their messages.
TEST(AbiHdf5Variants, ReadsAndMessages) {
  VELMOR_NEED_GOES_WORLD();
  auto plain = load_abi_cmi(world_file({"CMIPC-M6C13_G16"}), "CMI");
  ASSERT_TRUE(plain);
  for (const char* variant : {"bigendian", "int64"}) {
    SCOPED_TRACE(variant);
    const std::string path = world_file({"CMIPC"}, std::string("hdf5/") + variant);
    auto cmi = load_abi_cmi(path, "CMI");
    ASSERT_TRUE(cmi) << cmi.error().message();
    ASSERT_EQ(cmi->values.size(), plain->values.size());
    for (std::size_t i = 0; i < cmi->values.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(cmi->values[i]), std::bit_cast<std::uint32_t>(plain->values[i])) << i;
    }
    EXPECT_EQ(cmi->units, "K");
    auto w = read_hdf5_window_scaled(path, "CMI", 70, 10, 0, 3);
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->shape, (std::vector<std::uint64_t>{5, 3}));  // cut at the last row
    ASSERT_EQ(w->values.size(), 15u);
    // The last element of the cut window is row 4, column 2, which is row 74 of the grid. NaN
    // never equals itself, so this also requires a pixel that is not fill.
    EXPECT_EQ(w->values[4 * 3 + 2], plain->values[74 * 125 + 2]);
  }
  {
    const std::string path = world_file({"CMIPC"}, "hdf5/missing_chunks");
    auto cmi = load_abi_cmi(path, "CMI");
    ASSERT_TRUE(cmi) << cmi.error().message();
    // Rows 16..31 of every 32 were never written: their chunks are absent and read as fill.
    for (std::size_t r = 0; r < 75; ++r) {
      for (std::size_t c = 0; c < 125; ++c) {
        const float v = cmi->values[r * 125 + c];
        // With 75 rows this makes 16 to 31 and 48 to 63 fill, while the others must be untouched.
        if (r % 32 >= 16) {
          ASSERT_TRUE(std::isnan(v)) << r << " " << c;
        } else {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(plain->values[r * 125 + c]));
        }
      }
    }
    // The window straddles the gap: rows 14 and 15 were written, 16 and 17 were not. With two
    // columns, index 2 * 2 is the first pixel of row 16.
    auto w = read_hdf5_window_scaled(path, "CMI", 14, 4, 0, 2);
    ASSERT_TRUE(w);
    EXPECT_FALSE(std::isnan(w->values[0]));
    EXPECT_TRUE(std::isnan(w->values[2 * 2]));
  }
  // The messages are compared as prefixes, because the enum one goes on after its opening brace.
  const struct {
    const char* variant;
    const char* message;
  } failures[] = {
      {"float16", "unsupported HDF5 numeric dataset type for CMI: FloatingPoint { size: 2, byte_order: LittleEndian }"},
      {"enum", "unsupported HDF5 numeric dataset type for CMI: Enum {"},
      {"stacked", "window reads require a 2D HDF5 dataset; CMI has shape [1, 75, 125]"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.variant);
    const std::string path = world_file({"CMIPC"}, std::string("hdf5/") + f.variant);
    auto w = read_hdf5_window_scaled(path, "CMI", 0, 2, 0, 2);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message().substr(0, std::string(f.message).size()), f.message) << w.error().message();
    // The stacked variant breaks a rule about windows, not about number types, so it is left out
    // of the check that a whole read fails too.
    if (std::string(f.variant) != "stacked") {
      auto h = hdf5::open_hdf5_path(path);
      auto d = hdf5::resolve_object_path(*h, "CMI");
      ASSERT_TRUE(d);
      auto whole = read_hdf5_variable_values(*d);
      ASSERT_FALSE(whole);
      EXPECT_EQ(whole.error().message().substr(0, std::string(f.message).size()), f.message);
    }
  }
  auto missing_file = read_hdf5_window_scaled("/nonexistent/x.nc", "CMI", 0, 1, 0, 1);
  EXPECT_EQ(missing_file.error().kind(), GoesError::Kind::Hdf5);
  // The int64 file is readable, as shown above, so the failure can only come from the dataset
  // name.
  auto missing_dataset = read_hdf5_window_scaled(world_file({"CMIPC"}, "hdf5/int64"), "nothing", 0, 1, 0, 1);
  EXPECT_EQ(missing_dataset.error().kind(), GoesError::Kind::Hdf5);
  EXPECT_NE(missing_dataset.error().message().find("nothing"), std::string::npos);
}

}  // namespace
}  // namespace velmor::products

namespace velmor::products {
namespace {

// satpy's ABI L2 reader accepts the generated files and reads the same physical values.
TEST(AbiScaledRead, SatpyReadsTheSameValues) {
  VELMOR_NEED_GOES_WORLD();
  for (const char* fragment : {"CMIPC-M6C13_G16", "CMIPF-M6C02_G16", "CMIPM2-M6C09_G16"}) {
    const std::string path = world_file({fragment});
    SCOPED_TRACE(path);
    int status = 0;
    const auto bytes = testing::run_oracle({"satpy", path}, &status);
    // Status 3 is the oracle's sign that satpy cannot be used. The skip ends the whole test, not
    // just this file, and it must come before the check for 0.
    if (status == 3) GTEST_SKIP() << "satpy is not installed";
    ASSERT_EQ(status, 0);
    auto cmi = load_abi_cmi(path, "CMI");
    ASSERT_TRUE(cmi);
    const auto peer = testing::as_values<float>(bytes, 0, cmi->values.size());
    for (std::size_t i = 0; i < peer.size(); ++i) {
      ASSERT_EQ(std::isnan(cmi->values[i]), std::isnan(peer[i])) << i;
      if (std::isnan(peer[i])) continue;
      // Scaling to percent adds rounding on both sides, so reflectances get a relative tolerance
      // with a small absolute floor: at 50 percent it is 1e-5 * 51 = 5.1e-4. Other units are
      // compared directly, within one ulp.
      if (cmi->units == "1") {
        // satpy gives reflectances in percent.
        ASSERT_NEAR(cmi->values[i] * 100.0, peer[i], 1e-5 * (1 + std::abs(peer[i]))) << i;
      } else {
        ASSERT_LE(ulps(cmi->values[i], peer[i]), 1) << i;
      }
    }
  }
}

}  // namespace
}  // namespace velmor::products
