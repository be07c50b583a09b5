#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "providers/database/oracle/oracle_worker.h"

namespace quillmere {

// The worker thread's own state while it serves requests.
struct OracleWorkerState {
  std::shared_ptr<OracleSession> session;
  OracleStatementRegistry& registry;
  std::atomic<bool>& unknown_state;
  OracleWorkerControl& control;
  bool in_transaction = false;
  // The connection is read-only, and a SET TRANSACTION READ ONLY is in force.
  bool read_only = false;
  bool read_only_transaction = false;
  // The bound of the core's calls, the call timeout set on the session now, and whether a call
  // outlived it (the session is probed before it serves anything else).
  std::chrono::milliseconds reply_deadline{30000};
  std::chrono::milliseconds call_timeout{0};
  bool timed_out = false;
  std::uint64_t max_value_bytes = UINT64_MAX;
  std::uint64_t max_result_bytes = UINT64_MAX;
};

// The statement kinds, served on the worker thread.
void serve_oracle_query(OracleWorkerState& state, OracleQueryRequest& request);
void serve_oracle_text_query(OracleWorkerState& state, OracleTextQueryRequest& request);
void serve_oracle_execute(OracleWorkerState& state, OracleExecuteRequest& request);
void serve_oracle_stream(OracleWorkerState& state, OracleStreamQueryRequest& request);

// Bounds the session's next calls by the reply deadline (the core's own) or not at all (a user's).
void bound_oracle_calls(OracleWorkerState& state, bool core);
// A failed call's error: a call that the reply deadline ended is CONN_011 naming the deadline (and
// the session is probed before its next request); otherwise `map_statement_error`'s.
AppError oracle_call_error(OracleWorkerState& state, std::string_view text, std::string_view prefix);

// kOracleProbeSql and its first row: none on success, else the failure's text.
std::optional<std::string> probe_oracle_session(OracleSession& session);

// After a statement: whether the session is known to hold no pending break.
bool drain_pending_break(OracleSession& session, bool break_sent, OracleCancelOutcomeCode outcome);

}  // namespace quillmere
