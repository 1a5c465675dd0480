// `score_hand` and `price_completions`: the scorer of the core, for the analysis package's
// `score` and expected points, which read the notation and names; here only numbers and
// flags cross.
#include <algorithm>
#include <array>
#include <vector>

#include "companion/types.hpp"
#include "scoring/pricing.hpp"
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
      raise_scoring_error(scored.error());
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

PyObject* scoring_error_type() {
  static PyObject* type = nullptr;
  if (type == nullptr)
    type = PyErr_NewException("morvel_analysis._outlook.ScoringError", PyExc_ValueError, nullptr);
  return type;
}

void raise_scoring_error(const std::string& message) {
  if (PyObject* type = scoring_error_type()) PyErr_SetString(type, message.c_str());
}

bool pricing_of(PyObject* melds, PyObject* situation, PyObject* rules, PyObject* options,
                sc::Pricing& pricing) {
  if (!melds_of(melds, pricing.melds)) return false;
  sc::Win& win = pricing.win;
  std::uint32_t flags = 0;
  if (!sized(situation, 6, "situation") || !item_u32(situation, 0, "situation flags", flags) ||
      !item_u8(situation, 1, "seat wind", win.seat_wind) || !item_u8(situation, 2, "round wind", win.round_wind))
    return false;
  {
    Ref dora(PySequence_GetItem(situation, 3));
    if (!dora || !kinds_of(dora.get(), "dora indicator", win.dora_indicators)) return false;
  }
  if (!item_u32(situation, 4, "honba", win.honba) || !item_u32(situation, 5, "riichi sticks", win.riichi_sticks))
    return false;
  win.riichi = flags & kRiichi;
  win.double_riichi = flags & kDoubleRiichi;
  if (!rules_of(rules, pricing.rules)) return false;
  std::int64_t bits = 0;
  if (!to_i64(options, "options", bits)) return false;
  pricing.assume_riichi = bits & 1;
  pricing.expect_ura = bits & 2;
  return true;
}

bool reds_of(PyObject* obj, const char* name, std::array<std::uint8_t, 3>& out) {
  if (!sized(obj, 3, name)) return false;
  for (Py_ssize_t s = 0; s < 3; ++s)
    if (!item_u8(obj, s, name, out[static_cast<std::size_t>(s)])) return false;
  return true;
}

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
    if (!reds_of(args[2], "start_red", start_red) || !reds_of(args[4], "visible_red", visible_red)) return nullptr;
    sc::Pricing pricing;
    if (!pricing_of(args[5], args[6], args[7], args[8], pricing)) return nullptr;
    sc::Counts start{}, visible{};
    std::copy(start_buf.data, start_buf.data + sc::kKinds, start.begin());
    std::copy(visible_buf.data, visible_buf.data + sc::kKinds, visible.begin());
    const sc::CompletionPricer pricer(pricing, start, start_red, visible, visible_red);

    const Py_ssize_t n = PySequence_Size(args[0]);
    if (n < 0) return nullptr;
    Ref out(PyList_New(n));
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref entry(PySequence_GetItem(args[0], i));
      if (!entry || !sized(entry.get(), 2, "an entry")) return nullptr;
      Ref hand_obj(PySequence_GetItem(entry.get(), 0));
      CountsBuffer hand_buf;
      std::uint8_t kind = 0;
      if (!hand_obj || !to_counts(hand_obj.get(), "an entry's hand", hand_buf) ||
          !item_u8(entry.get(), 1, "an entry's kind", kind))
        return nullptr;
      if (hand_buf.size() != sc::kKinds) {
        PyErr_SetString(PyExc_ValueError, "an entry's hand must have 34 counts");
        return nullptr;
      }
      // An entry is the ready hand and the kind it wins on.
      sc::Counts ready{};
      std::copy(hand_buf.data, hand_buf.data + sc::kKinds, ready.begin());
      const auto worth = pricer.worth(ready, kind);
      if (!worth) {
        raise_scoring_error(worth.error());
        return nullptr;
      }
      PyObject* value = PyFloat_FromDouble(*worth);
      if (value == nullptr || PyList_SetItem(out.get(), i, value) < 0) return nullptr;
    }
    return out.release();
  });
}

}  // namespace morvel::py
