/*
 * Runs statements under a query id that a cancel can reach, and settles what the caller sees
 * afterwards. run_tracked is the core: it registers the id, calls the body on the same thread,
 * unregisters, and only then weighs the body's outcome against the cancel token. execute_statement
 * wraps the execute path in it and adds a metadata check after a cancel, while stream_statement
 * wraps the open-table stream and turns an AppError into a return value. The remaining functions
 * read or cancel what the tracker holds.
 */
#include "services/database/execute/tracked_run.h"

#include <exception>
#include <utility>

#include "providers/database/runtime/query_tracker.h"
#include "services/database/database_service.h"
#include "services/database/execute/post_cancel_check.h"
#include "services/database/execute/row_ops.h"

namespace quillmere {

namespace {

// Rethrowing is the way to look inside an exception_ptr. The pointer must not be null, so the
// caller tests `failure` first. Anything that is not an AppError counts as no cancel answer.
bool is_cancel_answer(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AppError& e) {
    return e.is(AppErrorKind::QUERY_002);
  } catch (...) {
    return false;
  }
}

}  // namespace

void run_tracked(QueryTracker& tracker, TrackedStatement statement,
                 const std::function<void(const CancelToken& cancelled)>& body,
                 const std::function<void(std::optional<CancelToken> done)>& after_cancel) {
  // The text and session id are moved out here, but query_id is passed as it stands because the
  // steps below still need it.
  const CancelToken cancel = tracker_register_query(tracker, std::move(statement.text), statement.query_id,
                                                    statement.connection_id, std::move(statement.session_id));
  std::optional<CancelToken> done;
  // Fetched by id, so it has to happen while the run is still registered; after the unregister
  // below there would be no entry to ask.
  if (after_cancel) done = tracker_get_done_token(tracker, statement.query_id);
  std::exception_ptr failure;
  try {
    body(cancel);
  } catch (...) {
    failure = std::current_exception();
  }
  tracker_unregister_query(tracker, statement.query_id, cancel);
  if (cancel.fired()) {
    if (after_cancel) after_cancel(std::move(done));
    // The engine's own cancel answer says what it knows (an unconfirmed cancel, work that may be
    // committed) in its text and context: it stands. Any other failure after a cancel is the cancel.
    if (failure && !is_cancel_answer(failure)) throw AppError::from_kind(AppErrorKind::QUERY_002);
  }
  // Reached by failures without a cancel and by the engine's own QUERY_002, which keeps its text
  // this way.
  if (failure) std::rethrow_exception(failure);
}

QueryResult execute_statement(const std::shared_ptr<DatabaseService>& database, QueryTracker& tracker,
                              const std::string& connection_id, const std::string& sql,
                              ExecuteOptions options, TransactionControl* typed_transaction) {
  if (!options.query_id) {
    return database->execute_query(connection_id, sql, options,
                                   ExecuteControl{nullptr, nullptr, typed_transaction});
  }
  // Without this flag the execute path keeps the query id from the provider, and a server-side
  // cancel would have nothing to match.
  options.tracked = true;
  QueryResult result;
  run_tracked(
      tracker, {sql, *options.query_id, connection_id, options.session_id},
      [&](const CancelToken& cancelled) {
        result = database->execute_query(connection_id, sql, options,
                                         ExecuteControl{nullptr, &cancelled, typed_transaction});
      },
      [&](std::optional<CancelToken> done) {
        // Hands over the shared_ptr, so the check can keep the service alive after this call has
        // returned.
        spawn_post_cancel_check(database, connection_id, sql, std::move(done));
      });
  return result;
}

std::optional<AppError> stream_statement(DatabaseService& database, QueryTracker& tracker,
                                         const std::string& connection_id, const std::string& sql,
                                         const std::optional<ExecuteOptions>& options, RowStreamSink& sink) {
  if (!options || !options->query_id) {
    throw AppError(AppErrorKind::VALID_001, "streaming execute requires options.queryId");
  }
  const QueryId& query_id = *options->query_id;
  try {
    run_tracked(tracker, {sql, query_id, connection_id, options->session_id},
                [&](const CancelToken& cancelled) {
                  open_table_stream(database, connection_id, sql, *options, query_id, sink, cancelled);
                });
  } catch (const AppError& error) {
    // Only AppError becomes an answer; an exception of another type still leaves this function as
    // a throw.
    return error;
  }
  return std::nullopt;
}

std::vector<QueryId> active_query_ids(const QueryTracker& tracker) {
  return tracker.read([](const QueryRegistry& registry) {
    std::vector<QueryId> ids;
    ids.reserve(registry.size());
    for (const auto& [id, entry] : registry) ids.push_back(id);
    return ids;
  });
}

CancelReport cancel_tracked_run(QueryTracker& tracker, const QueryId& query_id) {
  return cancel_query(tracker, query_id);
}

}  // namespace quillmere
