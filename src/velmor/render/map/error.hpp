#pragma once

// The error of every fallible operation of the map renderer: the request
// builders and their check, the panel composition and the PNG file write.
// Each variant carries its fields; the message is built once from them.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmor::render {

namespace render_error {
struct InvalidGridShape {
  std::uint64_t nx = 0, ny = 0;
  bool operator==(const InvalidGridShape&) const = default;
};
struct LayerShapeMismatch {
  std::string_view layer;  // a static name such as "rgba_grid"
  std::uint64_t expected = 0, actual = 0;
  bool operator==(const LayerShapeMismatch&) const = default;
};
struct OverlayGridMismatch {
  std::string_view layer;
  bool operator==(const OverlayGridMismatch&) const = default;
};
struct DegenerateProjectedGrid {
  bool operator==(const DegenerateProjectedGrid&) const = default;
};
struct InvalidProjectedGrid {
  bool operator==(const InvalidProjectedGrid&) const = default;
};
struct ContourTopology {
  std::string text;
  bool operator==(const ContourTopology&) const = default;
};
struct InvalidPanelLayout {
  std::uint32_t rows = 0, columns = 0, panel_width = 0, panel_height = 0;
  bool operator==(const InvalidPanelLayout&) const = default;
};
struct PanelLayoutOverflow {
  bool operator==(const PanelLayoutOverflow&) const = default;
};
struct TooManyPanels {
  std::uint64_t actual = 0, capacity = 0;
  bool operator==(const TooManyPanels&) const = default;
};
struct PanelSizeMismatch {
  std::uint64_t index = 0;
  std::uint32_t expected_width = 0, expected_height = 0, actual_width = 0, actual_height = 0;
  bool operator==(const PanelSizeMismatch&) const = default;
};
struct DecodeRenderedPng {
  std::string source;  // the image decoder's message
  bool operator==(const DecodeRenderedPng&) const = default;
};
struct ComposePanel {
  std::uint64_t index = 0;
  std::string source;  // the image library's message
  bool operator==(const ComposePanel&) const = default;
};
struct WriteFile {
  std::string path;
  std::error_code source;
  bool operator==(const WriteFile&) const = default;
};
// A canvas without pixels.
struct InvalidCanvasSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const InvalidCanvasSize&) const = default;
};
// A canvas whose pixel count at its supersample factor passes max_canvas_pixels.
struct CanvasTooLarge {
  std::uint32_t width = 0, height = 0, factor = 0;
  std::uint64_t limit = 0;
  bool operator==(const CanvasTooLarge&) const = default;
};
// A scale refinement part count past max_scale_subdivisions.
struct ScaleRefinementTooLarge {
  std::string_view setting;  // "fill_subdivisions", "color_subdivisions", "bar_subdivisions"
  std::uint64_t value = 0, limit = 0;
  bool operator==(const ScaleRefinementTooLarge&) const = default;
};
// A finished canvas the PNG encoder refused (it has no pixels).
struct EncodePng {
  bool operator==(const EncodePng&) const = default;
};
}  // namespace render_error

class RenderError {
 public:
  using Detail =
      std::variant<render_error::InvalidGridShape, render_error::LayerShapeMismatch, render_error::OverlayGridMismatch,
                   render_error::DegenerateProjectedGrid, render_error::InvalidProjectedGrid,
                   render_error::ContourTopology, render_error::InvalidPanelLayout, render_error::PanelLayoutOverflow,
                   render_error::TooManyPanels, render_error::PanelSizeMismatch, render_error::DecodeRenderedPng,
                   render_error::ComposePanel, render_error::WriteFile, render_error::InvalidCanvasSize,
                   render_error::CanvasTooLarge, render_error::ScaleRefinementTooLarge, render_error::EncodePng>;

  // One per variant, in the order of Detail.
  enum class Kind : std::uint8_t {
    InvalidGridShape,
    LayerShapeMismatch,
    OverlayGridMismatch,
    DegenerateProjectedGrid,
    InvalidProjectedGrid,
    ContourTopology,
    InvalidPanelLayout,
    PanelLayoutOverflow,
    TooManyPanels,
    PanelSizeMismatch,
    DecodeRenderedPng,
    ComposePanel,
    WriteFile,
    InvalidCanvasSize,
    CanvasTooLarge,
    ScaleRefinementTooLarge,
    EncodePng,
  };

  // Any variant's fields, e.g. RenderError(render_error::DegenerateProjectedGrid{}).
  template <class T>
  requires std::is_constructible_v<Detail, T&&>
  explicit RenderError(T&& detail) : detail_(std::forward<T>(detail)), message_(format_message(detail_)) {}

  Kind kind() const { return Kind(detail_.index()); }
  const Detail& detail() const { return detail_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&detail_);
  }
  const std::string& message() const { return message_; }
  // Variant name and fields, e.g. LayerShapeMismatch { layer: "rgba_grid", expected: 6, actual: 5 }.
  std::string debug() const;

  bool operator==(const RenderError& o) const { return detail_ == o.detail_; }

 private:
  static std::string format_message(const Detail& detail);

  Detail detail_;
  std::string message_;
};

// The message text of the error.
inline const std::string& fmt_render_error(const RenderError& error) { return error.message(); }

}  // namespace velmor::render
