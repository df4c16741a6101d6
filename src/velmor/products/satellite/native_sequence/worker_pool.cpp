/*
 * Runs a callable directly on the calling thread, or inside a task arena built for that one call,
 * and turns a failed setup into an error before the work begins.
 */
#include "velmor/products/satellite/native_sequence/worker_pool.hpp"

#include <fmt/format.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <exception>
#include <optional>

#include "velmor/core/atomic.hpp"

namespace velmor::products {

std::expected<void, GoesError> run_on_worker_pool(std::size_t threads, std::string_view what,
                                                  const std::function<void()>& work) {
  if (threads == 0) {
    work();
    return {};
  }
  const auto refused = [&](std::string_view reason) {
    return std::unexpected(invalid_data_error(
        fmt::format("failed to start a GOES {} worker pool of {} threads: {}", what, threads, reason)));
  };
  if (threads > kMaxWorkerPoolThreads)
    return refused(fmt::format("at most {} threads are allowed", kMaxWorkerPoolThreads));
  std::optional<tbb::global_control> limit;
  tbb::task_arena arena;
  try {
    // The arena's threads come from the process's thread limit, the core count by default.
    const std::size_t allowed = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    // Emplaced only when the request exceeds the current limit: 16 threads under a limit of 8 need
    // it, 4 do not. `limit` is declared before the arena, so it is destroyed after it.
    if (allowed < threads) limit.emplace(tbb::global_control::max_allowed_parallelism, threads);
    arena.initialize(static_cast<int>(threads), 1);
  } catch (...) {
    return refused(core::panic_message_text(std::current_exception()));
  }
  // Outside the try block, so an exception thrown by the work itself reaches the caller instead of
  // being reported as a pool that failed to start.
  arena.execute(work);
  return {};
}

}  // namespace velmor::products
