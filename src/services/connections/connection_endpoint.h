#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "domain/connections/connection.h"
#include "domain/database/provider_connection_config.h"
#include "providers/database/oracle/oracle_connection_options.h"
#include "providers/database/runtime/connection_pool.h"

namespace quillmere {

// Redis with TLS on and a CA certificate, client certificate or client key: those texts, skipping
// verification for prefer and require. Otherwise none.
std::optional<ProviderConnectionConfig> redis_tls_provider_config(const ConnectionConfig& config);

// ClickHouse with TLS on and a CA certificate, client certificate or client key: those files, for
// the verified TLS set-up of every request. Otherwise none.
std::optional<ProviderConnectionConfig> clickhouse_tls_provider_config(const ConnectionConfig& config);

// The PostgreSQL family with TLS on, a client key and a non-empty key password: the client
// identity. Otherwise none.
std::optional<ProviderConnectionConfig> postgres_client_key_provider_config(const ConnectionConfig& config);

class HostKeyPrompter;
class SshConnectAbort;

struct PreparedConnectionEntry {
  StoredConnectionEntry entry;
  std::shared_ptr<TunnelGuard> tunnel;  // set for a tunnelled connection
};

// What the pool is handed to build and later rebuild the connection's provider: the driver URL of
// the prepared endpoint (prepare_connection_endpoint: IAM token, SSH tunnel), the TLS settings of
// the builders above (else the defaults), for Oracle the three options, and for IAM or tunnelled
// connections a reopener that prepares the endpoint afresh from a copy of the record, without a
// prompter, on every rebuild (a disconnect or delete of the connection ends the rebuild's SSH
// connect). Blocks while the tunnel opens (and its host key is asked about); `abort` ends its SSH
// connect at once. Throws the endpoint's IAM_001 / SSH_001 and the URL builder's AppError.
PreparedConnectionEntry prepare_connection_entry(const Connection& connection,
                                                 std::shared_ptr<HostKeyPrompter> prompter,
                                                 std::shared_ptr<SshConnectAbort> abort = nullptr);

}  // namespace quillmere
