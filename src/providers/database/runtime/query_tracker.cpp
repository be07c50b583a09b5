/*
 * Keeps the register of running queries and carries a cancel from its caller to the server. A run
 * registers, receives a cancel token and unregisters with that same token. A cancel marks the
 * entry and fires its cancel token in one registry write, then asks the connection's canceller
 * outside that write, and fires the done token last. A cancel that comes before its query
 * registers is kept and applied at registration. The wait for the canceller's answer has a
 * deadline, and a query that does not end by then is aborted.
 */
#include "providers/database/runtime/query_tracker.h"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <thread>

#include "providers/database/runtime/connection_pool.h"
#include "support/error/app_error.h"
#include "support/runtime/detached_threads.h"

namespace quillmere {

namespace {

// Runs the candidate's cancel at the provider, then lets the waiting call report it.
ProviderCancelResult cancel_and_finish(QueryTracker& tracker, const CollectedQuery& query,
                                       std::string_view reason) {
  ProviderCancelResult result = tracker_cancel_query(tracker, query.query_id, query.connection_id, reason);
  // Fired whatever the provider answered, a failure included, so a call waiting on the token is
  // not left hanging.
  query.done_token.fire();
  return result;
}

ProviderCancelResult failed(ProviderCancelResult::Kind kind) { return {kind, {}}; }

using Instant = std::chrono::steady_clock::time_point;

// The canceller's answer, handed from its thread to the cancel that waits for it.
struct CancelAttempt {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<ProviderCancelResult> result;  // guarded by mutex
};

// Hands out a copy of the token, so a cancel can wait for the end of the run after the registry
// read is over. Empty when the id is not registered.
std::optional<CancelToken> ended_token(const QueryTracker& tracker, const QueryId& query_id) {
  return tracker.read([&](const QueryRegistry& registry) -> std::optional<CancelToken> {
    auto it = registry.find(query_id);
    if (it == registry.end()) return std::nullopt;
    return it->second.ended;
  });
}

// Asks the canceller on a thread of its own, again while it does not know the id and the run is
// still registered (the provider registers the statement a moment after the tracker does), and
// waits for its answer until `deadline`. None past the deadline: the thread is left to finish.
std::optional<ProviderCancelResult> ask_within(const std::shared_ptr<QueryCanceller>& canceller,
                                               const QueryId& query_id, std::optional<CancelToken> ended,
                                               Instant deadline) {
  // Shared by both sides, because the waiter may leave at the deadline while the thread still has
  // its result to store.
  auto attempt = std::make_shared<CancelAttempt>();
  start_detached_thread([attempt, canceller, query_id, ended, deadline] {
    ProviderCancelResult result;
    try {
      for (;;) {
        result = {ProviderCancelResult::Kind::Report, canceller->cancel(query_id)};
        // Only NotTracked is asked again, and only while the run is registered, has not ended and
        // has time left; any other outcome is final.
        if (result.report.outcome != CancelOutcome::NotTracked || !ended || ended->fired() ||
            std::chrono::steady_clock::now() >= deadline)
          break;
        // Waiting on the token instead of sleeping lets the end of the run cut the pause short.
        ended->wait_for(std::chrono::milliseconds(5));
      }
    } catch (const std::exception&) {
      // An exception becomes an answer too, so the waiter hears of the failure at once and not at
      // the deadline.
      result = failed(ProviderCancelResult::Kind::CancelFailed);
    }
    std::lock_guard lock(attempt->mutex);
    attempt->result = result;
    attempt->changed.notify_all();
  });
  std::unique_lock lock(attempt->mutex);
  attempt->changed.wait_until(lock, deadline, [&] { return attempt->result.has_value(); });
  return attempt->result;
}

void wait_until(const CancelToken& token, Instant deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The cast cuts to whole milliseconds: with 0.7 ms left the count is 0 and there is no wait.
  if (left.count() > 0) token.wait_for(left);
}

// Cancels each query on a thread of its own and waits for them all; each is bounded.
void cancel_concurrently(QueryTracker& tracker, const std::vector<CollectedQuery>& queries,
                         std::string_view reason) {
  std::vector<std::thread> cancels;
  cancels.reserve(queries.size());
  for (const auto& query : queries) {
    // Each thread holds references to the tracker and to an element of the caller's vector; the
    // joins below keep both alive until the threads are done.
    cancels.emplace_back([&tracker, &query, reason] { cancel_and_finish(tracker, query, reason); });
  }
  for (auto& thread : cancels) thread.join();
}

void cancel_where(QueryTracker& tracker, const std::function<bool(const TrackedQuery&)>& pick,
                  std::string_view reason) {
  // This read only picks candidates. The marking happens in a separate write, which looks at each
  // entry again because it may have ended by then.
  auto candidates = tracker.read([&](const QueryRegistry& registry) {
    std::vector<QueryCandidate> found;
    for (const auto& [query_id, entry] : registry) {
      if (!entry.cancelled && pick(entry)) found.push_back({query_id, entry.connection_id});
    }
    return found;
  });
  if (candidates.empty()) return;
  cancel_concurrently(tracker, tracker_collect_matching_entries(tracker, candidates), reason);
}

}  // namespace

TrackedQuery* tracker_find_entry(QueryRegistry& registry, const QueryId& query_id) {
  auto it = registry.find(query_id);
  return it == registry.end() ? nullptr : &it->second;
}

CancelToken tracker_register_query(QueryTracker& tracker, std::string sql, const QueryId& query_id,
                                   const std::string& connection_id, std::optional<std::string> session_id) {
  const UtcDateTime now = tracker.clock().now();
  return tracker.write_with_early([&](QueryRegistry& registry, EarlyCancels& early) {
    // A live entry with the same id is joined, not replaced: the runs share its cancel token, and
    // its first text and start time stay. A cancelled entry is not joined, since its token has
    // already fired and would stop the new run at once.
    if (TrackedQuery* entry = tracker_find_entry(registry, query_id); entry && !entry->cancelled) {
      entry->runs += 1;
      return entry->cancel_token;
    }
    // The id is in use again, so the note that an earlier run ended goes.
    early.forget_ended(query_id);
    TrackedQuery fresh;
    fresh.sql = std::move(sql);
    fresh.query_id = query_id;
    fresh.connection_id = connection_id;
    fresh.session_id = std::move(session_id);
    fresh.started_at = now;
    // The cancel overtook the registration: the run starts out marked and receives a token that
    // has already fired.
    if (early.take(query_id, now)) {
      fresh.cancelled = true;
      fresh.cancel_token.fire();
      spdlog::debug("db_op query registered after its cancel: query_id={}", query_id);
    }
    CancelToken token = fresh.cancel_token;
    // This may replace a cancelled entry whose run has not unregistered yet. That run's later
    // unregister finds a different token and leaves the new entry alone.
    registry.insert_or_assign(query_id, std::move(fresh));
    spdlog::debug("db_op query registered: connection_id={} query_id={}", connection_id, query_id);
    return token;
  });
}

std::optional<CancelToken> tracker_get_done_token(const QueryTracker& tracker, const QueryId& query_id) {
  return tracker.read([&](const QueryRegistry& registry) -> std::optional<CancelToken> {
    auto it = registry.find(query_id);
    if (it == registry.end()) return std::nullopt;
    return it->second.done_token;
  });
}

void tracker_unregister_query(QueryTracker& tracker, const QueryId& query_id,
                              const CancelToken& cancel_token) {
  tracker.write_with_early([&](QueryRegistry& registry, EarlyCancels& early) {
    TrackedQuery* entry = tracker_find_entry(registry, query_id);
    // The token tells which registration the caller belongs to: an id alone could remove the entry
    // of a newer run.
    if (!entry || !(entry->cancel_token == cancel_token)) return;
    // Runs that joined the entry each take one off; the entry stays registered until the count
    // reaches 0.
    if (--entry->runs == 0) {
      // Wakes the cancels that hold a copy of this token, both the retry loop and the wait for the
      // call to come back.
      entry->ended.fire();
      registry.erase(query_id);
      early.note_ended(query_id);
      spdlog::debug("db_op query unregistered: query_id={}", query_id);
    }
  });
}

std::vector<CollectedQuery> tracker_collect_matching_entries(QueryTracker& tracker,
                                                             const std::vector<QueryCandidate>& candidates) {
  return tracker.write([&](QueryRegistry& registry) {
    std::vector<CollectedQuery> collected;
    for (const auto& candidate : candidates) {
      TrackedQuery* entry = tracker_find_entry(registry, candidate.query_id);
      // Check and mark happen in the same write, so a query picked by two passes is collected by
      // one of them. The result may therefore be shorter than the candidate list, or empty.
      if (!entry || entry->cancelled) continue;
      entry->cancelled = true;
      // The run learns of the cancel here, before the provider is asked.
      entry->cancel_token.fire();
      collected.push_back({candidate.query_id, candidate.connection_id, entry->done_token});
    }
    return collected;
  });
}

ProviderCancelResult tracker_cancel_query(QueryTracker& tracker, const QueryId& query_id,
                                          const std::string& connection_id, std::string_view reason) {
  auto pool = tracker.pool();
  if (!pool) return failed(ProviderCancelResult::Kind::NoPool);
  spdlog::debug("db_op cancel ({}): connection_id={} query_id={}", reason, connection_id, query_id);
  std::shared_ptr<QueryCanceller> canceller = pool->canceller_for(connection_id);
  if (!canceller) return failed(ProviderCancelResult::Kind::NoProvider);

  // One deadline covers both the canceller's answer and the wait for the call to return: with a
  // bound of 5 s and an answer after 2 s, 3 s remain for the return.
  const Instant deadline = std::chrono::steady_clock::now() + pool->cancel_answer_bound(connection_id);
  const std::optional<CancelToken> ended = ended_token(tracker, query_id);
  std::optional<ProviderCancelResult> result = ask_within(canceller, query_id, ended, deadline);
  if (!result) {
    spdlog::debug("db_op cancel unanswered within its bound: query_id={}", query_id);
    // The canceller's thread may still be busy, but the caller is not kept: the query is aborted
    // and the outcome reported as Unconfirmed.
    canceller->abort(query_id);
    return {ProviderCancelResult::Kind::Report, {CancelOutcome::Unconfirmed, true, false}};
  }
  if (result->kind == ProviderCancelResult::Kind::Report && ended) {
    const CancelOutcome outcome = result->report.outcome;
    // These two outcomes mean the cancel was taken, so the run should end soon; with the others
    // there is nothing to wait for.
    if (outcome == CancelOutcome::Requested || outcome == CancelOutcome::Confirmed) {
      wait_until(*ended, deadline);
      // The server took the cancel but the call has not come back (a stalled link): the
      // connection is broken so that it does.
      if (!ended->fired()) canceller->abort(query_id);
    }
  }
  return *result;
}

// Handles three states of the id. A registered query is marked and cancelled at the provider; one
// that ended lately answers NotTracked; an unknown one has its cancel kept for the registration
// that may follow. The lookup and the keeping share one write, so a registration cannot slip
// between them.
CancelReport cancel_query(QueryTracker& tracker, const QueryId& query_id) {
  const UtcDateTime now = tracker.clock().now();
  bool ended_lately = false;
  auto marked = tracker.write_with_early(
      [&](QueryRegistry& registry, EarlyCancels& early) -> std::optional<CollectedQuery> {
        TrackedQuery* entry = tracker_find_entry(registry, query_id);
        if (!entry) {
          ended_lately = early.ended_lately(query_id);
          // A cancel for a run that has just ended is not kept, or it would strike the next run
          // registered under the same id.
          if (!ended_lately) early.keep(query_id, now);
          return std::nullopt;
        }
        // An entry already cancelled goes through the same steps again.
        entry->cancelled = true;
        entry->cancel_token.fire();
        return CollectedQuery{query_id, entry->connection_id, entry->done_token};
      });
  if (!marked) {
    if (ended_lately) return {CancelOutcome::NotTracked, false, false};
    spdlog::debug("db_op cancel kept for a query not registered yet: query_id={}", query_id);
    return {CancelOutcome::Requested, false, false};
  }

  const ProviderCancelResult result = cancel_and_finish(tracker, *marked, "cancel");
  switch (result.kind) {
    case ProviderCancelResult::Kind::NoPool:
      // Without a pool no provider was asked, but the cancel token has fired, so the stop counts
      // as requested.
      return {CancelOutcome::Requested, true, false};
    case ProviderCancelResult::Kind::NoProvider:
    case ProviderCancelResult::Kind::CancelFailed:
      return {CancelOutcome::Unconfirmed, true, false};
    case ProviderCancelResult::Kind::Report:
      break;
  }
  // The provider did not know the query: the stop was still asked for.
  if (result.report.outcome == CancelOutcome::NotTracked) return {CancelOutcome::Requested, true, false};
  return result.report;
}

std::optional<CancelReport> tracker_cancel_by_id(QueryTracker& tracker, const QueryIdSlot& slot) {
  // A copy of the id: the cancel applies to the query that was running at this moment, even if the
  // job moves on to another.
  auto query_id = slot.get();
  if (!query_id) return std::nullopt;
  return cancel_query(tracker, *query_id);
}

void cancel_session_queries(QueryTracker& tracker, const std::string& session_id) {
  // An entry without a session id compares unequal to any string, so such queries are left
  // running.
  cancel_where(
      tracker, [&](const TrackedQuery& entry) { return entry.session_id == session_id; }, "session cancel");
}

void cancel_connection_queries(QueryTracker& tracker, const std::string& connection_id) {
  cancel_where(
      tracker, [&](const TrackedQuery& entry) { return entry.connection_id == connection_id; }, "close");
}

void cancel_all_queries(QueryTracker& tracker) {
  // Entries already cancelled are still passed over by cancel_where, so their providers are not
  // asked a second time.
  cancel_where(
      tracker, [](const TrackedQuery&) { return true; }, "close");
}

std::vector<QueryCandidate> tracker_select_started_before(const QueryTracker& tracker, UtcDateTime cutoff) {
  return tracker.read([&](const QueryRegistry& registry) {
    std::vector<QueryCandidate> found;
    for (const auto& [query_id, entry] : registry) {
      // Strictly before: a query started exactly at the cutoff waits for a later pass.
      if (!entry.cancelled && entry.started_at < cutoff) found.push_back({query_id, entry.connection_id});
    }
    return found;
  });
}

}  // namespace quillmere
