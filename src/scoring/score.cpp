// The scorer in the order of the rules: the hand's readings (its shapes and waits), the yaku each
// reading has (one table), its fu, the limit the han and fu reach, and the payments.
#include "scoring/score.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>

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

// Bit k: a terminal (1 and 9 of each suit).
constexpr std::uint64_t kTerminals = 0x101ULL | 0x101ULL << 9 | 0x101ULL << 18;
bool is_terminal(int k) { return kTerminals >> k & 1; }
bool is_yaochu(int k) { return k >= 27 || is_terminal(k); }
bool is_dragon(int k) { return k >= kWhite; }
bool is_wind(int k) { return k >= kEast && k < kWhite; }
int suit_of(int k) { return k / 9; }  // 3 for honours

std::int64_t up100(std::int64_t x) { return (x + 99) / 100 * 100; }

// ---------------------------------------------------------------------------------------------
// The hand: its tiles as a whole, and every reading of them as sets and a pair with a wait.

// One set of the winning shape: a chi (by its lowest tile), or a pon or kan.
struct Set {
  bool chi = false;
  int kind = 0;
  bool open = false;  // melded, or a pon completed on a discard
  bool kan = false;
  bool melded = false;
};

enum class Wait : std::uint8_t { ryanmen, kanchan, penchan, tanki, shanpon };

// Four sets and a pair, seven pairs, or the thirteen orphans.
enum class Form : std::uint8_t { sets, seven_pairs, thirteen_orphans };

using Sets = Few<Set, 4>;

struct Shape {
  Form form = Form::sets;
  Sets sets;  // four in the sets form, none in the others
  int pair = 0;
  Wait wait = Wait::ryanmen;
};

// What the tiles say whichever way they are read, found once per hand.
struct Context {
  const Hand& hand;
  const Win& win;
  const Rules& rules;
  Counts all{};  // every tile of the hand, melds' included
  bool closed = true;
  bool dealer = false;
  int kans = 0;
  bool all_honours = true, all_terminals = true, all_green = true, all_yaochu = true;
  bool any_honour = false, any_terminal = false;
  int suits = 0;  // bit s for each of m, p, s held
  int dora = 0, ura = 0, aka = 0;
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

// The dora, ura dora and red fives: the same for every reading.
void count_dora(Context& x) {
  const Hand& hand = x.hand;
  std::array<int, 3> red{hand.red[0], hand.red[1], hand.red[2]};
  for (const Meld& m : hand.melds)
    if (m.kind < 27) red[static_cast<std::size_t>(m.kind / 9)] += m.red;
  // Fives past the plain ones the set holds are red, whether or not they were written so.
  for (std::size_t s = 0; s < 3; ++s) x.aka += std::max(red[s], x.all[s * 9 + 4] - (4 - x.rules.red_fives[s]));
  for (const auto i : x.win.dora_indicators) x.dora += x.all[dora_after(i, x.rules.players)];
  if (x.win.riichi || x.win.double_riichi)
    for (const auto i : x.win.ura_indicators) x.ura += x.all[dora_after(i, x.rules.players)];
}

Set meld_set(const Meld& m) {
  const bool kan = m.type != MeldType::chi && m.type != MeldType::pon;
  return {m.type == MeldType::chi, m.kind, m.type != MeldType::closed_kan, kan, true};
}

Context hand_facts(const Hand& hand, const Win& win, const Rules& rules) {
  Context x{hand, win, rules};
  x.all = hand.concealed;
  x.dealer = win.seat_wind == 0;
  for (const Meld& m : hand.melds) {
    const Set t = meld_set(m);
    if (m.type != MeldType::closed_kan) x.closed = false;
    if (t.kan) ++x.kans;
    if (t.chi) {
      for (int i = 0; i < 3; ++i) ++x.all[static_cast<std::size_t>(m.kind + i)];
    } else {
      x.all[m.kind] = static_cast<std::uint8_t>(x.all[m.kind] + (t.kan ? 4 : 3));
    }
  }
  describe_tiles(x);
  count_dora(x);
  return x;
}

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

bool holds(const Set& t, int kind) { return t.chi ? kind >= t.kind && kind <= t.kind + 2 : kind == t.kind; }

// The wait of a set the winning tile completed.
Wait wait_in(const Set& t, int win) {
  if (!t.chi) return Wait::shanpon;
  const int d = win - t.kind;
  if (d == 1) return Wait::kanchan;
  if ((d == 2 && t.kind % 9 == 0) || (d == 0 && t.kind % 9 == 6)) return Wait::penchan;
  return Wait::ryanmen;
}

// Each reading of the hand given to `found`: every cut into sets and a pair with each place the
// winning tile can have gone, then seven pairs, then the thirteen orphans.
template <class Found>
void each_shape(const Context& x, const Found& found) {
  const Hand& hand = x.hand;
  Sets melded;
  for (const Meld& m : hand.melds) melded.push_back(meld_set(m));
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
      const auto with = [&](std::size_t completed, Wait wait) {
        Shape s{Form::sets, melded, p, wait};
        for (std::size_t i = 0; i < cut.size(); ++i) {
          Set t = cut[i];
          // A pon completed on a discard counts as open.
          if (i == completed && wait == Wait::shanpon && !x.win.tsumo) t.open = true;
          s.sets.push_back(t);
        }
        found(s);
      };
      if (p == hand.win) with(cut.size(), Wait::tanki);
      for (std::size_t i = 0; i < cut.size(); ++i)
        if (holds(cut[i], hand.win)) with(i, wait_in(cut[i], hand.win));
    });
    c[at] = static_cast<std::uint8_t>(c[at] + 2);
  }
  if (hand.melds.empty()) {
    if (std::popcount(kinds.pairs) == 7) found(Shape{Form::seven_pairs, {}, 0, Wait::tanki});
    // Every orphan held and nothing else, one of them twice.
    if (held == kYaochu && std::popcount(kinds.pairs & kYaochu) == 1)
      found(Shape{Form::thirteen_orphans, {}, 0, Wait::tanki});
  }
}

