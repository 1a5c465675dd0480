#include "scoring/score.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <string>
#include <optional>
#include <span>
#include <tuple>

namespace morvel::scoring {
namespace {

constexpr int kRed = 33, kGreen = 32, kWhite = 31, kEast = 27;

// A list of at most N items in place: a hand is scored a few hundred times per ranking, and its
// readings' short lists would otherwise cost an allocation each. The bounds are the most a
// hand can hold; an item past them would be a fault of this file, and is dropped.
template <class T, std::size_t N>
class Few {
 public:
  Few() = default;
  Few(std::initializer_list<T> items) {
    for (const T& item : items) push_back(item);
  }
  void push_back(const T& item) {
    if (size_ < N) items_[size_++] = item;
  }
  void pop_back() { --size_; }
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + size_; }
  T* begin() { return items_.data(); }
  T* end() { return items_.data() + size_; }

 private:
  std::array<T, N> items_{};
  std::size_t size_ = 0;
};

bool is_honor(int k) { return k >= 27; }
// Bit k: a terminal (1 and 9 of each suit).
constexpr std::uint64_t kTerminals = 0x101ULL | 0x101ULL << 9 | 0x101ULL << 18;
bool is_terminal(int k) { return kTerminals >> k & 1; }
bool is_yaochu(int k) { return k >= 27 || is_terminal(k); }
bool is_dragon(int k) { return k >= kWhite; }
bool is_wind(int k) { return k >= kEast && k < kWhite; }
int suit_of(int k) { return k / 9; }  // 3 for honours

// One set of the winning shape: a chi (by its lowest tile), or a pon or kan.
struct Set {
  bool chi = false;
  int kind = 0;
  bool open = false;  // melded, or a pon completed on a discard
  bool kan = false;
  bool melded = false;
};

enum class Wait : std::uint8_t { ryanmen, kanchan, penchan, tanki, shanpon };

using Sets = Few<Set, 4>;

struct Shape {
  Sets sets;  // four
  int pair = 0;
  Wait wait = Wait::ryanmen;
};

// Every way to cut `c` (no pair left in it; `live` the bits of its kinds held) into `need`
// sets, each given to `found`: three of a kind before a run at the lowest kind held, and so on.
template <class Found>
void cut_sets(Counts& c, std::uint64_t live, int need, Sets& sets, const Found& found) {
  if (live == 0) {
    if (need == 0) found(sets);
    return;
  }
  if (need == 0) return;
  const int k = std::countr_zero(live);
  const auto at = static_cast<std::size_t>(k);
  const auto bit = [](std::size_t kind) { return std::uint64_t{1} << kind; };
  if (c[at] >= 3) {
    c[at] = static_cast<std::uint8_t>(c[at] - 3);
    sets.push_back(Set{false, k, false, false, false});
    cut_sets(c, c[at] != 0 ? live : live & ~bit(at), need - 1, sets, found);
    sets.pop_back();
    c[at] = static_cast<std::uint8_t>(c[at] + 3);
  }
  if (k < 27 && k % 9 <= 6 && c[at + 1] > 0 && c[at + 2] > 0) {
    std::uint64_t left = live;
    for (std::size_t i = at; i < at + 3; ++i)
      if (--c[i] == 0) left &= ~bit(i);
    sets.push_back(Set{true, k, false, false, false});
    cut_sets(c, left, need - 1, sets, found);
    sets.pop_back();
    ++c[at];
    ++c[at + 1];
    ++c[at + 2];
  }
}

}  // namespace


