#pragma once
// The column kernels call exp and log hundreds of times per column on one dependency chain. These
// declarations make the compiler call them through the global offset table instead of a PLT
// stub: one indirect jump fewer per call. Internal to velmor_calc: include it only from calc
// sources, after <cmath>.
#include <cmath>

// GCC only: clang has no such attribute, and there the calls keep their PLT stubs.
#if defined(__GNUC__) && !defined(__clang__)
extern "C" double exp(double) noexcept __attribute__((noplt));
extern "C" double log(double) noexcept __attribute__((noplt));
#endif
