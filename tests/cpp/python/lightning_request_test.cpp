/*
 * Holds the C++ upper-casing and the slug-to-label conversion to Python's behaviour. The first
 * test asks a real python3 for its table of changed characters and compares code point by code
 * point; the second checks labels against fixed texts.
 */
#include "velmor/python/lightning_request.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "velmor/core/json.hpp"
#include "velmor/core/utf8.hpp"

namespace velmor::python {
namespace {

// Python's str.upper() of every code point below U+20000 that changes, as {"cp": "UPPER"}.
std::string python_upper_table() {
  // json.dump escapes non-ASCII characters, so the pipe carries plain ASCII whatever the locale.
  const char* cmd =
      "python3 -c \"import json,sys; json.dump({str(c): chr(c).upper() for c in range(0x20000) "
      "if not 0xD800 <= c <= 0xDFFF and chr(c).upper() != chr(c)}, sys.stdout)\"";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd, "r"), ::pclose);
  std::string out;
  if (!pipe) return out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
  return out;
}

TEST(LightningRequest, UpperCaseMappingFollowsPython) {
  auto table = core::JsonValue::parse(python_upper_table());
  // Without python3 the text is empty, so the test fails here; it is not skipped.
  ASSERT_TRUE(table && table->is_object()) << "python3 did not answer";
  std::size_t checked = 0;
  for (char32_t cp = 0; cp < 0x20000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string ours;
    core::utf8_append_upper(ours, cp);
    const core::JsonValue* peer = table->find(std::to_string(static_cast<std::uint32_t>(cp)));
    std::string expected;
    if (peer != nullptr) {
      expected = peer->as_string();
      // Counted so that a nearly empty table cannot pass as agreement.
      ++checked;
    } else {
      // Absent from the table means that Python leaves the character unchanged.
      core::utf8_append(expected, cp);
    }
    ASSERT_EQ(ours, expected) << "U+" << std::hex << static_cast<std::uint32_t>(cp);
  }
  EXPECT_GT(checked, 1000u);
}

// Runs of underscores count as one break, and only a word's first character is raised: `eAST_bay`
// keeps its capitals and gives `EAST Bay`.
TEST(LightningRequest, DomainLabelForSlug) {
  struct Case {
    const char* slug;
    const char* label;
  } cases[] = {
      {"custom", "Custom"},
      {"my_area", "My Area"},
      {"__north__coast_", "North Coast"},
      {"eAST_bay", "EAST Bay"},
      {"_", ""},
      {"", ""},
      {"\u00dfeta_x", "SSeta X"},                   // one character becomes two
      {"\u1f80b_\u0149", "\u1f08\u0399b \u02bcN"},  // and a Greek one with its iota
      {"conus", "CONUS"},                           // a built-in domain: its own label
  };
  for (const auto& c : cases) EXPECT_EQ(domain_label_for_slug(c.slug), c.label) << c.slug;
}

}  // namespace
}  // namespace velmor::python
