#include "outlook/ranking.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <system_error>
#include <thread>

#include "outlook/changes.hpp"
#include "outlook/curves.hpp"
#include "outlook/points.hpp"
#include "outlook/team.hpp"

namespace morvel {
namespace {

constexpr std::uint32_t kUnseen = UINT32_MAX;

// The part of the shared graph that `root` reaches, numbered breadth-first from it: the very
// graph `Solver::graph` builds for the root's hand, since every node's lists are the same.
// Its own compact numbering keeps the values the curves read near one another. `local` maps
// shared ids to the part's and is left all kUnseen again.
// `p` and the scratch lists are reused from the last discard, keeping their capacity.
struct PartScratch {
  std::vector<std::uint32_t> local, local_hub;
  // Unpriced, ready hands of one winning weight are one node: their values are the same.
  std::vector<std::uint32_t> ready_of_weight, merged;
  Vector<std::uint32_t> order, hub_order;
  Vector<std::uint8_t> depth;
};

// `list` sized to `bound` without writing it, for writes through the pointer returned.
template <class T>
T* sized(Vector<T>& list, std::size_t bound) {
  list.resize(bound);
  return list.data();
}

// Cuts the part `root` reaches and weighs it for the discard whose pool `unseen` and
// `unseen_total` describe: `buffers` gets each draw's weight and each node's stay pair, so the
// part needs none of the draws' kinds. A priced part keeps its wins and its nodes' hands; an
// unpriced one makes its ready hands of one winning weight one node, since a ready hand has no
// draw but its wins and so its values are its weight's, bit for bit.
void part_from(const SharedGraph& shared, std::uint32_t root, bool priced, const UnseenTable& unseen,
               std::int64_t unseen_total, PartScratch& scratch, Graph& p, CurveBuffers& buffers) {
  // Every list of a part is at most the shared graph's, so each is sized to that once and cut
  // to what was written at the end: a write then costs no test of capacity.
  std::uint8_t* ready = sized(p.ready, shared.ready.size());
  std::uint32_t* draw_start = sized(p.draw_start, shared.draw_start.size());
  std::uint32_t* draw_hubs = sized(p.draw_hubs, shared.draw_hubs.size());
  Hub* hubs = sized(p.hubs, shared.hubs.size());
  std::uint32_t* ids = sized(p.ids, shared.ids.size());
  std::uint32_t* win_start = priced ? sized(p.win_start, shared.win_start.size()) : nullptr;
  std::uint8_t* win_kinds = priced ? sized(p.win_kinds, shared.win_kinds.size()) : nullptr;
  std::uint8_t* win_held = priced ? sized(p.win_held, shared.win_held.size()) : nullptr;
  HandKey* hands = priced ? sized(p.hands, shared.size()) : nullptr;
  Stay* stay = sized(buffers.stay, shared.size());
  std::uint8_t* weights = sized(buffers.weights, shared.draw_hubs.size());
  std::uint32_t* order = sized(scratch.order, shared.size());
  std::uint32_t* hub_order = sized(scratch.hub_order, shared.hubs.size());
  std::uint8_t* depth = sized(scratch.depth, shared.size());
  std::uint32_t* local = scratch.local.data();
  std::uint32_t* local_hub = scratch.local_hub.data();
  p.level_start.clear();
  p.hub_level.clear();
  p.start_shanten = shared.start_shanten;

  if (!priced) scratch.ready_of_weight.assign(static_cast<std::size_t>(unseen_total) + 1, kUnseen);
  scratch.merged.clear();
  NodeWeights weigh(unseen, unseen_total);
  std::size_t nodes = 1, wins = 0, draws = 0, hub_count = 0, id_count = 0;
  order[0] = root;
  depth[0] = 0;
  local[root] = 0;
  draw_start[0] = 0;
  if (priced) win_start[0] = 0;
  for (std::size_t q = 0; q < nodes; ++q) {
    const std::uint32_t i = order[q];
    if (q == 0 || depth[q] != depth[q - 1]) p.hub_level.push_back(static_cast<std::uint32_t>(hub_count));
    ready[q] = shared.ready[i];
    for (std::uint32_t w = shared.win_start[i]; w < shared.win_start[i + 1]; ++w) {
      weigh.win(shared.win_kinds[w], shared.win_held[w]);
      if (priced) {
        win_kinds[wins] = shared.win_kinds[w];
        win_held[wins++] = shared.win_held[w];
      }
    }
    if (priced) {
      win_start[q + 1] = static_cast<std::uint32_t>(wins);
      hands[q] = shared.hands[i];
    }
    for (std::uint32_t k = shared.draw_start[i]; k < shared.draw_start[i + 1]; ++k, ++draws) {
      const std::uint32_t draw_hub = shared.draw_hubs[k];
      if (local_hub[draw_hub] == kUnseen) {
        local_hub[draw_hub] = static_cast<std::uint32_t>(hub_count);
        const Hub& hub = shared.hubs[draw_hub];
        hub_order[hub_count] = draw_hub;
        hubs[hub_count++] = {static_cast<std::uint32_t>(id_count), hub.count};
        for (std::uint32_t x = hub.first; x < hub.first + hub.count; ++x) {
          const std::uint32_t j = shared.ids[x];
          if (local[j] == kUnseen) {
            if (!priced && shared.ready[j]) {
              // A ready hand has winning draws only: its values follow from its weight alone.
              std::size_t weight = 0;
              for (std::uint32_t w = shared.win_start[j]; w < shared.win_start[j + 1]; ++w)
                weight += unseen(shared.win_kinds[w], shared.win_held[w]);
              std::uint32_t& same = scratch.ready_of_weight[weight];
              if (same != kUnseen) {
                local[j] = same;
                scratch.merged.push_back(j);
                ids[id_count++] = same;
                continue;
              }
              same = static_cast<std::uint32_t>(nodes);
            }
            local[j] = static_cast<std::uint32_t>(nodes);
            order[nodes] = j;
            depth[nodes++] = static_cast<std::uint8_t>(depth[q] + 1);
          }
          ids[id_count++] = local[j];
        }
      }
      draw_hubs[draws] = local_hub[draw_hub];
      weights[draws] = weigh.draw(shared.draw_kinds[k], shared.draw_held[k]);
    }
    draw_start[q + 1] = static_cast<std::uint32_t>(draws);
    stay[q] = weigh.stay();
  }
  for (std::size_t q = 0; q < nodes; ++q) {
    if (q == 0 || depth[q] != depth[q - 1]) p.level_start.push_back(static_cast<std::uint32_t>(q));
    local[order[q]] = kUnseen;
  }
  for (const std::uint32_t j : scratch.merged) local[j] = kUnseen;
  for (std::size_t h = 0; h < hub_count; ++h) local_hub[hub_order[h]] = kUnseen;
  p.level_start.push_back(static_cast<std::uint32_t>(nodes));
  p.hub_level.push_back(static_cast<std::uint32_t>(hub_count));
  p.ready.resize(nodes);
  p.draw_start.resize(nodes + 1);
  p.draw_hubs.resize(draws);
  p.hubs.resize(hub_count);
  p.ids.resize(id_count);
  buffers.stay.resize(nodes);
  buffers.weights.resize(draws);
  if (priced) {
    p.win_start.resize(nodes + 1);
    p.win_kinds.resize(wins);
    p.win_held.resize(wins);
    p.hands.resize(nodes);
  }
}

// Past this many nodes a call's lists are freed when it ends rather than kept for the next:
// near hands need a few hundred, and what a far hand grew would stay held.
constexpr std::size_t kKeepNodes = std::size_t{1} << 15;

// Frees a graph that grew past its first chunk on a thread of its own: handing a far graph's
// pages back to the system takes milliseconds, which the next call, most often a near hand's,
// should not wait for. A small graph goes at once. The thread is detached and holds nothing
// but the graph, so neither a fork nor the process's exit has to wait for it.
void release(std::shared_ptr<SharedGraph>& graph) {
  if (graph && graph->ready.spilled()) {
    try {
      std::thread([doomed = std::move(graph)]() mutable { doomed.reset(); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the graph went with the failed start, here.
    }
  }
  graph.reset();
}

// Frees what a far call grew on a thread of its own, as `release` frees a graph.
template <class T>
void free_apart(T doomed) {
  try {
    std::thread([held = std::move(doomed)]() mutable { T{}.swap(held); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: it went with the failed start, here.
  }
}

// The discarded tile leaves the hand for the visible tiles, and so what lies outside: the pool
// of the hand it leaves is the drawn hand's, that tile taken out. A kind out of play lies
// outside nothing.
Pool discard_pool(const Pool& drawn, std::uint8_t kind, std::uint8_t player_count) {
  Pool own = drawn;
  if (kinds_in_play(player_count) >> kind & 1) --own.outside[kind];
  return own;
}

}  // namespace

void order_best_first(std::vector<RankedDiscard>& discards, Order order) {
  // The chances are never NaN and the kinds differ: a strict total order. Points come first
  // when asked for and priced; a discard whose points are NaN goes after every other.
  const bool by_points = order == Order::points;
  std::sort(discards.begin(), discards.end(), [by_points](const RankedDiscard& a, const RankedDiscard& b) {
    if (by_points && !a.points.empty() && !b.points.empty()) {
      const double x = a.points.expected.back(), y = b.points.expected.back();
      if (x != y && !(std::isnan(x) && std::isnan(y))) return std::isnan(y) || x > y;
    }
    if (a.win.back() != b.win.back()) return a.win.back() > b.win.back();
    if (a.ready.back() != b.ready.back()) return a.ready.back() > b.ready.back();
    return a.kind < b.kind;
  });
}

struct Ranker::Workspace {
  BuildScratch<Chunked> build;
  PartScratch scratch;
  Graph part;
  CurveBuffers buffers;
  PointsBuffers points;

  // Ready to cut parts of `graph`.
  void ready_for(const SharedGraph& graph, bool priced) {
    scratch.local.assign(graph.size(), kUnseen);
    scratch.local_hub.assign(graph.hubs.size(), kUnseen);
    // A buffer grown from one part's size to a larger one would hold both copies for a moment,
    // so the curves' buffers are reserved at the shared graph's sizes; pages a part never
    // reaches are never touched.
    if (priced) {
      buffers.quads.reserve(graph.size());
      buffers.quad_maxima.reserve(graph.hubs.size());
    } else {
      buffers.values.reserve(graph.size());
      buffers.maxima.reserve(graph.hubs.size());
    }
  }
};

// Started when a far graph is kept, so that the call that lets it go only hands it over: a
// thread start costs several near rankings. Detached, it holds nothing but its handoff, so
// neither a fork nor the process's exit waits for it.
class Ranker::Releaser {
 public:
  // nullptr when no thread is to be had.
  static std::unique_ptr<Releaser> start() {
    auto releaser = std::make_unique<Releaser>();
    try {
      std::thread([handed = releaser->handoff_.get_future()]() mutable {
        try {
          handed.get();  // the graph goes with this temporary, here
        } catch (...) {
        }
      }).detach();
    } catch (const std::system_error&) {
      return nullptr;
    }
    return releaser;
  }
  void give(std::shared_ptr<SharedGraph> graph) {
    handoff_.set_value(std::move(graph));
    given_ = true;
  }
  // Unused, it lets its thread end.
  ~Releaser() {
    if (!given_) handoff_.set_value(nullptr);
  }

 private:
  std::promise<std::shared_ptr<SharedGraph>> handoff_;
  bool given_ = false;
};

void Ranker::let_go(std::shared_ptr<SharedGraph>& graph) {
  if (graph && graph->ready.spilled() && releaser_) {
    releaser_->give(std::move(graph));
    releaser_.reset();
  }
  release(graph);
}

Ranker::Ranker(std::shared_ptr<const Kernel> kernel)
    : expander_(std::move(kernel)), work_(std::make_unique<Workspace>()), near_(std::make_unique<NearScratch>()) {}
Ranker::Ranker(Kernel kernel) : Ranker(std::make_shared<const Kernel>(std::move(kernel))) {}
Ranker::Ranker(Ranker&&) noexcept = default;
Ranker& Ranker::operator=(Ranker&&) noexcept = default;
Ranker::~Ranker() { let_go(last_graph_); }

Outcome<const SharedGraph*> Ranker::shared_graph(const GraphKey& key, std::span<const HandKey> roots,
                                                 bool with_hands, const Cancelled& cancelled,
                                                 const DepthsBuilt& depths_built) {
  if (last_key_ && *last_key_ == key && (!with_hands || last_graph_->hands.size() == last_graph_->size()))
    return last_graph_.get();
  last_key_.reset();
  // A small last graph lends its lists to this one.
  std::shared_ptr<SharedGraph> g;
  if (last_graph_ && !last_graph_->ready.spilled())
    g = std::move(last_graph_);
  else
    let_go(last_graph_);
  if (g)
    g->clear();
  else
    g = std::make_shared<SharedGraph>();
  // The roots are the first nodes expanded, in order.
  root_probes_.clear();
  const ExpandNode expand = [&](const Counts& hand, const HandKey& hand_key, bool expandable,
                                const MadeHands& made) {
    auto e = expander_.compute(hand, hand_key, key.num_melds, key.player_count, key.beam, expandable, &made);
    if (e && root_probes_.size() < roots.size()) root_probes_.push_back(*e->after_draw);
    return e;
  };
  // Wide depths go to the ranking's threads.
  std::vector<Expander*> expanders;
  WideDepths wide;
  if (threads_ > 1) {
    while (helpers_.size() + 1 < threads_) helpers_.push_back(std::make_unique<Expander>(expander_.kernel_ptr()));
    expanders.push_back(&expander_);
    for (std::size_t m = 1; m < threads_; ++m) expanders.push_back(helpers_[m - 1].get());
    wide = {threads_, threaded_least_, lender_, expanders, key.num_melds, key.player_count, key.beam, &root_probes_};
  }
  const auto built = build_graph(*g, roots, key.max_draws, with_hands, expand, work_->build, cancelled, depths_built,
                                 threads_ > 1 ? &wide : nullptr);
  // The hands and indexes of a far build would otherwise sit beside the curves' lists.
  work_->build.trim(kKeepSlots);
  if (!built) return Unexpected(built.error());
  ++graphs_built_;
  if (g->ready.spilled() && !releaser_) releaser_ = Releaser::start();
  last_graph_ = std::move(g);
  last_key_ = key;
  return last_graph_.get();
}

void Ranker::set_threads(std::size_t threads, std::size_t least, ThreadLender* lender) {
  threads_ = std::max<std::size_t>(1, threads);
  threaded_least_ = std::max<std::size_t>(1, least);
  lender_ = lender;
  if (helpers_.size() + 1 > threads_) helpers_.resize(threads_ - 1);
}

Outcome<RankedDiscard> Ranker::discard_curves(Workspace& work, const Counts& hand, const Counts& visible,
                                              std::uint8_t kind, const Pool& own, const UnseenTable& unseen,
                                              std::int64_t max_draws, const Cancelled& cancelled, Pricer* pricer) {
  Graph& part = work.part;
  CurveBuffers& buffers = work.buffers;
  // A small part's curves end sooner than a poll is worth.
  StepDone poll;
  if (cancelled && part.size() >= kPollNodes) poll = [&](std::int64_t) { return cancelled(); };
  RankedDiscard discard{kind, {}, {}, {}, {}};
  if (pricer) {
    Counts rest = hand, seen = visible;
    --rest[kind];
    ++seen[kind];
    if (auto begun = pricer->begin(rest, seen, kind); !begun) return Unexpected(begun.error());
    std::pair<std::vector<double>, std::vector<double>> chances;
    auto points =
        priced_outlook(part, unseen, own.unseen_total, max_draws, *pricer, buffers, work.points, chances, poll);
    if (!points) return Unexpected(points.error());
    discard.ready = std::move(chances.first);
    discard.win = std::move(chances.second);
    discard.points = std::move(*points);
  } else {
    auto both = weighed_curves(part, own.unseen_total, max_draws, buffers, poll);
    if (!both) return Unexpected(both.error());
    discard.ready = std::move(both->first);
    discard.win = std::move(both->second);
  }
  return discard;
}

Outcome<std::vector<RankedDiscard>> Ranker::rank_changed(const Counts& hand, const Counts& visible,
                                                         std::span<const std::uint8_t> kinds, const Pool& pool,
                                                         std::int64_t max_draws, const Cancelled& cancelled,
                                                         const Progress& progress, Pricer* pricer,
                                                         const ChangedRequest& request) {
  // Every discard's states are its own (whether a step is allowed depends on its start), but
  // the kernel's answers for the hands they hold are asked once for all.
  HandStore store(expander_, request.num_melds, request.player_count, request.beam, request.changes);
  std::size_t largest = 0;
  struct Trim {
    std::unique_ptr<Workspace>& work;
    const std::size_t& nodes;
    ~Trim() {
      if (nodes > kKeepNodes) work = std::make_unique<Workspace>();
    }
  } trim{work_, largest};
  std::vector<RankedDiscard> ranked;
  ranked.reserve(kinds.size());
  for (std::size_t r = 0; r < kinds.size(); ++r) {
    if (cancelled && cancelled()) return Unexpected(interruption());
    const std::uint8_t kind = kinds[r];
    const Pool own = discard_pool(pool, kind, request.player_count);
    const UnseenTable unseen(own.outside);
    Counts rest = hand;
    --rest[kind];
    if (auto built = store.graph(rest, max_draws, unseen, work_->part, cancelled); !built)
      return Unexpected(built.error());
    largest = std::max(largest, work_->part.size());
    weigh(work_->part, unseen, own.unseen_total, work_->buffers);
    auto discard = discard_curves(*work_, hand, visible, kind, own, unseen, max_draws, cancelled, pricer);
    if (!discard) return Unexpected(discard.error());
    const auto after = expander_.kernel().probe_shantens(rest, request.num_melds, +1);
    if (!after) return Unexpected(after.error());
    discard->after_draw = *after;
    ranked.push_back(std::move(*discard));
    if (progress && progress(r + 1, kinds.size())) return Unexpected(interruption());
  }
  return ranked;
}

Outcome<std::vector<RankedDiscard>> Ranker::shared_curves(const SharedGraph& graph, const Counts& hand,
                                                          const Counts& visible, std::span<const std::uint8_t> kinds,
                                                          const Pool& pool, std::int64_t max_draws,
                                                          std::uint8_t player_count, const Cancelled& cancelled,
                                                          const Progress& progress, std::size_t told_before,
                                                          std::size_t told) {
  // Each member cuts and iterates its discards in a workspace of its own; the others' go when
  // the call ends, as a far ranking's workspace does.
  const Members lent(lender_, std::min(threads_, kinds.size()));
  const std::size_t members = lent.count();
  std::vector<std::unique_ptr<Workspace>> others;
  std::vector<Workspace*> works{work_.get()};
  for (std::size_t m = 1; m < members; ++m) works.push_back(others.emplace_back(std::make_unique<Workspace>()).get());
  struct Trim {
    std::unique_ptr<Workspace>& work;
    std::vector<std::unique_ptr<Workspace>>& others;
    std::size_t nodes;
    ~Trim() {
      if (nodes > kKeepNodes) others.push_back(std::exchange(work, std::make_unique<Workspace>()));
      if (!others.empty()) free_apart(std::move(others));
    }
  } trim{work_, others, graph.size()};
  // The parts that look largest go first, so that no member is left with a large one at the
  // end: a root's landings one draw on are a fair measure of what it reaches.
  std::vector<std::pair<std::size_t, std::size_t>> by_reach;
  for (std::size_t r = 0; r < kinds.size(); ++r) {
    std::size_t reach = 0;
    for (std::uint32_t k = graph.draw_start[r]; k < graph.draw_start[r + 1]; ++k)
      reach += graph.hubs[graph.draw_hubs[k]].count;
    by_reach.emplace_back(reach, r);
  }
  std::sort(by_reach.begin(), by_reach.end(), [](const auto& a, const auto& b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  });
  std::vector<std::uint8_t> ready(members, 0);
  std::vector<std::optional<Outcome<RankedDiscard>>> done(kinds.size());
  std::atomic<std::size_t> finished{0};
  std::size_t finished_told = 0;
  const Team::Tick tell = [&] {
    if (!progress) return false;
    for (const std::size_t now = finished.load(); finished_told < now;)
      if (progress(told_before + ++finished_told, told)) return true;
    return false;
  };
  const bool worked = Team::share(members, kinds.size(), cancelled, tell,
                                  [&](std::size_t item, std::size_t member, Team& team) {
    const std::size_t r = by_reach[item].second;
    Workspace& work = *works[member];
    if (!ready[member]) {
      work.ready_for(graph, false);
      ready[member] = 1;
    }
    const std::uint8_t kind = kinds[r];
    const Pool own = discard_pool(pool, kind, player_count);
    const UnseenTable unseen(own.outside);
    part_from(graph, static_cast<std::uint32_t>(r), false, unseen, own.unseen_total, work.scratch, work.part,
              work.buffers);
    // Only the calling thread may poll the caller's `cancelled` and tell its progress, which it
    // does inside its own discards' curves too; the others read the team's stop.
    const Cancelled polled = member == 0 ? Cancelled([&team] { return team.poll(); })
                                         : Cancelled([&team] { return team.stopping(); });
    auto discard = discard_curves(work, hand, visible, kind, own, unseen, max_draws, polled, nullptr);
    const bool fine = discard.has_value();
    if (fine) discard->after_draw = root_probes_[r];
    done[r] = std::move(discard);
    finished.fetch_add(1);
    return fine;
  });
  for (auto& d : done)
    if (d && !*d) return Unexpected(d->error());
  if (!worked || tell()) return Unexpected(interruption());
  std::vector<RankedDiscard> ranked;
  ranked.reserve(kinds.size());
  for (auto& d : done) ranked.push_back(std::move(**d));
  return ranked;
}

Outcome<std::vector<RankedDiscard>> Ranker::rank(std::span<const std::uint8_t> counts, std::uint8_t num_melds,
                                                 std::int64_t max_draws, std::span<const std::uint8_t> visible,
                                                 std::uint8_t player_count, Beam beam,
                                                 const Cancelled& cancelled, const Progress& progress,
                                                 Pricer* pricer, const Changes& changes) {
  const auto request = checked_request(counts, visible, num_melds, max_draws, player_count, beam);
  if (!request) return Unexpected(request.error());
  if (auto checked = check_changes(changes); !checked) return Unexpected(checked.error());
  const Counts& hand = request->counts;
  const auto shanten = expander_.kernel().shanten_counts(hand, num_melds);
  if (!shanten) return Unexpected(shanten.error());
  std::int64_t total = 0;
  for (const std::uint8_t c : hand) total += c;
  if (total != 14 - 3 * std::int64_t{num_melds})
    return Unexpected(refusal("a drawn hand with " + std::to_string(num_melds) + " melds holds " +
                                   std::to_string(14 - 3 * std::int64_t{num_melds}) + " concealed tiles, not " +
                                   std::to_string(total)));
  const auto pool = draw_pool(hand, request->visible, player_count, max_draws);
  if (!pool) return Unexpected(pool.error());
  if (pricer)
    if (auto checked = pricer->check(hand, request->visible); !checked) return Unexpected(checked.error());

  const auto down = expander_.kernel().probe_shantens(hand, num_melds, -1);
  if (!down) return Unexpected(down.error());
  std::vector<std::uint8_t> kinds;
  std::vector<HandKey> roots;
  for (std::uint8_t k = 0; k < kKinds; ++k)
    if (down->values[k] == *shanten) {
      Counts rest = hand;
      --rest[k];
      const std::optional<HandKey> root = hand_key(rest);
      if (!root) return Unexpected(fault("a discard holds more than four copies of a kind"));
      kinds.push_back(k);
      roots.push_back(*root);
    }
  std::vector<RankedDiscard> ranked;
  if (kinds.empty()) return ranked;
  if (!pricer && !changes.any() && near_ranking(*shanten, max_draws)) {
    ranked.reserve(kinds.size());
    const auto near = rank_near(expander_, hand, kinds, *pool, {num_melds, player_count, beam, max_draws}, cancelled,
                                progress, *near_, ranked);
    if (!near) return Unexpected(near.error());
    if (*near) return ranked;
    ranked.clear();
  }
  if (changes.any()) return rank_changed(hand, request->visible, kinds, *pool, max_draws, cancelled, progress, pricer,
                                         {num_melds, player_count, beam, changes});

  const std::optional<HandKey> drawn = hand_key(hand);
  if (!drawn) return Unexpected(fault("a drawn hand holds more than four copies of a kind"));
  // As for one graph: limits at or past the shanten expand every node alike.
  const auto limit = static_cast<std::uint32_t>(std::min<std::int64_t>(max_draws, *shanten));
  // Most of a far hand's time is the graph: its depths are told as they are built.
  const std::size_t depths = std::size_t{limit} + 1, told = depths + kinds.size();
  std::size_t built_told = 0;
  DepthsBuilt depths_built;
  if (progress) depths_built = [&](std::size_t built) { return progress(built_told = built, told); };
  const auto g = shared_graph({*drawn, num_melds, player_count, limit, beam}, roots, pricer != nullptr, cancelled,
                              depths_built);
  if (!g) return Unexpected(g.error());
  const SharedGraph& graph = **g;
  if (root_probes_.size() != kinds.size()) return Unexpected(fault("a root of the shared graph was not expanded"));
  const std::size_t n = graph.size();
  // A graph kept from the last call, or one that ended short of its depths, is told whole here.
  if (progress && built_told != depths && progress(depths, told)) return Unexpected(interruption());

  // What a far hand grew is given back when this call ends, whichever way it ends.
  struct Trim {
    std::unique_ptr<Workspace>& work;
    std::size_t nodes;
    ~Trim() {
      if (nodes > kKeepNodes) free_apart(std::exchange(work, std::make_unique<Workspace>()));
    }
  } trim{work_, n};
  if (!pricer && threads_ > 1 && kinds.size() > 1 && n >= threaded_least_) {
    trim.nodes = 0;  // the shared curves give this workspace back with their members' own
    return shared_curves(graph, hand, request->visible, kinds, *pool, max_draws, player_count, cancelled, progress,
                         depths, told);
  }
  PartScratch& scratch = work_->scratch;
  Graph& part = work_->part;
  CurveBuffers& buffers = work_->buffers;
  work_->ready_for(graph, pricer != nullptr);
  ranked.reserve(kinds.size());
  for (std::size_t r = 0; r < kinds.size(); ++r) {
    if (cancelled && cancelled()) return Unexpected(interruption());
    const std::uint8_t kind = kinds[r];
    const Pool own = discard_pool(*pool, kind, player_count);
    const UnseenTable unseen(own.outside);
    part_from(graph, static_cast<std::uint32_t>(r), pricer != nullptr, unseen, own.unseen_total, scratch, part,
              buffers);
    auto discard = discard_curves(*work_, hand, request->visible, kind, own, unseen, max_draws, cancelled, pricer);
    if (!discard) return Unexpected(discard.error());
    discard->after_draw = root_probes_[r];
    ranked.push_back(std::move(*discard));
    if (progress && progress(depths + r + 1, told)) return Unexpected(interruption());
  }
  return ranked;
}

}  // namespace morvel
