#pragma once

#include <mutex>
#include <optional>

namespace quillmere {

// A late link between long-lived objects: the first fill wins, later fills are ignored.
template <class T>
class SetOnce {
 public:
  void set(T value) {
    std::lock_guard lock(mutex_);
    if (!value_) value_.emplace(std::move(value));
  }

  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace quillmere
