#include <mysqld_error.h>

#include <algorithm>
#include <optional>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "providers/database/mysql/my_catalogue_rows_internal.h"
#include "providers/database/mysql/my_client_error.h"
#include "providers/database/mysql/my_connection_internal.h"
#include "providers/database/mysql/my_enum_error_value_internal.h"

namespace quillmere {
namespace {

constexpr const char* kStrictModeOff =
    "SET @qm_session_sql_mode = @@SESSION.sql_mode, SESSION sql_mode = "
    "REPLACE(REPLACE(@@SESSION.sql_mode, 'STRICT_TRANS_TABLES', ''), 'STRICT_ALL_TABLES', '')";
constexpr const char* kStrictModeBack =
    "SET SESSION sql_mode = @qm_session_sql_mode, @qm_session_sql_mode = NULL";

MyClientFailure server_failure(unsigned int code, std::string message) {
  return MyClientFailure(SqlClientError{SqlClientErrorKind::Server, std::move(message), std::nullopt}, code);
}

// The error value's own warning: "Data truncated for column 'e' at row 1".
bool is_error_value_warning(unsigned int code, const std::string& message,
                            const std::vector<std::string>& enum_columns) {
  return code == WARN_DATA_TRUNCATED &&
         std::any_of(enum_columns.begin(), enum_columns.end(),
                     [&](const auto& name) { return message.find("'" + name + "'") != std::string::npos; });
}

// The first warning of the statement just run that strict mode would have made its error.
std::optional<MyClientFailure> refused_warning(MyConnection& conn,
                                               const std::vector<std::string>& enum_columns) {
  const unsigned int raised = mysql_warning_count(conn.raw());
  QueryResult shown;
  conn.run(MyWaitBound::EveryWait, "SHOW WARNINGS", {}, nullptr, shown.rows);
  for (std::size_t i = 0; i < shown.rows.size(); ++i) {
    if (my_text_at(shown, i, 0) == "Note") continue;
    const auto code = static_cast<unsigned int>(my_int_at(shown, i, 1).value_or(0));
    const std::string message = my_text_at(shown, i, 2).value_or("");
    if (!is_error_value_warning(code, message, enum_columns)) return server_failure(code, message);
  }
  if (raised > shown.rows.size()) {
    return server_failure(0,
                          "the statement raised more warnings than the server lists (max_error_count), so "
                          "its values could not all be checked; it was rolled back");
  }
  return std::nullopt;
}

// The write went through but the session's mode could not be put back. The write is undone
// with `undo`, so a write answered as failed is not kept by the transaction's later COMMIT; the
// answer keeps the failure's kind and says what became of the write.
MyClientFailure undone_after_failed_mode_back(MyConnection& conn, const char* undo,
                                              const MyClientFailure& failure) {
  std::string outcome = "so the write was undone";
  try {
    conn.execute_simple(undo);
  } catch (const MyClientFailure&) {
    outcome = "and the write could not be undone: roll back the transaction";
  }
  SqlClientError error = failure.client();
  error.message =
      "the session's sql_mode could not be put back after the write (" + failure.text() + "), " + outcome;
  return MyClientFailure(std::move(error), failure.code(), failure.lost_with_reason());
}

}  // namespace

std::uint64_t my_write_enum_error_value(MyConnection& conn, MyWaitBound bound, const std::string& sql,
                                        const ParamList& params, const ParamDescriptors& descriptors,
                                        const std::vector<std::string>& enum_columns,
                                        const std::function<void()>& kill) {
  const bool inside = conn.transaction_left_open();
  const char* const undo = inside ? "ROLLBACK TO SAVEPOINT qm_enum_error_value" : "ROLLBACK";
  conn.execute_simple(inside ? "SAVEPOINT qm_enum_error_value" : "START TRANSACTION");
  // Puts the mode back, then ends the transaction (or savepoint) with `end`: a write is answered
  // as saved only once both are done. Answers whether the end raised a warning.
  const auto finish = [&](const char* end) {
    conn.execute_simple(kStrictModeBack);
    conn.execute_simple(end);
    return mysql_warning_count(conn.raw()) > 0;
  };
  std::uint64_t affected = 0;
  std::optional<MyClientFailure> refused;
  try {
    conn.execute_simple(kStrictModeOff);
    ResultRows rows;
    affected = conn.run(bound, sql, params, &descriptors, rows, {}, kill).affected_rows;
    refused = refused_warning(conn, enum_columns);
  } catch (const MyClientFailure&) {
    try {
      finish(undo);
    } catch (const MyClientFailure&) {
      // The statement's own failure is the answer. A pooled session is reset on its way back; one
      // whose link failed is closed.
    }
    throw;
  }
  if (!refused) {
    try {
      conn.execute_simple(kStrictModeBack);
    } catch (const MyClientFailure& failure) {
      throw undone_after_failed_mode_back(conn, undo, failure);
    }
    conn.execute_simple(inside ? "RELEASE SAVEPOINT qm_enum_error_value" : "COMMIT");
    return affected;
  }
  // Only a table outside transactions (MyISAM, Aria) keeps a change a rollback asked to undo.
  if (finish(undo)) {
    throw server_failure(refused->code(),
                         refused->text() +
                             "; the table does not take part in transactions, so the change could not be "
                             "undone: check the row");
  }
  throw *refused;
}

}  // namespace quillmere
