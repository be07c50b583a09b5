#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "domain/database/query_id.h"

namespace quillmere {

class QueryCanceller;

// Stops a running tool statement once its time limit has passed, through the connection's
// canceller (SQLite interrupts it, SQL Server sends an attention, ClickHouse kills the query),
// where the read-only scope could set no limit on the server. The watch ends when it is
// destroyed; a statement that finished first is left alone.
class ToolTimeLimitWatch {
 public:
  ToolTimeLimitWatch(std::shared_ptr<QueryCanceller> canceller, QueryId query_id,
                     std::chrono::milliseconds limit);
  ~ToolTimeLimitWatch();
  ToolTimeLimitWatch(const ToolTimeLimitWatch&) = delete;
  ToolTimeLimitWatch& operator=(const ToolTimeLimitWatch&) = delete;

  // The limit passed and the statement was asked to stop.
  bool expired() const { return expired_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::atomic<bool> expired_{false};
  std::thread thread_;
};

}  // namespace quillmere
