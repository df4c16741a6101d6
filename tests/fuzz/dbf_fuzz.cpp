// dBASE attribute tables: the header, every record, lookups by name, and the text decoding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz_support.hpp"
#include "velmor/render/basemap/dbf.hpp"

namespace {

// Records read per input.
constexpr std::size_t kMaxRecords = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::render;
  (void)dbf_text_to_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  // The table is opened by path, so the input has to become a file first.
  const auto path = velmor::fuzz::write_scratch("t.dbf", std::span<const std::uint8_t>(data, size));
  auto table = DbfTable::open(path);
  if (!table) return 0;
  const std::size_t count = table->record_count();
  for (std::size_t i = 0; i < count && i < kMaxRecords; ++i) {
    auto record = table->record(i);
    // A record that cannot be read is skipped, so damage in one does not keep the later ones from
    // being tried.
    if (!record) continue;
    velmor::fuzz::require(record->values().size() == record->fields().size(), "one value per field");
    for (const DbfField& f : record->fields()) {
      (void)record->find(f.name);
      (void)record->text(f.name);
    }
  }
  // Valid indexes run from 0 to count - 1, so count itself must fail, even when the loop stopped
  // early at kMaxRecords.
  velmor::fuzz::require(!table->record(count), "a record past the count reads");
  return 0;
}
