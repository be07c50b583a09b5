#pragma once

#include <filesystem>
#include <memory>

namespace quillmere {
class AssistantService;
class BackupRestoreService;
class CliToolManager;
class Clock;
class ConnectionPool;
class ConnectionService;
class CredentialCipher;
class DatabaseService;
class DriverService;
class ExportService;
class FeedbackService;
class HistoryService;
class ImportService;
class PromoService;
class PubSubManager;
class QueryService;
struct DownloadConfig;
class QueryTracker;
class SchemaService;
class SecretCipher;
class SessionService;
class SettingsService;
class Storage;
class TableFilterStore;
class TagService;
class UpdatesService;
}  // namespace quillmere

namespace quillmere::services {

// The one container of the core's long-lived services, built once by setup and shared with every
// command handler and background task. Every member is a shared handle to an object that guards
// its own state; the container itself never changes after construction. Members keep the
// container's fixed order; each area adds its service in its place as it lands.
class Services {
 public:
  std::shared_ptr<ConnectionService> connections;   // the connection catalogue
  std::shared_ptr<TagService> tags;                 // the connection tags
  std::shared_ptr<DatabaseService> database;        // the execute path and its helpers
  std::shared_ptr<QueryService> queries;            // saved queries and their folders
  std::shared_ptr<HistoryService> history;          // the query history
  std::shared_ptr<ExportService> exports;           // results, tables and databases to files
  std::shared_ptr<ImportService> imports;           // file imports, one at a time
  std::shared_ptr<SchemaService> schemas;           // the schema cache
  std::shared_ptr<SessionService> sessions;         // the editor sessions
  std::shared_ptr<TableFilterStore> table_filters;  // the table views' filter states
  std::shared_ptr<QueryTracker> query_tracker;
  std::shared_ptr<PubSubManager> pubsub;          // the running Redis subscriptions
  std::shared_ptr<AssistantService> assistant;    // AI providers, conversations, chat turns
  std::shared_ptr<CliToolManager> cli_tools;      // the backup engines' tool locator
  std::shared_ptr<BackupRestoreService> backups;  // backup and restore jobs, one at a time
  std::shared_ptr<DriverService> drivers;         // native driver downloads
  std::shared_ptr<SettingsService> settings;      // the user settings
  // The maker's web service, asked only when the front end asks.
  std::shared_ptr<FeedbackService> feedback;
  std::shared_ptr<UpdatesService> updates;
  std::shared_ptr<PromoService> promo;
  std::shared_ptr<Storage> storage;  // the application database
};

// Builds the container. Opens nothing and performs no input or output, so it cannot fail. The
// ciphers (the same object, or none without a credential key) are held by the services that seal
// secrets; the pool is linked into the query tracker (a set-once link: an earlier one stays) and
// tells the column registry about every connection it drops. The download settings go to the
// services that download; the tool locator keeps its managed tools under `app_data_dir`/tools.

// services that download. The online services talk to the web service address of the build.
Services services_new(std::shared_ptr<Storage> storage,
                      std::shared_ptr<const CredentialCipher> credential_cipher,
                      std::shared_ptr<const SecretCipher> secret_cipher, std::shared_ptr<ConnectionPool> pool,
                      std::shared_ptr<const Clock> clock, const std::filesystem::path& app_data_dir,
                      std::shared_ptr<const DownloadConfig> download_config);

}  // namespace quillmere::services
