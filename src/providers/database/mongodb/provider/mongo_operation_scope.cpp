/*
 * Keeps a per-thread chain of read limits and ties running operations to stop flags that other
 * threads can set. A scope fills its limits, may register a flag in the shared map, and then makes
 * the limits current for its thread; its destructor undoes both. Scopes must therefore end on the
 * thread that made them, in reverse order of creation, because the current pointer refers into the
 * scope object itself.
 */
#include "providers/database/mongodb/provider/mongo_operation_scope_internal.h"

namespace quillmere {
namespace {

thread_local const MongoReadLimits* current_limits = nullptr;

}  // namespace

MongoOperationScope::MongoOperationScope(std::shared_ptr<MongoRunningOperations> running,
                                         const std::optional<QueryId>& query_id,
                                         std::optional<std::chrono::milliseconds> first_byte,
                                         std::chrono::milliseconds stall,
                                         std::optional<std::uint64_t> result_cap,
                                         std::optional<std::uint64_t> value_cap)
    : running_(std::move(running)), previous_(current_limits) {
  limits_.first_byte = first_byte;
  limits_.stall = stall;
  limits_.result_cap = result_cap;
  limits_.value_cap = value_cap;
  if (first_byte && result_cap)
    limits_.call_deadline = {std::chrono::steady_clock::now() + *first_byte, *first_byte};
  // The earlier deadline wins: an outer call with 2 s left also bounds an inner one that would
  // allow itself 10 s.
  if (previous_ && previous_->call_deadline &&
      (!limits_.call_deadline || previous_->call_deadline->at < limits_.call_deadline->at)) {
    limits_.call_deadline = previous_->call_deadline;
  }
  if (running_ && (query_id || !previous_)) {
    // An operation nobody tracks is registered too, under an id of the program's own, so that a
    // close stops it (MongoQueryCanceller::stop_all).
    stop_ = std::make_shared<MongoStop>();
    query_id_ = query_id ? *query_id : own_query_id();
    running_->put(*query_id_, stop_);
    limits_.stop = stop_;
  } else if (previous_) {
    // Sharing the outer flag lets a cancel of the outer id reach the reads made in this nested
    // scope.
    limits_.stop = previous_->stop;
  }
  current_limits = &limits_;
}

MongoOperationScope::~MongoOperationScope() {
  current_limits = previous_;
  // Only this run's entry: a later run under the same id registered its own.
  if (query_id_)
    running_->take_if(*query_id_, [&](const std::shared_ptr<MongoStop>& s) { return s == stop_; });
}

const MongoReadLimits* current_mongo_read_limits() { return current_limits; }

void MongoQueryCanceller::stop_all() {
  // The entries stay in the map, unlike in cancel; a scope removes its own when it ends.
  for (const auto& [id, stop] : running_->snapshot()) stop->cancelled = true;
}

CancelReport MongoQueryCanceller::cancel(const QueryId& query_id) {
  const std::optional<std::shared_ptr<MongoStop>> stop = running_->take(query_id);
  if (!stop) return CancelReport{CancelOutcome::NotTracked, false, false};
  (*stop)->cancelled = true;
  return CancelReport{CancelOutcome::Requested, true, false};
}

}  // namespace quillmere
