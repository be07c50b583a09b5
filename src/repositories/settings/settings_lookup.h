#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "repositories/sqlite/storage.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

// One row of user_settings.
struct UserSetting {
  std::string key;
  std::string value;
  UtcDateTime updated_at{};

  bool operator==(const UserSetting&) const = default;
};

// The current row of "SELECT key, value, updated_at ..." as a UserSetting; an updated_at in neither
// stored form is a conversion failure. Throws SqliteError.
UserSetting read_user_setting_row(const Statement& row);

// The stored setting of `key` (matched byte for byte), untouched; nothing when the key was never
// stored. Throws AppError SYS_004.
std::optional<UserSetting> settings_get_value(Storage& storage, std::string_view key);

// How callers convert a stored text; nothing (or the fallback) for a text that does not convert,
// so a malformed setting behaves as its default. Whole numbers: unsigned decimal digits with an
// optional leading "+".
std::optional<std::uint64_t> setting_as_unsigned(std::string_view text);
// A switch is off only when its text is exactly "false".
bool setting_as_switch(std::string_view text);

}  // namespace quillmere
