#pragma once
// Runs a check once with each vector unit the CPU offers, for kernels that pick the widest by
// default.
#include <hwy/targets.h>

#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

namespace velmor::test {

inline void for_each_simd_target(const std::function<void()>& check) {
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    check();
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace velmor::test
