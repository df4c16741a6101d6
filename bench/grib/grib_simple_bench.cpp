// Decode of a 1799 x 1059 simple-packed GRIB2 field (message bytes to values), against ecCodes
// decoding the same file in the same run. ecCodes decodes one field on one thread, so the
// comparison runs ours on one thread too; a second line shows ours on every core, with no peer
// figure because ecCodes has no way to spread one field over threads. Prints
//   bench grib_simple_1thread: OURS ms; ecCodes_1thread: THEIRS ms; ratio R
//   bench grib_simple_<N>threads: OURS ms
// with R above 1 when we are faster.
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include "decode_bench.hpp"

int main() {
  constexpr std::size_t values = 1799u * 1059u;
  const auto peer = velmor::bench::run_peer("grib_simple", "bench/grib/grib_simple_peer.py", "field.grib2");
  if (!peer) return 1;
  const auto work = velmor::bench::decode_work("grib_simple", peer->bytes);
  {
    const tbb::global_control one_core(tbb::global_control::max_allowed_parallelism, 1);
    const std::optional<double> ms = velmor::bench::median_ms("grib_simple", values, work);
    if (!ms) return 1;
    velmor::bench::print_against_peer("grib_simple_1thread", *ms, "ecCodes_1thread", peer->theirs_ms);
  }
  const int threads = tbb::this_task_arena::max_concurrency();
  const std::optional<double> ms = velmor::bench::median_ms("grib_simple", values, work);
  if (!ms) return 1;
  std::printf("bench grib_simple_%dthreads: %.3f ms\n", threads, *ms);
  return 0;
}
