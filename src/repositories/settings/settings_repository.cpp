/*
 * Lists, writes and deletes rows of user_settings, with statement errors translated by
 * with_sqlite_errors. The single and the batch write share one upsert text, so both treat an
 * existing key alike.
 */
#include "repositories/settings/settings_repository.h"

#include "repositories/connections/catalogue_columns.h"
#include "repositories/sqlite/transaction.h"

namespace quillmere {
namespace {

// "excluded" is the row the INSERT tried to add, so a conflict updates the existing row in place.
constexpr const char* kUpsert =
    "INSERT INTO user_settings (key, value, updated_at)\n"
    "                 VALUES (?1, ?2, ?3)\n"
    "                 ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = "
    "excluded.updated_at";

}  // namespace

std::vector<UserSetting> repo_list_settings(Storage& storage) {
  Storage::Lock db = storage.lock();
  return with_sqlite_errors([&] {
    Statement stmt = db.prepare("SELECT key, value, updated_at FROM user_settings ORDER BY key");
    std::vector<UserSetting> rows;
    while (stmt.step()) rows.push_back(read_user_setting_row(stmt));
    return rows;
  });
}

void repo_upsert_setting(Storage& storage, const std::string& key, const std::string& value,
                         const std::string& stamp) {
  Storage::Lock db = storage.lock();
  with_sqlite_errors([&] { db.prepare(kUpsert).bind(1, key).bind(2, value).bind(3, stamp).run(); });
}

void repo_upsert_settings(Storage& storage, const std::map<std::string, std::string>& settings,
                          const std::string& stamp) {
  Storage::Lock db = storage.lock();
  // Immediate mode asks for the write lock before the first row. Declared after the lock, the
  // transaction is destroyed while the lock is still held.
  Transaction tx(db, TransactionMode::Immediate);
  with_sqlite_errors([&] {
    Statement stmt = db.prepare(kUpsert);
    for (const auto& [key, value] : settings) {
      stmt.bind(1, key).bind(2, value).bind(3, stamp);
      stmt.run();
      // SQLite refuses new bindings on a stepped statement until it is reset.
      stmt.reset();
    }
  });
  // Reached only when every entry was written, since an exception above skips it.
  tx.commit();
}

void repo_delete_setting(Storage& storage, const std::string& key) {
  Storage::Lock db = storage.lock();
  with_sqlite_errors([&] { db.prepare("DELETE FROM user_settings WHERE key = ?1").bind(1, key).run(); });
}

}  // namespace quillmere
