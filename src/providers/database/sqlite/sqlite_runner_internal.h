#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

#include "domain/database/provider_records_fwd.h"
#include "domain/database/typed_param.h"
#include "support/error/app_error.h"

namespace quillmere {
class SqliteCancelGate;
}

namespace quillmere::sqlite {

class StatementCache;

// Receives the rows of the last statement of a text.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Once per row, with the statement positioned on it.
  virtual void on_row(sqlite3_stmt* stmt) = 0;
  // Once after the last row (also when there was none), with the statement still prepared.
  virtual void on_done(sqlite3_stmt* stmt) = 0;
};

// Where a text runs and how its failures are reported.
struct RunContext {
  sqlite3* db;
  // Polled between statements; its progress handler stops a statement that is running.
  SqliteCancelGate* gate;
  // The error kind of the operation (QUERY_001 for reads, QUERY_004 for writes, ...).
  AppErrorKind error_kind;
  // What the rows read may hold in memory: one text or blob value, and one result (or one chunk
  // of a streamed one). A read beyond either is refused with an error naming the cap.
  std::uint64_t max_value_bytes = UINT64_MAX;
  std::uint64_t max_result_bytes = UINT64_MAX;
  // Where a text of one INSERT finds its compiled form from the last run, and leaves it; none
  // compiles every time.
  StatementCache* statements = nullptr;
};

// What running a text did.
struct RunOutcome {
  // Rows inserted, updated or deleted by the text's statements (triggers' changes not counted).
  std::uint64_t changed_rows = 0;
  // The last statement produced columns (a query, a PRAGMA, a RETURNING clause).
  bool last_has_columns = false;
};

// Nothing but whitespace, comments and empty statements.
bool is_blank_sql(std::string_view sql);

// Runs every statement of `sql` in order, the way a script runs: statements before the last run
// to completion and their rows are dropped; the rows of the last statement go to `sink` (when
// given). Parameters are bound by position across the statements: each statement takes as many
// as it has placeholders, and the text must use them all, which is checked before the statement
// that would run short (or the last one) starts. Throws the mapped SQLite error; the
// query-cancelled error when the gate was asked to stop.
RunOutcome run_statements(const RunContext& context, std::string_view sql, const ParamList& params,
                          RowSink* sink);

}  // namespace quillmere::sqlite
