#include <mutex>

#include "repositories/settings/settings_lookup.h"
#include "services/database/database_service.h"
#include "support/error/app_error.h"

namespace quillmere {

AutoLimitPreference DatabaseService::auto_limit_preference() {
  const std::uint64_t generation = settings_generation_.load();
  {
    std::shared_lock lock(preference_mutex_);
    if (cached_preference_ && cached_preference_->generation == generation)
      return cached_preference_->preference;
  }
  AutoLimitPreference preference;
  try {
    if (auto enabled = settings_get_value(*storage_, "auto_limit.enabled")) {
      preference.enabled = setting_as_switch(enabled->value);
    }
    if (auto limit = settings_get_value(*storage_, "auto_limit.limit")) {
      preference.limit = setting_as_unsigned(limit->value).value_or(500);
    }
  } catch (const AppError&) {
    // The application database failed: this statement runs with the defaults, nothing cached.
    return AutoLimitPreference{};
  }
  std::unique_lock lock(preference_mutex_);
  // A settings write during the reads leaves the cache as it was.
  if (settings_generation_.load() == generation)
    cached_preference_ = CachedPreference{generation, preference};
  return preference;
}

void DatabaseService::settings_changed() { settings_generation_.fetch_add(1); }

}  // namespace quillmere
