#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "providers/database/postgres/pg_handles_internal.h"

namespace quillmere {

class PgConnection;

// The connections with a statement in flight right now, tracked or not, shared by a provider,
// its clones and its canceller: a close stops them all before it waits for the provider, which
// the running statements hold.
class PgBusyConnections {
 public:
  // Sends libpq's cancel request to every busy connection's backend, each on a thread of its own
  // (a stalled server holds nobody), and sets each connection's cancel flag, so that its wait
  // sends the request again until the statement stops. Never blocks on the server, never throws.
  void stop_all();

 private:
  friend class PgBusyGuard;
  struct Busy {
    std::shared_ptr<PGcancel> cancel;  // null when libpq is out of memory: the flag still resends
    std::shared_ptr<std::atomic<bool>> cancel_asked;
    bool stopped = false;
  };
  std::mutex mutex_;
  std::map<const PgConnection*, Busy> busy_;  // guarded by mutex_
};

// Registers the connection as busy while a statement runs on it. A connection that stop_all
// reached is closed when it goes back to the pool (the request may land on whatever runs next),
// and its cancel flag is cleared for the next statement. A nested statement on a connection
// already registered leaves the outer registration alone.
class PgBusyGuard {
 public:
  PgBusyGuard(std::shared_ptr<PgBusyConnections> busy, PgConnection& conn);
  PgBusyGuard(const PgBusyGuard&) = delete;
  PgBusyGuard& operator=(const PgBusyGuard&) = delete;
  ~PgBusyGuard();

 private:
  std::shared_ptr<PgBusyConnections> busy_;
  PgConnection& conn_;
  bool registered_ = false;
};

}  // namespace quillmere
