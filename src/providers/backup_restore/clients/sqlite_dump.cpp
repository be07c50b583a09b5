/*
 * Turns an open SQLite database into SQL text that rebuilds it. sqlite_dump_text holds one read
 * transaction around the work, so schema and rows come from the same moment. Inside it the schema
 * is read first, then tables are written, then their rows, then the AUTOINCREMENT counters, and
 * last the indexes, triggers and views. Values become literals that keep their type and exact
 * bytes or digits. Errors and cancellation are thrown and end the transaction on the way out.
 */
#include "providers/backup_restore/clients/sqlite_dump.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "support/error/app_error.h"
#include "support/sqlite/sqlite_handles.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace {

[[noreturn]] void fail(sqlite3* db) { throw AppError(AppErrorKind::BACKUP_001, sqlite3_errmsg(db)); }

void check_cancel(const CancelFlag& cancel) {
  if (cancel && cancel->load()) throw AppError::from_kind(AppErrorKind::BACKUP_005);
}

SqliteStmtPtr prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  // Owned before the check, so both outcomes release it.
  SqliteStmtPtr stmt(raw);
  if (prepared != SQLITE_OK) fail(db);
  return stmt;
}

// SQLITE_ROW: true; SQLITE_DONE: false; anything else fails.
bool step(sqlite3* db, sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db);
}

std::string column_text(sqlite3* db, sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  // A null text is either SQL NULL, which becomes an empty string, or a failed allocation; only
  // the error code tells them apart.
  if (text == nullptr && sqlite3_errcode(db) == SQLITE_NOMEM) fail(db);
  return text == nullptr ? std::string()
                         : std::string(reinterpret_cast<const char*>(text),
                                       static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// Quotes are doubled, so a"b becomes "a""b" and a keyword or a blank in a name does no harm.
std::string quote_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void append_hex(std::string& out, const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
}

void append_literal(std::string& out, sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
      out += "NULL";
      return;
    case SQLITE_INTEGER:
      fmt::format_to(std::back_inserter(out), "{}", sqlite3_column_int64(stmt, column));
      return;
    case SQLITE_FLOAT:
      out += sqlite_real_literal(sqlite3_column_double(stmt, column));
      return;
    case SQLITE_TEXT: {
      const auto* text = sqlite3_column_text(stmt, column);
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      std::string_view view(reinterpret_cast<const char*>(text), size);
      // A NUL would cut the SQL text short, and a replay refuses a file that is not UTF-8. Such
      // text is written as hex bytes and cast back, which keeps it TEXT rather than BLOB.
      if (view.find('\0') != std::string_view::npos || !is_valid_utf8(view)) {
        out += "CAST(X'";
        append_hex(out, text, size);
        out += "' AS TEXT)";
        return;
      }
      out += '\'';
      for (char c : view) {
        if (c == '\'') out += '\'';
        out += c;
      }
      out += '\'';
      return;
    }
    default: {
      // SQLite gives a null pointer for an empty blob; with size 0 it is not read, and the literal
      // is X''.
      const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
      out += "X'";
      append_hex(out, blob, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
      out += '\'';
      return;
    }
  }
}

struct Schema {
  std::vector<std::string> table_sql;
  std::vector<std::string> table_names;
  std::vector<std::string> other_sql;
  bool has_sequence = false;
};

// The kinds of the main schema's tables by name, as PRAGMA table_list reports them ("table",
// "view", "virtual", "shadow").
std::map<std::string, std::string> table_kinds(sqlite3* db) {
  std::map<std::string, std::string> kinds;
  auto stmt = prepare(db, "SELECT name, type FROM pragma_table_list WHERE schema = 'main'");
  while (step(db, stmt.get())) kinds[column_text(db, stmt.get(), 0)] = column_text(db, stmt.get(), 1);
  return kinds;
}

Schema read_schema(sqlite3* db, const CancelFlag& cancel, const std::map<std::string, std::string>& kinds) {
  sqlite3_stmt* raw = nullptr;
  // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY have no SQL text. They are left
  // out because creating the table makes them again.
  const char* sql = "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid";
  const int prepared = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  const SqliteStmtPtr stmt(raw);
  if (prepared != SQLITE_OK) {
    throw AppError(AppErrorKind::BACKUP_001, fmt::format("Schema query failed: {}", sqlite3_errmsg(db)));
  }
  Schema schema;
  while (true) {
    check_cancel(cancel);
    if (!step(db, stmt.get())) break;
    std::string type = column_text(db, stmt.get(), 0);
    std::string name = column_text(db, stmt.get(), 1);
    std::string text = column_text(db, stmt.get(), 2);
    // Noted before the next line skips it: SQLite creates this table itself and refuses a CREATE
    // for its name, but its rows still have to be dumped.
    if (name == "sqlite_sequence") schema.has_sequence = true;
    if (name.starts_with("sqlite_")) continue;
    if (type == "table") {
      auto kind = kinds.find(name);
      // Creating the virtual table makes its shadow tables too, so writing them as well would
      // clash on replay.
      if (kind != kinds.end() && kind->second == "shadow") continue;
      schema.table_sql.push_back(std::move(text));
      schema.table_names.push_back(std::move(name));
    } else {
      schema.other_sql.push_back(std::move(text));
    }
  }
  return schema;
}

// The columns an INSERT can fill: no generated ones (hidden 2, 3) and, of a virtual table, none of
// its hidden ones (hidden 1) either.
std::vector<std::string> insertable_columns(sqlite3* db, const std::string& table, bool is_virtual) {
  auto stmt = prepare(db, "PRAGMA table_xinfo(" + quote_name(table) + ")");
  int name_column = -1;
  int hidden_column = -1;
  for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
    std::string_view column = sqlite3_column_name(stmt.get(), i);
    if (sqlite3_stricmp(column.data(), "name") == 0) name_column = i;
    if (sqlite3_stricmp(column.data(), "hidden") == 0) hidden_column = i;
  }
  std::vector<std::string> columns;
  while (step(db, stmt.get())) {
    if (name_column < 0 || hidden_column < 0) continue;
    auto hidden = sqlite3_column_int64(stmt.get(), hidden_column);
    if (hidden == 2 || hidden == 3 || (is_virtual && hidden == 1)) continue;
    columns.push_back(column_text(db, stmt.get(), name_column));
  }
  return columns;
}

void append_table_rows(std::string& out, sqlite3* db, const std::string& table, bool is_virtual) {
  auto columns = insertable_columns(db, table, is_virtual);
  if (columns.empty()) return;
  std::string list;
  for (const auto& column : columns) {
    if (!list.empty()) list += ", ";
    list += quote_name(column);
  }
  // The same column list serves the INSERT and the SELECT, so value i always belongs to column i,
  // also when generated columns were left out.
  const std::string prefix = "INSERT INTO " + quote_name(table) + " (" + list + ") VALUES (";
  auto stmt = prepare(db, "SELECT " + list + " FROM " + quote_name(table));
  const int count = static_cast<int>(columns.size());
  while (step(db, stmt.get())) {
    out += prefix;
    for (int i = 0; i < count; ++i) {
      if (i > 0) out += ", ";
      append_literal(out, stmt.get(), i);
    }
    out += ");\n";
  }
}

// Must come after the rows: inserting into AUTOINCREMENT tables already fills sqlite_sequence
// during a replay. The DELETE clears those rows, so the saved counters do not end up beside them.
void append_sequence(std::string& out, sqlite3* db, const CancelFlag& cancel) {
  auto stmt = prepare(db, "SELECT name, seq FROM sqlite_sequence");
  std::string lines;
  while (true) {
    check_cancel(cancel);
    if (!step(db, stmt.get())) break;
    lines += "INSERT INTO sqlite_sequence(name,seq) VALUES(";
    append_literal(lines, stmt.get(), 0);
    lines += ',';
    append_literal(lines, stmt.get(), 1);
    lines += ");\n";
  }
  if (lines.empty()) return;
  out += "DELETE FROM sqlite_sequence;\n";
  out += lines;
}

std::string dump_in_snapshot(sqlite3* db, const CancelFlag& cancel) {
  std::string out =
      "-- SQLite dump generated by Quillmere\n"
      "PRAGMA foreign_keys=OFF;\n"
      "BEGIN TRANSACTION;\n\n";
  const auto kinds = table_kinds(db);
  Schema schema = read_schema(db, cancel, kinds);
  for (const auto& sql : schema.table_sql) out += sql + ";\n";
  out += '\n';
  for (const auto& table : schema.table_names) {
    check_cancel(cancel);
    auto kind = kinds.find(table);
    append_table_rows(out, db, table, kind != kinds.end() && kind->second == "virtual");
  }
  if (schema.has_sequence) append_sequence(out, db, cancel);
  // Kept until the rows are in, so that triggers do not fire on the replayed inserts and indexes
  // are built over full tables.
  if (!schema.other_sql.empty()) {
    out += '\n';
    for (const auto& sql : schema.other_sql) out += sql + ";\n";
  }
  out += "\nCOMMIT;\n";
  return out;
}

}  // namespace

