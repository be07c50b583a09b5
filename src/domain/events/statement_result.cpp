/*
 * Starts execution log entries and renders them as event payloads. A new entry gets its id, type
 * and time here, while the outcome fields keep their defaults until the caller sets them.
 * Rendering reads the finished entry and changes nothing in it.
 */
#include "domain/events/statement_result.h"

#include <nlohmann/json.hpp>

#include "support/crypto/uuid.h"
#include "support/json/json_writer.h"

namespace quillmere {

StatementResult execution_log_entry_new(std::string connection_id, std::string sql,
                                        std::optional<std::string> database) {
  StatementResult entry;
  entry.id = random_uuid_v4();
  entry.connection_id = std::move(connection_id);
  // The type must be taken before the next line moves the text away; a moved-from string no longer
  // reliably holds the statement.
  entry.statement_type = statement_type_of(sql);
  entry.statement = std::move(sql);
  entry.database = std::move(database);
  entry.timestamp = utc_now();
  return entry;
}

Json statement_result_to_json(const StatementResult& entry) {
  Json out = Json::object();
  out["id"] = entry.id;
  out["connectionId"] = entry.connection_id;
  // An absent optional still writes its key, so the payload has the same twelve keys for a success
  // and a failure.
  put_nullable(out, "tabId", entry.tab_id);
  out["statement"] = entry.statement;
  out["statementType"] = std::string(statement_type_name(entry.statement_type));
  put_nullable(out, "database", entry.database);
  out["isError"] = entry.is_error;
  put_nullable(out, "executionTimeMs", entry.execution_time_ms);
  put_nullable(out, "rowCount", entry.row_count);
  put_nullable(out, "rowsAffected", entry.rows_affected);
  put_nullable(out, "errorMessage", entry.error_message);
  out["timestamp"] = utc_datetime_to_rfc3339_z(entry.timestamp);
  return out;
}

}  // namespace quillmere
