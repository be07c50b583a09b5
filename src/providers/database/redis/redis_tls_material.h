#pragma once

#include <optional>

#include "domain/database/provider_connection_config.h"
#include "providers/database/redis/resp/redis_client.h"

namespace quillmere {

struct ConnectionConfig;

// The TLS settings a Redis connection's record stores: with TLS on and a CA certificate, client
// certificate or client key, those paths, skipping verification for prefer and require. Otherwise
// none. The provider and the backup engine both open connections from them.
std::optional<ProviderTlsConfig> redis_tls_settings(const ConnectionConfig& config);

// The PEM files the settings name, read whole: the client identity and, unless verification is
// skipped, the CA. None when neither is named. Throws VALID_007 for a certificate without its key
// (or a key without its certificate), before any file is read, and SYS_001 for an unreadable file.
std::optional<RedisTlsMaterial> read_redis_tls_material(const std::optional<ProviderTlsConfig>& tls);

}  // namespace quillmere