namespace {

std::int64_t up100(std::int64_t x) { return (x + 99) / 100 * 100; }

struct Context {
  const Hand& hand;
  const Win& win;
  const Rules& rules;
  Counts all{};  // every tile of the hand, melds' included
  bool closed = true;
  bool dealer = false;
  int kans = 0;
  // What every reading asks of the tiles as a whole, found once.
  bool all_honours = true, all_terminals = true, all_green = true, all_yaochu = true;
  bool any_honour = false, any_terminal = false;
  int suits = 0;  // bit s for each of m, p, s held
};

// Bit k for each kind of a class, and the bit masks of the kinds a hand holds.
constexpr std::uint64_t kHonours = ((std::uint64_t{1} << 7) - 1) << 27;
constexpr std::uint64_t kYaochu = kTerminals | kHonours;
constexpr std::uint64_t kGreens = std::uint64_t{1} << 19 | std::uint64_t{1} << 20 | std::uint64_t{1} << 21 |
                                  std::uint64_t{1} << 23 | std::uint64_t{1} << 25 | std::uint64_t{1} << kGreen;
constexpr std::uint64_t kSuit = (std::uint64_t{1} << 9) - 1;

struct Held {
  // Kinds held at all, exactly twice, twice or more, exactly three times.
  std::uint64_t any = 0, pairs = 0, two_or_more = 0, threes = 0;
};

// Eight counts a word: a count is at most 4, so adding 0x7F or 0x7E to each byte carries into
// its high bit alone, and each test below is a few operations for eight kinds.
constexpr std::uint64_t kBytes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
constexpr std::uint64_t high_bits(std::uint64_t high) { return ((high >> 7) * 0x0102040810204080ULL) >> 56; }
constexpr std::uint64_t nonzero(std::uint64_t w) { return (w + 0x7F * kBytes) & kHigh; }

Held held_kinds(const Counts& c) {
  Held h;
  if constexpr (std::endian::native == std::endian::little) {
    std::array<std::uint64_t, 5> words{};  // the last holds kinds 32 and 33
    std::memcpy(words.data(), c.data(), kKinds);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::uint64_t w = words[i];
      const unsigned shift = static_cast<unsigned>(8 * i);
      h.any |= high_bits(nonzero(w)) << shift;
      h.two_or_more |= high_bits((w + 0x7E * kBytes) & kHigh) << shift;
      h.pairs |= high_bits(~nonzero(w ^ 2 * kBytes) & kHigh) << shift;
      h.threes |= high_bits(~nonzero(w ^ 3 * kBytes) & kHigh) << shift;
    }
    // The padding past kind 33 is zero, which passes no test.
  } else {
    for (std::size_t k = 0; k < kKinds; ++k) {
      h.any |= std::uint64_t{c[k] != 0} << k;
      h.pairs |= std::uint64_t{c[k] == 2} << k;
      h.two_or_more |= std::uint64_t{c[k] >= 2} << k;
      h.threes |= std::uint64_t{c[k] == 3} << k;
    }
  }
  return h;
}

// The tiles of each suit, m, p and s.
std::array<int, 3> suit_tiles(const Counts& c) {
  std::array<int, 3> n{};
  for (std::size_t s = 0; s < 3; ++s) {
    std::uint64_t w = 0;
    std::memcpy(&w, c.data() + 9 * s, 8);
    // Byte sums of at most 32: the top byte of the product holds them all, in any byte order.
    n[s] = static_cast<int>((w * kBytes) >> 56) + c[9 * s + 8];
  }
  return n;
}

void describe_tiles(Context& x) {
  const std::uint64_t held = held_kinds(x.all).any;
  x.all_honours = (held & ~kHonours) == 0;
  x.all_terminals = (held & ~kTerminals) == 0;
  x.all_green = (held & ~kGreens) == 0;
  x.all_yaochu = (held & ~kYaochu) == 0;
  x.any_honour = (held & kHonours) != 0;
  x.any_terminal = (held & kTerminals) != 0;
  for (int suit = 0; suit < 3; ++suit)
    if (held >> (9 * suit) & kSuit) x.suits |= 1 << suit;
}

struct Candidate {
  Few<YakuHan, 32> yaku;
  int han = 0;
  int yakuman = 0;
  int fu = 0;
  Few<FuEntry, 12> fu_parts;
};

void add(Candidate& c, Yaku y, int han) {
  c.yaku.push_back({y, han});
  c.han += han;
}

void add_yakuman(Candidate& c, Yaku y, int times) {
  c.yaku.push_back({y, 13 * times});
  c.yakuman += times;
}

// The yaku every shape shares: riichi and the ways of winning.
void situation_yaku(const Context& x, Candidate& c) {
  if (x.closed && x.win.double_riichi) {
    add(c, Yaku::double_riichi, 2);
  } else if (x.closed && x.win.riichi) {
    add(c, Yaku::riichi, 1);
  }
  if (x.closed && (x.win.riichi || x.win.double_riichi) && x.win.ippatsu) add(c, Yaku::ippatsu, 1);
  if (x.closed && x.win.tsumo) add(c, Yaku::menzen_tsumo, 1);
  if (x.win.last_tile) add(c, x.win.tsumo ? Yaku::haitei : Yaku::houtei, 1);
  if (x.win.after_kan && x.win.tsumo) add(c, Yaku::rinshan, 1);
  if (x.win.robbing_kan && !x.win.tsumo) add(c, Yaku::chankan, 1);
}

