#pragma once

// Several maps of one size side by side in one image: a grid of rows and
// columns of equal panels with margins, gaps and a background, filled row by
// row. Panels are copied, never scaled or blended.

#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "velmor/render/map/error.hpp"
#include "velmor/render/map/request.hpp"
#include "velmor/render/raster/canvas.hpp"

namespace velmor::render {

struct PanelLayout {
  std::uint32_t margin_top = 0;
  std::uint32_t margin_right = 0;
  std::uint32_t margin_bottom = 0;
  std::uint32_t margin_left = 0;
  std::uint32_t rows = 1;
  std::uint32_t columns = 1;
  std::uint32_t panel_width = 1;
  std::uint32_t panel_height = 1;
  std::uint32_t gap_x = 0;
  std::uint32_t gap_y = 0;
  Rgba background = pack_rgba(255, 255, 255, 255);

  // rows x columns without overflow.
  std::uint64_t capacity() const { return std::uint64_t(rows) * columns; }
};

// InvalidPanelLayout when a panel has no width or height; the operations
// below take layouts that passed it.
std::expected<PanelLayout, RenderError> new_panel_layout(const PanelLayout& layout);

// Width and height of the whole grid; PanelLayoutOverflow when a sum passes
// the u32 range or the layout has no row or no column.
std::expected<std::pair<std::uint32_t, std::uint32_t>, RenderError> panel_grid_size(const PanelLayout& layout);

// The top-left corner of panel `index` (column index mod columns, row index
// div columns); TooManyPanels past the capacity.
std::expected<std::pair<std::uint32_t, std::uint32_t>, RenderError> panel_origin(const PanelLayout& layout,
                                                                                 std::uint64_t index);

// The panels copied onto a canvas of the grid's size filled with the
// background; every panel must have the layout's panel size. A grid larger
// than the renderer's canvas bound is CanvasTooLarge.
std::expected<RgbaCanvas, RenderError> compose_panels(const PanelLayout& layout, std::span<const RgbaCanvas> panels);

// Each request checked against the panel size and drawn with
// render_map_rgba in turn on the calling thread, then composed.
std::expected<RgbaCanvas, RenderError> render_panel_grid(const PanelLayout& layout,
                                                         std::span<const MapRenderRequest> requests);

}  // namespace velmor::render
