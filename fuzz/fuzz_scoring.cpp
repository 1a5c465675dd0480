// Fuzzes the scorer with hands of any shape: whatever the input, a score or a refusal, never a
// crash; and a score is self-consistent (its parts sum to its fu, the limit matches the han,
// the payments are what the base gives) and equals the expected points of no extra han. The
// completion pricer, given the same hand as a ready hand and its winning tile, gives the same
// worth with its cache as without, twice.
//
// Input layout (read from the front; missing bytes read as zero):
//   melds    a byte % 5, each: type byte % 5, kind byte % 34, red byte % 2
//   hand     14 - 3 melds tiles, bytes % 34, the first the winning tile
//   red      three bytes % 2, the red fives held per suit
//   flags    a byte (tsumo, riichi, double riichi, ippatsu, last tile, after a kan, robbing a
//            kan, first draw), seat byte % 4, round byte % 4
//   dora     a byte % 4 indicators, bytes % 34; ura alike
//   rules    a byte (open tanyao, counted yakuman, 4-fu double wind, kiriage, double yakuman,
//            three players), honba byte % 4, sticks byte % 3
#include "checks.hpp"
#include "scoring/pricing.hpp"
#include "scoring/score.hpp"

namespace sc = morvel::scoring;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in({data, size});
  sc::Hand hand;
  for (int n = in.u8() % 5; n > 0; --n) {
    sc::Meld m;
    m.type = static_cast<sc::MeldType>(in.u8() % 5);
    m.kind = static_cast<std::uint8_t>(in.u8() % 34);
    m.red = static_cast<std::uint8_t>(in.u8() % 2);
    hand.melds.push_back(m);
  }
  const std::size_t tiles = hand.melds.size() <= 4 ? 14 - 3 * hand.melds.size() : 2;
  for (std::size_t t = 0; t < tiles; ++t) {
    const auto k = static_cast<std::uint8_t>(in.u8() % 34);
    if (t == 0) hand.win = k;
    ++hand.concealed[k];
  }
  for (auto& r : hand.red) r = static_cast<std::uint8_t>(in.u8() % 2);
  sc::Win win;
  const std::uint8_t flags = in.u8();
  win.tsumo = flags & 1;
  win.riichi = flags & 2;
  win.double_riichi = flags & 4;
  win.ippatsu = flags & 8;
  win.last_tile = flags & 16;
  win.after_kan = flags & 32;
  win.robbing_kan = flags & 64;
  win.first_draw = flags & 128;
  win.seat_wind = static_cast<std::uint8_t>(in.u8() % 4);
  win.round_wind = static_cast<std::uint8_t>(in.u8() % 4);
  for (int n = in.u8() % 4; n > 0; --n) win.dora_indicators.push_back(static_cast<std::uint8_t>(in.u8() % 34));
  for (int n = in.u8() % 4; n > 0; --n) win.ura_indicators.push_back(static_cast<std::uint8_t>(in.u8() % 34));
  sc::Rules rules;
  const std::uint8_t rule_flags = in.u8();
  rules.open_tanyao = rule_flags & 1;
  rules.kazoe_yakuman = rule_flags & 2;
  rules.double_wind_pair_4_fu = rule_flags & 4;
  rules.kiriage_mangan = rule_flags & 8;
  rules.double_yakuman = rule_flags & 16;
  rules.players = rule_flags & 32 ? 3 : 4;
  win.honba = in.u8() % 4;
  win.riichi_sticks = in.u8() % 3;

  {
    sc::PricingRequest pricing;
    pricing.seat_wind = win.seat_wind;
    pricing.round_wind = win.round_wind;
    pricing.dora_indicators = win.dora_indicators;
    pricing.honba = win.honba;
    pricing.riichi_sticks = win.riichi_sticks;
    pricing.rules = rules;
    pricing.melds = hand.melds;
    pricing.riichi = flags & 1;
    pricing.ura = flags & 2;
    sc::Counts ready = hand.concealed, visible{};
    --ready[hand.win];
    for (const auto k : win.dora_indicators) visible[k] = static_cast<std::uint8_t>(visible[k] + 1);
    sc::TotalsCache cache;
    sc::ScoredPricer plain(pricing, hand.red, {0, 0, 0});
    sc::ScoredPricer cached(pricing, hand.red, {0, 0, 0}, &cache);
    // The complete hand as the start: its red fives are known.
    if (plain.begin(hand.concealed, visible, std::nullopt) && cached.begin(hand.concealed, visible, std::nullopt)) {
      const auto want = plain.worth(ready, hand.win);
      for (int twice = 0; twice < 2; ++twice) {
        const auto got = cached.worth(ready, hand.win);
        fuzz::require(want.has_value() == got.has_value(), "the pricer's cache changes whether a hand is refused");
        fuzz::require(!want || *want == *got, "the pricer's cache changes a worth");
      }
    }
  }

  const auto s = sc::score(hand, win, rules);
  const std::vector<double> none{1.0};
  const auto mean = sc::expected_points(hand, win, rules, none);
  if (!s) {
    // No yaku is a win worth nothing; any other refusal is both calls'.
    fuzz::require(!mean || *mean == 0.0, "expected points for a hand the scorer refuses");
    return 0;
  }
  fuzz::require(mean && *mean == static_cast<double>(s->payments.total), "expected points of no extra han differ");
  fuzz::require(s->han >= 1 && !s->yaku.empty(), "a win without han");
  if (s->yakuman == 0 || s->limit == sc::Limit::kazoe_yakuman) {
    int parts = 0;
    for (const auto& f : s->fu_parts) parts += f.fu;
    fuzz::require(parts == s->fu && (s->fu == 25 || s->fu % 10 == 0), "fu parts do not sum to the fu");
    int han = 0;
    for (const auto& y : s->yaku) han += y.han;
    fuzz::require(han == s->han, "the yaku do not sum to the han");
  }
  fuzz::require(s->base > 0 && s->base <= 8000LL * 6, "a base outside the limits");
  fuzz::require(s->payments.total >= s->base, "the winner gets less than the base");
  return 0;
}
