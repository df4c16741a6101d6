#pragma once
// Transparent huge pages for large buffers written once front to back: decoded grid coordinates,
// a contour's piece lists. Where the system hands huge pages out only on request, a buffer of tens
// of megabytes otherwise faults in one 4 KiB page at a time, thousands of faults on a first touch.
// The advice covers only the whole 2 MiB pages inside the buffer, so no neighbouring allocation
// is affected; a buffer under 4 MiB is left alone (a page or none of it would qualify), and a
// system without huge pages (or one that refuses the advice) simply keeps its small pages.
//
// A fresh huge page is not free everywhere: a virtual machine that hands free 2 MiB blocks back
// to its host pays for populating each one again on first touch (~10-20 ms a page has been seen),
// more than the small-page faults it saves. Advise buffers that live long (kept from call to
// call) or are very large, not every buffer of a few megabytes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmor::core {

inline constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;
inline constexpr std::size_t huge_page_min_buffer = 2 * huge_page_bytes;

// The whole huge pages inside [address, address + bytes): their start and length, both multiples
// of huge_page_bytes; length 0 when there are none or the buffer is under huge_page_min_buffer (a
// null or small buffer, or one whose end would pass the top of the address space).
struct HugePageSpan {
  std::uintptr_t begin = 0;
  std::size_t bytes = 0;
};
HugePageSpan huge_page_interior(std::uintptr_t address, std::size_t bytes) noexcept;

// Advises huge pages over the interior of the buffer. Returns whether advice was given and taken;
// false changes nothing, so callers may ignore it.
bool advise_huge_pages(const void* data, std::size_t bytes) noexcept;

// The vector's whole allocation, including room reserved past its size.
template <class T, class A>
bool advise_huge_pages(const std::vector<T, A>& v) noexcept {
  return advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

// Room for n elements, with huge pages advised over a new allocation before anything is written to
// it (advice after the first touch would come too late: the small pages are in place by then). A
// vector that already has the room keeps its memory, and its pages, untouched.
template <class T, class A>
void reserve_huge_pages(std::vector<T, A>& v, std::size_t n) {
  if (v.capacity() >= n) return;
  v.reserve(n);
  advise_huge_pages(v);
}

// Fills in the memory of the whole small pages inside [data, data + bytes) in one call, before
// anything is written there: a large buffer about to be written front to back otherwise takes
// one page fault per 4 KiB, each a trap into the system (here about a third of the cost of the
// first touch). Pages already in place are left as they are, and their contents never change;
// returns whether it was done (false: a small buffer, or a system without the call).
bool populate_pages(const void* data, std::size_t bytes) noexcept;

// Room for n elements by a plain reserve (no huge-page advice), with the pages of a new
// allocation filled in at once (populate_pages); a vector that already has the room is left
// untouched.
template <class T, class A>
void reserve_populated(std::vector<T, A>& v, std::size_t n) {
  if (v.capacity() >= n) return;
  v.reserve(n);
  populate_pages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace velmor::core
