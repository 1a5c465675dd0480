// The outlook graph and its one builder: every resting hand reachable from the roots by draws
// that lower the shanten, each followed by a discard that keeps the gain, breadth-first and
// numbered in order of discovery. One root is a hand's graph; the discards of a drawn hand
// make the many roots of a ranking's shared graph.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "outlook/expansion.hpp"
#include "outlook/index.hpp"
#include "outlook/keys.hpp"
#include "outlook/request.hpp"

namespace morvel {

// A list grown in fixed chunks: a far hand's shared graph holds tens of millions of records,
// and a vector doubling its capacity would hold the old and the new copy at once.
template <class T>
class Chunked {
 public:
  void push_back(const T& value) {
    if (size_ < kChunk) {
      // The first chunk grows as a vector does, so a near hand's small graph costs no more than
      // a vector's allocations.
      const bool moves = first_.size() == first_.capacity();
      first_.push_back(value);
      if (moves || rows_.empty()) {
        if (rows_.empty()) rows_.push_back(nullptr);
        rows_[0] = first_.data();
      }
    } else {
      if (size_ % kChunk == 0) {
        chunks_.push_back(std::make_unique_for_overwrite<T[]>(kChunk));
        rows_.push_back(chunks_.back().get());
      }
      rows_.back()[size_ % kChunk] = value;
    }
    ++size_;
  }
  const T& operator[](std::size_t i) const { return rows_[i / kChunk][i % kChunk]; }
  T& operator[](std::size_t i) { return rows_[i / kChunk][i % kChunk]; }
  std::size_t size() const { return size_; }
  // `count` more elements, left for writes by index, which may then come from many threads.
  void extend(std::size_t count) {
    const std::size_t end = size_ + count;
    first_.resize(std::min(end, kChunk));
    if (rows_.empty()) rows_.push_back(nullptr);
    rows_[0] = first_.data();
    while (kChunk * (chunks_.size() + 1) < end) {
      chunks_.push_back(std::make_unique_for_overwrite<T[]>(kChunk));
      rows_.push_back(chunks_.back().get());
    }
    size_ = end;
  }
  // Whether it has grown past its first chunk.
  bool spilled() const { return !chunks_.empty(); }
  // Empty again; the first chunk keeps its capacity, the others are freed.
  void clear() {
    first_.clear();
    chunks_.clear();
    rows_.clear();
    size_ = 0;
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 15;
  std::vector<T> first_;
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::vector<T*> rows_;  // first_'s data, then each chunk
  std::size_t size_ = 0;
};

// An allocator whose resize leaves new elements uninitialised, so that a list can be sized to
// a bound once and written through a pointer, touching only the pages it writes.
template <class T>
struct UninitialisedGrowth : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedGrowth<U>;
  };
  UninitialisedGrowth() = default;
  template <class U>
  UninitialisedGrowth(const UninitialisedGrowth<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T>
using Vector = std::vector<T, UninitialisedGrowth<T>>;

// A run of landing ids shared by every draw of one depth that makes one hand.
struct Hub {
  std::uint32_t first;  // into `ids`
  std::uint8_t count;   // landings, one per discarded kind at most
};

// Per-node lists as flat arrays with start offsets, so a graph is a handful of allocations
// whatever its size. Node ids are breadth-first, so each depth is one id range: depth d is
// [level_start[d], level_start[d + 1]), and a node of depth d has shanten start_shanten - d.
template <template <class> class List>
struct GraphLists {
  List<HandKey> hands;  // empty in a graph kept for its curves alone
  List<std::uint8_t> ready;
  List<std::uint32_t> win_start;  // node count + 1 offsets into win_kinds
  List<std::uint8_t> win_kinds;
  List<std::uint8_t> win_held;    // copies of the kind in the node's hand, for its unseen count
  List<std::uint32_t> draw_start; // node count + 1 offsets into the three draw lists
  List<std::uint32_t> draw_hubs;
  List<std::uint8_t> draw_kinds;
  List<std::uint8_t> draw_held;
  List<Hub> hubs;                 // in order of their first draw
  List<std::uint32_t> ids;
  List<std::uint32_t> level_start;
  List<std::uint32_t> hub_level;  // like level_start: the hubs of each depth's draws
  std::int8_t start_shanten = 0;
  // A graph of hand changes: its nodes are numbered by the fewest draws that reach them, and
  // a draw may lead to any depth, its own included.
  bool cyclic = false;

  std::size_t size() const { return ready.size(); }
  // Empty again, for the next build; lists keep what capacity their type keeps.
  void clear() {
    for (auto* list : {&win_start, &draw_start, &draw_hubs, &ids, &level_start, &hub_level}) list->clear();
    for (auto* list : {&ready, &win_kinds, &win_held, &draw_kinds, &draw_held}) list->clear();
    hands.clear();
    hubs.clear();
    start_shanten = 0;
    cyclic = false;
  }
};

// A graph the curves read: contiguous lists, immutable once built.
struct Graph : GraphLists<Vector> {
  std::span<const std::uint8_t> wins(std::size_t node) const {
    return {win_kinds.data() + win_start[node], win_start[node + 1] - win_start[node]};
  }
  std::span<const std::uint32_t> landing_ids(std::size_t draw) const {
    return {ids.data() + hubs[draw_hubs[draw]].first, hubs[draw_hubs[draw]].count};
  }
};

// A completion the caller prices: a graph node's hand and a kind whose draw completes it.
struct PricingEntry {
  Counts counts;
  std::uint8_t kind;
};

// A ranking's graph of every root at once, kept only to cut each root's part from it.
using SharedGraph = GraphLists<Chunked>;

// What the builder asks of a node: its expansion, cached or not, which may use the hands the
// depth's draws have made so far. The view must stay valid until the next call.
using ExpandNode = std::function<Outcome<ExpansionView>(const Counts& hand, const HandKey& key, bool expandable,
                                                        const MadeHands& made)>;
// Told how many depths are built whenever one is; returning true abandons the build.
using DepthsBuilt = std::function<bool(std::size_t depths)>;

// The most slots an index keeps from one build to the next.
inline constexpr std::size_t kKeepSlots = std::size_t{1} << 14;

// The working lists of a build, kept by a caller that builds many graphs so that each reuses
// the last's capacity.
template <template <class> class List>
struct BuildScratch {
  // Hands are kept as their keys alone and decoded when expanded: a far hand's graph has
  // millions of nodes.
  List<HandKey> hands;
  // The hands of the next depth numbered so far. A depth's draws land one depth further, so
  // the indexes need only the depth at hand: the rest of a far graph never sits in them.
  NodeIndex ids;
  MadeHands made;

  // Frees what a far build grew, keeping what a near one needs.
  void trim(std::size_t keep_slots) {
    hands.clear();
    ids.clear(keep_slots);
    made.clear(keep_slots);
  }
};

// How a ranking's shared graph builds its wide depths on many threads: every depth of at least
// `least` nodes is shared by up to `members` threads, the calling one among them, and comes out
// exactly as one thread builds it.
class ThreadLender;
struct WideDepths {
  std::size_t members = 1;
  std::size_t least = SIZE_MAX;
  // With a lender, a depth's members are the calling thread and what it lends of the rest.
  ThreadLender* lender = nullptr;
  std::span<Expander* const> expanders;  // one a member, each for its thread alone
  std::uint8_t num_melds = 0, player_count = 4;
  Beam beam;
  // Told each root's probe when the roots' own depth is a wide one; otherwise `expand` sees them.
  std::vector<ProbeResult>* root_probes = nullptr;
};

// Builds the graph of `roots` (nodes 0 .. roots - 1, all of depth 0) into the empty `g`,
// expanding the nodes of depth below `max_draws` for landings. With `keep_hands` the graph
// keeps every node's hand (the scratch's list is moved into it); otherwise they stay in the
// scratch. `cancelled` is polled every kPollNodes nodes, on the calling thread alone.
template <template <class> class List>
Outcome<void> build_graph(GraphLists<List>& g, std::span<const HandKey> roots, std::uint32_t max_draws,
                          bool keep_hands, const ExpandNode& expand, BuildScratch<List>& scratch,
                          const Cancelled& cancelled, const DepthsBuilt& depths_built = nullptr,
                          const WideDepths* wide = nullptr);

}  // namespace morvel
