// Ranking the discards of a drawn hand in one call. Every discard that keeps the shanten
// leaves a resting hand whose outlook graph is the part of one shared graph that its root
// reaches: a hand's depth is its shanten below the drawn hand's, the same from every root, so
// each hand is expanded once for all discards, and each discard's curves run on its part.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "outlook/solver.hpp"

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
      first_.push_back(value);
      if (rows_.empty()) rows_.push_back(nullptr);
      rows_[0] = first_.data();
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

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 15;
  std::vector<T> first_;
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::vector<T*> rows_;  // first_'s data, then each chunk
  std::size_t size_ = 0;
};

// The graph of every root at once, kept only to cut each root's part from it: the lists of
// a `Graph`, without the per-depth ranges, which each part numbers for itself.
struct SharedGraph {
  Chunked<std::uint8_t> ready, win_kinds, win_held;
  Chunked<std::uint32_t> win_start, draw_start, ids;
  // A `Graph::Draw` as three lists, without its padding.
  Chunked<std::uint32_t> draw_hubs;
  Chunked<std::uint8_t> draw_kinds, draw_held;
  Chunked<Graph::Hub> hubs;
  std::int8_t start_shanten = 0;

  std::size_t size() const { return ready.size(); }
};

struct RankedDiscard {
  std::uint8_t kind;
  std::vector<double> ready, win;  // as `solve` gives them for the hand less this tile, with the
                                   // tile counted as visible
};

class Ranker {
 public:
  // What `rank` polls between pieces of work; returning true abandons the call.
  using Cancelled = std::function<bool()>;
  // Told `(done, total)` once the shared graph is ready (done 0) and after each discard's
  // curves, so a caller can show how far a long call has come; returning true abandons it.
  using Progress = std::function<bool(std::size_t done, std::size_t total)>;
  static constexpr const char* kInterrupted = "interrupted";

  explicit Ranker(std::shared_ptr<const Kernel> kernel);
  explicit Ranker(Kernel kernel);

  // Every discard of `counts` (a drawn hand: 14 tiles less three per meld) whose removal keeps
  // the shanten, in kind order, with the curves `Solver::solve` gives for the hand less that
  // tile and `visible` plus that tile, bit for bit. Refusals come before any graph work where
  // they can; an abandoned call fails with kInterrupted. `progress` is not told anything when
  // no discard keeps the shanten.
  Outcome<std::vector<RankedDiscard>> rank(std::span<const std::uint8_t> counts, std::uint8_t num_melds,
                                           std::int64_t max_draws, std::span<const std::uint8_t> visible,
                                           std::uint8_t player_count, Beam beam, const Cancelled& cancelled,
                                           const Progress& progress = nullptr);

  // Counts the shared graphs built, for tests of reuse.
  std::uint64_t graphs_built() const { return graphs_built_; }

 private:
  struct Key {
    Counts counts;
    std::uint8_t num_melds, player_count;
    std::uint32_t limit;
    Beam beam;
    bool operator==(const Key&) const = default;
  };
  // The graph of every root at once; roots are nodes 0 .. roots - 1 in discard order.
  Outcome<std::shared_ptr<const SharedGraph>> shared_graph(const Key& key, std::span<const Counts> roots,
                                                     const Cancelled& cancelled);

  Solver solver_;  // the kernel, the expansion routine and its acceptance cache
  // The last shared graph, so that asking again for the same hand runs only the curves.
  std::optional<Key> last_key_;
  std::shared_ptr<const SharedGraph> last_graph_;
  std::uint64_t graphs_built_ = 0;
};

}  // namespace morvel
