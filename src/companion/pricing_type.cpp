// `Pricing`: a `Scoring` and the melds it prices read once into the core's typed pricing
// request, which the solver, the ranker and the batch object then price by; and the pricer
// that calls a caller's function for each completion.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <unordered_map>

#include "binding/solver_methods.hpp"
#include "companion/notation.hpp"
#include "companion/types.hpp"

namespace morvel::py {
namespace {

namespace sc = morvel::scoring;

// The request is filled in before the object exists and is const afterwards, so callers can share
// it without copying. Whoever takes the shared_ptr keeps the request alive even if the Python
// object goes away meanwhile.
struct PricingObject {
  PyObject_HEAD
  std::shared_ptr<const sc::PricingRequest> request;
};

PricingObject* as_pricing(PyObject* self) { return reinterpret_cast<PricingObject*>(self); }

// Reads one attribute of a scoring or its rules and returns an owned reference, or an empty Ref
// with an exception set. A missing attribute becomes a TypeError that names the object's type; an
// exception of another kind, raised by a property for instance, passes through unchanged.
Ref attribute(PyObject* obj, const char* name) {
  // The names as interned strings, made once: a lookup by a C string makes one each time. Only
  // threads holding the interpreter lock read attributes, and the lock guards this.
  static std::unordered_map<const char*, PyObject*> interned;
  // The map is keyed by the pointer, not by the text, so `name` has to be a string that lives as
  // long as the process, such as a literal. Were interning to fail, the entry stays null and the
  // next call tries again.
  PyObject*& key = interned[name];
  if (key == nullptr) key = PyUnicode_InternFromString(name);
  Ref value(key == nullptr ? nullptr : PyObject_GetAttr(obj, key));
  if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    Ref type(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__"));
    PyErr_Format(PyExc_TypeError, "a scoring is a Scoring (and its rules ScoringRules), not %S",
                 type ? type.get() : Py_None);
  }
  return value;
}

bool text_of(PyObject* obj, std::string& out) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
  if (utf8 == nullptr) return false;
  out.assign(utf8, static_cast<std::size_t>(size));
  return true;
}

}  // namespace

// Reads a wind as 0 to 3 (east to north) from an int in that range or from a text such as `1z`,
// `E` or ` east `. `out` is written on success alone; otherwise an exception is set, a
// ScoringError unless reading the value itself failed.
bool wind_of(PyObject* value, const char* name, std::uint8_t& out) {
  // A bool is an int to Python, so it is turned away by name; otherwise True would pass for south.
  if (PyLong_Check(value) && !PyBool_Check(value)) {
    int overflow = 0;
    const long long wind = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (wind == -1 && PyErr_Occurred()) return false;
    if (!overflow && wind >= 0 && wind <= 3) {
      out = static_cast<std::uint8_t>(wind);
      return true;
    }
  } else if (PyUnicode_Check(value)) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (utf8 == nullptr) return false;
    std::string_view word(utf8, static_cast<std::size_t>(size));
    constexpr std::string_view blanks = " \t\n\r\f\v";
    word.remove_prefix(std::min(word.size(), word.find_first_not_of(blanks)));
    // For a blank word the line above has already removed everything; find_last_not_of then gives
    // npos, and npos + 1 wraps to 0, so nothing more is taken off. The empty word matches no name
    // and ends in the error below.
    word.remove_suffix(word.size() - std::min(word.size(), word.find_last_not_of(blanks) + 1));
    // Compares without regard to ASCII case. Only `word` is lowered, so the names in the table
    // must be written in lower case. The cast keeps bytes over 127 from reaching tolower as
    // negative values, which it does not allow.
    const auto same = [&](std::string_view known) {
      if (known.size() != word.size()) return false;
      for (std::size_t i = 0; i < known.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(word[i])) != known[i]) return false;
      return true;
    };
    static constexpr std::string_view names[4][3] = {
        {"1z", "e", "east"}, {"2z", "s", "south"}, {"3z", "w", "west"}, {"4z", "n", "north"}};
    for (std::uint8_t w = 0; w < 4; ++w)
      for (const auto& n : names[w])
        if (same(n)) {
          out = w;
          return true;
        }
  }
  PyErr_Format(scoring_error_type(), "%s must be 1z to 4z (east to north), got %R", name, value);
  return false;
}

