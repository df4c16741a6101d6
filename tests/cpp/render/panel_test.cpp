/*
 * Checks the arithmetic and the refusals of panel grids: the total size, the origin of a cell, the
 * copying of panels into one canvas and the checks made on render requests. Failures are compared
 * as whole RenderError values, so the numbers they carry are tested too. Valid layouts are copied
 * and changed a word or two at a time, which ties each result to that change.
 */
#include "velmor/render/map/panel.hpp"

#include <gtest/gtest.h>

namespace velmor::render {
namespace {

namespace re = render_error;

PanelLayout row_of_three() {
  PanelLayout l;
  l.margin_top = 64;
  l.rows = 1;
  l.columns = 3;
  l.panel_width = 420;
  l.panel_height = 320;
  return l;
}

TEST(PanelGrid, SizesAndOrigins) {
  const PanelLayout l = row_of_three();
  EXPECT_EQ(panel_grid_size(l).value(), (std::pair<std::uint32_t, std::uint32_t>{1260, 384}));
  EXPECT_EQ(panel_origin(l, 2).value(), (std::pair<std::uint32_t, std::uint32_t>{840, 64}));
  // Indices count from 0, so index 3 asks for a fourth panel where there are 3 cells.
  EXPECT_EQ(panel_origin(l, 3).error(), RenderError(re::TooManyPanels{4, 3}));
  PanelLayout two = l;
  two.columns = 2;
  two.rows = 2;
  two.gap_x = 10;
  two.margin_left = 5;
  EXPECT_EQ(panel_origin(two, 1).value().first, 5u + 430u);
  // Cells fill row by row: with two columns, index 2 opens the second row, back at the left
  // margin.
  EXPECT_EQ(panel_origin(two, 2).value(), (std::pair<std::uint32_t, std::uint32_t>{5, 64 + 320}));
  PanelLayout none = l;
  none.columns = 0;
  EXPECT_EQ(panel_grid_size(none).error(), RenderError(re::PanelLayoutOverflow{}));
  PanelLayout huge = l;
  // The margin alone fits 32 bits; adding the panels' 3 * 420 = 1260 passes the maximum by 260.
  huge.margin_right = 4'294'967'295u - 1000;
  EXPECT_EQ(panel_grid_size(huge).error(), RenderError(re::PanelLayoutOverflow{}));
  PanelLayout empty = l;
  empty.panel_width = 0;
  EXPECT_EQ(new_panel_layout(empty).error(), RenderError(re::InvalidPanelLayout{1, 3, 0, 320}));
}

TEST(ComposePanels, CopiesPanelsAndChecksTheirSize) {
  PanelLayout l;
  l.rows = 1;
  l.columns = 2;
  l.panel_width = 3;
  l.panel_height = 2;
  l.gap_x = 1;
  l.margin_top = 1;
  l.background = pack_rgba(1, 2, 3);
  const std::vector<RgbaCanvas> panels = {RgbaCanvas(3, 2, pack_rgba(200, 0, 0))};
  auto c = compose_panels(l, panels);
  ASSERT_TRUE(c.has_value());
  // 3 + 1 + 3 wide and 1 + 2 high: the cells cover x 0..2 and 4..6 on rows 1 and 2.
  EXPECT_EQ(c->width, 7u);
  EXPECT_EQ(c->height, 3u);
  EXPECT_EQ(c->pixel(0, 0), l.background);
  EXPECT_EQ(c->pixel(0, 1), pack_rgba(200, 0, 0));
  EXPECT_EQ(c->pixel(3, 1), l.background);  // the gap
  EXPECT_EQ(c->pixel(4, 2), l.background);  // the cell without a panel
  const std::vector<RgbaCanvas> wrong = {RgbaCanvas(3, 2), RgbaCanvas(2, 2)};
  // The error names the panel by index, then the size wanted and the size found.
  EXPECT_EQ(compose_panels(l, wrong).error(), RenderError(re::PanelSizeMismatch{1, 3, 2, 2, 2}));
  EXPECT_EQ(compose_panels(l, {}).value().pixels, RgbaCanvas(7, 3, l.background).pixels);
}

TEST(RenderPanelGrid, RefusesBeforeRendering) {
  const PanelLayout l = row_of_three();
  std::vector<MapRenderRequest> four(4);
  EXPECT_EQ(render_panel_grid(l, four).error(), RenderError(re::TooManyPanels{4, 3}));
  std::vector<MapRenderRequest> one(1);
  one[0].width = 400;
  one[0].height = 320;
  EXPECT_EQ(render_panel_grid(l, one).error(), RenderError(re::PanelSizeMismatch{0, 420, 320, 400, 320}));
}

}  // namespace
}  // namespace velmor::render
