#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "domain/database/cancel_report.h"
#include "domain/database/query_canceller.h"
#include "providers/database/mysql/my_connect_options.h"
#include "providers/database/mysql/my_exchange_internal.h"
#include "providers/database/mysql/my_pool.h"
#include "providers/database/runtime/locked_map.h"

namespace quillmere {

class MyConnection;

// Whether a registered statement still runs, and whether a cancel stopped it. A cancel sends its
// KILL QUERY holding `mutex`, and the statement ends holding it too: the session cannot begin
// its next statement before the KILL is through, so the KILL reaches the statement it names or
// none, never the next one.
struct MyStatementRun {
  std::mutex mutex;
  bool ended = false;    // guarded by mutex
  bool stopped = false;  // guarded by mutex: a cancel's KILL (or cut) went out while it ran
};

// A statement running on a server session, as a cancel reaches it.
struct MyRunningStatement {
  unsigned long thread_id = 0;
  std::shared_ptr<MyExchange> exchange;
  std::shared_ptr<MyStatementRun> run;
};

// The server sessions busy with a statement right now, tracked or not, shared with clones: a
// disconnect stops them before it closes the pool.
struct MyBusySessions {
  std::mutex mutex;
  std::map<unsigned long, std::shared_ptr<MyExchange>> sessions;  // guarded by mutex; by thread id
};

// What stopping a running statement needs apart from the provider (busy running it): the
// running tracked statements by query id and the busy sessions, shared with clones, the pool,
// and how to open the side connection that sends KILL QUERY.
struct MyCancelTarget {
  std::shared_ptr<LockedMap<MyRunningStatement>> running = std::make_shared<LockedMap<MyRunningStatement>>();
  std::shared_ptr<MyBusySessions> busy = std::make_shared<MyBusySessions>();
  std::mutex mutex;
  std::shared_ptr<MyPool> pool;  // guarded by mutex; the provider's current pool
  // guarded by mutex: the side connection's options (each wait bounded by the cancel answer
  // bound), present while connected
  std::optional<MyConnectOptions> side_options;

  std::shared_ptr<MyPool> current_pool() {
    std::lock_guard lock(mutex);
    return pool;
  }
  // Installs the pool and the options of its side connections (or clears both).
  void install(std::shared_ptr<MyPool> next, std::optional<MyConnectOptions> side);
};

// The options of a side connection for `options`: every read and write, and the connect, give
// up after `bound` (at least a second: Connector/C counts in seconds).
MyConnectOptions my_side_options(MyConnectOptions options, std::chrono::milliseconds bound);

// Stops the statement registered under `query_id`: "KILL QUERY {thread id}" on a side connection
// of its own (never a pooled one, which may all be busy, and never under the provider's lock),
// sent only while the statement still runs (too_late once it ended). Requested when the server
// took it; the statement then answers QUERY_002 even when the server finished it first. When the server
// cannot be reached in time, the statement's own socket is shut, which ends its wait at once (its connection
// is dropped): also Requested. Unconfirmed when neither could be done, not_tracked without an entry. Taking
// the entry first makes a cancel count once. Never throws; waits at most about the cancel answer bound.
CancelReport my_cancel_running(MyCancelTarget& target, const QueryId& query_id);
// KILL QUERY of a session on a side connection; answers whether the server took it.
bool my_kill_query(MyCancelTarget& target, unsigned long thread_id);
// KILL QUERY of every busy session on one side connection (a disconnect, before the pool
// closes); a session the KILL cannot reach has its socket shut. Waits at most about the cancel
// answer bound.
void my_kill_busy(MyCancelTarget& target);

// Registers a statement for cancel (when it has a query id) and as busy, for its lifetime. The
// query-id entry is removed when the statement ends, unless a cancel took it first.
class MyRunningGuard {
 public:
  MyRunningGuard(MyCancelTarget& target, const std::optional<QueryId>& id, const MyConnection& conn);
  MyRunningGuard(const MyRunningGuard&) = delete;
  MyRunningGuard& operator=(const MyRunningGuard&) = delete;
  ~MyRunningGuard();

  // Marks the statement ended (waiting for a cancel's KILL in flight); answers whether a cancel
  // stopped it, in which case its own result must not stand.
  bool finish();

 private:
  std::shared_ptr<MyStatementRun> run_ = std::make_shared<MyStatementRun>();
  std::shared_ptr<LockedMap<MyRunningStatement>> running_;
  std::shared_ptr<MyBusySessions> busy_;
  std::optional<QueryId> id_;
  unsigned long thread_id_;
};

class MyQueryCanceller : public QueryCanceller {
 public:
  explicit MyQueryCanceller(std::shared_ptr<MyCancelTarget> target) : target_(std::move(target)) {}
  CancelReport cancel(const QueryId& query_id) override { return my_cancel_running(*target_, query_id); }
  void stop_all() override { my_kill_busy(*target_); }

 private:
  std::shared_ptr<MyCancelTarget> target_;
};

}  // namespace quillmere
