#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>

#include "providers/database/mssql/mssql_pool_internal.h"
#include "support/error/app_error.h"

namespace quillmere {

class MssqlRequest;
struct MssqlTransactionSlot;

// One converted call on a connection: sends it and reads its response, keeping what it needs
// in its own captures. Throws the TDS client's error.
using MssqlCall = std::function<boost::asio::awaitable<void>(MssqlConnection& conn)>;

// How a failed call is reported: `kind` with `prefix` and the client's text (CONN_011 when the
// connection was lost).
struct MssqlFailureText {
  AppErrorKind kind;
  const char* prefix;
};

// Runs `call` on a pooled connection inside `request`'s lifecycle: the connection is taken,
// the single autocommit statement flag set (`single_statement` and no transaction held on
// `slot` or on the server), the call sent unless the request was cancelled first, and a cancel
// seen while it runs stops it and hands the connection to the attention. Every way out, a
// dropped coroutine included, releases the request. Throws the failure's AppError, or the
// QUERY_002 error of a cancel.
boost::asio::awaitable<void> mssql_run_tracked(std::shared_ptr<MssqlPool> pool,
                                               std::shared_ptr<MssqlRequest> request,
                                               MssqlTransactionSlot& slot, bool single_statement,
                                               MssqlCall call, MssqlFailureText failure);

// The same call outside any lifecycle, on `held` (the transaction's connection) or a pooled one.
boost::asio::awaitable<void> mssql_run_untracked(std::shared_ptr<MssqlPool> pool, MssqlPooledConnection* held,
                                                 MssqlCall call, MssqlFailureText failure);

// `call` inside a transaction (a savepoint inside one already open) that is rolled back after
// it, whatever its outcome: the form of every statement on a read-only connection.
MssqlCall mssql_rolled_back_call(MssqlCall call);

// sp_executesql with the values, read to its end; `affected` gets the total row count.
MssqlCall mssql_execute_call(const std::string& query, std::vector<morvath::TdsValue> params,
                             std::uint64_t& affected);

}  // namespace quillmere
