#include "services/database/connection_db_type_name.h"

#include "providers/database/runtime/cancellable_lock.h"
#include "providers/database/runtime/pool_provider.h"

namespace quillmere {

std::string connection_db_type_name(ConnectionPool& pool, const std::string& connection_id,
                                    const CancelToken* cancelled) {
  ProviderHandle handle = pool_get_provider(pool, connection_id);
  ProviderLock provider = lock_unless_cancelled(*handle, cancelled);
  return std::string(provider->display_name());
}

}  // namespace quillmere
