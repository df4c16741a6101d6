/*
 * Pins down the exact text and identity of render errors, so a change of wording, field order or
 * kind shows up as a failing test. One test walks a table that pairs a constructed error with its
 * expected kind, message and debug form. The other looks inside a single error: its payload can be
 * fetched by type, the system error code survives in it, and equality takes the payload into
 * account. The tests share no state and can run in any order.
 */
#include "velmor/render/map/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "velmor/render/map/canvas_limit.hpp"

namespace velmor::render {
namespace {

namespace re = render_error;
using K = RenderError::Kind;

// One row of the table below, filled by position, so the order of these fields must match the
// initializers.
struct Case {
  RenderError error;
  K kind;
  std::string message;
  // Text fields appear in quotes and numbers bare; a kind without fields is its name alone, and
  // ContourTopology puts its single text in parentheses.
  std::string debug;
};

TEST(RenderError, MessagesKindsAndDebugForms) {
  // The system's wording for an error code differs between platforms, so the WriteFile row builds
  // its expected text from this code instead of spelling it out.
  const std::error_code enoent = std::make_error_code(std::errc::no_such_file_or_directory);
  const std::string os = enoent.message();
  // Number pairs mostly differ, as in nx=3, ny=2, so swapped fields would show. The CanvasTooLarge
  // row passes max_canvas_pixels but spells out 268435456 in its texts, so changing that constant
  // means editing the row too.
  const std::vector<Case> cases = {
      {RenderError(re::InvalidGridShape{3, 2}), K::InvalidGridShape, "invalid grid shape: nx=3, ny=2",
       "InvalidGridShape { nx: 3, ny: 2 }"},
      {RenderError(re::LayerShapeMismatch{"rgba_grid", 6, 5}), K::LayerShapeMismatch,
       "field grid shape does not match render layer length for rgba_grid: expected 6, got 5",
       "LayerShapeMismatch { layer: \"rgba_grid\", expected: 6, actual: 5 }"},
      {RenderError(re::OverlayGridMismatch{"wind_barb_v"}), K::OverlayGridMismatch,
       "render request overlay grid does not match base field grid for wind_barb_v",
       "OverlayGridMismatch { layer: \"wind_barb_v\" }"},
      {RenderError(re::DegenerateProjectedGrid{}), K::DegenerateProjectedGrid,
       "render request requires at least two x/y points per dimension", "DegenerateProjectedGrid"},
      {RenderError(re::InvalidProjectedGrid{}), K::InvalidProjectedGrid,
       "render request requires matching projected x/y arrays", "InvalidProjectedGrid"},
      {RenderError(re::ContourTopology{"open ring"}), K::ContourTopology,
       "failed to build projected contour topology: open ring", "ContourTopology(\"open ring\")"},
      {RenderError(re::InvalidPanelLayout{0, 2, 400, 300}), K::InvalidPanelLayout,
       "invalid panel layout: rows=0, columns=2, panel_width=400, panel_height=300",
       "InvalidPanelLayout { rows: 0, columns: 2, panel_width: 400, panel_height: 300 }"},
      {RenderError(re::PanelLayoutOverflow{}), K::PanelLayoutOverflow,
       "panel layout dimensions overflowed u32 canvas bounds", "PanelLayoutOverflow"},
      {RenderError(re::TooManyPanels{5, 4}), K::TooManyPanels, "panel count 5 exceeds layout capacity 4",
       "TooManyPanels { actual: 5, capacity: 4 }"},
      // The actual size is printed first.
      {RenderError(re::PanelSizeMismatch{2, 400, 300, 401, 300}), K::PanelSizeMismatch,
       "panel 2 had size 401x300, expected 400x300",
       "PanelSizeMismatch { index: 2, expected_width: 400, expected_height: 300, actual_width: 401, "
       "actual_height: 300 }"},
      {RenderError(re::DecodeRenderedPng{"bad CRC"}), K::DecodeRenderedPng,
       "failed to decode rendered PNG into an RGBA image: bad CRC", "DecodeRenderedPng { source: \"bad CRC\" }"},
      {RenderError(re::ComposePanel{1, "out of bounds"}), K::ComposePanel,
       "failed to copy panel 1 into the composed canvas: out of bounds",
       "ComposePanel { index: 1, source: \"out of bounds\" }"},
      {RenderError(re::WriteFile{"/no/such/map.png", enoent}), K::WriteFile,
       "failed to write rendered PNG to /no/such/map.png: " + os,
       "WriteFile { path: \"/no/such/map.png\", source: \"" + os + "\" }"},
      {RenderError(re::InvalidCanvasSize{0, 850}), K::InvalidCanvasSize,
       "invalid render canvas size: width=0, height=850", "InvalidCanvasSize { width: 0, height: 850 }"},
      {RenderError(re::CanvasTooLarge{20000, 20000, 1, max_canvas_pixels}), K::CanvasTooLarge,
       "render canvas 20000x20000 at supersample factor 1 exceeds the limit of 268435456 pixels",
       "CanvasTooLarge { width: 20000, height: 20000, factor: 1, limit: 268435456 }"},
      {RenderError(re::ScaleRefinementTooLarge{"fill_subdivisions", 5000, 1024}), K::ScaleRefinementTooLarge,
       "render request fill_subdivisions of 5000 exceeds the limit of 1024",
       "ScaleRefinementTooLarge { setting: \"fill_subdivisions\", value: 5000, limit: 1024 }"},
  };
  for (const Case& c : cases) {
    // The kind alone would not tell which row failed, so the expected message is added to the
    // output.
    EXPECT_EQ(c.error.kind(), c.kind) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
    // The free function must give the same text as the member.
    EXPECT_EQ(fmt_render_error(c.error), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(RenderError, WriteFileKeepsItsCause) {
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  const RenderError e(re::WriteFile{"out.png", denied});
  // An ASSERT, since the next line dereferences this pointer and must not run on null.
  ASSERT_NE(e.get_if<re::WriteFile>(), nullptr);
  // Compares the code itself, value and category, not its printed text.
  EXPECT_EQ(e.get_if<re::WriteFile>()->source, denied);
  EXPECT_EQ(e.get_if<re::InvalidGridShape>(), nullptr);
  EXPECT_EQ(e, RenderError(re::WriteFile{"out.png", denied}));
  // Same kind and cause with another path: unequal, so comparing kinds alone would not pass.
  EXPECT_NE(e, RenderError(re::WriteFile{"other.png", denied}));
}

}  // namespace
}  // namespace velmor::render
