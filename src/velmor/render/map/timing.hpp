#pragma once

// Stage durations: whole milliseconds (truncated) of a monotonic clock.

#include "velmor/core/duration.hpp"

namespace velmor::render {

using core::DurationMs;
using core::elapsed_ms;

}  // namespace velmor::render
