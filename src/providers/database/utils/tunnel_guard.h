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

// Opens a connection's tunnel afresh, supplied by the connect path for tunnelled connections.
// Called from a task pool thread; blocks until the tunnel is up; throws AppError when it cannot be.
class TunnelReopener {
 public:
  virtual ~TunnelReopener() = default;
  virtual ReopenedTunnel reopen() = 0;
};

}  // namespace quillmere
