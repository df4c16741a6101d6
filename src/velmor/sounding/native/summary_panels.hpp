#pragma once
// The summary panel of the detailed sounding page (x 1176 to 1679, y 604 to 1163): ENERGY,
// LEVELS and SHEAR / MOTION lists coloured by severity, and the source panel inside it that
// says where the profile came from.
#include "velmor/sounding/bridge/column_bridge.hpp"
#include "velmor/sounding/native/param_band.hpp"

namespace velmor::sounding::native {

void draw_summary_panel(SoundingCanvas& canvas, const NativeTableData& data);
void draw_source_panel(SoundingCanvas& canvas, const ColumnMetadata& metadata);

}  // namespace velmor::sounding::native
