#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "providers/database/oracle/oracle_worker.h"

namespace quillmere {

// The worker thread's own state while it serves requests.
struct OracleWorkerState {
  std::shared_ptr<OracleSession> session;
  OracleStatementRegistry& registry;
  std::atomic<bool>& unknown_state;
  bool in_transaction = false;
  // The connection is read-only, and a SET TRANSACTION READ ONLY is in force.
  bool read_only = false;
  bool read_only_transaction = false;
};

// The statement kinds, served on the worker thread.
void serve_oracle_query(OracleWorkerState& state, OracleQueryRequest& request);
void serve_oracle_text_query(OracleWorkerState& state, OracleTextQueryRequest& request);
void serve_oracle_execute(OracleWorkerState& state, OracleExecuteRequest& request);
void serve_oracle_stream(OracleWorkerState& state, OracleStreamQueryRequest& request);

// "SELECT 1 FROM DUAL" and its first row: none on success, else the failure's text.
std::optional<std::string> probe_oracle_session(OracleSession& session);

// After a statement: whether the session is known to hold no pending break.
bool drain_pending_break(OracleSession& session, bool break_sent, OracleCancelOutcomeCode outcome);

}  // namespace quillmere
