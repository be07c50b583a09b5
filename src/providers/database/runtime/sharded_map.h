#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillmere {

// A map from text keys to values for many threads: the keys are spread by hash over shards, each
// behind a reader-writer lock of its own, so that writers of different keys rarely meet and readers
// never wait for each other. Every operation holds one shard's lock for one short step; values are
// moved out and released by the caller, never under a lock.
template <class V, std::size_t Shards = 16>
class ShardedMap {
 public:
  // Inserts or replaces; answers the replaced value.
  std::optional<V> put(const std::string& key, V value) {
    Shard& shard = shard_of(key);
    std::unique_lock lock(shard.mutex);
    auto [it, inserted] = shard.entries.try_emplace(key, std::move(value));
    if (inserted) return std::nullopt;
    std::optional<V> replaced(std::move(it->second));
    it->second = std::move(value);
    return replaced;
  }

  // Removes and answers the value.
  std::optional<V> take(const std::string& key) {
    Shard& shard = shard_of(key);
    std::unique_lock lock(shard.mutex);
    auto it = shard.entries.find(key);
    if (it == shard.entries.end()) return std::nullopt;
    std::optional<V> value(std::move(it->second));
    shard.entries.erase(it);
    return value;
  }

  bool contains(const std::string& key) const {
    const Shard& shard = shard_of(key);
    std::shared_lock lock(shard.mutex);
    return shard.entries.count(key) != 0;
  }

  // The keys whose value `select(const V&)` holds for, walked shard by shard under read locks.
  template <class P>
  std::vector<std::string> keys_where(P&& select) const {
    std::vector<std::string> keys;
    for (const Shard& shard : shards_) {
      std::shared_lock lock(shard.mutex);
      for (const auto& [key, value] : shard.entries) {
        if (select(value)) keys.push_back(key);
      }
    }
    return keys;
  }

 private:
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, V> entries;
  };

  Shard& shard_of(const std::string& key) { return shards_[std::hash<std::string>{}(key) % Shards]; }
  const Shard& shard_of(const std::string& key) const {
    return shards_[std::hash<std::string>{}(key) % Shards];
  }

  std::array<Shard, Shards> shards_;
};

}  // namespace quillmere
