/*
 * Passes every read and write of the settings to the repository functions over a shared Storage
 * and keeps no copy of a value itself. A write calls settings_changed only after the repository
 * call has returned, so one that throws sends no notice. The reset is built from the map write and
 * the listing, and so gets its single timestamp and single notice from there.
 */
#include "services/settings/settings_service.h"

#include "repositories/history/history_insert.h"
#include "repositories/settings/settings_repository.h"
#include "services/database/database_service.h"
#include "services/settings/settings_defaults.h"

namespace quillmere {
namespace {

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

std::vector<UserSetting> SettingsService::list_settings() { return repo_list_settings(*storage_); }

std::optional<UserSetting> SettingsService::get(const std::string& key) {
  return settings_get_value(*storage_, key);
}

UserSetting SettingsService::set(const std::string& key, const std::string& value) {
  const Stamp stamp = stamp_now();
  repo_upsert_setting(*storage_, key, value, stamp.text);
  database_->settings_changed();
  // Built from the arguments and the stamp, without reading the row back.
  return UserSetting{key, value, stamp.instant};
}

void SettingsService::upsert_settings(const std::map<std::string, std::string>& settings) {
  repo_upsert_settings(*storage_, settings, stamp_now().text);
  database_->settings_changed();
}

void SettingsService::remove(const std::string& key) {
  repo_delete_setting(*storage_, key);
  database_->settings_changed();
}

std::vector<UserSetting> SettingsService::reset() {
  std::map<std::string, std::string> defaults;
  for (const auto& [key, value] : kSettingsDefaults) defaults.emplace(key, value);
  upsert_settings(defaults);
  // A separate read after the write, so a change from another thread in between can show up here.
  return list_settings();
}

}  // namespace quillmere
