// The scorer's core paths on hands whose scores are known by hand; the Python suite compares it
// with the mahjong package on many more.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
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
  ASSERT_TRUE(s) << s.error().message;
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
  EXPECT_EQ(s.error().message, "no yaku: the hand is not a win");
  const auto incomplete = sc::score(hand("123m456p789s11z124m", 3), sc::Win{}, sc::Rules{});
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error().message, "not a complete hand");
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
  w.riichi = false;  // an open hand has none
  const auto none = sc::expected_points(open, w, sc::Rules{}, extra);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0.0);
}

TEST(Scoring, APricersCacheGivesTheWorthsItGivesWithout) {
  sc::PricingRequest pricing;
  pricing.seat_wind = 1;
  pricing.dora_indicators = {3};
  const sc::Counts start = tiles("23455m456p678s67p");
  sc::Counts visible{};
  visible[3] = 1;
  sc::TotalsCache cache;
  for (const std::uint8_t kind : {std::uint8_t{9 + 4}, std::uint8_t{9 + 7}, std::uint8_t{9 + 4}}) {
    sc::ScoredPricer plain(pricing, {0, 0, 0}, {0, 0, 0});
    sc::ScoredPricer cached(pricing, {0, 0, 0}, {0, 0, 0}, &cache);
    ASSERT_TRUE(plain.begin(start, visible, std::nullopt) && cached.begin(start, visible, std::nullopt));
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
  sc::PricingRequest pricing;
  pricing.seat_wind = 1;
  pricing.riichi = false;
  pricing.ura = false;
  const sc::Counts start = tiles("234m789p678s111z5p");
  sc::ScoredPricer pricer(pricing, {0, 0, 0}, {0, 0, 0});
  ASSERT_TRUE(pricer.begin(start, sc::Counts{}, std::nullopt));
  const auto worth = pricer.worth(start, 9 + 4);
  ASSERT_TRUE(worth);
  sc::Win w;
  w.seat_wind = 1;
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

// With two dora indicators, the two ura indicators are two different tiles of those unseen:
// the expectation is over every pair, not over two independent draws.
TEST(Scoring, UraIndicatorsAreDrawnWithoutReplacement) {
  sc::PricingRequest pricing;
  pricing.seat_wind = 1;
  pricing.dora_indicators = {33, 32};  // chun and hatsu: nothing in the hand shows
  const sc::Counts ready = tiles("23456m456p678s11z");
  sc::Counts visible{};
  visible[33] = visible[32] = 1;
  sc::ScoredPricer pricer(pricing, {0, 0, 0}, {0, 0, 0});
  ASSERT_TRUE(pricer.begin(ready, visible, std::nullopt));
  const std::uint8_t kind = 0;  // 1m: riichi, tsumo, pinfu
  const auto worth = pricer.worth(ready, kind);
  ASSERT_TRUE(worth);
  // By brute force: every unordered pair of the tiles unseen once the hand is complete, each
  // scored with those two ura indicators.
  sc::Counts complete = ready;
  ++complete[kind];
  std::vector<std::uint8_t> unseen;
  for (std::uint8_t k = 0; k < 34; ++k)
    for (int c = 0; c < 4 - complete[k] - visible[k]; ++c) unseen.push_back(k);
  sc::Hand h = hand("123456m456p678s11z", kind);
  sc::Win w;
  w.tsumo = w.riichi = true;
  w.seat_wind = 1;
  w.dora_indicators = pricing.dora_indicators;
  double total = 0.0, pairs = 0.0;
  for (std::size_t i = 0; i < unseen.size(); ++i)
    for (std::size_t j = i + 1; j < unseen.size(); ++j) {
      w.ura_indicators = {unseen[i], unseen[j]};
      const auto s = sc::score(h, w, sc::Rules{});
      ASSERT_TRUE(s) << s.error().message;
      total += static_cast<double>(s->payments.total);
      pairs += 1.0;
    }
  EXPECT_NEAR(*worth, total / pairs, 1e-9 * total / pairs);
}

// What no deal can give is refused, not scored.
TEST(Scoring, SituationsNoDealGivesAreRefused) {
  sc::Win w;
  w.tsumo = true;
  sc::Hand open = hand("234m567p22345s", 20);  // with a chi of 678s
  open.melds = {{sc::MeldType::chi, 23, 0}};
  w.riichi = true;
  EXPECT_EQ(sc::score(open, w, sc::Rules{}).error().message,
            "riichi, double riichi and ippatsu need a closed hand (closed kans keep it closed)");
  sc::Hand kan = hand("234m567p22345s", 20);
  kan.melds = {{sc::MeldType::closed_kan, 18, 0}};  // closed kan of 1s, closed still
  EXPECT_TRUE(sc::score(kan, w, sc::Rules{}));
  w.dora_indicators = {18};  // a fifth 1s
  EXPECT_EQ(sc::score(kan, w, sc::Rules{}).error().message, "kind 18 has more than 4 copies in the hand and the indicators");
  w.dora_indicators = {3};
  w.ura_indicators = {5, 6};
  EXPECT_EQ(sc::score(kan, w, sc::Rules{}).error().message, "more ura indicators than dora indicators");
}

// A kan of fives holds the red one where the set has one: its aka counts however it was written.
TEST(Scoring, FivesPastThePlainOnesAreRed) {
  sc::Win w;
  w.tsumo = true;
  w.seat_wind = 1;
  sc::Hand h = hand("234m678p22s", 19);  // with a pon of haku and an open kan of 5s
  h.melds = {{sc::MeldType::pon, 31, 0}, {sc::MeldType::open_kan, 22, 0}};
  const auto with = sc::score(h, w, sc::Rules{});
  ASSERT_TRUE(with) << with.error().message;
  int aka = 0;
  for (const auto& y : with->yaku)
    if (y.yaku == sc::Yaku::aka_dora) aka = y.han;
  EXPECT_EQ(aka, 1);
  sc::Rules plain;
  plain.red_fives = {0, 0, 0};
  const auto without = sc::score(h, w, plain);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->han + 1, with->han);
}

TEST(Scoring, ThreePlayersShowNineManAfterOneMan) {
  EXPECT_EQ(sc::dora_after(0, 3), 8);
  EXPECT_EQ(sc::dora_after(8, 3), 0);
  EXPECT_EQ(sc::dora_after(0, 4), 1);
  EXPECT_EQ(sc::dora_after(30, 4), 27);  // north shows east
  EXPECT_EQ(sc::dora_after(33, 4), 31);  // red shows white
}

// The names live beside the yaku's rules, which are in another order than the values.
TEST(Scoring, EachYakuHasItsName) {
  const std::pair<sc::Yaku, std::string_view> names[] = {
      {sc::Yaku::riichi, "riichi"}, {sc::Yaku::double_riichi, "double riichi"}, {sc::Yaku::ippatsu, "ippatsu"},
      {sc::Yaku::menzen_tsumo, "menzen tsumo"}, {sc::Yaku::pinfu, "pinfu"}, {sc::Yaku::tanyao, "tanyao"},
      {sc::Yaku::iipeikou, "iipeikou"}, {sc::Yaku::haitei, "haitei"}, {sc::Yaku::houtei, "houtei"},
      {sc::Yaku::rinshan, "rinshan kaihou"}, {sc::Yaku::chankan, "chankan"}, {sc::Yaku::seat_wind, "seat wind"},
      {sc::Yaku::round_wind, "round wind"}, {sc::Yaku::haku, "haku"}, {sc::Yaku::hatsu, "hatsu"},
      {sc::Yaku::chun, "chun"}, {sc::Yaku::chiitoitsu, "chiitoitsu"}, {sc::Yaku::chanta, "chanta"},
      {sc::Yaku::ittsu, "ittsu"}, {sc::Yaku::sanshoku, "sanshoku"}, {sc::Yaku::sanshoku_doukou, "sanshoku doukou"},
      {sc::Yaku::toitoi, "toitoi"}, {sc::Yaku::sanankou, "sanankou"}, {sc::Yaku::sankantsu, "sankantsu"},
      {sc::Yaku::shousangen, "shousangen"}, {sc::Yaku::honroutou, "honroutou"}, {sc::Yaku::junchan, "junchan"},
      {sc::Yaku::ryanpeikou, "ryanpeikou"}, {sc::Yaku::honitsu, "honitsu"}, {sc::Yaku::chinitsu, "chinitsu"},
      {sc::Yaku::dora, "dora"}, {sc::Yaku::ura_dora, "ura dora"}, {sc::Yaku::aka_dora, "aka dora"},
      {sc::Yaku::kokushi, "kokushi musou"}, {sc::Yaku::suuankou, "suuankou"}, {sc::Yaku::daisangen, "daisangen"},
      {sc::Yaku::shousuushii, "shousuushii"}, {sc::Yaku::daisuushii, "daisuushii"},
      {sc::Yaku::tsuuiisou, "tsuuiisou"}, {sc::Yaku::chinroutou, "chinroutou"}, {sc::Yaku::ryuuiisou, "ryuuiisou"},
      {sc::Yaku::chuuren, "chuuren poutou"}, {sc::Yaku::suukantsu, "suukantsu"}, {sc::Yaku::tenhou, "tenhou"},
      {sc::Yaku::chiihou, "chiihou"},
  };
  ASSERT_EQ(std::size(names), static_cast<std::size_t>(sc::Yaku::chiihou) + 1);
  for (const auto& [yaku, name] : names) EXPECT_EQ(sc::yaku_name(yaku), name) << static_cast<int>(yaku);
}

// The order a score lists its yaku in, which callers show as it comes: value honours in the
// order of their sets (melds first, then the concealed sets by kind), seven pairs' honroutou
// after the colours but a sets hand's before toitoi, a first draw before the hand's own
// yakuman, dora last. Seat south and round east unless given.
TEST(Scoring, YakuAreListedInTheirOrder) {
  struct Case {
    const char* what;
    std::string tiles;
    std::uint8_t win;
    std::vector<sc::Meld> melds;
    sc::Win situation;
    std::vector<std::pair<std::string_view, int>> listed;
  };
  sc::Win ron;
  ron.seat_wind = 1;
  sc::Win dora = ron;
  dora.dora_indicators = {0};  // 1m shows 2m
  sc::Win dealer_ron;
  sc::Win first_draw;
  first_draw.tsumo = first_draw.first_draw = true;
  const std::vector<Case> cases = {
      {"a melded chun before a concealed haku", "234m567p11s555z", 1, {{sc::MeldType::pon, 33, 0}}, dora,
       {{"chun", 1}, {"haku", 1}, {"dora", 1}}},
      {"the round's east before the seat's south", "234m567p11s111222z", 1, {}, ron,
       {{"round wind", 1}, {"seat wind", 1}}},
      {"a dealer's east: seat wind then round wind", "234m567p789p11s111z", 1, {}, dealer_ron,
       {{"seat wind", 1}, {"round wind", 1}}},
      {"seven pairs: honroutou after honitsu", "1199m1122334455z", 0, {}, ron,
       {{"chiitoitsu", 2}, {"honitsu", 3}, {"honroutou", 2}}},
      {"sets: honroutou before toitoi and honitsu", "111999m11122333z", 8, {}, ron,
       {{"round wind", 1}, {"honroutou", 2}, {"toitoi", 2}, {"sanankou", 2}, {"honitsu", 3}}},
      {"tenhou before suuankou", "111m222p333s44455z", 0, {}, first_draw, {{"tenhou", 13}, {"suuankou", 13}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sc::Hand h = hand(c.tiles, c.win);
    h.melds = c.melds;
    const auto s = sc::score(h, c.situation, sc::Rules{});
    ASSERT_TRUE(s) << s.error().message;
    std::vector<std::pair<std::string_view, int>> listed;
    for (const auto& y : s->yaku) listed.emplace_back(sc::yaku_name(y.yaku), y.han);
    EXPECT_EQ(listed, c.listed);
  }
}

// Each double yakuman counts twice under that rule and once without it.
TEST(Scoring, DoubleYakumanCountTwiceOnlyUnderThatRule) {
  struct Case {
    const char* what;
    std::string tiles;
    std::uint8_t win;
    std::vector<sc::Meld> melds;
  };
  const std::vector<Case> cases = {
      {"suuankou on the pair", "111m222p333s44455z", 27 + 4, {}},
      {"daisuushii", "222333444z55m", 4, {{sc::MeldType::pon, 27, 0}}},
      {"pure chuuren", "11123455678999m", 4, {}},
  };
  sc::Win w;
  w.seat_wind = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sc::Hand h = hand(c.tiles, c.win);
    h.melds = c.melds;
    for (const bool doubles : {true, false}) {
      sc::Rules rules;
      rules.double_yakuman = doubles;
      const auto s = sc::score(h, w, rules);
      ASSERT_TRUE(s) << s.error().message;
      const int times = doubles ? 2 : 1;
      EXPECT_EQ(s->yakuman, times);
      EXPECT_EQ(s->han, 13 * times);
      EXPECT_EQ(s->base, 8000 * times);
      ASSERT_EQ(s->yaku.size(), 1u);
      EXPECT_EQ(s->yaku[0].han, 13 * times);
    }
  }
}

}  // namespace
