/*
 * Checks which entries two caches keep once they outgrow their limits. The insertion cache is
 * bounded by entry count and trims its oldest keys in a batch, while the budget cache is bounded
 * by the summed size() of its records and drops old ones until the total fits or one remains.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "outlook/caches.hpp"

namespace {

using Small = morvel::InsertionCache<int, std::string, std::hash<int>>;

// The budget cache charges each record whatever size() reports, so a test can set any weight
// without building real data.
struct Sized {
  std::uint64_t nodes;
  std::uint64_t size() const { return nodes; }
};
using Budget = morvel::BudgetCache<int, Sized, std::hash<int>>;

std::shared_ptr<const Sized> sized(std::uint64_t n) { return std::make_shared<const Sized>(Sized{n}); }

TEST(InsertionCache, TrimsTheOldestInBulkPastItsBound) {
  Small cache(8, 3);
  for (int k = 0; k < 8; ++k) cache.insert(k, std::to_string(k));
  EXPECT_EQ(cache.size(), 8u);
  cache.insert(8, "8");  // the ninth entry takes it past the bound
  EXPECT_EQ(cache.size(), 6u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(cache.find(k), nullptr) << k;
  // ASSERT stops the test on a missing key, so the dereference of key 8 below cannot hit null.
  for (int k = 3; k <= 8; ++k) ASSERT_NE(cache.find(k), nullptr) << k;
  EXPECT_EQ(*cache.find(8), "8");
}

TEST(InsertionCache, HitsDoNotMoveAnEntryInTheQueue) {
  Small cache(4, 2);
  for (int k = 0; k < 4; ++k) cache.insert(k, "");
  ASSERT_NE(cache.find(0), nullptr);  // used, but still the oldest
  // The fifth entry passes the bound of 4 and trims two, so key 0 goes despite its recent hit.
  cache.insert(4, "");
  EXPECT_EQ(cache.find(0), nullptr);
  EXPECT_EQ(cache.find(1), nullptr);
  EXPECT_NE(cache.find(2), nullptr);
}

TEST(InsertionCache, AnExistingKeyIsNotInsertedTwice) {
  Small cache(2, 1);
  cache.insert(1, "first");
  cache.insert(1, "second");
  EXPECT_EQ(*cache.find(1), "first");
  cache.insert(2, "");
  EXPECT_EQ(cache.size(), 2u);  // one queue slot per entry, so no early trim
}

TEST(BudgetCache, DropsOldRecordsWhileOverBudget) {
  Budget cache(200000);
  cache.insert(1, sized(150000));
  // 150000 + 60000 = 210000 exceeds 200000, so key 1 is dropped and 60000 remains.
  cache.insert(2, sized(60000));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.find(1), nullptr);
  EXPECT_NE(cache.find(2), nullptr);
  EXPECT_EQ(cache.total(), 60000u);
}

TEST(BudgetCache, TheNewestStaysEvenAloneOverBudget) {
  Budget cache(200000);
  for (int k = 0; k < 5; ++k) cache.insert(k, sized(1000));
  // Dropping all five small records still leaves 250000, over the budget, yet the newest is kept.
  cache.insert(9, sized(250000));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_NE(cache.find(9), nullptr);
  EXPECT_EQ(cache.total(), 250000u);
  cache.insert(10, sized(1));
  EXPECT_EQ(cache.size(), 1u);  // the big one goes as soon as another arrives
  EXPECT_EQ(cache.total(), 1u);
}

TEST(BudgetCache, ADroppedRecordLivesOnForItsHolder) {
  Budget cache(10);
  cache.insert(1, sized(8));
  const auto held = cache.find(1);
  // 8 + 8 exceeds 10, so key 1 leaves the cache while held keeps its record alive.
  cache.insert(2, sized(8));
  EXPECT_EQ(cache.find(1), nullptr);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->size(), 8u);
}

}  // namespace
