#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/database/database_provider.h"

namespace quillmere {

// What a lease needs to know of the connection a provider serves: its name, for the errors that
// name it, and whether it is read-only.
struct ConnectionFacts {
  std::string name;
  bool read_only = false;
};

// Exclusive use of a provider for as long as it lives; move-only.
class ProviderLock {
 public:
  ProviderLock(std::unique_lock<std::timed_mutex> lock, DatabaseProvider& provider)
      : lock_(std::move(lock)), provider_(&provider) {}

  DatabaseProvider& operator*() const { return *provider_; }
  DatabaseProvider* operator->() const { return provider_; }

 private:
  std::unique_lock<std::timed_mutex> lock_;
  DatabaseProvider* provider_;
};

// One connected provider behind the lock that serialises all work on its connection: every
// provider operation is called while holding it. The lock must be released by the thread that
// took it, so a ProviderLock stays on one thread.
//
// Beside the provider it keeps a spare clone (DatabaseProvider::clone_shared), made anew as a
// user's call takes the lock and as a core read finds the provider free: a core read (a browse,
// a structure, a page of rows) that finds the lock held takes a clone of the spare, and so runs
// on another server connection instead of waiting behind the statement.
class LockedProvider {
 public:
  explicit LockedProvider(std::unique_ptr<DatabaseProvider> provider) : provider_(std::move(provider)) {}

  // Waits as long as the current holder keeps it.
  ProviderLock lock() { return ProviderLock(std::unique_lock(mutex_), *provider_); }
  // None when another holder has it.
  std::optional<ProviderLock> try_lock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return ProviderLock(std::move(lock), *provider_);
  }
  // None when another holder keeps it for `limit`.
  std::optional<ProviderLock> try_lock_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_, limit);
    if (!lock.owns_lock()) return std::nullopt;
    return ProviderLock(std::move(lock), *provider_);
  }

  // Makes the spare anew from the provider, as `held` (this handle's lock) leaves it. Never throws.
  void renew_spare(const ProviderLock& held);
  // A new clone sharing the provider's server pool, taken from the spare without the provider's
  // lock; null for an engine without clones or before a spare was made. The caller owns it and
  // uses it without any lock.
  std::unique_ptr<DatabaseProvider> clone_beside();

  // Where a lease learns what the connection is. Asked anew at each use, since an edit can make a
  // live connection read-only. Set by the pool as it publishes the provider; without one a handle
  // has no facts and is never refused as read-only.
  void set_facts_source(std::function<ConnectionFacts()> source);
  std::optional<ConnectionFacts> connection_facts() const;

 private:
  std::timed_mutex mutex_;
  std::unique_ptr<DatabaseProvider> provider_;
  std::mutex spare_mutex_;  // guards spare_
  std::unique_ptr<DatabaseProvider> spare_;
  mutable std::mutex source_mutex_;  // guards facts_source_
  std::function<ConnectionFacts()> facts_source_;
};

// The shared handle the factory answers and the pool hands out; the provider lives until its
// last holder lets go.
using ProviderHandle = std::shared_ptr<LockedProvider>;

}  // namespace quillmere
