#include "velmor/core/huge_pages.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace velmor::core {
namespace {

constexpr std::uintptr_t H = huge_page_bytes;

TEST(HugePages, InteriorHoldsOnlyWholeAlignedPages) {
  struct Case {
    const char* what;
    std::uintptr_t address;
    std::size_t bytes;
    std::uintptr_t begin;
    std::size_t length;
  };
  const Case cases[] = {
      {"null", 0, 8 * H, 0, 0},
      {"tiny", 4 * H, 4096, 0, 0},
      {"empty", 4 * H, 0, 0, 0},
      {"one aligned page: under the floor", 4 * H, H, 0, 0},
      {"just under the floor, aligned", 4 * H, 2 * H - 1, 0, 0},
      {"two aligned pages", 4 * H, 2 * H, 4 * H, 2 * H},
      {"the floor's length, unaligned", 4 * H + 16, 2 * H, 5 * H, H},
      {"longer, one byte past a boundary", 4 * H + 1, 3 * H - 2, 5 * H, H},
      {"aligned start, ragged end", 4 * H, 3 * H + 4095, 4 * H, 3 * H},
      {"ragged start, aligned end", 4 * H - 4096, 3 * H + 4096, 4 * H, 3 * H},
      {"ends one byte short of the top", UINTPTR_MAX - 3 * H + 1, 3 * H - 1, UINTPTR_MAX - 3 * H + 1, 2 * H},
      {"wraps past the top", UINTPTR_MAX - 2 * H, 3 * H, 0, 0},
      {"size_t max", 4 * H, SIZE_MAX, 0, 0},
  };
  for (const Case& c : cases) {
    const HugePageSpan s = huge_page_interior(c.address, c.bytes);
    EXPECT_EQ(s.bytes, c.length) << c.what;
    if (c.length != 0) {
      EXPECT_EQ(s.begin, c.begin) << c.what;
    }
    EXPECT_EQ(s.begin % H, 0u) << c.what;
  }
}

TEST(HugePages, AdviceOnNothingOrUnmappedMemoryIsRefusedQuietly) {
  EXPECT_FALSE(advise_huge_pages(nullptr, 16 * H));
  EXPECT_FALSE(advise_huge_pages(std::vector<double>{}));
  EXPECT_FALSE(advise_huge_pages(std::vector<double>(1000, 1.0)));
  std::vector<std::uint8_t> under_floor;
  under_floor.reserve(huge_page_min_buffer - 1);
  EXPECT_FALSE(advise_huge_pages(under_floor));
  // An address range that held a mapping a moment ago: the system refuses, nothing breaks.
  void* p = ::mmap(nullptr, 8 * H, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  ASSERT_EQ(::munmap(p, 8 * H), 0);
  EXPECT_FALSE(advise_huge_pages(p, 8 * H));
}

// The mapping of /proc/self/smaps holding the address: its range and whether it carries the
// huge page advice ("hg" among its flags).
struct Mapping {
  std::uintptr_t begin = 0, end = 0;
  bool huge = false;
};
Mapping mapping_of(std::uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  Mapping m;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long b = 0, e = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> b >> dash >> e && dash == '-' && line.find(' ') != std::string::npos &&
        line.find(':') > line.find(' ')) {
      inside = b <= address && address < e;
      if (inside) m = Mapping{std::uintptr_t(b), std::uintptr_t(e), false};
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      m.huge = (line + " ").find(" hg ") != std::string::npos;
      return m;
    }
  }
  return m;
}

TEST(HugePages, AdviceCoversTheInteriorAndLeavesTheRaggedEnds) {
  // A buffer starting a few small pages past a huge page boundary and ending short of another.
  const std::size_t mapped = 10 * H;
  auto* base =
      static_cast<std::uint8_t*>(::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  const std::uintptr_t aligned = (std::uintptr_t(base) + H - 1) & ~(H - 1);
  auto* buffer = reinterpret_cast<std::uint8_t*>(aligned + 3 * 4096);
  const std::size_t bytes = 5 * H;
  const HugePageSpan interior = huge_page_interior(std::uintptr_t(buffer), bytes);
  ASSERT_EQ(interior.begin, aligned + H);
  ASSERT_EQ(interior.bytes, 4 * H);
  if (!advise_huge_pages(buffer, bytes)) {
    ::munmap(base, mapped);
    GTEST_SKIP() << "this system has no transparent huge pages";
  }
  const Mapping in = mapping_of(interior.begin + H);
  EXPECT_TRUE(in.huge);
  EXPECT_EQ(in.begin, interior.begin);
  EXPECT_EQ(in.end, interior.begin + interior.bytes);
  EXPECT_FALSE(mapping_of(std::uintptr_t(buffer)).huge);
  EXPECT_FALSE(mapping_of(std::uintptr_t(buffer) + bytes - 1).huge);
  // The memory works as before.
  std::iota(buffer, buffer + bytes, std::uint8_t{0});
  EXPECT_EQ(buffer[bytes - 1], std::uint8_t((bytes - 1) & 0xff));
  ::munmap(base, mapped);
}

TEST(HugePages, ReserveKeepsRoomAlreadyThereAndGrowsOtherwise) {
  std::vector<double> v(10, 2.5);
  v.reserve(4 * H / sizeof(double));
  const double* before = v.data();
  reserve_huge_pages(v, 1000);
  EXPECT_EQ(v.data(), before);
  EXPECT_EQ(v.size(), 10u);

  std::vector<double> w(10, 2.5);
  reserve_huge_pages(w, 3 * H / sizeof(double));
  EXPECT_GE(w.capacity(), 3 * H / sizeof(double));
  EXPECT_EQ(w, std::vector<double>(10, 2.5));
  w.resize(w.capacity(), 1.0);  // every page of the new room can be written
  EXPECT_EQ(w.back(), 1.0);
}

// Filling pages in never changes what they hold, written or not, with ragged ends beside other
// memory; a small or null buffer is left alone, and so is a vector that already has the room.
TEST(HugePages, PopulatedPagesKeepTheirContents) {
  EXPECT_FALSE(populate_pages(nullptr, 8 << 20));
  std::vector<std::uint8_t> small(4096, 7);
  EXPECT_FALSE(populate_pages(small.data(), small.size()));
  EXPECT_EQ(small, std::vector<std::uint8_t>(4096, 7));

  std::vector<std::uint32_t> v(1 << 20);
  std::iota(v.begin(), v.end(), 0u);
  const std::vector<std::uint32_t> copy = v;
  // From an odd address inside the list to past its written part, within its allocation.
  populate_pages(reinterpret_cast<const std::uint8_t*>(v.data()) + 1001, v.size() * 4 - 3000);
  EXPECT_EQ(v, copy);

  std::vector<double> w(10, 2.5);
  reserve_populated(w, (3 << 20) / sizeof(double));
  EXPECT_GE(w.capacity(), (3u << 20) / sizeof(double));
  EXPECT_EQ(w, std::vector<double>(10, 2.5));
  const double* before = w.data();
  reserve_populated(w, 100);
  EXPECT_EQ(w.data(), before);
  w.resize(w.capacity(), 1.0);
  EXPECT_EQ(w.back(), 1.0);
}

}  // namespace
}  // namespace velmor::core
