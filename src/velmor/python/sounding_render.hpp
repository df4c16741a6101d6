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

// A column read and its output path, for the worker, with the column's unknown keys, which
// the result's warnings name before the analysis's.
struct SoundingColumnRequest {
  SoundingColumn column;
  std::string output_path;
  std::vector<std::string> warnings;
};

// The column text through the column reader (a value error when it does not parse).
std::expected<SoundingColumnRequest, HandlerError> read_sounding_column_request(std::string_view column_json,
                                                                                std::string output_path);

// The worker's result as JSON text. Touches no Python object: the module runs it without the
// interpreter lock, since a long column takes a while to analyse and draw.
HandlerResult run_sounding_column_request(SoundingColumnRequest request);

// render_sounding_column_json(column_json, output_path): read with the lock held, then run
// without it.
struct RenderSoundingColumnJsonArgs {
  std::string column_json;
  std::string output_path;
};
std::expected<SoundingColumnRequest, HandlerError> read_render_sounding_column_json_args(
    const RenderSoundingColumnJsonArgs& args);

}  // namespace velmor::python
