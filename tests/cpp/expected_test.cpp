// The stand-in for std::expected, forced here so that every compiler runs it; its own program,
// since the rest of the tests see std::expected under the same name where the library has it.
#define MORVEL_OWN_EXPECTED 1
#include "core/expected.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace {

using morvel::Expected;
using morvel::Unexpected;

Expected<int, std::string> halve(int n) {
  if (n % 2 != 0) return Unexpected(std::string("odd"));
  return n / 2;
}

Expected<void, std::string> check(bool fine) {
  if (!fine) return Unexpected("refused");  // a const char* error converts to the string
  return {};
}

TEST(Expected, HoldsTheValueOrTheError) {
  auto good = halve(8);
  ASSERT_TRUE(good.has_value());
  EXPECT_TRUE(static_cast<bool>(good));
  EXPECT_EQ(*good, 4);
  EXPECT_EQ(good.value_or(-1), 4);

  auto bad = halve(7);
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(static_cast<bool>(bad));
  EXPECT_EQ(bad.error(), "odd");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Expected, TellsTheSidesApartWhenTheyShareAType) {
  Expected<std::string, std::string> value = std::string("value");
  Expected<std::string, std::string> error = Unexpected(std::string("error"));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, "value");
  EXPECT_EQ(value->size(), 5u);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error(), "error");
}

TEST(Expected, MovesOutAValueThatCannotBeCopied) {
  Expected<std::unique_ptr<int>, std::string> held = std::make_unique<int>(3);
  ASSERT_TRUE(held.has_value());
  std::unique_ptr<int> taken = *std::move(held);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 3);

  Expected<std::unique_ptr<int>, std::string> copied_error = Unexpected(std::string("none"));
  auto moved = std::move(copied_error);
  EXPECT_EQ(moved.error(), "none");
}

TEST(Expected, VoidCarriesOnlyTheError) {
  EXPECT_TRUE(check(true).has_value());
  auto refused = check(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refused");
  std::string taken = std::move(refused).error();
  EXPECT_EQ(taken, "refused");
}

}  // namespace