// One reading, with what its sets add up to, counted once for all the yaku's tests.
struct Reading {
  Reading(const Context& context, const Shape& shape) : x(context), s(shape), win(context.win) {
    std::uint64_t unpaired = 0;  // chis not yet matched by an identical one
    for (const Set& t : s.sets) {
      const std::uint64_t bit = std::uint64_t{1} << t.kind;
      if (t.chi) {
        ++chis;
        if (unpaired & bit) ++twins;
        unpaired ^= bit;
        chi_kinds |= bit;
        continue;
      }
      ++pons;
      if (!t.open) ++concealed_pons;
      if (is_dragon(t.kind)) ++dragon_pons;
      if (is_wind(t.kind)) ++wind_pons;
      pon_kinds |= bit;
    }
  }
  const Context& x;
  const Shape& s;
  const Win& win;
  int pons = 0, concealed_pons = 0, chis = 0, dragon_pons = 0, wind_pons = 0;
  int twins = 0;  // pairs of identical chis
  std::uint64_t chi_kinds = 0, pon_kinds = 0;  // bit k: a chi from kind k; a pon or kan of it
};

bool value_wind(const Reading& r, int k) { return k == kEast + r.win.seat_wind || k == kEast + r.win.round_wind; }

bool first_draw(const Reading& r) { return r.win.first_draw && r.win.tsumo && r.x.hand.melds.empty(); }

// 1112345678999 of one suit and one more of it, nothing melded: 2 when the hand was those
// thirteen exactly before the winning tile (the pure nine gates).
int nine_gates(const Reading& r) {
  const Context& x = r.x;
  if (!x.hand.melds.empty()) return 0;
  const int suit = suit_of(x.hand.win);
  if (suit >= 3 || x.any_honour || x.suits != 1 << suit) return 0;
  const auto at = [&](int n) { return x.all[static_cast<std::size_t>(suit * 9 + n)]; };
  bool gates = at(0) >= 3 && at(8) >= 3;
  for (int n = 1; n < 8; ++n) gates = gates && at(n) >= 1;
  if (!gates) return 0;
  const int n = x.hand.win % 9;
  return at(n) == ((n == 0 || n == 8) ? 4 : 2) ? 2 : 1;
}

// A closed hand of four chis on a two-sided wait, its pair worth no fu.
bool pinfu(const Reading& r) {
  return r.x.closed && r.chis == 4 && r.s.wait == Wait::ryanmen && !is_dragon(r.s.pair) && !value_wind(r, r.s.pair);
}

// Every set and the pair hold a terminal or an honour, and there is a chi.
bool outside(const Reading& r) {
  if (r.chis == 0 || !is_yaochu(r.s.pair)) return false;
  for (const Set& t : r.s.sets)
    if (!(t.chi ? (t.kind % 9 == 0 || t.kind % 9 == 6) : is_yaochu(t.kind))) return false;
  return true;
}

// Chis from 1, 4 and 7 of one suit: 123, 456 and 789.
bool straight(const Reading& r) {
  constexpr std::uint64_t straight = 0b1001001;
  for (int suit = 0; suit < 3; ++suit)
    if ((r.chi_kinds >> (9 * suit) & straight) == straight) return true;
  return false;
}