// Compares with the two singletons instead of testing truth, so 1, 0 or None is refused and no
// `__bool__` of the caller's runs.
bool flag_of(PyObject* obj, const char* name, bool& out) {
  if (obj == Py_True || obj == Py_False) {
    out = obj == Py_True;
    return true;
  }
  PyErr_Format(PyExc_TypeError, "%s must be True or False, got %R", name, obj);
  return false;
}

// Reads an int within [lowest, highest], both ends included. A value of another kind gives
// TypeError and one out of range gives ScoringError; rules_of and pricing_new rely on that
// difference when they replace the range message with their own.
bool whole_of(PyObject* obj, const char* name, std::int64_t lowest, std::int64_t highest, std::int64_t& out) {
  if (!PyLong_Check(obj) || PyBool_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s must be a whole number, got %R", name, obj);
    return false;
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
  // The value -1 alone proves nothing: it may be a real -1, an error, or the mark of an overflow.
  // An int too big for 64 bits sets `overflow` without an exception, so 2**70 reaches the range
  // message below.
  if (value == -1 && PyErr_Occurred()) return false;
  if (overflow || value < lowest || value > highest) {
    PyErr_Format(scoring_error_type(), "%s must be from %lld to %lld, got %R", name, static_cast<long long>(lowest),
                 static_cast<long long>(highest), obj);
    return false;
  }
  out = value;
  return true;
}

namespace {

bool flag_attribute(PyObject* obj, const char* name, bool& out) {
  Ref value = attribute(obj, name);
  return value && flag_of(value.get(), name, out);
}

bool whole_attribute(PyObject* obj, const char* name, std::int64_t lowest, std::int64_t highest,
                     std::int64_t& out) {
  Ref value = attribute(obj, name);
  return value && whole_of(value.get(), name, lowest, highest, out);
}

}  // namespace

// Fills `out` from a rules object. With `players` given, that count is used and the object's own
// `players` attribute is not read; without it the attribute is read and must be 3 or 4. On failure
// `out` may be partly written, so the caller has to drop it.
bool rules_of(PyObject* rules, std::optional<std::uint8_t> players, sc::Rules& out) {
  std::int64_t pair_fu = 0;
  if (!flag_attribute(rules, "open_tanyao", out.open_tanyao) ||
      !flag_attribute(rules, "kazoe_yakuman", out.kazoe_yakuman) ||
      !whole_attribute(rules, "double_wind_pair_fu", 2, 4, pair_fu) ||
      !flag_attribute(rules, "kiriage_mangan", out.kiriage_mangan) ||
      !flag_attribute(rules, "double_yakuman", out.double_yakuman))
    return false;
  // The range check lets 2 to 4 through, so the 3 in the middle is refused here. What is left is 2
  // or 4, which fits the bool set below.
  if (pair_fu == 3) {
    PyErr_SetString(scoring_error_type(), "double_wind_pair_fu must be 2 or 4, got 3");
    return false;
  }
  out.double_wind_pair_4_fu = pair_fu == 4;
  Ref reds = attribute(rules, "red_fives");
  if (!reds) return false;
  const bool three = PySequence_Check(reds.get()) && !PyUnicode_Check(reds.get()) && PySequence_Size(reds.get()) == 3;
  // PySequence_Size may have raised for an object without a length. Such an object counts as a
  // wrong value, and the pending error would otherwise get in the way of the calls that follow.
  PyErr_Clear();
  // The good path returns from inside the loop, at the third count. Falling out of it, by the
  // break or because the value is no sequence of three, leads to the single red_fives message at
  // the end.
  for (Py_ssize_t s = 0; three && s < 3; ++s) {
    Ref item(PySequence_GetItem(reds.get(), s));
    if (!item) return false;
    std::int64_t n = 0;
    if (!PyLong_Check(item.get()) || PyBool_Check(item.get()) || !whole_of(item.get(), "red_fives", 0, 4, n)) {
      PyErr_Clear();
      break;
    }
    out.red_fives[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(n);
    if (s < 2) continue;
    if (players) {
      out.players = *players;
      return true;
    }
    Ref own = attribute(rules, "players");
    if (!own) return false;
    std::int64_t count = 0;
    if (!whole_of(own.get(), "players", 0, 255, count) || (count != 3 && count != 4)) {
      // Three ways lead here. A count such as 5 passed the 0 to 255 range with no error set, and
      // 300 left a range ScoringError: both get the player count message. A TypeError, as for a
      // text, is kept.
      if (!PyErr_Occurred() || PyErr_ExceptionMatches(scoring_error_type())) {
        PyErr_Clear();
        PyErr_Format(scoring_error_type(), "player count must be 3 or 4, got %R", own.get());
      }
      return false;
    }
    out.players = static_cast<std::uint8_t>(count);
    return true;
  }
  PyErr_Format(scoring_error_type(), "red_fives must be three counts from 0 to 4 (m, p, s), got %R", reds.get());
  return false;
}

// A tile text in the notation (red fives kept), or ScoringError naming `what`.
bool tiles_of(PyObject* obj, const char* what, ReadTiles& out) {
  // Only the counts of a text that was read whole reach `out`; a refused one leaves it as it was.
  // The text is checked for its kind first, so a wrong type gives TypeError and a bad notation
  // ScoringError.
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s must be tiles in the notation, got %R", what, obj);
    return false;
  }
  std::string text;
  if (!text_of(obj, text)) return false;
  const auto read = read_notation(text);
  if (!read) {
    PyErr_Format(scoring_error_type(), "%s must be tiles in the notation, got %R", what, obj);
    return false;
  }
  out = *read;
  return true;
}

namespace {

constexpr std::string_view kClosed = "closed:";

}  // namespace

// Reads one meld by counting its tiles and looking at their shape, so the order in which they are
// written does not matter. `closed:1111s` gives kind 18 as a closed kan, `1111s` the same kind as
// an open one, and `0555p` kind 13 with one red five.
bool meld_of(PyObject* obj, sc::Meld& out) {
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "a meld is written in the notation, got %R", obj);
    return false;
  }
  std::string text;
  if (!text_of(obj, text)) return false;
  const bool closed = text.starts_with(kClosed);
  const auto read = read_notation(closed ? std::string_view(text).substr(kClosed.size()) : std::string_view(text));
  // A text that could not be read leaves `kinds` at 0. Both shape tests then fail on their first
  // condition, before `run` looks into `read`.
  int tiles = 0, first = -1, kinds = 0;
  if (read)
    for (int k = 0; k < 34; ++k)
      if (const int c = read->counts[static_cast<std::size_t>(k)]; c != 0) {
        tiles += c;
        ++kinds;
        if (first < 0) first = k;
      }
  const bool same = kinds == 1 && (tiles == 3 || tiles == 4);
  // A run starts at a 1 to 7 of m, p or s. `789s` has first 24, and 24 % 9 is 6, the last start
  // allowed; `89m1p` also has three neighbouring indexes, but its start gives 7 and is refused.
  // Honours begin at 27 and make no run.
  const bool run = kinds == 3 && tiles == 3 && first < 27 && first % 9 <= 6 &&
                   read->counts[static_cast<std::size_t>(first + 1)] == 1 &&
                   read->counts[static_cast<std::size_t>(first + 2)] == 1;
  if (!read || !(same || run) || (closed && tiles != 4)) {
    PyErr_Format(scoring_error_type(),
                 "%R is not a meld; a meld is a run like 123m, three or four of a kind, or a closed kan "
                 "written closed:1111s",
                 obj);
    return false;
  }
  out.kind = static_cast<std::uint8_t>(first);
  out.type = run ? sc::MeldType::chi : tiles == 3 ? sc::MeldType::pon : closed ? sc::MeldType::closed_kan
                                                                            : sc::MeldType::open_kan;
  // An accepted meld lies in one suit, so at most one of the three numbers is not zero and the sum
  // is that suit's count.
  out.red = static_cast<std::uint8_t>(read->red[0] + read->red[1] + read->red[2]);
  return true;
}

