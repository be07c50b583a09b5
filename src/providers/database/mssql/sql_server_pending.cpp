// Operations of the SQL Server provider that its reads, value conversion and catalogue have yet
// to fill in; until then each refuses plainly.
#include <fmt/format.h>

#include "domain/database/database_info.h"
#include "domain/database/database_schema.h"
#include "domain/database/query_result.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/table_structure.h"
#include "providers/database/mssql/sql_server_provider.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

// Throws on every call, putting the operation into the message: "listing tables" gives "MSSQL:
// listing tables is not available yet". The [[noreturn]] mark is what lets the callers below with
// a return type end without a return statement; a path that came back from here would be undefined
// behaviour.
[[noreturn]] void not_yet(const char* operation) {
  throw AppError(AppErrorKind::RES_002, fmt::format("MSSQL: {} is not available yet", operation));
}

}  // namespace

// Like the other methods here, it refuses before touching the pool or any other provider state, so
// the error is the same whether or not the provider is connected.
std::vector<std::string> SqlServerProvider::list_databases() { not_yet("listing databases"); }
DatabaseInfo SqlServerProvider::get_database_info(const std::string&) { not_yet("database information"); }
std::vector<TableListEntry> SqlServerProvider::list_tables(const std::optional<std::string>&, bool) {
  not_yet("listing tables");
}
TableInfo SqlServerProvider::get_table_info(const std::optional<std::string>&, const std::string&) {
  not_yet("table information");
}
// The void operations throw too, so a caller cannot take a refused change for a completed one.
void SqlServerProvider::create_database(const std::string&,
                                        const std::optional<std::map<std::string, std::string>>&) {
  not_yet("creating databases");
}
void SqlServerProvider::drop_database(const std::string&) { not_yet("dropping databases"); }
// The stored connection string, the pool and a held transaction all stay as they were.
void SqlServerProvider::switch_database(const std::string&) { not_yet("switching databases"); }
std::string SqlServerProvider::current_database() { not_yet("the current database"); }
DatabaseSchema SqlServerProvider::list_schema_objects(const std::string&) {
  not_yet("listing schema objects");
}
std::vector<SchemaTable> SqlServerProvider::load_schema(const std::string&) { not_yet("loading the schema"); }
std::vector<ColumnInfo> SqlServerProvider::get_table_columns(const std::optional<std::string>&,
                                                             const std::string&) {
  not_yet("table columns");
}
// The parameters are left unnamed because the refusal depends on none of them; even an empty table
// name gets this same error.
TableStructure SqlServerProvider::get_table_structure(const std::optional<std::string>&, const std::string&) {
  not_yet("table structure");
}
std::string SqlServerProvider::get_table_ddl(const std::optional<std::string>&, const std::string&) {
  not_yet("table DDL");
}
// The overridden signature is kept in full, and the routine's name does not appear in the error.
std::string SqlServerProvider::get_routine_ddl(const std::optional<std::string>&, const std::string&,
                                               const std::string&, const std::optional<std::string>&) {
  not_yet("routine DDL");
}

}  // namespace quillmere
