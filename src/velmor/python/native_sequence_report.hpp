#pragma once
// The native sequence report, "velmor_goes_native_sequence_report.json": the run's record in
// declared member order through the satellite reports' field writers (bounds, band, channel
// files), pretty-printed, written atomically.
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "velmor/core/json.hpp"
#include "velmor/core/warnings.hpp"
#include "velmor/products/satellite/goes/error.hpp"
#include "velmor/products/satellite/native_sequence/records.hpp"
#include "velmor/products/satellite/native_sequence/runner.hpp"

namespace velmor::python {

// The document, with the request's own warnings (unknown keys) last when there are any; a path
// that is not UTF-8 fails it.
core::JsonResult<std::string> native_sequence_report_json(const products::NativeSequenceReport& report,
                                                          std::span<const std::string> warnings = {});

// The document written with write_file_atomic to the report's own path; nothing is written when
// the document cannot be made.
std::expected<void, products::GoesError> write_native_sequence_report(const products::NativeSequenceReport& report);
// The writer of the document with the request's warnings in it, then those the run's cache
// collector (when given) kept by the time it is written.
products::NativeSequenceReportWriter native_sequence_report_writer(std::vector<std::string> warnings,
                                                                   const core::WarningCollector* cache = nullptr);

}  // namespace velmor::python
