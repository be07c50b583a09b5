#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "domain/database/query_id.h"
#include "providers/database/runtime/cancel_token.h"

namespace quillmere {

class QueryCanceller;

// Keeps a running tool statement to its time limit and to the turn's cancel, whatever the server
// or the link does, through the connection's canceller. At the limit it asks the statement to
// stop where the server does not stop it itself (SQLite interrupts it, SQL Server sends an
// attention, ClickHouse kills the query); a statement still running a short grace after the
// limit, or after the turn's cancel fired, has its connection broken (a stalled link answers
// neither the statement nor a cancel), so that the call waiting on it returns. Without a limit it
// keeps only to the turn's cancel. The watch ends when it is destroyed; a statement that finished
// first is left alone.
class ToolTimeLimitWatch {
 public:
  ToolTimeLimitWatch(std::shared_ptr<QueryCanceller> canceller, QueryId query_id,
                     std::optional<std::chrono::milliseconds> limit, bool server_stops_at_limit,
                     CancelToken turn_cancel);
  ~ToolTimeLimitWatch();
  ToolTimeLimitWatch(const ToolTimeLimitWatch&) = delete;
  ToolTimeLimitWatch& operator=(const ToolTimeLimitWatch&) = delete;

  // The limit passed and the statement was asked to stop.
  bool expired() const { return expired_->load(); }

 private:
  struct Finish;
  std::shared_ptr<Finish> finish_;
  std::shared_ptr<std::atomic<bool>> expired_;
  std::thread thread_;
};

}  // namespace quillmere
