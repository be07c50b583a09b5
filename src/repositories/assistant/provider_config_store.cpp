/*
 * Stores AI provider configurations, keeping the header map and the model list as JSON text in one
 * column each. Every read uses the same column list and read_row, while insert and update share
 * one binder for their first nine parameters and add their times afterwards. Damaged JSON is
 * tolerated on reading, but an unknown provider type is not. SqliteError passes through
 * untranslated, and transactions are left to the caller.
 */
#include "repositories/assistant/provider_config_store.h"

#include <nlohmann/json.hpp>

#include "repositories/connections/catalogue_columns.h"
#include "repositories/history/history_insert.h"

namespace quillmere {
namespace {

// read_row takes these columns by position, id at 0 through updated_at at 10, so a column added in
// the middle shifts every later index there.
#define QM_AI_CONFIG_COLUMNS                                                                           \
  "SELECT id, provider_type, display_name, api_key, base_url, default_model, custom_headers, models, " \
  "is_connected, "                                                                                     \
  "created_at, updated_at FROM ai_provider_configs"

// Gives an empty container for text that is not JSON and for JSON of the wrong shape, so a damaged
// column does not keep the configuration from loading. It is all or nothing: ["a", 1] read as a
// list of strings yields an empty list, not just "a".
template <class T>
T parsed_or_empty(const std::string& text) {
  // The false turns parse exceptions off: malformed text comes back as a discarded value, tested
  // below. Only the conversion in get can still throw.
  const Json value = Json::parse(text, nullptr, false);
  T out;
  if (value.is_discarded()) return out;
  try {
    out = value.get<T>();
  } catch (const Json::exception&) {
    return T{};
  }
  return out;
}

AiProviderConfig read_row(const Statement& row) {
  AiProviderConfig config;
  config.id = row.text(0);
  config.provider_type = ai_provider_type_from_str(row.text(1));
  config.display_name = row.text(2);
  config.api_key = row.text(3);
  config.base_url = row.text(4);
  config.default_model = row.text(5);
  config.custom_headers = parsed_or_empty<std::map<std::string, std::string>>(row.text(6));
  config.models = parsed_or_empty<std::vector<std::string>>(row.text(7));
  // Any nonzero number reads as connected, though bind_config_columns writes just 0 or 1.
  config.is_connected = row.int64(8) != 0;
  config.created_at = read_datetime_column(row, 9);
  config.updated_at = read_datetime_column(row, 10);
  return config;
}

// The first row whose `column` (one of ours, never outside text) holds `value`.
std::optional<AiProviderConfig> first_row_where(const Storage::Lock& db, const char* column,
                                                std::string_view value) {
  // SQL cannot bind a column name, so it is joined into the text while the value goes through ?1.
  // The query has no ORDER BY, so if several rows match, SQLite decides which comes first.
  Statement stmt = db.prepare(std::string(QM_AI_CONFIG_COLUMNS " WHERE ") + column + " = ?1");
  stmt.bind(1, value);
  if (!stmt.step()) return std::nullopt;
  return read_row(stmt);
}

std::string headers_text(const std::map<std::string, std::string>& headers) {
  // Starting from an object makes an empty map "{}"; a default Json value would be written as
  // "null".
  Json object = Json::object();
  for (const auto& [name, value] : headers) object[name] = value;
  // Compact output with non-ASCII text kept as it is. The replace handler substitutes U+FFFD for
  // invalid UTF-8, where the default handler would throw and stop the save.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string models_text(const std::vector<std::string>& models) {
  return Json(models).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Binds ?1 (id) to ?9 (is_connected) in the column order both the insert and the update use.
void bind_config_columns(Statement& stmt, const AiProviderConfig& config) {
  stmt.bind(1, config.id)
      .bind(2, ai_provider_type_as_str(config.provider_type))
      .bind(3, config.display_name)
      .bind(4, config.api_key)
      .bind(5, config.base_url)
      .bind(6, config.default_model)
      .bind(7, headers_text(config.custom_headers))
      .bind(8, models_text(config.models))
      .bind(9, std::int64_t{config.is_connected ? 1 : 0});
}

}  // namespace

std::optional<AiProviderConfig> provider_config_by_id(const Storage::Lock& db, const std::string& id) {
  return first_row_where(db, "id", id);
}

// Searches with the same text that bind_config_columns stores, so the match is exact.
std::optional<AiProviderConfig> provider_config_by_type(const Storage::Lock& db, AiProviderType kind) {
  return first_row_where(db, "provider_type", ai_provider_type_as_str(kind));
}

// Rows are converted while stepping, so an unknown provider type in one of them abandons the whole
// list.
std::vector<AiProviderConfig> provider_configs_all(const Storage::Lock& db) {
  Statement stmt = db.prepare(QM_AI_CONFIG_COLUMNS " ORDER BY created_at ASC");
  std::vector<AiProviderConfig> out;
  while (stmt.step()) out.push_back(read_row(stmt));
  return out;
}

void provider_config_insert(const Storage::Lock& db, const AiProviderConfig& config) {
  Statement stmt = db.prepare(
      "INSERT INTO ai_provider_configs (id, provider_type, display_name, api_key, base_url, default_model, "
      "custom_headers, models, is_connected, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  bind_config_columns(stmt, config);
  stmt.bind(10, history_time_text(config.created_at)).bind(11, history_time_text(config.updated_at));
  stmt.run();
}

// An id that matches no row changes nothing and raises no error.
void provider_config_update(const Storage::Lock& db, const AiProviderConfig& config) {
  Statement stmt = db.prepare(
      "UPDATE ai_provider_configs SET provider_type = ?2, display_name = ?3, api_key = ?4, base_url = ?5, "
      "default_model = ?6, custom_headers = ?7, models = ?8, is_connected = ?9, updated_at = ?10 WHERE id = "
      "?1");
  bind_config_columns(stmt, config);
  stmt.bind(10, history_time_text(config.updated_at));
  stmt.run();
}

// The key test sits in the WHERE clause, so comparing and writing are one statement with no gap
// between them. It compares with the stored column text, so the caller passes the key in its
// stored form. Without a key, ?3 is NULL and the id alone decides. A mismatch updates no row and
// is not reported.
void provider_config_mark_connected(const Storage::Lock& db, const std::string& id, UtcDateTime now,
                                    const std::optional<std::string>& sealed_key) {
  Statement stmt = db.prepare(
      "UPDATE ai_provider_configs SET is_connected = 1, updated_at = ?2 WHERE id = ?1 AND (?3 IS NULL OR "
      "api_key = ?3)");
  stmt.bind(1, id).bind(2, history_time_text(now)).bind_optional(3, sealed_key);
  stmt.run();
}

// Deleting an unknown id is a silent success.
void provider_config_delete(const Storage::Lock& db, const std::string& id) {
  Statement stmt = db.prepare("DELETE FROM ai_provider_configs WHERE id = ?1");
  stmt.bind(1, id);
  stmt.run();
}

}  // namespace quillmere
