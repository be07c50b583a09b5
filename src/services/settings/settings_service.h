#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "repositories/settings/settings_lookup.h"

namespace quillmere {

class DatabaseService;
class Storage;

// The user settings: text values by key in user_settings, neither interpreted nor validated here.
// Every successful write tells the database service, whose cached auto-limit preference is read
// again by the next statement. Safe from any thread; each call holds the storage lock for its
// statements. Every failure throws AppError: SYS_004 for a statement, TX_002 / TX_003 for the
// transaction of a map.
class SettingsService {
 public:
  SettingsService(std::shared_ptr<Storage> storage, std::shared_ptr<DatabaseService> database);

  // Every row, ordered by key (byte order).
  std::vector<UserSetting> list_settings();
  std::optional<UserSetting> get(const std::string& key);
  // Writes one row, stamped now even when the value is unchanged; answers the row as stored.
  UserSetting set(const std::string& key, const std::string& value);
  // Writes every entry with one timestamp in one transaction: all of them or none.
  void upsert_settings(const std::map<std::string, std::string>& settings);
  // Removes the row; a missing key is no error.
  void remove(const std::string& key);
  // Writes the built-in defaults (other keys stay as they are) and answers every row by key.
  std::vector<UserSetting> reset();

 private:
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<DatabaseService> database_;
};

}  // namespace quillmere
