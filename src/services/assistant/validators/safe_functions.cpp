/*
 * Constant tables of refused names and the two lookups that hand them out as spans, which stay
 * valid for the whole run because the arrays have static storage. Names are lower case, so a
 * caller has to fold its own name before comparing. Change an array's size with every name added:
 * too small does not compile, too large leaves empty entries at the end.
 */
#include "services/assistant/validators/safe_functions.h"

#include <array>

namespace quillmere::safe_functions {

namespace {

// load_file reads a server file, as the listed file functions of the other families do.
constexpr std::array<std::string_view, 9> kMySql = {
    "sleep",          "benchmark",  "get_lock",        "release_lock", "release_all_locks",
    "last_insert_id", "uuid_short", "create_function", "load_file",
};

constexpr std::array<std::string_view, 3> kSqlite = {
    "load_extension",
    "sqlite_compileoption_used",
    "sqlite_compileoption_get",
};

constexpr std::array<std::string_view, 6> kSqlServer = {
    "scope_identity", "ident_current", "identity_current", "openquery", "openrowset", "opendatasource",
};

// Folded to lower case like the rest: ClickHouse's own spelling sleepEachRow is listed as
// sleepeachrow.
constexpr std::array<std::string_view, 16> kClickHouse = {
    "sleep",   "sleepeachrow",       "url",   "file",       "s3",   "hdfs", "remote",     "remotesecure",
    "cluster", "clusterallreplicas", "mysql", "postgresql", "odbc", "jdbc", "executable", "input",
};

// Bare routine names, without the package an Oracle call may put in front.
constexpr std::array<std::string_view, 14> kOracle = {
    "sleep",    "create_job", "run_job",         "submit",      "request", "begin_request", "fopen",
    "put_line", "send",       "open_connection", "open_cursor", "execute", "parse",         "loadjava",
};

constexpr std::array<std::string_view, 6> kLockingHints = {
    "updlock", "xlock", "holdlock", "tablockx", "paglock", "rowlock",
};

}  // namespace

std::span<const std::string_view> blocked_functions(SqlDialect family) {
  switch (family) {
    case SqlDialect::Postgres:
      return {};
    case SqlDialect::MySql:
      return kMySql;
    case SqlDialect::Sqlite:
      return kSqlite;
    case SqlDialect::SqlServer:
      return kSqlServer;
    case SqlDialect::ClickHouse:
      return kClickHouse;
    case SqlDialect::Oracle:
      return kOracle;
    // No list for None: statement_validator_for gives such a kind no DialectValidator.
    case SqlDialect::None:
      break;
  }
  return {};
}

std::span<const std::string_view> locking_hints() { return kLockingHints; }

}  // namespace quillmere::safe_functions
