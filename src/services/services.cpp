/*
 * Wires the core's services together in dependency order: a service that needs another receives
 * the handle already stored in the container, so moving a line up could hand it a null pointer.
 * The pool is the hub: most of the work on connections is given it directly or through another
 * service, and it gets two callbacks, one to stop a connection's queries and one to report a
 * dropped connection. Those callbacks, and the one that lets sessions open stored connections,
 * hold weak handles, so they extend no service's life. Shared arguments are copied until their
 * last use and moved there.
 */
#include "services/services.h"

#include "build_config.h"
#include "domain/credential_cipher.h"
#include "providers/ai/ai_endpoints.h"
#include "providers/backup_restore/utils/cli_manager.h"
#include "providers/database/provider_registry.h"
#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/pubsub_manager.h"
#include "providers/database/runtime/query_tracker.h"
#include "repositories/sqlite/storage.h"
#include "services/assistant/assistant_service.h"
#include "services/backup_restore/backup_restore_service.h"
#include "services/connections/connection_service.h"
#include "services/database/database_service.h"
#include "services/driver/driver_service.h"
#include "services/export/export_service.h"
#include "services/feedback/feedback_http_client.h"
#include "services/feedback/feedback_service.h"
#include "services/history/history_service.h"
#include "services/import/import_service.h"
#include "services/promo/promo_http_client.h"
#include "services/promo/promo_service.h"
#include "services/queries/query_service.h"
#include "services/schema/schema_service.h"
#include "services/sessions/session_service.h"
#include "services/settings/settings_service.h"
#include "services/table_filters/table_filter_store.h"
#include "services/tags/tag_service.h"
#include "services/updates/updates_http_client.h"
#include "services/updates/updates_service.h"

namespace quillmere::services {

Services services_new(std::shared_ptr<Storage> storage,
                      std::shared_ptr<const CredentialCipher> credential_cipher,
                      std::shared_ptr<const SecretCipher> secret_cipher, std::shared_ptr<ConnectionPool> pool,
                      std::shared_ptr<const Clock> clock, const std::filesystem::path& app_data_dir,
                      std::shared_ptr<const DownloadConfig> download_config) {
  Services services;
  // Kept in a local because the connection service needs it now; the same manager is moved into
  // the container further down, so both work on one set of subscriptions.
  auto pubsub = std::make_shared<PubSubManager>();
  services.connections = std::make_shared<ConnectionService>(storage, credential_cipher, pool, pubsub);
  services.tags = std::make_shared<TagService>(storage);
  auto registry = std::make_shared<ColumnRegistry>();
  // Taken before the move below empties `registry`. The drop callback needs the registry later but
  // must not keep it alive.
  const std::weak_ptr<ColumnRegistry> weak_registry = registry;
  services.database =
      std::make_shared<DatabaseService>(pool, std::move(registry), storage, std::move(credential_cipher));
  services.queries = std::make_shared<QueryService>(storage);
  services.history = std::make_shared<HistoryService>(storage);
  // The schema service takes a ProviderLookup rather than the pool, so the pool is wrapped in one
  // here.
  services.schemas = std::make_shared<SchemaService>(pool_provider_lookup(pool), clock);
  services.query_tracker = std::make_shared<QueryTracker>(clock);
  // The link runs both ways: the tracker is given the pool, and the pool a callback that reaches
  // the tracker. A strong handle in that callback would tie the tracker's life to the pool's.
  services.query_tracker->set_pool(pool);
  pool->set_query_stopper(
      [weak = std::weak_ptr<QueryTracker>(services.query_tracker)](const std::string& connection_id) {
        // With the tracker already destroyed there is nothing to cancel through, and the callback
        // does nothing.
        if (auto held = weak.lock()) cancel_connection_queries(*held, connection_id);
      });
  services.pubsub = std::move(pubsub);
  services.cli_tools = std::make_shared<CliToolManager>(app_data_dir);
  services.backups = std::make_shared<BackupRestoreService>(
      services.connections, services.database, services.cli_tools, storage, download_config, clock);
  services.exports = std::make_shared<ExportService>(services.database, services.query_tracker);
  // A session may be given a catalogue connection that is not open: it is connected as the
  // connect command would.
  services.sessions = std::make_shared<SessionService>(
      pool, services.database, services.query_tracker, clock,
      [connections = std::weak_ptr<ConnectionService>(services.connections)](const std::string& id) {
        // False makes SessionService::set_connection rethrow its own lookup error, so a vanished
        // service looks to the caller like a connection that is not open.
        const auto service = connections.lock();
        if (!service) return false;
        try {
          service->connect(id, std::nullopt);
        } catch (const AppError& error) {
          // Only the unknown id becomes false. Another failure, such as a refused login reported
          // by connect, leaves the callback and reaches the caller in place of the lookup error.
          if (error.is(AppErrorKind::RES_001)) return false;  // no such connection in the catalogue
          throw;
        }
        return true;
      });
  // A provider replaced or removed: the caches keyed by its connection forget it, and the session
  // transactions it held are gone with it.
  pool->set_connection_dropped([weak_registry, sessions = std::weak_ptr<SessionService>(services.sessions)](
                                   const std::string& connection_id) {
    // Each handle is checked by itself, so a registry that is gone does not keep the sessions from
    // hearing of the drop. The callback is set only after the session service exists, since it
    // captures that handle.
    if (auto held = weak_registry.lock()) column_registry_remove_connection(*held, connection_id);
    if (auto held = sessions.lock()) held->connection_dropped(connection_id);
  });
  // Built after the sessions because it is handed their service; at an earlier place it would
  // receive a null handle.
  services.imports =
      std::make_shared<ImportService>(pool, services.database, services.sessions, services.query_tracker);
  services.table_filters = std::make_shared<TableFilterStore>(storage);
  services.assistant = std::make_shared<AssistantService>(
      storage, std::move(secret_cipher), default_ai_endpoints(), clock, thread_sleeper(), services.schemas,
      services.database, services.query_tracker);
  // The last use of the download settings, the pool and the clock, which are moved from here on. A
  // new service that needs one of them goes above this line, or this call must copy instead.
  services.drivers = std::make_shared<DriverService>(std::move(download_config), std::move(pool),
                                                     std::move(clock), builtin_provider_registry());
  services.settings = std::make_shared<SettingsService>(storage, services.database);
  services.feedback =
      std::make_shared<FeedbackService>(std::make_shared<FeedbackHttpClient>(build_config::kWebServiceUrl));
  services.updates =
      std::make_shared<UpdatesService>(std::make_shared<UpdatesHttpClient>(build_config::kWebServiceUrl));
  services.promo = std::make_shared<PromoService>(
      std::make_shared<PromoHttpClient>(build_config::kWebServiceUrl, build_config::kSiteHost));
  // Moved last: the services above copy `storage`, and a copy made after this line would be null.
  services.storage = std::move(storage);
  return services;
}

}  // namespace quillmere::services
