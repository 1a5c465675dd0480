// `score_hand`: the scorer of the core, for the analysis package's `score`, which reads the
// notation and names; here only numbers and flags cross.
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
    const Py_ssize_t melds = PySequence_Size(args[3]);
    if (melds < 0) return nullptr;
    for (Py_ssize_t i = 0; i < melds; ++i) {
      Ref meld(PySequence_GetItem(args[3], i));
      if (!meld || !sized(meld.get(), 3, "a meld")) return nullptr;
      std::uint8_t type = 0;
      sc::Meld m;
      if (!item_u8(meld.get(), 0, "meld type", type) || !item_u8(meld.get(), 1, "meld kind", m.kind) ||
          !item_u8(meld.get(), 2, "meld red", m.red))
        return nullptr;
      if (type > 4) {
        PyErr_SetString(PyExc_ValueError, "meld type is 0 to 4");
        return nullptr;
      }
      m.type = static_cast<sc::MeldType>(type);
      hand.melds.push_back(m);
    }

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
    PyObject* r = args[5];
    if (!sized(r, 3, "rules")) return nullptr;
    std::uint32_t rule_flags = 0;
    if (!item_u32(r, 0, "rule flags", rule_flags) || !item_u8(r, 2, "players", rules.players)) return nullptr;
    {
      Ref reds(PySequence_GetItem(r, 1));
      if (!reds || !sized(reds.get(), 3, "red fives")) return nullptr;
      for (Py_ssize_t s = 0; s < 3; ++s)
        if (!item_u8(reds.get(), s, "red fives", rules.red_fives[static_cast<std::size_t>(s)])) return nullptr;
    }
    rules.open_tanyao = rule_flags & kOpenTanyao;
    rules.kazoe_yakuman = rule_flags & kKazoe;
    rules.double_wind_pair_4_fu = rule_flags & kDoubleWind4;
    rules.kiriage_mangan = rule_flags & kKiriage;
    rules.double_yakuman = rule_flags & kDoubleYakuman;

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
