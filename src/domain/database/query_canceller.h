#pragma once

#include "domain/database/cancel_report.h"
#include "domain/database/query_id.h"

namespace quillmere {

// A handle, separate from its provider, that stops a running statement without the provider's
// lock: the provider is busy running that very statement. Shared (std::shared_ptr) between the
// provider, the pool and the query tracker; safe to call from any thread, at any time, also
// after the provider was disconnected (it then reports that nothing runs).
class QueryCanceller {
 public:
  virtual ~QueryCanceller() = default;

  // Asks the statement registered under `query_id` to stop and answers how far that got.
  // Blocks at most briefly; never waits for the statement itself to finish. Throws AppError when
  // the stop cannot be attempted.
  virtual CancelReport cancel(const QueryId& query_id) = 0;

  // Called when a cancel has not ended the statement within the cancel answer bound (the server
  // or the link does not answer): breaks the connection the statement runs on, so that the call
  // blocked on it returns. Nothing for an id that no longer runs. Never blocks, never throws; the
  // default does nothing.
  virtual void abort(const QueryId& /*query_id*/) {}

  // Called when the connection closes, before the disconnect waits for the provider: asks every
  // statement running on the provider's connections to stop, tracked or not, so that the
  // provider is free soon and nothing runs on unseen on the server. Never blocks longer than
  // about the cancel answer bound, never throws; the default does nothing (the disconnect then
  // waits for the running statement).
  virtual void stop_all() {}
};

}  // namespace quillmere
