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

}  // namespace velmor::core