// Appends the melds to `out` in the order given; a failure part way leaves the earlier ones there.
// A lone string is refused first, because it is a sequence too and would be taken apart into its
// characters.
bool melds_of(PyObject* melds, std::vector<sc::Meld>& out) {
  if (PyUnicode_Check(melds)) {
    PyErr_SetString(PyExc_TypeError, "melds are a list of melds, not one string");
    return false;
  }
  // Copying into a list lets a tuple or a generator serve as well, and the copy holds the
  // references that PyList_GetItem only lends.
  Ref items(PySequence_List(melds));
  if (!items) return false;
  const Py_ssize_t n = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    sc::Meld m;
    if (!meld_of(PyList_GetItem(items.get(), i), m)) return false;
    out.push_back(m);
  }
  return true;
}

namespace {

// Reads `scoring` (a Scoring) and `melds` into a request for `players` players.
bool request_of(PyObject* scoring, PyObject* melds, std::uint8_t players, sc::PricingRequest& out) {
  Ref rules = attribute(scoring, "rules");
  // Once one lookup fails the next is skipped, so no Python code runs with an exception pending.
  // Testing the last Ref of such a chain therefore covers the earlier ones too.
  Ref dora = rules ? attribute(scoring, "dora") : Ref();
  if (!dora) return false;
  std::int64_t honba = 0, sticks = 0;
  ReadTiles indicators;
  Ref seat = attribute(scoring, "seat_wind");
  Ref round = seat ? attribute(scoring, "round_wind") : Ref();
  if (!round) return false;
  // The tests run from left to right and stop at the first failure, so one exception is set, that
  // of the first bad value. `players` is passed on to rules_of, so the count given to Pricing wins
  // over the one in the rules.
  if (!wind_of(seat.get(), "seat_wind", out.seat_wind) || !wind_of(round.get(), "round_wind", out.round_wind) ||
      !tiles_of(dora.get(), "dora", indicators) || !rules_of(rules.get(), players, out.rules) ||
      !flag_attribute(scoring, "riichi", out.riichi) || !flag_attribute(scoring, "ura", out.ura) ||
      !whole_attribute(scoring, "honba", 0, 1000000, honba) ||
      !whole_attribute(scoring, "riichi_sticks", 0, 1000000, sticks) || !melds_of(melds, out.melds))
    return false;
  out.honba = static_cast<std::uint32_t>(honba);
  out.riichi_sticks = static_cast<std::uint32_t>(sticks);
  // A meld of more fives than the set holds plain ones holds the rest red, written so or not.
  for (sc::Meld& m : out.melds)
    if (m.type != sc::MeldType::chi && m.kind < 27 && m.kind % 9 == 4) {
      const int tiles = m.type == sc::MeldType::pon ? 3 : 4;
      // With one red five in the suit there are 3 plain ones, so a kan of fives must hold 4 - 3 =
      // 1 red, while a pon needs none. With two reds a pon holds at least 3 - 2 = 1. Taking the
      // maximum keeps a higher number that was written.
      const int plain = 4 - out.rules.red_fives[m.kind / 9];
      m.red = static_cast<std::uint8_t>(std::max<int>(m.red, tiles - plain));
    }
  // Turns the counts into a list in kind order, a kind once for each tile: `11z5m` gives 4, 27,
  // 27. Whether an indicator was written red is dropped.
  for (std::uint8_t k = 0; k < 34; ++k)
    for (std::uint8_t c = 0; c < indicators.counts[k]; ++c) out.dora_indicators.push_back(k);
  // Comes last because it judges the request as a whole, with the melds' red fives already
  // corrected and the indicators listed.
  if (const auto checked = sc::check(out); !checked) {
    raise_scoring_error(checked.error().message);
    return false;
  }
  return true;
}

// Reads the scoring once: a caller ranks hand after hand under one.
PyObject* pricing_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"scoring", "melds", "players"};
    PyObject* bound[3];
    if (!bind({"Pricing", names, 1}, args, kwargs, bound)) return nullptr;
    std::uint8_t players = 4;
    if (bound[2] != nullptr) {
      std::int64_t value = 0;
      if (!whole_of(bound[2], "players", 3, 4, value)) {
        // Only a range error is put into the player count wording; a TypeError from whole_of is
        // passed on as it is.
        if (PyErr_ExceptionMatches(scoring_error_type())) {
          PyErr_Clear();
          PyErr_Format(scoring_error_type(), "player count must be 3 or 4, got %R", bound[2]);
        }
        return nullptr;
      }
      players = static_cast<std::uint8_t>(value);
    }
    auto request = std::make_shared<sc::PricingRequest>();
    PyObject* melds = bound[1];
    Ref none(PyTuple_New(0));
    if (!none) return nullptr;
    // The request is complete before an object is allocated, so a refusal leaves no half-made
    // Pricing behind.
    if (!request_of(bound[0], melds == nullptr ? none.get() : melds, players, *request)) return nullptr;
    return allocate<PricingObject>(type, [&](PricingObject* obj) {
      // The field lies in memory that came from Python's allocator, where no constructor has run,
      // so it is built in place. Assigning to it would treat raw bytes as an old shared_ptr to
      // release.
      new (&obj->request) std::shared_ptr<const sc::PricingRequest>(std::move(request));
    });
  });
}

