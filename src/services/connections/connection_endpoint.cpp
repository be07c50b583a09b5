/*
 * Turns a saved connection record into the entry from which the pool builds a provider.
 * prepare_connection_entry prepares the endpoint first, which may open a tunnel, then takes the
 * first TLS configuration that one of the three builders yields, and lays the per-connection
 * fields over it. Records that use IAM or an enabled tunnel also get an EndpointSource, which
 * repeats the endpoint step when the pool rebuilds.
 */
#include "services/connections/connection_endpoint.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "providers/database/factory.h"
#include "providers/database/redis/redis_tls_material.h"
#include "providers/database/runtime/prepared_endpoint.h"
#include "providers/database/runtime/ssh/ssh_connect_abort.h"
#include "providers/database/runtime/ssh/ssh_tunnel.h"
#include "services/connections/connection_wait_limits.h"
#include "support/error/app_error.h"
#include "support/sql/unicode_whitespace.h"
#include "support/text/decimal_integer.h"

namespace quillmere {

namespace {

bool tls_on(const ConnectionConfig& config) { return config.ssl && config.ssl->mode != SslMode::Disable; }

bool postgres_family(DatabaseType type) {
  return type == DatabaseType::Postgresql || type == DatabaseType::Cockroachdb ||
         type == DatabaseType::Redshift;
}

bool uses_iam(const ConnectionConfig& config) { return config.auth && config.auth->type == AuthType::Iam; }

// The pool's endpoint source: a copy of the record, prepared anew on a rebuild (a new token, a new
// tunnel). No one can be asked about a host key there.
class EndpointSource : public TunnelReopener {
 public:
  explicit EndpointSource(Connection connection) : connection_(std::move(connection)) {}
  ReopenedTunnel reopen() override {
    // Registered before the endpoint is prepared and held until it returns, so the abort handle
    // can be found under the connection's id for as long as the SSH connect blocks.
    const SshConnectRegistration ssh_connect(connection_.id, std::make_shared<SshConnectAbort>());
    PreparedEndpoint endpoint = prepare_connection_endpoint(connection_, nullptr, ssh_connect.abort());
    return {std::move(endpoint.url), std::move(endpoint.tunnel)};
  }
  // A tunnelled record without IAM gets this source too, but answers false here.
  bool renew_on_rebuild() const override { return uses_iam(connection_.config); }

 private:
  const Connection connection_;
};

}  // namespace

std::optional<ProviderConnectionConfig> redis_tls_provider_config(const ConnectionConfig& config) {
  std::optional<ProviderTlsConfig> tls = redis_tls_settings(config);
  if (!tls) return std::nullopt;
  ProviderConnectionConfig out = default_provider_connection_config();
  out.tls = std::move(tls);
  return out;
}

std::optional<ProviderConnectionConfig> clickhouse_tls_provider_config(const ConnectionConfig& config) {
  if (config.type != DatabaseType::Clickhouse || !tls_on(config)) return std::nullopt;
  const SslConfig& ssl = *config.ssl;
  // One of the three texts is enough. TLS that is on with none of them set yields nothing, and the
  // entry then keeps the default configuration.
  if (!ssl.ca_cert && !ssl.client_cert && !ssl.client_key) return std::nullopt;
  ProviderConnectionConfig out = default_provider_connection_config();
  // The HTTP client always checks the server: the mode's "skip" has no meaning there.
  out.tls = ProviderTlsConfig{ssl.ca_cert, ssl.client_cert, ssl.client_key, false};
  return out;
}

std::optional<ProviderConnectionConfig> postgres_client_key_provider_config(const ConnectionConfig& config) {
  if (!postgres_family(config.type) || !tls_on(config)) return std::nullopt;
  const SslConfig& ssl = *config.ssl;
  // Past this check the key and its password can be dereferenced. The certificate is not checked
  // and is passed on as it stands, set or not.
  if (!ssl.client_key || !ssl.client_key_password || ssl.client_key_password->empty()) return std::nullopt;
  ProviderConnectionConfig out = default_provider_connection_config();
  out.tls_client_identity =
      ProviderTlsClientIdentity{ssl.client_cert, *ssl.client_key, *ssl.client_key_password};
  return out;
}

PreparedConnectionEntry prepare_connection_entry(const Connection& connection,
                                                 std::shared_ptr<HostKeyPrompter> prompter,
                                                 std::shared_ptr<SshConnectAbort> abort) {
  const ConnectionConfig& config = connection.config;
  // Comes before anything else because it can block and throw: on failure no entry exists yet. The
  // prompter is moved in here, so it serves this first opening alone.
  PreparedEndpoint endpoint = prepare_connection_endpoint(connection, std::move(prompter), std::move(abort));
  StoredConnectionEntry entry;
  entry.connection_string = std::move(endpoint.url);
  // A tunnel block with enabled false and no IAM leaves the reopener null.
  if (uses_iam(config) || (config.ssh_tunnel && config.ssh_tunnel->enabled)) {
    entry.tunnel_reopener = std::make_shared<EndpointSource>(connection);
  }
  auto tls = redis_tls_provider_config(config);
  if (!tls) tls = clickhouse_tls_provider_config(config);
  if (!tls) tls = postgres_client_key_provider_config(config);
  // This assignment replaces the whole configuration, so the read-only flag, name, wait limits and
  // user name must be set after it or they would be lost.
  entry.config = tls ? std::move(*tls) : default_provider_connection_config();
  entry.config.read_only = connection.read_only;
  entry.config.connection_name = connection.name;
  apply_connection_wait_limits(config, entry.config);
  // The Redis URL carries the password alone: the user name goes beside it.
  if (connection.type == DatabaseType::Redis && config.auth) entry.config.username = config.auth->username;
  entry.database_type = connection.type;
  if (connection.type == DatabaseType::Oracle) {
    entry.oracle_client_dir = read_oracle_instant_client_dir(config);
    entry.oracle_client_major = read_oracle_instant_client_major(config);
    entry.oracle_allow_legacy_auth = read_oracle_allow_legacy_auth(config);
  }
  // The URL was moved out of the endpoint earlier, but the tunnel is a separate member and is
  // still intact here. It travels beside the entry, and the caller has to hand both to the pool.
  return {std::move(entry), std::move(endpoint.tunnel)};
}

}  // namespace quillmere
