#pragma once

#include <mutex>
#include <optional>

#include "domain/database/query_id.h"

namespace quillmere {

// The query a background job (export, import) is running right now, if any; set by the job,
// read by its cancel command.
class QueryIdSlot {
 public:
  void set(std::optional<QueryId> query_id) {
    std::lock_guard lock(mutex_);
    query_id_ = std::move(query_id);
  }

  // Empties the slot when it still holds `query_id`; a later job's id stays.
  void clear_if(const QueryId& query_id) {
    std::lock_guard lock(mutex_);
    if (query_id_ == query_id) query_id_.reset();
  }

  std::optional<QueryId> get() const {
    std::lock_guard lock(mutex_);
    return query_id_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<QueryId> query_id_;
};

}  // namespace quillmere
