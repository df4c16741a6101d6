/*
 * Gives each job its own thread and error slot, and reads a slot only after joining the thread
 * that wrote it. Joins follow start order, so of several job errors the one with the lowest index
 * is kept, even if a later job failed sooner. A refused start sets the failure itself, and errors
 * joined after it do not replace it.
 */
#include "velmor/products/windowed/bounded_workers.hpp"

#include <deque>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace velmor::products {

std::optional<std::string> run_bounded_fifo_workers(std::size_t count, std::size_t workers,
                                                    const std::function<std::optional<std::string>(std::size_t)>& job,
                                                    std::string_view panic_prefix, const WorkerThreadStarter& start) {
  if (workers == 0) workers = 1;
  // One slot per job, written by its thread alone and read after its join.
  std::vector<std::optional<std::string>> errors(count);
  const auto body = [&](std::size_t i) {
    try {
      errors[i] = job(i);
    } catch (const std::exception& e) {
      errors[i] = fmt::format("{}: {}", panic_prefix, e.what());
    } catch (...) {
      errors[i] = fmt::format("{}: unknown panic payload", panic_prefix);
    }
  };
  struct Running {
    std::size_t index;
    std::thread thread;
  };
  std::deque<Running> queue;
  std::optional<std::string> failure;
  const auto join_oldest = [&] {
    Running r = std::move(queue.front());
    queue.pop_front();
    r.thread.join();
    if (!failure && errors[r.index]) failure = std::move(errors[r.index]);
  };
  for (std::size_t i = 0; i < count && !failure; ++i) {
    try {
      std::function<void()> run = [&body, i] { body(i); };
      queue.push_back({i, start ? start(std::move(run)) : std::thread(std::move(run))});
    } catch (const std::system_error& e) {
      failure = fmt::format("failed to spawn thread: {}", e.what());
      break;
    }
    // With workers = 2, starting job 1 fills the queue, so job 0 is joined before job 2 starts;
    // with workers = 1 the jobs run strictly one after another.
    if (queue.size() >= workers) join_oldest();
  }
  while (!queue.empty()) join_oldest();
  return failure;
}

}  // namespace velmor::products
