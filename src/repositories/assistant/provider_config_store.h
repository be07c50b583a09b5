#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/ai/ai_provider_config.h"
#include "repositories/sqlite/storage.h"

namespace quillmere {

// The AI provider configurations (table ai_provider_configs), on a connection the caller has
// locked (so that one transaction can span several). SQLite failures throw SqliteError; a stored kind that is
// not one throws AppError RES_007 "Unknown provider type: {}".
std::optional<AiProviderConfig> provider_config_by_id(const Storage::Lock& db, const std::string& id);
// The first row of the kind.
std::optional<AiProviderConfig> provider_config_by_type(const Storage::Lock& db, AiProviderType kind);
// Oldest first.
std::vector<AiProviderConfig> provider_configs_all(const Storage::Lock& db);
void provider_config_insert(const Storage::Lock& db, const AiProviderConfig& config);
// Every column but id and created_at.
void provider_config_update(const Storage::Lock& db, const AiProviderConfig& config);
// Sets only is_connected and updated_at, and only while the row still holds `sealed_key` when
// one is given (a save that brought another key in the meantime keeps its state).
void provider_config_mark_connected(const Storage::Lock& db, const std::string& id, UtcDateTime now,
                                    const std::optional<std::string>& sealed_key);
void provider_config_delete(const Storage::Lock& db, const std::string& id);

}  // namespace quillmere
