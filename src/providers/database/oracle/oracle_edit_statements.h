#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/database/drop_object_type.h"
#include "domain/database/filter_builder.h"
#include "domain/database/insert_statement.h"
#include "domain/database/update_cell_statement.h"
#include "support/json/json.h"

namespace quillmere {

// The statements the Oracle provider builds for the browsing, import and export services, which
// run them through the provider's execute operations. None of them talks to the server.
//
// An object name is OWNER.NAME or a bare NAME (in the session's current schema). It is cut at
// its first dot only: the name part keeps any further dots, since Oracle names may hold them.

// The bind placeholder of the parameter at `index` (from 0): ":1", ":2", ...
std::string oracle_placeholder(std::size_t index);

// "OWNER"."NAME" when the text holds a dot, else "NAME"; a double quote inside a part is doubled
// and an empty owner part gives the quoted name alone.
std::string quote_oracle_name(std::string_view name);

// The grid's SELECT of the table with the given columns and filters.
std::string build_oracle_table_select(const std::string& table,
                                      const std::optional<std::vector<FilterCondition>>& filters,
                                      const std::optional<std::vector<std::string>>& columns,
                                      const std::optional<ColumnTypeMap>& column_types);

// TRUNCATE TABLE of the table (Oracle has no options for it that the grid offers).
std::vector<std::string> build_oracle_truncate_sql(const std::string& table);

// DROP {kind} of the object. Throws VALID_001 for a collection.
std::vector<std::string> build_oracle_drop_object_sql(DropObjectType kind, const std::string& name);

// ALTER TABLE ... RENAME TO; the new name is one identifier (Oracle renames within the owner).
std::string build_oracle_rename_table_sql(const std::string& old_name, const std::string& new_name);

// UPDATE table SET column = :1 WHERE key = :2 [AND ...]: the new value first ("value"), then each
// bound key column under its own name; a null key value matches with IS NULL and binds nothing.
// Throws VALID_001 when the key is empty or the row key does not cover it.
UpdateCellStatement build_oracle_update_cell_sql(const std::string& table,
                                                 const std::vector<std::string>& key_columns,
                                                 const Json& row_key, const std::string& column,
                                                 const Json& new_value);

// One INSERT of all rows: INSERT INTO for one row, INSERT ALL ... SELECT 1 FROM DUAL for more.
// The columns are the rows' keys in order of first appearance; a missing key and a JSON null are
// the literal NULL, every other value a bound parameter (:1, :2, ... across the statement):
// booleans as Bool, integers within the signed 64-bit range as Int64, other numbers as Float64,
// strings as String, arrays and objects as the String of their compact JSON text. Throws VALID_001
// for no rows or a row that is not a JSON object.
InsertStatement build_oracle_insert_rows(const std::string& table, const std::vector<Json>& rows);

}  // namespace quillmere
