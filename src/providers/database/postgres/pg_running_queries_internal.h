#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "domain/database/query_id.h"
#include "providers/database/postgres/pg_handles_internal.h"

namespace quillmere {

class PgConnection;

// The running tracked statements by query id, shared by a provider and its clones, each with
// libpq's protocol cancel handle of its running connection.
class PgRunningQueries {
 public:
  struct Entry {
    std::shared_ptr<PGcancel> cancel;
    int socket = -1;           // the running connection's socket, for an abort
    bool cancel_sent = false;  // set by the first cancel; the connection is then closed after
    // The running connection's cancel flag (PgConnection::cancel_flag): set by a cancel, so
    // that the connection's own wait sends the request again until the statement stops.
    std::shared_ptr<std::atomic<bool>> cancel_asked;
    // The run still waits for a pooled connection; `wake` lets that wait see its cancel.
    bool waiting = false;
    std::function<void()> wake;
  };

  // Replaces an entry of the same id. A cancel that reached the run while it waited carries over:
  // the new entry starts cancelled and its connection's wait sends the request.
  void add(const QueryId& id, Entry entry);
  // Removes and answers the entry: the tracked operation has ended.
  std::optional<Entry> take(const QueryId& id);
  // The entry, marked as cancelled, so that its connection is not lent again; none without one.
  std::optional<Entry> mark_cancelled(const QueryId& id);
  // Shuts the running connection's socket down, so that the call blocked on it returns; nothing
  // once the operation has ended (the lock makes that check and the end exclusive).
  void abort(const QueryId& id);
  bool contains(const QueryId& id) const;
  // Removes the id's entry when it is the waiting one that `flag` belongs to.
  void forget_waiting(const QueryId& id, const std::atomic<bool>* flag);
  // Registers the statement about to run on `conn` under `id`: its cancel handle, its socket and
  // its cancel flag.
  void add_connection(const QueryId& id, PgConnection& conn);

 private:
  mutable std::mutex mutex_;
  std::map<QueryId, Entry> entries_;  // guarded by mutex_
};

// Keeps a tracked run known while it waits for a pooled connection, so that a cancel meanwhile
// ends the wait at once (the run answers QUERY_002) rather than when a connection frees up. The
// run's own entry replaces it once it has a connection; leaving removes it if it is still there.
class PgWaitingRun {
 public:
  PgWaitingRun(std::shared_ptr<PgRunningQueries> queries, QueryId id, std::function<void()> wake);
  PgWaitingRun(const PgWaitingRun&) = delete;
  PgWaitingRun& operator=(const PgWaitingRun&) = delete;
  ~PgWaitingRun();
  // Set once a cancel reached the waiting run.
  const std::atomic<bool>* abandoned() const { return flag_.get(); }

 private:
  std::shared_ptr<PgRunningQueries> queries_;
  QueryId id_;
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

// Removes the id's entry when the tracked operation ends. A connection a cancel was sent to whose
// statement still completed is marked to be closed when it goes back to the pool: the cancel may
// land on whatever it runs next. One whose statement failed (the cancel took) stays.
// `cancel_seen`, when given, is set once the entry ends with a cancel sent to it.
class PgRunningQueryGuard {
 public:
  PgRunningQueryGuard(std::shared_ptr<PgRunningQueries> queries, QueryId id, PgConnection& conn,
                      bool* cancel_seen = nullptr)
      : queries_(std::move(queries)),
        id_(std::move(id)),
        conn_(conn),
        cancel_seen_(cancel_seen),
        exceptions_(std::uncaught_exceptions()) {}
  PgRunningQueryGuard(const PgRunningQueryGuard&) = delete;
  PgRunningQueryGuard& operator=(const PgRunningQueryGuard&) = delete;
  ~PgRunningQueryGuard();

 private:
  std::shared_ptr<PgRunningQueries> queries_;
  QueryId id_;
  PgConnection& conn_;
  bool* cancel_seen_;
  int exceptions_;  // in flight when the operation began: more at the end means it failed
};

// A provider call that takes no query id of its own (a plan, a schema read) made under the
// thread's TrackedCallScope: while it lives, each wait of this thread's connections for a reply is
// registered under the scope's id in `queries`, for as long as it waits, so that a cancel or an
// abort of the id reaches the connection that waits. Once a cancel reached one of them, the
// call's later waits fail at once with QUERY_002. Outside a scope it does nothing. Nests: the
// innermost holds.
class PgTrackedCall {
 public:
  explicit PgTrackedCall(std::shared_ptr<PgRunningQueries> queries);
  ~PgTrackedCall();
  PgTrackedCall(const PgTrackedCall&) = delete;
  PgTrackedCall& operator=(const PgTrackedCall&) = delete;

  // For a connection's wait: registers `conn` in `registration` while that lives, inside a
  // tracked call. Throws QUERY_002 when the call was cancelled already.
  static void track_wait(PgConnection& conn, std::optional<PgRunningQueryGuard>& registration);
  // This thread's tracked call was cancelled: what the call would still do is not wanted.
  static bool cancelled();

 private:
  std::shared_ptr<PgRunningQueries> queries_;
  std::optional<QueryId> id_;
  bool cancelled_ = false;
  PgTrackedCall* previous_;
};

}  // namespace quillmere
