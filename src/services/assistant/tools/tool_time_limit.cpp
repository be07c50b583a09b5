#include "services/assistant/tools/tool_time_limit.h"

#include <exception>

#include "domain/database/query_canceller.h"

namespace quillmere {

ToolTimeLimitWatch::ToolTimeLimitWatch(std::shared_ptr<QueryCanceller> canceller, QueryId query_id,
                                       std::chrono::milliseconds limit) {
  thread_ = std::thread([this, canceller = std::move(canceller), query_id = std::move(query_id), limit] {
    std::unique_lock lock(mutex_);
    if (finished_.wait_for(lock, limit, [this] { return done_; })) return;
    expired_ = true;
    lock.unlock();
    try {
      canceller->cancel(query_id);
    } catch (const std::exception&) {
      // The statement's own end, or the turn's cancel, still ends it.
    }
  });
}

ToolTimeLimitWatch::~ToolTimeLimitWatch() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  finished_.notify_all();
  thread_.join();
}

}  // namespace quillmere
