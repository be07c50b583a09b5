// Storage::migrate_credentials: the one-time sealing of secrets stored before sealing existed.
#include <fmt/format.h>

#include <utility>
#include <vector>

#include "domain/connections/connection_config_json.h"
#include "domain/credential_cipher.h"
#include "repositories/sqlite/sqlite_error.h"
#include "repositories/sqlite/storage.h"
#include "repositories/sqlite/transaction.h"
#include "support/error/app_error.h"
#include "support/json/text_reader.h"

namespace quillmere {
namespace {

// Only the exact text "true" counts as done. A missing row, a NULL or any other value means the
// migration runs.
bool already_migrated(const Storage::Lock& db) {
  try {
    Statement stmt = db.prepare("SELECT value FROM encryption_meta WHERE key = 'credentials_migrated'");
    return stmt.step() && !stmt.is_null(0) && stmt.text(0) == "true";
  } catch (const SqliteError&) {
    return false;  // unreadable counts as not done yet
  }
}

// All rows are copied out before the caller updates any. Changing a table while a SELECT on it is
// still being stepped leaves it open in SQLite whether changed rows show up again.
std::vector<std::pair<std::string, std::string>> stored_configs(const Storage::Lock& db) {
  std::vector<std::pair<std::string, std::string>> rows;
  Statement stmt = db.prepare("SELECT id, config FROM connections");
  while (stmt.step()) rows.emplace_back(stmt.text(0), stmt.text(1));
  return rows;
}

// The id serves only the error message, so that a configuration that cannot be parsed can be
// traced to its connection.
std::string sealed_config(const CredentialCipher& cipher, const std::string& id, const std::string& text) {
  ConnectionConfig config;
  try {
    config = read_json_text<ConnectionConfig>(text);
  } catch (const JsonReadError& e) {
    throw app_error_with_message(AppErrorKind::ENC_006,
                                 fmt::format("Failed to parse config for connection {}: {}", id, e.what()));
  }
  const ConnectionConfig sealed = cipher.encrypt_config_secrets(config);
  try {
    return connection_config_to_json(sealed);
  } catch (const std::exception& e) {
    throw json_error_to_app_error(e);
  }
}

// OR REPLACE deletes an existing row with the same key and inserts a new one, so created_at is
// renewed along with updated_at.
void put_meta(const Storage::Lock& db, std::string_view key, std::string_view value) {
  Statement stmt = db.prepare(
      "INSERT OR REPLACE INTO encryption_meta (key, value, created_at, updated_at) "
      "VALUES (?1, ?2, datetime('now'), datetime('now'))");
  stmt.bind(1, key).bind(2, value).run();
}

}  // namespace

void Storage::migrate_credentials(const CredentialCipher& cipher) {
  Lock db = lock();
  Transaction tx(db, TransactionMode::Immediate);
  // Checked inside the transaction, so a second run that had to wait for the first sees its mark
  // and does not seal the secrets again.
  if (already_migrated(db)) {
    tx.commit();
    return;
  }
  // Only SqliteError is translated; an AppError from sealed_config passes through as it is. Either
  // way the commit is not reached, so one unreadable configuration keeps every row from being
  // sealed.
  try {
    for (const auto& [id, text] : stored_configs(db)) {
      const std::string sealed = sealed_config(cipher, id, text);
      Statement update = db.prepare("UPDATE connections SET config = ?2 WHERE id = ?1");
      update.bind(1, id).bind(2, sealed).run();
    }
    const std::string token = cipher.create_verification_token();
    put_meta(db, "verification_token", token);
    // Written in the same transaction as the sealed configurations, so the mark cannot be stored
    // without them.
    put_meta(db, "credentials_migrated", "true");
  } catch (const SqliteError& e) {
    throw app_error_from_sqlite(e);
  }
  tx.commit();
}

}  // namespace quillmere
