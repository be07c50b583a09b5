#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "domain/database/query_canceller.h"
#include "domain/database/query_id.h"
#include "providers/database/clickhouse/provider/http.h"

namespace quillmere {

// The id a statement is sent under: the caller's, or one of the program's own (own_query_id) for
// a statement no caller tracks, so that a close can name it to the server too.
QueryId server_query_id(const std::optional<QueryId>& tracked);

// The statements now running on the server, by the id they were sent under, each with the
// transport it was sent on (the KILL QUERY goes the same way). Shared by a provider, its clones
// and its canceller.
class ClickHouseRunningQueries {
 public:
  // An id already present is replaced. Answers the request's abort flag, which its HTTP
  // exchange polls.
  std::shared_ptr<std::atomic<bool>> add(const QueryId& id,
                                         std::shared_ptr<const ClickHouseTransport> transport);
  // Removes and answers the entry's transport: the tracked request has ended.
  std::optional<std::shared_ptr<const ClickHouseTransport>> take(const QueryId& id);
  // The entry's transport, the entry staying.
  std::optional<std::shared_ptr<const ClickHouseTransport>> find(const QueryId& id) const;
  // Raises the request's abort flag: its exchange ends at once, whatever the server does.
  void abort(const QueryId& id);
  bool contains(const QueryId& id) const;
  // Every statement now running, by id, with the transport it was sent on.
  std::vector<std::pair<QueryId, std::shared_ptr<const ClickHouseTransport>>> running() const;

 private:
  struct Entry {
    std::shared_ptr<const ClickHouseTransport> transport;
    std::shared_ptr<std::atomic<bool>> aborted;
  };
  mutable std::mutex mutex_;
  std::map<QueryId, Entry> entries_;  // guarded by mutex_
};

// Keeps an id registered for the life of one request.
class ClickHouseRunningQueryGuard {
 public:
  ClickHouseRunningQueryGuard(std::shared_ptr<ClickHouseRunningQueries> queries, QueryId id,
                              std::shared_ptr<const ClickHouseTransport> transport)
      : queries_(std::move(queries)),
        id_(std::move(id)),
        aborted_(queries_->add(id_, std::move(transport))) {}
  ClickHouseRunningQueryGuard(const ClickHouseRunningQueryGuard&) = delete;
  ClickHouseRunningQueryGuard& operator=(const ClickHouseRunningQueryGuard&) = delete;
  ~ClickHouseRunningQueryGuard() { queries_->take(id_); }

  // For the request's HttpHandlers::cancelled.
  std::function<bool()> aborted() const {
    return [flag = aborted_] { return flag->load(); };
  }

 private:
  std::shared_ptr<ClickHouseRunningQueries> queries_;
  QueryId id_;
  std::shared_ptr<std::atomic<bool>> aborted_;
};

// Stops a tracked statement with "KILL QUERY WHERE query_id = '...' SYNC" on a request of its
// own, so it needs no provider lock: a closed connection does not stop a ClickHouse query.
// Confirmed when the server lists the query as finished; an id not running is not_tracked; any
// failure of the KILL request is unconfirmed. Never throws. Its abort ends the request's HTTP
// exchange (a server or link that does not answer the KILL either). Its stop_all kills every
// running statement in one KILL, waits a moment for the answer, and ends their exchanges.
class ClickHouseQueryCanceller : public QueryCanceller {
 public:
  explicit ClickHouseQueryCanceller(std::shared_ptr<ClickHouseRunningQueries> queries)
      : queries_(std::move(queries)) {}
  CancelReport cancel(const QueryId& query_id) override;
  void abort(const QueryId& query_id) override { queries_->abort(query_id); }
  void stop_all() override;

 private:
  std::shared_ptr<ClickHouseRunningQueries> queries_;
};

}  // namespace quillmere
