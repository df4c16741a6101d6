#pragma once

// The map canvas in whole pixels: a title block at the top, the map
// rectangle, and a colour-bar band below or right of the map, with margins
// and text that grow with the canvas through a chrome scale.

#include <cstdint>
#include <utility>
#include <variant>

#include "velmor/render/map/style.hpp"

namespace velmor::render {

struct RenderFonts;

// The chrome scale rule.
struct LayoutScale {
  struct Fixed {
    float scale = 1.0f;
  };
  // sqrt(canvas area / base area) limited to [min_scale, max_scale];
  // builders keep min_scale <= max_scale.
  struct Auto {
    std::uint32_t base_width = 1200;
    std::uint32_t base_height = 900;
    float min_scale = 1.0f;
    float max_scale = 3.0f;
  };
  std::variant<Fixed, Auto> rule = Auto{};
};

struct MapLayout {
  std::uint32_t map_x = 0;
  std::uint32_t map_y = 0;
  std::uint32_t map_w = 1;
  std::uint32_t map_h = 1;
  std::uint32_t colorbar_x = 0;  // the four colour-bar words are 0 without a bar
  std::uint32_t colorbar_y = 0;
  std::uint32_t colorbar_w = 0;
  std::uint32_t colorbar_h = 0;
  std::uint32_t title_y = 0;     // 0 without a title block
  std::uint32_t subtitle_y = 0;  // 0 without a title block
  std::uint32_t text_step = 3;   // 3..12
  std::uint32_t label_band = 0;  // height kept for colour-bar labels

  friend bool operator==(const MapLayout&, const MapLayout&) = default;
};

// The chrome scale the rule gives a width x height canvas.
float layout_chrome_scale(const LayoutScale& scale, std::uint32_t width, std::uint32_t height);

// Margins and bar orientation come from `style`; the title and subtitle line
// heights from the fonts (the process-wide set unless given).
MapLayout compute_map_layout(std::uint32_t width, std::uint32_t height, bool colorbar, bool has_title,
                             const LayoutStyle& style, const LayoutScale& scale);
MapLayout compute_map_layout(const RenderFonts& fonts, std::uint32_t width, std::uint32_t height, bool colorbar,
                             bool has_title, const LayoutStyle& style, const LayoutScale& scale);

// (map width / map height, map height) of the layout in the plot style of
// VELMOR_PLOT_STYLE, read at every call.
std::pair<double, double> map_frame_aspect_ratio(VisualMode mode, std::uint32_t width, std::uint32_t height,
                                                 bool colorbar, bool has_title, const LayoutScale& scale);
// The same, less the strip a framed map keeps free above a horizontal
// colour bar for its labels.
std::pair<double, double> map_frame_aspect_ratio_with_strip(VisualMode mode, std::uint32_t width, std::uint32_t height,
                                                            bool colorbar, bool has_title, bool framed,
                                                            const LayoutScale& scale);

}  // namespace velmor::render
