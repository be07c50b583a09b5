#include "services/settings/settings_service.h"

#include "repositories/history/history_insert.h"
#include "repositories/sqlite/sqlite_error.h"
#include "repositories/sqlite/storage.h"
#include "repositories/sqlite/transaction.h"
#include "services/database/database_service.h"
#include "services/settings/settings_defaults.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

constexpr const char* kUpsert =
    "INSERT INTO user_settings (key, value, updated_at)\n"
    "                 VALUES (?1, ?2, ?3)\n"
    "                 ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = "
    "excluded.updated_at";

void bind_upsert(Statement& stmt, const std::string& key, const std::string& value,
                 const std::string& stamp) {
  stmt.bind(1, key).bind(2, value).bind(3, stamp);
}

// The stored text of `now` and the instant that text reads back as, so that an answer shows exactly
// what was stored.
struct Stamp {
  UtcDateTime instant;
  std::string text;
};

Stamp stamp_now() {
  const UtcDateTime now = utc_now();
  return Stamp{now, history_time_text(now)};
}

}  // namespace

SettingsService::SettingsService(std::shared_ptr<Storage> storage, std::shared_ptr<DatabaseService> database)
    : storage_(std::move(storage)), database_(std::move(database)) {}

std::vector<UserSetting> SettingsService::list_settings() {
  try {
    Storage::Lock db = storage_->lock();
    Statement stmt = db.prepare("SELECT key, value, updated_at FROM user_settings ORDER BY key");
    std::vector<UserSetting> rows;
    while (stmt.step()) rows.push_back(read_user_setting_row(stmt));
    return rows;
  } catch (const SqliteError& e) {
    throw app_error_from_sqlite(e);
  }
}

std::optional<UserSetting> SettingsService::get(const std::string& key) {
  return settings_get_value(*storage_, key);
}

UserSetting SettingsService::set(const std::string& key, const std::string& value) {
  const Stamp stamp = stamp_now();
  try {
    Storage::Lock db = storage_->lock();
    Statement stmt = db.prepare(kUpsert);
    bind_upsert(stmt, key, value, stamp.text);
    stmt.run();
  } catch (const SqliteError& e) {
    throw app_error_from_sqlite(e);
  }
  database_->settings_changed();
  return UserSetting{key, value, stamp.instant};
}

void SettingsService::upsert_settings(const std::map<std::string, std::string>& settings) {
  const Stamp stamp = stamp_now();
  {
    Storage::Lock db = storage_->lock();
    Transaction tx(db, TransactionMode::Immediate);
    try {
      Statement stmt = db.prepare(kUpsert);
      for (const auto& [key, value] : settings) {
        bind_upsert(stmt, key, value, stamp.text);
        stmt.run();
        stmt.reset();
      }
    } catch (const SqliteError& e) {
      throw app_error_from_sqlite(e);
    }
    tx.commit();
  }
  database_->settings_changed();
}

void SettingsService::remove(const std::string& key) {
  try {
    Storage::Lock db = storage_->lock();
    db.prepare("DELETE FROM user_settings WHERE key = ?1").bind(1, key).run();
  } catch (const SqliteError& e) {
    throw app_error_from_sqlite(e);
  }
  database_->settings_changed();
}

std::vector<UserSetting> SettingsService::reset() {
  std::map<std::string, std::string> defaults;
  for (const auto& [key, value] : kSettingsDefaults) defaults.emplace(key, value);
  upsert_settings(defaults);
  return list_settings();
}

}  // namespace quillmere