// Writes the shortest digits that read back as the same double, always in a form SQL takes as
// REAL. SQL has no word for infinity, so 9e999 is used, which overflows to it when read; NaN
// becomes NULL, as SQLite itself stores it.
std::string sqlite_real_literal(double value) {
  if (std::isnan(value)) return "NULL";
  if (std::isinf(value)) return value > 0 ? "9e999" : "-9e999";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest round-trip digits and their decimal exponent.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const auto e = text.find('e');
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string out = negative ? "-" : "";
  const double magnitude = std::fabs(value);
  // Very large and very small values keep the exponent: 1.5e300 stays "1.5e300", and 1e16 has one
  // digit and needs no point.
  if (magnitude >= 1e16 || magnitude < 1e-4) {
    out += digits.front();
    if (digits.size() > 1) out += "." + digits.substr(1);
    fmt::format_to(std::back_inserter(out), "e{}", exponent);
    return out;
  }
  if (exponent < 0) {
    // For 0.00125 the digits are "125" and the exponent is -3, so two zeros go in after the point.
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    return out;
  }
  // 1500 has digits "15" and exponent 3, so four integer digits: two zeros are added, and ".0"
  // keeps it from being read as an integer. 12.5 has "125" and exponent 1, so the point goes after
  // two digits.
  const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= integer_digits) {
    out += digits + std::string(integer_digits - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, integer_digits) + "." + digits.substr(integer_digits);
  }
  return out;
}

std::string sqlite_dump_text(sqlite3* db, const CancelFlag& cancel) {
  // DEFERRED takes no lock yet; the first SELECT fixes the snapshot that later reads share. BEGIN
  // fails inside a transaction, so the connection must not be in one.
  if (sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw AppError(AppErrorKind::BACKUP_001,
                   fmt::format("Failed to begin read snapshot: {}", sqlite3_errmsg(db)));
  }
  try {
    std::string text = dump_in_snapshot(db, cancel);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw AppError(AppErrorKind::BACKUP_001,
                     fmt::format("Failed to close read snapshot: {}", sqlite3_errmsg(db)));
    }
    return text;
  } catch (...) {
    // Also reached when COMMIT fails. The result is ignored so that the first error is the one
    // reported.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace quillmere
