#pragma once

// The map-drawing threads of a multi-domain hour, shared by the direct lanes of all its
// domain-hours. A lane that draws on its own threads leaves them idle once its last map is
// taken while another domain still has maps waiting; here every lane hands its jobs (field
// cuts, projected maps, one job per map) to one queue that all threads draw from, largest
// estimated cost first, so the big domain's slow maps start early and the small domains'
// quick ones fill the gaps. A lane still waits for its own jobs and gets its results back by
// index, so what it reports does not depend on which thread ran what.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <queue>
#include <span>
#include <thread>
#include <vector>

namespace velmor::products {

class MapDrawPool {
 public:
  // Jobs with this cost go before every estimated one: work the lane's maps wait for.
  static constexpr std::uint64_t kFirst = std::numeric_limits<std::uint64_t>::max();

  // Starts up to `threads` threads; when the system refuses one, the pool keeps those it has
  // (threads() tells how many, possibly 0).
  explicit MapDrawPool(std::size_t threads);
  // Lets the running jobs end, then joins every thread. No run may be in progress.
  ~MapDrawPool();
  MapDrawPool(const MapDrawPool&) = delete;
  MapDrawPool& operator=(const MapDrawPool&) = delete;

  std::size_t threads() const { return threads_.size(); }
  // The threads that have not ended yet.
  std::size_t live_threads() const;

  // The pool's users, numbered 0 to n - 1, each of which will release its number once it
  // queues nothing more. When all have, a thread that finds the queue empty ends at once, so
  // the threads' ends overlap the last jobs instead of following them. Without this call no
  // thread ends before the pool does.
  void expect_submitters(std::size_t n);
  // Idempotent; a number outside the expected ones is ignored.
  void release_submitter(std::size_t submitter);

  // Queues job(i) for every i below costs.size() with cost costs[i] and waits until all of
  // them have ended. Among everything queued by every caller, a thread takes the job of the
  // largest cost, the one queued first among equals. False when one of these jobs threw; the
  // others still ran. Must not be called from one of the pool's own threads. Allocation
  // failure while queueing is rethrown once the jobs already queued have ended.
  // With `last_of`, that submitter is released as soon as these jobs are queued. Once every
  // thread has ended (all submitters released), the caller runs the jobs itself.
  bool run(std::span<const std::uint64_t> costs, const std::function<void(std::size_t)>& job,
           std::optional<std::size_t> last_of = std::nullopt);

 private:
  struct Batch;
  struct Task {
    std::uint64_t cost;
    std::uint64_t order;
    Batch* batch;
    std::size_t index;
  };
  struct Later {
    bool operator()(const Task& a, const Task& b) const {
      return a.cost != b.cost ? a.cost < b.cost : a.order > b.order;
    }
  };
  void work();
  void release_locked(std::size_t submitter);
  static bool run_here(std::span<const std::uint64_t> costs, const std::function<void(std::size_t)>& job);

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::priority_queue<Task, std::vector<Task>, Later> queue_;
  std::uint64_t queued_ = 0;
  bool stopping_ = false;
  std::size_t open_submitters_ = std::numeric_limits<std::size_t>::max();
  std::vector<bool> released_;
  std::size_t live_ = 0;  // threads still taking jobs
  std::vector<std::thread> threads_;
};

}  // namespace velmor::products
