// The scorer's core paths on hands whose scores are known by hand; the Python suite compares it
// with the mahjong package on many more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scoring/pricing.hpp"
#include "scoring/score.hpp"

namespace {

namespace sc = morvel::scoring;

// Counts of a hand written as digits then a suit letter (m, p, s, z).
sc::Counts tiles(const std::string& text) {
  sc::Counts c{};
  std::string digits;
  for (const char ch : text) {
    if (ch >= '0' && ch <= '9') {
      digits += ch;
      continue;
    }
    const int base = ch == 'm' ? 0 : ch == 'p' ? 9 : ch == 's' ? 18 : 27;
    for (const char d : digits) ++c[static_cast<std::size_t>(base + (d - '1'))];
    digits.clear();
  }
  return c;
}

sc::Hand hand(const std::string& text, std::uint8_t win) {
  sc::Hand h;
  h.concealed = tiles(text);
  h.win = win;
  return h;
}

TEST(Scoring, PinfuTsumoIsTwentyFuAndPaysEachPlayer) {
  sc::Win w;
  w.tsumo = true;
  w.riichi = true;
  w.seat_wind = 1;
  const auto s = sc::score(hand("23499m456678p678s", 9 + 7), w, sc::Rules{});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->han, 3);
  EXPECT_EQ(s->fu, 20);
  EXPECT_EQ(s->base, 20 << 5);
  EXPECT_EQ(s->payments.dealer, 1300);
  EXPECT_EQ(s->payments.others, 700);
  EXPECT_EQ(s->payments.total, 2700);
}

TEST(Scoring, ThirteenSidedKokushiCountsTwiceOnlyUnderThatRule) {
  sc::Win w;
  w.tsumo = true;
  const auto h = hand("19m19p19s1234567z1m", 0);
  sc::Rules rules;
  auto s = sc::score(h, w, rules);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->yakuman, 2);
  EXPECT_EQ(s->limit, sc::Limit::yakuman);
  rules.double_yakuman = false;
  s = sc::score(h, w, rules);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->yakuman, 1);
}

TEST(Scoring, AnOpenHandWithoutAYakuIsNoWin) {
  sc::Hand h = hand("456p678s55z678p", 9 + 7);
  h.melds.push_back({sc::MeldType::chi, 0, 0});
  const auto s = sc::score(h, sc::Win{}, sc::Rules{});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "no yaku: the hand is not a win");
  const auto incomplete = sc::score(hand("123m456p789s11z124m", 3), sc::Win{}, sc::Rules{});
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error(), "not a complete hand");
}

// Expected points weigh each count of extra han by its chance; the limits make it no linear
// function of the mean han.
TEST(Scoring, ExpectedPointsWeighEachExtraHanByItsChance) {
  sc::Win w;
  w.tsumo = true;
  w.riichi = true;
  w.seat_wind = 1;
  const auto h = hand("23499m456678p678s", 9 + 7);  // 3 han 20 fu: 2700; 4 han: 5200; 5 han: 8000
  const std::vector<double> extra{0.5, 0.25, 0.25};
  const auto mean = sc::expected_points(h, w, sc::Rules{}, extra);
  ASSERT_TRUE(mean);
  EXPECT_DOUBLE_EQ(*mean, 0.5 * 2700 + 0.25 * 5200 + 0.25 * 8000);
  sc::Hand open = hand("456p678s55z678p", 9 + 7);
  open.melds.push_back({sc::MeldType::chi, 0, 0});
  const auto none = sc::expected_points(open, w, sc::Rules{}, extra);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0.0);
}

TEST(Scoring, APricersCacheGivesTheWorthsItGivesWithout) {
  sc::Pricing pricing;
  pricing.win.seat_wind = 1;
  pricing.win.dora_indicators = {3};
  const sc::Counts start = tiles("23455m456p678s67p");
  sc::Counts visible{};
  sc::TotalsCache cache;
  for (const std::uint8_t kind : {std::uint8_t{9 + 4}, std::uint8_t{9 + 7}, std::uint8_t{9 + 4}}) {
    const sc::CompletionPricer plain(pricing, start, {0, 0, 0}, visible, {0, 0, 0});
    const sc::CompletionPricer cached(pricing, start, {0, 0, 0}, visible, {0, 0, 0}, &cache);
    const auto want = plain.worth(start, kind);
    const auto got = cached.worth(start, kind);
    ASSERT_TRUE(want && got);
    EXPECT_EQ(*got, *want);
    EXPECT_GT(*got, 0.0);
    visible[9 + 4] = 1;  // the next start sees a 5p: other chances, the same cache
  }
}

TEST(Scoring, APricerCountsAFiveToDrawAsRedByTheChanceTheUnseenFivesGive) {
  // A 5p tanki: the one red 5p is among the three 5p unseen, so the drawn one is red with
  // chance 1/3.
  sc::Pricing pricing;
  pricing.win.seat_wind = 1;
  pricing.assume_riichi = false;
  pricing.expect_ura = false;
  const sc::Counts start = tiles("234m789p678s111z5p");
  const sc::CompletionPricer pricer(pricing, start, {0, 0, 0}, sc::Counts{}, {0, 0, 0});
  const auto worth = pricer.worth(start, 9 + 4);
  ASSERT_TRUE(worth);
  sc::Win w = pricing.win;
  w.tsumo = true;
  sc::Hand plain = hand("234m789p678s111z55p", 9 + 4), red = plain;
  red.red[1] = 1;
  const auto p0 = sc::score(plain, w, sc::Rules{});
  const auto p1 = sc::score(red, w, sc::Rules{});
  ASSERT_TRUE(p0 && p1);
  EXPECT_LT(p0->payments.total, p1->payments.total);
  EXPECT_DOUBLE_EQ(*worth, (2.0 / 3.0) * static_cast<double>(p0->payments.total) +
                               (1.0 / 3.0) * static_cast<double>(p1->payments.total));
}

TEST(Scoring, ThreePlayersShowNineManAfterOneMan) {
  EXPECT_EQ(sc::dora_after(0, 3), 8);
  EXPECT_EQ(sc::dora_after(8, 3), 0);
  EXPECT_EQ(sc::dora_after(0, 4), 1);
  EXPECT_EQ(sc::dora_after(30, 4), 27);  // north shows east
  EXPECT_EQ(sc::dora_after(33, 4), 31);  // red shows white
}

}  // namespace
