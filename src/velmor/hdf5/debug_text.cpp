#include "velmor/hdf5/debug_text.hpp"

#include <fmt/format.h>

namespace velmor::hdf5::detail {
namespace {

// Nested pretty text continues on lines indented one level deeper.
void append_indented(std::string& out, std::string_view text) {
  for (char ch : text) {
    out.push_back(ch);
    if (ch == '\n') out.append("    ");
  }
}

// Decodes one UTF-8 scalar at `i` (the text is well formed or already lossy-decoded; a stray
// byte is passed through as itself).
char32_t next_scalar(std::string_view s, std::size_t& i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (b < 0x80 || i + len > s.size()) {
    len = 1;
    return b;
  }
  char32_t cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    char32_t cp = next_scalar(text, i, len);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

DebugStruct& DebugStruct::field(std::string_view name, std::string_view value) {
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
