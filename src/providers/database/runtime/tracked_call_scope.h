#pragma once

#include "domain/database/query_id.h"

namespace quillmere {

// The query id a provider call made on this thread runs under, for the calls that take no id of
// their own (a plan, a schema read): while the scope lives, a provider that can registers what it
// sends under that id, so that cancel_query and an abort of the id reach the call. The caller
// registers the id with the query tracker first (run_tracked). Scopes nest; the innermost holds.
class TrackedCallScope {
 public:
  explicit TrackedCallScope(QueryId query_id);
  ~TrackedCallScope();
  TrackedCallScope(const TrackedCallScope&) = delete;
  TrackedCallScope& operator=(const TrackedCallScope&) = delete;

  // The id of the innermost scope of this thread; null outside every scope.
  static const QueryId* current();

 private:
  QueryId query_id_;
  const TrackedCallScope* previous_;
};

}  // namespace quillmere
