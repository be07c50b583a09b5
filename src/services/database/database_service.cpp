#include "services/database/database_service.h"

#include "domain/credential_cipher.h"
#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/connection_pool.h"
#include "repositories/sqlite/storage.h"

namespace quillmere {

DatabaseService::DatabaseService(std::shared_ptr<ConnectionPool> pool,
                                 std::shared_ptr<ColumnRegistry> registry, std::shared_ptr<Storage> storage,
                                 std::shared_ptr<const CredentialCipher> cipher)
    : pool_(std::move(pool)),
      registry_(std::move(registry)),
      storage_(std::move(storage)),
      cipher_(std::move(cipher)) {}

std::shared_ptr<const EventEmitter> DatabaseService::emitter() const { return pool_->emitter(); }

}  // namespace quillmere
