#include "velmor/python/cli/run_outcome.hpp"

#include "velmor/core/json.hpp"

namespace velmor::python::cli {
namespace {

using core::JsonValue;

std::optional<JsonValue> parsed(std::string_view text) {
  auto value = JsonValue::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

std::uint64_t count_at(const JsonValue* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return 0;
  const JsonValue* v = object->find(key);
  return v != nullptr && v->is_number() ? v->to_u64().value_or(0) : 0;
}

// The text of one listed cause: its "reason", else its "error".
std::optional<std::string> cause_text(const JsonValue& entry) {
  if (!entry.is_object()) return std::nullopt;
  for (const char* key : {"reason", "error"}) {
    const JsonValue* v = entry.find(key);
    if (v != nullptr && v->is_string() && !v->as_string().empty()) return v->as_string();
  }
  return std::nullopt;
}

// The first cause of any "blockers" list in the tree, depth first in key order.
std::optional<std::string> first_blocker(const JsonValue& tree, int depth = 0) {
  if (depth > 32) return std::nullopt;
  if (tree.is_array()) {
    for (const JsonValue& item : tree.as_array()) {
      if (auto found = first_blocker(item, depth + 1)) return found;
    }
    return std::nullopt;
  }
  if (!tree.is_object()) return std::nullopt;
  // A lane's own blockers before what its children list.
  if (const JsonValue* list = tree.find("blockers"); list != nullptr && list->is_array()) {
    for (const JsonValue& entry : list->as_array()) {
      if (auto text = cause_text(entry)) return text;
    }
  }
  for (const auto& [key, value] : tree.members()) {
    if (key == "blockers") continue;
    if (auto found = first_blocker(value, depth + 1)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> render_maps_nothing_produced(std::string_view report_text) {
  auto report = parsed(report_text);
  if (!report) return std::nullopt;
  std::uint64_t produced = count_at(report->find("heavy_derived"), "output_count");
  const JsonValue* domains = report->find("domains");
  if (domains == nullptr || !domains->is_array()) return std::nullopt;
  for (const JsonValue& d : domains->as_array()) {
    if (!d.is_object()) continue;
    produced += count_at(d.find("summary"), "output_count");
  }
  if (produced > 0) return std::nullopt;
  // Domain by domain, so the first domain's cause comes first.
  for (const JsonValue& d : domains->as_array()) {
    if (auto found = first_blocker(d)) return found;
  }
  return first_blocker(*report);
}

std::optional<std::string> prepare_data_nothing_produced(std::string_view report_text) {
  auto report = parsed(report_text);
  if (!report || count_at(&*report, "prepared_count") > 0) return std::nullopt;
  const JsonValue* errors = report->find("errors");
  if (errors == nullptr || !errors->is_array()) return std::nullopt;
  for (const JsonValue& e : errors->as_array()) {
    const JsonValue* skipped = e.is_object() ? e.find("skipped") : nullptr;
    if (skipped != nullptr && skipped->is_bool() && skipped->as_bool()) continue;
    if (auto text = cause_text(e)) return text;
  }
  return std::nullopt;
}

std::optional<std::string> point_timeseries_nothing_produced(std::string_view report_text) {
  auto report = parsed(report_text);
  if (!report) return std::nullopt;
  if (const JsonValue* hours = report->find("hours"); hours != nullptr && hours->is_array()) {
    for (const JsonValue& h : hours->as_array()) {
      // Every variable has its key there; a missing value is null.
      const JsonValue* values = h.is_object() ? h.find("values") : nullptr;
      if (values == nullptr || !values->is_object()) continue;
      for (const auto& [key, value] : values->members()) {
        if (!value.is_null()) return std::nullopt;
      }
    }
  }
  return first_blocker(*report);
}

}  // namespace velmor::python::cli
