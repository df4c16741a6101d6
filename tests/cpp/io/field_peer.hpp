#pragma once
// ecCodes' side of the GRIB2 files that tests/fixtures/io/gen_field_fixtures.py's writer makes
// at test time: every message holds OFFSET + k at its stored point k, and NAME.M.f64 holds
// ecCodes' values, latitudes and longitudes of message M in storage order. Shared by the tests
// of everything that decodes such files.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <span>
#include <vector>

#include <fmt/format.h>

namespace velmor::io {

inline std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ecCodes' values, latitudes and longitudes of one message, in storage order.
struct Peer {
  std::vector<double> values, lat, lon;
};

// The peer of one message from its NAME.M.f64 file.
inline Peer read_peer(const std::filesystem::path& f64_file) {
  const std::vector<std::uint8_t> b = read_file_bytes(f64_file);
  std::vector<double> all(b.size() / 8);
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::uint64_t bits = 0;
    for (int k = 7; k >= 0; --k) bits = (bits << 8) | b[i * 8 + k];
    all[i] = std::bit_cast<double>(bits);
  }
  const auto n = static_cast<std::ptrdiff_t>(all.size() / 3);
  return {{all.begin(), all.begin() + n}, {all.begin() + n, all.begin() + 2 * n}, {all.begin() + 2 * n, all.end()}};
}

// Difference of two longitudes, in (−180, 180].
inline double lon_diff(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d <= -180) d += 360;
  return d;
}

// Great-circle distance in metres on the sphere the grids use.
inline double distance_m(double lat1, double lon1, double lat2, double lon2) {
  constexpr double r = 6371229.0, rad = std::numbers::pi / 180;
  const double a = std::pow(std::sin((lat2 - lat1) * rad / 2), 2) +
                   std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::pow(std::sin(lon_diff(lon2, lon1) * rad / 2), 2);
  return 2 * r * std::asin(std::sqrt(a));
}

// Every decoded value names the stored point it came from (OFFSET + k); each point must come
// out once, at the coordinates ecCodes gives that point, its longitude in (−180, 180].
template <class V, class C>
void expect_points_of_peer(std::span<const V> values, std::span<const C> lats, std::span<const C> lons,
                           const Peer& peer, double offset) {
  const std::size_t n = peer.values.size();
  ASSERT_EQ(values.size(), n);
  ASSERT_EQ(lats.size(), n);
  ASSERT_EQ(lons.size(), n);
  std::vector<bool> seen(n);
  std::size_t bad = 0;
  for (std::size_t p = 0; p < n && bad < 5; ++p) {
    const double k = values[p] - offset;
    ASSERT_TRUE(k >= 0 && k < double(n) && k == std::floor(k)) << "value " << values[p];
    const auto s = static_cast<std::size_t>(k);
    EXPECT_FALSE(seen[s]) << "stored point " << s << " twice";
    seen[s] = true;
    const double lat = lats[p], lon = lons[p];
    const bool ok = std::isnan(peer.lat[s])
                        ? std::isnan(lat) && std::isnan(lon)
                        : std::abs(lat - peer.lat[s]) < 1e-4 && std::abs(lon_diff(lon, peer.lon[s])) < 1e-4 &&
                              lon > -180 && lon <= 180;
    if (!ok) {
      ++bad;
      ADD_FAILURE() << fmt::format("point {} (stored {}): ours ({}, {}), ecCodes ({}, {})", p, s, lat, lon, peer.lat[s],
                                   peer.lon[s]);
    }
  }
}

}  // namespace velmor::io
