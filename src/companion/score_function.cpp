// `score_hand` and `price_completions`: the scorer of the core, for the analysis package's
// `score` and expected points, which read the notation and names; here only numbers and
// flags cross.
#include <algorithm>
#include <array>
#include <vector>

#include "companion/types.hpp"
#include "scoring/score.hpp"

namespace morvel::py {
namespace {

namespace sc = morvel::scoring;

bool item_u8(PyObject* tuple, Py_ssize_t i, const char* name, std::uint8_t& out) {
  Ref item(PySequence_GetItem(tuple, i));
  return item && to_u8(item.get(), name, out);
}

bool item_u32(PyObject* tuple, Py_ssize_t i, const char* name, std::uint32_t& out) {
  Ref item(PySequence_GetItem(tuple, i));
  std::int64_t value = 0;
  if (!item || !to_i64(item.get(), name, value)) return false;
  if (value < 0 || value > 1000000) {
    PyErr_Format(PyExc_ValueError, "%s must be between 0 and 1000000", name);
    return false;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool sized(PyObject* obj, Py_ssize_t size, const char* what) {
  const Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) return false;
  if (n != size) {
    PyErr_Format(PyExc_TypeError, "%s must have %zd items", what, size);
    return false;
  }
  return true;
}

bool kinds_of(PyObject* obj, const char* name, std::vector<std::uint8_t>& out) {
  const Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    std::uint8_t k = 0;
    if (!item_u8(obj, i, name, k)) return false;
    out.push_back(k);
  }
  return true;
}

enum : std::int64_t {
  kTsumo = 1, kRiichi = 2, kDoubleRiichi = 4, kIppatsu = 8, kLastTile = 16, kAfterKan = 32, kRobbingKan = 64,
  kFirstDraw = 128,
};
enum : std::int64_t { kOpenTanyao = 1, kKazoe = 2, kDoubleWind4 = 4, kKiriage = 8, kDoubleYakuman = 16 };

// Melds as (type, kind, red), types 0 to 4 as MeldType orders them.
bool melds_of(PyObject* sequence, std::vector<sc::Meld>& out) {
  const Py_ssize_t n = PySequence_Size(sequence);
  if (n < 0) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref meld(PySequence_GetItem(sequence, i));
    std::uint8_t type = 0;
    sc::Meld m;
    if (!meld || !sized(meld.get(), 3, "a meld") || !item_u8(meld.get(), 0, "meld type", type) ||
        !item_u8(meld.get(), 1, "meld kind", m.kind) || !item_u8(meld.get(), 2, "meld red", m.red))
      return false;
    if (type > 4) {
      PyErr_SetString(PyExc_ValueError, "meld type is 0 to 4");
      return false;
    }
    m.type = static_cast<sc::MeldType>(type);
    out.push_back(m);
  }
  return true;
}

// The rules as (flags, red fives per suit, players).
bool rules_of(PyObject* r, sc::Rules& rules) {
  std::uint32_t flags = 0;
  if (!sized(r, 3, "rules") || !item_u32(r, 0, "rule flags", flags) || !item_u8(r, 2, "players", rules.players))
    return false;
  Ref reds(PySequence_GetItem(r, 1));
  if (!reds || !sized(reds.get(), 3, "red fives")) return false;
  for (Py_ssize_t s = 0; s < 3; ++s)
    if (!item_u8(reds.get(), s, "red fives", rules.red_fives[static_cast<std::size_t>(s)])) return false;
  rules.open_tanyao = flags & kOpenTanyao;
  rules.kazoe_yakuman = flags & kKazoe;
  rules.double_wind_pair_4_fu = flags & kDoubleWind4;
  rules.kiriage_mangan = flags & kKiriage;
  rules.double_yakuman = flags & kDoubleYakuman;
  return true;
}

PyObject* pairs(const std::vector<std::pair<std::string_view, int>>& items) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* pair = Py_BuildValue("(s#i)", items[i].first.data(), static_cast<Py_ssize_t>(items[i].first.size()),
                                   items[i].second);
    if (pair == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair) < 0) return nullptr;
  }
  return list.release();
}

}  // namespace

