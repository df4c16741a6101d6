/*
 * Turns an ensemble choice into text. The three public functions differ only in the Form they pass
 * to one shared switch over the selector's kind, so a new wording belongs there.
 */
#include "velmor/io/earth2_archive/labels.hpp"

#include <fmt/format.h>

namespace velmor::io {
namespace {

enum class Form { Folder, Short, Display };

std::string label(const core::EnsembleSelector& selector, Form form) {
  switch (selector.kind()) {
    case core::EnsembleSelectorKind::Deterministic:
      return "deterministic";
    case core::EnsembleSelectorKind::Member: {
      const unsigned n = selector.member_number();
      // Three digits are a minimum width, so 7 gives "member007" and 1234 keeps its four digits.
      if (form == Form::Folder) return fmt::format("member{:03}", n);
      return form == Form::Short ? fmt::format("m{}", n) : fmt::format("member {}", n);
    }
    case core::EnsembleSelectorKind::Statistic: {
      const std::string_view text = core::ensemble_statistic_text(selector.statistic_value());
      return form == Form::Display ? fmt::format("ensemble {}", text) : std::string(text);
    }
  }
  // Reached only by a kind outside the cases above, which gives empty text.
  return {};
}

}  // namespace

std::string ensemble_folder_label(const core::EnsembleSelector& selector) { return label(selector, Form::Folder); }
std::string ensemble_short_label(const core::EnsembleSelector& selector) { return label(selector, Form::Short); }
std::string ensemble_display_label(const core::EnsembleSelector& selector) { return label(selector, Form::Display); }

}  // namespace velmor::io
