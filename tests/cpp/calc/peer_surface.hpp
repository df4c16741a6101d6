#pragma once
// The surface points and composite inputs of tests/fixtures/calc/peer_surface.inc with what MetPy
// makes of them.
#include <array>
#include <vector>

#include "peer_soundings.hpp"

namespace velmor::calc::test {

#include "../../fixtures/calc/peer_surface.inc"

}  // namespace velmor::calc::test
