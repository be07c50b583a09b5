#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/json/json.h"

namespace quillmere {

// TLS material from the connection's stored SSL settings.
struct ProviderTlsConfig {
  std::optional<std::string> ca_cert;
  std::optional<std::string> client_cert;
  std::optional<std::string> client_key;
  // Set for the modes that encrypt without checking the server (prefer, require).
  bool skip_verification = false;

  bool operator==(const ProviderTlsConfig&) const = default;
};

// A client identity whose key is protected by a password.
struct ProviderTlsClientIdentity {
  std::optional<std::string> client_cert;
  std::string client_key;
  std::string client_key_password;

  bool operator==(const ProviderTlsClientIdentity&) const = default;
};

// The settings a provider connects with. Owned by the provider once given to it; the pool keeps a
// copy per connection to rebuild the provider. A default-built record is the default settings of
// every kind.
struct ProviderConnectionConfig {
  std::optional<ProviderTlsConfig> tls;
  std::optional<ProviderTlsClientIdentity> tls_client_identity;
  // The connection's user name, for the engines whose connection string leaves it out: Redis logs
  // in as it (AUTH user password).
  std::optional<std::string> username;

  // The provider's own client pool.
  std::uint32_t min_connections = 1;
  std::uint32_t max_connections = 10;
  bool validate_on_borrow = false;
  // Waiting for a pooled connection, and for a new server connection.
  std::chrono::seconds acquire_timeout{10};
  std::optional<std::chrono::seconds> max_lifetime = std::chrono::seconds{1800};
  std::optional<std::chrono::seconds> idle_timeout = std::chrono::seconds{600};

  // The connection is stored read-only: the provider refuses writes in its own send path, and
  // also makes the server refuse them where the engine can (PostgreSQL sessions, SQLite's
  // query_only).
  bool read_only = false;
  // The connection's name as the user gave it, for the read-only refusal the provider raises.
  std::string connection_name;

  // How long the core waits on the server. A user's statement that waits for its first byte is
  // not bounded by these: the user ends it with a cancel, and TCP keepalive finds a dead link.
  // The core's own commands (metadata, structure, row pages, key reads, pings, the size and
  // version probes) and a reply that has started and then stalls end after
  // `server_reply_deadline`; the connection is then dropped with CONN_011 naming the timeout and
  // the next command gets a fresh one.
  std::chrono::milliseconds server_reply_deadline{30000};
  // How long a cancel, a disconnect or a delete waits for the engine before it answers with
  // what it knows.
  std::chrono::milliseconds cancel_answer_bound{5000};
  // A bound on the user's own statements: off unless the user sets one.
  std::optional<std::chrono::milliseconds> statement_timeout;

  // What one reply from the server may cost: a single value, and a whole result held in memory.
  // A reply beyond either is refused with an error naming the cap; a hostile server cannot make
  // the process grow without bound.
  std::uint64_t max_value_bytes = 256ull << 20;
  std::uint64_t max_result_bytes = 2ull << 30;

  // Engine-specific options, passed through as given.
  std::map<std::string, Json> options;

  bool operator==(const ProviderConnectionConfig&) const = default;
};

}  // namespace quillmere
