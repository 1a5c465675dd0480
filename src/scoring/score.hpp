// Scoring of a complete riichi hand: its yaku and han, its fu with their parts, the limit it
// reaches and what each player pays. Plain C++; nothing here knows about Python.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.hpp"
#include "core/tiles.hpp"

namespace morvel::scoring {

using morvel::kKinds;
using Counts = std::array<std::uint8_t, kKinds>;

enum class MeldType : std::uint8_t { chi, pon, open_kan, closed_kan, added_kan };

struct Meld {
  MeldType type = MeldType::pon;
  std::uint8_t kind = 0;  // a chi's lowest tile
  std::uint8_t red = 0;   // red fives among its tiles
  bool operator==(const Meld&) const = default;
};

struct Hand {
  Counts concealed{};      // the concealed tiles, the winning one among them
  std::uint8_t win = 0;    // the winning tile's kind
  std::array<std::uint8_t, 3> red{};  // red fives among the concealed tiles, per suit
  std::vector<Meld> melds;
};

// How the hand was won. Winds are 0 east, 1 south, 2 west, 3 north; the dealer sits east.
struct Win {
  bool tsumo = false;
  bool riichi = false;
  bool double_riichi = false;
  bool ippatsu = false;
  bool last_tile = false;    // haitei on a self-draw, houtei on a discard
  bool after_kan = false;    // rinshan kaihou: a self-draw from the dead wall
  bool robbing_kan = false;  // chankan: on a tile added to a kan
  bool first_draw = false;   // tenhou for the dealer, chiihou for the others, on a self-draw
  std::uint8_t seat_wind = 0;
  std::uint8_t round_wind = 0;
  std::vector<std::uint8_t> dora_indicators;
  std::vector<std::uint8_t> ura_indicators;  // read only with riichi
  std::uint32_t honba = 0;
  std::uint32_t riichi_sticks = 0;
};

struct Rules {
  bool open_tanyao = true;
  bool kazoe_yakuman = true;         // 13 han or more counts as a yakuman
  bool double_wind_pair_4_fu = true;  // a pair of the seat and round wind at once: 4 fu, else 2
  bool kiriage_mangan = false;        // 4 han 30 fu and 3 han 60 fu count as mangan
  bool double_yakuman = true;         // the 13-sided kokushi, tanki suuankou, pure chuuren, daisuushii
  std::array<std::uint8_t, 3> red_fives{1, 1, 1};  // red fives per suit in the set
  std::uint8_t players = 4;
  bool operator==(const Rules&) const = default;
};

enum class Yaku : std::uint8_t {
  riichi, double_riichi, ippatsu, menzen_tsumo, pinfu, tanyao, iipeikou, haitei, houtei, rinshan,
  chankan, seat_wind, round_wind, haku, hatsu, chun, chiitoitsu, chanta, ittsu, sanshoku,
  sanshoku_doukou, toitoi, sanankou, sankantsu, shousangen, honroutou, junchan, ryanpeikou,
  honitsu, chinitsu, dora, ura_dora, aka_dora,
  // yakuman
  kokushi, suuankou, daisangen, shousuushii, daisuushii, tsuuiisou, chinroutou, ryuuiisou,
  chuuren, suukantsu, tenhou, chiihou,
};
std::string_view yaku_name(Yaku yaku);

struct YakuHan {
  Yaku yaku;
  int han;  // for a yakuman, 13 per yakuman it counts as (26 for a double)
};

enum class FuPart : std::uint8_t {
  base, chiitoitsu, closed_ron, tsumo, open_pinfu, set, pair, wait, rounded,
};
std::string_view fu_part_name(FuPart part);

struct FuEntry {
  FuPart part;
  int fu;
};

enum class Limit : std::uint8_t { none, mangan, haneman, baiman, sanbaiman, yakuman, kazoe_yakuman };
std::string_view limit_name(Limit limit);

struct Payments {
  std::int64_t ron = 0;     // the discarder's, on a discard
  std::int64_t dealer = 0;  // the dealer's, on a self-draw by another
  std::int64_t others = 0;  // each other player's, on a self-draw
  std::int64_t total = 0;   // all the winner gets, riichi sticks included
};

struct Score {
  std::vector<YakuHan> yaku;  // dora last, each kind only where it counts
  int han = 0;
  int fu = 0;
  std::vector<FuEntry> fu_parts;
  Limit limit = Limit::none;
  int yakuman = 0;  // how many yakuman the hand counts as
  std::int64_t base = 0;
  Payments payments;
};

Outcome<Score> score(const Hand& hand, const Win& win, const Rules& rules);

// The kind a dora indicator shows (with three players 1m shows 9m).
constexpr std::uint8_t dora_after(std::uint8_t indicator, std::uint8_t players) {
  constexpr int white = 31, east = 27;
  if (indicator >= white) return static_cast<std::uint8_t>(white + (indicator - white + 1) % 3);
  if (indicator >= east) return static_cast<std::uint8_t>(east + (indicator - east + 1) % 4);
  // Three players leave out 2m-8m, so 1m shows 9m and 9m shows 1m.
  if (players == 3 && indicator == 0) return 8;
  if (players == 3 && indicator == 8) return 0;
  return static_cast<std::uint8_t>(indicator / 9 * 9 + (indicator % 9 + 1) % 9);
}

// All the winner gets at 0, 1, ... `most` han of dora more than the hand's own; empty for a
// hand without a yaku, which no dora makes a win. With `checked` the caller vouches that the
// hand and situation pass `score`'s checks, which are then not made again.
Outcome<std::vector<std::int64_t>> totals_by_extra_han(const Hand& hand, const Win& win, const Rules& rules,
                                                       std::size_t most, bool checked = false);

// The mean of those totals weighed by `totals` for each count of extra han `e`, in that order.
double weighed_total(std::span<const std::int64_t> totals, std::span<const double> extra_han);

// The mean points the winner gets when `extra_han[e]` is the chance of `e` more han of dora
// than the hand's own (ura dora and red fives not known yet): 0 for a hand without a yaku.
Outcome<double> expected_points(const Hand& hand, const Win& win, const Rules& rules,
                                std::span<const double> extra_han);

}  // namespace morvel::scoring
