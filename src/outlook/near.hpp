// The ranking of a drawn hand one tile from ready, without a graph: each discard's outlook is
// its resting hand and the ready hands its draws land on, and a ready hand has no choice left,
// so its win lane is a recurrence in its winning weight alone, worked once per weight.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "outlook/expansion.hpp"
#include "outlook/request.hpp"
#include "shanten/kernel.hpp"

namespace morvel {

struct RankedDiscard;

// A ready hand of a near ranking is the drawn hand less two kinds a and b (a root's and a
// landing's) plus the drawn kind k, which is neither: (min, max, k) names it, so a ready hand
// that two roots reach is probed once.
class ReadyWins {
 public:
  ReadyWins() : slots_(kSlots) {}
  void clear() {
    if (++epoch_ == 0) {
      std::fill(slots_.begin(), slots_.end(), Slot{});
      epoch_ = 1;
    }
    size_ = 0;
  }
  // The wins of that hand, or nullptr; `store` then keeps them while there is room.
  const std::uint64_t* find(std::uint16_t code) const {
    for (std::size_t i = at(code);; i = (i + 1) & (kSlots - 1)) {
      const Slot& slot = slots_[i];
      if (slot.epoch != epoch_) return nullptr;
      if (slot.code == code) return &slot.wins;
    }
  }
  void store(std::uint16_t code, std::uint64_t wins) {
    if (4 * (size_ + 1) > 3 * kSlots) return;
    std::size_t i = at(code);
    while (slots_[i].epoch == epoch_) i = (i + 1) & (kSlots - 1);
    slots_[i] = {epoch_, code, wins};
    ++size_;
  }
  static std::uint16_t code(std::size_t a, std::size_t b, std::size_t k) {
    if (a > b) std::swap(a, b);
    return static_cast<std::uint16_t>((a * kKinds + b) * kKinds + k);
  }

 private:
  static constexpr std::size_t kSlots = 1024;
  struct Slot {
    std::uint32_t epoch = 0;
    std::uint16_t code = 0;
    std::uint64_t wins = 0;
  };
  static std::size_t at(std::uint16_t code) { return (std::uint32_t{code} * 0x9E3779B1u) >> 22; }
  std::vector<Slot> slots_;
  std::uint32_t epoch_ = 1;  // slots of epoch 0 are empty
  std::size_t size_ = 0;
};

// The lists of one near ranking, kept by the caller so that the next reuses their capacity.
struct NearScratch {
  ReadyWins ready;
  std::vector<std::pair<std::int64_t, std::uint32_t>> ranked;  // landings by acceptance, under a beam
  std::vector<std::uint8_t> landings;  // the discarded kinds
  std::vector<std::uint8_t> draw_weight;  // per draw with landings
  std::vector<std::uint32_t> hub_end;     // per draw: the end of its classes in `hub_classes`
  std::vector<std::uint16_t> hub_classes;
  std::vector<std::int64_t> class_weight;
  std::vector<double> wins;  // per class and step: the ready hand's chance of having won
  std::vector<std::int16_t> class_of;
};

struct NearRequest {
  std::uint8_t num_melds, player_count;
  Beam beam;
  std::int64_t max_draws;  // at least 1
};

// Whether `rank_near` answers a ranking of a drawn hand of this shanten: exactly the curves the
// graph of a 1-shanten hand gives, with nothing priced and no hand changes.
inline bool near_ranking(std::int64_t shanten, std::int64_t max_draws) { return shanten == 1 && max_draws >= 1; }

// Appends the discard of each of `kinds` from the drawn hand `hand` (shanten 1) to `out`, in
// their order, with the curves and after-draw probe the shared graph would give them, bit for
// bit; false, `out` unfinished, where a landing has a draw without a probe value, which the
// graph then refuses as it does. The probe's values are the shanten of each neighbouring hand,
// so a resting hand kept is of shanten 1 and its landings of the shanten they gained, whatever
// the tables; a draw that gains two (tables whose costs do not fall by one) is a win, weighed as
// the graph weighs it. `cancelled` is polled before each discard, and `progress` told once all
// are done, as a graph of two depths tells it.
Outcome<bool> rank_near(Expander& expander, const Counts& hand, std::span<const std::uint8_t> kinds, const Pool& pool,
                        const NearRequest& request, const Cancelled& cancelled, const Progress& progress,
                        NearScratch& scratch, std::vector<RankedDiscard>& out);

}  // namespace morvel
