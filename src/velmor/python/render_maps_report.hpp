#pragma once
// The render-maps report of a unified hour run and what it is built from: the domain member,
// the report form of an input-fetch record, the hour-run object of every domain-hour with its
// lane objects, and the top-level report. Every object is a value tree (keys sorted); a path
// that is not UTF-8 or a duration beyond 64 bits fails the whole report, nothing partial.
#include <span>

#include "velmor/core/json.hpp"
#include "velmor/products/manifest/input_fetch.hpp"
#include "velmor/products/orchestrator/domain_pool.hpp"

namespace velmor::python {

// {"bounds": [west, east, south, north] (null for a bound that is not finite), "slug"}.
core::JsonResult<core::JsonValue> serialize_domain_slug_bounds(const products::DomainSpec& domain);
// Inserts "domain".
core::JsonResult<void> insert_domain_member(core::JsonValue& object, const products::DomainSpec& domain);

core::JsonResult<core::JsonValue> serialize_input_fetch(const products::InputFetchRecord& record);

// The product's report name ("Qpf1h", ..., "Vpd2m0to48hRange").
core::JsonValue windowed_product_name(products::WindowedProduct product);

// The derived lane object of an hour-run object, from the lane's own record: "blockers" and
// "native_thermo_artifacts" only when there are some, "fetch_decode", "memory_profile" and
// "heavy_timing" of its "shared_timing" only when the lane recorded them. The stand-alone batch
// report is this object with "model" added.
core::JsonResult<core::JsonValue> serialize_derived_lane(const products::DerivedBatchReport& report);

// One hour-run object per result, in order.
core::JsonResult<core::JsonValue> serialize_hour_run_report(std::span<const products::DomainHourResult> results);

core::JsonResult<core::JsonValue> serialize_render_maps_report(const products::MultiDomainRenderReport& report);

// The report of one derived run on its own (a heavy domain of a map request): the derived lane
// object with the outcome's own run, domain and wall time, and "model".
core::JsonResult<core::JsonValue> serialize_lane_report(const products::DerivedBatchReport& outcome);

// "velmor.prepare_model_data.v1".
core::JsonValue prepare_model_data_schema_id();

}  // namespace velmor::python