// The yaku that go by the suits and kinds of the tiles alone.
void colour_yaku(const Context& x, Candidate& c, bool tanyao_ok) {
  const bool honours = x.any_honour;
  const bool yaochu = honours || x.any_terminal;
  const int suits = x.suits;
  if (!yaochu && tanyao_ok && (x.closed || x.rules.open_tanyao)) add(c, Yaku::tanyao, 1);
  if (suits == 1 || suits == 2 || suits == 4) {
    if (honours) {
      add(c, Yaku::honitsu, x.closed ? 3 : 2);
    } else {
      add(c, Yaku::chinitsu, x.closed ? 6 : 5);
    }
  }
}

void first_draw_yakuman(const Context& x, Candidate& c) {
  if (x.win.first_draw && x.win.tsumo && x.hand.melds.empty())
    add_yakuman(c, x.dealer ? Yaku::tenhou : Yaku::chiihou, 1);
}

Candidate seven_pairs(const Context& x) {
  Candidate c;
  first_draw_yakuman(x, c);
  if (x.all_honours) add_yakuman(c, Yaku::tsuuiisou, 1);
  if (c.yakuman != 0) return c;
  add(c, Yaku::chiitoitsu, 2);
  situation_yaku(x, c);
  colour_yaku(x, c, true);
  if (x.all_yaochu) add(c, Yaku::honroutou, 2);
  c.fu = 25;
  c.fu_parts = {{FuPart::chiitoitsu, 25}};
  return c;
}

Candidate thirteen_orphans(const Context& x) {
  Candidate c;
  first_draw_yakuman(x, c);
  // Thirteen-sided: the winning tile makes the pair, each orphan held once before it.
  const bool thirteen = x.hand.concealed[x.hand.win] == 2;
  add_yakuman(c, Yaku::kokushi, thirteen && x.rules.double_yakuman ? 2 : 1);
  return c;
}

