#pragma once

#include <chrono>
#include <memory>

#include "providers/database/runtime/locked_map.h"
#include "services/connections/active_connections.h"
#include "services/connections/connect_epochs.h"
#include "services/connections/host_key_prompts.h"
#include "services/connections/runtime_passwords.h"

namespace quillmere {

// The connection service's run-time state of the lifecycle, shared by reference with work that
// may outlive one command (a server-version query that ran past its limit).
struct LifecycleState {
  RuntimePasswords runtime_passwords;
  ActiveConnections active_connections;
  // Held by every connect, reconnect and server-version open or close of the connection: concurrent
  // connects of one id run one after another, and the later finds the connection open.
  KeyedLocks connect_locks;
  // Advanced by every disconnect and delete, which win over a connect in flight.
  ConnectEpochs connect_epochs;
  // Connections that the server-version query opened for itself and will close again; a connect
  // by the user takes the connection over (removes it here) under the connect lock.
  LockedMap<bool> borrowed;
  // SSH host-key questions waiting for the user's answer, and how long each waits.
  std::shared_ptr<PendingHostKeyPrompts> pending_host_key_prompts = std::make_shared<PendingHostKeyPrompts>();
  std::chrono::milliseconds host_key_prompt_limit{90000};
};

}  // namespace quillmere
