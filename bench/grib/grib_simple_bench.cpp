// Decode of a 1799 x 1059 simple-packed GRIB2 field (message bytes to values), against ecCodes
// decoding the same file in the same run. Prints
//   bench grib_simple: OURS ms; ecCodes: THEIRS ms; ratio R
// with R above 1 when we are faster.
#include "decode_bench.hpp"

int main() { return velmor::bench::run_decode_bench("grib_simple", "bench/grib/grib_simple_peer.py", 1799u * 1059u); }