// Fills `c`, made empty in place by the caller: a candidate is a few hundred bytes.
void regular(const Context& x, const Shape& s, Candidate& c) {
  const Win& w = x.win;
  const auto value_wind = [&](int k) { return k == kEast + w.seat_wind || k == kEast + w.round_wind; };
  int pons = 0, concealed_pons = 0, chis = 0, dragon_pons = 0, wind_pons = 0;
  for (const Set& t : s.sets) {
    if (t.chi) {
      ++chis;
      continue;
    }
    ++pons;
    if (!t.open) ++concealed_pons;
    if (is_dragon(t.kind)) ++dragon_pons;
    if (is_wind(t.kind)) ++wind_pons;
  }

  // Yakuman first: with one, nothing else counts.
  first_draw_yakuman(x, c);
  if (concealed_pons == 4)
    add_yakuman(c, Yaku::suuankou, s.wait == Wait::tanki && x.rules.double_yakuman ? 2 : 1);
  if (dragon_pons == 3) add_yakuman(c, Yaku::daisangen, 1);
  if (wind_pons == 4) {
    add_yakuman(c, Yaku::daisuushii, x.rules.double_yakuman ? 2 : 1);
  } else if (wind_pons == 3 && is_wind(s.pair)) {
    add_yakuman(c, Yaku::shousuushii, 1);
  }
  if (x.all_honours) add_yakuman(c, Yaku::tsuuiisou, 1);
  if (x.all_terminals) add_yakuman(c, Yaku::chinroutou, 1);
  if (x.all_green) add_yakuman(c, Yaku::ryuuiisou, 1);
  if (x.kans == 4) add_yakuman(c, Yaku::suukantsu, 1);
  if (x.hand.melds.empty()) {
    const int suit = suit_of(x.hand.win);
    if (suit < 3 && !x.any_honour && x.suits == 1 << suit) {
      const auto at = [&](int n) { return x.all[static_cast<std::size_t>(suit * 9 + n)]; };
      bool nine_gates = at(0) >= 3 && at(8) >= 3;
      for (int n = 1; n < 8; ++n) nine_gates = nine_gates && at(n) >= 1;
      if (nine_gates) {
        // Pure: before the winning tile the hand was 1112345678999 exactly.
        const int n = x.hand.win % 9;
        const bool pure = at(n) == ((n == 0 || n == 8) ? 4 : 2);
        add_yakuman(c, Yaku::chuuren, pure && x.rules.double_yakuman ? 2 : 1);
      }
    }
  }
  if (c.yakuman != 0) return;

  situation_yaku(x, c);
  const bool pinfu = x.closed && chis == 4 && s.wait == Wait::ryanmen && !is_dragon(s.pair) && !value_wind(s.pair);
  if (pinfu) add(c, Yaku::pinfu, 1);
  // Identical chis of the concealed part.
  if (x.closed) {
    int twins = 0;
    // Each chi not yet paired, by its kind; a pair found is taken out.
    std::array<int, 4> single{};
    std::size_t singles = 0;
    for (const Set& t : s.sets) {
      if (!t.chi) continue;
      const auto it = std::find(single.begin(), single.begin() + static_cast<std::ptrdiff_t>(singles), t.kind);
      if (it != single.begin() + static_cast<std::ptrdiff_t>(singles)) {
        ++twins;
        *it = single[--singles];
      } else {
        single[singles++] = t.kind;
      }
    }
    if (twins == 2) {
      add(c, Yaku::ryanpeikou, 3);
    } else if (twins == 1) {
      add(c, Yaku::iipeikou, 1);
    }
  }
  for (const Set& t : s.sets) {
    if (t.chi) continue;
    if (t.kind == kWhite) add(c, Yaku::haku, 1);
    if (t.kind == kGreen) add(c, Yaku::hatsu, 1);
    if (t.kind == kRed) add(c, Yaku::chun, 1);
    if (t.kind == kEast + w.seat_wind) add(c, Yaku::seat_wind, 1);
    if (t.kind == kEast + w.round_wind) add(c, Yaku::round_wind, 1);
  }
  // Every set and the pair holding a terminal or an honour.
  bool outside = is_yaochu(s.pair);
  for (const Set& t : s.sets)
    outside = outside && (t.chi ? (t.kind % 9 == 0 || t.kind % 9 == 6) : is_yaochu(t.kind));
  const bool honours = x.any_honour;
  if (outside && chis > 0) add(c, honours ? Yaku::chanta : Yaku::junchan, honours ? (x.closed ? 2 : 1) : (x.closed ? 3 : 2));
  if (chis == 0 && x.all_yaochu) add(c, Yaku::honroutou, 2);
  for (int suit = 0; suit < 3; ++suit) {
    bool low = false, mid = false, high = false;
    for (const Set& t : s.sets) {
      if (!t.chi) continue;
      low = low || t.kind == suit * 9;
      mid = mid || t.kind == suit * 9 + 3;
      high = high || t.kind == suit * 9 + 6;
    }
    if (low && mid && high) add(c, Yaku::ittsu, x.closed ? 2 : 1);
  }
  std::array<int, 9> chi_suits{}, pon_suits{};
  for (const Set& t : s.sets)
    if (!is_honor(t.kind)) (t.chi ? chi_suits : pon_suits)[static_cast<std::size_t>(t.kind % 9)] |= 1 << suit_of(t.kind);
  for (std::size_t n = 0; n < 9; ++n) {
    if (chi_suits[n] == 7) add(c, Yaku::sanshoku, x.closed ? 2 : 1);
    if (pon_suits[n] == 7) add(c, Yaku::sanshoku_doukou, 2);
  }
  if (pons == 4) add(c, Yaku::toitoi, 2);
  if (concealed_pons == 3) add(c, Yaku::sanankou, 2);
  if (x.kans == 3) add(c, Yaku::sankantsu, 2);
  if (dragon_pons == 2 && is_dragon(s.pair)) add(c, Yaku::shousangen, 2);
  colour_yaku(x, c, true);

  // Fu.
  if (pinfu && w.tsumo) {
    c.fu = 20;
    c.fu_parts = {{FuPart::base, 20}};
    return;
  }
  c.fu_parts = {{FuPart::base, 20}};
  int fu = 20;
  const auto part = [&](FuPart p, int value) {
    if (value == 0) return;
    c.fu_parts.push_back({p, value});
    fu += value;
  };
  if (x.closed && !w.tsumo) part(FuPart::closed_ron, 10);
  if (w.tsumo && !pinfu) part(FuPart::tsumo, 2);
  for (const Set& t : s.sets) {
    if (t.chi) continue;
    int value = 2;
    if (is_yaochu(t.kind)) value *= 2;
    if (!t.open) value *= 2;
    if (t.kan) value *= 4;
    part(FuPart::set, value);
  }
  int pair = 0;
  if (is_dragon(s.pair)) pair += 2;
  const bool seat = s.pair == kEast + w.seat_wind, round = s.pair == kEast + w.round_wind;
  if (seat && round) {
    pair += x.rules.double_wind_pair_4_fu ? 4 : 2;
  } else if (seat || round) {
    pair += 2;
  }
  part(FuPart::pair, pair);
  if (s.wait == Wait::kanchan || s.wait == Wait::penchan || s.wait == Wait::tanki) part(FuPart::wait, 2);
  if (fu == 20 && !x.closed) part(FuPart::open_pinfu, 2);
  const int rounded = (fu + 9) / 10 * 10;
  part(FuPart::rounded, rounded - fu);
  c.fu = fu;
}

