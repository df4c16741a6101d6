#pragma once
// The cheap byte test that tells an archive file of an AI-model run from GRIB2.
#include <cstdint>
#include <span>

namespace velmor::io {

// True when the bytes start with the HDF5 signature or with "CDF" and a version octet of 1, 2
// or 5, and hold the octet strings "lat" and "lon" and one of "t2m", "t1000" or "member"
// anywhere. A plain byte search; the file is never parsed.
bool sniff_earth2_netcdf(std::span<const std::uint8_t> bytes);

}  // namespace velmor::io