PyObject* score_hand(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> PyObject* {
    if (nargs != 6) {
      PyErr_SetString(PyExc_TypeError, "score_hand takes (concealed, win, red, melds, situation, rules)");
      return nullptr;
    }
    sc::Hand hand;
    CountsBuffer counts;
    if (!to_counts(args[0], "concealed", counts)) return nullptr;
    if (counts.size() != sc::kKinds) {
      PyErr_SetString(PyExc_ValueError, "concealed must have 34 counts");
      return nullptr;
    }
    std::copy(counts.data, counts.data + sc::kKinds, hand.concealed.begin());
    if (!to_u8(args[1], "win", hand.win)) return nullptr;
    if (!sized(args[2], 3, "red")) return nullptr;
    for (Py_ssize_t s = 0; s < 3; ++s)
      if (!item_u8(args[2], s, "red", hand.red[static_cast<std::size_t>(s)])) return nullptr;
    if (!melds_of(args[3], hand.melds)) return nullptr;

    sc::Win win;
    PyObject* situation = args[4];
    if (!sized(situation, 7, "situation")) return nullptr;
    std::uint32_t flags = 0;
    if (!item_u32(situation, 0, "situation flags", flags) || !item_u8(situation, 1, "seat wind", win.seat_wind) ||
        !item_u8(situation, 2, "round wind", win.round_wind))
      return nullptr;
    {
      Ref dora(PySequence_GetItem(situation, 3));
      Ref ura(PySequence_GetItem(situation, 4));
      if (!dora || !ura || !kinds_of(dora.get(), "dora indicator", win.dora_indicators) ||
          !kinds_of(ura.get(), "ura indicator", win.ura_indicators))
        return nullptr;
    }
    if (!item_u32(situation, 5, "honba", win.honba) || !item_u32(situation, 6, "riichi sticks", win.riichi_sticks))
      return nullptr;
    win.tsumo = flags & kTsumo;
    win.riichi = flags & kRiichi;
    win.double_riichi = flags & kDoubleRiichi;
    win.ippatsu = flags & kIppatsu;
    win.last_tile = flags & kLastTile;
    win.after_kan = flags & kAfterKan;
    win.robbing_kan = flags & kRobbingKan;
    win.first_draw = flags & kFirstDraw;

    sc::Rules rules;
    if (!rules_of(args[5], rules)) return nullptr;

    const auto scored = sc::score(hand, win, rules);
    if (!scored) {
      PyErr_SetString(PyExc_ValueError, scored.error().c_str());
      return nullptr;
    }
    std::vector<std::pair<std::string_view, int>> yaku, fu;
    for (const auto& y : scored->yaku) yaku.emplace_back(sc::yaku_name(y.yaku), y.han);
    for (const auto& f : scored->fu_parts) fu.emplace_back(sc::fu_part_name(f.part), f.fu);
    Ref yaku_list(pairs(yaku));
    Ref fu_list(pairs(fu));
    if (!yaku_list || !fu_list) return nullptr;
    const auto limit = sc::limit_name(scored->limit);
    const auto& pay = scored->payments;
    return Py_BuildValue("(OiiOs#iL(LLLL))", yaku_list.get(), scored->han, scored->fu, fu_list.get(), limit.data(),
                         static_cast<Py_ssize_t>(limit.size()), scored->yakuman,
                         static_cast<long long>(scored->base), static_cast<long long>(pay.ron),
                         static_cast<long long>(pay.dealer), static_cast<long long>(pay.others),
                         static_cast<long long>(pay.total));
  });
}

}  // namespace morvel::py

