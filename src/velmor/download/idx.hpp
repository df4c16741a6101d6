#pragma once
// `.idx` inventories: one line per GRIB2 message, turned into entries, selected by
// "VARIABLE" or "VARIABLE:level text" patterns, and mapped to byte ranges of the file.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::download {

struct IdxEntry {
  std::uint32_t message_number = 0;
  std::uint64_t byte_offset = 0;
  std::string date;
  std::string variable;
  std::string level;
  std::string forecast;
  std::optional<std::string> statistic;  // "acc", "avg", "max" or "min"
  std::optional<std::uint32_t> ensemble_member;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> forecast_range;

  bool operator==(const IdxEntry&) const = default;
};

// Both ends inclusive; an end of kOpenEnd runs to the end of the file.
struct ByteRange {
  static constexpr std::uint64_t kOpenEnd = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  bool open_ended() const { return end == kOpenEnd; }
  bool operator==(const ByteRange&) const = default;
};

using IdxSelection = std::vector<std::reference_wrapper<const IdxEntry>>;

// Lines that do not fit the format are skipped; never fails.
std::vector<IdxEntry> parse_idx(std::string_view text);
// The entries that the pattern selects, in inventory order.
IdxSelection find_idx_entries(const std::vector<IdxEntry>& entries, std::string_view pattern);
// One range per selected entry, in selection order: from its offset to just before the first
// larger offset of the whole inventory. No sorting or merging.
std::vector<ByteRange> idx_byte_ranges(const std::vector<IdxEntry>& entries, const IdxSelection& selected);

}  // namespace velmor::download
