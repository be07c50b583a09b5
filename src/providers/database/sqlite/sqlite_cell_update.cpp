#include <nlohmann/json.hpp>

#include "domain/database/statement_builders.h"
#include "providers/database/sqlite/sqlite_provider.h"
#include "support/crypto/base64.h"
#include "support/sql/quoting.h"

namespace quillmere {

// Any SQLite column may hold a blob, a column without a declared type most of all, and its cell
// shows the blob as Base64 text, which a plain save would store as that text. The cell's own
// storage class decides instead, on the server, in the one statement: a blob takes the decoded
// bytes (bound first, under the column's name), anything else the text.
UpdateCellStatement SqliteProvider::build_update_cell_sql(const std::string& table,
                                                          const std::vector<std::string>& key_columns,
                                                          const Json& row_key, const std::string& column,
                                                          const Json& new_value) const {
  UpdateCellStatement statement =
      quillmere::build_update_cell_sql(SqlStyle::Sqlite, table, key_columns, row_key, column, new_value);
  if (!new_value.is_string()) return statement;
  Base64Decoded decoded = base64_decode(new_value.get_ref<const std::string&>());
  if (!decoded.error.empty()) return statement;
  // The plain statement is "UPDATE t SET c = ?" and its key match: only the assignment changes.
  const std::string head = "UPDATE " + quote_identifier(SqlStyle::Sqlite, table) + " SET " +
                           quote_identifier(SqlStyle::Sqlite, column);
  const std::string quoted = quote_identifier(SqlStyle::Sqlite, column);
  statement.sql = head + " = CASE WHEN typeof(" + quoted + ") = 'blob' THEN ? ELSE ? END" +
                  statement.sql.substr(head.size() + 4);
  statement.params.front().name = column;
  statement.params.insert(statement.params.begin(), {column, Json::binary(std::move(decoded.bytes))});
  return statement;
}

}  // namespace quillmere
