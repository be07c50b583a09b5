#pragma once

#include <memory>
#include <mutex>

#include "domain/database/query_canceller.h"

namespace quillmere {

class MssqlPool;
class MssqlRequestRegistry;

// cancel_query over the provider's request registry, without the provider's locks; shared by
// the provider and its clones. stop_all reaches the statements of the pool the provider last
// connected with, while that pool lives.
class MssqlQueryCanceller : public QueryCanceller {
 public:
  explicit MssqlQueryCanceller(std::shared_ptr<MssqlRequestRegistry> registry)
      : registry_(std::move(registry)) {}
  CancelReport cancel(const QueryId& query_id) override;
  // An attention on every pooled connection with a request in flight (MssqlPool::stop_busy).
  void stop_all() override;
  // The pool whose statements stop_all stops; set at each connect.
  void watch_pool(const std::shared_ptr<MssqlPool>& pool);

 private:
  std::shared_ptr<MssqlRequestRegistry> registry_;
  std::mutex mutex_;
  std::weak_ptr<MssqlPool> pool_;  // guarded by mutex_
};

// Finds the request and cancels it; blocks for at most the ack deadline. Never throws.
CancelReport mssql_cancel_query(MssqlRequestRegistry& registry, const QueryId& query_id);

}  // namespace quillmere
