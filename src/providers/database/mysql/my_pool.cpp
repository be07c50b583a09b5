/*
 * Gives the shared pool its MySQL parts, opening a connection and reporting a failure, and
 * compiles the pool templates for them.
 */
#include "providers/database/mysql/my_pool.h"

#include "providers/database/mysql/my_client_error.h"
#include "providers/database/mysql/my_connection_internal.h"
#include "providers/database/runtime/client_pool_internal.h"

namespace quillmere {

std::unique_ptr<MyConnection> MyPoolTraits::open(const MyConnectOptions& options,
                                                 std::chrono::steady_clock::time_point deadline) {
  return std::make_unique<MyConnection>(options, deadline);
}

void MyPoolTraits::fail(SqlClientErrorKind kind, const char* text) { throw_my_failure(kind, text); }

// The one place these templates are instantiated; MyConnection must be complete here.
template class ClientPool<MyPoolTraits>;
template class LentClient<MyPoolTraits>;

}  // namespace quillmere
