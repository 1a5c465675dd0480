// Fuzzes the outlook solver's solve, pricing_entries and points_curve with one Solver kept
// across inputs, so that its caches fill and trim as in a long-lived process.
//
// Input layout (read from the front; missing bytes read as zero):
//   flags    bit 0 raw counts, 1 raw melds, 2 raw visible, 3 raw max_draws, 4 raw player count,
//            5 a free worth count (else exactly as many worths as pricing entries),
//            6 one worth for every entry
//   melds    a raw byte, else a byte % 5
//   counts   raw: a byte % 41 entries of raw bytes; else 13 - 3 min(melds, 4) tiles, bytes % 34
//   visible  raw: as counts; else a byte % 24 tiles, bytes % 34
//   max_draws  a raw int64, else a byte % 7 (also the depth of pricing_entries)
//   players  a raw byte, else 3 + byte % 2
//   beam     a byte % 3: 0 none, 1 a byte % 5, 2 a raw uint32
//   worths   (free count: a byte % 65) values, each a byte: below 240 one of kEdgeWorths, else 8 raw bytes
#include <algorithm>
#include <cmath>
#include <limits>

#include "checks.hpp"
#include "outlook/solver.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

morvel::Solver& solver() {
  static morvel::Solver s(fuzz::real_kernel());
  return s;
}

constexpr double kEdgeWorths[] = {0.0, 1.0, -1.0, 0.5, 8000.0, -0.0, 1e300, -1e300,
                               std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};

Bytes raw_counts(fuzz::Reader& in) { return in.bytes(in.u8() % 41); }

Bytes hand_of(fuzz::Reader& in, std::size_t tiles) {
  Bytes c(morvel::kKinds);
  for (std::size_t t = 0; t < tiles; ++t) ++c[in.u8() % morvel::kKinds];
  return c;
}

double decode_worth(fuzz::Reader& in) {
  const std::uint8_t b = in.u8();
  return b < 240 ? kEdgeWorths[b % std::size(kEdgeWorths)] : in.raw<double>();
}

// Every message a request may be refused with; '#' is a number. Worth-count messages belong
// to points_curve only.
bool known_refusal(const morvel::Status& e, bool worth_messages) {
  if (e.code == morvel::Code::fault) fuzz::fail("internal fault: " + e.message);  // no request may reach one
  return fuzz::matches_any(e.message, {"counts must have 34 entries, got #",
                                       "max draws must not be negative, got #",
                                       "beam must be at least one, got 0",
                                       "player count must be 3 or 4, got #",
                                       "kind # has more copies visible and held than exist",
                                       "only # tiles are unseen, fewer than the # draws asked for",
                                       "melds must be zero to four, got #",
                                       "a hand with # melds cannot have # concealed tiles",
                                       "counts beyond the four-copy radix belong to the pure path",
                                       "probe counts must not exceed four copies of a kind"}) ||
         // The generated tables price every block, so the table-gap message never qualifies.
         (worth_messages && (e.message == "fewer worths than the graph's pricing entries" ||
                             e.message == "more worths than the graph's pricing entries"));
}

// The refusal of the checks that come before any graph work, in their order.
std::optional<std::string> early_refusal(const Bytes& counts, const Bytes* visible, std::int64_t max_draws,
                                         morvel::Beam beam, const std::uint8_t* players) {
  const auto length = [](const Bytes& v) { return "counts must have 34 entries, got " + std::to_string(v.size()); };
  if (counts.size() != morvel::kKinds) return length(counts);
  if (visible && visible->size() != morvel::kKinds) return length(*visible);
  if (max_draws < 0) return "max draws must not be negative, got " + std::to_string(max_draws);
  if (beam && *beam == 0) return "beam must be at least one, got 0";
  if (players && *players != 3 && *players != 4) return "player count must be 3 or 4, got " + std::to_string(*players);
  return std::nullopt;
}

void check_refusal(const morvel::Status& e, const std::optional<std::string>& early, bool worth_messages,
                   const char* call) {
  if (!known_refusal(e, worth_messages)) fuzz::fail(std::string(call) + ": unknown message \"" + e.message + "\"");
  if (early && e.message != *early) fuzz::fail(std::string(call) + ": \"" + e.message + "\" before \"" + *early + "\"");
}