// Prices a list of completions with one pricer: begin() takes the resting hand and the visible
// tiles once, then worth() is asked for each entry in turn. The first bad entry or refusal ends
// the call, and the values found so far are dropped with the list.
PyObject* worths(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"entries", "start", "start_red", "visible", "visible_red"};
    PyObject* bound[5];
    if (!bind({"worths", names, 5}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, pricing_type(), "Pricing")) return nullptr;
    CountsBuffer start_buf, visible_buf;
    if (!to_counts(bound[1], "start", start_buf) || !to_counts(bound[3], "visible", visible_buf)) return nullptr;
    if (start_buf.size() != 34 || visible_buf.size() != 34) {
      PyErr_SetString(PyExc_ValueError, "start and visible must have 34 counts");
      return nullptr;
    }
    sc::Reds start_red{}, visible_red{};
    if (!reds_argument(bound[2], "start_red", start_red) || !reds_argument(bound[4], "visible_red", visible_red))
      return nullptr;
    Counts start{}, visible{};
    std::copy(start_buf.data, start_buf.data + 34, start.begin());
    std::copy(visible_buf.data, visible_buf.data + 34, visible.begin());
    // Made anew for each call and given no TotalsCache, unlike the pricer in CallPricer, so no
    // totals pass from one call to the next through that cache.
    sc::ScoredPricer pricer(*as_pricing(self)->request, start_red, visible_red);
    if (auto begun = pricer.begin(start, visible, std::nullopt); !begun) return raise_outlook_error(begun.error());
    Ref items(PySequence_List(bound[0]));
    if (!items) return nullptr;
    const Py_ssize_t n = PyList_Size(items.get());
    Ref out(PyList_New(n));
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* entry = PyList_GetItem(items.get(), i);
      if (!PyTuple_Check(entry) || PyTuple_Size(entry) != 2) {
        PyErr_SetString(PyExc_TypeError, "an entry is (counts, kind)");
        return nullptr;
      }
      CountsBuffer hand_buf;
      std::uint8_t kind = 0;
      if (!to_counts(PyTuple_GetItem(entry, 0), "an entry's hand", hand_buf) ||
          !to_u8(PyTuple_GetItem(entry, 1), "an entry's kind", kind))
        return nullptr;
      if (hand_buf.size() != 34 || kind >= 34) {
        PyErr_SetString(PyExc_ValueError, "an entry is 34 counts and a kind from 0 to 33");
        return nullptr;
      }
      Counts ready{};
      std::copy(hand_buf.data, hand_buf.data + 34, ready.begin());
      const auto worth = pricer.worth(ready, kind);
      if (!worth) return raise_outlook_error(worth.error());
      PyObject* value = PyFloat_FromDouble(*worth);
      // PyList_SetItem takes over the reference to `value`, even when it fails, so there is
      // nothing to release here. Slots not yet filled are null, which the list's deallocation
      // copes with on an early return.
      if (value == nullptr || PyList_SetItem(out.get(), i, value) < 0) return nullptr;
    }
    return out.release();
  });
}

