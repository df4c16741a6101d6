#pragma once
// The three text forms of an ensemble choice: the folder form of the fetch cache's request
// folder, the short form of the map recipes and the display form shown to readers.
#include <string>

#include "velmor/core/selectors.hpp"

namespace velmor::io {

// "deterministic", "member007" (at least three digits), "mean", "p90", ...
std::string ensemble_folder_label(const core::EnsembleSelector& selector);
// "deterministic", "m7", "mean", "p90", ...
std::string ensemble_short_label(const core::EnsembleSelector& selector);
// "deterministic", "member 7", "ensemble mean", "ensemble p90", ...
std::string ensemble_display_label(const core::EnsembleSelector& selector);

}  // namespace velmor::io
