/*
 * Checks the registry that keeps warmed point stores by id. A lookup with an id finds that store,
 * one without an id finds the store inserted last, and an exception thrown under the lock makes
 * later calls refuse.
 */
#include "velmor/python/point_store_registry.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmor::python {
namespace {

// The number of points serves as a mark that tells two stores with the same id apart.
PointStoreRegistry::StorePtr store(std::string id, std::uint64_t points) {
  products::PointTimeseriesStore s;
  s.store_id = std::move(id);
  s.grid_indices.assign(points, 0);
  return std::make_shared<const products::PointTimeseriesStore>(std::move(s));
}

TEST(PointStoreRegistry, ReplacesByIdAndAnswersWithTheNewest) {
  PointStoreRegistry registry;
  EXPECT_EQ(registry.find(std::nullopt).error(), "no point timeseries store is warmed");
  EXPECT_EQ(registry.find("a").error(), "point timeseries store 'a' is not warmed");
  ASSERT_TRUE(registry.insert(store("b", 1)));
  ASSERT_TRUE(registry.insert(store("a", 2)));
  EXPECT_EQ((*registry.find(std::nullopt))->store_id, "a");
  // A held store outlives its replacement.
  auto held = *registry.find("b");
  // Replacing `b` also makes it the newest, ahead of `a`; the size stays 2 and the lookup without
  // an id now gives 3 points.
  ASSERT_TRUE(registry.insert(store("b", 3)));
  EXPECT_EQ(*registry.size(), 2u);
  EXPECT_EQ(held->grid_indices.size(), 1u);
  EXPECT_EQ((*registry.find(std::nullopt))->grid_indices.size(), 3u);
  EXPECT_EQ((*registry.find("a"))->grid_indices.size(), 2u);
}

TEST(PointStoreRegistry, PoisonedOnlyByAnExceptionUnderTheLock) {
  PointStoreRegistry registry;
  ASSERT_TRUE(registry.insert(store("a", 1)));
  // Refusals are answers, not failures: the lock stays sound.
  EXPECT_FALSE(registry.find("missing"));
  EXPECT_TRUE(registry.find("a"));
  // The exception must reach the caller as well as poison the lock.
  EXPECT_THROW(registry.locked([](PointStoreRegistry::Entries&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(registry.find("a").error(), "point store lock poisoned");
  // Writers are refused as well as readers, even for a new id.
  EXPECT_EQ(registry.insert(store("c", 1)).error(), "point store lock poisoned");
}

}  // namespace
}  // namespace velmor::python