// The pricing's own refusal of a hand, before any outlook is asked of it.
PyObject* check_hand(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"counts", "visible", "red", "seen_red"};
    PyObject* bound[4];
    if (!bind({"check", names, 2}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, pricing_type(), "Pricing")) return nullptr;
    CountsBuffer hand_buf, visible_buf;
    if (!to_counts(bound[0], "counts", hand_buf) || !to_counts(bound[1], "visible", visible_buf)) return nullptr;
    if (hand_buf.size() != 34 || visible_buf.size() != 34) {
      PyErr_SetString(PyExc_ValueError, "counts and visible must have 34 counts");
      return nullptr;
    }
    sc::Reds red{}, seen_red{};
    if (!reds_argument(bound[2], "red", red) || !reds_argument(bound[3], "seen_red", seen_red)) return nullptr;
    Counts hand{}, visible{};
    std::copy(hand_buf.data, hand_buf.data + 34, hand.begin());
    std::copy(visible_buf.data, visible_buf.data + 34, visible.begin());
    // The pricer serves for this one question and is dropped. begin() is not called, as no
    // completion is priced here.
    sc::ScoredPricer pricer(*as_pricing(self)->request, red, seen_red);
    if (auto checked = pricer.check(hand, visible); !checked) return raise_outlook_error(checked.error());
    Py_RETURN_NONE;
  });
}

