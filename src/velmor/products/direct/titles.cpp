/*
 * Builds the text lines of a direct map. direct_recipe_title starts from the recipe title and
 * adds, in a fixed order, the ensemble selector, the statistic label with the model name, the
 * dataset identifier and the title suffix. The label and the identifier are both searched for by
 * first_of, which runs a reader function over the product text and the context's overrides. The
 * subtitle functions are independent of the title.
 */
#include "velmor/products/direct/titles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "velmor/core/text.hpp"
#include "velmor/products/render_context/render_context.hpp"

namespace velmor::products {
namespace {

// The word is compared with text that is already lowercase and has underscores for dashes, so it
// must be written that way.
struct Keyword {
  std::string_view word;
  std::string_view label;
};

// The whole remaining text must equal a word, so the order of the rows does not matter as long as
// no word appears twice.
constexpr std::array<Keyword, 19> keywords = {{
    {"avg", "Average"},
    {"avrg", "Average"},
    {"mean", "Mean"},
    {"std", "Std Dev"},
    {"stdev", "Std Dev"},
    {"stddev", "Std Dev"},
    {"sprd", "Spread"},
    {"spread", "Spread"},
    {"min", "Min"},
    {"minimum", "Min"},
    {"max", "Max"},
    {"maximum", "Max"},
    {"eas", "EAS"},
    {"prob", "Probability"},
    {"probability", "Probability"},
    {"pmm", "Probability-Matched Mean"},
    {"pmmn", "Probability-Matched Mean"},
    {"lpmm", "Localized PMM"},
    {"ffri", "FFRI"},
}};

// The result tells whether anything was cut, which lets callers chain calls with || and stop at
// the first suffix that fits.
bool remove_suffix(std::string& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.resize(text.size() - suffix.size());
  return true;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

std::string model_display_name(core::ModelId model) {
  // A slug of the form "abc-de" is shown as "ABC DE".
  std::string name = ascii_upper(core::model_id_slug(model));
  std::replace(name.begin(), name.end(), '-', ' ');
  return name;
}

// The override of the product, else the product itself, else the first
// override value, by `read`.
template <class T, class Read>
std::optional<T> first_of(const DirectRenderContext& context, std::optional<std::string_view> product, Read read) {
  // Each step counts only if the reader finds something, so an override that yields nothing does
  // not hide the product text. Without a product only the scan over the overrides is left.
  const auto& overrides = context.direct_product_overrides;
  if (product) {
    if (auto it = overrides.find(std::string(*product)); it != overrides.end())
      if (auto found = read(it->second)) return found;
    if (auto found = read(*product)) return found;
  }
  for (const auto& [key, value] : overrides)
    if (auto found = read(value)) return found;
  return std::nullopt;
}

}  // namespace

std::string ensemble_selector_label(const core::EnsembleSelector& selector) {
  switch (selector.kind()) {
    case core::EnsembleSelectorKind::Member:
      return fmt::format("member {}", selector.member_number());
    case core::EnsembleSelectorKind::Statistic:
      return fmt::format("ensemble {}", core::ensemble_statistic_text(selector.statistic_value()));
    default:
      return "deterministic";
  }
}

std::optional<std::string> ensemble_product_label(std::string_view product) {
  // Only the part after the last slash counts: "ensprod/avrg" is read as "avrg".
  if (auto slash = product.rfind('/'); slash != std::string_view::npos) product.remove_prefix(slash + 1);
  std::string text = core::ascii_lower(core::trim_unicode_space(product));
  // At most one time suffix goes, and before the region suffix: "mean_conus_3hrly" becomes
  // "mean_conus" and then "mean", but "mean_3hrly_conus" keeps "_3hrly" and gets no label.
  remove_suffix(text, "_3hrly") || remove_suffix(text, "_hourly") || remove_suffix(text, "_1hrly");
  std::replace(text.begin(), text.end(), '-', '_');
  remove_suffix(text, "_conus") || remove_suffix(text, "_ak") || remove_suffix(text, "_hi") ||
      remove_suffix(text, "_pr");
  if (text.empty()) return std::nullopt;
  for (const Keyword& k : keywords)
    if (k.word == text) return std::string(k.label);
  // Percentiles such as "p90" give "P90". The length test is needed because all_of holds for an
  // empty range, which would let a lone "p" through.
  if (text.size() >= 2 && text[0] == 'p' &&
      std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return ascii_upper(text);
  return std::nullopt;
}

std::optional<std::string_view> gdex_dataset_id(std::string_view product) {
  // Without either separator both searches give npos and substr takes the whole text. The result
  // is a view into product, so it must not outlive that text.
  const std::string_view id = product.substr(0, std::min(product.find('_'), product.find('-')));
  if (id.size() < 2 || id[0] != 'd') return std::nullopt;
  if (!std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return id;
}

std::string direct_recipe_title(const DirectRenderContext& context, std::optional<std::string_view> product,
                                std::string_view recipe_title) {
  std::string title(recipe_title);
  // Added first, so the selector stays directly behind the recipe title.
  if (context.model == core::ModelId::Aifs && context.ensemble)
    title = fmt::format("{} ({})", title, ensemble_selector_label(*context.ensemble));

  if (auto label = first_of<std::string>(context, product, ensemble_product_label)) {
    const std::string name = model_display_name(context.model);
    const std::string full = fmt::format("{} {}", name, *label);
    // Keeps the model name and label from appearing twice. With name "X" and label "Mean", both
    // "Wind" and "X Wind" become "X Mean Wind", while "X Mean Wind" stays as it is.
    if (!title.starts_with(full)) {
      const std::string prefix = name + " ";
      const std::string_view rest =
          title.starts_with(prefix) ? std::string_view(title).substr(prefix.size()) : std::string_view(title);
      title = fmt::format("{} {} {}", name, *label, rest);
    }
  }

  if (context.model == core::ModelId::WrfGdex) {
    // A right subtitle that mentions a local WRF NetCDF, in any letter case, marks data that gets
    // no dataset identifier.
    const bool local =
        context.subtitle_right_override &&
        core::ascii_lower(*context.subtitle_right_override).find("local wrf netcdf") != std::string::npos;
    if (!local) {
      // The view is copied into a string because first_of returns an owned value.
      const auto id = first_of<std::string>(context, product, [](std::string_view text) {
        return gdex_dataset_id(text).transform([](std::string_view v) { return std::string(v); });
      });
      title = fmt::format("{} ({})", title, id.value_or("d612005"));
    }
  }
  // Applied last, so the suffix follows the other additions.
  return apply_title_suffix(std::move(title));
}

std::string init_valid_subtitle(const DirectRenderContext& context, std::uint8_t cycle_hour) {
  // The hour is padded to three digits: 6 gives "F006" and 120 gives "F120".
  return format_init_valid_title(context.model, context.date_yyyymmdd, cycle_hour, context.forecast_hour,
                                 fmt::format("F{:03}", context.forecast_hour));
}

std::string source_subtitle(core::SourceId source) { return fmt::format("source: {}", core::source_id_slug(source)); }

}  // namespace velmor::products
