/*
 * Builds and runs the statements that list, describe, create, drop, rename and switch databases on
 * a server. Catalogue reads go through fetch with their values bound, and a client failure there
 * becomes an application error; statements that change something go through execute_write, with
 * names quoted into the text because an identifier cannot be a bound parameter. Renaming is a
 * sequence of separate statements whose order matters: check, create, move, recount, drop.
 * Switching opens a whole new pool and only then replaces the current pool and the recorded
 * database, which later connection options are built from.
 */
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

#include "domain/database/database_info.h"
#include "domain/database/typed_param.h"
#include "providers/database/mysql/my_cancel_target_internal.h"
#include "providers/database/mysql/my_catalogue_rows_internal.h"
#include "providers/database/mysql/my_connect_options.h"
#include "providers/database/mysql/my_pool.h"
#include "providers/database/mysql/my_transaction_slot_internal.h"
#include "providers/database/mysql/mysql_provider.h"
#include "support/error/connection_errors.h"
#include "support/error/resource_errors.h"
#include "support/error/schema_errors.h"
#include "support/sql/quoting.h"

namespace quillmere {
namespace {

std::string quoted(const std::string& name) { return quote_identifier(SqlStyle::MySql, name); }

// A character set or collation name goes into the statement as a word, so it may hold only
// letters, digits and underscores.
const std::string& checked_word(const std::string& value, const char* what) {
  // The empty check is needed because all_of is true for an empty range, which would leave a bare
  // CHARACTER SET or COLLATE in the statement. The lambda takes unsigned char because isalnum is
  // undefined for negative char values, such as the bytes of non-ASCII text.
  const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_';
  });
  if (!plain) {
    throw AppError(
        AppErrorKind::VALID_001,
        fmt::format("Invalid MySQL {} '{}': use letters, digits and underscores only", what, value));
  }
  return value;
}

// Appends one clause per option, in the map's key order, so charset comes before collation:
// {charset: utf8mb4, collation: utf8mb4_bin} adds " CHARACTER SET utf8mb4 COLLATE utf8mb4_bin". An
// unknown key or a malformed value throws, so no partial statement is returned.
std::string create_database_sql(const std::string& name,
                                const std::optional<std::map<std::string, std::string>>& options) {
  std::string sql = "CREATE DATABASE " + quoted(name);
  if (!options) return sql;
  for (const auto& [key, value] : *options) {
    if (key == "charset" || key == "encoding") {
      sql += " CHARACTER SET " + checked_word(value, "character set");
    } else if (key == "collation") {
      sql += " COLLATE " + checked_word(value, "collation");
    } else {
      throw AppError(AppErrorKind::VALID_001,
                     fmt::format("Unknown MySQL database option '{}' (use charset or collation)", key));
    }
  }
  return sql;
}

}  // namespace

// Copies the guarded values under the lock and parses the connection string after releasing it. A
// recorded database overrides the one named in the string, so new connections follow an earlier
// switch. Throws when no connection string is held, as after a disconnect.
MyConnectOptions MysqlProvider::connect_options() const {
  std::optional<SecretText> connection_string;
  std::optional<std::string> database;
  {
    std::lock_guard lock(state_mutex_);
    if (connection_string_) connection_string = connection_string_->copy();
    database = database_;
  }
  if (!connection_string) throw not_connected_error();
  MyConnectOptions options = build_my_connect_options(connection_string->view(), config_);
  if (database) options.database = database;
  return options;
}

std::vector<std::string> MysqlProvider::list_databases() {
  try {
    const QueryResult result =
        fetch("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA ORDER BY SCHEMA_NAME", {});
    std::vector<std::string> names;
    // A null name becomes an empty string, so the list keeps one entry per row.
    for (std::size_t i = 0; i < result.rows.size(); ++i)
      names.push_back(my_text_at(result, i, 0).value_or(""));
    return names;
  } catch (const MyClientFailure& failure) {
    throw my_catalogue_error(AppErrorKind::SCHEMA_006, kListDatabasesFailed, failure);
  }
}