// Sets of one number in all three suits, given the kinds they start from.
bool three_colours(std::uint64_t kinds) { return (kinds & kinds >> 9 & kinds >> 18 & kSuit) != 0; }

bool one_suit(const Reading& r) { return r.x.suits == 1 || r.x.suits == 2 || r.x.suits == 4; }

// ---------------------------------------------------------------------------------------------
// Yaku: one table, in the order a score lists them.

struct Candidate {
  Few<YakuHan, 32> yaku;
  int han = 0;
  int yakuman = 0;
  int fu = 0;
  Few<FuEntry, 12> fu_parts;
};

// The groups of the table. A reading of four sets lists its yaku stage by stage in this order;
// seven pairs list the sets' stage (where only honroutou can come) after the tiles'.
enum class Stage : std::uint8_t { yakuman, pairs, situation, sets, tiles, dora };

// How many times a yaku counts in a reading: 0 not at all, 2 for a double yakuman (or dora).
using Test = int (*)(const Reading&);
// Whether one set gives the yaku: counted once per set, listed in the sets' order.
using SetTest = bool (*)(const Reading&, const Set&);

struct YakuRule {
  constexpr YakuRule(Yaku y, std::string_view n, int c, int o, Stage st, Test t)
      : yaku(y), name(n), closed(c), open(o), stage(st), test(t) {}
  constexpr YakuRule(Yaku y, std::string_view n, int c, int o, Stage st, SetTest t)
      : yaku(y), name(n), closed(c), open(o), stage(st), each_set(t), per_set(true) {}
  constexpr bool yakuman() const { return stage == Stage::yakuman; }

  Yaku yaku;
  std::string_view name;
  int closed, open;  // han in a closed hand and in an open one (0: closed only); 13 a time for a yakuman
  Stage stage;
  Test test = nullptr;
  SetTest each_set = nullptr;
  // Whether `each_set` is the test: a flag, since GCC 11 warns on comparing a constant address.
  bool per_set = false;
};