std::string check(const Hand& hand, const Win& win, const Rules& rules) {
  if (rules.players != 3 && rules.players != 4) return "player count must be 3 or 4, got " + std::to_string(rules.players);
  if (win.seat_wind > 3 || win.round_wind > 3) return "winds are 0 to 3 (east, south, west, north)";
  if (rules.players == 3 && win.seat_wind == 3) return "with three players no seat is north";
  if (hand.melds.size() > 4) return "a hand has at most 4 melds, got " + std::to_string(hand.melds.size());
  if (hand.win >= kKinds) return "tile kinds are 0 to 33, got " + std::to_string(hand.win);
  Counts all = hand.concealed;
  int concealed = 0;
  for (const auto n : hand.concealed) concealed += n;
  const int want = 14 - 3 * static_cast<int>(hand.melds.size());
  if (concealed != want)
    return "with " + std::to_string(hand.melds.size()) + " melds a complete hand has " + std::to_string(want) + " concealed tiles, not " + std::to_string(concealed);
  if (hand.concealed[hand.win] == 0) return "the winning tile is not among the concealed tiles";
  std::array<int, 3> red{hand.red[0], hand.red[1], hand.red[2]};
  for (const Meld& m : hand.melds) {
    if (m.kind >= kKinds) return "tile kinds are 0 to 33, got " + std::to_string(m.kind);
    if (m.type == MeldType::chi) {
      if (m.kind >= 27 || m.kind % 9 > 6) return "no chi starts at kind " + std::to_string(m.kind);
      for (int i = 0; i < 3; ++i) ++all[static_cast<std::size_t>(m.kind + i)];
      if (m.kind % 9 >= 2 && m.kind % 9 <= 4) red[static_cast<std::size_t>(m.kind / 9)] += m.red;
      else if (m.red != 0) return "a meld without a five holds no red five";
    } else {
      all[m.kind] = static_cast<std::uint8_t>(all[m.kind] + (m.type == MeldType::pon ? 3 : 4));
      if (m.red != 0 && (m.kind >= 27 || m.kind % 9 != 4)) return "a meld without a five holds no red five";
      if (m.kind < 27) red[static_cast<std::size_t>(m.kind / 9)] += m.red;
    }
  }
  for (std::size_t k = 0; k < kKinds; ++k)
    if (all[k] > 4) return "kind " + std::to_string(k) + " has more than 4 copies in the hand";
  for (std::size_t s = 0; s < 3; ++s) {
    if (rules.red_fives[s] > 4) return "a suit has at most 4 red fives";
    if (red[s] > all[s * 9 + 4]) return "more red fives than fives";
    if (red[s] > rules.red_fives[s]) return "more red fives than the rules put in the set";
  }
  if (win.dora_indicators.size() > 5 || win.ura_indicators.size() > 5) return "at most 5 dora indicators";
  // One indicator of each is always shown, so a lone ura indicator needs no dora one given.
  if (win.ura_indicators.size() > std::max<std::size_t>(1, win.dora_indicators.size()))
    return "more ura indicators than dora indicators";
  // The indicators are tiles of the set too.
  for (const auto k : win.dora_indicators) {
    if (k >= kKinds) return "tile kinds are 0 to 33, got " + std::to_string(k);
    ++all[k];
  }
  for (const auto k : win.ura_indicators) {
    if (k >= kKinds) return "tile kinds are 0 to 33, got " + std::to_string(k);
    ++all[k];
  }
  for (std::size_t k = 0; k < kKinds; ++k) {
    if (all[k] > 4) return "kind " + std::to_string(k) + " has more than 4 copies in the hand and the indicators";
    if (out_of_play(rules.players, k) && all[k] != 0) return "three players play without 2m to 8m";
  }
  bool closed = true;
  for (const Meld& m : hand.melds) closed = closed && m.type == MeldType::closed_kan;
  if (!closed && (win.riichi || win.double_riichi || win.ippatsu))
    return "riichi, double riichi and ippatsu need a closed hand (closed kans keep it closed)";
  if (win.ippatsu && !win.riichi && !win.double_riichi) return "ippatsu needs riichi";
  if (win.after_kan && !win.tsumo) return "a win after a kan is a self-draw";
  if (win.robbing_kan && win.tsumo) return "robbing a kan is a win on another's tile";
  if (win.first_draw && !win.tsumo) return "a win on the first draw is a self-draw";
  if (win.first_draw && (win.riichi || win.double_riichi || !hand.melds.empty()))
    return "a win on the first draw comes before any riichi or meld";
  if (win.last_tile && win.after_kan) return "the tile drawn after a kan is not the last tile";
  if (win.last_tile && win.robbing_kan) return "no kan is added on the last tile";
  return {};
}

}  // namespace

