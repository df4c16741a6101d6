// Read before every C++ source under clang (CMakeLists.txt). libstdc++'s temporary buffer, which
// std::stable_sort and std::inplace_merge use, calls std::get_temporary_buffer, which the same
// library marks deprecated since C++17; clang reports that at the header's own line for every
// instantiation in our code. Reading the header here first, once, with that one warning off keeps
// it off for the header's lines alone: a deprecated name used in our code still warns.
#pragma once
#if defined(__clang__) && __has_include(<bits/stl_tempbuf.h>)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#include <bits/stl_tempbuf.h>
#pragma clang diagnostic pop
#endif
