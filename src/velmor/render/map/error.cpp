/*
 * Turns a render error's variant into text in two forms: a sentence for people and a dump of the
 * variant's name and fields. Both are a visit with one lambda per alternative, so a new
 * alternative needs a branch in each, besides its place in Detail and Kind. The sentence is made
 * once, while the error is constructed, and stored; the dump is built again from the stored fields
 * on each call.
 */
#include "velmor/render/map/error.hpp"

#include <fmt/format.h>

#include "velmor/core/debug_text.hpp"

namespace velmor::render {
namespace {

namespace re = render_error;

// Inherits from all the lambdas handed to it and pulls their call operators into one overload set,
// from which std::visit picks by the alternative's type. Without the using line the operators
// would sit in separate bases and the call would be ambiguous.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Deduces the base list from the lambdas written between the braces, whose types have no names to
// spell out.
template <class... F>
Overload(F...) -> Overload<F...>;

// Takes 32-bit fields as well as 64-bit ones: they are unsigned, so widening keeps their value.
// The dump's numbers pass through here and stay bare, while its strings go through debug_quote.
std::string num(std::uint64_t v) { return std::to_string(v); }

}  // namespace

// Static and given the detail as an argument because the constructor calls it while initialising
// message_. It reads detail_ there, so detail_ must stay declared before message_ in the class.
std::string RenderError::format_message(const Detail& detail) {
  // There is no catch-all branch, so an alternative without a lambda fails to compile instead of
  // yielding an empty message.
  return std::visit(
      Overload{
          [](const re::InvalidGridShape& e) { return fmt::format("invalid grid shape: nx={}, ny={}", e.nx, e.ny); },
          [](const re::LayerShapeMismatch& e) {
            // For layer "rgba_grid", expected 6 and actual 5 this ends in "for rgba_grid: expected
            // 6, got 5".
            return fmt::format("field grid shape does not match render layer length for {}: expected {}, got {}",
                               e.layer, e.expected, e.actual);
          },
          [](const re::OverlayGridMismatch& e) {
            return fmt::format("render request overlay grid does not match base field grid for {}", e.layer);
          },
          [](const re::DegenerateProjectedGrid&) {
            // The literal is wrapped because std::visit needs the same return type from every
            // branch; a bare literal would return a const char* beside the std::string of the
            // others.
            return std::string("render request requires at least two x/y points per dimension");
          },
          [](const re::InvalidProjectedGrid&) {
            return std::string("render request requires matching projected x/y arrays");
          },
          [](const re::ContourTopology& e) {
            return fmt::format("failed to build projected contour topology: {}", e.text);
          },
          [](const re::InvalidPanelLayout& e) {
            return fmt::format("invalid panel layout: rows={}, columns={}, panel_width={}, panel_height={}", e.rows,
                               e.columns, e.panel_width, e.panel_height);
          },
          [](const re::PanelLayoutOverflow&) {
            return std::string("panel layout dimensions overflowed u32 canvas bounds");
          },
          [](const re::TooManyPanels& e) {
            return fmt::format("panel count {} exceeds layout capacity {}", e.actual, e.capacity);
          },
          [](const re::PanelSizeMismatch& e) {
            // The actual size is printed first although the struct holds the expected one first:
            // index 2, expected 800x600, actual 640x480 gives "panel 2 had size 640x480, expected
            // 800x600". The index is printed as stored, with nothing added.
            return fmt::format("panel {} had size {}x{}, expected {}x{}", e.index, e.actual_width, e.actual_height,
                               e.expected_width, e.expected_height);
          },
          [](const re::DecodeRenderedPng& e) {
            return fmt::format("failed to decode rendered PNG into an RGBA image: {}", e.source);
          },
          [](const re::ComposePanel& e) {
            return fmt::format("failed to copy panel {} into the composed canvas: {}", e.index, e.source);
          },
          [](const re::WriteFile& e) {
            // The reason comes from the error code's category, so its wording can differ between
            // platforms; compare the stored code, not this text.
            return fmt::format("failed to write rendered PNG to {}: {}", e.path, e.source.message());
          },
          [](const re::InvalidCanvasSize& e) {
            return fmt::format("invalid render canvas size: width={}, height={}", e.width, e.height);
          },
          [](const re::CanvasTooLarge& e) {
            // Width and height are printed as stored, next to the factor and not multiplied by it.
            return fmt::format("render canvas {}x{} at supersample factor {} exceeds the limit of {} pixels", e.width,
                               e.height, e.factor, e.limit);
          },
          [](const re::ScaleRefinementTooLarge& e) {
            return fmt::format("render request {} of {} exceeds the limit of {}", e.setting, e.value, e.limit);
          },
          [](const re::EncodePng&) { return std::string("PNG encoding failed"); },
      },
      detail);
}

// Variant and field names are string literals here, so renaming a struct or field does not change
// the dump by itself. Fields follow their order in the struct.
std::string RenderError::debug() const {
  using core::debug_quote;
  using core::DebugStruct;
  // Alternatives without fields return their bare name, with no braces.
  return std::visit(
      Overload{
          [](const re::InvalidGridShape& e) {
            // With nx 0 and ny 5 the result reads InvalidGridShape { nx: 0, ny: 5 }.
            return DebugStruct("InvalidGridShape", false).field("nx", num(e.nx)).field("ny", num(e.ny)).finish();
          },
          [](const re::LayerShapeMismatch& e) {
            return DebugStruct("LayerShapeMismatch", false)
                .field("layer", debug_quote(e.layer))
                .field("expected", num(e.expected))
                .field("actual", num(e.actual))
                .finish();
          },
          [](const re::OverlayGridMismatch& e) {
            return DebugStruct("OverlayGridMismatch", false).field("layer", debug_quote(e.layer)).finish();
          },
          [](const re::DegenerateProjectedGrid&) { return std::string("DegenerateProjectedGrid"); },
          [](const re::InvalidProjectedGrid&) { return std::string("InvalidProjectedGrid"); },
          [](const re::ContourTopology& e) { return core::debug_tuple("ContourTopology", debug_quote(e.text), false); },
          [](const re::InvalidPanelLayout& e) {
            return DebugStruct("InvalidPanelLayout", false)
                .field("rows", num(e.rows))
                .field("columns", num(e.columns))
                .field("panel_width", num(e.panel_width))
                .field("panel_height", num(e.panel_height))
                .finish();
          },
          [](const re::PanelLayoutOverflow&) { return std::string("PanelLayoutOverflow"); },
          [](const re::TooManyPanels& e) {
            return DebugStruct("TooManyPanels", false)
                .field("actual", num(e.actual))
                .field("capacity", num(e.capacity))
                .finish();
          },
          [](const re::PanelSizeMismatch& e) {
            // Expected comes before actual here, the reverse of the message.
            return DebugStruct("PanelSizeMismatch", false)
                .field("index", num(e.index))
                .field("expected_width", num(e.expected_width))
                .field("expected_height", num(e.expected_height))
                .field("actual_width", num(e.actual_width))
                .field("actual_height", num(e.actual_height))
                .finish();
          },
          [](const re::DecodeRenderedPng& e) {
            return DebugStruct("DecodeRenderedPng", false).field("source", debug_quote(e.source)).finish();
          },
          [](const re::ComposePanel& e) {
            return DebugStruct("ComposePanel", false)
                .field("index", num(e.index))
                .field("source", debug_quote(e.source))
                .finish();
          },
          [](const re::WriteFile& e) {
            // Only the error code's text goes into the dump; its number and category are reached
            // through get_if or detail().
            return DebugStruct("WriteFile", false)
                .field("path", debug_quote(e.path))
                .field("source", debug_quote(e.source.message()))
                .finish();
          },
          [](const re::InvalidCanvasSize& e) {
            return DebugStruct("InvalidCanvasSize", false)
                .field("width", num(e.width))
                .field("height", num(e.height))
                .finish();
          },
          [](const re::CanvasTooLarge& e) {
            return DebugStruct("CanvasTooLarge", false)
                .field("width", num(e.width))
                .field("height", num(e.height))
                .field("factor", num(e.factor))
                .field("limit", num(e.limit))
                .finish();
          },
          [](const re::ScaleRefinementTooLarge& e) {
            // The setting is quoted here as a string value, whereas the message puts it bare into
            // the sentence.
            return DebugStruct("ScaleRefinementTooLarge", false)
                .field("setting", debug_quote(e.setting))
                .field("value", num(e.value))
                .field("limit", num(e.limit))
                .finish();
          },
          [](const re::EncodePng&) { return std::string("EncodePng"); },
      },
      detail_);
}

}  // namespace velmor::render