namespace {

// Every reading of the hand (each shape and each place of the winning tile), with the dora
// of the hand, which are the same for all.
struct Readings {
  Context x;
  // The thread's own list, reused from reading to reading: a hand is scored a few times per
  // discard ranked, and the list would otherwise cost an allocation each time.
  std::vector<Candidate>& candidates;
  int dora = 0, ura = 0, aka = 0;
};

std::vector<Candidate>& candidate_list() {
  thread_local std::vector<Candidate> list;
  list.clear();
  return list;
}

// With `checked`, the caller has made the hand and situation valid already.
Expected<Readings, std::string> readings(const Hand& hand, const Win& win, const Rules& rules, bool checked = false) {
  if (!checked)
    if (auto problem = check(hand, win, rules); !problem.empty()) return Unexpected(std::move(problem));
  Readings out{Context{hand, win, rules}, candidate_list(), 0, 0, 0};
  Context& x = out.x;
  std::vector<Candidate>& candidates = out.candidates;
  x.all = hand.concealed;
  x.dealer = win.seat_wind == 0;
  Sets melded;
  for (const Meld& m : hand.melds) {
    Set t{m.type == MeldType::chi, m.kind, m.type != MeldType::closed_kan, m.type != MeldType::chi && m.type != MeldType::pon, true};
    if (m.type != MeldType::closed_kan) x.closed = false;
    if (t.kan) ++x.kans;
    melded.push_back(t);
    if (t.chi) {
      for (int i = 0; i < 3; ++i) ++x.all[static_cast<std::size_t>(m.kind + i)];
    } else {
      x.all[m.kind] = static_cast<std::uint8_t>(x.all[m.kind] + (t.kan ? 4 : 3));
    }
  }

  describe_tiles(x);

  const int need = 4 - static_cast<int>(hand.melds.size());
  Counts c = hand.concealed;
  // A pair leaves each suit a multiple of three, and each honour none or three.
  const std::array<int, 3> left = suit_tiles(c);
  const Held kinds = held_kinds(c);
  // Honours held once, twice or four times.
  const int odd_honours = std::popcount(kinds.any & ~kinds.threes & kHonours);
  const std::uint64_t held = kinds.any;
  for (std::uint64_t pairs = kinds.two_or_more; pairs != 0; pairs &= pairs - 1) {
    const int p = std::countr_zero(pairs);
    const auto at = static_cast<std::size_t>(p);
    bool fits = p < 27 ? odd_honours == 0 : c[at] == 2 && odd_honours == 1;
    for (int suit = 0; suit < 3; ++suit)
      fits = fits && (left[static_cast<std::size_t>(suit)] - (suit == p / 9 ? 2 : 0)) % 3 == 0;
    if (!fits) continue;
    c[at] = static_cast<std::uint8_t>(c[at] - 2);
    const std::uint64_t live = c[at] != 0 ? held : held & ~(std::uint64_t{1} << at);
    Sets sets;
    cut_sets(c, live, need, sets, [&](const Sets& cut) {
      // Each place the winning tile can have gone: the pair, or a concealed set holding it.
      const auto with = [&](std::size_t completed, Wait wait) {
        Shape s{melded, p, wait};
        for (std::size_t i = 0; i < cut.size(); ++i) {
          Set t = cut[i];
          if (i == completed && wait == Wait::shanpon && !win.tsumo) t.open = true;
          s.sets.push_back(t);
        }
        regular(x, s, candidates.emplace_back());
      };
      if (p == hand.win) with(cut.size(), Wait::tanki);
      for (std::size_t i = 0; i < cut.size(); ++i) {
        const Set& t = cut[i];
        if (!t.chi) {
          if (t.kind == hand.win) with(i, Wait::shanpon);
          continue;
        }
        const int d = hand.win - t.kind;
        if (d < 0 || d > 2) continue;
        if (d == 1) {
          with(i, Wait::kanchan);
        } else if ((d == 2 && t.kind % 9 == 0) || (d == 0 && t.kind % 9 == 6)) {
          with(i, Wait::penchan);
        } else {
          with(i, Wait::ryanmen);
        }
      }
    });
    c[at] = static_cast<std::uint8_t>(c[at] + 2);
  }
  if (hand.melds.empty()) {
    if (std::popcount(kinds.pairs) == 7) candidates.push_back(seven_pairs(x));
    // Every orphan held and nothing else, one of them twice.
    if (held == kYaochu && std::popcount(kinds.pairs & kYaochu) == 1) candidates.push_back(thirteen_orphans(x));
  }
  if (candidates.empty()) return Unexpected(std::string("not a complete hand"));
  std::array<int, 3> red{hand.red[0], hand.red[1], hand.red[2]};
  for (const Meld& m : hand.melds)
    if (m.kind < 27) red[static_cast<std::size_t>(m.kind / 9)] += m.red;
  // Fives past the plain ones the set holds are red, whether or not they were written so.
  for (std::size_t s = 0; s < 3; ++s) out.aka += std::max(red[s], x.all[s * 9 + 4] - (4 - rules.red_fives[s]));
  for (const auto i : win.dora_indicators) out.dora += x.all[dora_after(i, rules.players)];
  if (win.riichi || win.double_riichi)
    for (const auto i : win.ura_indicators) out.ura += x.all[dora_after(i, rules.players)];
  return out;
}

// A reading's han, fu, limit and base with `extra` han of dora beside the hand's own; nothing
// for a reading without a yaku.
struct Value {
  int han = 0, fu = 0, yakuman = 0;
  Limit limit = Limit::none;
  std::int64_t base = 0;
};

std::optional<Value> value_of(const Candidate& cand, const Readings& r, int extra) {
  Value v;
  if (cand.yakuman != 0) {
    v.yakuman = cand.yakuman;
    v.han = 13 * cand.yakuman;
    v.limit = Limit::yakuman;
    v.base = 8000LL * cand.yakuman;
    return v;
  }
  if (cand.han == 0) return std::nullopt;
  v.han = cand.han + r.dora + r.ura + r.aka + extra;
  v.fu = cand.fu;
  if (v.han >= 13 && r.x.rules.kazoe_yakuman) {
    v.limit = Limit::kazoe_yakuman;
    v.yakuman = 1;
    v.base = 8000;
  } else if (v.han >= 11) {
    v.limit = Limit::sanbaiman;
    v.base = 6000;
  } else if (v.han >= 8) {
    v.limit = Limit::baiman;
    v.base = 4000;
  } else if (v.han >= 6) {
    v.limit = Limit::haneman;
    v.base = 3000;
  } else {
    v.base = static_cast<std::int64_t>(v.fu) << (2 + v.han);
    const bool kiriage = r.x.rules.kiriage_mangan && ((v.han == 4 && v.fu == 30) || (v.han == 3 && v.fu == 60));
    if (v.han >= 5 || v.base > 2000 || kiriage) {
      v.limit = Limit::mangan;
      v.base = 2000;
    }
  }
  return v;
}

// The same as a score; the yaku are listed only when asked for.
std::optional<Score> limited(const Candidate& cand, const Readings& r, int extra, bool named) {
  const auto v = value_of(cand, r, extra);
  if (!v) return std::nullopt;
  Score s;
  s.han = v->han;
  s.fu = v->fu;
  s.yakuman = v->yakuman;
  s.limit = v->limit;
  s.base = v->base;
  if (named) {
    s.yaku.assign(cand.yaku.begin(), cand.yaku.end());
    if (cand.yakuman == 0) {
      if (r.dora != 0) s.yaku.push_back({Yaku::dora, r.dora});
      if (r.ura != 0) s.yaku.push_back({Yaku::ura_dora, r.ura});
      if (r.aka != 0) s.yaku.push_back({Yaku::aka_dora, r.aka});
      s.fu_parts.assign(cand.fu_parts.begin(), cand.fu_parts.end());
    }
  }
  return s;
}

// The best reading: at equal points a true yakuman before a counted one, then more han, then more fu.
std::optional<Score> best_of(const Readings& r, int extra, bool named) {
  std::optional<Score> best;
  const auto rank = [](const Score& s) { return std::tuple(s.base, s.limit == Limit::yakuman, s.han, s.fu); };
  for (const Candidate& cand : r.candidates) {
    auto s = limited(cand, r, extra, named);
    if (s && (!best || rank(*s) > rank(*best))) best = std::move(s);
  }
  return best;
}

Payments payments(std::int64_t base, const Win& win, const Rules& rules) {
  const std::int64_t honba = win.honba, sticks = 1000LL * win.riichi_sticks;
  const bool dealer = win.seat_wind == 0;
  Payments pay;
  if (!win.tsumo) {
    pay.ron = up100(base * (dealer ? 6 : 4)) + 300 * honba;
    pay.total = pay.ron + sticks;
  } else if (dealer) {
    pay.others = up100(base * 2) + 100 * honba;
    pay.total = pay.others * (rules.players - 1) + sticks;
  } else {
    pay.dealer = up100(base * 2) + 100 * honba;
    pay.others = up100(base) + 100 * honba;
    pay.total = pay.dealer + pay.others * (rules.players - 2) + sticks;
  }
  return pay;
}

}  // namespace

