// `.idx` inventories: parsing, pattern selection and byte ranges.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "velmor/download/idx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::download;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line doubles as a selection pattern, so patterns get fuzzed with the entries.
  const std::string_view pattern = text.substr(0, text.find('\n'));
  const std::vector<IdxEntry> entries = parse_idx(text);
  for (std::string_view p : {pattern, std::string_view("TMP"), std::string_view("TMP:2 m above ground")}) {
    const IdxSelection selected = find_idx_entries(entries, p);
    const std::vector<ByteRange> ranges = idx_byte_ranges(entries, selected);
    velmor::fuzz::require(ranges.size() == selected.size(), "one range per selected entry");
    for (const ByteRange& r : ranges)
      velmor::fuzz::require(r.open_ended() || r.start <= r.end, "range ends before it starts");
  }
  return 0;
}