namespace morvel::py {
namespace {

// Chances of k reds among d fives drawn from u unseen, r of them red.
std::vector<double> reds_drawn(int d, int u, int r) {
  std::vector<double> p(static_cast<std::size_t>(std::max(0, std::min(d, r)) + 1), 0.0);
  if (d <= 0 || r <= 0 || u <= 0) {
    p.assign(1, 1.0);
    return p;
  }
  d = std::min(d, u);
  const auto choose = [](int n, int k) {
    double c = 1.0;
    for (int i = 1; i <= k; ++i) c = c * (n - k + i) / i;
    return c;
  };
  const double all = choose(u, d);
  for (int k = 0; k <= std::min(d, r); ++k)
    if (d - k <= u - r) p[static_cast<std::size_t>(k)] = choose(r, k) * choose(u - r, d - k) / all;
  return p;
}

std::vector<double> convolve(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out(a.size() + b.size() - 1, 0.0);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) out[i + j] += a[i] * b[j];
  return out;
}

}  // namespace

PyObject* price_completions(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> PyObject* {
    if (nargs != 9) {
      PyErr_SetString(PyExc_TypeError,
                      "price_completions takes (entries, start, start_red, visible, visible_red, melds, situation, "
                      "rules, options)");
      return nullptr;
    }
    CountsBuffer start_buf, visible_buf;
    if (!to_counts(args[1], "start", start_buf) || !to_counts(args[3], "visible", visible_buf)) return nullptr;
    if (start_buf.size() != sc::kKinds || visible_buf.size() != sc::kKinds) {
      PyErr_SetString(PyExc_ValueError, "start and visible must have 34 counts");
      return nullptr;
    }
    std::array<std::uint8_t, 3> start_red{}, visible_red{};
    if (!sized(args[2], 3, "start_red") || !sized(args[4], 3, "visible_red")) return nullptr;
    for (Py_ssize_t s = 0; s < 3; ++s)
      if (!item_u8(args[2], s, "start_red", start_red[static_cast<std::size_t>(s)]) ||
          !item_u8(args[4], s, "visible_red", visible_red[static_cast<std::size_t>(s)]))
        return nullptr;
    std::vector<sc::Meld> melds;
    if (!melds_of(args[5], melds)) return nullptr;
    sc::Win win;
    PyObject* situation = args[6];
    std::uint32_t flags = 0;
    if (!sized(situation, 6, "situation") || !item_u32(situation, 0, "situation flags", flags) ||
        !item_u8(situation, 1, "seat wind", win.seat_wind) || !item_u8(situation, 2, "round wind", win.round_wind))
      return nullptr;
    {
      Ref dora(PySequence_GetItem(situation, 3));
      if (!dora || !kinds_of(dora.get(), "dora indicator", win.dora_indicators)) return nullptr;
    }
    if (!item_u32(situation, 4, "honba", win.honba) || !item_u32(situation, 5, "riichi sticks", win.riichi_sticks))
      return nullptr;
    sc::Rules rules;
    if (!rules_of(args[7], rules)) return nullptr;
    std::int64_t options = 0;
    if (!to_i64(args[8], "options", options)) return nullptr;
    const bool assume_riichi = options & 1, expect_ura = options & 2;

    bool closed = true;
    sc::Counts meld_tiles{};
    std::array<int, 3> meld_red{};
    for (const auto& m : melds) {
      if (m.kind < 27) meld_red[static_cast<std::size_t>(m.kind / 9)] += m.red;
      if (m.type != sc::MeldType::closed_kan) closed = false;
      if (m.type == sc::MeldType::chi) {
        for (int i = 0; i < 3; ++i) ++meld_tiles[static_cast<std::size_t>(m.kind + i)];
      } else {
        meld_tiles[m.kind] = static_cast<std::uint8_t>(meld_tiles[m.kind] + (m.type == sc::MeldType::pon ? 3 : 4));
      }
    }
    win.tsumo = true;
    win.riichi = (flags & kRiichi) || (closed && assume_riichi);
    win.double_riichi = flags & kDoubleRiichi;
    const bool ura = expect_ura && (win.riichi || win.double_riichi);

    const Py_ssize_t n = PySequence_Size(args[0]);
    if (n < 0) return nullptr;
    Ref out(PyList_New(n));
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref entry(PySequence_GetItem(args[0], i));
      if (!entry || !sized(entry.get(), 2, "an entry")) return nullptr;
      Ref hand_obj(PySequence_GetItem(entry.get(), 0));
      CountsBuffer hand_buf;
      sc::Hand hand;
      if (!hand_obj || !to_counts(hand_obj.get(), "an entry's hand", hand_buf) ||
          !item_u8(entry.get(), 1, "an entry's kind", hand.win))
        return nullptr;
      if (hand_buf.size() != sc::kKinds) {
        PyErr_SetString(PyExc_ValueError, "an entry's hand must have 34 counts");
        return nullptr;
      }
      // An entry is the ready hand and the kind it wins on.
      std::copy(hand_buf.data, hand_buf.data + sc::kKinds, hand.concealed.begin());
      if (hand.win >= sc::kKinds) {
        PyErr_SetString(PyExc_ValueError, "an entry's kind must be 0 to 33");
        return nullptr;
      }
      ++hand.concealed[hand.win];
      hand.melds = melds;
      // Red fives: those held stay (a plain five goes first); each five drawn since is red by
      // the chance the unseen fives give.
      std::vector<double> extra{1.0};
      for (std::size_t s = 0; s < 3; ++s) {
        const std::size_t five = s * 9 + 4;
        const int held = hand.concealed[five], before = start_buf.data[five];
        int red = std::min<int>(start_red[s], held);
        const int unseen_red = std::max(0, rules.red_fives[s] - start_red[s] - visible_red[s]);
        // The visible tiles include the melds' (and the dora indicators).
        const int unseen = std::max(0, 4 - before - visible_buf.data[five]);
        if (held > before) {
          // Drawing more fives than plain ones are unseen draws a red one for certain: those
          // count as held, and the chances cover the rest.
          auto drawn = reds_drawn(held - before, unseen, unseen_red);
          std::size_t certain = 0;
          while (certain + 1 < drawn.size() && drawn[certain] == 0.0) ++certain;
          red += static_cast<int>(certain);
          extra = convolve(extra, std::vector<double>(drawn.begin() + static_cast<std::ptrdiff_t>(certain), drawn.end()));
        }
        // Fives past the plain ones the set holds are red, whatever the caller said.
        const int plain = 4 - rules.red_fives[s], fives = held + meld_tiles[five];
        red = std::min<int>(std::max(red, fives - plain - meld_red[s]), held);
        hand.red[s] = static_cast<std::uint8_t>(std::max(0, red));
      }
      if (ura) {
        // Each ura indicator one of the tiles unseen once the hand is complete.
        std::vector<double> one(5, 0.0);
        double total = 0.0;
        for (std::size_t k = 0; k < sc::kKinds; ++k) {
          if (rules.players == 3 && k >= 1 && k <= 7) continue;
          const int left = 4 - hand.concealed[k] - visible_buf.data[k];
          if (left <= 0) continue;
          const std::uint8_t shown = sc::dora_after(static_cast<std::uint8_t>(k), rules.players);
          one[std::min<std::size_t>(4, hand.concealed[shown] + meld_tiles[shown])] += left;
          total += left;
        }
        if (total > 0) {
          for (double& p : one) p /= total;
          const std::size_t indicators = std::max<std::size_t>(1, win.dora_indicators.size());
          for (std::size_t j = 0; j < indicators; ++j) extra = convolve(extra, one);
        }
      }
      const auto worth = sc::expected_points(hand, win, rules, extra);
      if (!worth) {
        PyErr_SetString(PyExc_ValueError, worth.error().c_str());
        return nullptr;
      }
      PyObject* value = PyFloat_FromDouble(*worth);
      if (value == nullptr || PyList_SetItem(out.get(), i, value) < 0) return nullptr;
    }
    return out.release();
  });
}

}  // namespace morvel::py
