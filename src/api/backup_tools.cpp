/*
 * Manages the configurations of the backup command-line tools, checks their versions and presence,
 * and downloads them. The handlers pass their arguments to the backup service and convert its
 * answers to JSON. A download reports through events while it runs, and its command is answered
 * with null once download_tools returns; the status command can be asked separately.
 */
#include "api/backup_tools.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "api/command.h"
#include "domain/backup_restore/tool_download_status.h"
#include "domain/events/event_emitter.h"
#include "services/backup_restore/backup_restore_service.h"
#include "services/backup_restore/tool_json.h"
#include "services/database/database_service.h"
#include "services/services.h"

namespace quillmere::api {
namespace {

using services::Services;

Json download_progress_to_json(const DownloadProgress& progress) {
  Json out = Json::object();
  out["phase"] = progress.phase;
  // JSON has no NaN or infinity, so such a percentage is sent as null: 42.5 stays 42.5, while the
  // result of 0.0 / 0.0 becomes null.
  out["percent"] = std::isfinite(progress.percent) ? Json(progress.percent) : Json(nullptr);
  // Byte counts that are not known are left out, so a listener must not expect both keys in each
  // event.
  if (progress.bytes_downloaded) out["bytesDownloaded"] = *progress.bytes_downloaded;
  if (progress.bytes_total) out["bytesTotal"] = *progress.bytes_total;
  out["message"] = progress.message;
  return out;
}

Json list_configs(const CommandArgs&, Services& services) {
  Json out = Json::array();
  for (const CliToolConfig& config : services.backups->cli_configs())
    out.push_back(cli_tool_config_to_json(config));
  return out;
}

Json update_config(const CommandArgs& args, Services& services) {
  services.backups->update_cli_config(args.required<CliToolConfig>("config"));
  return Json(nullptr);
}

Json check_version(const CommandArgs& args, Services& services) {
  return tool_version_check_to_json(services.backups->check_tool_version(
      args.required<std::string>("databaseType"), args.optional<std::string>("serverVersion"),
      args.optional<std::uint32_t>("serverMajor")));
}

Json check_installed(const CommandArgs& args, Services& services) {
  const auto check = services.backups->check_tools_installed(args.required<std::string>("databaseType"),
                                                             args.optional<std::uint32_t>("serverMajor"));
  // No check result is a normal answer, sent as null and not as an error.
  return check ? tool_check_to_json(*check) : Json(nullptr);
}

Json download(const CommandArgs& args, Services& services) {
  const auto kind = args.required<std::string>("databaseType");
  // The key is "major" here, but "serverMajor" in the check and status commands.
  const auto major = args.optional<std::uint32_t>("major");
  const auto emitter = services.database->emitter();
  // The callback refers to the local emitter, so it is valid only until this function returns.
  // Moving the download to the background would require capturing the emitter by value, as
  // progress_events does for the backup jobs.
  services.backups->download_tools(kind, major, [&emitter](const DownloadProgress& progress) {
    if (emitter) emitter->emit_json("backup://download-progress", download_progress_to_json(progress));
  });
  return Json(nullptr);
}

Json download_status(const CommandArgs& args, Services& services) {
  return tool_download_status_to_json(services.backups->download_status(
      args.required<std::string>("databaseType"), args.optional<std::uint32_t>("serverMajor")));
}

}  // namespace

void register_backup_tool_commands(CommandTable& table) {
  add_async(table, "cli_configs_list", list_configs);
  add_async(table, "cli_configs_update", update_config);
  add_async(table, "cli_tools_check_version", check_version);
  add_async(table, "cli_tools_check_installed", check_installed);
  add_async(table, "cli_tools_download", download);
  add_async(table, "cli_tools_download_status", download_status);
}

}  // namespace quillmere::api
