// Node expansion: the kernel's answers for one resting hand turned into its winning draws and,
// for each draw that lowers its shanten, the resting hands a gain-keeping discard lands on (cut
// to the most accepting under a beam); with the expansion and acceptance caches.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "outlook/caches.hpp"
#include "outlook/index.hpp"
#include "outlook/keys.hpp"
#include "outlook/request.hpp"
#include "shanten/kernel.hpp"

namespace morvel {

// Immutable once built; shared between the expansion cache and the graphs being built from it.
struct Expansion {
  struct Draw {
    std::uint8_t kind;
    // Into the landing keys. A count of 0 marks a draw whose hand was made before in the same
    // depth: its landings are that hand's hub's.
    std::uint32_t first, count;
  };
  std::vector<std::uint8_t> wins;  // kinds whose draw completes the hand, in table order
  std::vector<Draw> landings;      // shanten-lowering draws that have landings, in table order
  std::vector<HandKey> keys;       // the landing hands of every draw, back to back
  std::int8_t shanten = 0;
};

// An expansion as the graph builder reads it, cached or not.
struct ExpansionView {
  std::int8_t shanten = 0;
  std::span<const std::uint8_t> wins;
  std::span<const Expansion::Draw> landings;
  std::span<const HandKey> keys;
  // Bit k for every shanten-lowering draw of kind k looked at, landings or not.
  std::uint64_t lowering = 0;
  // The shanten after drawing each kind, as the kernel's probe gives it.
  const ProbeResult* after_draw = nullptr;
};

// A player count of 3 or 4 is every call's precondition: the entry points check the request
// once, not each node.
class Expander {
 public:
  static constexpr std::size_t kExpansionBound = 25000, kExpansionTrim = 3125;
  static constexpr std::size_t kAcceptanceBound = 50000, kAcceptanceTrim = 6250;

  explicit Expander(std::shared_ptr<const Kernel> kernel);

  const Kernel& kernel() const { return *kernel_; }
  const std::shared_ptr<const Kernel>& kernel_ptr() const { return kernel_; }

  // The expansion of `counts` from the expansion cache, built and cached on a miss.
  Outcome<std::shared_ptr<const Expansion>> expand(const Counts& counts, std::uint8_t num_melds,
                                                   std::uint8_t player_count, Beam beam, bool expandable);
  // The same for a hand whose key the caller has.
  Outcome<std::shared_ptr<const Expansion>> expand(const Counts& counts, const HandKey& key,
                                                   std::uint8_t num_melds, std::uint8_t player_count,
                                                   Beam beam, bool expandable);
  // The expansion without the expansion cache, valid until the next call. With `made`, a
  // shanten-lowering draw that makes a hand met before is spared its landings: left out as
  // having none when that hand had none, kept with a count of 0 when it had some.
  Outcome<ExpansionView> compute(const Counts& counts, const HandKey& key, std::uint8_t num_melds,
                                 std::uint8_t player_count, Beam beam, bool expandable,
                                 const MadeHands* made);

  // A resting hand's shanten, the kinds whose draw completes it and, when `expandable`, those
  // whose draw lowers it; `probe` gets the kernel's shanten after each draw. It reads the
  // kernel alone, so many threads may ask at once.
  struct Kinds {
    std::int8_t shanten;
    std::uint64_t wins, lowering;
  };
  Outcome<Kinds> draw_kinds(const Counts& counts, std::uint8_t num_melds, std::uint8_t player_count, bool expandable,
                            ProbeResult& probe) const;

  // The landings of one drawn hand (a resting hand and the drawn tile), in discard-kind order or,
  // when the beam cuts them, most accepting first.
  Outcome<std::vector<Counts>> landings(const Counts& hand, std::uint8_t drawn_kind, std::int8_t gained_shanten,
                                        std::uint8_t num_melds, std::uint8_t player_count, Beam beam);
  // Copies not in a landing hand of every kind that would lower its shanten.
  Outcome<std::int64_t> acceptance(const Counts& hand, std::uint8_t num_melds, std::uint8_t player_count,
                                   std::int8_t shanten);

  std::size_t cached_expansions() const { return expansions_.size(); }
  std::size_t cached_acceptances() const { return acceptances_.size(); }
  // Counts the expansions actually computed into the cache, for tests of its reuse.
  std::uint64_t expansions_built() const { return expansions_built_; }

  // `landings` appended to `out`, returning how many; the scratch lists below keep the hot
  // path free of allocations once they have grown.
  Outcome<std::size_t> append_landings(const Counts& hand, std::uint8_t drawn_kind, std::int8_t gained_shanten,
                                       std::uint8_t num_melds, std::uint8_t player_count, Beam beam,
                                       std::vector<Counts>& out);
  // The same as keys; `key` is `hand`'s.
  Outcome<std::size_t> append_landing_keys(const Counts& hand, const HandKey& key, std::uint8_t drawn_kind,
                                           std::int8_t gained_shanten, std::uint8_t num_melds,
                                           std::uint8_t player_count, Beam beam, std::vector<HandKey>& out);

 private:
  // The kinds whose discard from the drawn `hand` keeps the shanten it gained (the drawn kind's
  // own aside), each a landing.
  Outcome<std::uint64_t> landing_kinds(const Counts& hand, std::uint8_t drawn_kind, std::int8_t gained_shanten,
                                       std::uint8_t num_melds, std::uint8_t player_count) const;
  // The landings of `kinds` appended to `out`, cut by the beam to its most accepting.
  Outcome<std::size_t> append_cut(const Counts& hand, std::uint64_t kinds, std::int8_t gained_shanten,
                                  std::uint8_t num_melds, std::uint8_t player_count, Beam beam,
                                  std::vector<Counts>& out);

  std::shared_ptr<const Kernel> kernel_;
  InsertionCache<ExpansionKey, std::shared_ptr<const Expansion>, KeyHash> expansions_{kExpansionBound,
                                                                                      kExpansionTrim};
  InsertionCache<AcceptanceKey, std::int64_t, KeyHash> acceptances_{kAcceptanceBound, kAcceptanceTrim};
  std::uint64_t expansions_built_ = 0;

  std::vector<Counts> scan_, hands_;
  std::vector<std::pair<std::int64_t, std::uint32_t>> ranked_;
  std::vector<std::uint8_t> wins_;
  ProbeResult up_;
  std::vector<Expansion::Draw> draws_;
  std::vector<HandKey> keys_;
};

}  // namespace morvel
