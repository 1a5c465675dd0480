#include "outlook/curves.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace morvel {
namespace {

// The steps at which a node of depth `depth` needs computing. Below the first its values are
// still exactly +0.0 (a node of shanten s can be ready after s draws at the earliest and win
// after s + 1), so both buffers keep their initial values; past the last, nothing that reaches
// the start hand's curve reads them any more.
struct StepWindow {
  std::int64_t first, last;
  StepWindow(std::int64_t start_shanten, std::int64_t depth, std::int64_t max_draws)
      : first(std::max<std::int64_t>(1, start_shanten - depth)), last(max_draws - depth) {}
  bool holds(std::int64_t step) const { return step >= first && step <= last; }
};

// Every iteration steps alike. With one draw more to come, a node's values become
//   (base + the sum over its draws of weight x choose(its hub's best, own) + own x stay) / total,
// base being what its winning draws bring and stay the weight of the draws that change nothing;
// the rule says what the values are and how a landing is chosen. The order of these
// operations is part of the result, to the last bit.
template <class Rule>
struct Stepper {
  using Value = typename Rule::Value;
  const Graph& g;
  Rule& rule;
  const Stay* stay_of;
  const std::uint8_t* weight_of;
  Pair totals;

  Stepper(const Graph& graph, Rule& r, const CurveBuffers& buffers, std::int64_t unseen_total)
      : g(graph), rule(r), stay_of(buffers.stay.data()), weight_of(buffers.weights.data()),
        totals{static_cast<double>(unseen_total), static_cast<double>(unseen_total)} {}

