/*
 * Strips the secrets from a configuration in place, so callers that still need them must pass a
 * copy. Each has* flag is overwritten from what the field holds at that moment; a second run would
 * find the fields cleared and turn the flags false.
 */
#include "domain/connections/connection_redaction.h"

#include "support/sql/redact_secrets.h"

namespace quillmere {

namespace {

// The test must come before the reset. An empty text is cleared as well but reports false, just
// like an absent one.
bool withdraw(std::optional<std::string>& field) {
  const bool held = field && !field->empty();
  field.reset();
  return held;
}

}  // namespace

void redact_connection_config(ConnectionConfig& config) {
  if (config.auth) {
    auto& a = *config.auth;
    a.has_password = withdraw(a.password);
    a.has_api_key = withdraw(a.api_key);
    a.has_token = withdraw(a.token);
    a.has_private_key = withdraw(a.private_key);
    a.has_certificate = withdraw(a.certificate);
    a.has_secret_access_key = withdraw(a.secret_access_key);
    a.has_session_token = withdraw(a.session_token);
    // Credentials are JSON rather than text, so presence alone sets the flag, even for an empty
    // object.
    a.has_credentials = a.credentials.has_value();
    a.credentials.reset();
  }
  if (config.ssh_tunnel) {
    auto& t = *config.ssh_tunnel;
    t.has_password = withdraw(t.password);
    t.has_private_key = withdraw(t.private_key);
    t.has_passphrase = withdraw(t.passphrase);
  }
  if (config.ssl) config.ssl->has_client_key_password = withdraw(config.ssl->client_key_password);
  // Masked rather than removed, so that merge_stored_secrets can recognise the mask in an edited
  // string and put the stored password back.
  if (config.connection_string) config.connection_string = redact_secrets(*config.connection_string);
}

void redact_connection(Connection& connection) { redact_connection_config(connection.config); }

void redact_connections(std::vector<Connection>& connections) {
  for (auto& c : connections) redact_connection(c);
}

}  // namespace quillmere
