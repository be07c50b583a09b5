#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "domain/connections/connection_enums.h"
#include "support/crypto/secret_text.h"
#include "support/json/json.h"

namespace quillmere {

// Wipes each present secret's buffer; the records below call it when they go, so that a secret
// they held (unsealed, or read from a request) is not left in freed memory. Each copy of a record
// wipes its own.
inline void wipe_secret_fields(std::initializer_list<std::optional<std::string>*> secrets) noexcept {
  for (std::optional<std::string>* secret : secrets) {
    if (*secret) wipe_text(**secret);
  }
}

// Authentication settings. The secret fields carry a has* flag that tells, in a redacted copy, that
// a stored value exists which the copy does not carry.
struct AuthConfig {
  AuthType type = AuthType::Password;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> api_key;
  std::optional<std::string> token;
  std::optional<std::string> certificate;
  std::optional<std::string> private_key;
  std::optional<Json> credentials;
  std::optional<std::string> region;
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  std::optional<std::string> profile;
  bool has_password = false;
  bool has_api_key = false;
  bool has_token = false;
  bool has_private_key = false;
  bool has_certificate = false;
  bool has_secret_access_key = false;
  bool has_session_token = false;
  bool has_credentials = false;

  ~AuthConfig() {
    wipe_secret_fields({&password, &api_key, &token, &private_key, &secret_access_key, &session_token});
  }
  bool operator==(const AuthConfig&) const = default;
};

struct SslConfig {
  SslMode mode = SslMode::Disable;
  std::optional<std::string> ca_cert;
  std::optional<std::string> client_cert;
  std::optional<std::string> client_key;
  std::optional<std::string> client_key_password;
  bool has_client_key_password = false;

  ~SslConfig() { wipe_secret_fields({&client_key_password}); }
  bool operator==(const SslConfig&) const = default;
};

struct SSHTunnelConfig {
  bool enabled = false;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  SshAuthMethod auth_method = SshAuthMethod::Agent;
  std::optional<std::string> password;
  std::optional<std::string> private_key;  // the key itself, given inline
  std::optional<std::string> private_key_path;
  std::optional<std::string> passphrase;
  std::optional<std::uint32_t> keep_alive_interval;  // seconds
  bool has_password = false;
  bool has_private_key = false;
  bool has_passphrase = false;

  ~SSHTunnelConfig() { wipe_secret_fields({&password, &private_key, &passphrase}); }
  bool operator==(const SSHTunnelConfig&) const = default;
};

// Absent fields take the provider framework's defaults.
struct PoolConfig {
  std::optional<std::uint32_t> min_connections;
  std::optional<std::uint32_t> max_connections;
  std::optional<std::uint32_t> connection_timeout;
  std::optional<std::uint32_t> idle_timeout;
  std::optional<std::uint32_t> max_lifetime;
  std::optional<std::uint32_t> acquire_timeout;
  std::optional<bool> validate_on_borrow;

  bool operator==(const PoolConfig&) const = default;
};

// The stored settings of one connection: the JSON of the connections.config column (secrets sealed
// there) and the form exchanged with the front end (secrets withheld there).
struct ConnectionConfig {
  DatabaseType type = DatabaseType::Postgresql;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> database;
  std::optional<std::string> file_path;
  std::optional<std::string> connection_string;  // secret: the password in its userinfo
  std::optional<AuthConfig> auth;
  std::optional<PoolConfig> connection_pooling;
  std::optional<std::uint32_t> query_timeout;
  std::optional<std::uint32_t> connection_timeout;
  std::optional<std::uint32_t> retry_attempts;
  std::optional<std::uint32_t> retry_delay;
  std::optional<SslConfig> ssl;
  std::optional<SSHTunnelConfig> ssh_tunnel;
  std::optional<bool> readonly;
  std::optional<std::string> application_name;
  std::optional<std::string> timezone;
  std::optional<std::string> charset;
  std::optional<std::string> auth_source;
  std::optional<bool> direct_connection;
  std::optional<std::string> replica_set;
  std::optional<Json> options;
  // Raised when stored secrets could not be unsealed: the user must enter them again.
  bool credentials_need_reentry = false;

  ~ConnectionConfig() { wipe_secret_fields({&connection_string}); }
  bool operator==(const ConnectionConfig&) const = default;
};

}  // namespace quillmere
