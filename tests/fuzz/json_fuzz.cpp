// The JSON reader: value trees, the skipping reader, and the writer's text read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "velmor/core/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmor::core::JsonReader;
  using velmor::core::JsonValue;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = JsonValue::parse(text);

  // Skipping has no depth limit but the same syntax: whatever parses must also skip.
  JsonReader skipper(text);
  auto skipped = skipper.skip_value();
  const bool skips = skipped && skipper.finish();
  if (value) velmor::fuzz::require(skips, "a text that parses does not skip");
  if (!value) return 0;

  // The writer's text reads back as the same tree, in both styles.
  const std::string compact = value->to_string();
  auto again = JsonValue::parse(compact);
  velmor::fuzz::require(again.has_value(), "compact text of a parsed value does not parse");
  velmor::fuzz::require(*again == *value, "compact text reads back as another value");
  auto pretty = JsonValue::parse(value->to_pretty_string());
  velmor::fuzz::require(pretty.has_value() && *pretty == *value, "pretty text reads back as another value");
  velmor::fuzz::require(again->to_string() == compact, "compact text is not stable");
  return 0;
}
