// `score`: the core's scorer on a hand in the notation, its arguments read here so that the
// package's `score` only passes them on; the result is made of the package's own classes.
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "companion/types.hpp"
#include "scoring/score.hpp"

namespace morvel::py {
namespace {

namespace sc = morvel::scoring;

// Both stay null until score_classes fills them, and score_hand refuses to run while either is
// null. Each pointer owns one reference, which set_classes drops when it puts another class in.
PyObject* score_class = nullptr;
PyObject* payments_class = nullptr;

// An instance of a package class with `fields` set, as `object.__new__` and the instance's
// dict make it: a frozen dataclass's __init__ costs more than the scoring.
PyObject* instance(PyObject* cls, std::initializer_list<std::pair<const char*, PyObject*>> fields) {
  // Allocating through the type's own slot runs neither `__new__` nor `__init__`, so no defaults
  // are filled in and no `__post_init__` runs. The caller must therefore pass every field that a
  // reader of the object will expect.
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  Ref obj(alloc(type, 0));
  if (!obj) return nullptr;
  // Writing into the dict goes round the `__setattr__` that makes a frozen dataclass refuse
  // assignment. The class must give its instances a `__dict__`; one that has only slots would fail
  // here with an AttributeError.
  Ref dict(PyObject_GetAttrString(obj.get(), "__dict__"));
  if (!dict) return nullptr;
  // A null value means the call that made it failed and left its exception set, so callers can
  // pass results they haven't tested. The dict takes its own reference to each value, and the
  // caller keeps and releases its own.
  for (const auto& [name, value] : fields)
    if (value == nullptr || PyDict_SetItemString(dict.get(), name, value) < 0) return nullptr;
  return obj.release();
}

// Gives a new tuple of (name, number) tuples in the order of `items`, empty when `items` is empty,
// or null with an exception set.
PyObject* pairs(const std::vector<std::pair<std::string_view, int>>& items) {
  Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  if (!tuple) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The length goes along with the pointer because a string_view need not end in a null byte.
    PyObject* pair = Py_BuildValue("(s#i)", items[i].first.data(), static_cast<Py_ssize_t>(items[i].first.size()),
                                   items[i].second);
    // PyTuple_SetItem takes over the reference to `pair` even when it fails, so releasing it here
    // would be one release too many.
    if (pair == nullptr || PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), pair) < 0) return nullptr;
  }
  return tuple.release();
}

// Turns counts per kind into a list with one entry per tile, in ascending order of kind: two of
// kind 5 and one of kind 30 append 5, 5, 30. Red fives are not told apart in the result.
void kinds_into(const ReadTiles& tiles, std::vector<std::uint8_t>& out) {
  for (std::uint8_t k = 0; k < 34; ++k)
    for (std::uint8_t c = 0; c < tiles.counts[k]; ++c) out.push_back(k);
}

// Parallel to the `flags` array in score_hand and to its arguments 4 to 11. A change of order here
// must be made in all three, or a refusal would name the wrong argument.
constexpr const char* kFlags[] = {"tsumo", "riichi", "double_riichi", "ippatsu", "last_tile", "after_kan",
                                  "robbing_kan", "first_draw"};

}  // namespace

// Both arguments are checked before either pointer changes, so a refused call leaves the earlier
// classes in place.
bool set_classes(PyObject* const* args, Py_ssize_t nargs, const char* usage, PyObject*& first, PyObject*& second) {
  if (nargs != 2 || !PyType_Check(args[0]) || !PyType_Check(args[1])) {
    PyErr_SetString(PyExc_TypeError, usage);
    return false;
  }
  // The old classes are released only after both new ones are stored. Releasing an object can run
  // Python code, which would otherwise see a pointer to a class already gone.
  PyObject* old_first = first;
  PyObject* old_second = second;
  first = Py_NewRef(args[0]);
  second = Py_NewRef(args[1]);
  Py_XDECREF(old_first);
  Py_XDECREF(old_second);
  return true;
}

PyObject* score_classes(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> PyObject* {
    if (!set_classes(args, nargs, "score_classes takes (Score, Payments)", score_class, payments_class)) return nullptr;
    Py_RETURN_NONE;
  });
}

