#pragma once

#include "domain/connections/connection_config.h"

namespace quillmere {

// Calls `on_text` with each of the twelve secret text fields of `config` and `on_json` with the
// "credentials" value, present or not, in the order every walk over secrets uses (it decides
// which failure is reported first): auth password, apiKey, token, privateKey, certificate,
// secretAccessKey, sessionToken, credentials; connectionString; SSH tunnel password, privateKey,
// passphrase; TLS clientKeyPassword. Fields of an absent nested record are not visited.
template <class Config, class OnText, class OnJson>
void for_each_secret_field(Config& config, OnText&& on_text, OnJson&& on_json) {
  if (config.auth) {
    auto& auth = *config.auth;
    on_text(auth.password);
    on_text(auth.api_key);
    on_text(auth.token);
    on_text(auth.private_key);
    on_text(auth.certificate);
    on_text(auth.secret_access_key);
    on_text(auth.session_token);
    on_json(auth.credentials);
  }
  on_text(config.connection_string);
  if (config.ssh_tunnel) {
    auto& tunnel = *config.ssh_tunnel;
    on_text(tunnel.password);
    on_text(tunnel.private_key);
    on_text(tunnel.passphrase);
  }
  if (config.ssl) on_text(config.ssl->client_key_password);
}

// True when any secret field is present; an empty text counts.
bool has_secrets(const ConnectionConfig& config);

// The guard for running without a cipher: a configuration that holds a secret passes only when
// QUILLMERE_ALLOW_PLAINTEXT_CREDENTIALS is exactly "1", and a warning is logged each time it lets
// one through. Otherwise throws AppError ENC_003.
void check_plaintext_credentials(const ConnectionConfig& config);

}  // namespace quillmere