DatabaseInfo MysqlProvider::get_database_info(const std::string& database) {
  try {
    // The LEFT JOIN keeps a database without tables as one row, where COUNT skips the null table
    // name and gives 0 and COALESCE turns the null sum into 0. The GROUP BY makes an unknown
    // database give no row at all; a plain aggregate would still give one, and the not-found check
    // below would not fire.
    const QueryResult result = fetch(
        "SELECT s.DEFAULT_CHARACTER_SET_NAME, s.DEFAULT_COLLATION_NAME, COUNT(t.TABLE_NAME),\n"
        "COALESCE(SUM(t.DATA_LENGTH + t.INDEX_LENGTH), 0)\n"
        "FROM information_schema.SCHEMATA s\n"
        "LEFT JOIN information_schema.TABLES t ON t.TABLE_SCHEMA = s.SCHEMA_NAME\n"
        "WHERE s.SCHEMA_NAME = ?\nGROUP BY s.DEFAULT_CHARACTER_SET_NAME, s.DEFAULT_COLLATION_NAME",
        {TypedParam{database}});
    if (result.rows.empty()) {
      throw database_not_found_error(database);
    }
    DatabaseInfo info;
    info.name = database;
    info.charset = my_text_at(result, 0, 0);
    info.collation = my_text_at(result, 0, 1);
    info.table_count = my_int_at(result, 0, 2).value_or(0);
    info.size = fmt::format("{} bytes", my_int_at(result, 0, 3).value_or(0));
    return info;
  } catch (const MyClientFailure& failure) {
    throw my_catalogue_error(AppErrorKind::SCHEMA_008, kGetDatabaseInfoFailed, failure);
  }
}

void MysqlProvider::create_database(const std::string& name,
                                    const std::optional<std::map<std::string, std::string>>& options) {
  // The text is built before anything is sent, so a rejected option leaves the server untouched.
  const std::string sql = create_database_sql(name, options);
  execute_write(sql, {});
}

void MysqlProvider::drop_database(const std::string& name) {
  execute_write("DROP DATABASE " + quoted(name), {});
}

