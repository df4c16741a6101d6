/*
 * Lays out equal panels on a grid and copies their pixels onto one canvas, either from finished
 * canvases or by drawing a map for each request first. All sizes and positions go through 32-bit
 * arithmetic in which an overflow becomes an empty optional that carries through to the end of a
 * sum, so one test of the result is enough. The grid's size is settled and checked before the
 * canvas is allocated, and each panel is then checked before its pixels are copied. The first
 * error ends the call, and no partly filled canvas is returned.
 */
#include "velmor/render/map/panel.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "velmor/core/try.hpp"
#include "velmor/render/map/canvas_limit.hpp"
#include "velmor/render/map/render_map.hpp"

namespace velmor::render {
namespace {

namespace re = render_error;

// Sums and products of u32 that report an overflow as none.
std::optional<std::uint32_t> checked(std::uint64_t v) {
  if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return std::uint32_t(v);
}
std::optional<std::uint32_t> add(std::optional<std::uint32_t> a, std::optional<std::uint32_t> b) {
  if (!a || !b) return std::nullopt;
  return checked(std::uint64_t(*a) + *b);
}
// The product of two 32-bit values always fits 64 bits, so checked sees the true result and not a
// wrapped one.
std::optional<std::uint32_t> mul(std::optional<std::uint32_t> a, std::optional<std::uint32_t> b) {
  if (!a || !b) return std::nullopt;
  return checked(std::uint64_t(*a) * *b);
}

// margin + count x size + (count - 1) x gap + margin; none on overflow or
// without a count.
std::optional<std::uint32_t> span_length(std::uint32_t lead, std::uint32_t count, std::uint32_t size, std::uint32_t gap,
                                         std::uint32_t trail) {
  // Also keeps count - 1 below from wrapping round to the largest 32-bit value.
  if (count == 0) return std::nullopt;
  // With margins of 10, three panels of 100 and gaps of 5 this is 10 + 300 + 10 + 10 = 330.
  return add(add(add(lead, mul(count, size)), mul(count - 1, gap)), trail);
}

std::unexpected<RenderError> size_mismatch(std::uint64_t index, const PanelLayout& layout, std::uint32_t width,
                                           std::uint32_t height) {
  return std::unexpected(
      RenderError(re::PanelSizeMismatch{index, layout.panel_width, layout.panel_height, width, height}));
}

}  // namespace

// Zero rows or columns pass here; they make panel_grid_size fail later.
std::expected<PanelLayout, RenderError> new_panel_layout(const PanelLayout& layout) {
  if (layout.panel_width == 0 || layout.panel_height == 0)
    return std::unexpected(
        RenderError(re::InvalidPanelLayout{layout.rows, layout.columns, layout.panel_width, layout.panel_height}));
  return layout;
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, RenderError> panel_grid_size(const PanelLayout& l) {
  const auto width = span_length(l.margin_left, l.columns, l.panel_width, l.gap_x, l.margin_right);
  const auto height = span_length(l.margin_top, l.rows, l.panel_height, l.gap_y, l.margin_bottom);
  if (!width || !height) return std::unexpected(RenderError(re::PanelLayoutOverflow{}));
  return std::pair{*width, *height};
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, RenderError> panel_origin(const PanelLayout& l,
                                                                                 std::uint64_t index) {
  // A layout without columns has capacity 0 and stops here, so the division below never divides by
  // zero.
  if (index >= l.capacity()) return std::unexpected(RenderError(re::TooManyPanels{index + 1, l.capacity()}));
  const auto column = std::uint32_t(index % l.columns), row = std::uint32_t(index / l.columns);
  // With 3 columns, index 5 is column 2 of row 1; a left margin of 10, width 100 and gap 5 put it
  // at x = 10 + 2 x 105 = 220.
  const auto x = add(l.margin_left, mul(column, add(l.panel_width, l.gap_x)));
  const auto y = add(l.margin_top, mul(row, add(l.panel_height, l.gap_y)));
  if (!x || !y) return std::unexpected(RenderError(re::PanelLayoutOverflow{}));
  return std::pair{*x, *y};
}

std::expected<RgbaCanvas, RenderError> compose_panels(const PanelLayout& layout, std::span<const RgbaCanvas> panels) {
  if (panels.size() > layout.capacity())
    return std::unexpected(RenderError(re::TooManyPanels{panels.size(), layout.capacity()}));
  VELMOR_TRY(size, panel_grid_size(layout));
  // Must come before the canvas is built, so that an oversized grid is an error and not a huge
  // allocation.
  VELMOR_TRY_VOID(check_canvas_size(size.first, size.second));
  RgbaCanvas canvas(size.first, size.second, layout.background);
  // Fewer panels than the capacity are fine: the cells left over keep the background.
  for (std::size_t i = 0; i < panels.size(); ++i) {
    const RgbaCanvas& panel = panels[i];
    if (panel.width != layout.panel_width || panel.height != layout.panel_height)
      return size_mismatch(i, layout, panel.width, panel.height);
    VELMOR_TRY(origin, panel_origin(layout, i));
    const auto [x, y] = origin;
    // The sums are 64-bit so they cannot wrap, and the pixel count must match the stated size, or
    // the row copies below would run past a buffer.
    if (std::uint64_t(x) + panel.width > canvas.width || std::uint64_t(y) + panel.height > canvas.height ||
        panel.pixels.size() != std::size_t(panel.width) * panel.height * 4)
      return std::unexpected(RenderError(re::ComposePanel{i, "the panel does not fit the composed canvas"}));
    const std::size_t row_bytes = std::size_t(panel.width) * 4;
    // Row by row, since a row of the canvas can be longer than a row of the panel.
    for (std::uint32_t r = 0; r < panel.height; ++r)
      std::copy_n(panel.pixels.begin() + std::ptrdiff_t(r * row_bytes), row_bytes,
                  canvas.pixels.begin() + std::ptrdiff_t(canvas.byte_offset(x, y + r)));
  }
  return canvas;
}

std::expected<RgbaCanvas, RenderError> render_panel_grid(const PanelLayout& layout,
                                                         std::span<const MapRenderRequest> requests) {
  // Checked before the loop so that no map is drawn for a grid that cannot hold them all.
  if (requests.size() > layout.capacity())
    return std::unexpected(RenderError(re::TooManyPanels{requests.size(), layout.capacity()}));
  std::vector<RgbaCanvas> panels;
  panels.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const MapRenderRequest& r = requests[i];
    if (r.width != layout.panel_width || r.height != layout.panel_height)
      return size_mismatch(i, layout, r.width, r.height);
    VELMOR_TRY(canvas, render_map_rgba(r));
    // Every drawn panel stays in memory until the grid is composed.
    panels.push_back(std::move(canvas));
  }
  return compose_panels(layout, panels);
}

}  // namespace velmor::render
