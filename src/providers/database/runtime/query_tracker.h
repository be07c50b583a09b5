#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "domain/database/cancel_report.h"
#include "domain/database/query_id.h"
#include "providers/database/runtime/cancel_token.h"
#include "providers/database/runtime/clock.h"
#include "providers/database/runtime/early_cancels.h"
#include "providers/database/runtime/query_id_slot.h"
#include "providers/database/runtime/set_once.h"

namespace quillmere {

class ConnectionPool;

// One running query.
struct TrackedQuery {
  std::string sql;
  QueryId query_id;
  std::string connection_id;
  std::optional<std::string> session_id;  // the editor session running it
  UtcDateTime started_at;
  bool cancelled = false;  // set once a cancel was asked for; never cleared
  // Fired when a cancel starts: the running call stops waiting for its statement and lets the
  // provider lock go.
  CancelToken cancel_token;
  // Fired when the provider-level cancel has returned: the running call may wait for it before
  // it reports the cancellation.
  CancelToken done_token;
  // Fired when the last run of this entry has ended: a cancel waits on it, within its bound,
  // to answer what really happened.
  CancelToken ended;
  // Runs that registered this entry and have not unregistered yet; a second run with a live id
  // shares the entry, which stays until both have ended.
  std::uint32_t runs = 1;
};

using QueryRegistry = std::map<QueryId, TrackedQuery>;

// The process-wide registry of running queries, and their cancellation. Thread-safe. The
// registry lock is never held while a provider or the pool is called.
class QueryTracker {
 public:
  explicit QueryTracker(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

  const Clock& clock() const { return *clock_; }
  // Set once by the services; until then provider-level cancels answer "no pool".
  void set_pool(std::shared_ptr<ConnectionPool> pool) { pool_link_.set(std::move(pool)); }
  std::shared_ptr<ConnectionPool> pool() const { return pool_link_.get().value_or(nullptr); }

  // Runs `f(const QueryRegistry&)` under the read lock, `f(QueryRegistry&)` under the write lock.
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return f(static_cast<const QueryRegistry&>(registry_));
  }
  template <class F>
  auto write(F&& f) {
    std::unique_lock lock(mutex_);
    return f(registry_);
  }
  // `f(QueryRegistry&, EarlyCancels&)` under the write lock: a cancel and a registration of one
  // id see each other.
  template <class F>
  auto write_with_early(F&& f) {
    std::unique_lock lock(mutex_);
    return f(registry_, early_);
  }

 private:
  const std::shared_ptr<const Clock> clock_;
  SetOnce<std::shared_ptr<ConnectionPool>> pool_link_;
  mutable std::shared_mutex mutex_;  // guards registry_
  QueryRegistry registry_;
  EarlyCancels early_;  // guarded by mutex_
};

// A query picked for cancellation.
struct QueryCandidate {
  QueryId query_id;
  std::string connection_id;
};

// A query marked cancelled by the collect step, with its done token to fire afterwards.
struct CollectedQuery {
  QueryId query_id;
  std::string connection_id;
  CancelToken done_token;
  // Fired when the last run of this entry has ended: a cancel waits on it, within its bound,
  // to answer what really happened.
  CancelToken ended;
};

// The provider-level cancel's answer.
struct ProviderCancelResult {
  // NoProvider: the connection has no live provider, or one without a canceller.
  enum class Kind { Report, NoPool, NoProvider, CancelFailed };
  Kind kind = Kind::Report;
  CancelReport report;  // set for Report
};

// The entry of `query_id` in a registry the caller has locked; nullptr when absent.
TrackedQuery* tracker_find_entry(QueryRegistry& registry, const QueryId& query_id);

// Registers a query before it runs and answers its cancel token. A live (not cancelled) entry of
// the same id is shared: the caller gets its token. A cancelled one is replaced by a fresh entry.
// A cancel kept for the id (it came first) makes the fresh entry cancelled at once: its token is
// answered fired, so the statement never starts.
CancelToken tracker_register_query(QueryTracker& tracker, std::string sql, const QueryId& query_id,
                                   const std::string& connection_id, std::optional<std::string> session_id);
// The done token of a registered query: fired once the provider-level cancel has returned.
std::optional<CancelToken> tracker_get_done_token(const QueryTracker& tracker, const QueryId& query_id);
// Ends one run of `query_id`, identified by the cancel token its registration answered. The entry
// goes when its last run has ended; an entry registered afresh by another run stays.
void tracker_unregister_query(QueryTracker& tracker, const QueryId& query_id,
                              const CancelToken& cancel_token);

// Marks each candidate still registered and not cancelled as cancelled and fires its cancel token;
// answers those, in order, with their done tokens. The others are dropped.
std::vector<CollectedQuery> tracker_collect_matching_entries(QueryTracker& tracker,
                                                             const std::vector<QueryCandidate>& candidates);

// Asks the connection's provider to stop `query_id` through its QueryCanceller, never through the
// provider lock (the running call holds it). Answers within the connection's cancel answer bound:
// while the provider does not know the id yet but the run is still registered, the cancel is
// asked again; once asked, it waits for the run to end. A canceller that has not answered, or a
// run still going, by the bound is told to abort (break the statement's connection), and the
// answer is what was known then. A connection without a canceller answers NoProvider at once:
// the fired cancel token is all that stops its run. `reason` ("cancel", "session cancel",
// "auto-timeout", "close") is for the log. Never throws.
ProviderCancelResult tracker_cancel_query(QueryTracker& tracker, const QueryId& query_id,
                                          const std::string& connection_id, std::string_view reason);

// Cancels one query by id: the provider's report, or requested / unconfirmed when the provider
// could not answer. An id not registered yet is kept and answers requested (with nothing run):
// its registration comes cancelled. An id that ended lately answers not_tracked. Never throws.
CancelReport cancel_query(QueryTracker& tracker, const QueryId& query_id);

// Cancels every running query of `connection_id` at once, each within its bound, and waits for
// the last answer: a disconnect, a delete and the exit end what runs before they close.
void cancel_connection_queries(QueryTracker& tracker, const std::string& connection_id);

// Cancels every running query, as cancel_connection_queries does.
void cancel_all_queries(QueryTracker& tracker);

// Cancels the query a job is running; none when it runs none.
std::optional<CancelReport> tracker_cancel_by_id(QueryTracker& tracker, const QueryIdSlot& slot);

// Cancels every running query of an editor session, one after the other.
void cancel_session_queries(QueryTracker& tracker, const std::string& session_id);

// Running queries started strictly before `cutoff` and not cancelled yet.
std::vector<QueryCandidate> tracker_select_started_before(const QueryTracker& tracker, UtcDateTime cutoff);

}  // namespace quillmere
