/*
 * Checks hand keys, the solver, the ranker and the many-hands runner, mostly by getting one answer
 * in two ways and asking for exact equality, floating-point curves included. The slow way is
 * usually a single call on a new solver; the other uses a cache, a beam, a pricer, a batch or
 * several threads. Counters such as `graphs_built` and `cached_expansions` show whether work was
 * reused, which the answers alone could not. The solver tests take their tables from one payload
 * file, named by an environment variable and read once per process. Hands are written as text or
 * dealt from fixed seeds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "companion/many.hpp"
#include "outlook/changes.hpp"
#include "outlook/curves.hpp"
#include "outlook/ranking.hpp"
#include "outlook/solver.hpp"
#include "outlook/team.hpp"

namespace {

using morvel::Counts;
using morvel::Kernel;
using morvel::Solver;

// An unset variable and a file that cannot be opened both end as an empty vector, since a stream
// that failed to open yields no characters. The fixture's `SetUp` turns that one case into a
// failure, so nothing here needs to report it.
std::vector<std::uint8_t> read_payload() {
  const char* path = std::getenv("MORVEL_PAYLOAD");
  if (path == nullptr) return {};
  std::ifstream in(path, std::ios::binary);
  // `istreambuf_iterator` hands over raw bytes, where `istream_iterator<char>` would skip
  // whitespace and so drop bytes of a binary payload.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The static local reads the file at the first call and keeps the bytes for the whole process. The
// reference is const because all tests share them; a test that wants altered tables copies the
// vector first.
const std::vector<std::uint8_t>& payload() {
  static const std::vector<std::uint8_t> bytes = read_payload();
  return bytes;
}

// Throws instead of asserting, because GoogleTest's fatal assertions only work in functions that
// return void. An exception thrown from a test body is reported as that test's failure, with the
// refusal's own message in it.
Kernel kernel_from(const std::vector<std::uint8_t>& bytes) {
  auto k = Kernel::from_payload(bytes);
  if (!k) throw std::runtime_error("payload refused: " + k.error().message);
  return std::move(*k);
}

// The kernel is built once, at the first call, so that call has to come after `SetUp` has seen a
// payload. Every call returns a new `Solver`, whose counters and caches start from nothing; tests
// that expect exact counts depend on that.
Solver fresh_solver() {
  static const Kernel kernel = kernel_from(payload());
  return Solver(kernel);
}

// Digits then a suit letter: m, p, s, z.
Counts hand(const std::string& text) {
  // Digits wait until a letter gives them their suit: "13m46p" raises kinds 0 and 2, then 9 + 3 =
  // 12 and 9 + 5 = 14. A suit may come up more than once in a text, as its tiles are simply added.
  // Digits with no letter after them are dropped.
  Counts c{};
  std::string digits;
  for (const char ch : text) {
    if (ch >= '0' && ch <= '9') {
      digits += ch;
      continue;
    }
    const int base = ch == 'm' ? 0 : ch == 'p' ? 9 : ch == 's' ? 18 : 27;
    for (const char d : digits) {
      const int kind = base + (d - '1');
      // A '0' would give the kind before the suit's first, so "0p" would count as 9m, and "8z"
      // would give 27 + 7 = 34, one past the end of the array. Both throw, so a mistyped hand
      // stops the test instead of quietly testing another hand.
      if (d == '0' || kind >= 34 || (base < 27 && kind >= base + 9)) throw std::invalid_argument(text);
      ++c[static_cast<std::size_t>(kind)];
    }
    digits.clear();
  }
  return c;
}

// Distinct 13-tile hands dealt from shuffled walls, in a fixed order.
std::vector<Counts> distinct_hands(std::size_t n) {
  // The standard fixes this engine's output for a given seed, and the index below is taken with a
  // plain modulo instead of a library distribution, so the same hands come out with any standard
  // library.
  std::mt19937_64 rng(20261218);
  std::set<Counts> seen;
  std::vector<Counts> out;
  std::vector<std::uint8_t> wall(136);
  // Four tiles to a kind: tiles 0 to 3 are kind 0, and tiles 132 to 135 are kind 33.
  for (std::size_t t = 0; t < wall.size(); ++t) wall[t] = static_cast<std::uint8_t>(t / 4);
  while (out.size() < n) {
    // A shuffle that stops after 13 places, since only those are dealt. The wall is not put back
    // in order between hands: each round swaps on from the last arrangement, which still holds the
    // same 136 tiles.
    for (std::size_t i = 0; i < 13; ++i) {
      const std::size_t j = i + static_cast<std::size_t>(rng() % (wall.size() - i));
      std::swap(wall[i], wall[j]);
    }
    Counts c{};
    for (std::size_t i = 0; i < 13; ++i) ++c[wall[i]];
    // A hand dealt twice is skipped. The cache tests count one new entry for each hand, and a
    // repeat would be a hit and leave their totals short.
    if (seen.insert(c).second) out.push_back(c);
  }
  return out;
}

// A fatal failure in `SetUp` keeps the test body from running, so the bodies can use the payload
// without checking it again.
class SolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (payload().empty()) GTEST_FAIL() << "MORVEL_PAYLOAD must name a generated payload";
  }
};

// A key moved by one tile is the key of the hand moved by that tile, every count and kind.
TEST(HandKeys, OneTileMoreOrLessIsTheKeyOfThatHand) {
  std::mt19937_64 rng(20261220);
  for (int round = 0; round < 2000; ++round) {
    Counts c{};
    // Counts from 0 to 4 in each kind, with no care for the total: the keys are tested on far more
    // tiles than a hand holds, and the limits 0 and 4 come up often.
    for (auto& x : c) x = static_cast<std::uint8_t>(rng() % 5);
    const morvel::HandKey key = *morvel::hand_key(c);
    ASSERT_EQ(morvel::counts_of(key), c);
    for (std::uint8_t k = 0; k < 34; ++k) {
      Counts moved = c;
      if (c[k] < 4) {
        ++moved[k];
        ASSERT_EQ(morvel::key_with(key, k), *morvel::hand_key(moved)) << int{k};
        // Put back before the next case, which must also start from `c`; otherwise the hand one
        // tile less would be compared with `c` itself.
        --moved[k];
      }
      if (c[k] > 0) {
        --moved[k];
        ASSERT_EQ(morvel::key_without(key, k), *morvel::hand_key(moved)) << int{k};
      }
    }
  }
}
// The bound is 25000 entries, so the loop fills the cache exactly and the last of the distinct
// hands is the first to go over it. Expansions are asked for without landings, which is enough to
// fill entries.
TEST_F(SolverTest, The25001stExpansionTrimsTheOldest3125) {
  Solver solver = fresh_solver();
  const auto hands = distinct_hands(morvel::Expander::kExpansionBound + 1);
  for (std::size_t i = 0; i < morvel::Expander::kExpansionBound; ++i)
    ASSERT_TRUE(solver.expander().expand(hands[i], 0, 4, std::nullopt, false));
  EXPECT_EQ(solver.expander().cached_expansions(), 25000u);
  // A hit on the oldest entry leaves it the oldest.
  ASSERT_TRUE(solver.expander().expand(hands[0], 0, 4, std::nullopt, false));
  // The count of builds has not moved, so the repeated request for the first hand was answered
  // from the cache.
  EXPECT_EQ(solver.expander().expansions_built(), 25000u);

  ASSERT_TRUE(solver.expander().expand(hands.back(), 0, 4, std::nullopt, false));
  // The 25001st entry drops 25000 / 8 = 3125 old ones and is then added itself: 25000 - 3125 + 1 =
  // 21876.
  EXPECT_EQ(solver.expander().cached_expansions(), 21876u);
  const std::uint64_t built = solver.expander().expansions_built();
  // Entries 0 to 3124 went, so 3125 is the oldest one left, and the two requests here test both
  // sides of the cut. That hand 0 is gone, though it was asked for again just before the trim,
  // shows that age goes by insertion and not by last use.
  ASSERT_TRUE(solver.expander().expand(hands[3125], 0, 4, std::nullopt, false));  // kept: a hit
  EXPECT_EQ(solver.expander().expansions_built(), built);
  ASSERT_TRUE(solver.expander().expand(hands[0], 0, 4, std::nullopt, false));     // trimmed: built again
  EXPECT_EQ(solver.expander().expansions_built(), built + 1);
}

// The acceptance cache follows the same rule with twice the bound: the 50001st entry drops 50000 /
// 8 = 6250, leaving 50000 - 6250 + 1 = 43751. Only the number of entries is checked here, not the
// acceptances themselves.
TEST_F(SolverTest, The50001stAcceptanceTrimsTheOldest6250) {
  Solver solver = fresh_solver();
  const auto hands = distinct_hands(morvel::Expander::kAcceptanceBound + 1);
  for (const Counts& h : hands) ASSERT_TRUE(solver.expander().acceptance(h, 0, 4, 3));
  EXPECT_EQ(solver.expander().cached_acceptances(), 43751u);
}

// One hand under three keys: no beam, a beam of 5, and no beam but not to be expanded further. The
// last has no landings, yet its wins and shanten must agree with the full record, as those depend
// on the hand alone.
TEST_F(SolverTest, ExpansionsAreKeyedByBeamAndDepthLimit) {
  Solver solver = fresh_solver();
  const Counts h = hand("13m46p79s1234567z");
  const auto a = solver.expander().expand(h, 0, 4, std::nullopt, true);
  const auto b = solver.expander().expand(h, 0, 4, 5u, true);
  const auto c = solver.expander().expand(h, 0, 4, std::nullopt, false);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(solver.expander().cached_expansions(), 3u);
  // Both sides are shared pointers, so this compares addresses: the second request must return the
  // very record of the first, not an equal copy.
  EXPECT_EQ(*solver.expander().expand(h, 0, 4, std::nullopt, true), *a);  // the same shared record
  EXPECT_TRUE((*c)->landings.empty());
  EXPECT_EQ((*c)->wins, (*a)->wins);
  EXPECT_EQ((*c)->shanten, (*a)->shanten);
}

// `*g1` and `*g2` are shared pointers, so equality here and below means one and the same graph
// object. A test for equal contents would pass even if the graph had been built twice.
TEST_F(SolverTest, TheSameRequestReturnsTheSameGraph) {
  Solver solver = fresh_solver();
  const Counts h = hand("123m456p78s11z357p");
  const auto g1 = solver.graph(h, 0, 4, 6, std::nullopt);
  const auto g2 = solver.graph(h, 0, 4, 6, std::nullopt);
  ASSERT_TRUE(g1 && g2);
  EXPECT_EQ(*g1, *g2);
  EXPECT_EQ(solver.graphs_built(), 1u);
  // A ready hand: its graph is the start hand alone whatever the limit, while the beam is part
  // of every expansion's key.
  ASSERT_EQ((*g1)->size(), 1u);
  // The hand is ready, so it has shanten 0 and a limit of 0 already covers all there is to build.
  // The limits 0 and 6 therefore come to the same key, while the beam of 1 makes a second one.
  const auto shallow = solver.graph(h, 0, 4, 0, std::nullopt);
  const auto narrow = solver.graph(h, 0, 4, 6, 1u);
  ASSERT_TRUE(shallow && narrow);
  EXPECT_EQ(*shallow, *g1);
  EXPECT_NE(*narrow, *g1);
  EXPECT_EQ(solver.cached_graphs(), 2u);
  EXPECT_EQ(solver.cached_nodes(), (*g1)->size() + (*narrow)->size());
  // Two graphs of one node each took two expansions; the request with limit 0 added none.
  EXPECT_EQ(solver.expander().expansions_built(), (*g1)->size() + (*narrow)->size());
}

TEST_F(SolverTest, LimitsAtOrPastTheShantenShareOneGraph) {
  Solver solver = fresh_solver();
  const Counts h = hand("24567889m8p16s26z");  // four from ready
  ASSERT_EQ(*solver.kernel().shanten_counts(h, 0), 4);
  const std::vector<std::uint8_t> counts(h.begin(), h.end()), visible(34, 0);
  // The argument orders differ: `solve` takes melds, draws, visible, players and beam, while
  // `graph` takes melds, players, limit and beam. The draws given here become the limit of the
  // graph, so the requests below should find the one this call built.
  const auto at12 = solver.solve(counts, 0, 12, visible, 4, std::nullopt);
  ASSERT_TRUE(at12);
  const auto g12 = solver.graph(h, 0, 4, 12, std::nullopt);
  const auto g13 = solver.graph(h, 0, 4, 13, std::nullopt);
  const auto g123 = solver.graph(h, 0, 4, 123, std::nullopt);
  const auto g4 = solver.graph(h, 0, 4, 4, std::nullopt);
  ASSERT_TRUE(g12 && g13 && g123 && g4);
  EXPECT_EQ(*g12, *g13);
  EXPECT_EQ(*g12, *g123);
  EXPECT_EQ(*g12, *g4);
  // Limits 4, 12, 13 and 123 all reach the ready hands from shanten 4, so they count as one limit.
  // Without that, each number of draws would build and keep its own copy of the same graph.
  EXPECT_EQ(solver.graphs_built(), 1u);
  EXPECT_EQ(solver.cached_graphs(), 1u);
  const auto entries = solver.pricing_entries(counts, 0, 13, 4, std::nullopt);
  ASSERT_TRUE(entries);
  EXPECT_EQ(solver.graphs_built(), 1u);
  // A shorter limit is a graph of its own.
  const auto g3 = solver.graph(h, 0, 4, 3, std::nullopt);
  ASSERT_TRUE(g3);
  EXPECT_NE(*g3, *g12);
  EXPECT_EQ(solver.graphs_built(), 2u);

  // The curves over the shared graph are those of a solver that built it for 123 alone.
  Solver other = fresh_solver();
  // 123 is the longest request a 13-tile hand can make with nothing seen: 136 - 13 tiles are left
  // to draw.
  const auto at123 = other.solve(counts, 0, 123, visible, 4, std::nullopt);
  const auto at13 = other.solve(counts, 0, 13, visible, 4, std::nullopt);
  ASSERT_TRUE(at123 && at13);
  const auto again12 = other.solve(counts, 0, 12, visible, 4, std::nullopt);
  ASSERT_TRUE(again12);
  EXPECT_EQ(other.graphs_built(), 1u);
  EXPECT_EQ(again12->first, at12->first);
  EXPECT_EQ(again12->second, at12->second);
  // The curve for 13 draws must be the beginning of the curve for 123, value for value: what can
  // be reached in `s` draws does not depend on how many more were asked for. The loop therefore
  // runs over the shorter one.
  for (std::size_t s = 0; s < at13->first.size(); ++s) {
    EXPECT_EQ(at13->first[s], at123->first[s]);
    EXPECT_EQ(at13->second[s], at123->second[s]);
  }
}

TEST_F(SolverTest, BuildsAreIdenticalFreshOrFromCachedExpansions) {
  Solver warm = fresh_solver();
  const Counts h = hand("1368m2479p1358s1z");
  ASSERT_TRUE(warm.graph(h, 0, 4, 2, std::nullopt));
  // The build with limit 2 has left expansions behind, and this one with limit 3 picks them up,
  // while the cold solver computes all of its own. Comparing the raw arrays also checks the
  // numbering of nodes and the order of landings, which must not depend on what happened to be
  // cached.
  const auto from_cache = warm.graph(h, 0, 4, 3, std::nullopt);
  Solver cold = fresh_solver();
  const auto fresh = cold.graph(h, 0, 4, 3, std::nullopt);
  ASSERT_TRUE(from_cache && fresh);
  const morvel::Graph& a = **from_cache;
  const morvel::Graph& b = **fresh;
  EXPECT_EQ(a.hands, b.hands);
  EXPECT_EQ(a.ready, b.ready);
  EXPECT_EQ(a.win_start, b.win_start);
  EXPECT_EQ(a.win_kinds, b.win_kinds);
  EXPECT_EQ(a.draw_start, b.draw_start);
  EXPECT_EQ(a.ids, b.ids);
  EXPECT_EQ(a.draw_kinds, b.draw_kinds);
  EXPECT_EQ(a.draw_hubs, b.draw_hubs);
  EXPECT_EQ(a.draw_held, b.draw_held);
  ASSERT_EQ(a.draw_hubs.size(), b.draw_hubs.size());
  for (std::size_t i = 0; i < a.draw_hubs.size(); ++i)
    EXPECT_EQ(a.landing_ids(i).size(), b.landing_ids(i).size());
}

// Checks the rules that users of a graph lean on: node 0 is the start hand, no hand appears twice,
// only ready nodes have wins, and a ready node has no draws.
TEST_F(SolverTest, GraphStructure) {
  Solver solver = fresh_solver();
  const Counts start = hand("123m456p13s12457z");
  const auto g = solver.graph(start, 0, 4, 5, std::nullopt);
  ASSERT_TRUE(g);
  const morvel::Graph& graph = **g;
  ASSERT_EQ(graph.hands.size(), graph.size());
  EXPECT_EQ(morvel::counts_of(graph.hands[0]), start);
  std::set<Counts> distinct;
  for (const auto& key : graph.hands) distinct.insert(morvel::counts_of(key));
  EXPECT_EQ(distinct.size(), graph.size());
  for (std::size_t i = 0; i < graph.size(); ++i) {
    const auto s = *solver.kernel().shanten_counts(morvel::counts_of(graph.hands[i]), 0);
    EXPECT_GE(s, 0);
    EXPECT_EQ(graph.ready[i] != 0, s == 0);
    if (s == 0) {
      // A node's draws are the range from its own entry in `draw_start` to the next node's, so
      // equal neighbours mean there are none. The list has one entry more than there are nodes,
      // which lets the last node be read in the same way.
      EXPECT_EQ(graph.draw_start[i], graph.draw_start[i + 1]);
    } else {
      EXPECT_TRUE(graph.wins(i).empty());
    }
    // The set is kept over all draws of one node, not one draw at a time. A landing is the hand
    // plus the kind drawn less the kind discarded, so two different draws can never lead to the
    // same landing.
    std::set<std::uint32_t> targets;
    for (std::size_t draw = graph.draw_start[i]; draw < graph.draw_start[i + 1]; ++draw)
      for (const std::uint32_t id : graph.landing_ids(draw)) {
        ASSERT_LT(id, graph.size());
        EXPECT_TRUE(targets.insert(id).second) << "node " << i << " lands twice on " << id;
        // Landings are kept only when they come nearer by exactly one, so a path from the start to
        // a ready hand takes as many useful draws as the start's shanten.
        EXPECT_EQ(*solver.kernel().shanten_counts(morvel::counts_of(graph.hands[id]), 0), s - 1);
        EXPECT_GT(id, i);  // breadth-first: landings are discovered after their source
      }
  }
}

// One good graph is built first so that the counters have something to lose. Both refusals, a bad
// player count and a hand of 12 tiles, must leave the graphs, the nodes and also the expansions as
// they were, which shows that the request is checked before the first hand is expanded.
TEST_F(SolverTest, FailedBuildsLeaveTheGraphCacheAsItWas) {
  Solver solver = fresh_solver();
  const Counts h = hand("13m579p159s12345z");
  ASSERT_TRUE(solver.graph(h, 0, 4, 1, std::nullopt));
  const std::size_t graphs = solver.cached_graphs();
  const std::uint64_t nodes = solver.cached_nodes();
  const std::size_t expansions = solver.expander().cached_expansions();

  const auto refused = solver.graph(h, 0, 5, 2, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "player count must be 3 or 4, got 5");
  EXPECT_EQ(refused.error().code, morvel::Code::refused);
  EXPECT_EQ(solver.cached_graphs(), graphs);
  EXPECT_EQ(solver.cached_nodes(), nodes);
  EXPECT_EQ(solver.expander().cached_expansions(), expansions);

  const auto wrong_size = solver.graph(hand("13m579p159s1234z"), 0, 4, 2, std::nullopt);
  ASSERT_FALSE(wrong_size);
  EXPECT_EQ(wrong_size.error().message, "a hand with 0 melds cannot have 12 concealed tiles");
  EXPECT_EQ(solver.cached_graphs(), graphs);
  EXPECT_EQ(solver.expander().cached_expansions(), expansions);
}

TEST_F(SolverTest, AGapFoundDeepInTheBuildKeepsTheExpansionsBeforeIt) {
  // Price nothing for the block 112m (two 1m, one 2m, one 3m): the start hand 13m... never
  // looks it up, but a node holding 123m does when it probes a drawn 1m.
  std::vector<std::uint8_t> bytes = payload();
  // The payload is copied above, so the damage stays within this test and the shared bytes remain
  // whole.
  const std::size_t classes = bytes[4];
  // The block's place in its table reads the counts of its kinds as digits in base 5, lowest kind
  // first: two 1m, one 2m and one 3m give 2 + 1 * 5 + 1 * 25 = 32.
  bytes[5 + 10 * classes + (2 + 5 + 25)] = 255;
  Solver solver(kernel_from(bytes));
  const Counts h = hand("13m579p159s12345z");
  const auto failed = solver.graph(h, 0, 4, 2, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "shanten tables do not price this block");
  EXPECT_EQ(solver.cached_graphs(), 0u);
  EXPECT_EQ(solver.cached_nodes(), 0u);
  // The failed graph is dropped whole, but expansions finished before the gap are complete in
  // themselves and stay, ready for a later build.
  EXPECT_GE(solver.expander().cached_expansions(), 1u);  // the start hand's
  // With limit 0 the graph is the start hand alone, which never meets the missing block, so the
  // same solver still answers after the failure.
  EXPECT_TRUE(solver.graph(h, 0, 4, 0, std::nullopt));
}

TEST_F(SolverTest, BeamRanksLandingsByAcceptanceStably) {
  Solver solver = fresh_solver();
  // 1z drawn onto 123m456p789s1234z pairs it; discarding 2z, 3z or 4z keeps the gain, and
  // each landing accepts the same 8 tiles, so a beam of 1 keeps the first in kind order.
  const Counts drawn = hand("123m456p789s11234z");
  // The call gives the hand after the draw, the kind drawn (27 is 1z), the shanten a landing must
  // have, then melds, players and beam.
  const auto all = solver.expander().landings(drawn, 27, 1, 0, 4, std::nullopt);
  const auto one = solver.expander().landings(drawn, 27, 1, 0, 4, 1u);
  ASSERT_TRUE(all && one);
  ASSERT_EQ(all->size(), 3u);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0], hand("123m456p789s1134z"));
  // Choosing under a beam needs the acceptance of all three candidates, not just of the one kept,
  // and each is cached along the way.
  EXPECT_EQ(solver.expander().cached_acceptances(), all->size());
  std::vector<std::int64_t> acceptances;
  for (const Counts& l : *all) acceptances.push_back(*solver.expander().acceptance(l, 0, 4, 1));
  // After 2z is discarded the hand holds 1134z beside three sets. It takes the two 1z left and
  // three each of 3z and 4z: 2 + 3 + 3 = 8. The other two discards give the same sum by symmetry.
  EXPECT_EQ(acceptances, (std::vector<std::int64_t>{8, 8, 8}));
  // `max_element` returns the first of equal maxima, which is the tie rule the beam must follow.
  // An unstable ranking could keep another of the three and make graphs differ from run to run.
  const auto best = std::max_element(acceptances.begin(), acceptances.end());
  EXPECT_EQ((*one)[0], (*all)[static_cast<std::size_t>(best - acceptances.begin())]);
  // No beam, or a beam the list fits in: scan order and no acceptance consulted.
  Solver other = fresh_solver();
  // The beam is as wide as the list, so there is nothing to cut. The empty acceptance cache below
  // proves that the ranking step was skipped and not merely harmless.
  const auto wide = other.expander().landings(drawn, 27, 1, 0, 4, static_cast<std::uint32_t>(all->size()));
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, *all);
  EXPECT_EQ(other.expander().cached_acceptances(), 0u);
}

}  // namespace

namespace {

TEST_F(SolverTest, PricingAndPointsShareOneGraph) {
  Solver solver = fresh_solver();
  const Counts h = hand("123m456p78s11z357p");
  const std::vector<std::uint8_t> counts(h.begin(), h.end()), visible(34, 0);
  const auto entries = solver.pricing_entries(counts, 0, 5, 4, std::nullopt);
  ASSERT_TRUE(entries);
  EXPECT_EQ(solver.graphs_built(), 1u);
  // A flat worth makes the answer known beforehand: the mean points of a win are 1000 whatever the
  // chances are, so the last check needs no reference solver.
  const std::vector<double> worths(entries->size(), 1000.0);
  const auto points = solver.points_curve(counts, 0, 5, visible, worths, 4, std::nullopt);
  ASSERT_TRUE(points);
  EXPECT_EQ(solver.graphs_built(), 1u);  // the graph cached by pricing_entries
  ASSERT_TRUE(solver.solve(counts, 0, 5, visible, 4, std::nullopt));
  EXPECT_EQ(solver.graphs_built(), 1u);
  // Another visible set changes the unseen rows, never the graph or the entries.
  std::vector<std::uint8_t> seen(34, 0);
  // Three of the four 4z now lie in sight. That changes the chances of drawing, while the graph
  // depends only on the hand, the rules of play and the beam.
  seen[30] = 3;
  ASSERT_TRUE(solver.points_curve(counts, 0, 5, seen, worths, 4, std::nullopt));
  EXPECT_EQ(solver.graphs_built(), 1u);
  for (std::size_t s = 2; s < points->size(); ++s) EXPECT_DOUBLE_EQ((*points)[s], 1000.0);
}

TEST_F(SolverTest, PricingDepthSaturatesInsteadOfWrapping) {
  Solver solver = fresh_solver();
  const Counts h = hand("13m579p159s12345z");
  const std::vector<std::uint8_t> counts(h.begin(), h.end());
  // 2^32 cut down to 32 bits would be 0, the very request that gives no entries for this hand.
  // Comparing it with 2^32 - 1 and with 0 tells holding at the top apart from wrapping round.
  const auto wide = solver.pricing_entries(counts, 0, std::int64_t{1} << 32, 4, 1u);
  const auto widest = solver.pricing_entries(counts, 0, UINT32_MAX, 4, 1u);
  const auto none = solver.pricing_entries(counts, 0, 0, 4, 1u);
  ASSERT_TRUE(wide && widest && none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(wide->empty());
  ASSERT_EQ(wide->size(), widest->size());
  // One graph for limit 0 and one shared by the two huge limits, which both come down to the
  // hand's shanten.
  EXPECT_EQ(solver.graphs_built(), 2u);  // 2^32 and 2^32 - 1 name the same graph
}

}  // namespace

namespace {

using morvel::Ranker;

// The discards of a drawn hand, ranked in one call, against one `solve` per discard.
Counts to_counts(const std::vector<std::uint8_t>& v) {
  // The caller's vector must have no more than 34 entries, as the copy stops at the vector's end
  // and not at the array's.
  Counts c{};
  std::copy(v.begin(), v.end(), c.begin());
  return c;
}

// Ranks `drawn` in one call, then works out each discard the long way: take the tile out of the
// hand, put it among the seen ones and solve what is left. The curves must be equal to the last
// bit, so the ranker may share work between discards but may not add up its numbers in another
// order.
void expect_rank_matches_solve(const Counts& drawn, std::uint8_t melds, std::int64_t draws,
                               const std::vector<std::uint8_t>& visible, std::uint8_t players,
                               morvel::Beam beam) {
  Ranker ranker(kernel_from(payload()));
  const std::vector<std::uint8_t> counts(drawn.begin(), drawn.end());
  const auto ranked = ranker.rank(counts, melds, draws, visible, players, beam, nullptr);
  ASSERT_TRUE(ranked) << ranked.error().message;
  Solver solver = fresh_solver();
  const auto s = *solver.kernel().shanten_counts(drawn, melds);
  // Shanten after taking away one tile of each kind, with no value where that cannot be done.
  const auto down = *solver.kernel().probe_shantens(drawn, melds, -1);
  std::size_t at = 0;
  for (std::uint8_t k = 0; k < 34; ++k) {
    // Only discards that keep the drawn hand's shanten are ranked; one that falls back is left
    // out. A complete hand gets worse with every discard, so its ranking is empty and the loop
    // checks nothing but that.
    if (!down[k] || *down[k] != s) continue;
    ASSERT_LT(at, ranked->size());
    const morvel::RankedDiscard& r = (*ranked)[at++];
    EXPECT_EQ(r.kind, k);
    std::vector<std::uint8_t> rest = counts, seen = visible;
    --rest[k];
    // The discarded tile leaves the hand but stays in sight. Without this line it would count as
    // unseen again, and the solver would give it a chance to be drawn.
    ++seen[k];
    const auto one = solver.solve(rest, melds, draws, seen, players, beam);
    ASSERT_TRUE(one) << one.error().message;
    EXPECT_EQ(r.ready, one->first) << "discard " << int{k};
    EXPECT_EQ(r.win, one->second) << "discard " << int{k};
    EXPECT_EQ(r.after_draw.values, solver.kernel().probe_shantens(to_counts(rest), melds, +1)->values);
  }
  // The loop has found each expected discard in the ranking; this makes sure that the ranking
  // holds no others.
  EXPECT_EQ(at, ranked->size());
}

TEST_F(SolverTest, RankingEqualsOneSolvePerDiscard) {
  std::vector<std::uint8_t> none(34, 0), some(34, 0);
  some[4] = 2;
  some[30] = 3;
  some[12] = 1;
  expect_rank_matches_solve(hand("258m1278p13789s26z"), 0, 17, none, 4, std::nullopt);
  expect_rank_matches_solve(hand("258m1278p13789s26z"), 0, 6, some, 4, 2u);
  expect_rank_matches_solve(hand("258m1278p13789s26z"), 0, 2, some, 4, std::nullopt);
  expect_rank_matches_solve(hand("123m456p789s11z234p"), 0, 9, none, 4, std::nullopt);
  expect_rank_matches_solve(hand("19m19p19s1234567z1m"), 0, 12, none, 4, std::nullopt);
  expect_rank_matches_solve(hand("1589m149p2589s167z"), 0, 8, some, 3, 3u);
  // With one meld the drawn hand holds 14 - 3 = 11 concealed tiles, since the three tiles of the
  // meld are not part of the counts.
  expect_rank_matches_solve(hand("12389m147p115s"), 1, 10, some, 4, std::nullopt);
}

// Dealt drawn hands `from` to `to` from ready, with melds, three players and seen tiles among them.
struct DealtRanking {
  // `drawn` holds the concealed tiles only; `melds` says how many sets are missing from it.
  // `visible` comes from the same wall, so held and seen tiles of a kind never add up to more than
  // four.
  Counts drawn;
  std::uint8_t melds, players;
  std::vector<std::uint8_t> visible;
};
// Deals until `n` hands have a shanten between `from` and `to`, both included, and throws the rest
// away. A range that hardly ever comes up makes this slow, and one that cannot come up makes it
// endless.
std::vector<DealtRanking> dealt_rankings(std::size_t n, std::int64_t from, std::int64_t to, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Solver solver = fresh_solver();
  std::vector<DealtRanking> out;
  for (std::size_t round = 0; out.size() < n; ++round) {
    // The variety hangs on `round`, which also counts rejected deals, and not on the number of
    // hands kept. Every fourth round has three players and every fifth has a meld; as 4 and 5 have
    // no common factor, the two also come together, once in 20 rounds.
    const std::uint8_t players = round % 4 == 3 ? 3 : 4;
    const std::uint8_t melds = round % 5 == 4 ? 1 : 0;
    std::vector<std::uint8_t> wall;
    // Three players use no 2m to 8m, kinds 1 to 7, which leaves 27 kinds and a wall of 108 tiles.
    for (std::uint8_t k = 0; k < 34; ++k)
      if (players == 4 || k == 0 || k > 7)
        for (int c = 0; c < 4; ++c) wall.push_back(k);
    // The standard does not fix the order `std::shuffle` produces, so the dealt hands may differ
    // between standard libraries. The tests must hold for whatever is dealt and not rely on one
    // certain hand.
    std::shuffle(wall.begin(), wall.end(), rng);
    Counts drawn{};
    const std::size_t tiles = 14 - 3 * std::size_t{melds};
    for (std::size_t i = 0; i < tiles; ++i) ++drawn[wall[i]];
    const auto s = *solver.kernel().shanten_counts(drawn, melds);
    if (s < from || s > to) continue;
    std::vector<std::uint8_t> visible(34, 0);
    // The seen tiles are the next 0 to 6 of the wall, straight after the hand, so no tile is both
    // held and seen.
    for (std::size_t i = tiles; i < tiles + round % 7; ++i) ++visible[wall[i]];
    out.push_back({drawn, melds, players, visible});
  }
  return out;
}

// A drawn hand one tile from ready has its own ranking, without a graph: the same answers on
// dealt hands of every form, with melds, seen tiles, three players, beams and short limits.
TEST_F(SolverTest, NearRankingsEqualOneSolvePerDiscard) {
  std::size_t checked = 0;
  const morvel::Beam beams[] = {std::nullopt, 1u, 2u};
  const std::int64_t limits[] = {1, 2, 12, 17};
  for (const DealtRanking& d : dealt_rankings(120, 1, 1, 20261220)) {
    // Four limits and three beams have no common factor, so walking both lists with one counter
    // meets all 12 pairs, each of them 10 times over 120 hands.
    expect_rank_matches_solve(d.drawn, d.melds, limits[checked % 4], d.visible, d.players, beams[checked % 3]);
    ++checked;
  }
  std::vector<std::uint8_t> none(34, 0);
  // Seven pairs, thirteen orphans, and a kind held four times.
  expect_rank_matches_solve(hand("1133m557p99s11234z"), 0, 12, none, 4, std::nullopt);
  expect_rank_matches_solve(hand("19m19p19s123456z57p"), 0, 12, none, 4, std::nullopt);
  expect_rank_matches_solve(hand("1111m456p789s1134z"), 0, 9, none, 4, 1u);
}

// A worth for every completion that differs from kind to kind and hand to hand, so that an entry
// out of order changes the curve.
double made_up_worth(const morvel::PricingEntry& e) {
  // Whole numbers that a double holds exactly, and never less than 1000, so none of them can pass
  // for a worth of 0. Moving one tile up by one kind adds 1, and the winning kind adds 37 for each
  // step.
  double w = 1000.0 + 37.0 * e.kind;
  for (std::size_t k = 0; k < 34; ++k) w += static_cast<double>(e.counts[k] * (k + 1));
  return w;
}

// Worths made up from each completion, told which start each call begins; with `zeros`, a
// third of them are exactly 0, which are then no win.
class MadeUpPricer final : public morvel::Pricer {
 public:
  explicit MadeUpPricer(bool zeros = false) : zeros_(zeros) {}
  bool zero_is_no_win() const override { return zeros_; }
  morvel::Outcome<void> check(const Counts&, const Counts&) override { return {}; }
  morvel::Outcome<void> begin(const Counts& start, const Counts& visible, std::optional<std::uint8_t> discarded) override {
    // Keeps what each call was told, so that a test can check the order of the starts as well as
    // the results.
    begun.push_back({start, visible, discarded});
    return {};
  }
  morvel::Outcome<double> worth(const Counts& ready, std::uint8_t kind) override {
    if (refuse) return morvel::Unexpected(morvel::scoring_refusal("no"));
    // Depends on the winning kind and how many of it are held: kind 9 with none held gives 9 % 3 =
    // 0 and is worth nothing, while with one held it gives 10 % 3 = 1 and is priced as usual. The
    // same hand can therefore have wins of both sorts.
    if (zeros_ && (kind + ready[kind]) % 3 == 0) return 0.0;
    return made_up_worth({ready, kind});
  }
  struct Start {
    Counts hand, visible;
    std::optional<std::uint8_t> discarded;
  };
  std::vector<Start> begun;
  bool refuse = false;

 private:
  bool zeros_;
};

TEST_F(SolverTest, RankingPricesEachDiscardAsItsOwnPricedOutlook) {
  struct Case {
    const char* drawn;
    std::uint8_t melds;
    std::int64_t draws;
    std::uint8_t players;
    morvel::Beam beam;
  };
  for (const bool zeros : {false, true})
    for (const Case& c : {Case{"258m1278p13789s26z", 0, 9, 4, std::nullopt}, Case{"123m456p789s11z235p", 0, 6, 4, 2u},
                          Case{"199m1449p2589s167z", 0, 8, 3, 3u}, Case{"12389m147p115s", 1, 8, 4, std::nullopt}}) {
      SCOPED_TRACE(c.drawn);
      Ranker ranker(kernel_from(payload()));
      const Counts drawn = hand(c.drawn);
      const std::vector<std::uint8_t> counts(drawn.begin(), drawn.end()), visible(34, 0);
      MadeUpPricer pricer(zeros);
      const auto ranked = ranker.rank(counts, c.melds, c.draws, visible, c.players, c.beam, nullptr, nullptr, &pricer);
      ASSERT_TRUE(ranked) << ranked.error().message;
      // `begin` must be called once for each ranked discard and in the order of the ranking, or
      // entry `i` below would belong to another discard.
      ASSERT_EQ(pricer.begun.size(), ranked->size());
      Solver solver = fresh_solver();
      bool priced = false;
      for (std::size_t i = 0; i < ranked->size(); ++i) {
        const morvel::RankedDiscard& r = (*ranked)[i];
        std::vector<std::uint8_t> rest = counts, seen = visible;
        --rest[r.kind];
        ++seen[r.kind];
        // Each discard's start is the hand it leaves, the tile seen.
        EXPECT_EQ(pricer.begun[i].discarded, r.kind);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), pricer.begun[i].hand.begin()));
        EXPECT_TRUE(std::equal(seen.begin(), seen.end(), pricer.begun[i].visible.begin()));
        // A second pricer, so that the single call's start is not added to the list of starts that
        // the loop is still reading.
        MadeUpPricer own_pricer(zeros);
        const auto own = solver.outlook(rest, c.melds, c.draws, seen, c.players, c.beam, nullptr, nullptr, &own_pricer);
        ASSERT_TRUE(own);
        EXPECT_EQ(r.ready, own->ready);
        EXPECT_EQ(r.win, own->win);
        EXPECT_EQ(r.points.expected, own->points.expected);
        EXPECT_EQ(r.points.win, own->points.win);
        EXPECT_EQ(r.points.mean, own->points.mean);
        const auto unpriced = solver.solve(rest, c.melds, c.draws, seen, c.players, c.beam);
        ASSERT_TRUE(unpriced);
        if (!zeros) {
          // Every completion a win: the chances are the unpriced ones, the mean the points curve.
          EXPECT_EQ(r.ready, unpriced->first);
          EXPECT_EQ(r.win, unpriced->second);
          const auto entries = solver.pricing_entries(rest, c.melds, c.draws, c.players, c.beam);
          ASSERT_TRUE(entries);
          std::vector<double> worths;
          // Worths are matched to entries by position, so they must be made in the order in which
          // `pricing_entries` lists them.
          for (const auto& e : *entries) worths.push_back(made_up_worth(e));
          const auto points = solver.points_curve(rest, c.melds, c.draws, seen, worths, c.players, c.beam);
          ASSERT_TRUE(points);
          EXPECT_EQ(r.points.mean, *points) << " less kind " << int{r.kind};
        } else {
          // Fewer wins: the ready curve is the same, the win curve never above the unpriced one.
          EXPECT_EQ(r.ready, unpriced->first);
          for (std::size_t s = 0; s < r.win.size(); ++s) EXPECT_LE(r.win[s], unpriced->second[s]);
        }
        // The points play wins at most as often as the play for the win.
        for (std::size_t s = 0; s < r.win.size(); ++s) EXPECT_LE(r.points.win[s], r.win[s] * (1 + 1e-12));
        // Guards against a test that passes on nothing: if no discard could ever win, all curves
        // would agree at zero. Any real win here is worth more than 1000.
        priced = priced || r.points.mean.back() > 1000.0;
      }
      EXPECT_TRUE(priced);
      // A ranking without a pricer after one with it reuses the graph and gives no points.
      const auto plain = ranker.rank(counts, c.melds, c.draws, visible, c.players, c.beam, nullptr);
      ASSERT_TRUE(plain);
      // The prices are no part of the graph, so a second ranking without a pricer must find the
      // first one's graph.
      EXPECT_EQ(ranker.graphs_built(), 1u);
      for (const auto& r : *plain) EXPECT_TRUE(r.points.empty());
    }
}

// A completion worth 0 is no win where the pricer says so: with every worth 0, nothing is won.
TEST_F(SolverTest, ZeroWorthsAreNoWinsWhereThePricerSaysSo) {
  class Nothing final : public morvel::Pricer {
   public:
    explicit Nothing(bool no_win) : no_win_(no_win) {}
    bool zero_is_no_win() const override { return no_win_; }
    morvel::Outcome<void> check(const Counts&, const Counts&) override { return {}; }
    morvel::Outcome<void> begin(const Counts&, const Counts&, std::optional<std::uint8_t>) override { return {}; }
    morvel::Outcome<double> worth(const Counts&, std::uint8_t) override { return 0.0; }

   private:
    bool no_win_;
  };
  Solver solver = fresh_solver();
  const Counts h = hand("123m456p78s11z357p");
  const std::vector<std::uint8_t> counts(h.begin(), h.end()), visible(34, 0);
  const auto plain = solver.solve(counts, 0, 6, visible, 4, std::nullopt);
  ASSERT_TRUE(plain);
  // Both pricers give 0 for everything and differ only in what a 0 means. For the first it is no
  // win, so the chance of winning falls to 0 while that of being ready stays. For the second it is
  // a win without points, so the win curve is the unpriced one and only the points are 0.
  Nothing none(true), worthless(false);
  const auto no_win = solver.outlook(counts, 0, 6, visible, 4, std::nullopt, nullptr, nullptr, &none);
  const auto zero = solver.outlook(counts, 0, 6, visible, 4, std::nullopt, nullptr, nullptr, &worthless);
  ASSERT_TRUE(no_win && zero);
  EXPECT_EQ(no_win->ready, plain->first);
  for (const double w : no_win->win) EXPECT_EQ(w, 0.0);
  for (const double w : no_win->points.win) EXPECT_EQ(w, 0.0);
  EXPECT_EQ(zero->win, plain->second);
  EXPECT_EQ(zero->points.win, plain->second);
  for (const double e : zero->points.expected) EXPECT_EQ(e, 0.0);
  for (const double m : zero->points.mean) EXPECT_EQ(m, 0.0);
}

TEST_F(SolverTest, APricersRefusalEndsTheCallAndKeepsItsKind) {
  Ranker ranker(kernel_from(payload()));
  const Counts drawn = hand("123m456p789s11z235p");
  const std::vector<std::uint8_t> counts(drawn.begin(), drawn.end()), visible(34, 0);
  MadeUpPricer pricer;
  pricer.refuse = true;
  const auto refused = ranker.rank(counts, 0, 4, visible, 4, std::nullopt, nullptr, nullptr, &pricer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no");
  // The error keeps the pricer's own code and is not turned into the general `refused`, so a
  // caller can tell a hand that could not be scored from a bad request.
  EXPECT_EQ(refused.error().code, morvel::Code::scoring);
  Solver solver = fresh_solver();
  std::vector<std::uint8_t> rest = counts;
  // Discarding a 5p leaves 13 tiles that are ready, so the single call has completions to price
  // and meets the refusal as well.
  --rest[9 + 4];
  const auto alone = solver.outlook(rest, 0, 4, visible, 4, std::nullopt, nullptr, nullptr, &pricer);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().code, morvel::Code::scoring);
}

TEST_F(SolverTest, RankingReusesItsGraphAndStopsWhenCancelled) {
  Ranker ranker(kernel_from(payload()));
  const Counts h = hand("24567889m8p16s126z");
  const std::vector<std::uint8_t> counts(h.begin(), h.end()), visible(34, 0);
  const auto first = ranker.rank(counts, 0, 12, visible, 4, std::nullopt, nullptr);
  // Limits 12 and 13 both lie past the hand's shanten and so share one graph, as in the solver.
  const auto again = ranker.rank(counts, 0, 13, visible, 4, std::nullopt, nullptr);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(ranker.graphs_built(), 1u);
  // The beam of 1 asks for a graph not built yet, so the stop has real work to interrupt. The
  // ranking after it must equal the first one, which shows that the broken build left nothing
  // behind that a later call would pick up.
  const auto stopped = ranker.rank(counts, 0, 12, visible, 4, 1u, [] { return true; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), morvel::interruption());
  const auto after = ranker.rank(counts, 0, 12, visible, 4, std::nullopt, nullptr);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), first->size());
  for (std::size_t i = 0; i < first->size(); ++i) EXPECT_EQ((*after)[i].win, (*first)[i].win);
}

TEST_F(SolverTest, RankingReportsProgressAndStopsWhenItSaysSo) {
  Ranker ranker(kernel_from(payload()));
  const Counts h = hand("258m1278p13789s26z");
  const std::vector<std::uint8_t> counts(h.begin(), h.end()), visible(34, 0);
  const auto plain = ranker.rank(counts, 0, 8, visible, 4, 2u, nullptr);
  ASSERT_TRUE(plain);
  std::vector<std::pair<std::size_t, std::size_t>> told;
  const auto record = [&](std::size_t done, std::size_t total) {
    told.emplace_back(done, total);
    return false;
  };
  // The graph kept from the call before is told whole at once, then each discard.
  const auto reported = ranker.rank(counts, 0, 8, visible, 4, 2u, nullptr, record);
  ASSERT_TRUE(reported);
  // The four depths are shanten 3, 2, 1 and 0. The total counts each depth of the graph and each
  // discard as one step.
  const std::size_t discards = plain->size(), depths = 4, total = depths + discards;  // 3 from ready
  ASSERT_GT(discards, 1u);
  // With the graph already there, the four depths are reported in one call as done, then each
  // discard on its own: first (4, total), last (total, total).
  ASSERT_EQ(told.size(), discards + 1);
  for (std::size_t i = 0; i <= discards; ++i) EXPECT_EQ(told[i], std::make_pair(depths + i, total));
  for (std::size_t i = 0; i < discards; ++i) EXPECT_EQ((*reported)[i].win, (*plain)[i].win);
  // A graph built afresh tells each depth as it is built.
  told.clear();
  Ranker fresh(kernel_from(payload()));
  ASSERT_TRUE(fresh.rank(counts, 0, 8, visible, 4, 2u, nullptr, record));
  ASSERT_EQ(told.size(), total);
  for (std::size_t i = 0; i < total; ++i) EXPECT_EQ(told[i], std::make_pair(i + 1, total));
  std::size_t calls = 0;
  Ranker stopping(kernel_from(payload()));
  const auto stopped = stopping.rank(counts, 0, 8, visible, 4, 2u, nullptr,
                                     [&](std::size_t done, std::size_t) {
                                       ++calls;
                                       // Step 2 of the four depths is still inside the graph
                                       // build. That there are exactly two calls shows that
                                       // nothing more is reported once the callback has asked to
                                       // stop.
                                       return done == 2;
                                     });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), morvel::interruption());
  EXPECT_EQ(calls, 2u);
  // A complete hand has no discard to rank and so nothing to report.
  const Counts done = hand("123m456p789s11z234p");
  const std::vector<std::uint8_t> complete(done.begin(), done.end());
  calls = 0;
  const auto none = ranker.rank(complete, 0, 8, visible, 4, std::nullopt, nullptr,
                                [&](std::size_t, std::size_t) {
                                  ++calls;
                                  return false;
                                });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(calls, 0u);
}

// Every depth and every discard's curves shared out, down to one node: the same graph, list for
// list, and the same rankings, bit for bit, as one thread's.
TEST_F(SolverTest, AGraphBuiltOnThreadsIsTheGraphOneThreadBuilds) {
  const auto kernel = std::make_shared<const Kernel>(kernel_from(payload()));
  const morvel::Beam beams[] = {std::nullopt, 2u, std::nullopt};
  const std::uint32_t limits[] = {12, 2, 3};
  std::size_t at = 0;
  for (const DealtRanking& d : dealt_rankings(9, 2, 4, 7)) {
    const morvel::Beam beam = beams[at % 3];
    const std::uint32_t limit = limits[at++ % 3];
    // Three expanders over one kernel: the tables are shared, while each thread gets an expander
    // of its own to work in.
    morvel::Expander one(kernel), two(kernel), three(kernel);
    const auto s = *kernel->shanten_counts(d.drawn, d.melds);
    const auto down = *kernel->probe_shantens(d.drawn, d.melds, -1);
    // The same starts a ranking has: the hand after each discard that keeps the shanten, in the
    // order of kinds. That order matters, as it gives the first nodes their numbers.
    std::vector<morvel::HandKey> roots;
    for (std::uint8_t k = 0; k < 34; ++k)
      if (down.values[k] == s) {
        Counts rest = d.drawn;
        --rest[k];
        roots.push_back(*morvel::hand_key(rest));
      }
    const morvel::ExpandNode expand = [&](const Counts& h, const morvel::HandKey& key, bool expandable,
                                          const morvel::MadeHands& made) {
      return one.compute(h, key, d.melds, d.players, beam, expandable, &made);
    };
    morvel::SharedGraph alone, shared;
    morvel::BuildScratch<morvel::Chunked> a, b;
    ASSERT_TRUE(morvel::build_graph(alone, roots, limit, true, expand, a, nullptr));
    morvel::Expander* const members[] = {&one, &two, &three};
    std::vector<morvel::ProbeResult> probes;
    // Three members and a least width of 1, so that even a depth with a single node goes through
    // the shared path. `probes` receives one result for each root, in the order of the roots, as
    // checked below.
    const morvel::WideDepths wide{3, 1, nullptr, members, d.melds, d.players, beam, &probes};
    ASSERT_TRUE(morvel::build_graph(shared, roots, limit, true, expand, b, nullptr, nullptr, &wide));
    ASSERT_EQ(probes.size(), roots.size());
    for (std::size_t r = 0; r < roots.size(); ++r) {
      Counts rest = morvel::counts_of(roots[r]);
      EXPECT_EQ(probes[r].values, kernel->probe_shantens(rest, d.melds, +1)->values);
    }
    const auto same = [](const auto& x, const auto& y, const char* what) {
      // Inside a lambda a fatal assertion leaves only the lambda. That is enough to avoid reading
      // past the shorter list, and the remaining fields are still compared, so one run shows all
      // the lists that differ.
      ASSERT_EQ(x.size(), y.size()) << what;
      for (std::size_t i = 0; i < x.size(); ++i) ASSERT_TRUE(x[i] == y[i]) << what << " " << i;
    };
    same(alone.hands, shared.hands, "hands");
    same(alone.ready, shared.ready, "ready");
    same(alone.win_start, shared.win_start, "win_start");
    same(alone.win_kinds, shared.win_kinds, "win_kinds");
    same(alone.win_held, shared.win_held, "win_held");
    same(alone.draw_start, shared.draw_start, "draw_start");
    same(alone.draw_hubs, shared.draw_hubs, "draw_hubs");
    same(alone.draw_kinds, shared.draw_kinds, "draw_kinds");
    same(alone.draw_held, shared.draw_held, "draw_held");
    same(alone.ids, shared.ids, "ids");
    same(alone.level_start, shared.level_start, "level_start");
    same(alone.hub_level, shared.hub_level, "hub_level");
    ASSERT_EQ(alone.hubs.size(), shared.hubs.size());
    for (std::size_t h = 0; h < alone.hubs.size(); ++h) {
      EXPECT_EQ(alone.hubs[h].first, shared.hubs[h].first);
      EXPECT_EQ(alone.hubs[h].count, shared.hubs[h].count);
    }
    EXPECT_EQ(alone.start_shanten, shared.start_shanten);
  }
}

TEST_F(SolverTest, RankingsOnThreadsAreOneThreadsBitForBit) {
  Ranker alone(kernel_from(payload()));
  Ranker shared(kernel_from(payload()));
  Ranker some(kernel_from(payload()));
  // The second number is the least amount of work that is shared out. With 1 everything goes to
  // the threads, while 40 leaves narrow depths to one thread, so a single ranking can go back and
  // forth between the two ways.
  shared.set_threads(4, 1);
  some.set_threads(3, 40);
  const morvel::Beam beams[] = {std::nullopt, 1u, 3u};
  const std::int64_t limits[] = {12, 1, 2, 17};
  std::size_t at = 0;
  // The three rankers live through all 30 deals, so whatever they keep from one hand to the next,
  // with other melds, players and beams, is tested along with the threads.
  for (const DealtRanking& d : dealt_rankings(30, 2, 4, 11)) {
    const morvel::Beam beam = beams[at % 3];
    const std::int64_t limit = limits[at++ % 4];
    const std::vector<std::uint8_t> counts(d.drawn.begin(), d.drawn.end());
    const auto one = alone.rank(counts, d.melds, limit, d.visible, d.players, beam, nullptr);
    ASSERT_TRUE(one) << one.error().message;
    for (Ranker* ranker : {&shared, &some}) {
      std::vector<std::size_t> told;
      const auto many = ranker->rank(counts, d.melds, limit, d.visible, d.players, beam, nullptr,
                                     [&](std::size_t done, std::size_t) {
                                       // A plain vector without a lock, which is sound only
                                       // because progress is told on the thread that called
                                       // `rank`.
                                       told.push_back(done);
                                       return false;
                                     });
      ASSERT_TRUE(many) << many.error().message;
      ASSERT_EQ(many->size(), one->size());
      for (std::size_t i = 0; i < one->size(); ++i) {
        EXPECT_EQ((*many)[i].kind, (*one)[i].kind);
        EXPECT_EQ((*many)[i].ready, (*one)[i].ready);
        EXPECT_EQ((*many)[i].win, (*one)[i].win);
        EXPECT_EQ((*many)[i].after_draw.values, (*one)[i].after_draw.values);
      }
      // Every step told once, in order, on the calling thread.
      for (std::size_t i = 0; i < told.size(); ++i) EXPECT_EQ(told[i], i + 1);
    }
  }
  // A stop asked of the calling thread stops every member, in the graph or in the curves.
  const Counts far = hand("1479m258p369s1357z");
  const std::vector<std::uint8_t> counts(far.begin(), far.end()), visible(34, 0);
  const auto stopped = shared.rank(counts, 0, 12, visible, 4, std::nullopt, [] { return true; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), morvel::interruption());
  std::size_t calls = 0;
  const auto halted = shared.rank(counts, 0, 12, visible, 4, 2u, nullptr, [&](std::size_t done, std::size_t total) {
    ++calls;
    // Stops two steps before the end. The last steps are the discards' curves, so this stop comes
    // after the graph is done, while the one above asks to stop from the start.
    return done + 2 == total;
  });
  ASSERT_FALSE(halted);
  EXPECT_EQ(halted.error(), morvel::interruption());
}

// A lender that lends up to `free` threads and keeps count of what it lent.
class CountingLender final : public morvel::ThreadLender {
 public:
  // Stands in for a pool of threads and starts none itself: it only limits and counts what may be
  // borrowed, so the ranker's dealings with it can be checked afterwards.
  explicit CountingLender(std::size_t free) : free_(free) {}
  std::size_t borrow(std::size_t most) override {
    const std::lock_guard lock(m_);
    // May be less than was asked for, even 0, and the borrower has to manage with that. `out`
    // never goes above `free_`, so the subtraction cannot wrap round.
    const std::size_t take = std::min(most, free_ - out);
    out += take;
    // The highest number out at one time; `out` alone is back at 0 by the end and would not show
    // how much was used.
    most_out = std::max(most_out, out);
    ++asked;
    return take;
  }
  void give_back(std::size_t count) override {
    const std::lock_guard lock(m_);
    out -= count;
  }
  std::size_t out = 0, most_out = 0, asked = 0;

 private:
  std::mutex m_;
  std::size_t free_;
};

// A ranking among many borrows its helpers for each wide depth and its curves, gives each back,
// and answers as one thread does; with nothing to lend it works alone.
TEST_F(SolverTest, ARankingBorrowsItsThreadsAndGivesThemBack) {
  Ranker alone(kernel_from(payload()));
  const Counts far = hand("1459m36p11267s456z");
  const std::vector<std::uint8_t> counts(far.begin(), far.end()), visible(34, 0);
  const auto one = alone.rank(counts, 0, 12, visible, 4, std::nullopt, nullptr);
  ASSERT_TRUE(one);
  for (const std::size_t free : {0u, 2u, 7u}) {
    CountingLender lender(free);
    Ranker ranker(kernel_from(payload()));
    // Five threads count the calling one, so at most four are ever borrowed. With 0, 2 and 7 free,
    // the most out at once must be 0, 2 and 4.
    ranker.set_threads(5, Ranker::kThreadedLeast, &lender);
    const auto many = ranker.rank(counts, 0, 12, visible, 4, std::nullopt, nullptr);
    ASSERT_TRUE(many);
    ASSERT_EQ(many->size(), one->size());
    for (std::size_t i = 0; i < one->size(); ++i) EXPECT_EQ((*many)[i].win, (*one)[i].win);
    EXPECT_GT(lender.asked, 1u);  // a wide depth at least, and the curves
    EXPECT_EQ(lender.out, 0u);
    EXPECT_EQ(lender.most_out, std::min<std::size_t>(free, 4));
  }
  // Many hands lend their idle threads: a far hand beside near ones answers as alone.
  const auto kernel = std::make_shared<const Kernel>(kernel_from(payload()));
  std::vector<morvel::HandRequest> requests;
  for (const char* text : {"1459m36p11267s456z", "123m456p789s1122z3m", "258m1278p13789s26z"}) {
    morvel::HandRequest r;
    r.counts = hand(text);
    r.drawn = true;
    r.max_draws = 12;
    requests.push_back(r);
  }
  morvel::ManyHands many(kernel);
  std::vector<morvel::HandAnswer> answers(requests.size());
  // Six threads for three hands: at least three have no hand of their own and can be lent to the
  // far one.
  ASSERT_TRUE(many.answer(requests, answers, 6, nullptr));
  ASSERT_FALSE(answers[0].error);
  std::vector<morvel::RankedDiscard> best = *one;
  // `rank` lists discards in the order of kinds, while the many-hands answer is sorted with the
  // best first, so the reference has to be sorted by the same function before the two are
  // compared.
  morvel::order_best_first(best);
  ASSERT_EQ(answers[0].discards.size(), best.size());
  for (std::size_t i = 0; i < best.size(); ++i) {
    EXPECT_EQ(answers[0].discards[i].kind, best[i].kind);
    EXPECT_EQ(answers[0].discards[i].win, best[i].win);
    EXPECT_EQ(answers[0].discards[i].ready, best[i].ready);
  }
}

TEST_F(SolverTest, RankingRefusals) {
  Ranker ranker(kernel_from(payload()));
  const Counts h = hand("24567889m8p16s126z");
  const std::vector<std::uint8_t> counts(h.begin(), h.end()), visible(34, 0);
  // Turns success into a word of its own, so that the last case can check in the same way that a
  // request just inside the limits goes through.
  const auto message = [&](const std::vector<std::uint8_t>& c, std::uint8_t melds, std::int64_t draws,
                           const std::vector<std::uint8_t>& v, std::uint8_t players, morvel::Beam beam) {
    const auto r = ranker.rank(c, melds, draws, v, players, beam, nullptr);
    return r ? std::string("accepted") : r.error().message;
  };
  EXPECT_EQ(message(std::vector<std::uint8_t>(33), 0, 5, visible, 4, std::nullopt), "counts must have 34 entries, got 33");
  EXPECT_EQ(message(counts, 0, 5, std::vector<std::uint8_t>(35), 4, std::nullopt), "counts must have 34 entries, got 35");
  // Two things are wrong here, the draws and the player count, and the draws are reported: the
  // order of the checks is part of what callers see.
  EXPECT_EQ(message(counts, 0, -1, visible, 5, std::nullopt), "max draws must not be negative, got -1");
  EXPECT_EQ(message(counts, 0, 5, visible, 4, 0u), "beam must be at least one, got 0");
  EXPECT_EQ(message(counts, 0, 5, visible, 2, std::nullopt), "player count must be 3 or 4, got 2");
  EXPECT_EQ(message(counts, 5, 5, visible, 4, std::nullopt), "melds must be zero to four, got 5");
  const Counts resting = hand("4567889m8p16s126z");
  EXPECT_EQ(message(std::vector<std::uint8_t>(resting.begin(), resting.end()), 0, 5, visible, 4, std::nullopt),
            "a drawn hand with 0 melds holds 14 concealed tiles, not 13");
  std::vector<std::uint8_t> seen(34, 0);
  // Three seen and two held make five 8m, one more than the four there are.
  seen[7] = 3;  // 8m is held twice
  EXPECT_EQ(message(counts, 0, 5, seen, 4, std::nullopt), "kind 7 has more copies visible and held than exist");
  // The drawn hand holds 14 of the 136 tiles, so 122 are unseen. 123 draws are one too many, and
  // the last case shows that all 122 may be asked for.
  EXPECT_EQ(message(counts, 0, 123, visible, 4, std::nullopt),
            "only 122 tiles are unseen, fewer than the 123 draws asked for");
  EXPECT_EQ(message(counts, 0, 122, visible, 4, 1u), "accepted");
}

}  // namespace

namespace {

TEST_F(SolverTest, OutlookIsSolveWithTheWholeRequestCheckedFirst) {
  Solver solver = fresh_solver();
  Solver other = fresh_solver();
  std::vector<std::uint8_t> none(34, 0), some(34, 0);
  some[4] = 2;
  some[30] = 3;
  for (const char* text : {"123m456p78s11z357p", "258m1278p1379s26z", "13m579p159s12345z"}) {
    const Counts h = hand(text);
    const std::vector<std::uint8_t> counts(h.begin(), h.end());
    for (const auto& seen : {none, some}) {
      const auto o = solver.outlook(counts, 0, 9, seen, 4, 2u, nullptr);
      const auto s = other.solve(counts, 0, 9, seen, 4, 2u);
      ASSERT_TRUE(o && s) << text;
      EXPECT_EQ(o->ready, s->first);
      EXPECT_EQ(o->win, s->second);
      EXPECT_EQ(o->shanten, *solver.kernel().shanten_counts(h, 0));
      EXPECT_EQ(o->after_draw.values, solver.kernel().probe_shantens(h, 0, +1)->values);
    }
  }
  // The pool is checked before the graph: nothing is built for a request that asks too much.
  const Counts h = hand("13m579p159s12345z");
  const std::vector<std::uint8_t> counts(h.begin(), h.end());
  // The pool is 136 - 13 = 123 tiles. Were the graph built first, a request that can never be
  // answered would still cost a full build.
  const auto greedy = solver.outlook(counts, 0, 1000000000, none, 4, std::nullopt, nullptr);
  ASSERT_FALSE(greedy);
  EXPECT_EQ(greedy.error().message, "only 123 tiles are unseen, fewer than the 1000000000 draws asked for");
  // Three hands, each asked with two sets of seen tiles, made three graphs, because seen tiles are
  // not part of a graph's key. The refused request added no fourth.
  EXPECT_EQ(solver.graphs_built(), 3u);
}

TEST_F(SolverTest, OutlookStopsWhenCancelledAndReportsEachDepthAndStep) {
  Solver solver = fresh_solver();
  const Counts h = hand("24567889m8p16s26z");  // four from ready: depths 0 to 4, then six steps
  const std::vector<std::uint8_t> counts(h.begin(), h.end()), visible(34, 0);
  std::vector<std::pair<std::size_t, std::size_t>> told;
  const auto report = [&](std::size_t done, std::size_t total) {
    told.emplace_back(done, total);
    return false;
  };
  const auto told_each = solver.outlook(counts, 0, 6, visible, 4, 2u, nullptr, report);
  ASSERT_TRUE(told_each);
  // Shanten 4 gives the five depths 4 to 0, and six draws give six steps: 5 + 6 = 11.
  ASSERT_EQ(told.size(), 11u);
  for (std::size_t done = 1; done <= 11; ++done) EXPECT_EQ(told[done - 1], std::make_pair(done, std::size_t{11}));
  // From the cache, only the steps are told.
  told.clear();
  ASSERT_TRUE(solver.outlook(counts, 0, 6, visible, 4, 2u, nullptr, report));
  ASSERT_EQ(told.size(), 6u);
  // The count starts at 6 and not at 1: the five depths are taken as done, so the total stays 11
  // whether or not the graph was cached.
  EXPECT_EQ(told.front(), std::make_pair(std::size_t{6}, std::size_t{11}));
  // Stopped inside the graph build: nothing cached, and the next call builds it whole.
  Solver fresh = fresh_solver();
  const auto stopped = fresh.outlook(counts, 0, 12, visible, 4, std::nullopt, [] { return true; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), morvel::interruption());
  EXPECT_EQ(fresh.cached_graphs(), 0u);
  const auto at_depth = fresh.outlook(counts, 0, 6, visible, 4, 2u, nullptr,
                                      [](std::size_t done, std::size_t) { return done == 3; });
  ASSERT_FALSE(at_depth);
  EXPECT_EQ(fresh.cached_graphs(), 0u);
  // Stopped inside the curves, after the third step: the graph stays cached.
  const auto in_curves = fresh.outlook(counts, 0, 6, visible, 4, 2u, nullptr,
                                       [](std::size_t done, std::size_t) { return done == 8; });
  ASSERT_FALSE(in_curves);
  EXPECT_EQ(in_curves.error(), morvel::interruption());
  EXPECT_EQ(fresh.cached_graphs(), 1u);
  const auto whole = fresh.outlook(counts, 0, 6, visible, 4, 2u, nullptr);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->win, told_each->win);
}

TEST_F(SolverTest, RankingCarriesEachDiscardsShantenAfterADraw) {
  Ranker ranker(kernel_from(payload()));
  const Counts h = hand("258m1278p13789s26z");
  const std::vector<std::uint8_t> counts(h.begin(), h.end()), visible(34, 0);
  const auto ranked = ranker.rank(counts, 0, 6, visible, 4, std::nullopt, nullptr);
  ASSERT_TRUE(ranked);
  ASSERT_FALSE(ranked->empty());
  Solver solver = fresh_solver();
  for (const auto& r : *ranked) {
    Counts rest = h;
    --rest[r.kind];
    // The shanten after each possible draw belongs to the hand left by the discard, not to the
    // drawn hand, and must match a direct probe of those tiles.
    EXPECT_EQ(r.after_draw.values, solver.kernel().probe_shantens(rest, 0, +1)->values);
  }
}

// Many hands in one call answer as the single calls do, on any number of threads.
TEST_F(SolverTest, ManyHandsAnswerAsTheSingleCallsOnAnyNumberOfThreads) {
  const auto kernel = std::make_shared<const Kernel>(kernel_from(payload()));
  std::vector<morvel::HandRequest> requests;
  for (const char* text : {"258m1278p13789s26z", "123m456p78s11z357p", "123m456p789s1122z3m", "13m579p159s12345z",
                           "123m456p789s11z234p", "1122334455667z1m"}) {
    morvel::HandRequest r;
    r.counts = hand(text);
    std::size_t total = 0;
    for (const auto c : r.counts) total += c;
    // 14 tiles are a hand that must discard and is ranked; 13 are a resting hand that gets an
    // outlook. The list mixes both, so the threads have to handle them side by side.
    r.drawn = total == 14;
    r.max_draws = 7;
    r.beam = 3u;
    requests.push_back(r);
  }
  morvel::HandRequest refused = requests[1];
  // A bad request must fill only its own answer with an error, while the others in the batch are
  // answered as usual.
  refused.max_draws = 1000;  // more draws than tiles unseen
  requests.push_back(refused);
  std::vector<morvel::HandAnswer> expected(requests.size());
  Ranker ranker(kernel);
  Solver solver(kernel);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    if (r.drawn) {
      auto ranked = ranker.rank(r.counts, 0, r.max_draws, r.visible, 4, r.beam, nullptr);
      ASSERT_TRUE(ranked);
      morvel::order_best_first(*ranked);
      expected[i].discards = std::move(*ranked);
      expected[i].shanten = static_cast<std::int8_t>(*kernel->shanten_counts(r.counts, 0));
    } else {
      auto view = solver.outlook(r.counts, 0, r.max_draws, r.visible, 4, r.beam, nullptr);
      if (!view) {
        expected[i].error = view.error();
        continue;
      }
      expected[i].shanten = view->shanten;
      expected[i].outlook = std::move(*view);
    }
  }
  morvel::ManyHands many(kernel);
  // One thread, fewer threads than the seven requests, and more threads than requests.
  for (const std::size_t threads : {1u, 3u, 16u}) {
    std::vector<morvel::HandAnswer> answers(requests.size());
    ASSERT_TRUE(many.answer(requests, answers, threads, nullptr));
    for (std::size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(answers[i].error.has_value(), expected[i].error.has_value());
      if (answers[i].error) {
        EXPECT_EQ(answers[i].error->message, expected[i].error->message);
        continue;
      }
      EXPECT_EQ(answers[i].shanten, expected[i].shanten);
      ASSERT_EQ(answers[i].discards.size(), expected[i].discards.size());
      for (std::size_t d = 0; d < answers[i].discards.size(); ++d) {
        EXPECT_EQ(answers[i].discards[d].kind, expected[i].discards[d].kind);
        EXPECT_EQ(answers[i].discards[d].ready, expected[i].discards[d].ready);
        EXPECT_EQ(answers[i].discards[d].win, expected[i].discards[d].win);
        EXPECT_EQ(answers[i].discards[d].after_draw.values, expected[i].discards[d].after_draw.values);
      }
      EXPECT_EQ(answers[i].outlook.ready, expected[i].outlook.ready);
      EXPECT_EQ(answers[i].outlook.win, expected[i].outlook.win);
    }
  }
  std::vector<morvel::HandAnswer> none;
  // An empty batch counts as finished and must return at once, not wait for an answer that never
  // comes.
  EXPECT_TRUE(many.answer({}, none, 4, nullptr));
}

// Once the calling thread is told to stop, every thread stops at its next poll.
TEST_F(SolverTest, ManyHandsStopOnEveryThreadWhenTheCallerIsCancelled) {
  const auto kernel = std::make_shared<const Kernel>(kernel_from(payload()));
  morvel::HandRequest far;
  far.counts = hand("147m25678p69s267z");  // seconds each at 17 draws
  far.max_draws = 17;
  // Twelve hands on four threads leave eight waiting, so a stop has to end the running ones and
  // also keep the waiting ones from being started.
  std::vector<morvel::HandRequest> requests(12, far);
  std::vector<morvel::HandAnswer> answers(requests.size());
  morvel::ManyHands many(kernel);
  const auto start = std::chrono::steady_clock::now();
  const bool finished = many.answer(requests, answers, 4, [&] {
    return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(200);
  });
  EXPECT_FALSE(finished);
  // Twelve far hands on four threads take half a minute or more; stopping takes far less.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// As a stream, each answer comes back under its request's number as soon as it is finished:
// the near hands queued behind a far one on other threads do not wait for it.
TEST_F(SolverTest, ManyHandsStreamAnswersAsTheyFinish) {
  const auto kernel = std::make_shared<const Kernel>(kernel_from(payload()));
  morvel::HandRequest far;
  far.counts = hand("147m25678p69s267z");  // seconds at 17 draws
  far.max_draws = 17;
  morvel::HandRequest near;
  near.counts = hand("258m1278p13789s26z");
  near.drawn = true;
  near.max_draws = 7;
  std::vector<morvel::HandRequest> requests{far};
  for (int i = 0; i < 20; ++i) requests.push_back(near);
  morvel::ManyHands many(kernel);
  // Numbers are handed out in order across submits, so the far hand is 0 and the near ones are 1
  // to 20. With two threads, one is held by the far hand and the other works through all the near
  // ones.
  const std::uint64_t first = many.submit(requests, 2);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(many.outstanding(), requests.size());
  std::vector<std::uint64_t> ids;
  const auto start = std::chrono::steady_clock::now();
  // Each `collect` waits for a short time and may bring several answers or none, so the loop
  // counts what came in. The limit of 20 seconds turns a stalled stream into a failure instead of
  // a hang.
  while (ids.size() < 20 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
    for (auto& done : many.collect(std::chrono::milliseconds(100), nullptr)) {
      ASSERT_FALSE(done.answer.error);
      ASSERT_TRUE(done.answer.drawn);
      ids.push_back(done.id);
    }
  ASSERT_EQ(ids.size(), 20u);
  // Answers come in the order they finish, which the threads decide, so the numbers are sorted
  // before they are checked.
  std::sort(ids.begin(), ids.end());
  for (std::uint64_t i = 0; i < 20; ++i) EXPECT_EQ(ids[i], i + 1);
  EXPECT_EQ(many.outstanding(), 1u);  // the far hand, still running
  // A cancel drops it: nothing is answered for it, and the next numbers run on.
  many.cancel();
  EXPECT_EQ(many.outstanding(), 0u);
  EXPECT_TRUE(many.collect(std::chrono::milliseconds(0), nullptr).empty());
  // The cancelled hand keeps its number: 21 requests used 0 to 20, so this one gets 21. A late
  // result of the dropped hand could therefore never be taken for a new one.
  EXPECT_EQ(many.submit(std::span(requests).subspan(1, 1), 4), requests.size());
  auto last = many.collect(std::chrono::milliseconds(10000), nullptr);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].id, requests.size());
  Ranker ranker(kernel);
  const std::vector<std::uint8_t> counts(near.counts.begin(), near.counts.end()), visible(morvel::kKinds, 0);
  auto ranked = ranker.rank(counts, 0, 7, visible, 4, std::nullopt, nullptr);
  ASSERT_TRUE(ranked);
  morvel::order_best_first(*ranked);
  ASSERT_EQ(last[0].answer.discards.size(), ranked->size());
  for (std::size_t d = 0; d < ranked->size(); ++d) EXPECT_EQ(last[0].answer.discards[d].win, (*ranked)[d].win);
}

// A collect told to stop returns nothing, and what finished meanwhile waits for the next one.
TEST_F(SolverTest, ManyHandsKeepWhatWasFinishedForTheCollectAfterAStop) {
  const auto kernel = std::make_shared<const Kernel>(kernel_from(payload()));
  morvel::HandRequest far;
  far.counts = hand("147m25678p69s267z");
  far.max_draws = 17;
  morvel::HandRequest middle;
  middle.counts = hand("147m2578p69s2677z");  // a tenth of a second, far more than one poll
  middle.max_draws = 8;
  const std::vector<morvel::HandRequest> requests{far, middle};
  morvel::ManyHands many(kernel);
  many.submit(requests, 2);
  // Asked first after a few milliseconds, it answers once the middle hand is done.
  const auto stopped = many.collect(std::chrono::milliseconds(10000), [] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return true;
  });
  EXPECT_TRUE(stopped.empty());
  many.cancel();  // the far one goes
  // Waits for no time at all, so the answer must already have been kept. It also has to outlive
  // the `cancel` just before, which drops only hands that are not finished.
  auto kept = many.collect(std::chrono::milliseconds(0), nullptr);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].id, 1u);
  EXPECT_FALSE(kept[0].answer.error);
  EXPECT_FALSE(kept[0].answer.drawn);
  EXPECT_EQ(many.outstanding(), 0u);
}

}  // namespace

// A second submit that asks for more threads than the first started adds slots while the
// first's thread still runs in its own (a regrown list would leave it writing freed memory).
TEST_F(SolverTest, ManyHandsTakeMoreThreadsWhileTheFirstRuns) {
  const auto kernel = std::make_shared<const Kernel>(kernel_from(payload()));
  morvel::HandRequest middle;
  middle.counts = hand("147m2578p69s2677z");
  middle.max_draws = 8;
  morvel::ManyHands many(kernel);
  std::vector<morvel::HandRequest> requests{middle};
  many.submit(requests, 1);
  // A short pause so that the first thread is likely to be at work on its hand when the next
  // submits ask for two and then eight threads.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  many.submit(requests, 2);
  many.submit(requests, 8);
  std::size_t answered = 0;
  while (answered < 3)
    for (auto& done : many.collect(std::chrono::milliseconds(10000), nullptr)) {
      ASSERT_FALSE(done.answer.error);
      ++answered;
    }
  EXPECT_EQ(many.outstanding(), 0u);
}

// Threads are started for the requests there are, however many are allowed.
TEST_F(SolverTest, ManyHandsStartNoMoreThreadsThanRequests) {
  const auto kernel = std::make_shared<const Kernel>(kernel_from(payload()));
  morvel::HandRequest r;
  r.counts = hand("123m456p78s11z357p");
  r.max_draws = 4;
  morvel::ManyHands many(kernel);
  std::vector<morvel::HandAnswer> answers(1);
  // Starting ten million threads would exhaust the machine, so passing at all shows that the
  // number is cut down to the one request. `submit` is checked below because it starts threads
  // too.
  ASSERT_TRUE(many.answer(std::span(&r, 1), answers, 10'000'000, nullptr));
  EXPECT_FALSE(answers[0].error);
  many.submit(std::span(&r, 1), 10'000'000);
  ASSERT_EQ(many.collect(std::chrono::milliseconds(10000), nullptr).size(), 1u);
}

// `answer` answers its own requests; what earlier submits finished stays for `collect`.
TEST_F(SolverTest, ManyHandsKeepEarlierAnswersThroughAnAnswerCall) {
  const auto kernel = std::make_shared<const Kernel>(kernel_from(payload()));
  morvel::HandRequest a, b;
  a.counts = hand("123m456p78s11z357p");
  a.max_draws = 4;
  b.counts = hand("258m1278p13789s26z");
  b.drawn = true;
  b.max_draws = 5;
  morvel::ManyHands many(kernel);
  const std::vector<morvel::HandRequest> earlier{a, a};
  const std::uint64_t first = many.submit(earlier, 2);
  // Finished by now, most likely; if not, `answer` meets them as they finish, which must keep
  // them as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<morvel::HandAnswer> answers(1);
  ASSERT_TRUE(many.answer(std::span(&b, 1), answers, 2, nullptr));
  EXPECT_TRUE(answers[0].drawn);
  // Finished answers that nobody has collected still count as outstanding, so this holds whether
  // or not the two earlier hands are done by now.
  EXPECT_EQ(many.outstanding(), 2u);
  std::vector<morvel::FinishedHand> kept;
  while (kept.size() < 2 && many.outstanding() != 0) {
    auto more = many.collect(std::chrono::milliseconds(10000), nullptr);
    kept.insert(kept.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  std::vector<std::uint64_t> ids;
  for (const auto& done : kept) {
    // The two earlier hands were not drawn ones, while the hand given to `answer` was, so this
    // shows that its answer did not slip into the stream as well.
    EXPECT_FALSE(done.answer.drawn);
    ids.push_back(done.id);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{first, first + 1}));
}

// With a pricing, the batch prices as the single calls do, and ranks in the order asked.
TEST_F(SolverTest, ManyHandsPriceAsTheSingleCalls) {
  const auto kernel = std::make_shared<const Kernel>(kernel_from(payload()));
  auto pricing = std::make_shared<morvel::scoring::PricingRequest>();
  pricing->seat_wind = 1;
  pricing->dora_indicators = {27};
  std::vector<morvel::HandRequest> requests;
  for (const char* text : {"258m1278p13789s26z", "123m456p78s11z357p", "123m456p789s1z23p4s"}) {
    morvel::HandRequest r;
    r.counts = hand(text);
    std::size_t total = 0;
    for (const auto c : r.counts) total += c;
    r.drawn = total == 14;
    // A pricing names the indicator but does not by itself take it out of the unseen tiles. Both
    // the batch and the single calls are given it as seen, so they count the same tiles as left to
    // draw.
    r.visible[27] = 1;  // the indicator lies face up
    r.max_draws = 6;
    r.pricing = pricing;
    r.order = morvel::Order::points;
    requests.push_back(r);
  }
  morvel::ManyHands many(kernel);
  std::vector<morvel::HandAnswer> answers(requests.size());
  ASSERT_TRUE(many.answer(requests, answers, 3, nullptr));
  Ranker ranker(kernel);
  Solver solver(kernel);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& r = requests[i];
    ASSERT_FALSE(answers[i].error);
    EXPECT_TRUE(answers[i].priced);
    // A new pricer for each request, so that nothing one hand leaves in it can reach the next, and
    // the reference stays independent of the batch.
    morvel::scoring::ScoredPricer pricer(*pricing, {0, 0, 0}, {0, 0, 0});
    const std::vector<std::uint8_t> counts(r.counts.begin(), r.counts.end()), visible(r.visible.begin(), r.visible.end());
    if (r.drawn) {
      auto ranked = ranker.rank(counts, 0, r.max_draws, visible, 4, std::nullopt, nullptr, nullptr, &pricer);
      ASSERT_TRUE(ranked);
      morvel::order_best_first(*ranked, morvel::Order::points);
      ASSERT_EQ(answers[i].discards.size(), ranked->size());
      for (std::size_t d = 0; d < ranked->size(); ++d) {
        EXPECT_EQ(answers[i].discards[d].kind, (*ranked)[d].kind);
        EXPECT_EQ(answers[i].discards[d].points.expected, (*ranked)[d].points.expected);
        EXPECT_EQ(answers[i].discards[d].win, (*ranked)[d].win);
      }
      // The comparison above would pass if both sides were sorted wrongly in the same way, so the
      // order is also checked by itself: expected points at the last draw must not rise down the
      // list.
      for (std::size_t d = 1; d < ranked->size(); ++d)
        EXPECT_GE(answers[i].discards[d - 1].points.expected.back(), answers[i].discards[d].points.expected.back());
    } else {
      const auto own = solver.outlook(counts, 0, r.max_draws, visible, 4, std::nullopt, nullptr, nullptr, &pricer);
      ASSERT_TRUE(own);
      EXPECT_EQ(answers[i].outlook.points.expected, own->points.expected);
      EXPECT_EQ(answers[i].outlook.points.mean, own->points.mean);
      EXPECT_EQ(answers[i].outlook.win, own->win);
    }
  }
}

// With no option the graph of states is the straight road itself, numbered by the draws that
// reach each hand, and its curves the outlook's to the last bit, beam or none.
TEST_F(SolverTest, AGraphOfStatesWithoutOptionsIsTheStraightRoad) {
  Solver solver = fresh_solver();
  const Counts visible{};
  for (const Counts& start : distinct_hands(40)) {
    for (const morvel::Beam beam : {morvel::Beam{}, morvel::Beam{2}}) {
      for (const std::int64_t draws : {0, 3, 9}) {
        const auto want = solver.solve(start, 0, draws, visible, 4, beam);
        ASSERT_TRUE(want);
        // A default `Changes` turns no option on. The store then has to reproduce the solver's own
        // graph by another route, which makes the solver a reference for the new code.
        morvel::HandStore store(solver.expander(), 0, 4, beam, morvel::Changes{});
        const auto pool = morvel::draw_pool(start, visible, 4, draws);
        ASSERT_TRUE(pool);
        const morvel::UnseenTable unseen(pool->outside);
        morvel::Graph g;
        ASSERT_TRUE(store.graph(start, draws, unseen, g, nullptr));
        ASSERT_TRUE(g.cyclic);
        EXPECT_EQ(morvel::counts_of(g.hands[0]), start);
        const auto got = morvel::curves(g, *pool, draws);
        ASSERT_EQ(got.first.size(), want->first.size());
        for (std::size_t s = 0; s < got.first.size(); ++s) {
          EXPECT_EQ(got.first[s], want->first[s]) << s;
          EXPECT_EQ(got.second[s], want->second[s]) << s;
        }
      }
    }
  }
}

// Every draw of a state leads to hands that state's rules allow; depths are the fewest draws
// to a state, and states `draws` away are left without draws.
TEST_F(SolverTest, AGraphOfStatesIsNumberedByDistanceAndStaysInItsBounds) {
  Solver solver = fresh_solver();
  const Counts start = hand("13m46p456s789s112z");
  morvel::Changes changes;
  changes.tegawari = changes.shanten_down = true;
  morvel::HandStore store(solver.expander(), 0, 4, std::nullopt, changes);
  const auto pool = morvel::draw_pool(start, Counts{}, 4, 2);
  ASSERT_TRUE(pool);
  morvel::Graph g;
  ASSERT_TRUE(store.graph(start, 2, morvel::UnseenTable(pool->outside), g, nullptr));
  const std::int64_t s0 = *solver.kernel().shanten_counts(start, 0);
  // Each distance has a start in `level_start`, and one more entry closes the last level: 0, 1 and
  // 2 draws make 3 + 1 = 4.
  ASSERT_EQ(g.level_start.size(), 4u);  // distances 0 to 2
  std::vector<std::size_t> depth(g.size());
  // Nodes are numbered level by level, so a node's distance is the level whose range holds its
  // number; no search through the graph is needed.
  for (std::size_t d = 0; d + 1 < g.level_start.size(); ++d)
    for (std::uint32_t i = g.level_start[d]; i < g.level_start[d + 1]; ++i) depth[i] = d;
  for (std::size_t i = 0; i < g.size(); ++i) {
    const Counts h = morvel::counts_of(g.hands[i]);
    int beyond = 0;
    // Counts the tiles the start hand did not have, that is, the draws that were kept. A hand with
    // one new 2m and one old 1z less counts 1, because missing tiles add nothing.
    for (std::size_t k = 0; k < 34; ++k) beyond += std::max(0, int{h[k]} - int{start[k]});
    const auto s = *solver.kernel().shanten_counts(h, 0);
    EXPECT_EQ(g.ready[i] != 0, s <= 0);
    // Every hand reached keeps d + s within the start's shanten and the extra.
    EXPECT_LE(beyond + s, s0 + changes.extra) << i;
    if (depth[i] == 2) {
      // Hands two draws away have used up all the draws asked for, so giving them draws of their
      // own would only cost memory.
      EXPECT_EQ(g.draw_start[i], g.draw_start[i + 1]);
    }
    for (std::uint32_t k = g.draw_start[i]; k < g.draw_start[i + 1]; ++k) {
      const auto ids = g.landing_ids(k);
      for (const std::uint32_t id : ids) {
        ASSERT_LT(id, g.size());
        // With these options a draw may lead to a hand at the same distance or back to a nearer
        // one, so links can form cycles. What cannot happen is a jump of more than one level,
        // since one draw is one step.
        EXPECT_LE(depth[id], depth[i] + 1);
      }
    }
  }
}

TEST_F(SolverTest, AGraphOfStatesPastItsMemoryIsRefusedAndACancelStopsIt) {
  Solver solver = fresh_solver();
  const Counts start = hand("159m147p258s1234z");  // far: thousands of states
  morvel::Changes changes;
  changes.tegawari = true;
  const auto pool = morvel::draw_pool(start, Counts{}, 4, 17);
  ASSERT_TRUE(pool);
  const morvel::UnseenTable unseen(pool->outside);
  morvel::Graph g;
  {
    morvel::HandStore store(solver.expander(), 0, 4, std::nullopt, changes);
    // The last argument limits the memory in bytes: 2^20 is the 1 MiB named in the message. A
    // limit this low makes the refusal come quickly on a hand with thousands of states.
    const auto refused = store.graph(start, 17, unseen, g, nullptr, std::size_t{1} << 20);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, morvel::Code::refused);
    EXPECT_EQ(refused.error().message,
              "the outlook with hand changes would take more than 1 MiB; ask for fewer draws, a beam, a smaller extra "
              "or fewer options");
  }
  {
    morvel::HandStore store(solver.expander(), 0, 4, std::nullopt, changes);
    const auto stopped = store.graph(start, 17, unseen, g, [] { return true; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code, morvel::Code::interrupted);
    // The store is left as good as new for the next start.
    ASSERT_TRUE(store.graph(start, 2, unseen, g, nullptr));
  }
  // One past the largest extra allowed. The outlook must give the same refusal as the check
  // itself, which shows that it looks at the options before it starts on the hand.
  changes.extra = 4;
  EXPECT_EQ(morvel::check_changes(changes).error().message, "extra must be 0 to 3, got 4");
  const auto refused = solver.outlook(start, 0, 4, Counts{}, 4, std::nullopt, nullptr, nullptr, nullptr, changes);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "extra must be 0 to 3, got 4");
}