constexpr YakuRule kYakuRules[] = {
    // With a yakuman nothing below it counts.
    {Yaku::tenhou, "tenhou", 13, 0, Stage::yakuman,
     [](const Reading& r) -> int { return first_draw(r) && r.x.dealer; }},
    {Yaku::chiihou, "chiihou", 13, 0, Stage::yakuman,
     [](const Reading& r) -> int { return first_draw(r) && !r.x.dealer; }},
    // Thirteen-sided (double): the winning tile makes the pair, each orphan held once before it.
    {Yaku::kokushi, "kokushi musou", 13, 0, Stage::yakuman,
     [](const Reading& r) -> int {
       if (r.s.form != Form::thirteen_orphans) return 0;
       return r.x.hand.concealed[r.x.hand.win] == 2 ? 2 : 1;
     }},
    // Double on a pair wait.
    {Yaku::suuankou, "suuankou", 13, 0, Stage::yakuman,
     [](const Reading& r) -> int { return r.concealed_pons != 4 ? 0 : r.s.wait == Wait::tanki ? 2 : 1; }},
    {Yaku::daisangen, "daisangen", 13, 13, Stage::yakuman, [](const Reading& r) -> int { return r.dragon_pons == 3; }},
    {Yaku::daisuushii, "daisuushii", 13, 13, Stage::yakuman,
     [](const Reading& r) -> int { return r.wind_pons == 4 ? 2 : 0; }},
    {Yaku::shousuushii, "shousuushii", 13, 13, Stage::yakuman,
     [](const Reading& r) -> int { return r.wind_pons == 3 && is_wind(r.s.pair); }},
    {Yaku::tsuuiisou, "tsuuiisou", 13, 13, Stage::yakuman, [](const Reading& r) -> int { return r.x.all_honours; }},
    {Yaku::chinroutou, "chinroutou", 13, 13, Stage::yakuman, [](const Reading& r) -> int { return r.x.all_terminals; }},
    {Yaku::ryuuiisou, "ryuuiisou", 13, 13, Stage::yakuman, [](const Reading& r) -> int { return r.x.all_green; }},
    {Yaku::suukantsu, "suukantsu", 13, 13, Stage::yakuman, [](const Reading& r) -> int { return r.x.kans == 4; }},
    {Yaku::chuuren, "chuuren poutou", 13, 0, Stage::yakuman, nine_gates},

    {Yaku::chiitoitsu, "chiitoitsu", 2, 0, Stage::pairs,
     [](const Reading& r) -> int { return r.s.form == Form::seven_pairs; }},

    {Yaku::double_riichi, "double riichi", 2, 0, Stage::situation,
     [](const Reading& r) -> int { return r.win.double_riichi; }},
    {Yaku::riichi, "riichi", 1, 0, Stage::situation,
     [](const Reading& r) -> int { return r.win.riichi && !r.win.double_riichi; }},
    {Yaku::ippatsu, "ippatsu", 1, 0, Stage::situation,
     [](const Reading& r) -> int { return (r.win.riichi || r.win.double_riichi) && r.win.ippatsu; }},
    {Yaku::menzen_tsumo, "menzen tsumo", 1, 0, Stage::situation, [](const Reading& r) -> int { return r.win.tsumo; }},
    {Yaku::haitei, "haitei", 1, 1, Stage::situation,
     [](const Reading& r) -> int { return r.win.last_tile && r.win.tsumo; }},
    {Yaku::houtei, "houtei", 1, 1, Stage::situation,
     [](const Reading& r) -> int { return r.win.last_tile && !r.win.tsumo; }},
    {Yaku::rinshan, "rinshan kaihou", 1, 1, Stage::situation,
     [](const Reading& r) -> int { return r.win.after_kan && r.win.tsumo; }},
    {Yaku::chankan, "chankan", 1, 1, Stage::situation,
     [](const Reading& r) -> int { return r.win.robbing_kan && !r.win.tsumo; }},

    {Yaku::pinfu, "pinfu", 1, 0, Stage::sets, [](const Reading& r) -> int { return pinfu(r); }},
    {Yaku::ryanpeikou, "ryanpeikou", 3, 0, Stage::sets, [](const Reading& r) -> int { return r.twins == 2; }},
    {Yaku::iipeikou, "iipeikou", 1, 0, Stage::sets, [](const Reading& r) -> int { return r.twins == 1; }},
    {Yaku::haku, "haku", 1, 1, Stage::sets, [](const Reading&, const Set& t) { return !t.chi && t.kind == kWhite; }},
    {Yaku::hatsu, "hatsu", 1, 1, Stage::sets, [](const Reading&, const Set& t) { return !t.chi && t.kind == kGreen; }},
    {Yaku::chun, "chun", 1, 1, Stage::sets, [](const Reading&, const Set& t) { return !t.chi && t.kind == kRed; }},
    {Yaku::seat_wind, "seat wind", 1, 1, Stage::sets,
     [](const Reading& r, const Set& t) { return !t.chi && t.kind == kEast + r.win.seat_wind; }},
    {Yaku::round_wind, "round wind", 1, 1, Stage::sets,
     [](const Reading& r, const Set& t) { return !t.chi && t.kind == kEast + r.win.round_wind; }},
    {Yaku::chanta, "chanta", 2, 1, Stage::sets, [](const Reading& r) -> int { return r.x.any_honour && outside(r); }},
    {Yaku::junchan, "junchan", 3, 2, Stage::sets,
     [](const Reading& r) -> int { return !r.x.any_honour && outside(r); }},
    {Yaku::honroutou, "honroutou", 2, 2, Stage::sets,
     [](const Reading& r) -> int { return r.chis == 0 && r.x.all_yaochu; }},
    {Yaku::ittsu, "ittsu", 2, 1, Stage::sets, [](const Reading& r) -> int { return straight(r); }},
    {Yaku::sanshoku, "sanshoku", 2, 1, Stage::sets,
     [](const Reading& r) -> int { return three_colours(r.chi_kinds); }},
    {Yaku::sanshoku_doukou, "sanshoku doukou", 2, 2, Stage::sets,
     [](const Reading& r) -> int { return three_colours(r.pon_kinds); }},
    {Yaku::toitoi, "toitoi", 2, 2, Stage::sets, [](const Reading& r) -> int { return r.pons == 4; }},
    {Yaku::sanankou, "sanankou", 2, 2, Stage::sets, [](const Reading& r) -> int { return r.concealed_pons == 3; }},
    {Yaku::sankantsu, "sankantsu", 2, 2, Stage::sets, [](const Reading& r) -> int { return r.x.kans == 3; }},
    {Yaku::shousangen, "shousangen", 2, 2, Stage::sets,
     [](const Reading& r) -> int { return r.dragon_pons == 2 && is_dragon(r.s.pair); }},

    {Yaku::tanyao, "tanyao", 1, 1, Stage::tiles,
     [](const Reading& r) -> int {
       return !r.x.any_honour && !r.x.any_terminal && (r.x.closed || r.x.rules.open_tanyao);
     }},
    {Yaku::honitsu, "honitsu", 3, 2, Stage::tiles,
     [](const Reading& r) -> int { return one_suit(r) && r.x.any_honour; }},
    {Yaku::chinitsu, "chinitsu", 6, 5, Stage::tiles,
     [](const Reading& r) -> int { return one_suit(r) && !r.x.any_honour; }},

    // Counted only beside another yaku, and the same for every reading.
    {Yaku::dora, "dora", 1, 1, Stage::dora, [](const Reading& r) { return r.x.dora; }},
    {Yaku::ura_dora, "ura dora", 1, 1, Stage::dora, [](const Reading& r) { return r.x.ura; }},
    {Yaku::aka_dora, "aka dora", 1, 1, Stage::dora, [](const Reading& r) { return r.x.aka; }},
};

