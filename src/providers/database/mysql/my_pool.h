/*
 * Names the shared client pool and its lent connection for MySQL, with the traits the pool calls
 * to open connections and raise errors.
 */
#pragma once

#include <chrono>
#include <memory>

#include "providers/database/mysql/my_connect_options.h"
#include "providers/database/runtime/client_pool.h"
#include "providers/database/runtime/sql_client_error.h"

namespace quillmere {

class MyConnection;

// The MySQL client in the shared client pool (Connector/C has none).
struct MyPoolTraits {
  using Connection = MyConnection;
  using Options = MyConnectOptions;
  // Throws MyClientFailure.
  static std::unique_ptr<MyConnection> open(const MyConnectOptions& options,
                                            std::chrono::steady_clock::time_point deadline);
  // Must leave by throwing: returning from a noreturn function is undefined.
  [[noreturn]] static void fail(SqlClientErrorKind kind, const char* text);
};

using MyPool = ClientPool<MyPoolTraits>;
using MyPooledConnection = LentClient<MyPoolTraits>;

// Keeps including files from instantiating the pool themselves, so a forward declaration of
// MyConnection is enough here.
extern template class ClientPool<MyPoolTraits>;
extern template class LentClient<MyPoolTraits>;

}  // namespace quillmere
