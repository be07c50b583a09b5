#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/database/query_result.h"
#include "services/database/rows/rows_statements.h"
#include "support/json/json.h"

namespace quillmere {

class ConnectionService;
class DatabaseService;

// The data grid's row operations. Each builds one statement in the connection's style and runs
// it through the execute path (read-only refusal, parameter typing, logging). Each blocks and
// throws AppError: CONN_002 for an unknown connection, the statement builders' VALID_00x, the
// execute path's errors.

// The affected-row counts of the changes.
std::uint64_t rows_insert(DatabaseService& service, ConnectionService& connections,
                          const std::string& connection_id, const std::string& database,
                          const std::string& table, const Json& data);
std::uint64_t rows_update(DatabaseService& service, ConnectionService& connections,
                          const std::string& connection_id, const std::string& database,
                          const std::string& table, const Json& primary_key, const Json& data);
std::uint64_t rows_delete(DatabaseService& service, ConnectionService& connections,
                          const std::string& connection_id, const std::string& database,
                          const std::string& table, const Json& primary_key);

// One cell of the row whose primary-key value is `row_id`. On the SQL engines the key is the
// table's real primary key, from the column metadata of the connection's current database; a
// table without a single-column key is refused with VALID_001 before anything runs. The other
// engines find the row their own way.
std::uint64_t rows_update_cell(DatabaseService& service, const std::string& connection_id,
                               const std::string& table, const Json& row_id, const std::string& column,
                               const Json& new_value);

// One page of rows, as the execute path answers it.
QueryResult rows_list(DatabaseService& service, const std::string& connection_id, const ListRowsQuery& query,
                      const std::optional<std::string>& tab_id);

}  // namespace quillmere
