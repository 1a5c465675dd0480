// Type objects of the companion extension, each created on first use and kept for the process,
// and what their methods share.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/binding.hpp"
#include "binding/unlocked.hpp"
#include "companion/notation.hpp"
#include "outlook/changes.hpp"
#include "outlook/points.hpp"
#include "outlook/ranking.hpp"
#include "scoring/pricing.hpp"
#include "shanten/kernel.hpp"

namespace morvel::py {

PyTypeObject* tables_type();
PyTypeObject* solver_type();
PyTypeObject* discard_ranker_type();
PyTypeObject* many_hands_type();
PyTypeObject* pricing_type();
PyTypeObject* cancel_type();

// Cancelled, the exception of a call its Cancel token stopped; nullptr with the error set if it
// cannot be made.
PyObject* cancelled_type();
PyObject* raise_cancelled();
// A call's `cancel`: the flag of a Cancel token, or none for None or an absent argument;
// TypeError for anything else.
bool cancel_argument(PyObject* obj, const std::atomic<bool>*& out);

// score(hand, win, melds, closed_kans, tsumo, riichi, double_riichi, ippatsu, last_tile,
// after_kan, robbing_kan, first_draw, seat_wind, round_wind, dora, ura, honba, riichi_sticks,
// rules): the core's scorer on a hand in the notation (METH_FASTCALL).
PyObject* score_hand(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
// The classes `score_hand` makes its results of (Score, Payments), given once by the package.
PyObject* score_classes(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

// The classes `DiscardRanker.discards` makes its results of (Discard, Outlook), given once by
// the package.
PyObject* discard_classes(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
// Both functions' work: the two classes of `args` into `first` and `second`, whose old ones go;
// false with TypeError `usage` (and nothing changed) unless `args` is two types.
bool set_classes(PyObject* const* args, Py_ssize_t nargs, const char* usage, PyObject*& first, PyObject*& second);

// ScoringError, the ValueError of a hand or situation the scorer refuses; nullptr with the
// error set if it cannot be made.
PyObject* scoring_error_type();
void raise_scoring_error(const std::string& message);
// A core refusal as Python sees it: ScoringError for the scorer's, else as the solver's.
PyObject* raise_outlook_error(const Status& error);

// Strict readings of Python values, false with the error set: a flag is True or False
// (TypeError otherwise); a whole number outside [lowest, highest] is ScoringError.
bool flag_of(PyObject* obj, const char* name, bool& out);
bool whole_of(PyObject* obj, const char* name, std::int64_t lowest, std::int64_t highest, std::int64_t& out);
// A wind as 1z to 4z, e, s, w, n or their names, or 0 to 3; ScoringError naming `name` else.
bool wind_of(PyObject* value, const char* name, std::uint8_t& out);
// A ScoringRules, for `players` players when given, else for its own count.
bool rules_of(PyObject* rules, std::optional<std::uint8_t> players, scoring::Rules& out);
// Tiles in the notation, red fives kept; ScoringError naming `what` for other text.
bool tiles_of(PyObject* obj, const char* what, ReadTiles& out);
// A meld in the notation (a closed kan written closed:1111s), or a list of them.
bool meld_of(PyObject* obj, scoring::Meld& out);
bool melds_of(PyObject* melds, std::vector<scoring::Meld>& out);

// A call's hand changes: its `tegawari`, `shanten_down`, `extra` and `closed` arguments, bound
// in that order (absent ones as their defaults; `closed` None for no melds); false with the
// error set. The core refuses an `extra` out of range, so any whole number passes here.
bool changes_arguments(PyObject* const* bound, std::uint8_t num_melds, Changes& out);

// A `threads` argument: a whole number of at least 1 (ValueError below, TypeError for another
// type).
bool threads_of(PyObject* obj, std::size_t& out);

// A ranking's `order`: None (kind order), 'win' or 'points'; ValueError for anything else.
bool order_argument(PyObject* obj, std::optional<Order>& out);
// The points curves (expected, win chance, mean) as lists of floats, or packed doubles.
bool points_items(const PointsCurves& points, bool packed, Ref (&out)[3]);

// The request of a `Pricing` (none for None); TypeError for anything else.
bool pricing_argument(PyObject* obj, std::shared_ptr<const scoring::PricingRequest>& out);
// Red fives of m, p and s as a tuple of three counts (none for None or an absent argument).
bool reds_argument(PyObject* obj, const char* name, scoring::Reds& out);

// Prices each completion by a Python callable `price(ready_counts_bytes, kind)`, called on
// the calling thread with the lock taken back; once it raises, the call is abandoned and
// `raised()` says its exception is set. A worth of 0 is a win worth nothing.
class CallablePricer final : public Pricer {
 public:
  CallablePricer(PyObject* price, Unlocked& unlocked);
  bool zero_is_no_win() const override { return false; }
  Outcome<void> check(const Counts&, const Counts&) override { return {}; }
  Outcome<void> begin(const Counts&, const Counts&, std::optional<std::uint8_t>) override { return {}; }
  Outcome<double> worth(const Counts& ready, std::uint8_t kind) override;
  bool raised() const { return raised_; }

 private:
  PyObject* price_;
  Unlocked& unlocked_;
  bool raised_ = false;
};

// A call's pricing: its `pricing`, `red`, `seen_red` and `price` arguments, bound in that
// order (a Pricing with the red fives, or a callable, or neither); false with the error set.
struct PricingArguments {
  std::shared_ptr<const scoring::PricingRequest> request;
  scoring::Reds red{}, seen_red{};
  PyObject* price = nullptr;
  bool priced() const { return request || price != nullptr; }
};
bool pricing_arguments(PyObject* const* bound, PricingArguments& out);

// The pricer a call's arguments ask for, made on the call's thread (nullptr for none).
class CallPricer {
 public:
  CallPricer(const PricingArguments& arguments, Unlocked& unlocked, scoring::TotalsCache& totals);
  Pricer* get() { return pricer_; }
  // Whether the callable raised, its exception set.
  bool raised() const { return called_ && called_->raised(); }

 private:
  std::optional<scoring::ScoredPricer> scored_;
  std::optional<CallablePricer> called_;
  Pricer* pricer_ = nullptr;
};

// The kernel a constructor's `payload` gives: a `Tables`' own, shared, or one parsed from
// `bytes`. nullptr with the error set (TypeError for anything else, as for a payload that
// must be bytes).
std::shared_ptr<const Kernel> payload_kernel(const char* type_name, PyObject* args, PyObject* kwargs);

}  // namespace morvel::py
