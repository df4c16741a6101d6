#pragma once
// Readable test failure output for reader values.
#include <ostream>

#include "velmor/hdf5/error.hpp"

namespace velmor::hdf5 {
inline void PrintTo(const Hdf5Error& e, std::ostream* os) { *os << e.debug(); }
}  // namespace velmor::hdf5
