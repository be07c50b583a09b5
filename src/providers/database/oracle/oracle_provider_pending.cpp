// The operations whose Oracle bodies are still to be written. Each answers RES_002 "Feature not
// implemented" without contacting the server; as a body is written in its own file, its entry
// here goes.
#include "domain/database/database_info.h"
#include "domain/database/database_schema.h"
#include "domain/database/table_info.h"
#include "domain/database/table_structure.h"
#include "providers/database/oracle/oracle_provider.h"

namespace quillmere {
namespace {

// The attribute is what lets each value-returning operation below consist of this one call with no
// return statement. The call must keep throwing: if it ever came back, those operations would run
// off their end without a value, which is undefined behaviour.
[[noreturn]] void not_yet() { throw AppError::from_kind(AppErrorKind::RES_002); }

}  // namespace

// The parameters are unnamed because nothing reads them, so an empty statement or an unsupported
// parameter gets the same RES_002 as a well-formed call.
QueryResult OracleProvider::execute_read(const std::string&, ParamList) { not_yet(); }
std::uint64_t OracleProvider::execute_write(const std::string&, ParamList) { not_yet(); }
QueryResult OracleProvider::execute_read_with_pagination(const std::string&, ParamList, std::uint64_t,
                                                         std::uint64_t) {
  not_yet();
}
std::string OracleProvider::build_table_select(const std::optional<std::string>&, const std::string&,
                                               const std::optional<std::vector<FilterCondition>>&,
                                               const std::optional<std::vector<std::string>>&,
                                               const std::optional<std::map<std::string, std::string>>&) {
  not_yet();
}
std::vector<std::string> OracleProvider::truncate_table(const std::string&, const std::string&,
                                                        const TruncateOptions&) {
  not_yet();
}
std::uint64_t OracleProvider::insert_rows(const std::optional<std::string>&, const std::string&,
                                          std::vector<Json>,
                                          const std::optional<std::map<std::string, std::string>>&) {
  not_yet();
}
std::vector<std::string> OracleProvider::drop_object(const std::string&, const std::string&, DropObjectType,
                                                     const std::optional<std::string>&) {
  not_yet();
}

// Throwing keeps "cannot answer" apart from "nothing found": an empty list returned here would
// read as a server without databases.
std::vector<std::string> OracleProvider::list_databases() { not_yet(); }
DatabaseInfo OracleProvider::get_database_info(const std::string&) { not_yet(); }
std::vector<TableListEntry> OracleProvider::list_tables(const std::optional<std::string>&, bool) {
  not_yet();
}
TableInfo OracleProvider::get_table_info(const std::optional<std::string>&, const std::string&) { not_yet(); }
// An operation that returns void needs the throw as much as the others, since a plain return would
// tell the caller that the database had been created.
void OracleProvider::create_database(const std::string&,
                                     const std::optional<std::map<std::string, std::string>>&) {
  not_yet();
}
void OracleProvider::drop_database(const std::string&) { not_yet(); }
void OracleProvider::switch_database(const std::string&) { not_yet(); }
std::string OracleProvider::current_database() { not_yet(); }
DatabaseSchema OracleProvider::list_schema_objects(const std::string&) { not_yet(); }
std::vector<SchemaTable> OracleProvider::load_schema(const std::string&) { not_yet(); }
std::vector<ColumnInfo> OracleProvider::get_table_columns(const std::optional<std::string>&,
                                                          const std::string&) {
  not_yet();
}
TableStructure OracleProvider::get_table_structure(const std::optional<std::string>&, const std::string&) {
  not_yet();
}
std::string OracleProvider::get_table_ddl(const std::optional<std::string>&, const std::string&) {
  not_yet();
}
std::string OracleProvider::get_routine_ddl(const std::optional<std::string>&, const std::string&,
                                            const std::string&, const std::optional<std::string>&) {
  not_yet();
}

// The throw comes before transaction_mutex_ or in_transaction_ is touched, so a refused begin,
// commit or rollback leaves the flag as it was.
void OracleProvider::begin_transaction() { not_yet(); }
void OracleProvider::commit_transaction() { not_yet(); }
void OracleProvider::rollback_transaction() { not_yet(); }
// Unlike its neighbours this one answers, from the provider's own flag and without a round trip.
// The value is a snapshot: another thread may change the flag as soon as the lock is released.
bool OracleProvider::is_in_transaction() {
  // Held until the return value has been copied, so the read cannot overlap a write made under the
  // same lock.
  std::lock_guard lock(transaction_mutex_);
  return in_transaction_;
}

}  // namespace quillmere
