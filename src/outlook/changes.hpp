// Hand changes in the outlook: a player who keeps a draw that leaves the shanten as it is
// (tegawari), or steps back in shanten, while the hand has tiles to spare. The hands met no
// longer fall one shanten a depth, so a start's graph is a graph of states with cycles, and its
// curves iterate every state at every draw step.
//
// A state is a resting hand, whether it has declared riichi, and (from those and the start)
// whether a step off the straight road is still allowed: while d + s < s0 + extra, d being the
// tiles the hand holds beyond the start and s its shanten (for a drawn hand, after its best
// discard). A closed hand that keeps a ready hand by a shanten-keeping discard declares riichi
// and changes no more.
#pragma once

#include <cstdint>
#include <vector>

#include "outlook/curves.hpp"
#include "outlook/expansion.hpp"
#include "outlook/graph.hpp"
#include "outlook/index.hpp"
#include "outlook/request.hpp"

namespace morvel {

struct Changes {
  bool tegawari = false;      // keep a draw with any discard that keeps the drawn hand's shanten
  bool shanten_down = false;  // discard any held kind of a drawn hand
  std::int64_t extra = 1;     // the tiles to spare beyond the start's shanten
  bool closed = true;         // no melds but closed kans: a ready hand declares riichi
  bool any() const { return tegawari || shanten_down; }
};

// The most `extra` a request may ask for: each more multiplies a far hand's states.
inline constexpr std::int64_t kMostExtra = 3;
// The most memory one call's hands and one start's graph may take, checked as they grow: a
// 3-shanten ranking takes tens of MiB, a 4-shanten one a few hundred, a 5-shanten one would
// take many GiB.
inline constexpr std::size_t kMostBytes = std::size_t{1} << 30;

// `extra`'s refusal, if any: the one check the options add to a request.
Outcome<void> check_changes(const Changes& changes);

// What the kernel says of the hands one call meets, kept for all its starts: the discards of
// a ranking reach mostly the same hands. Not for two threads at once.
class HandStore {
 public:
  HandStore(Expander& expander, std::uint8_t num_melds, std::uint8_t player_count, Beam beam,
            const Changes& changes);

  // The graph of `start` (a resting hand the kernel has taken) into the empty `g`, its states
  // numbered breadth-first by the fewest draws that reach them; the states `max_draws` draws
  // away, whose draws no curve reads, get none. Each state keeps its hand, and lists only the
  // draws and wins of kinds `unseen` has copies of. Refused once the hands and the graph
  // would take more than `most_bytes`; `cancelled` is polled every kPollNodes states.
  Outcome<void> graph(const Counts& start, std::int64_t max_draws, const UnseenTable& unseen, Graph& g,
                      const Cancelled& cancelled, std::size_t most_bytes = kMostBytes);

  // What the hands kept take, about.
  std::size_t bytes() const;

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // How a drawn hand may be left: today's gain-keeping discards after a gain, any
  // shanten-keeping one, or any at all.
  enum Mode : std::uint8_t { kStraight, kKeep, kDown, kModes };
  struct Target {
    std::uint32_t hand;
    std::uint8_t discarded;
    bool declares;
  };

  Outcome<std::uint32_t> hand(const HandKey& key, const Counts& counts, std::int8_t shanten);
  // The drawn hand `hand` makes with a tile of `kind`, whose shanten its probe gave.
  Outcome<std::uint32_t> drawn(std::uint32_t hand, std::uint8_t kind, std::int8_t shanten);
  Outcome<const ProbeResult*> after_draw(std::uint32_t hand);
  // The hands a drawn hand may be left as in `mode`, in discard-kind order or, cut by the
  // beam, the most accepting first; kept for the call.
  Outcome<std::pair<std::uint32_t, std::uint32_t>> targets(std::uint32_t drawn, Mode mode);

  Expander& expander_;
  std::uint8_t num_melds_, player_count_;
  Beam beam_;
  Changes changes_;
  // Resting hands.
  NodeIndex ids_;
  std::vector<HandKey> keys_;
  std::vector<Counts> counts_;
  std::vector<std::int8_t> shanten_;
  // Per hand, kNone or the start of its row of kKinds drawn-hand ids (kNone until asked for):
  // the discards of a ranking draw to the same hands, found once.
  std::vector<std::uint32_t> row_of_;
  std::vector<std::uint32_t> rows_;
  std::vector<std::uint32_t> probe_of_;  // into probes_, kNone until asked for
  std::vector<ProbeResult> probes_;
  // Drawn hands: their shanten and each discard's.
  NodeIndex drawn_ids_;
  std::vector<HandKey> drawn_keys_;
  std::vector<std::int8_t> drawn_shanten_;
  std::vector<ProbeResult> discards_;
  std::vector<std::uint32_t> targets_of_;  // kModes per drawn hand: into target_runs_, kNone until asked
  std::vector<std::pair<std::uint32_t, std::uint32_t>> target_runs_;  // (first, count) into targets_
  std::vector<Target> targets_;
  // One start's states by hand and riichi, and its hubs by drawn hand and mode; reset after it.
  std::vector<std::uint32_t> state_of_, hub_of_;
  std::vector<std::pair<std::int64_t, std::uint32_t>> ranked_;
};

}  // namespace morvel
