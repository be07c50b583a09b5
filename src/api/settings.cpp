/*
 * Serves the user settings commands on top of the settings service. Answers come in two shapes:
 * the list is one flat object keyed by setting, while get, set and reset give records that also
 * carry the time of the last update. The remaining commands reply null.
 */
#include "api/settings.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "services/services.h"
#include "services/settings/settings_service.h"
#include "support/json/json_writer.h"

namespace quillmere::api {
namespace {

using services::Services;

Json setting_to_value(const UserSetting& setting) {
  Json out = Json::object();
  out["key"] = setting.key;
  out["value"] = setting.value;
  out["updated_at"] = utc_datetime_to_rfc3339_z(setting.updated_at);
  return out;
}

SettingsService& settings(Services& services) { return *services.settings; }

}  // namespace

void register_settings_commands(CommandTable& table) {
  add_async(table, "settings_list", [](const CommandArgs&, Services& s) {
    Json out = Json::object();
    // Each setting becomes a member of the object, so "theme" with the value "dark" gives
    // {"theme": "dark"}. The update time is dropped, and a repeated key would keep its last value.
    for (const UserSetting& setting : settings(s).list_settings()) out[setting.key] = setting.value;
    return out;
  });
  add_async(table, "settings_get", [](const CommandArgs& args, Services& s) {
    const auto setting = settings(s).get(args.required<std::string>("key"));
    return setting ? setting_to_value(*setting) : Json(nullptr);
  });
  add_async(table, "settings_set", [](const CommandArgs& args, Services& s) {
    const auto key = args.required<std::string>("key");
    const auto value = args.required<std::string>("value");
    return setting_to_value(settings(s).set(key, value));
  });
  add_async(table, "settings_set_many", [](const CommandArgs& args, Services& s) {
    // The map holds each key once and is walked in sorted key order, not in the order the caller
    // wrote.
    settings(s).upsert_settings(args.required<std::map<std::string, std::string>>("settings"));
    return Json(nullptr);
  });
  add_async(table, "settings_delete", [](const CommandArgs& args, Services& s) {
    settings(s).remove(args.required<std::string>("key"));
    return Json(nullptr);
  });
  add_async(table, "settings_reset", [](const CommandArgs&, Services& s) {
    // Replies with the records that the service's reset returns, so no separate listing is made
    // here.
    return json_array_of(settings(s).reset(), setting_to_value);
  });
}

}  // namespace quillmere::api
