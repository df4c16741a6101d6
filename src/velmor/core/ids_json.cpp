/*
 * Writes model ids, source ids, cycles and run requests as JSON and reads them back. Ids travel as
 * the variant names given by model_id_name and source_id_name, in both directions. The writers
 * list the members by hand while the readers use JsonRecord descriptions built on first use, so
 * member names must match in the two or stored text would not read back.
 */
#include "velmor/core/ids_json.hpp"

#include <array>

#include "velmor/core/json_record.hpp"

namespace velmor::core {
namespace {

// Index i holds the name of the enumerator with value i, so the enumerators must run from 0 to N -
// 1 without gaps.
template <typename Id, std::size_t N, typename NameOf>
std::array<std::string_view, N> names_of(NameOf name_of) {
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = name_of(static_cast<Id>(i));
  return names;
}

// The local static is built on the first call, under the language's thread-safe initialization,
// and lives until the program ends, so the returned reference stays valid.
const std::array<std::string_view, kModelCount>& model_names() {
  static const auto names = names_of<ModelId, kModelCount>(model_id_name);
  return names;
}
const std::array<std::string_view, kSourceCount>& source_names() {
  static const auto names = names_of<SourceId, kSourceCount>(source_id_name);
  return names;
}

// A new CycleSpec member has to be added here and in write_json, in the same place.
const JsonRecord<CycleSpec>& cycle_record() {
  static const JsonRecord<CycleSpec> rec("CycleSpec", {
                                                          json_field("date_yyyymmdd", &CycleSpec::date_yyyymmdd),
                                                          json_field("hour_utc", &CycleSpec::hour_utc),
                                                      });
  return rec;
}

// Calls cycle_record() while being built, so that record is finished first and destroyed later.
const JsonRecord<ModelRunRequest>& request_record() {
  static const JsonRecord<ModelRunRequest> rec(
      "ModelRunRequest", {
                             json_field("model", &ModelRunRequest::model, json_enum<ModelId>(model_names())),
                             json_field("cycle", &ModelRunRequest::cycle, cycle_record()),
                             json_field("forecast_hour", &ModelRunRequest::forecast_hour),
                             json_field("product", &ModelRunRequest::product),
                         });
  return rec;
}

}  // namespace

void write_json(JsonWriter& w, ModelId id) { w.value(model_id_name(id)); }
void write_json(JsonWriter& w, SourceId id) { w.value(source_id_name(id)); }

void write_json(JsonWriter& w, const CycleSpec& cycle) {
  w.begin_object();
  w.member("date_yyyymmdd", cycle.date_yyyymmdd);
  w.member("hour_utc", cycle.hour_utc);
  w.end_object();
}

void write_json(JsonWriter& w, const ModelRunRequest& request) {
  w.begin_object();
  // The key has to be written before the nested write_json call supplies its value.
  w.key("model");
  write_json(w, request.model);
  w.key("cycle");
  write_json(w, request.cycle);
  w.member("forecast_hour", request.forecast_hour);
  w.member("product", request.product);
  w.end_object();
}

std::string serialize_source_id(SourceId id) {
  JsonWriter w(JsonStyle::Compact);
  write_json(w, id);
  return w.take();
}

std::string serialize_model_run_request(const ModelRunRequest& request) {
  JsonWriter w(JsonStyle::Compact);
  write_json(w, request);
  return w.take();
}

JsonResult<ModelId> read_model_id(JsonReader& r) {
  // Only a successful read returns the id, so the starting value, Hrrr, cannot pass for a result.
  ModelId id{};
  if (auto ok = json_enum<ModelId>(model_names())(r, id); !ok) return std::unexpected(std::move(ok.error()));
  return id;
}

JsonResult<SourceId> read_source_id(JsonReader& r) {
  SourceId id{};
  if (auto ok = json_enum<SourceId>(source_names())(r, id); !ok) return std::unexpected(std::move(ok.error()));
  return id;
}

JsonResult<CycleSpec> read_cycle_spec(JsonReader& r) { return cycle_record().read(r); }
JsonResult<ModelRunRequest> read_model_run_request(JsonReader& r) { return request_record().read(r); }
JsonResult<ModelRunRequest> deserialize_model_run_request(std::string_view text) {
  return request_record().parse(text);
}

}  // namespace velmor::core
