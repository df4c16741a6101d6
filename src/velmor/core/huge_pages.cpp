#include "velmor/core/huge_pages.hpp"

#include <sys/mman.h>

namespace velmor::core {

HugePageSpan huge_page_interior(std::uintptr_t address, std::size_t bytes) noexcept {
  constexpr std::uintptr_t mask = huge_page_bytes - 1;
  if (address == 0 || bytes < huge_page_min_buffer || address > UINTPTR_MAX - bytes) return {};
  const std::uintptr_t first = (address + mask) & ~mask;
  const std::uintptr_t last = (address + bytes) & ~mask;
  if (last <= first) return {};
  return {first, std::size_t(last - first)};
}

bool advise_huge_pages(const void* data, std::size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
  const HugePageSpan s = huge_page_interior(reinterpret_cast<std::uintptr_t>(data), bytes);
  if (s.bytes == 0) return false;
  return ::madvise(reinterpret_cast<void*>(s.begin), s.bytes, MADV_HUGEPAGE) == 0;
#else
  (void)data;
  (void)bytes;
  return false;
#endif
}

bool populate_pages(const void* data, std::size_t bytes) noexcept {
#if defined(__linux__)
  // An older kernel (before 5.14) refuses the call, and the buffer is then faulted in as it is
  // written; the number stands in where the system headers are older than the call.
#if defined(MADV_POPULATE_WRITE)
  constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
  constexpr int kPopulateWrite = 23;
#endif
  constexpr std::uintptr_t kPage = 4096;
  // Below a megabyte the faults cost less than the call is worth.
  if (data == nullptr || bytes < (std::size_t{1} << 20)) return false;
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  if (address > UINTPTR_MAX - bytes) return false;
  const std::uintptr_t first = (address + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t last = (address + bytes) & ~(kPage - 1);
  if (last <= first) return false;
  return ::madvise(reinterpret_cast<void*>(first), last - first, kPopulateWrite) == 0;
#else
  (void)data;
  (void)bytes;
  return false;
#endif
}

}  // namespace velmor::core
