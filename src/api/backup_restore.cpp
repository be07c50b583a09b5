/*
 * Runs backup and restore jobs and answers queries about their history, the engines' capabilities
 * and a server's databases. Starting a job has two stages: admit takes an Admission on the
 * delivering thread, then start_backup or start_restore moves it into the service from a task,
 * with a callback that emits progress events. Cancelling uses the same staging, while the other
 * commands are plain asynchronous calls.
 */
#include "api/backup_restore.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "domain/events/event_emitter.h"
#include "services/backup_restore/backup_json.h"
#include "services/backup_restore/backup_restore_service.h"
#include "services/backup_restore/tool_json.h"
#include "services/database/database_service.h"
#include "services/services.h"

namespace quillmere::api {
namespace {

using services::Services;

constexpr std::uint32_t kDefaultHistoryLimit = 50;

// Emits each report as one "backup://progress" event through the program's event emitter.
ProgressCallback progress_events(Services& services) {
  // The emitter is copied into the callback, which therefore holds no reference to the services.
  // Without an emitter the reports are dropped and the job still runs.
  return [emitter = services.database->emitter()](const BackupProgress& progress) {
    if (emitter) emitter->emit_json("backup://progress", backup_progress_to_json(progress));
  };
}

Json history_entry_to_json(const BackupHistoryEntry& entry) {
  Json out = Json::object();
  out["id"] = entry.id;
  out["connectionId"] = entry.connection_id;
  out["connectionName"] = entry.connection_name;
  out["databaseType"] = entry.database_type;
  out["operation"] = entry.operation;
  out["filePath"] = entry.file_path;
  // An absent size or error message leaves its key out of the entry.
  if (entry.file_size) out["fileSize"] = *entry.file_size;
  out["durationMs"] = entry.duration_ms;
  out["status"] = entry.status;
  if (entry.error_message) out["errorMessage"] = *entry.error_message;
  out["createdAt"] = entry.created_at;
  return out;
}

using Admission = BackupRestoreService::Admission;

// Jobs are admitted, and cancels raised, in the order the requests arrive: a cancel sent right
// after a start stops that job even before it runs.
Admission admit(Services& services) { return services.backups->admit(); }

Json start_backup(const CommandArgs& args, Services& services, Admission& admission) {
  // Read before the admission is moved: if the config is unreadable, the throw leaves the
  // admission to be destroyed with the task, and no backup is begun.
  auto config = args.required<BackupConfig>("config");
  return backup_result_to_json(
      services.backups->backup(std::move(config), progress_events(services), std::move(admission)));
}

Json start_restore(const CommandArgs& args, Services& services, Admission& admission) {
  auto config = args.required<RestoreConfig>("config");
  // Progress goes out under the same event name as for a backup, so the name alone does not tell a
  // listener which kind of job is reporting.
  return backup_result_to_json(
      services.backups->restore(std::move(config), progress_events(services), std::move(admission)));
}

Json list_history(const CommandArgs& args, Services& services) {
  const auto connection_id = args.optional<std::string>("connectionId");
  // A missing or null limit becomes 50; an explicit 0 is passed on as 0.
  const auto limit = args.optional<std::uint32_t>("limit").value_or(kDefaultHistoryLimit);
  Json out = Json::array();
  for (const BackupHistoryEntry& entry : services.backups->history(connection_id, limit)) {
    out.push_back(history_entry_to_json(entry));
  }
  return out;
}

Json backup_support(const CommandArgs& args, Services& services) {
  const BackupSupport support = services.backups->support(args.required<std::string>("connectionId"));
  Json out = Json::object();
  out["supported"] = support.supported;
  // The reason key is present in both cases, null when the service gives none.
  out["reason"] = support.reason ? Json(*support.reason) : Json(nullptr);
  return out;
}

Json list_capabilities(const CommandArgs&, Services& services) {
  Json out = Json::array();
  for (const auto& [type, capabilities] : services.backups->capabilities()) {
    Json row = Json::object();
    row["databaseType"] = database_type_name(type);
    row["capabilities"] = backup_capabilities_to_json(capabilities);
    out.push_back(std::move(row));
  }
  return out;
}

Json list_databases(const CommandArgs& args, Services& services) {
  return Json(services.backups->list_databases(args.required<std::string>("connectionId")));
}

Json create_database(const CommandArgs& args, Services& services) {
  services.backups->create_database(args.required<std::string>("connectionId"),
                                    args.required<std::string>("databaseName"));
  return Json(nullptr);
}

}  // namespace

void register_backup_restore_commands(CommandTable& table) {
  add_async(table, "backup_support", backup_support);
  add_async(table, "backup_capabilities_list", list_capabilities);
  add_async(table, "cli_databases_list", list_databases);
  add_async(table, "cli_databases_create", create_database);
  add_async_in_arrival_order(table, "backups_start", admit, start_backup);
  add_async_in_arrival_order(table, "restores_start", admit, start_restore);
  add_async(table, "backups_history_list", list_history);
  // The cancel is raised in the arrival stage, and the task that follows only answers null. With
  // start A, cancel, start B, it falls after A's admission and before B's; raised from the task,
  // it could come after B's.
  add_async_in_arrival_order(
      table, "backups_cancel",
      [](Services& services) {
        services.backups->cancel();
        // The arrival stage has to return a value, because add_async_in_arrival_order stores the
        // result and passes it on; the second stage ignores it.
        return true;
      },
      [](const CommandArgs&, Services&, bool) { return Json(nullptr); });
}

}  // namespace quillmere::api