// All three catalogue reads come before the first change, so a missing database or one with
// blockers is refused while nothing has been altered. The steps after that are separate
// statements, each relying on the one before it.
void MysqlProvider::rename_database(const std::string& old_name, const std::string& new_name) {
  spdlog::debug("rename_database provider=mysql");
  QueryResult blockers;
  QueryResult tables;
  QueryResult charset;
  try {
    const ParamList name{TypedParam{old_name}};
    charset = fetch(
        "SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA "
        "WHERE SCHEMA_NAME = ?",
        name);
    blockers = fetch(
        "SELECT 'views', COUNT(*) FROM information_schema.VIEWS WHERE TABLE_SCHEMA = ?\n"
        "UNION ALL SELECT 'routines', COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = ?\n"
        "UNION ALL SELECT 'triggers', COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = ?\n"
        "UNION ALL SELECT 'events', COUNT(*) FROM information_schema.EVENTS WHERE EVENT_SCHEMA = ?",
        {TypedParam{old_name}, TypedParam{old_name}, TypedParam{old_name}, TypedParam{old_name}});
    tables = fetch(
        "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_TYPE = 'BASE "
        "TABLE' "
        "ORDER BY TABLE_NAME",
        name);
  } catch (const MyClientFailure& failure) {
    throw my_catalogue_error(AppErrorKind::QUERY_004, kRenameDatabaseFailed, failure);
  }
  // This has to be tested on its own: for a missing database the blocker counts are all 0 and the
  // table list is empty, so the later steps would otherwise go ahead and create the new database.
  if (charset.rows.empty()) throw database_not_found_error(old_name);
  std::vector<std::string> held;
  for (std::size_t i = 0; i < blockers.rows.size(); ++i) {
    // Keeps only the kinds that are present: 2 views, 0 routines, 0 triggers and 1 event make the
    // message name views and events.
    if (my_int_at(blockers, i, 1).value_or(0) > 0) held.push_back(my_text_at(blockers, i, 0).value_or(""));
  }
  if (!held.empty()) {
    throw AppError(AppErrorKind::VALID_001,
                   fmt::format("Cannot rename database '{}': it holds {}, which MySQL cannot move; move or "
                               "drop them first",
                               old_name, fmt::join(held, ", ")));
  }
  std::map<std::string, std::string> options;
  if (auto set = my_text_at(charset, 0, 0)) options["charset"] = *set;
  if (auto collation = my_text_at(charset, 0, 1)) options["collation"] = *collation;
  // The target must exist before RENAME TABLE can move anything into it. There is no IF NOT
  // EXISTS, so the server rejects a name already in use here, before any table is moved.
  execute_write(create_database_sql(new_name, options), {});
  // RENAME TABLE needs at least one pair, so a database without tables skips it. For tables a and
  // b the statement reads, leaving out the quoting, RENAME TABLE old.a TO new.a, old.b TO new.b.
  // Both sides carry their database, so the session's current one plays no part.
  if (!tables.rows.empty()) {
    std::string rename = "RENAME TABLE ";
    for (std::size_t i = 0; i < tables.rows.size(); ++i) {
      const std::string table = my_text_at(tables, i, 0).value_or("");
      if (i > 0) rename += ", ";
      rename += quoted(old_name) + "." + quoted(table) + " TO " + quoted(new_name) + "." + quoted(table);
    }
    execute_write(rename, {});
  }
  // Dropped only when nothing was left behind (a table made meanwhile stays with its database).
  QueryResult left;
  try {
    // Counts every kind of table entry, not just the base tables listed earlier, so a view created
    // in the meantime also keeps the old database from being dropped.
    left = fetch("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = ?",
                 {TypedParam{old_name}});
  } catch (const MyClientFailure& failure) {
    throw my_catalogue_error(AppErrorKind::QUERY_004, kRenameDatabaseFailed, failure);
  }
  // An unreadable count falls back to 1, not 0, so the drop runs only on a definite zero.
  // Otherwise the error is raised with the moved tables already in the new database.
  if (my_int_at(left, 0, 0).value_or(1) == 0) {
    execute_write("DROP DATABASE " + quoted(old_name), {});
  } else {
    throw AppError(AppErrorKind::QUERY_004,
                   fmt::format("The tables were moved to '{}', but '{}' was not dropped: it is not empty",
                               new_name, old_name));
  }
}

// Throws before opening anything when not connected. The pool is installed and the database
// recorded only after the open succeeds, so the recorded name does not get ahead of the pool in
// use.
void MysqlProvider::switch_database(const std::string& database) {
  MyConnectOptions options = connect_options();
  options.database = database;
  std::shared_ptr<MyPool> pool;
  try {
    pool = MyPool::open(options, client_pool_settings(config_, idle_probe_threshold_ms_));
  } catch (const MyClientFailure& failure) {
    throw client_connect_error_to_app_error(failure.client(),
                                            "Failed to switch to database '" + database + "'");
  }
  target_->install(std::move(pool), my_side_options(options, config_.cancel_answer_bound));
  note_database(database);
}

std::string MysqlProvider::current_database() {
  require_pool();
  {
    // An open transaction works in its own connection's database (a USE inside it).
    std::lock_guard slot(transaction_->mutex);
    if (transaction_->conn) return transaction_->conn->database().value_or("");
  }
  return database().value_or("");
}

// A given schema is returned as it stands, without needing a connection. Otherwise the empty
// string that stands for no current database becomes nullopt, so callers do not name an empty
// schema; being disconnected throws.
std::optional<std::string> MysqlProvider::named_or_current(const std::optional<std::string>& schema) {
  if (schema) return schema;
  std::string current = current_database();
  if (current.empty()) return std::nullopt;
  return current;
}

}  // namespace quillmere
