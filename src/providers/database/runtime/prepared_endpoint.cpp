/*
 * Turns a stored connection into the URL a driver opens, together with the SSH tunnel behind it if
 * there is one. A working copy of the configuration is changed step by step: an IAM token becomes
 * its password, then the tunnel is opened and the copy's host and port give way to the tunnel's
 * local end, and the URL is built last. The order matters: the token is computed for the
 * database's own host and port, which the tunnel step overwrites.
 */
#include "providers/database/runtime/prepared_endpoint.h"

#include "domain/connections/connection.h"
#include "providers/database/runtime/iam/rds_iam_token.h"
#include "providers/database/runtime/ssh/mongodb_tunnel_uri.h"
#include "providers/database/runtime/ssh/ssh_tunnel.h"
#include "providers/database/runtime/url_builder.h"
#include "support/error/app_error.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {

namespace {

[[noreturn]] void fail(AppErrorKind kind, std::string message) { throw AppError(kind, std::move(message)); }

std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(trim_unicode_whitespace(*text)) : std::string();
}

// The token replaces the password of the working copy.
void apply_iam_token(ConnectionConfig& config) {
  // Dereferenced without a check: the caller has already seen that auth is present and of type
  // Iam.
  const AuthConfig& auth = *config.auth;
  const std::string region = trimmed(auth.region);
  if (region.empty()) fail(AppErrorKind::IAM_001, "AWS region is required for IAM authentication");
  validate_iam_region(region);
  const std::string user = trimmed(auth.username);
  if (user.empty()) fail(AppErrorKind::IAM_001, "a database username is required for IAM authentication");
  if (!config.host) fail(AppErrorKind::IAM_001, "a database host is required for IAM authentication");
  if (!config.port) fail(AppErrorKind::IAM_001, "a database port is required for IAM authentication");
  IamCredentialSource source;
  // A profile that is not blank wins, and the explicit keys are then left out of the source even
  // if they are set.
  if (const std::string profile = trimmed(auth.profile); !profile.empty()) {
    source.profile = profile;
  } else {
    source.access_key_id = auth.access_key_id;
    source.secret_access_key = auth.secret_access_key;
    source.session_token = auth.session_token;
  }
  config.auth->password = generate_rds_iam_token(*config.host, *config.port, user, region, source);
  force_tls_for_iam(config);
}

bool mongodb_string(const ConnectionConfig& config) {
  return config.type == DatabaseType::Mongodb && config.connection_string;
}

}  // namespace

std::chrono::milliseconds ssh_connect_timeout(const std::optional<std::uint32_t>& connection_timeout) {
  if (!connection_timeout || *connection_timeout == 0) return std::chrono::seconds(10);
  // The seconds widen to milliseconds on return: 30 gives 30000 ms.
  return std::chrono::seconds(*connection_timeout);
}

PreparedEndpoint prepare_connection_endpoint(const Connection& connection,
                                             std::shared_ptr<HostKeyPrompter> prompter,
                                             std::shared_ptr<SshConnectAbort> abort) {
  ConnectionConfig config = connection.config;
  if (config.auth && config.auth->type == AuthType::Iam) apply_iam_token(config);
  if (!config.ssh_tunnel || !config.ssh_tunnel->enabled) return {build_connection_url(config), nullptr};

  std::optional<MongoUriParts> mongo;
  std::string target_host;
  std::uint16_t target_port = 0;
  if (mongodb_string(config)) {
    // The parts are kept past this block, since the same string is rewritten once the tunnel's
    // local port is known.
    mongo = split_mongodb_uri(*config.connection_string);
    const MongoTunnelTarget target = mongodb_tunnel_target(*mongo);
    target_host = target.host;
    target_port = target.port;
  } else {
    if (!config.host || !config.port) {
      fail(AppErrorKind::SSH_001,
           "SSH tunnel requires a database host:port (or a mongodb:// connection string)");
    }
    target_host = *config.host;
    target_port = *config.port;
  }

  PreparedEndpoint endpoint;
  const SshConnectLimits limits{ssh_connect_timeout(config.connection_timeout), std::move(abort)};
  // The tunnel has to be open before the URL is built, because the URL carries the port the handle
  // reports.
  endpoint.tunnel =
      open_ssh_tunnel(*config.ssh_tunnel, target_host, target_port, std::move(prompter), limits);
  if (mongo) {
    endpoint.url = rewrite_mongodb_uri(*mongo, endpoint.tunnel->local_host(), endpoint.tunnel->local_port());
    return endpoint;
  }
  config.host = endpoint.tunnel->local_host();
  config.port = endpoint.tunnel->local_port();
  if (config.connection_string) wipe_text(*config.connection_string);  // it may hold the password
  // With the string gone, the URL can come only from the separate fields, where host and port now
  // name the tunnel.
  config.connection_string.reset();
  endpoint.url = build_connection_url(config);  // on a throw the handle goes and the tunnel with it
  return endpoint;
}

}  // namespace quillmere
