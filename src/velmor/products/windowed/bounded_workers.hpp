#pragma once
// Plain worker threads for independent jobs of one call: one thread per job, started in job
// order, at most a given number alive at once. Started threads wait in a first-in first-out
// queue; when it is full the oldest is joined before the next job starts, and after the last
// start the rest are joined oldest first. Each job writes its own result slot; the joins hand
// the slots back to the caller's thread, so nothing is locked.
//
// The windowed product builds and the windowed map renders both run on it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace velmor::products {

// Starts a thread running the body, as std::thread's constructor does (throwing
// std::system_error when the system refuses). Tests use it to refuse a start.
using WorkerThreadStarter = std::function<std::thread(std::function<void()>)>;

// Runs job(i) for i = 0 .. count - 1 on at most `workers` threads alive (0 counts as 1). A job
// returns none, or an error text that ends the call: the first joined job with an error (in
// join order, which is job order) stops further starts, the threads already running are waited
// for and its text is returned. An exception that escapes a job is the error
// "{panic_prefix}: {what}" ("{panic_prefix}: unknown panic payload" without a text); a thread
// the system refuses to start is "failed to spawn thread: {system text}". No exception leaves
// the call and no thread outlives it.
std::optional<std::string> run_bounded_fifo_workers(std::size_t count, std::size_t workers,
                                                    const std::function<std::optional<std::string>(std::size_t)>& job,
                                                    std::string_view panic_prefix,
                                                    const WorkerThreadStarter& start = {});

}  // namespace velmor::products
