#pragma once
// JSON forms of the identifiers, as the fetch-cache metadata and run manifests store them:
// models and sources by variant name, cycles and run requests as objects in field order.
#include <string>

#include "velmor/core/ids.hpp"
#include "velmor/core/json.hpp"

namespace velmor::core {

void write_json(JsonWriter& w, ModelId id);
void write_json(JsonWriter& w, SourceId id);
void write_json(JsonWriter& w, const CycleSpec& cycle);
void write_json(JsonWriter& w, const ModelRunRequest& request);

// The source as a JSON string holding its variant name.
std::string serialize_source_id(SourceId id);
std::string serialize_model_run_request(const ModelRunRequest& request);

// Readers accept "Name" or {"Name": null}; records as objects (any member order, unknown
// members skipped) or as arrays in field order. Stored values are not re-validated.
JsonResult<ModelId> read_model_id(JsonReader& r);
JsonResult<SourceId> read_source_id(JsonReader& r);
JsonResult<CycleSpec> read_cycle_spec(JsonReader& r);
JsonResult<ModelRunRequest> read_model_run_request(JsonReader& r);
JsonResult<ModelRunRequest> deserialize_model_run_request(std::string_view text);

}  // namespace velmor::core
