/*
 * Lets one thread end SSH connects that block in another. Each connect has a shared abort object
 * that knows its current socket, and a process-wide registry finds these objects by connection id.
 * A thread-local pointer separately tells code deeper in the same thread which abort applies to
 * it.
 */
#include "providers/database/runtime/ssh/ssh_connect_abort.h"

#include <sys/socket.h>

#include <map>
#include <vector>

namespace quillmere {

namespace {

struct Registry {
  std::mutex mutex;
  std::multimap<std::string, std::shared_ptr<SshConnectAbort>> connects;
};

Registry& registry() {
  static Registry* const instance = new Registry;  // never destroyed: connects may end at exit
  return *instance;
}

thread_local const SshConnectAbort* current_abort = nullptr;

}  // namespace

void SshConnectAbort::abort() {
  // The lock is held through the shutdown, so attach(-1) waits for it and the owner can't close
  // the descriptor, and have its number reused, in between.
  std::lock_guard lock(mutex_);
  aborted_ = true;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool SshConnectAbort::aborted() const {
  std::lock_guard lock(mutex_);
  return aborted_;
}

void SshConnectAbort::attach(int fd) {
  std::lock_guard lock(mutex_);
  fd_ = fd;
  if (aborted_ && fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

SshConnectRegistration::SshConnectRegistration(std::string connection_id,
                                               std::shared_ptr<SshConnectAbort> abort)
    : connection_id_(std::move(connection_id)), abort_(std::move(abort)) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.connects.emplace(connection_id_, abort_);
}

SshConnectRegistration::~SshConnectRegistration() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto [first, last] = r.connects.equal_range(connection_id_);
  for (auto it = first; it != last; ++it) {
    // Several connects may share one id, so only the entry holding this registration's own abort
    // is removed.
    if (it->second == abort_) {
      r.connects.erase(it);
      break;
    }
  }
}

void abort_ssh_connects(const std::string& connection_id, bool all) {
  // The shared pointers are copied under the registry lock and aborted after it is released; the
  // copies keep each abort alive even if its registration ends meanwhile.
  std::vector<std::shared_ptr<SshConnectAbort>> ending;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (all) {
      for (const auto& [id, abort] : r.connects) ending.push_back(abort);
    } else {
      const auto [first, last] = r.connects.equal_range(connection_id);
      for (auto it = first; it != last; ++it) ending.push_back(it->second);
    }
  }
  for (const auto& abort : ending) abort->abort();
}

ConnectAbortScope::ConnectAbortScope(std::shared_ptr<SshConnectAbort> abort)
    : abort_(std::move(abort)), previous_(current_abort) {
  current_abort = abort_.get();
}

// Restores the outer scope's abort, so scopes must end in reverse order on the thread that made
// them.
ConnectAbortScope::~ConnectAbortScope() { current_abort = previous_; }

const SshConnectAbort* ConnectAbortScope::current() { return current_abort; }

}  // namespace quillmere