Expected<Score, std::string> score(const Hand& hand, const Win& win, const Rules& rules) {
  auto r = readings(hand, win, rules);
  if (!r) return Unexpected(std::move(r.error()));
  auto best = best_of(*r, 0, true);
  if (!best) return Unexpected(std::string("no yaku: the hand is not a win"));
  best->payments = payments(best->base, win, rules);
  return std::move(*best);
}

Expected<std::vector<std::int64_t>, std::string> totals_by_extra_han(const Hand& hand, const Win& win,
                                                                          const Rules& rules, std::size_t most,
                                                                          bool checked) {
  auto r = readings(hand, win, rules, checked);
  if (!r) return Unexpected(std::move(r.error()));
  std::vector<std::int64_t> totals;
  totals.reserve(most + 1);
  // Only the best base counts for the payments, whichever reading gives it.
  for (std::size_t e = 0; e <= most; ++e) {
    std::optional<std::int64_t> best;
    for (const Candidate& cand : r->candidates)
      if (const auto v = value_of(cand, *r, static_cast<int>(e)); v && (!best || v->base > *best)) best = v->base;
    if (!best) return std::vector<std::int64_t>{};  // no yaku: no win, whatever the dora
    totals.push_back(payments(*best, win, rules).total);
  }
  return totals;
}