constexpr std::size_t kRules = std::size(kYakuRules);

// Each yaku's value has exactly one rule.
constexpr bool each_yaku_once() {
  std::array<bool, kRules> seen{};
  for (const YakuRule& rule : kYakuRules) {
    const auto y = static_cast<std::size_t>(rule.yaku);
    if (y >= kRules || seen[y]) return false;
    seen[y] = true;
  }
  return true;
}
static_assert(each_yaku_once(), "one rule for each yaku");
// Chiihou is the enum's last value: a yaku added after it moves this line too.
static_assert(static_cast<std::size_t>(Yaku::chiihou) + 1 == kRules, "a rule for every yaku");
static_assert([] {
  for (std::size_t i = 1; i < kRules; ++i)
    if (kYakuRules[i].stage < kYakuRules[i - 1].stage) return false;
  return true;
}(), "the rules stage by stage, in the stages' order");
static_assert([] {
  for (const YakuRule& rule : kYakuRules)
    if ((rule.test == nullptr) != rule.per_set || (rule.each_set == nullptr) == rule.per_set || rule.closed == 0 ||
        (rule.yakuman() && rule.closed != 13) || (rule.per_set && rule.stage != Stage::sets))
      return false;
  return true;
}(), "one test a rule, a closed hand's han for each, 13 for a yakuman");

// The rule of each yaku, by its value.
constexpr std::array<std::size_t, kRules> kRuleOf = [] {
  std::array<std::size_t, kRules> at{};
  for (std::size_t i = 0; i < kRules; ++i) at[static_cast<std::size_t>(kYakuRules[i].yaku)] = i;
  return at;
}();

constexpr std::size_t stage_begin(Stage stage) {
  std::size_t i = 0;
  while (i < kRules && kYakuRules[i].stage != stage) ++i;
  return i;
}

constexpr std::size_t stage_end(Stage stage) {
  std::size_t i = stage_begin(stage);
  while (i < kRules && kYakuRules[i].stage == stage) ++i;
  return i;
}

// The end of the run of rules counted per set that starts at `i`.
constexpr std::size_t each_set_end(std::size_t i) {
  while (i < kRules && kYakuRules[i].per_set) ++i;
  return i;
}

void count(Candidate& c, const YakuRule& rule, int per, int times) {
  c.yaku.push_back({rule.yaku, per * times});
  if (rule.yakuman()) {
    c.yakuman += times;
  } else {
    c.han += per * times;
  }
}

// The rules walk at compile time, so that each test is a direct call the compiler can inline:
// the table costs no more than the conditions written out one by one.
template <std::size_t I>
void apply_to_set(const Reading& r, const Set& t, Candidate& c) {
  constexpr const YakuRule& rule = kYakuRules[I];
  const int per = r.x.closed ? rule.closed : rule.open;
  if (per != 0 && rule.each_set(r, t)) count(c, rule, per, 1);
}

template <std::size_t From, std::size_t... I>
void apply_each_set(const Reading& r, Candidate& c, std::index_sequence<I...>) {
  for (const Set& t : r.s.sets) (apply_to_set<From + I>(r, t, c), ...);
}

template <std::size_t I>
void apply(const Reading& r, Candidate& c) {
  constexpr const YakuRule& rule = kYakuRules[I];
  if constexpr (rule.per_set) {
    // The whole run at its first rule: set by set, each set's yaku in the table's order.
    if constexpr (I == 0 || !kYakuRules[I - 1].per_set)
      apply_each_set<I>(r, c, std::make_index_sequence<each_set_end(I) - I>{});
  } else {
    const int per = r.x.closed ? rule.closed : rule.open;
    if (per == 0) return;
    int times = rule.test(r);
    if (times == 0) return;
    if (rule.yakuman() && !r.x.rules.double_yakuman) times = 1;  // a double counts once
    count(c, rule, per, times);
  }
}

template <Stage S>
void apply_stage(const Reading& r, Candidate& c) {
  constexpr std::size_t begin = stage_begin(S);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (apply<begin + I>(r, c), ...);
  }(std::make_index_sequence<stage_end(S) - begin>{});
}

