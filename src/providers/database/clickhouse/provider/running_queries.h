#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "domain/database/query_canceller.h"
#include "domain/database/query_id.h"
#include "providers/database/clickhouse/provider/http.h"

namespace quillmere {

// The tracked statements now running on the server, by query id, each with the transport it was
// sent on (the KILL QUERY goes the same way). Shared by a provider, its clones and its canceller.
class ClickHouseRunningQueries {
 public:
  // An id already present is replaced.
  void add(const QueryId& id, std::shared_ptr<const ClickHouseTransport> transport);
  // Removes and answers the entry; the first taker wins, so a cancel counts once.
  std::optional<std::shared_ptr<const ClickHouseTransport>> take(const QueryId& id);
  bool contains(const QueryId& id) const;

 private:
  mutable std::mutex mutex_;
  std::map<QueryId, std::shared_ptr<const ClickHouseTransport>> entries_;  // guarded by mutex_
};

// Keeps an id registered for the life of one tracked request, unless a cancel took it first.
class ClickHouseRunningQueryGuard {
 public:
  ClickHouseRunningQueryGuard(std::shared_ptr<ClickHouseRunningQueries> queries, QueryId id,
                              std::shared_ptr<const ClickHouseTransport> transport)
      : queries_(std::move(queries)), id_(std::move(id)) {
    queries_->add(id_, std::move(transport));
  }
  ClickHouseRunningQueryGuard(const ClickHouseRunningQueryGuard&) = delete;
  ClickHouseRunningQueryGuard& operator=(const ClickHouseRunningQueryGuard&) = delete;
  ~ClickHouseRunningQueryGuard() { queries_->take(id_); }

 private:
  std::shared_ptr<ClickHouseRunningQueries> queries_;
  QueryId id_;
};

// Stops a tracked statement with "KILL QUERY WHERE query_id = '...' SYNC" on a request of its
// own, so it needs no provider lock: a closed connection does not stop a ClickHouse query.
// Confirmed when the server lists the query as finished; an id not running is not_tracked; any
// failure of the KILL request is unconfirmed. Never throws.
class ClickHouseQueryCanceller : public QueryCanceller {
 public:
  explicit ClickHouseQueryCanceller(std::shared_ptr<ClickHouseRunningQueries> queries)
      : queries_(std::move(queries)) {}
  CancelReport cancel(const QueryId& query_id) override;

 private:
  std::shared_ptr<ClickHouseRunningQueries> queries_;
};

}  // namespace quillmere