  // Each hub's best landing once, for all the draws that share it: hub h's in maxima[h - first].
  void hubs(std::uint32_t first, std::uint32_t end, const Value* values, Value* maxima) const {
    for (std::uint32_t h = first; h < end; ++h) {
      const std::uint32_t* id = g.ids.data() + g.hubs[h].first;
      maxima[h - first] = rule.hub_best(id, id + g.hubs[h].count, values);
    }
  }
  // Node i's values one draw on from `own`, hub h's best in best_of[h - first_hub], read through
  // a local pointer: a store to the values could otherwise be taken for one to the list's own
  // pointer, reloaded at every draw.
  Value node(std::uint32_t i, const Value own, const Value* best_of, std::uint32_t first_hub) const {
    const Pair stay = stay_of[i].pair();
    Value acc = rule.base(i, stay);
    // Comparing with the node's own values keeps the drawn tile thrown away as a choice.
    for (std::uint32_t k = g.draw_start[i]; k < g.draw_start[i + 1]; ++k)
      acc = Rule::add(acc, weight_of[k], Rule::choose(best_of[g.draw_hubs[k] - first_hub], own));
    return Rule::step(acc, own, stay, totals);
  }
};

// One array of values serves both steps: depths go shallowest first, and a node reads only its
// own value and its landings', one depth further, which still hold the last step's. A node's
// draws are its depth's hubs, so the maxima need room for the widest depth's alone.
// False when `step_done` abandoned it.
template <class Rule>
bool iterate(const Graph& g, std::int64_t max_draws, std::int64_t unseen_total, Rule& rule,
             Vector<typename Rule::Value>& values, Vector<typename Rule::Value>& maxima,
             const CurveBuffers& buffers, const StepDone& step_done) {
  const std::size_t n = g.size();
  const std::size_t depths = g.level_start.size() - 1;
  values.resize(n);
  std::uint32_t widest = 0;
  for (std::size_t d = 0; d < depths; ++d) widest = std::max(widest, g.hub_level[d + 1] - g.hub_level[d]);
  maxima.resize(widest);
  auto* value = values.data();
  for (std::size_t i = 0; i < n; ++i) value[i] = rule.initial(i);
  const Stepper<Rule> stepper(g, rule, buffers, unseen_total);
  for (std::int64_t step = 1; step <= max_draws; ++step) {
    for (std::size_t d = 0; d < depths; ++d) {
      if (!StepWindow(g.start_shanten, static_cast<std::int64_t>(d), max_draws).holds(step)) continue;
      stepper.hubs(g.hub_level[d], g.hub_level[d + 1], value, maxima.data());
      const auto* best_of = maxima.data();
      for (std::uint32_t i = g.level_start[d]; i < g.level_start[d + 1]; ++i)
        value[i] = stepper.node(i, value[i], best_of, g.hub_level[d]);
    }
    rule.emit(value[0]);
    if (step_done && step_done(step)) return false;
  }
  return true;
}

// The same steps on a graph of hand changes, whose draws may lead anywhere: each step reads
// the last step's values from one half of `values` and writes the other. A node `depth` draws
// from the start is read by it at steps up to max_draws - depth only, and its hubs were made by
// nodes no further away, so each step works out the depths still in reach.
template <class Rule>
bool iterate_cyclic(const Graph& g, std::int64_t max_draws, std::int64_t unseen_total, Rule& rule,
                    Vector<typename Rule::Value>& values, Vector<typename Rule::Value>& maxima,
                    const CurveBuffers& buffers, const StepDone& step_done) {
  const std::size_t n = g.size();
  const auto depths = static_cast<std::int64_t>(g.level_start.size() - 1);
  values.resize(2 * n);
  maxima.resize(g.hubs.size());
  auto* last = values.data();
  auto* next = last + n;
  for (std::size_t i = 0; i < n; ++i) last[i] = next[i] = rule.initial(i);
  const Stepper<Rule> stepper(g, rule, buffers, unseen_total);
  for (std::int64_t step = 1; step <= max_draws; ++step) {
    const auto reach = static_cast<std::size_t>(std::min(depths, max_draws - step + 1));
    stepper.hubs(0, g.hub_level[reach], last, maxima.data());
    const auto* best_of = maxima.data();
    for (std::uint32_t i = 0; i < g.level_start[reach]; ++i) next[i] = stepper.node(i, last[i], best_of, 0);
    std::swap(last, next);
    rule.emit(last[0]);
    if (step_done && step_done(step)) return false;
  }
  return true;
}

// The graph's own iteration.
template <class Rule>
bool run(const Graph& g, std::int64_t max_draws, std::int64_t unseen_total, Rule& rule,
         Vector<typename Rule::Value>& values, Vector<typename Rule::Value>& maxima, const CurveBuffers& buffers,
         const StepDone& step_done) {
  if (g.cyclic) return iterate_cyclic(g, max_draws, unseen_total, rule, values, maxima, buffers, step_done);
  return iterate(g, max_draws, unseen_total, rule, values, maxima, buffers, step_done);
}

inline Pair weighed(std::uint8_t weight, Pair value) {
  const auto w = static_cast<double>(weight);
  return Pair{w, w} * value;
}

// The chances lanes: ready (lane 0) and win (lane 1) at once. Each lane makes the operations of
// a separate ready and win iteration in their order, so the bits are theirs.
struct Chances {
  // The ready lane skips the winning draws, the win lane counts them first. The stay weights
  // are whole numbers, so their difference is exactly the winning draws' count.
  static Pair base(Pair stay) { return Pair{0.0, stay[0] - stay[1]}; }
  // The values are never NaN nor -0.0, so a maximum is the same double in any order: the one
  // each draw's own scan from the node's values would end on, when it beats them.
  static Pair best(Pair found, Pair own) { return lane_max(found, own); }
  static Pair step(Pair acc, Pair own, Pair stay, Pair totals) { return (acc + own * stay) / totals; }
};

// The points lanes: (expected worth, win chance). A landing is chosen by expected worth and the
// chance follows it; a tie or a NaN keeps the node's own values. Every draw that is no win
// leaves the hand as it is: the win lane's stay.
struct Worths {
  static constexpr double kLeast = -std::numeric_limits<double>::infinity();
  static Pair best(Pair found, Pair own) { return found[0] > own[0] ? found : own; }
  static Pair step(Pair acc, Pair own, Pair stay, Pair totals) { return (acc + own * Pair{stay[1], stay[1]}) / totals; }
};

struct ReadyAndWin {
  using Value = Pair;
  const Graph& g;
  std::pair<std::vector<double>, std::vector<double>>& out;

