#pragma once

#include <memory>
#include <string>

namespace quillmere {

// Guards the background task of a connection's tunnel. Destroying the guard aborts the task.
class TunnelGuard {
 public:
  virtual ~TunnelGuard() = default;
  // Whether the guarded task has already ended on its own (the tunnel is gone).
  virtual bool finished() const = 0;
};

struct ReopenedTunnel {
  std::string connection_string;  // the address through the tunnel's new local port
  std::shared_ptr<TunnelGuard> guard;
};

// Opens a connection's tunnel afresh (or computes its short-lived credential anew), supplied by the
// connect path for tunnelled and IAM connections. A reopen may answer no guard (no tunnel).
// Called from a task pool thread; blocks until the tunnel is up; throws AppError when it cannot be.
class TunnelReopener {
 public:
  virtual ~TunnelReopener() = default;
  virtual ReopenedTunnel reopen() = 0;
  // True when a rebuild must reopen even while the tunnel is up: the address carries a
  // short-lived credential (an IAM token).
  virtual bool renew_on_rebuild() const = 0;
};

}  // namespace quillmere