// A probability curve over 0..max_draws draws: in [0, 1] and never decreasing (a few ulps of
// slack for rounding).
void check_curve(const std::vector<double>& v, std::int64_t max_draws, const char* what) {
  constexpr double eps = 1e-12;
  if (v.size() != static_cast<std::size_t>(max_draws) + 1) fuzz::fail(std::string(what) + ": wrong length");
  for (std::size_t s = 0; s < v.size(); ++s) {
    if (!(v[s] >= 0.0 && v[s] <= 1.0 + eps)) fuzz::fail(std::string(what) + ": value outside [0, 1]");
    if (s > 0 && v[s] < v[s - 1] - eps) fuzz::fail(std::string(what) + ": decreases");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  solver();  // fail at start-up, not on the first input, when the payload is missing
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in({data, size});
  const std::uint8_t flags = in.u8();
  const auto melds = static_cast<std::uint8_t>(flags & 2 ? in.u8() : in.u8() % 5);
  const Bytes counts = flags & 1 ? raw_counts(in) : hand_of(in, 13 - 3 * std::size_t{std::min<std::uint8_t>(melds, 4)});
  const Bytes visible = flags & 4 ? raw_counts(in) : hand_of(in, in.u8() % 24);
  std::int64_t max_draws = flags & 8 ? in.raw<std::int64_t>() : in.u8() % 7;
  const auto players = static_cast<std::uint8_t>(flags & 16 ? in.u8() : 3 + in.u8() % 2);
  const int beam_form = in.u8() % 3;
  const morvel::Beam beam = beam_form == 0   ? morvel::Beam{}
                            : beam_form == 1 ? morvel::Beam{static_cast<std::uint32_t>(in.u8() % 5)}
                                             : morvel::Beam{in.raw<std::uint32_t>()};

  // A graph stops at the start hand's shanten, so only a far hand with a deep limit is dear:
  // under the sanitizers a far hand takes about 0.1 s at depth 2 without a beam and over 1 s
  // at depth 3 with a beam of 2, against well under 1 ms at depth 1. Such requests get a
  // small limit; every other value, however large or negative, goes through as decoded.
  morvel::Solver& sv = solver();
  if (counts.size() == morvel::kKinds && max_draws > 0) {
    morvel::Counts hand;
    std::copy(counts.begin(), counts.end(), hand.begin());
    const std::int64_t affordable = beam && *beam <= 2 ? 2 : 1;
    const auto s = sv.kernel().shanten_counts(hand, melds);
    const std::int64_t reach = std::min<std::int64_t>(max_draws, UINT32_MAX);  // deepest graph asked for
    if (s && std::min(*s, reach) > affordable) max_draws = affordable;
  }

  const auto solved = sv.solve(counts, melds, max_draws, visible, players, beam);
  if (!solved) {
    check_refusal(solved.error(), early_refusal(counts, &visible, max_draws, beam, &players), false, "solve");
  } else {
    const auto& [ready, win] = *solved;
    check_curve(ready, max_draws, "ready curve");
    check_curve(win, max_draws, "win curve");
    fuzz::require(win[0] == 0.0, "win curve: entry 0 is not 0.0");
    for (std::size_t s = 0; s < ready.size(); ++s)
      fuzz::require(ready[s] >= win[s] - 1e-12, "ready curve below the win curve");
  }

  const auto entries = sv.pricing_entries(counts, melds, max_draws, players, beam);
  if (!entries) {
    check_refusal(entries.error(), early_refusal(counts, nullptr, max_draws, beam, nullptr), false, "pricing_entries");
  } else {
    for (const morvel::PricingEntry& e : *entries) {
      // Each entry is a ready hand of the graph and a kind in play whose draw completes it.
      fuzz::require(e.kind < morvel::kKinds && e.counts[e.kind] < 4, "pricing entry: kind not drawable");
      fuzz::require(players != 3 || e.kind == 0 || e.kind > 7, "pricing entry: kind out of play");
      morvel::Counts won = e.counts;
      ++won[e.kind];
      fuzz::require(sv.kernel().shanten_counts(e.counts, melds) == 0, "pricing entry: hand not ready");
      fuzz::require(sv.kernel().shanten_counts(won, melds) == -1, "pricing entry: draw does not complete it");
    }
  }

  const std::size_t worth_count = flags & 32 || !entries ? in.u8() % 65 : entries->size();
  std::vector<double> worths(worth_count);
  const double single = decode_worth(in);
  for (double& w : worths) w = flags & 64 ? single : decode_worth(in);

  const auto points = sv.points_curve(counts, melds, max_draws, visible, worths, players, beam);
  if (!points) {
    const std::string& m = points.error().message;
    check_refusal(points.error(), early_refusal(counts, &visible, max_draws, beam, &players), true, "points_curve");
    // Same checks in the same order as solve, then the worth count against the same graph.
    if (!solved) {
      fuzz::require(m == solved.error().message, "points_curve and solve refuse differently");
    } else if (m == "fewer worths than the graph's pricing entries") {
      fuzz::require(entries && worths.size() < entries->size(), "points_curve: wrong 'fewer worths'");
    } else {
      fuzz::require(m == "more worths than the graph's pricing entries", "points_curve refuses what solve accepts");
      fuzz::require(entries && worths.size() > entries->size(), "points_curve: wrong 'more worths'");
    }
    return 0;
  }
  fuzz::require(solved.has_value(), "points_curve accepts what solve refuses");
  fuzz::require(entries && entries->size() == worths.size(), "points_curve accepts a worth count pricing_entries does not give");
  fuzz::require(points->size() == static_cast<std::size_t>(max_draws) + 1, "points curve: wrong length");
  fuzz::require((*points)[0] == 0.0, "points curve: entry 0 is not 0.0");
  // A mean worth of the wins: 0.0 where no win is possible, else between the least and the
  // largest worth. Checked only where no product can overflow or go subnormal (which loses
  // relative precision).
  const auto [lo, hi] = std::minmax_element(worths.begin(), worths.end());
  const bool bounded = std::all_of(worths.begin(), worths.end(), [](double w) {
    return w == 0.0 || (std::fabs(w) >= 1e-200 && std::fabs(w) <= 1e200);
  });
  const double slack = worths.empty() ? 0.0 : 1e-9 * std::max(std::fabs(*lo), std::fabs(*hi));
  for (std::size_t s = 0; s < points->size(); ++s) {
    const double p = (*points)[s];
    if (solved->second[s] == 0.0) fuzz::require(p == 0.0, "points curve: a worth where no win is possible");
    if (bounded && p != 0.0 && (worths.empty() || p < *lo - slack || p > *hi + slack))
      fuzz::fail("points curve: " + fuzz::text(p) + " outside [" + fuzz::text(*lo) + ", " + fuzz::text(*hi) + "]");
  }
  return 0;
}
