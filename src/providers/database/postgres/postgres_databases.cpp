// Databases of the server: listing, information, create, drop and rename; the current database
// and the switch to another one.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string>

#include "domain/database/database_info.h"
#include "providers/database/postgres/pg_cancel_target_internal.h"
#include "providers/database/postgres/pg_catalog_query.h"
#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_connect_options.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_create_database_sql.h"
#include "providers/database/postgres/pg_database_address.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/error/schema_errors.h"
#include "support/sql/quoting.h"

namespace quillmere {
namespace {

constexpr std::array<std::string_view, 42> kSupportedEncodings = {
    "SQL_ASCII",    "UTF8",           "UNICODE", "LATIN1",     "LATIN2",     "LATIN3",     "LATIN4",
    "LATIN5",       "LATIN6",         "LATIN7",  "LATIN8",     "LATIN9",     "LATIN10",    "WIN1250",
    "WIN1251",      "WIN1252",        "WIN1253", "WIN1254",    "WIN1255",    "WIN1256",    "WIN1257",
    "WIN1258",      "WIN866",         "WIN874",  "KOI8R",      "KOI8U",      "EUC_CN",     "EUC_JP",
    "EUC_JIS_2004", "EUC_KR",         "EUC_TW",  "ISO_8859_5", "ISO_8859_6", "ISO_8859_7", "ISO_8859_8",
    "SJIS",         "SHIFT_JIS_2004", "BIG5",    "GBK",        "GB18030",    "JOHAB",      "MULE_INTERNAL"};

std::string quoted(const std::string& name) { return quote_identifier(SqlStyle::Postgres, name); }

std::string upper_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

const std::string& validate_pg_locale(const std::string& value) {
  const bool valid = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '@' || c == '_';
  });
  if (!valid) throw AppError(AppErrorKind::VALID_001, fmt::format("Invalid locale value: '{}'", value));
  return value;
}