  Pair initial(std::size_t i) const { return Pair{g.ready[i] ? 1.0 : 0.0, 0.0}; }
  static Pair base(std::size_t, Pair stay) { return Chances::base(stay); }
  static Pair hub_best(const std::uint32_t* id, const std::uint32_t* end, const Pair* values) {
    Pair best = values[*id];
    while (++id != end) best = lane_max(values[*id], best);
    return best;
  }
  static Pair choose(Pair found, Pair own) { return Chances::best(found, own); }
  static Pair add(Pair acc, std::uint8_t weight, Pair best) { return acc + weighed(weight, best); }
  static Pair step(Pair acc, Pair own, Pair stay, Pair totals) { return Chances::step(acc, own, stay, totals); }
  void emit(Pair start) {
    out.first.push_back(start[0]);
    out.second.push_back(start[1]);
  }
};

struct Points {
  using Value = Pair;
  std::span<const Pair> win_part;
  std::vector<double>& out;

  static Pair initial(std::size_t) { return Pair{0.0, 0.0}; }
  Pair base(std::size_t i, Pair) const { return win_part[i]; }
  // The first landing of the highest worth, as a scan from the node's own values would end
  // on whenever it beats them: a NaN never wins a comparison, and nothing is below -inf.
  static Pair hub_best(const std::uint32_t* id, const std::uint32_t* end, const Pair* values) {
    Pair best = {Worths::kLeast, Worths::kLeast};
    for (; id != end; ++id)
      if (values[*id][0] > best[0]) best = values[*id];
    return best;
  }
  static Pair choose(Pair found, Pair own) { return Worths::best(found, own); }
  static Pair add(Pair acc, std::uint8_t weight, Pair best) { return acc + weighed(weight, best); }
  static Pair step(Pair acc, Pair own, Pair stay, Pair totals) { return Worths::step(acc, own, stay, totals); }
  void emit(Pair start) { out.push_back(start[1] == 0.0 ? 0.0 : start[0] / start[1]); }
};

// Both at once, each lane pair as its own rule would step it.
struct Priced {
  using Value = Quad;
  const Graph& g;
  std::span<const Pair> win_part;
  std::pair<std::vector<double>, std::vector<double>>& chances;
  std::vector<double>& expected;
  std::vector<double>& win;
  std::vector<double>& mean;

  Quad initial(std::size_t i) const { return {Pair{g.ready[i] ? 1.0 : 0.0, 0.0}, Pair{0.0, 0.0}}; }
  Quad base(std::size_t i, Pair stay) const { return {Chances::base(stay), win_part[i]}; }
  static Quad hub_best(const std::uint32_t* id, const std::uint32_t* end, const Quad* values) {
    Pair chance = values[*id].chances;
    Pair points = {Worths::kLeast, Worths::kLeast};
    if (values[*id].points[0] > points[0]) points = values[*id].points;
    while (++id != end) {
      const Quad& v = values[*id];
      chance = lane_max(v.chances, chance);
      if (v.points[0] > points[0]) points = v.points;
    }
    return {chance, points};
  }
  static Quad choose(const Quad& found, const Quad& own) {
    return {Chances::best(found.chances, own.chances), Worths::best(found.points, own.points)};
  }
  static Quad add(const Quad& acc, std::uint8_t weight, const Quad& best) {
    return {acc.chances + weighed(weight, best.chances), acc.points + weighed(weight, best.points)};
  }
  static Quad step(const Quad& acc, const Quad& own, Pair stay, Pair totals) {
    return {Chances::step(acc.chances, own.chances, stay, totals), Worths::step(acc.points, own.points, stay, totals)};
  }
  void emit(const Quad& start) {
    chances.first.push_back(start.chances[0]);
    chances.second.push_back(start.chances[1]);
    expected.push_back(start.points[0]);
    win.push_back(start.points[1]);
    mean.push_back(start.points[1] == 0.0 ? 0.0 : start.points[0] / start.points[1]);
  }
};

}  // namespace

