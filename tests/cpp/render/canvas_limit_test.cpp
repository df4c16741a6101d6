/*
 * Runs check_canvas_size over a table of widths, heights and factors, each row naming the expected
 * error kind or none.
 */
#include "velmor/render/map/canvas_limit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace velmor::render {
namespace {

using K = RenderError::Kind;

TEST(CanvasLimit, RefusesEmptyAndOversizedCanvases) {
  struct Row {
    std::uint32_t w, h, factor;
    std::optional<K> error;
  };
  const std::uint32_t big = 0xFFFF'FFFFu;
  // The limit counts scaled pixels: 8192 x 8192 at factor 2 gives 16384 x 16384 = 268435456, and
  // one more row or column is refused.
  const Row rows[] = {
      {1100, 850, 1, std::nullopt},         {1100, 850, 0, std::nullopt},  // 0 draws as 1
      {1100, 850, 4, std::nullopt},         {0, 850, 1, K::InvalidCanvasSize},
      {1100, 0, 4, K::InvalidCanvasSize},   {16384, 16384, 1, std::nullopt},  // exactly the limit
      {16384, 16385, 1, K::CanvasTooLarge}, {8192, 8192, 2, std::nullopt},
      {8193, 8192, 2, K::CanvasTooLarge},   {big, big, big, K::CanvasTooLarge},  // no overflow on the way
      {1, 1, big, K::CanvasTooLarge},
  };
  for (const Row& r : rows) {
    const auto got = check_canvas_size(r.w, r.h, r.factor);
    if (!r.error) {
      EXPECT_TRUE(got.has_value()) << r.w << "x" << r.h << "@" << r.factor << ": " << got.error().message();
    } else {
      // Fatal, unlike the check above, because the next line reads error(), which needs a failed
      // result.
      ASSERT_FALSE(got.has_value()) << r.w << "x" << r.h << "@" << r.factor;
      EXPECT_EQ(got.error().kind(), *r.error);
    }
  }
}

}  // namespace
}  // namespace velmor::render