std::int64_t connection_limit(const std::string& value) {
  std::string_view text = value;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  const bool valid = !digits.empty() && digits.size() <= 18 &&
                     std::all_of(digits.begin(), digits.end(),
                                 [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  if (!valid) {
    throw AppError(AppErrorKind::VALID_001,
                   fmt::format("connection_limit must be an integer, got: '{}'", value));
  }
  return std::stoll(std::string(text));
}

// CREATE and DROP DATABASE refuse to run inside a transaction block, so they go through the
// simple protocol on a pooled connection of their own.
void run_outside_transaction(PgPool& pool, const std::string& sql) {
  PgPooledConnection conn = pool.acquire();
  conn->execute_simple(sql);
}

}  // namespace

// The CREATE DATABASE text; options are checked (first failing key in clause order) before
// anything is sent, and every value reaches the text quoted or validated.
std::string pg_create_database_sql(const std::string& name,
                                   const std::optional<std::map<std::string, std::string>>& options) {
  std::string sql = "CREATE DATABASE " + quoted(name);
  if (!options || options->empty()) return sql;
  const auto option = [&](const char* key) -> const std::string* {
    const auto found = options->find(key);
    return found == options->end() ? nullptr : &found->second;
  };
  std::vector<std::string> clauses;
  if (const auto* owner = option("owner")) clauses.push_back("OWNER = " + quoted(*owner));
  if (const auto* encoding = option("encoding")) {
    const std::string folded = upper_ascii(*encoding);
    if (std::find(kSupportedEncodings.begin(), kSupportedEncodings.end(), folded) ==
        kSupportedEncodings.end()) {
      throw AppError(AppErrorKind::VALID_001,
                     fmt::format("Unsupported PostgreSQL encoding: '{}'", *encoding));
    }
    clauses.push_back(fmt::format("ENCODING = '{}'", *encoding));
  }
  if (const auto* collate = option("lc_collate")) {
    clauses.push_back(fmt::format("LC_COLLATE = '{}'", validate_pg_locale(*collate)));
  }
  if (const auto* ctype = option("lc_ctype")) {
    clauses.push_back(fmt::format("LC_CTYPE = '{}'", validate_pg_locale(*ctype)));
  }
  if (const auto* tablespace = option("tablespace")) {
    clauses.push_back("TABLESPACE = " + quoted(*tablespace));
  }
  if (const auto* template_db = option("template")) {
    clauses.push_back("TEMPLATE = " + quoted(*template_db));
  }
  if (const auto* limit = option("connection_limit")) {
    clauses.push_back(fmt::format("CONNECTION LIMIT = {}", connection_limit(*limit)));
  }
  if (clauses.empty()) return sql;
  sql += " WITH";
  for (const std::string& clause : clauses) sql += " " + clause;
  return sql;
}

std::vector<std::string> PostgresProvider::list_databases() {
  const std::shared_ptr<PgPool> pool = require_pool();
  PgCatalogRows rows;
  try {
    rows = pg_fetch_all_rows(*pool, "SELECT datname FROM pg_database WHERE datistemplate = false", {});
  } catch (const PgClientFailure& failure) {
    throw pg_catalog_error(AppErrorKind::SCHEMA_001, "Failed to get databases: ", failure);
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Json& name = rows.cell(i, 0);
    if (!name.is_string()) {
      throw AppError(AppErrorKind::SCHEMA_003, "Failed to get database name: the value is not a text");
    }
    names.push_back(name.get<std::string>());
  }
  return names;
}

DatabaseInfo PostgresProvider::get_database_info(const std::string& database) {
  const std::shared_ptr<PgPool> pool = require_pool();
  PgCatalogRows rows;
  try {
    rows = pg_fetch_all_rows(*pool,
                             "SELECT pg_database_size($1) as size, pg_encoding_to_char(encoding) as "
                             "encoding FROM pg_database WHERE datname = $1",
                             pg_text_params({database}));
  } catch (const PgClientFailure& failure) {
    throw pg_catalog_error(AppErrorKind::SCHEMA_002, kGetDatabaseInfoFailed, failure);
  }
  if (rows.empty()) {
    throw AppError(AppErrorKind::SCHEMA_002, std::string(kGetDatabaseInfoFailed) + "no rows returned");
  }
  DatabaseInfo info;
  info.name = database;
  info.size = fmt::format("{} bytes", rows[0].int64("size").value_or(0));
  info.charset = rows[0].text("encoding").value_or("UTF8");
  return info;
}

void PostgresProvider::create_database(const std::string& name,
                                       const std::optional<std::map<std::string, std::string>>& options) {
  const std::shared_ptr<PgPool> pool = require_pool();
  const std::string sql = pg_create_database_sql(name, options);
  try {
    run_outside_transaction(*pool, sql);
  } catch (const PgClientFailure& failure) {
    throw AppError(AppErrorKind::SCHEMA_005, "Failed to create database: " + failure.text());
  }
}

void PostgresProvider::drop_database(const std::string& name) {
  const std::shared_ptr<PgPool> pool = require_pool();
  try {
    run_outside_transaction(*pool, "DROP DATABASE IF EXISTS " + quoted(name));
  } catch (const PgClientFailure& failure) {
    throw AppError(AppErrorKind::QUERY_001, kDropDatabaseFailed + failure.text());
  }
}

void PostgresProvider::rename_database(const std::string& old_name, const std::string& new_name) {
  const std::shared_ptr<PgPool> pool = require_pool();
  try {
    run_outside_transaction(*pool, "ALTER DATABASE " + quoted(old_name) + " RENAME TO " + quoted(new_name));
  } catch (const PgClientFailure& failure) {
    throw AppError(AppErrorKind::QUERY_001, kRenameDatabaseFailed + failure.text());
  }
}

std::string PostgresProvider::current_database() {
  const std::shared_ptr<PgPool> pool = require_pool();
  PgCatalogRows rows;
  try {
    rows = pg_fetch_all_rows(*pool, "SELECT current_database()", {});
  } catch (const PgClientFailure& failure) {
    throw pg_catalog_error(AppErrorKind::QUERY_001, kGetCurrentDatabaseFailed, failure);
  }
  if (rows.empty()) {
    throw AppError(AppErrorKind::QUERY_001, std::string(kGetCurrentDatabaseFailed) + "no rows returned");
  }
  const Json& name = rows.cell(0, 0);
  if (!name.is_string()) {
    throw AppError(AppErrorKind::QUERY_001, "Failed to extract database name: the value is not a text");
  }
  return name.get<std::string>();
}

void PostgresProvider::switch_database(const std::string& database) {
  SecretText current;
  {
    std::lock_guard lock(state_mutex_);
    if (!connection_string_) throw AppError(AppErrorKind::CONN_008, "No connection string available");
    current = connection_string_->copy();
  }
  SecretText next = pg_connection_string_in(current.view(), database);
  // The new pool is opened first: a switch that cannot connect leaves the old pool in use.
  std::shared_ptr<PgPool> pool;
  try {
    pool =
        PgPool::open(connect_options(next.view()), client_pool_settings(config_, idle_probe_threshold_ms_));
  } catch (const PgClientFailure& failure) {
    throw database_switch_error(database, failure.text());
  } catch (const AppError& error) {
    throw database_switch_error(database, error.message());
  }
  {
    std::lock_guard lock(target_->mutex);
    pool.swap(target_->pool);
  }
  {
    std::lock_guard lock(state_mutex_);
    connection_string_ = std::move(next);
  }
  // Now the old pool: idle connections close at once, lent ones when they come back.
  if (pool) pool->close();
}

}  // namespace quillmere
