#pragma once

#include <cstdint>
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
  };

  // Replaces an entry of the same id.
  void add(const QueryId& id, Entry entry);
  // Removes and answers the entry; the first taker wins, so a cancel counts once.
  std::optional<Entry> take(const QueryId& id);
  bool contains(const QueryId& id) const;

 private:
  mutable std::mutex mutex_;
  std::map<QueryId, Entry> entries_;  // guarded by mutex_
};

// Removes the id's entry when the tracked operation ends, unless a cancel took it first.
class PgRunningQueryGuard {
 public:
  PgRunningQueryGuard(std::shared_ptr<PgRunningQueries> queries, QueryId id)
      : queries_(std::move(queries)), id_(std::move(id)) {}
  PgRunningQueryGuard(const PgRunningQueryGuard&) = delete;
  PgRunningQueryGuard& operator=(const PgRunningQueryGuard&) = delete;
  ~PgRunningQueryGuard() { queries_->take(id_); }

 private:
  std::shared_ptr<PgRunningQueries> queries_;
  QueryId id_;
};

}  // namespace quillmere
