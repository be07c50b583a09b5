/*
 * Keeps a per-thread stack of scopes linked through previous_; scopes must end in reverse order of
 * creation, or current() would follow a dead scope.
 */
#include "providers/database/runtime/tracked_call_scope.h"

#include <utility>

namespace quillmere {

namespace {

thread_local const TrackedCallScope* innermost = nullptr;

}  // namespace

TrackedCallScope::TrackedCallScope(QueryId query_id) : query_id_(std::move(query_id)), previous_(innermost) {
  innermost = this;
}

TrackedCallScope::~TrackedCallScope() { innermost = previous_; }

const QueryId* TrackedCallScope::current() { return innermost ? &innermost->query_id_ : nullptr; }

}  // namespace quillmere