double weighed_total(std::span<const std::int64_t> totals, std::span<const double> extra_han) {
  if (totals.empty()) return 0.0;
  double total = 0.0;
  for (std::size_t e = 0; e < extra_han.size(); ++e)
    if (extra_han[e] != 0.0) total += extra_han[e] * static_cast<double>(totals[e]);
  return total;
}

Expected<double, std::string> expected_points(const Hand& hand, const Win& win, const Rules& rules,
                                                   std::span<const double> extra_han) {
  const auto totals = totals_by_extra_han(hand, win, rules, extra_han.empty() ? 0 : extra_han.size() - 1);
  if (!totals) return Unexpected(totals.error());
  return weighed_total(*totals, extra_han);
}

std::string_view yaku_name(Yaku yaku) {
  static constexpr std::string_view names[] = {
      "riichi", "double riichi", "ippatsu", "menzen tsumo", "pinfu", "tanyao", "iipeikou", "haitei", "houtei",
      "rinshan kaihou", "chankan", "seat wind", "round wind", "haku", "hatsu", "chun", "chiitoitsu", "chanta",
      "ittsu", "sanshoku", "sanshoku doukou", "toitoi", "sanankou", "sankantsu", "shousangen", "honroutou",
      "junchan", "ryanpeikou", "honitsu", "chinitsu", "dora", "ura dora", "aka dora", "kokushi musou", "suuankou",
      "daisangen", "shousuushii", "daisuushii", "tsuuiisou", "chinroutou", "ryuuiisou", "chuuren poutou",
      "suukantsu", "tenhou", "chiihou",
  };
  return names[static_cast<std::size_t>(yaku)];
}

std::string_view fu_part_name(FuPart part) {
  static constexpr std::string_view names[] = {"base", "chiitoitsu", "closed ron", "tsumo", "open pinfu",
                                               "set", "pair", "wait", "rounded"};
  return names[static_cast<std::size_t>(part)];
}

std::string_view limit_name(Limit limit) {
  static constexpr std::string_view names[] = {"", "mangan", "haneman", "baiman", "sanbaiman", "yakuman",
                                               "kazoe yakuman"};
  return names[static_cast<std::size_t>(limit)];
}

}  // namespace morvel::scoring
