#pragma once

#include <map>
#include <string>
#include <vector>

#include "repositories/settings/settings_lookup.h"

namespace quillmere {

// The writes and the full read of user_settings (one key's read is settings_get_value). Every
// operation takes the Storage lock itself and throws AppError: SYS_004 for a statement, TX_002 /
// TX_003 for the transaction of a map. `stamp` is the stored updated_at text.

// Every row, ordered by key (byte order).
std::vector<UserSetting> repo_list_settings(Storage& storage);
// Inserts the row or replaces its value and time.
void repo_upsert_setting(Storage& storage, const std::string& key, const std::string& value,
                         const std::string& stamp);
// Every entry in one transaction: all of them or none.
void repo_upsert_settings(Storage& storage, const std::map<std::string, std::string>& settings,
                          const std::string& stamp);
// A missing key is no error.
void repo_delete_setting(Storage& storage, const std::string& key);

}  // namespace quillmere
