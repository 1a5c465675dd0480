// The solver's bounded caches: entries leave in insertion order, in bulk, never on use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

namespace morvel {

// A map bounded by its entry count. Right after an insertion that takes it past `bound`, the
// `trim` oldest keys are dropped at once, so the cost of trimming spreads over many inserts.
template <class Key, class Value, class Hash>
class InsertionCache {
 public:
  InsertionCache(std::size_t bound, std::size_t trim) : bound_(bound), trim_(trim) {}

  const Value* find(const Key& key) const {
    const auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }

  void insert(const Key& key, Value value) {
    if (!map_.emplace(key, std::move(value)).second) return;
    order_.push_back(key);
    if (map_.size() <= bound_) return;
    for (std::size_t i = 0; i < trim_ && !order_.empty(); ++i) {
      map_.erase(order_.front());
      order_.pop_front();
    }
  }

  std::size_t size() const { return map_.size(); }

 private:
  std::size_t bound_, trim_;
  std::unordered_map<Key, Value, Hash> map_;
  std::deque<Key> order_;
};

// A map of shared records bounded by the total of their sizes (graph nodes). The newest
// record always stays, even when it alone is over the budget.
template <class Key, class Record, class Hash>
class BudgetCache {
 public:
  explicit BudgetCache(std::uint64_t budget) : budget_(budget) {}

  std::shared_ptr<const Record> find(const Key& key) const {
    const auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
  }

  void insert(const Key& key, std::shared_ptr<const Record> record) {
    const std::uint64_t size = record->size();
    if (!map_.emplace(key, std::move(record)).second) return;
    order_.push_back(key);
    total_ += size;
    while (total_ > budget_ && map_.size() >= 2) {
      const auto it = map_.find(order_.front());
      order_.pop_front();
      total_ -= it->second->size();
      map_.erase(it);
    }
  }

  std::size_t size() const { return map_.size(); }
  std::uint64_t total() const { return total_; }

 private:
  std::uint64_t budget_;
  std::uint64_t total_ = 0;
  std::unordered_map<Key, std::shared_ptr<const Record>, Hash> map_;
  std::deque<Key> order_;
};

}  // namespace morvel
