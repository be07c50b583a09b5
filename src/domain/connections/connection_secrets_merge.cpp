/*
 * Combines an edited configuration with the stored one, so that secrets the form did not send
 * again survive the edit. merge_stored_secrets starts from a copy of the incoming configuration
 * and settles authentication, tunnel, TLS and connection string in turn. Inside a record that the
 * form did send, each text secret goes through merge_secret_field; a missing authentication or
 * tunnel record is taken over from the stored side. Stored sealed values are copied as they are,
 * and only text in the clear goes through seal_secret.
 */
#include "domain/connections/connection_secrets_merge.h"

#include <nlohmann/json.hpp>

#include "domain/connections/connection_uri_password.h"
#include "domain/credential_cipher.h"
#include "support/error/app_error.h"

namespace quillmere {

namespace {

void drop_unsupported(std::optional<std::string>& field) {
  if (field && is_unsupported_sealed_secret(*field)) field.reset();
}

// Sealed credentials are a JSON string, as seal_credentials_value produces, so an object never
// matches. The is_string test must come first because get_ref throws on another type.
bool is_unsupported_credentials(const std::optional<Json>& value) {
  return value && value->is_string() && is_unsupported_sealed_secret(value->get_ref<const std::string&>());
}

// Works on its own copy, so the stored configuration stays unchanged while unusable secrets are
// dropped from the result.
AuthConfig carried_auth(AuthConfig auth) {
  for (auto* field : {&auth.password, &auth.api_key, &auth.token, &auth.private_key, &auth.certificate,
                      &auth.secret_access_key, &auth.session_token}) {
    drop_unsupported(*field);
  }
  if (is_unsupported_credentials(auth.credentials)) auth.credentials.reset();
  return auth;
}

SSHTunnelConfig carried_tunnel(SSHTunnelConfig tunnel) {
  drop_unsupported(tunnel.password);
  drop_unsupported(tunnel.private_key);
  drop_unsupported(tunnel.passphrase);
  return tunnel;
}

const std::optional<std::string>& none() {
  // Static because callers receive a reference; a local object would be gone by the time
  // merge_secret_field reads it.
  static const std::optional<std::string> empty;
  return empty;
}

void merge_auth(const CredentialCipher* cipher, AuthConfig& auth, const std::optional<AuthConfig>& stored) {
  auto from = [&](auto member) -> const std::optional<std::string>& {
    return stored ? (*stored).*member : none();
  };
  merge_secret_field(cipher, auth.password, from(&AuthConfig::password));
  merge_secret_field(cipher, auth.api_key, from(&AuthConfig::api_key));
  merge_secret_field(cipher, auth.token, from(&AuthConfig::token));
  merge_secret_field(cipher, auth.private_key, from(&AuthConfig::private_key));
  merge_secret_field(cipher, auth.certificate, from(&AuthConfig::certificate));
  merge_secret_field(cipher, auth.secret_access_key, from(&AuthConfig::secret_access_key));
  merge_secret_field(cipher, auth.session_token, from(&AuthConfig::session_token));
  // The same three cases as for a text secret, with JSON null in the role of the empty text. An
  // empty object is not null, so it is sealed as "{}".
  if (!auth.credentials) {
    if (stored && !is_unsupported_credentials(stored->credentials)) auth.credentials = stored->credentials;
  } else if (auth.credentials->is_null()) {
    auth.credentials.reset();
  } else {
    auth.credentials = seal_credentials_value(cipher, *auth.credentials);
  }
  // The flags describe a redacted view; the merged record holds the values themselves, so flags
  // echoed back by the form are cleared.
  auth.has_password = auth.has_api_key = auth.has_token = auth.has_private_key = auth.has_certificate =
      auth.has_secret_access_key = auth.has_session_token = auth.has_credentials = false;
}

std::optional<std::string> merge_connection_string(const CredentialCipher* cipher,
                                                   const std::optional<std::string>& incoming,
                                                   const std::optional<std::string>& stored,
                                                   const std::optional<std::string>& stored_plain) {
  auto stored_kept = [&]() -> std::optional<std::string> {
    if (!stored || is_unsupported_sealed_secret(*stored)) return std::nullopt;
    return stored;
  };
  if (!incoming) return stored_kept();
  if (incoming->empty()) return std::nullopt;
  // The form got the string with its password masked and sent the mask back, so the real password
  // has to be filled in before sealing.
  if (is_redacted_uri_password(*incoming)) {
    // Without the stored string in the clear the mask cannot be undone. Keeping the stored string
    // whole gives up other edits to it, but sealing the incoming one would save the mask as the
    // password.
    if (!stored_plain) return stored_kept();
    const std::string restored = restore_uri_password(*incoming, *stored_plain);
    return seal_secret(cipher, restore_masked_password_parameters(restored, *stored_plain));
  }
  // A password held in a parameter comes back masked from the redacted view too; keep the stored one.
  if (stored_plain) return seal_secret(cipher, restore_masked_password_parameters(*incoming, *stored_plain));
  return seal_secret(cipher, *incoming);
}

}  // namespace

std::string seal_secret(const CredentialCipher* cipher, std::string_view text) {
  return cipher ? cipher->encrypt(text) : std::string(text);
}

Json seal_credentials_value(const CredentialCipher* cipher, const Json& value) {
  std::string text;
  try {
    // dump throws on text that is not valid UTF-8. Sealing happens outside the try block, so
    // errors from the cipher keep their own kind.
    text = value.dump();
  } catch (const std::exception& e) {
    throw AppError(AppErrorKind::ENC_001, std::string("Failed to serialize credentials: ") + e.what());
  }
  return seal_secret(cipher, text);
}

void merge_secret_field(const CredentialCipher* cipher, std::optional<std::string>& incoming,
                        const std::optional<std::string>& stored) {
  // With "S" stored, an absent incoming value becomes "S" without being sealed again, "" becomes
  // absent, and "new" becomes the sealed form of "new".
  if (!incoming) {
    if (stored && !is_unsupported_sealed_secret(*stored)) incoming = stored;
  } else if (incoming->empty()) {
    incoming.reset();
  } else {
    incoming = seal_secret(cipher, *incoming);
  }
}

ConnectionConfig merge_stored_secrets(const CredentialCipher* cipher, const ConnectionConfig& incoming,
                                      const ConnectionConfig& stored,
                                      const std::optional<std::string>& stored_connection_string) {
  // Fields that are not secrets keep the incoming values, so the stored side matters only for what
  // is settled below.
  ConnectionConfig out = incoming;
  if (out.auth) {
    merge_auth(cipher, *out.auth, stored.auth);
  } else if (stored.auth) {
    out.auth = carried_auth(*stored.auth);
  }

  if (out.ssh_tunnel) {
    auto& tunnel = *out.ssh_tunnel;
    const auto* from = stored.ssh_tunnel ? &*stored.ssh_tunnel : nullptr;
    merge_secret_field(cipher, tunnel.password, from ? from->password : none());
    merge_secret_field(cipher, tunnel.private_key, from ? from->private_key : none());
    merge_secret_field(cipher, tunnel.passphrase, from ? from->passphrase : none());
    tunnel.has_password = tunnel.has_private_key = tunnel.has_passphrase = false;
  } else if (stored.ssh_tunnel) {
    out.ssh_tunnel = carried_tunnel(*stored.ssh_tunnel);
  }

  // Unlike authentication and the tunnel, TLS settings left out of the form are not carried over.
  if (out.ssl) {
    merge_secret_field(cipher, out.ssl->client_key_password,
                       stored.ssl ? stored.ssl->client_key_password : none());
    out.ssl->has_client_key_password = false;
  }

  out.connection_string = merge_connection_string(cipher, incoming.connection_string,
                                                  stored.connection_string, stored_connection_string);
  // Reset whatever the incoming configuration said, so a value echoed back by the form does not
  // stay in the result.
  out.credentials_need_reentry = false;
  return out;
}

}  // namespace quillmere