void find_yaku(const Reading& r, Candidate& c) {
  apply_stage<Stage::yakuman>(r, c);
  if (c.yakuman != 0) return;
  switch (r.s.form) {
    case Form::sets:
      apply_stage<Stage::situation>(r, c);
      apply_stage<Stage::sets>(r, c);
      apply_stage<Stage::tiles>(r, c);
      break;
    case Form::seven_pairs:
      apply_stage<Stage::pairs>(r, c);
      apply_stage<Stage::situation>(r, c);
      apply_stage<Stage::tiles>(r, c);
      apply_stage<Stage::sets>(r, c);
      break;
    case Form::thirteen_orphans:
      break;  // always a yakuman
  }
}

// ---------------------------------------------------------------------------------------------
// Fu: 20, what the win, the sets, the pair and the wait add, rounded up to ten.

int set_fu(const Set& t) {
  if (t.chi) return 0;
  int value = 2;
  if (is_yaochu(t.kind)) value *= 2;
  if (!t.open) value *= 2;
  if (t.kan) value *= 4;
  return value;
}

int pair_fu(const Reading& r) {
  const int pair = r.s.pair;
  int fu = is_dragon(pair) ? 2 : 0;
  const bool seat = pair == kEast + r.win.seat_wind, round = pair == kEast + r.win.round_wind;
  if (seat && round) {
    fu += r.x.rules.double_wind_pair_4_fu ? 4 : 2;
  } else if (seat || round) {
    fu += 2;
  }
  return fu;
}

int wait_fu(Wait wait) { return wait == Wait::kanchan || wait == Wait::penchan || wait == Wait::tanki ? 2 : 0; }

void count_fu(const Reading& r, Candidate& c) {
  if (r.s.form == Form::seven_pairs) {
    c.fu = 25;
    c.fu_parts = {{FuPart::chiitoitsu, 25}};
    return;
  }
  c.fu_parts = {{FuPart::base, 20}};
  int fu = 20;
  // Pinfu's self-draw keeps the 20: its tsumo earns no fu.
  if (pinfu(r) && r.win.tsumo) {
    c.fu = fu;
    return;
  }
  const auto part = [&](FuPart p, int value) {
    if (value == 0) return;
    c.fu_parts.push_back({p, value});
    fu += value;
  };
  if (r.x.closed && !r.win.tsumo) part(FuPart::closed_ron, 10);
  if (r.win.tsumo) part(FuPart::tsumo, 2);
  for (const Set& t : r.s.sets) part(FuPart::set, set_fu(t));
  part(FuPart::pair, pair_fu(r));
  part(FuPart::wait, wait_fu(r.s.wait));
  // An open hand that would have been pinfu is given 30 fu.
  if (fu == 20 && !r.x.closed) part(FuPart::open_pinfu, 2);
  part(FuPart::rounded, (fu + 9) / 10 * 10 - fu);
  c.fu = fu;
}

// Fills `c`, made empty in place by the caller: a candidate is a few hundred bytes.
void score_reading(const Context& x, const Shape& s, Candidate& c) {
  const Reading r(x, s);
  find_yaku(r, c);
  // A reading without a yaku wins nothing, so its fu are never asked for.
  if (c.yakuman == 0 && c.han != 0) count_fu(r, c);
}

// ---------------------------------------------------------------------------------------------
// The checks a hand and its situation pass before any reading.

