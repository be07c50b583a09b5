#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere {

// A map from text keys to values in which every operation is one short critical section; no
// caller ever waits on anything else while the map's lock is held. Values are copied out.
template <class V>
class LockedMap {
 public:
  std::optional<V> get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

  bool contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return entries_.count(key) != 0;
  }

  // Inserts or replaces; the replaced value is released after the lock.
  void put(const std::string& key, V value) {
    std::optional<V> replaced;
    {
      std::lock_guard lock(mutex_);
      auto [it, inserted] = entries_.try_emplace(key, std::move(value));
      if (!inserted) {
        replaced.emplace(std::move(it->second));
        it->second = std::move(value);
      }
    }
  }

  // Removes and answers the value; it is released by the caller, outside the lock.
  std::optional<V> take(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    std::optional<V> value(std::move(it->second));
    entries_.erase(it);
    return value;
  }

  // Removes and answers the value only when `keep_out(const V&)` holds for it.
  template <class P>
  std::optional<V> take_if(const std::string& key, P&& keep_out) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || !keep_out(std::as_const(it->second))) return std::nullopt;
    std::optional<V> value(std::move(it->second));
    entries_.erase(it);
    return value;
  }

  // Runs `change(V*)` under the lock, with nullptr when the key is absent; answers its result.
  template <class F>
  auto update(const std::string& key, F&& change) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    return change(it == entries_.end() ? nullptr : &it->second);
  }

  // Runs `change(V&)` under the lock on the value, made with `make()` when absent.
  template <class Make, class F>
  auto upsert(const std::string& key, Make&& make, F&& change) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) it = entries_.emplace(key, make()).first;
    return change(it->second);
  }

  std::vector<std::pair<std::string, V>> snapshot() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
  }

  // Empties the map and answers what it held, in key order.
  std::vector<std::pair<std::string, V>> take_all() {
    std::map<std::string, V> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(entries_);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, V> entries_;
};

// One lock per key, made unlocked on first use and kept for the life of the process.
class KeyedLocks {
 public:
  std::shared_ptr<std::mutex> get(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto& slot = locks_[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

}  // namespace quillmere
