#pragma once
// Human-readable names of GRIB2 parameters (WMO code table 4.2 with the NCEP local entries).
#include <cstdint>
#include <string_view>

namespace velmor::grib {

// The name of (discipline, parameter category, parameter number); "Unknown" for anything not in
// the table. Never fails, allocates nothing.
std::string_view grib2_parameter_name(std::uint8_t discipline, std::uint8_t category, std::uint8_t number);

}  // namespace velmor::grib
