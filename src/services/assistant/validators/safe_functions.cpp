#include "services/assistant/validators/safe_functions.h"

#include <array>

namespace quillmere::safe_functions {

namespace {

// dblink and dblink_exec run statements elsewhere, set_config changes the session, lo_from_bytea
// and lo_put write large objects: the effects of the functions listed beside them. The server
// lets the large-object writers, set_config and the WAL writers (pg_logical_emit_message,
// pg_switch_wal, pg_create_restore_point) run inside a read-only transaction, so only this list
// stops them.
constexpr std::array<std::string_view, 41> kPostgres = {
    "nextval",
    "setval",
    "pg_advisory_lock",
    "pg_advisory_lock_shared",
    "pg_advisory_xact_lock",
    "pg_advisory_xact_lock_shared",
    "pg_try_advisory_lock",
    "pg_try_advisory_lock_shared",
    "pg_try_advisory_xact_lock",
    "pg_try_advisory_xact_lock_shared",
    "pg_notify",
    "pg_terminate_backend",
    "pg_cancel_backend",
    "pg_sleep",
    "pg_sleep_for",
    "pg_sleep_until",
    "pg_reload_conf",
    "pg_rotate_logfile",
    "pg_drop_replication_slot",
    "pg_create_physical_replication_slot",
    "pg_create_logical_replication_slot",
    "pg_read_file",
    "pg_read_binary_file",
    "pg_ls_dir",
    "pg_stat_file",
    "lo_create",
    "lo_unlink",
    "lo_import",
    "lo_export",
    "dblink",
    "dblink_exec",
    "set_config",
    "lo_from_bytea",
    "lo_put",
    "lo_creat",
    "lowrite",
    "lo_truncate",
    "lo_truncate64",
    "pg_logical_emit_message",
    "pg_switch_wal",
    "pg_create_restore_point",
};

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

constexpr std::array<std::string_view, 16> kClickHouse = {
    "sleep",   "sleepeachrow",       "url",   "file",       "s3",   "hdfs", "remote",     "remotesecure",
    "cluster", "clusterallreplicas", "mysql", "postgresql", "odbc", "jdbc", "executable", "input",
};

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
      return kPostgres;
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
    case SqlDialect::None:
      break;
  }
  return {};
}

std::span<const std::string_view> locking_hints() { return kLockingHints; }

}  // namespace quillmere::safe_functions