Outcome<void> check(const Hand& hand, const Win& win, const Rules& rules) {
  const auto refuse = [](std::string message) { return Unexpected(scoring_refusal(std::move(message))); };
  if (rules.players != 3 && rules.players != 4) return refuse("player count must be 3 or 4, got " + std::to_string(rules.players));
  if (win.seat_wind > 3 || win.round_wind > 3) return refuse("winds are 0 to 3 (east, south, west, north)");
  if (rules.players == 3 && win.seat_wind == 3) return refuse("with three players no seat is north");
  if (hand.melds.size() > 4) return refuse("a hand has at most 4 melds, got " + std::to_string(hand.melds.size()));
  if (hand.win >= kKinds) return refuse("tile kinds are 0 to 33, got " + std::to_string(hand.win));
  Counts all = hand.concealed;
  int concealed = 0;
  for (const auto n : hand.concealed) concealed += n;
  const int want = 14 - 3 * static_cast<int>(hand.melds.size());
  if (concealed != want)
    return refuse("with " + std::to_string(hand.melds.size()) + " melds a complete hand has " + std::to_string(want) + " concealed tiles, not " + std::to_string(concealed));
  if (hand.concealed[hand.win] == 0) return refuse("the winning tile is not among the concealed tiles");
  std::array<int, 3> red{hand.red[0], hand.red[1], hand.red[2]};
  for (const Meld& m : hand.melds) {
    if (m.kind >= kKinds) return refuse("tile kinds are 0 to 33, got " + std::to_string(m.kind));
    if (m.type == MeldType::chi) {
      if (m.kind >= 27 || m.kind % 9 > 6) return refuse("no chi starts at kind " + std::to_string(m.kind));
      for (int i = 0; i < 3; ++i) ++all[static_cast<std::size_t>(m.kind + i)];
      if (m.kind % 9 >= 2 && m.kind % 9 <= 4) red[static_cast<std::size_t>(m.kind / 9)] += m.red;
      else if (m.red != 0) return refuse("a meld without a five holds no red five");
    } else {
      all[m.kind] = static_cast<std::uint8_t>(all[m.kind] + (m.type == MeldType::pon ? 3 : 4));
      if (m.red != 0 && (m.kind >= 27 || m.kind % 9 != 4)) return refuse("a meld without a five holds no red five");
      if (m.kind < 27) red[static_cast<std::size_t>(m.kind / 9)] += m.red;
    }
  }
  for (std::size_t k = 0; k < kKinds; ++k)
    if (all[k] > 4) return refuse("kind " + std::to_string(k) + " has more than 4 copies in the hand");
  for (std::size_t s = 0; s < 3; ++s) {
    if (rules.red_fives[s] > 4) return refuse("a suit has at most 4 red fives");
    if (red[s] > all[s * 9 + 4]) return refuse("more red fives than fives");
    if (red[s] > rules.red_fives[s]) return refuse("more red fives than the rules put in the set");
  }
  if (win.dora_indicators.size() > 5 || win.ura_indicators.size() > 5) return refuse("at most 5 dora indicators");
  // One indicator of each is always shown, so a lone ura indicator needs no dora one given.
  if (win.ura_indicators.size() > std::max<std::size_t>(1, win.dora_indicators.size()))
    return refuse("more ura indicators than dora indicators");
  // The indicators are tiles of the set too.
  for (const auto k : win.dora_indicators) {
    if (k >= kKinds) return refuse("tile kinds are 0 to 33, got " + std::to_string(k));
    ++all[k];
  }
  for (const auto k : win.ura_indicators) {
    if (k >= kKinds) return refuse("tile kinds are 0 to 33, got " + std::to_string(k));
    ++all[k];
  }
  for (std::size_t k = 0; k < kKinds; ++k) {
    if (all[k] > 4) return refuse("kind " + std::to_string(k) + " has more than 4 copies in the hand and the indicators");
    if (out_of_play(rules.players, k) && all[k] != 0) return refuse("three players play without 2m to 8m");
  }
  bool closed = true;
  for (const Meld& m : hand.melds) closed = closed && m.type == MeldType::closed_kan;
  if (!closed && (win.riichi || win.double_riichi || win.ippatsu))
    return refuse("riichi, double riichi and ippatsu need a closed hand (closed kans keep it closed)");
  if (win.ippatsu && !win.riichi && !win.double_riichi) return refuse("ippatsu needs riichi");
  if (win.after_kan && !win.tsumo) return refuse("a win after a kan is a self-draw");
  if (win.robbing_kan && win.tsumo) return refuse("robbing a kan is a win on another's tile");
  if (win.first_draw && !win.tsumo) return refuse("a win on the first draw is a self-draw");
  if (win.first_draw && (win.riichi || win.double_riichi || !hand.melds.empty()))
    return refuse("a win on the first draw comes before any riichi or meld");
  if (win.last_tile && win.after_kan) return refuse("the tile drawn after a kan is not the last tile");
  if (win.last_tile && win.robbing_kan) return refuse("no kan is added on the last tile");
  return {};
}

// Every reading of the hand, each scored as a candidate.
struct Readings {
  Context x;
  // The thread's own list, reused from reading to reading: a hand is scored a few times per
  // discard ranked, and the list would otherwise cost an allocation each time.
  std::vector<Candidate>& candidates;
};

std::vector<Candidate>& candidate_list() {
  thread_local std::vector<Candidate> list;
  list.clear();
  return list;
}

