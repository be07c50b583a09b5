#include "providers/database/runtime/query_tracker.h"

#include <spdlog/spdlog.h>

#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "support/error/app_error.h"

namespace quillmere {

namespace {

// Runs the candidate's cancel at the provider, then lets the waiting call report it.
ProviderCancelResult cancel_and_finish(QueryTracker& tracker, const CollectedQuery& query,
                                       std::string_view reason) {
  ProviderCancelResult result = tracker_cancel_query(tracker, query.query_id, query.connection_id, reason);
  query.done_token.fire();
  return result;
}

ProviderCancelResult failed(ProviderCancelResult::Kind kind) { return {kind, {}}; }

}  // namespace

TrackedQuery* tracker_find_entry(QueryRegistry& registry, const QueryId& query_id) {
  auto it = registry.find(query_id);
  return it == registry.end() ? nullptr : &it->second;
}

CancelToken tracker_register_query(QueryTracker& tracker, std::string sql, const QueryId& query_id,
                                   const std::string& connection_id, std::optional<std::string> session_id) {
  const UtcDateTime now = tracker.clock().now();
  return tracker.write([&](QueryRegistry& registry) {
    if (TrackedQuery* entry = tracker_find_entry(registry, query_id); entry && !entry->cancelled) {
      entry->runs += 1;
      return entry->cancel_token;
    }
    TrackedQuery fresh;
    fresh.sql = std::move(sql);
    fresh.query_id = query_id;
    fresh.connection_id = connection_id;
    fresh.session_id = std::move(session_id);
    fresh.started_at = now;
    CancelToken token = fresh.cancel_token;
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
  tracker.write([&](QueryRegistry& registry) {
    TrackedQuery* entry = tracker_find_entry(registry, query_id);
    if (!entry || !(entry->cancel_token == cancel_token)) return;
    if (--entry->runs == 0) {
      registry.erase(query_id);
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
      if (!entry || entry->cancelled) continue;
      entry->cancelled = true;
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

  auto live = pool->live_entry(connection_id);
  if (live && live->canceller) {
    try {
      return {ProviderCancelResult::Kind::Report, live->canceller->cancel(query_id)};
    } catch (const AppError&) {
      return failed(ProviderCancelResult::Kind::CancelFailed);
    }
  }
  ProviderHandle handle;
  try {
    handle = pool_get_provider(*pool, connection_id);
  } catch (const AppError&) {
    return failed(ProviderCancelResult::Kind::NoProvider);
  }
  // Waits for the provider lock, which the cancelled call lets go once its cancel token fired.
  try {
    return {ProviderCancelResult::Kind::Report, handle->lock()->cancel_query(query_id)};
  } catch (const AppError&) {
    return failed(ProviderCancelResult::Kind::CancelFailed);
  }
}

CancelReport cancel_query(QueryTracker& tracker, const QueryId& query_id) {
  auto marked = tracker.write([&](QueryRegistry& registry) -> std::optional<CollectedQuery> {
    TrackedQuery* entry = tracker_find_entry(registry, query_id);
    if (!entry) return std::nullopt;
    // An entry already cancelled goes through the same steps again.
    entry->cancelled = true;
    entry->cancel_token.fire();
    return CollectedQuery{query_id, entry->connection_id, entry->done_token};
  });
  if (!marked) return {CancelOutcome::NotTracked, false, false};

  const ProviderCancelResult result = cancel_and_finish(tracker, *marked, "cancel");
  switch (result.kind) {
    case ProviderCancelResult::Kind::NoPool:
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
  auto query_id = slot.get();
  if (!query_id) return std::nullopt;
  return cancel_query(tracker, *query_id);
}

void cancel_session_queries(QueryTracker& tracker, const std::string& session_id) {
  auto candidates = tracker.read([&](const QueryRegistry& registry) {
    std::vector<QueryCandidate> found;
    for (const auto& [query_id, entry] : registry) {
      if (!entry.cancelled && entry.session_id == session_id)
        found.push_back({query_id, entry.connection_id});
    }
    return found;
  });
  if (candidates.empty()) return;
  for (const auto& query : tracker_collect_matching_entries(tracker, candidates)) {
    cancel_and_finish(tracker, query, "session cancel");
  }
}

std::vector<QueryCandidate> tracker_select_started_before(const QueryTracker& tracker, UtcDateTime cutoff) {
  return tracker.read([&](const QueryRegistry& registry) {
    std::vector<QueryCandidate> found;
    for (const auto& [query_id, entry] : registry) {
      if (!entry.cancelled && entry.started_at < cutoff) found.push_back({query_id, entry.connection_id});
    }
    return found;
  });
}

}  // namespace quillmere
