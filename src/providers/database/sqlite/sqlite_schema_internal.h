#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "domain/database/column_info.h"
#include "domain/database/database_info.h"
#include "domain/database/database_schema.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/table_properties.h"
#include "domain/database/table_structure.h"

// Reading a SQLite database's catalogue: sqlite_schema and the table-valued pragmas. "Databases"
// are the schemas of the connection (main, temp and attached files); a name the connection does
// not know stands for main, so callers that pass the connection's own name or nothing at all
// read the opened file.

namespace quillmere::sqlite {

// main, then the other databases of the connection in their order.
std::vector<std::string> list_database_names(sqlite3* db);
// The schema to read: `name` when the connection has a database of that name, else main.
std::string resolve_schema(sqlite3* db, const std::optional<std::string>& name);

DatabaseInfo read_database_info(sqlite3* db, const std::string& schema);
// Tables and views by name; SQLite's own tables (sqlite_sequence, sqlite_stat1, ...) only with
// `include_system`, marked as system objects.
std::vector<TableListEntry> list_tables(sqlite3* db, const std::string& schema, bool include_system);
// Throws RES_001 when there is no such table or view.
TableInfo read_table_info(sqlite3* db, const std::string& schema, const std::string& table);
// Empty when there is no such table or view.
std::vector<ColumnInfo> read_columns(sqlite3* db, const std::string& schema, const std::string& table);
// From sqlite_stat1 when ANALYZE has run, else the exact count; none for a missing table.
std::optional<std::int64_t> estimate_row_count(sqlite3* db, const std::string& schema,
                                               const std::string& table);
// The exact row count, and the bytes of the table's pages where SQLite offers the dbstat table.
TableProperties read_table_properties(sqlite3* db, const std::string& schema, const std::string& table);
// Columns, indexes, foreign keys, triggers and storage facts. Throws RES_001 for a missing table.
RelationalStructure read_table_structure(sqlite3* db, const std::string& schema, const std::string& table);
// The CREATE statement of the table or view as stored, followed by those of its indexes and
// triggers, each ended by ";" on its own line. Throws RES_001 for a missing table or view.
std::string read_table_ddl(sqlite3* db, const std::string& schema, const std::string& table);
// Every table (with columns, keys and index names) and, separately, every view.
std::vector<SchemaTable> read_schema_tables(sqlite3* db, const std::string& schema, bool views);

}  // namespace quillmere::sqlite
