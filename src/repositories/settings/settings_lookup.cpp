/*
 * Reads one setting by key and converts stored texts to numbers and switches. Conversion is
 * separate from reading, so a caller first fetches the text and then picks the converter.
 */
#include "repositories/settings/settings_lookup.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <charconv>

#include "repositories/sqlite/sqlite_error.h"

namespace quillmere {

UserSetting read_user_setting_row(const Statement& row) {
  UserSetting setting{row.text(0), row.text(1), {}};
  const std::string updated = row.text(2);
  const auto when = parse_utc_datetime(updated);
  if (!when) {
    throw SqliteError(SQLITE_MISMATCH, fmt::format("Conversion error from type Text at index: 2, invalid "
                                                   "date-time text \"{}\"",
                                                   updated));
  }
  setting.updated_at = *when;
  return setting;
}

std::optional<UserSetting> settings_get_value(Storage& storage, std::string_view key) {
  // Declared before the statement, so the key's text outlives it.
  const std::string owned(key);
  try {
    Storage::Lock db = storage.lock();
    Statement stmt = db.prepare("SELECT key, value, updated_at FROM user_settings WHERE key = ?1");
    stmt.bind(1, owned);
    // The key is the table's primary key, so a single step finds the row or its absence.
    if (!stmt.step()) return std::nullopt;
    return read_user_setting_row(stmt);
  } catch (const SqliteError& e) {
    throw app_error_from_sqlite(e);
  }
}

std::optional<std::uint64_t> setting_as_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // One plus sign is already removed: "+5" gives 5, while "", "+", "++5" and "+-5" give nothing.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow sets ec, and trailing text leaves `end` short, so "10s" and "2.0" are both refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool setting_as_switch(std::string_view text) { return text != "false"; }

}  // namespace quillmere