// With `checked`, the caller has made the hand and situation valid already.
Outcome<Readings> readings(const Hand& hand, const Win& win, const Rules& rules, bool checked = false) {
  if (!checked)
    if (auto checked_hand = check(hand, win, rules); !checked_hand) return Unexpected(std::move(checked_hand.error()));
  Readings out{hand_facts(hand, win, rules), candidate_list()};
  each_shape(out.x, [&](const Shape& s) { score_reading(out.x, s, out.candidates.emplace_back()); });
  if (out.candidates.empty()) return Unexpected(scoring_refusal("not a complete hand"));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Limits: the han and fu of a reading, with `extra` han of dora, as base points.

struct Value {
  int han = 0, fu = 0, yakuman = 0;
  Limit limit = Limit::none;
  std::int64_t base = 0;
};

Value yakuman_value(int yakuman) {
  Value v;
  v.yakuman = yakuman;
  v.han = 13 * yakuman;
  v.limit = Limit::yakuman;
  v.base = 8000LL * yakuman;
  return v;
}

Value limit_of(int han, int fu, const Rules& rules) {
  Value v;
  v.han = han;
  v.fu = fu;
  if (han >= 13 && rules.kazoe_yakuman) {
    v.limit = Limit::kazoe_yakuman;
    v.yakuman = 1;
    v.base = 8000;
  } else if (han >= 11) {
    v.limit = Limit::sanbaiman;
    v.base = 6000;
  } else if (han >= 8) {
    v.limit = Limit::baiman;
    v.base = 4000;
  } else if (han >= 6) {
    v.limit = Limit::haneman;
    v.base = 3000;
  } else {
    v.base = static_cast<std::int64_t>(fu) << (2 + han);
    const bool kiriage = rules.kiriage_mangan && ((han == 4 && fu == 30) || (han == 3 && fu == 60));
    if (han >= 5 || v.base > 2000 || kiriage) {
      v.limit = Limit::mangan;
      v.base = 2000;
    }
  }
  return v;
}

// Nothing for a reading without a yaku: dora alone make no win.
std::optional<Value> value_of(const Candidate& cand, const Context& x, int extra) {
  if (cand.yakuman != 0) return yakuman_value(cand.yakuman);
  if (cand.han == 0) return std::nullopt;
  return limit_of(cand.han + x.dora + x.ura + x.aka + extra, cand.fu, x.rules);
}

struct Best {
  const Candidate* candidate = nullptr;
  Value value;
};

// The best reading: at equal points a true yakuman before a counted one, then more han, then
// more fu; the first of equals.
std::optional<Best> best_reading(const Readings& r) {
  std::optional<Best> best;
  const auto rank = [](const Value& v) { return std::tuple(v.base, v.limit == Limit::yakuman, v.han, v.fu); };
  for (const Candidate& cand : r.candidates) {
    const auto v = value_of(cand, r.x, 0);
    if (v && (!best || rank(*v) > rank(best->value))) best = Best{&cand, *v};
  }
  return best;
}

Score score_of(const Best& best, const Context& x) {
  const Candidate& cand = *best.candidate;
  Score s;
  s.han = best.value.han;
  s.fu = best.value.fu;
  s.yakuman = best.value.yakuman;
  s.limit = best.value.limit;
  s.base = best.value.base;
  s.yaku.assign(cand.yaku.begin(), cand.yaku.end());
  if (cand.yakuman == 0) {
    // The dora stage reads the hand alone, not a reading of it.
    const Shape none;
    Candidate dora;
    apply_stage<Stage::dora>(Reading(x, none), dora);
    s.yaku.insert(s.yaku.end(), dora.yaku.begin(), dora.yaku.end());
    s.fu_parts.assign(cand.fu_parts.begin(), cand.fu_parts.end());
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Payments.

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

Outcome<Score> score(const Hand& hand, const Win& win, const Rules& rules) {
  auto r = readings(hand, win, rules);
  if (!r) return Unexpected(std::move(r.error()));
  const auto best = best_reading(*r);
  if (!best) return Unexpected(scoring_refusal("no yaku: the hand is not a win"));
  Score s = score_of(*best, r->x);
  s.payments = payments(s.base, win, rules);
  return s;
}

Outcome<std::vector<std::int64_t>> totals_by_extra_han(const Hand& hand, const Win& win, const Rules& rules,
                                                       std::size_t most, bool checked) {
  auto r = readings(hand, win, rules, checked);
  if (!r) return Unexpected(std::move(r.error()));
  std::vector<std::int64_t> totals;
  totals.reserve(most + 1);
  // Only the best base counts for the payments, whichever reading gives it.
  for (std::size_t e = 0; e <= most; ++e) {
    std::optional<std::int64_t> best;
    for (const Candidate& cand : r->candidates)
      if (const auto v = value_of(cand, r->x, static_cast<int>(e)); v && (!best || v->base > *best)) best = v->base;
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

Outcome<double> expected_points(const Hand& hand, const Win& win, const Rules& rules,
                                std::span<const double> extra_han) {
  const auto totals = totals_by_extra_han(hand, win, rules, extra_han.empty() ? 0 : extra_han.size() - 1);
  if (!totals) return Unexpected(totals.error());
  return weighed_total(*totals, extra_han);
}

std::string_view yaku_name(Yaku yaku) { return kYakuRules[kRuleOf[static_cast<std::size_t>(yaku)]].name; }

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