PyMethodDef methods[] = {
    {"check", fast(check_hand), METH_FASTCALL | METH_KEYWORDS,
     MORVEL_SIGNATURE_DOC("check", "($self, counts, visible, red=None, seen_red=None)",
                          "Raises ScoringError where this pricing refuses the hand `counts` (13 or 14\n"
                          "tiles less three per meld, `red` red fives of m, p, s among them) with\n"
                          "`visible` seen (`seen_red` beside the melds'), as an outlook or a ranking\n"
                          "of it would before any work; None otherwise.")},
    {"worths", fast(worths), METH_FASTCALL | METH_KEYWORDS,
     MORVEL_SIGNATURE_DOC("worths", "($self, entries, start, start_red, visible, visible_red)",
                          "The expected points of each completion (ready counts, kind) won by self-draw,\n"
                          "for the resting hand `start` holding `start_red` red fives (m, p, s), with\n"
                          "`visible` seen (the melds' tiles and the indicators among them) holding\n"
                          "`visible_red` beside the melds'. 0.0 for a completion without a yaku.")},
    {nullptr, nullptr, 0, nullptr},
};

constexpr char kDoc[] = MORVEL_SIGNATURE_DOC(
    "Pricing", "(scoring, melds=(), players=4)",
    "A `Scoring` and the hand's melds (each in the notation, a closed kan written\n"
    "closed:1111s) read once into the native pricing request, for `players` players;\n"
    "ScoringError (a ValueError) or TypeError for what it cannot price by.");

}  // namespace

PyTypeObject* pricing_type() {
  // The static keeps the one type between calls, so the type the module exports is the one that
  // check_receiver and pricing_argument test against.
  static PyObject* type = nullptr;
  return heap_type<PricingObject>(type, {"morvel_analysis._outlook.Pricing", kDoc, pricing_new, methods});
}

// An argument left out (null) and None both mean unpriced and clear `out`. Otherwise `out` shares
// the object's request, so it stays valid without a reference to the Python object.
bool pricing_argument(PyObject* obj, std::shared_ptr<const sc::PricingRequest>& out) {
  if (obj == nullptr || obj == Py_None) {
    out.reset();
    return true;
  }
  PyTypeObject* type = pricing_type();
  if (type == nullptr) return false;
  if (!PyObject_TypeCheck(obj, type)) {
    PyErr_Format(PyExc_TypeError, "pricing must be a Pricing or None, got %R", obj);
    return false;
  }
  out = as_pricing(obj)->request;
  return true;
}

