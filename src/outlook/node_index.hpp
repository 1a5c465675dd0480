// Node ids by hand during one graph build.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "outlook/solver.hpp"

namespace morvel {

// Node ids by hand during one graph build: open addressing with linear probing, so a lookup
// touches one or two adjacent slots instead of walking a bucket's chain.
class NodeIndex {
 public:
  NodeIndex() : slots_(64) {}

  // The id stored for `key`, or `fresh_id` stored now; true when the key was new.
  std::pair<std::uint32_t, bool> emplace(const HandKey& key, std::uint32_t fresh_id) {
    // Up to three quarters full: a far hand's graph holds millions of keys.
    if (4 * (size_ + 1) > 3 * slots_.size()) grow();
    Slot& slot = find(key);
    if (slot.id != kEmpty) return {slot.id, false};
    slot = {key, fresh_id};
    ++size_;
    return {fresh_id, true};
  }

  bool contains(const HandKey& key) { return find(key).id != kEmpty; }

  // Empty again, keeping the table it has grown to.
  void clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    size_ = 0;
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    HandKey key{};
    std::uint32_t id = kEmpty;
  };

  Slot& find(const HandKey& key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = KeyHash{}(key) & mask;; i = (i + 1) & mask)
      if (slots_[i].id == kEmpty || slots_[i].key == key) return slots_[i];
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.id != kEmpty) find(slot.key) = slot;
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace morvel
