#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace quillmere {

// Ends one SSH connect in progress from another thread: its TCP connect, its handshake and its
// authentication all wait on one socket, and abort() shuts that socket down, so the blocking call
// waiting on it returns at once. A socket attached after the abort is shut down as it is attached.
// Thread-safe.
class SshConnectAbort {
 public:
  void abort();
  bool aborted() const;

  // For the tunnel set-up: the socket the connect waits on now; -1 before that socket is closed.
  void attach(int fd);

 private:
  mutable std::mutex mutex_;
  bool aborted_ = false;
  int fd_ = -1;
};

// The SSH connects in progress of the process, by the connection id they connect for, so that a
// disconnect or delete of the connection ends them (abort_ssh_connects). A connect registers its
// abort for the life of the registration.
class SshConnectRegistration {
 public:
  SshConnectRegistration(std::string connection_id, std::shared_ptr<SshConnectAbort> abort);
  ~SshConnectRegistration();
  SshConnectRegistration(const SshConnectRegistration&) = delete;
  SshConnectRegistration& operator=(const SshConnectRegistration&) = delete;

  const std::shared_ptr<SshConnectAbort>& abort() const { return abort_; }

 private:
  std::string connection_id_;
  std::shared_ptr<SshConnectAbort> abort_;
};

// Aborts every registered SSH connect of the connection (of every connection with `all`).
void abort_ssh_connects(const std::string& connection_id, bool all = false);

// Makes `abort` the one of the connect the current thread makes for the life of the scope, so
// that the engine's own login behind the tunnel (or without one) ends too when it is aborted: a
// client that waits on its socket itself looks at it between short waits. Scopes nest.
class ConnectAbortScope {
 public:
  explicit ConnectAbortScope(std::shared_ptr<SshConnectAbort> abort);
  ~ConnectAbortScope();
  ConnectAbortScope(const ConnectAbortScope&) = delete;
  ConnectAbortScope& operator=(const ConnectAbortScope&) = delete;

  // The abort of the connect this thread makes now; null outside any scope.
  static const SshConnectAbort* current();

 private:
  std::shared_ptr<SshConnectAbort> abort_;
  const SshConnectAbort* previous_;
};

}  // namespace quillmere
