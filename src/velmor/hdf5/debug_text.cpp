/*
 * Builds debug text for records, tuples and lists from values the caller has already formatted.
 * Nesting works by composition: in pretty form, each enclosing level adds four spaces after the
 * newlines of the text it receives, so no depth needs to be passed down. A DebugStruct gathers
 * fields in call order, and finish comes last because it gives its buffer away.
 */
#include "velmor/hdf5/debug_text.hpp"

#include <fmt/format.h>

#include "velmor/core/utf8.hpp"

namespace velmor::hdf5::detail {
namespace {

// Nested pretty text continues on lines indented one level deeper.
void append_indented(std::string& out, std::string_view text) {
  for (char ch : text) {
    out.push_back(ch);
    if (ch == '\n') out.append("    ");
  }
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    // The text is well formed or already lossy-decoded; a stray byte is passed through as
    // itself, and what follows it is escaped as usual.
    std::size_t next = i;
    bool stray = false;
    const char32_t cp = core::utf8_next(text, next, &stray);
    if (stray) {
      // Only one byte is consumed here, whatever utf8_next did to next, so decoding resumes right
      // behind it.
      out.push_back(text[i++]);
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out.append(text.substr(i, next - i));
        }
    }
    i = next;
  }
  out += '"';
  return out;
}

DebugStruct& DebugStruct::field(std::string_view name, std::string_view value) {
  // The first field also opens the brace, which is why any_ is tested before it is set. Two fields
  // give Name { a: 1, b: 2 } in the compact form.
  if (pretty_) {
    out_ += any_ ? "    " : " {\n    ";
    out_ += name;
    out_ += ": ";
    append_indented(out_, value);
    out_ += ",\n";
  } else {
    out_ += any_ ? ", " : " { ";
    out_ += name;
    out_ += ": ";
    out_ += value;
  }
  any_ = true;
  return *this;
}

std::string DebugStruct::finish() {
  // Without fields no brace was opened, so the result is the bare name.
  if (any_) out_ += pretty_ ? "}" : " }";
  return std::move(out_);
}

std::string debug_tuple(std::string_view name, std::string_view value, bool pretty) {
  std::string out(name);
  if (pretty) {
    out += "(\n    ";
    append_indented(out, value);
    out += ",\n)";
  } else {
    out += '(';
    out += value;
    out += ')';
  }
  return out;
}

std::string debug_list(const std::vector<std::string>& items, bool pretty) {
  // Keeps an empty list on one line in the pretty form too.
  if (items.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (pretty) {
      out += "\n    ";
      append_indented(out, items[i]);
      out += ',';
    } else {
      if (i) out += ", ";
      out += items[i];
    }
  }
  out += pretty ? "\n]" : "]";
  return out;
}

}  // namespace velmor::hdf5::detail
