// Decode of a 1799 x 1059 GRIB2 field in complex packing with second-order spatial
// differencing (message bytes to values), on one core, against ecCodes decoding the same file
// in the same run. Prints
//   bench grib_complex: OURS ms; ecCodes: THEIRS ms; ratio R
// with R above 1 when we are faster.
#include <tbb/global_control.h>

#include "decode_bench.hpp"

int main() {
  // ecCodes decodes on one thread; so do we here.
  const tbb::global_control one_core(tbb::global_control::max_allowed_parallelism, 1);
  return velmor::bench::run_decode_bench("grib_complex", "bench/grib/grib_complex_peer.py", 1799u * 1059u);
}
