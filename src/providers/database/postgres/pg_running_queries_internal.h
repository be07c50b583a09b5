#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "domain/database/query_id.h"
#include "providers/database/postgres/pg_handles_internal.h"

namespace quillmere {

// The running tracked statements by query id, shared by a provider and its clones. PostgreSQL
// keeps the server process id (cancelled with pg_cancel_backend on another connection); the
// other flavours keep libpq's protocol cancel handle of the running connection.
class PgRunningQueries {
 public:
  struct Entry {
    std::optional<std::int32_t> backend_pid;
    std::shared_ptr<PGcancel> cancel;
    int socket = -1;           // the running connection's socket, for an abort
    bool cancel_sent = false;  // set by the first cancel; the connection is then closed after
  };

  // Replaces an entry of the same id.
  void add(const QueryId& id, Entry entry);
  // Removes and answers the entry: the tracked operation has ended.
  std::optional<Entry> take(const QueryId& id);
  // The entry, marked as cancelled, so that its connection is not lent again; none without one.
  std::optional<Entry> mark_cancelled(const QueryId& id);
  // Shuts the running connection's socket down, so that the call blocked on it returns; nothing
  // once the operation has ended (the lock makes that check and the end exclusive).
  void abort(const QueryId& id);
  bool contains(const QueryId& id) const;

 private:
  mutable std::mutex mutex_;
  std::map<QueryId, Entry> entries_;  // guarded by mutex_
};

class PgConnection;

// Removes the id's entry when the tracked operation ends. A connection a cancel was sent to whose
// statement still completed is marked to be closed when it goes back to the pool: the cancel may
// land on whatever it runs next. One whose statement failed (the cancel took) stays.
class PgRunningQueryGuard {
 public:
  PgRunningQueryGuard(std::shared_ptr<PgRunningQueries> queries, QueryId id, PgConnection& conn)
      : queries_(std::move(queries)),
        id_(std::move(id)),
        conn_(conn),
        exceptions_(std::uncaught_exceptions()) {}
  PgRunningQueryGuard(const PgRunningQueryGuard&) = delete;
  PgRunningQueryGuard& operator=(const PgRunningQueryGuard&) = delete;
  ~PgRunningQueryGuard();

 private:
  std::shared_ptr<PgRunningQueries> queries_;
  QueryId id_;
  PgConnection& conn_;
  int exceptions_;  // in flight when the operation began: more at the end means it failed
};

}  // namespace quillmere
