#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/cancel_report.h"
#include "domain/database/execute_options.h"
#include "domain/database/query_id.h"
#include "domain/database/query_result.h"
#include "providers/database/runtime/cancel_token.h"
#include "support/error/app_error.h"
#include "support/sql/transaction_control.h"

namespace quillmere {

class DatabaseService;
class QueryTracker;
class RowStreamSink;

// A run as the query tracker lists it while it goes.
struct TrackedStatement {
  std::string text;  // the statement, or a label for a metadata read
  QueryId query_id;
  std::string connection_id;
  std::optional<std::string> session_id;  // the editor session running it
};

// Runs `body` registered in the tracker, so that a cancel of the id reaches it; `body` gets the
// run's cancel token and the id leaves the tracker in every outcome. When the cancel fired,
// `after_cancel` (when given) gets the done token, whatever the outcome. The answer says what the
// run did: a body that completed stands even when a cancel came too late, one that failed after
// its cancel fired answers QUERY_002, other failures are rethrown.
void run_tracked(QueryTracker& tracker, TrackedStatement statement,
                 const std::function<void(const CancelToken& cancelled)>& body,
                 const std::function<void(std::optional<CancelToken> done)>& after_cancel = {});

// db_queries_list_active: the ids of the runs the tracker holds now, in id order.
std::vector<QueryId> active_query_ids(const QueryTracker& tracker);
// db_queries_cancel: cancels the run of the id and answers what became of it (cancel_query of the
// query tracker tells the outcomes). Never throws.
CancelReport cancel_tracked_run(QueryTracker& tracker, const QueryId& query_id);

// db_queries_execute: execute_query, tracked when the options carry a query id. Providers run
// statements as blocking calls, so a run cannot simply be abandoned: the id also goes to the
// provider, whose server-side cancel makes the blocked call return. After a cancel, the check of
// the connection's cached metadata runs on a thread of its own (spawn_post_cancel_check).
// `typed_transaction`, when given, is told which typed BEGIN, COMMIT or ROLLBACK the run performed.
QueryResult execute_statement(const std::shared_ptr<DatabaseService>& database, QueryTracker& tracker,
                              const std::string& connection_id, const std::string& sql,
                              ExecuteOptions options, TransactionControl* typed_transaction = nullptr);

// db_queries_execute_stream: open_table_stream tracked under the options' query id; VALID_001
// without one. Answers the stream's failure (QUERY_002 when its cancel fired), none when it ended:
// a stream that ended sent "done" and stays done.
std::optional<AppError> stream_statement(DatabaseService& database, QueryTracker& tracker,
                                         const std::string& connection_id, const std::string& sql,
                                         const std::optional<ExecuteOptions>& options, RowStreamSink& sink);

}  // namespace quillmere
