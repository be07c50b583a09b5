// The schema operations and statement builders of the PostgreSQL provider come with its
// catalogue work; until then they refuse with "Feature not implemented".
#include "domain/database/column_info.h"
#include "domain/database/database_info.h"
#include "domain/database/database_schema.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/table_structure.h"
#include "providers/database/postgres/postgres_provider.h"

namespace quillmere {
namespace {

// The attribute lets the callers below with a return type end without a return statement: control
// can't run off their closing brace, because this call always leaves by exception. If it could
// return, reaching that brace in a non-void function would be undefined behaviour.
[[noreturn]] void not_yet() { throw AppError::from_kind(AppErrorKind::RES_002); }

}  // namespace

// The parameters have no names because the body reads none of them, so the refusal is the same for
// any input, and no connection is touched first.
std::string PostgresProvider::build_table_select(
    const std::optional<std::string>&, const std::string&,
    const std::optional<std::vector<FilterCondition>>&,
    const std::optional<std::vector<std::string>>&,
    const std::optional<std::map<std::string, std::string>>&) {
  not_yet();
}
std::vector<std::string> PostgresProvider::truncate_table(const std::string&, const std::string&,
                                                          const TruncateOptions&) {
  not_yet();
}
// Throwing keeps a refusal apart from a result: a returned 0 would read as an insert that added no
// rows.
std::uint64_t PostgresProvider::insert_rows(const std::optional<std::string>&, const std::string&,
                                            std::vector<Json>,
                                            const std::optional<std::map<std::string, std::string>>&) {
  not_yet();
}
// For the same reason no empty list is returned here, since a caller could take it for a server
// without databases.
std::vector<std::string> PostgresProvider::list_databases() { not_yet(); }
DatabaseInfo PostgresProvider::get_database_info(const std::string&) { not_yet(); }
std::vector<TableListEntry> PostgresProvider::list_tables(const std::optional<std::string>&, bool) {
  not_yet();
}
TableInfo PostgresProvider::get_table_info(const std::optional<std::string>&, const std::string&) {
  not_yet();
}
// The void operations throw too; a plain return would tell the caller that the database had been
// created, dropped or switched.
void PostgresProvider::create_database(const std::string&,
                                       const std::optional<std::map<std::string, std::string>>&) {
  not_yet();
}
void PostgresProvider::drop_database(const std::string&) { not_yet(); }
void PostgresProvider::switch_database(const std::string&) { not_yet(); }
std::string PostgresProvider::current_database() { not_yet(); }
DatabaseSchema PostgresProvider::list_schema_objects(const std::string&) { not_yet(); }
std::vector<SchemaTable> PostgresProvider::load_schema(const std::string&) { not_yet(); }
std::vector<ColumnInfo> PostgresProvider::get_table_columns(const std::optional<std::string>&,
                                                            const std::string&) {
  not_yet();
}
TableStructure PostgresProvider::get_table_structure(const std::optional<std::string>&,
                                                     const std::string&) {
  not_yet();
}
std::string PostgresProvider::get_table_ddl(const std::optional<std::string>&, const std::string&) {
  not_yet();
}
std::string PostgresProvider::get_routine_ddl(const std::optional<std::string>&,
                                              const std::string&, const std::string&,
                                              const std::optional<std::string>&) {
  not_yet();
}

}  // namespace quillmere
