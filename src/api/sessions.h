#pragma once

#include "api/command_table.h"

namespace quillmere::api {

// The editor session commands: sessions_create, _get, _list, _get_connection, _is_in_transaction,
// _set_connection, _execute_query, _execute_query_transactional, _begin_transaction,
// _commit_transaction, _rollback_transaction and _close.
void register_session_commands(CommandTable& table);

}  // namespace quillmere::api
