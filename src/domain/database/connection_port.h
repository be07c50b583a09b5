#pragma once

#include <string>

#include "domain/database/provider_records_fwd.h"

namespace quillmere {

// Connecting a provider to its server.
//
// Contract of every operation here and in the other ports unless an operation says otherwise:
// called from a task pool thread while the caller holds the connection's `ProviderHandle` lock,
// so calls on one provider never overlap; blocks until the server has answered; throws AppError
// on failure (providers map their driver's errors to error kinds and keep the server's text).
// Arguments are borrowed for the duration of the call; results are owned by the caller.
class ConnectionPort {
 public:
  virtual ~ConnectionPort() = default;

  // Connects with the default settings (a default-built ProviderConnectionConfig).
  virtual void connect(const std::string& connection_string) = 0;
  // Connects; the provider keeps `config` and answers it from config(). Must come before anything
  // that talks to the server. Throws the connect failure; the provider stays unconnected.
  virtual void connect_with_config(const std::string& connection_string, ProviderConnectionConfig config) = 0;
  // Ends the server sessions. Called when the pool evicts the connection and at exit; the object
  // is dropped afterwards. Should not throw for an already closed session.
  virtual void disconnect() = 0;
  // Answered from local state, without contacting the server. Never throws.
  virtual bool is_connected() const = 0;
  // Runs a round trip; throws when the server does not answer properly.
  virtual void test_connection() = 0;
  // A liveness round trip for the heartbeat: false (or a throw) means unhealthy.
  virtual bool ping() = 0;
  // The settings the provider was connected with; valid while the provider lives. Never throws.
  virtual const ProviderConnectionConfig& config() const = 0;
};

}  // namespace quillmere