// Zeroes `out` first, so an argument left out or None means no red fives. (0, 1, 0) is one red
// five of p. A value that is no tuple of three gives TypeError, a count outside 0 to 4
// ScoringError.
bool reds_argument(PyObject* obj, const char* name, sc::Reds& out) {
  out = {};
  if (obj == nullptr || obj == Py_None) return true;
  if (!PyTuple_Check(obj) || PyTuple_Size(obj) != 3) {
    PyErr_Format(PyExc_TypeError, "%s must be a tuple of three counts (m, p, s)", name);
    return false;
  }
  for (Py_ssize_t s = 0; s < 3; ++s) {
    std::int64_t n = 0;
    if (!whole_of(PyTuple_GetItem(obj, s), name, 0, 4, n)) return false;
    out[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(n);
  }
  return true;
}

PyObject* raise_outlook_error(const Status& error) {
  if (error.code == Code::scoring) {
    raise_scoring_error(error.message);
    return nullptr;
  }
  return raise_solver_error(error);
}

// `bound` points at four neighbouring slots in the order pricing, red, seen_red, price, so the
// caller's list of names has to keep them together in that order. `price` is stored as a borrowed
// pointer and is valid as long as the caller's arguments are.
bool pricing_arguments(PyObject* const* bound, PricingArguments& out) {
  if (!pricing_argument(bound[0], out.request) || !reds_argument(bound[1], "red", out.red) ||
      !reds_argument(bound[2], "seen_red", out.seen_red))
    return false;
  out.price = bound[3] == Py_None ? nullptr : bound[3];
  if (out.price != nullptr && !PyCallable_Check(out.price)) {
    PyErr_SetString(PyExc_TypeError, "price must be a callable or None");
    return false;
  }
  if (out.price != nullptr && out.request) {
    PyErr_SetString(PyExc_ValueError, "give a price or a pricing, not both");
    return false;
  }
  return true;
}

// At most one of the two pricers is built, as pricing_arguments refuses a request together with a
// callable. `pricer_` points into this object's own storage, so the object must stay where it was
// made for as long as the pointer is used.
CallPricer::CallPricer(const PricingArguments& a, Unlocked& unlocked, scoring::TotalsCache& totals) {
  if (a.request) pricer_ = &scored_.emplace(*a.request, a.red, a.seen_red, &totals);
  if (a.price != nullptr) pricer_ = &called_.emplace(a.price, unlocked);
}

CallablePricer::CallablePricer(PyObject* price, Unlocked& unlocked) : price_(price), unlocked_(unlocked) {}

// Asks the caller's function for the worth of one completion. The ranking runs without the
// interpreter lock, so the lock is taken back around the whole exchange, including the release of
// `hand` and `reply` at the end of the lambda.
Outcome<double> CallablePricer::worth(const Counts& ready, std::uint8_t kind) {
  // After one failure Python is not called again: its exception is still pending, and another call
  // would run on top of it.
  if (raised_) return Unexpected(interruption());
  const auto worth = unlocked_.locked([&]() -> std::optional<double> {
    Ref hand(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(ready.data()), 34));
    Ref reply(hand ? PyObject_CallFunction(price_, "On", hand.get(), static_cast<Py_ssize_t>(kind)) : nullptr);
    if (!reply) return std::nullopt;
    const double value = PyFloat_AsDouble(reply.get());
    // -1.0 is also a worth the function may really return, so it counts as a failure only with an
    // exception set.
    if (value == -1.0 && PyErr_Occurred()) return std::nullopt;
    return value;
  });
  if (!worth) {
    // Only the flag and the interruption travel through the ranking. The exception itself stays
    // set in the interpreter, and the caller that sees raised() returns null to let it through.
    raised_ = true;
    return Unexpected(interruption());
  }
  return *worth;
}

}  // namespace morvel::py
