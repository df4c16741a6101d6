#pragma once
// The worker behind the two sounding functions: a parsed column is analysed, drawn and written
// to the caller's output path, and answered with the render result.
#include <expected>
#include <string>

#include "velmor/python/bridge.hpp"
#include "velmor/python/sounding_column.hpp"

namespace velmor::python {

// Creates the output path's parent folders (before the analysis, so they exist even when it
// fails), analyses the column, draws the image and writes it atomically, replacing any file
// there. The error is the whole message of the RuntimeError the caller sees.
std::expected<SoundingRenderResult, std::string> run_render_sounding_column(SoundingColumn column,
                                                                            std::string output_path);

// The column text through the column reader and the worker to the result JSON text.
HandlerResult render_sounding_column_text(std::string_view column_json, std::string output_path);

// render_sounding_column_json(column_json, output_path)
struct RenderSoundingColumnJsonArgs {
  std::string column_json;
  std::string output_path;
};
HandlerResult handle_render_sounding_column_json(const RenderSoundingColumnJsonArgs& args);

}  // namespace velmor::python
