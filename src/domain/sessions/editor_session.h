#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/database/query_id.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

// Only Active means a transaction is open; the others say how the last one ended, if ever.
enum class TransactionState : std::uint8_t { Idle = 0, Active = 1, Committed = 2, RolledBack = 3 };

// "idle", "active", "committed" or "rolledback".
std::string_view transaction_state_name(TransactionState state);

// The in-memory record of one editor tab's working context.
struct EditorSession {
  std::string session_id;
  std::optional<std::string> connection_id;
  UtcDateTime created_at;
  UtcDateTime last_activity;
  TransactionState transaction_state = TransactionState::Idle;
  // The query ids of the session's statements in progress: a close stops each of them, even one
  // not registered with the tracker yet, and the idle cleanup leaves a busy session alone.
  std::vector<QueryId> running_queries;
  // The transaction went with the server connection that held it (a disconnect, a delete, a lost
  // link): the next statement is refused once, saying so, rather than run outside it.
  bool transaction_lost = false;
};

}  // namespace quillmere
