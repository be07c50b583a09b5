/*
 * Wraps one SQLite prepared statement from binding, through stepping, to reading columns and
 * handing it back. Bind and step failures take their code and text from the owning connection,
 * while a column of the wrong type raises a mismatch built here. Once stepped, a statement must be
 * reset before it is bound again, because SQLite rejects new bindings on one that is still
 * running.
 */
#include "repositories/sqlite/sqlite_statement.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "repositories/sqlite/sqlite_error.h"
#include "repositories/sqlite/statement_cache.h"

namespace quillmere {
namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

Statement::Statement(SqliteStmtPtr stmt, std::string sql, StatementCache* cache)
    : stmt_(std::move(stmt)), sql_(std::move(sql)), cache_(cache) {}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::move(other.stmt_)), sql_(std::move(other.sql_)), cache_(other.cache_) {}

Statement::~Statement() {
  // A moved-from object holds no statement and stops here, so the handle goes back to the cache
  // only once.
  if (!stmt_) return;
  // Reset ends the run, so an unfinished read does not keep its lock on the database, and clearing
  // the bindings keeps one caller's values out of the next use. Both must happen before give_back
  // makes the statement available again.
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  if (cache_) cache_->give_back(std::move(sql_), std::move(stmt_));
}

void Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) throw_sqlite_error(sqlite3_db_handle(stmt_.get()));
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's view may end
  // before the statement runs. The length is passed, so no terminator is needed.
  check_bind(
      sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
  return *this;
}

Statement& Statement::bind_optional(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind_optional(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  check_bind(sqlite3_bind_null(stmt_.get(), index));
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_sqlite_error(sqlite3_db_handle(stmt_.get()));
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() { sqlite3_reset(stmt_.get()); }

void Statement::step_row() {
  if (!step()) throw SqliteError::no_rows();
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }

// Reading a NULL in column 0, named "value", through text() gives "Invalid column type Null at
// index: 0, name: value (expected Text)".
void Statement::wrong_type(int column, int expected) const {
  const char* name = sqlite3_column_name(stmt_.get(), column);
  throw SqliteError(SQLITE_MISMATCH,
                    fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                                type_name(sqlite3_column_type(stmt_.get(), column)), column,
                                name ? name : "?", type_name(expected)));
}

std::string Statement::text(int column) const {
  // The type is checked before the read because sqlite3_column_text converts: an integer 7 would
  // otherwise come back as "7".
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT) wrong_type(column, SQLITE_TEXT);
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  // The byte count is taken after the text call, so it describes the UTF-8 form just fetched, and
  // embedded zero bytes are kept.
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::int64_t Statement::int64(int column) const {
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_INTEGER) {
    wrong_type(column, SQLITE_INTEGER);
  }
  return sqlite3_column_int64(stmt_.get(), column);
}

std::optional<std::int64_t> Statement::optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

std::optional<double> Statement::optional_real(int column) const {
  switch (sqlite3_column_type(stmt_.get(), column)) {
    case SQLITE_NULL:
      return std::nullopt;
    // A stored integer 3 reads as 3.0, but the text "1.5" is not converted and fails as a
    // mismatch.
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_.get(), column);
    default:
      wrong_type(column, SQLITE_FLOAT);
  }
}

}  // namespace quillmere
