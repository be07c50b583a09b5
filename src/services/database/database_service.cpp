/*
 * Ties the connection pool to storage: on construction it gives the pool a lookup that reads a
 * connection's name and read-only flag from its stored row.
 */
#include "services/database/database_service.h"

#include "domain/credential_cipher.h"
#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/connection_pool.h"
#include "repositories/connections/connection_lifecycle_repository.h"
#include "repositories/sqlite/storage.h"

namespace quillmere {

DatabaseService::DatabaseService(std::shared_ptr<ConnectionPool> pool,
                                 std::shared_ptr<ColumnRegistry> registry, std::shared_ptr<Storage> storage,
                                 std::shared_ptr<const CredentialCipher> cipher)
    : pool_(std::move(pool)),
      registry_(std::move(registry)),
      storage_(std::move(storage)),
      cipher_(std::move(cipher)) {
  // The call goes through pool_ because the parameter pool has been moved from. The lambda holds
  // storage weakly, so the pool does not keep it alive; once storage is gone, the lookup answers
  // nothing, just as for an unknown id.
  pool_->set_access_lookup(
      [storage = std::weak_ptr<Storage>(storage_)](const std::string& id) -> std::optional<ConnectionFacts> {
        const std::shared_ptr<Storage> held = storage.lock();
        if (!held) return std::nullopt;
        const std::optional<StoredAccess> row = repo_get_connection_access(*held, id);
        if (!row) return std::nullopt;
        return ConnectionFacts{row->name, row->read_only};
      });
}

std::shared_ptr<const EventEmitter> DatabaseService::emitter() const { return pool_->emitter(); }

}  // namespace quillmere
