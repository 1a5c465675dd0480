// Hands by id during one graph build.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/portable.hpp"
#include "outlook/keys.hpp"

namespace morvel {

// Ids by hand: open addressing with linear probing, so a lookup touches one or two adjacent
// slots instead of walking a bucket's chain.
class NodeIndex {
 public:
  NodeIndex() : slots_(64) {}

  // The id stored for `key`, or `fresh_id` stored now; true when the key was new.
  std::pair<std::uint32_t, bool> emplace(const HandKey& key, std::uint32_t fresh_id) {
    // Up to three quarters full: a far hand's graph holds millions of keys.
    if (4 * (size_ + 1) > 3 * slots_.size()) grow();
    Slot& slot = slots_[find(key)];
    if (live(slot)) return {slot.id, false};
    slot = {key.suits, tagged(key), fresh_id};
    ++size_;
    return {fresh_id, true};
  }

  // Room for `keys` keys in all without growing.
  void reserve(std::size_t keys) {
    std::size_t slots = slots_.size();
    while (4 * keys > 3 * slots) slots *= 2;
    if (slots == slots_.size()) return;
    std::vector<Slot> old(slots);
    old.swap(slots_);
    for (const Slot& slot : old)
      if (live(slot)) slots_[find(HandKey{slot.suits, slot.honors & kHonorMask})] = slot;
  }

  std::optional<std::uint32_t> find_id(const HandKey& key) const {
    const Slot& slot = slots_[find(key)];
    return live(slot) ? std::optional<std::uint32_t>(slot.id) : std::nullopt;
  }
  bool contains(const HandKey& key) const { return live(slots_[find(key)]); }
  // Whether the table has outgrown the caches, as a far graph's do: its lookups then miss, and
  // those whose keys are known together are best started together.
  bool large() const { return slots_.size() >= kCached; }
  // Starts loading the slot a lookup of `key` reads first.
  void prefetch(const HandKey& key) const { MORVEL_PREFETCH(&slots_[KeyHash{}(key) & (slots_.size() - 1)]); }
  std::size_t bytes() const { return slots_.capacity() * sizeof(Slot); }

  // Empty again at once: the slots of earlier uses carry an older epoch and read as empty, so a
  // table a deeper build grew costs nothing to clear. Past `keep` slots the table is given up.
  void clear(std::size_t keep = SIZE_MAX) {
    size_ = 0;
    if (slots_.size() > keep) {
      std::vector<Slot>(64).swap(slots_);
      epoch_ = 1;
    } else if (++epoch_ == kEpochs) {
      std::fill(slots_.begin(), slots_.end(), Slot{});
      epoch_ = 1;
    }
  }

 private:
  // A hand's honor index is below 5^7 < 2^17; the bits above it hold the epoch of the use that
  // filled the slot. Epoch 0 is never current, so a fresh slot is empty.
  static constexpr unsigned kHonorBits = 17;
  static constexpr std::uint32_t kHonorMask = (std::uint32_t{1} << kHonorBits) - 1;
  static constexpr std::uint32_t kEpochs = std::uint32_t{1} << (32 - kHonorBits);
  // Slots past which a table outgrows the caches (16 MiB); below, a prefetch only costs.
  static constexpr std::size_t kCached = std::size_t{1} << 20;
  static_assert(78125 <= kHonorMask);

  // The key's two parts side by side with the id: 16 bytes a slot, not the 24 a padded key
  // and an id take, so a far depth's tables hold a third less and miss the cache less.
  struct Slot {
    std::uint64_t suits = 0;
    std::uint32_t honors = 0;  // and the epoch above them
    std::uint32_t id = 0;
  };

  std::uint32_t tagged(const HandKey& key) const { return key.honors | epoch_ << kHonorBits; }
  bool live(const Slot& slot) const { return slot.honors >> kHonorBits == epoch_; }

  std::size_t find(const HandKey& key) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t honors = tagged(key);
    for (std::size_t i = KeyHash{}(key) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (!live(slot) || (slot.suits == key.suits && slot.honors == honors)) return i;
    }
  }

  void grow() { reserve(size_ + 1); }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  std::uint32_t epoch_ = 1;
};

// The 14-tile hands that the draws of the depth being built have made. The landings of a draw
// depend only on the hand it makes (the drawn tile is never a gain-keeping discard, since
// throwing it back restores the shanten before the draw), so every draw that makes one hand
// shares one run of landing ids, its hub, and a draw that makes a hand met before needs no
// kernel call. Kept for one depth at a time: a hub's landing ids name nodes of the next depth
// only, and with true tables no other depth's draws make the same hands anyway.
class MadeHands {
 public:
  std::optional<std::uint32_t> hub(const HandKey& made) const { return hubs_.find_id(made); }
  // The hub of `made`, or `fresh_id` for it now; true when it is new.
  std::pair<std::uint32_t, bool> add_hub(const HandKey& made, std::uint32_t fresh_id) {
    return hubs_.emplace(made, fresh_id);
  }
  bool large() const { return hubs_.large() || barren_.large(); }
  void prefetch(const HandKey& made) const {
    if (hubs_.large()) hubs_.prefetch(made);
    if (barren_.large()) barren_.prefetch(made);
  }
  // A made hand whose draw lowered the shanten but kept no landing.
  bool barren(const HandKey& made) const { return barren_.contains(made); }
  void add_barren(const HandKey& made) { barren_.emplace(made, 0); }
  void clear(std::size_t keep = SIZE_MAX) {
    hubs_.clear(keep);
    barren_.clear(keep);
  }

 private:
  NodeIndex hubs_, barren_;
};

}  // namespace morvel
