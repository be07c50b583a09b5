/*
 * Turns a selected connections row into a Connection and opens its secrets. Columns are first read
 * by position into a ConnectionRow, where storage faults surface as SqliteError, and then decoded,
 * where an unknown type or unreadable configuration surfaces as std::invalid_argument. Keeping the
 * two apart lets a list skip an undecodable row, while single-row readers go through
 * row_to_connection and get a SqliteError for either fault. Unsealing works on the finished
 * Connection and needs no database, so it can run without the lock.
 */
#include "repositories/connections/connection_rows.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "domain/connections/connection_config_json.h"
#include "domain/connections/connection_secrets.h"
#include "domain/credential_cipher.h"
#include "domain/database/database_type_alias.h"
#include "repositories/sqlite/sqlite_error.h"
#include "support/error/validation_errors.h"

namespace quillmere {
namespace {

// `column` is the zero-based position in the select list, and the code matches the one
// row_to_connection gives to decoding faults.
[[noreturn]] void conversion_failure(int column, const std::string& what) {
  throw SqliteError(SQLITE_MISMATCH,
                    fmt::format("Conversion error from type Text at index: {}, {}", column, what));
}

UtcDateTime datetime(const Statement& row, int column) {
  const std::string text = row.text(column);
  auto parsed = parse_utc_datetime(text);
  if (!parsed) conversion_failure(column, fmt::format("invalid date-time text \"{}\"", text));
  return *parsed;
}

bool flag(const Statement& row, int column) { return row.int64(column) != 0; }

// Tags are all or nothing, and bad text is not an error: NULL, text that is not JSON, a value that
// is not an array, or an array such as ["a", 1] all give no tags. The text "[]" gives a present
// but empty list.
std::optional<std::vector<std::string>> tag_list(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const Json parsed = Json::parse(*text, nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<std::string> tags;
  for (const Json& item : parsed) {
    if (!item.is_string()) return std::nullopt;
    tags.push_back(item.get<std::string>());
  }
  return tags;
}

}  // namespace

// The numbers are positions in kConnectionColumns, from id at 0 to last_connected at 15. Inserting
// or reordering a column there means renumbering here.
ConnectionRow read_connection_row_columns(const Statement& row) {
  ConnectionRow r;
  r.id = row.text(0);
  r.name = row.text(1);
  r.database_type = row.text(2);
  // With exceptions switched off, the parser marks bad text as discarded. That is replaced by null
  // so the fault waits for connection_from_row, where a list can skip the row.
  r.config = Json::parse(row.text(3), nullptr, false);
  if (r.config.is_discarded()) r.config = nullptr;
  r.group_id = row.optional_text(4);
  r.color = row.optional_text(5);
  r.icon = row.optional_text(6);
  r.favorite = flag(row, 7);
  r.read_only = flag(row, 8);
  r.notes = row.optional_text(9);
  r.tags = row.optional_text(10);
  r.status = row.text(11);
  if (auto order = row.optional_int64(12)) {
    // Checked before narrowing: 2147483647 passes, while 2147483648 throws and is not cut down to
    // a different number. A NULL skips the block, and the decoder later turns the missing index
    // into 0.
    if (*order < std::numeric_limits<std::int32_t>::min() ||
        *order > std::numeric_limits<std::int32_t>::max()) {
      throw SqliteError(SQLITE_RANGE, fmt::format("Integer {} out of range at index 12", *order));
    }
    r.order_index = static_cast<std::int32_t>(*order);
  }
  r.created_at = datetime(row, 13);
  r.updated_at = datetime(row, 14);
  // NULL is allowed only for this date; the two above must hold a readable date-time.
  if (!row.is_null(15)) r.last_connected = datetime(row, 15);
  return r;
}

Connection connection_from_row(ConnectionRow row) {
  const auto type = database_type_from_alias(row.database_type);
  if (!type) throw std::invalid_argument(kUnknownDatabaseType + row.database_type);
  Connection c;
  // Whatever the configuration decoder throws becomes invalid_argument, the one type that both
  // list_where and row_to_connection catch.
  try {
    c.config = connection_config_from_value(row.config);
  } catch (const std::exception& e) {
    throw std::invalid_argument(std::string("Failed to parse connection config: ") + e.what());
  }
  c.id = std::move(row.id);
  c.name = std::move(row.name);
  c.type = *type;
  c.group_id = std::move(row.group_id);
  c.color = std::move(row.color);
  c.icon = std::move(row.icon);
  c.favorite = row.favorite;
  c.read_only = row.read_only;
  c.last_connected = row.last_connected;
  c.notes = std::move(row.notes);
  c.tags = tag_list(row.tags);
  c.status = connection_status_from_stored(row.status);
  c.order_index = row.order_index.value_or(0);
  c.created_at = row.created_at;
  c.updated_at = row.updated_at;
  return c;
}

Connection row_to_connection(const Statement& row) {
  try {
    return connection_from_row(read_connection_row_columns(row));
  } catch (const std::invalid_argument& e) {
    throw SqliteError(SQLITE_MISMATCH, e.what());
  }
}

// The statement must select kConnectionColumns and take the id as ?1.
Connection query_connection_row(Statement& by_id, const std::string& id) {
  by_id.bind(1, id);
  by_id.step_row();
  return row_to_connection(by_id);
}

// Differs from unseal_connection_config only in the cipher call. Without a cipher both leave the
// configuration as it is, and the guard either throws or lets it pass.
Connection unseal_connection_lenient(const std::shared_ptr<const CredentialCipher>& cipher,
                                     Connection connection) {
  if (cipher) {
    connection.config = cipher->decrypt_config_secrets_lenient(connection.config);
  } else {
    check_plaintext_credentials(connection.config);
  }
  return connection;
}

Connection unseal_connection_config(const std::shared_ptr<const CredentialCipher>& cipher,
                                    Connection connection) {
  if (cipher) {
    connection.config = cipher->decrypt_config_secrets(connection.config);
  } else {
    check_plaintext_credentials(connection.config);
  }
  return connection;
}

std::optional<Connection> repo_get_connection_lenient(Storage& storage,
                                                      const std::shared_ptr<const CredentialCipher>& cipher,
                                                      const std::string& id) {
  // Declared outside the try so the record outlives that block, whose end destroys the statement
  // and then the lock.
  std::optional<Connection> found;
  try {
    Storage::Lock db = storage.lock();
    Statement by_id = db.prepare(fmt::format("SELECT {} FROM connections WHERE id = ?1", kConnectionColumns));
    found = query_connection_row(by_id, id);
  } catch (const SqliteError& e) {
    // A missing row arrives as an exception from query_connection_row; it is turned back into an
    // empty result here, ahead of the general mapping.
    if (e.is_no_rows()) return std::nullopt;
    throw app_error_from_sqlite(e);
  }
  // Unsealing is the slow part; it runs after the lock is released.
  return unseal_connection_lenient(cipher, std::move(*found));
}

}  // namespace quillmere
