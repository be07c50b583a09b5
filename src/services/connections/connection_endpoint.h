#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/connections/connection.h"
#include "domain/database/provider_connection_config.h"
#include "providers/database/utils/connection_pool.h"

namespace quillmere {

// Redis with TLS on and a CA certificate, client certificate or client key: those texts, skipping
// verification for prefer and require. Otherwise none.
std::optional<ProviderConnectionConfig> redis_tls_provider_config(const ConnectionConfig& config);

// The PostgreSQL family with TLS on, a client key and a non-empty key password: the client
// identity. Otherwise none.
std::optional<ProviderConnectionConfig> postgres_client_key_provider_config(const ConnectionConfig& config);

// The Oracle provider options of the configuration's options map; any other value gives the default.
bool read_oracle_allow_legacy_auth(const ConnectionConfig& config);              // default false
std::uint32_t read_oracle_instant_client_major(const ConnectionConfig& config);  // 19, 11 or 23 (default)
std::optional<std::string> read_oracle_instant_client_dir(const ConnectionConfig& config);

// What the pool is handed to build and later rebuild the connection's provider: the driver URL of
// the record (its password already the one to use), the TLS settings of the builders above (else
// the defaults) and, for Oracle, the three options.
//
// Connections behind an SSH tunnel and those authenticating with IAM tokens are refused (SSH_001,
// IAM_001): this build opens no tunnels and computes no tokens, and connecting such a record
// straight to its host would bypass what the user configured. Throws the URL builder's AppError.
StoredConnectionEntry prepare_connection_entry(const Connection& connection);

}  // namespace quillmere
