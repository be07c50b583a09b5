#pragma once

#include <string>

#include "support/sql/transaction_control.h"

namespace quillmere {

class ConnectionPool;

// After a typed BEGIN, COMMIT or ROLLBACK of an editor session has run, moves the connection's
// lease as the session's own transaction commands do: a begin makes the session the holder, an
// end frees the lease when the session held it. The caller still holds the provider lock, so no
// other session's statement slips in between the transaction change and the lease.
void move_lease_after_typed_transaction(ConnectionPool& pool, const std::string& connection_id,
                                        const std::string& session_id, TransactionControl control);

}  // namespace quillmere
