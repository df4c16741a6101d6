#include "velmor/products/direct/layer_lists.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "velmor/render/map/request.hpp"

namespace {

using namespace velmor;
using products::give_list;
using products::kept_list_bytes;
using products::take_float_list;

// A given list is the one the next take of its size gets, with its old values; of two that
// fit, the smaller; a take larger than every kept list gets a new one.
TEST(LayerLists, TakesTheSmallestKeptListThatFits) {
  std::vector<float> small(12347, 1.0f), large(24691, 2.0f);
  const float* small_at = small.data();
  const float* large_at = large.data();
  give_list(std::move(large));
  give_list(std::move(small));
  std::vector<float> a = take_float_list(12001);
  EXPECT_EQ(a.data(), small_at);
  ASSERT_EQ(a.size(), 12001u);
  EXPECT_EQ(a.front(), 1.0f);
  EXPECT_EQ(a.back(), 1.0f);
  std::vector<float> b = take_float_list(20000);
  EXPECT_EQ(b.data(), large_at);
  EXPECT_EQ(b.size(), 20000u);
  give_list(std::move(a));
  std::vector<float> c = take_float_list(12347);  // grows into the list's tail again
  EXPECT_EQ(c.data(), small_at);
  EXPECT_EQ(c.size(), 12347u);
  EXPECT_TRUE(take_float_list(0).empty());
}

// What is kept stays under the bound: a list that would pass it is freed instead.
TEST(LayerLists, KeepsNoMoreThanTheBound) {
  constexpr std::size_t bound = std::size_t(128) << 20;
  for (int i = 0; i < 3; ++i) {
    std::vector<float> big;
    big.reserve(bound / sizeof(float) / 2);  // address space only: nothing is written
    give_list(std::move(big));
    EXPECT_LE(kept_list_bytes(), bound) << i;
  }
  std::vector<float> huge;
  huge.reserve(bound / sizeof(float) + 1);
  const std::size_t before = kept_list_bytes();
  give_list(std::move(huge));
  EXPECT_EQ(kept_list_bytes(), before);
  // Taken back, the kept lists leave the count.
  while (kept_list_bytes() >= bound / 2) {
    const std::size_t was = kept_list_bytes();
    std::vector<float> back = take_float_list(bound / sizeof(float) / 2);
    ASSERT_LT(kept_list_bytes(), was);
  }
}

// A drawn request gives back its value lists: the filled values, contour values and winds.
TEST(LayerLists, RequestListsAreGivenBack) {
  render::MapRenderRequest r;
  r.field.values.assign(7, 1.0f);
  r.contours.push_back(render::ContourLayer{std::vector<float>(7, 2.0f), {1.0}, {}});
  r.wind_barbs.push_back(render::WindBarbLayer{std::vector<float>(7, 3.0f), std::vector<float>(7, 4.0f), {}});
  r.streamlines.push_back(render::StreamlineLayer{std::vector<float>(7, 5.0f), std::vector<float>(7, 6.0f), {}});
  const std::size_t before = kept_list_bytes();
  products::give_request_lists(std::move(r));
  EXPECT_GE(kept_list_bytes(), before + 6 * 7 * sizeof(float));
}

}  // namespace