void weigh(const Graph& g, const UnseenTable& unseen, std::int64_t unseen_total, CurveBuffers& buffers) {
  const std::size_t n = g.size();
  buffers.stay.resize(n);
  buffers.weights.resize(g.draw_hubs.size());
  Stay* stay = buffers.stay.data();
  std::uint8_t* weight_of = buffers.weights.data();
  NodeWeights weights(unseen, unseen_total);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::uint32_t w = g.win_start[i]; w < g.win_start[i + 1]; ++w) weights.win(g.win_kinds[w], g.win_held[w]);
    for (std::uint32_t k = g.draw_start[i]; k < g.draw_start[i + 1]; ++k)
      weight_of[k] = weights.draw(g.draw_kinds[k], g.draw_held[k]);
    stay[i] = weights.stay();
  }
}

Outcome<std::pair<std::vector<double>, std::vector<double>>> curves(const Graph& g, const Pool& pool,
                                                                    std::int64_t max_draws, CurveBuffers& buffers,
                                                                    const StepDone& step_done) {
  weigh(g, UnseenTable(pool.outside), pool.unseen_total, buffers);
  return weighed_curves(g, pool.unseen_total, max_draws, buffers, step_done);
}

Outcome<std::pair<std::vector<double>, std::vector<double>>> weighed_curves(const Graph& g, std::int64_t unseen_total,
                                                                            std::int64_t max_draws,
                                                                            CurveBuffers& buffers,
                                                                            const StepDone& step_done) {
  std::pair<std::vector<double>, std::vector<double>> result;
  result.first.reserve(static_cast<std::size_t>(max_draws) + 1);
  result.second.reserve(static_cast<std::size_t>(max_draws) + 1);
  ReadyAndWin rule{g, result};
  rule.emit(rule.initial(0));
  if (!run(g, max_draws, unseen_total, rule, buffers.values, buffers.maxima, buffers, step_done))
    return Unexpected(interruption());
  return result;
}

std::pair<std::vector<double>, std::vector<double>> curves(const Graph& g, const Pool& pool, std::int64_t max_draws) {
  CurveBuffers buffers;
  return *curves(g, pool, max_draws, buffers);
}

Outcome<std::vector<double>> points_curve(const Graph& g, const Pool& pool, std::int64_t max_draws,
                                          std::span<const double> worths) {
  const std::size_t n = g.size();
  // Worth i prices the i-th (node, winning kind) pair in node order, so node l's worths start
  // at its wins offset, and the count must match the entries exactly.
  const std::size_t entries = g.win_start[n];
  if (entries > worths.size()) return Unexpected(refusal("fewer worths than the graph's pricing entries"));
  if (entries < worths.size()) return Unexpected(refusal("more worths than the graph's pricing entries"));

  std::vector<double> result;
  result.reserve(static_cast<std::size_t>(max_draws) + 1);
  result.push_back(0.0);
  if (max_draws == 0) return result;

  // What each node adds from its winning draws is the same at every step, so it is summed
  // once here in the order every step would use.
  const UnseenTable unseen(pool.outside);
  CurveBuffers buffers;
  weigh(g, unseen, pool.unseen_total, buffers);
  std::vector<Pair> win_part(n);
  for (std::size_t l = 0; l < n; ++l) {
    const std::uint32_t w = g.win_start[l];
    win_worth(g.win_kinds.data() + w, g.win_held.data() + w, worths.data() + w, g.win_start[l + 1] - w, unseen,
              win_part[l]);
  }
  Points rule{win_part, result};
  run(g, max_draws, pool.unseen_total, rule, buffers.values, buffers.maxima, buffers, nullptr);
  return result;
}

bool priced_curves(const Graph& g, std::int64_t unseen_total, std::int64_t max_draws, std::span<const Pair> win_part,
                   CurveBuffers& buffers, std::pair<std::vector<double>, std::vector<double>>& chances,
                   std::vector<double>& expected, std::vector<double>& win, std::vector<double>& mean,
                   const StepDone& step_done) {
  const std::size_t size = static_cast<std::size_t>(max_draws) + 1;
  for (auto* curve : {&chances.first, &chances.second, &expected, &win, &mean}) {
    curve->clear();
    curve->reserve(size);
  }
  Priced rule{g, win_part, chances, expected, win, mean};
  rule.emit(rule.initial(0));
  return run(g, max_draws, unseen_total, rule, buffers.quads, buffers.quad_maxima, buffers, step_done);
}

}  // namespace morvel