PyObject* score_hand(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> PyObject* {
    // By position: 0 the hand, 1 the winning tile, 2 the melds, 3 the closed kans, 4 to 11 the
    // flags, 12 and 13 the winds, 14 and 15 the indicators, 16 and 17 the honba and the sticks, 18
    // the rules.
    if (nargs != 19) {
      PyErr_SetString(PyExc_TypeError, "score_hand takes the 19 arguments of morvel_analysis.score in order");
      return nullptr;
    }
    if (score_class == nullptr || payments_class == nullptr) {
      PyErr_SetString(PyExc_RuntimeError, "score_hand needs score_classes first");
      return nullptr;
    }
    sc::Hand hand;
    ReadTiles tiles, won;
    if (!tiles_of(args[0], "the hand", tiles) || !tiles_of(args[1], "the winning tile", won)) return nullptr;
    int won_tiles = 0;
    // The winning tile is read by the same parser as a hand, so it can hold no tile or several.
    // Tiles are summed, not kinds: a pair of kind 4 gives 2 and is refused just as two different
    // tiles are.
    for (std::uint8_t k = 0; k < 34; ++k)
      if (won.counts[k] != 0) {
        won_tiles += won.counts[k];
        hand.win = k;
      }
    if (won_tiles != 1) {
      PyErr_Format(scoring_error_type(), "the winning tile is one tile, got %R", args[1]);
      return nullptr;
    }
    hand.concealed = tiles.counts;
    hand.red = tiles.red;
    if (!melds_of(args[2], hand.melds)) return nullptr;
    std::vector<sc::Meld> closed;
    if (!melds_of(args[3], closed)) return nullptr;
    // A kan in this argument may be read as open or closed, and both are stored as closed, since
    // the argument it came in decides. Other melds are refused. The loop works on copies and
    // appends after the melds of argument 2.
    for (sc::Meld m : closed) {
      if (m.type != sc::MeldType::open_kan && m.type != sc::MeldType::closed_kan) {
        PyErr_SetString(scoring_error_type(), "a closed kan is four of a kind");
        return nullptr;
      }
      m.type = sc::MeldType::closed_kan;
      hand.melds.push_back(m);
    }
    sc::Win win;
    // Entry i is filled from args[4 + i], so i = 3 reads args[7] into `ippatsu`.
    bool* flags[] = {&win.tsumo, &win.riichi, &win.double_riichi, &win.ippatsu, &win.last_tile, &win.after_kan,
                     &win.robbing_kan, &win.first_draw};
    for (std::size_t i = 0; i < 8; ++i)
      if (!flag_of(args[4 + i], kFlags[i], *flags[i])) return nullptr;
    ReadTiles dora, ura;
    std::int64_t honba = 0, sticks = 0;
    // Evaluation stops at the first refusal, so the exception raised is that of the first bad
    // argument in this order.
    if (!wind_of(args[12], "seat_wind", win.seat_wind) || !wind_of(args[13], "round_wind", win.round_wind) ||
        !tiles_of(args[14], "dora", dora) || !tiles_of(args[15], "ura", ura) ||
        !whole_of(args[16], "honba", 0, 1000000, honba) || !whole_of(args[17], "riichi_sticks", 0, 1000000, sticks))
      return nullptr;
    kinds_into(dora, win.dora_indicators);
    kinds_into(ura, win.ura_indicators);
    // The bounds of 0 to 1000000 checked above make both narrowing casts exact.
    win.honba = static_cast<std::uint32_t>(honba);
    win.riichi_sticks = static_cast<std::uint32_t>(sticks);
    sc::Rules rules;
    if (!rules_of(args[18], std::nullopt, rules)) return nullptr;

    const auto scored = sc::score(hand, win, rules);
    if (!scored) {
      raise_scoring_error(scored.error().message);
      return nullptr;
    }
    std::vector<std::pair<std::string_view, int>> yaku, fu;
    for (const auto& y : scored->yaku) yaku.emplace_back(sc::yaku_name(y.yaku), y.han);
    for (const auto& f : scored->fu_parts) fu.emplace_back(sc::fu_part_name(f.part), f.fu);
    const auto& pay = scored->payments;
    // The three amounts are tested together before the payments object is built; if one failed,
    // its exception is what the caller sees.
    Ref ron(PyLong_FromLongLong(pay.ron)), dealer(PyLong_FromLongLong(pay.dealer)),
        others(PyLong_FromLongLong(pay.others));
    Ref payments(ron && dealer && others
                     ? instance(payments_class, {{"ron", ron.get()}, {"dealer", dealer.get()}, {"others", others.get()}})
                     : nullptr);
    if (!payments) return nullptr;
    const auto limit = sc::limit_name(scored->limit);
    // A hand that reaches no named limit has an empty name here, which Python sees as None.
    Ref limit_text(limit.empty() ? Py_NewRef(Py_None)
                                 : PyUnicode_FromStringAndSize(limit.data(), static_cast<Py_ssize_t>(limit.size())));
    // None of these is tested here: `instance` stops at the first null value and returns null.
    Ref han(PyLong_FromLong(scored->han)), fu_value(PyLong_FromLong(scored->fu)), yaku_items(pairs(yaku)),
        fu_items(pairs(fu)), yakuman(PyLong_FromLong(scored->yakuman)), base(PyLong_FromLongLong(scored->base)),
        points(PyLong_FromLongLong(pay.total));
    return instance(score_class, {{"han", han.get()}, {"fu", fu_value.get()}, {"yaku", yaku_items.get()},
                                  {"fu_parts", fu_items.get()}, {"limit", limit_text.get()},
                                  {"yakuman", yakuman.get()}, {"base", base.get()}, {"points", points.get()},
                                  {"payments", payments.get()}});
  });
}

// Made on first use and kept for the life of the process; callers get a borrowed pointer. Being a
// ValueError, it is also caught by code that catches only that. If making it fails, the static
// stays null and the next call tries again.
PyObject* scoring_error_type() {
  static PyObject* type = nullptr;
  if (type == nullptr)
    type = PyErr_NewException("morvel_analysis._outlook.ScoringError", PyExc_ValueError, nullptr);
  return type;
}

// When the type itself can't be made, the exception from that attempt is left standing instead.
void raise_scoring_error(const std::string& message) {
  if (PyObject* type = scoring_error_type()) PyErr_SetString(type, message.c_str());
}

}  // namespace morvel::py
