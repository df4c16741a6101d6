#pragma once
// A work-stealing pool of exactly N threads for one call (a frame's channel downloads or its
// pixel pass): the calling thread and N - 1 workers in an arena of its own, with the process
// limit on threads raised past the core count while it lives, so N is honoured even above the
// number of cores. With 0 the work runs on the pool current for the calling thread.
#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>

#include "velmor/products/satellite/goes/error.hpp"

namespace velmor::products {

// The most threads one such pool may have: far above any useful count, low enough that a
// request cannot make the process start an unbounded number of threads.
inline constexpr std::size_t kMaxWorkerPoolThreads = 1024;

// Runs `work` on a pool of `threads` threads (the current pool when 0). A pool that cannot be
// started is "failed to start a GOES {what} worker pool of {threads} threads: {reason}", and
// `work` is then not run.
std::expected<void, GoesError> run_on_worker_pool(std::size_t threads, std::string_view what,
                                                  const std::function<void()>& work);

}  // namespace velmor::products
