/*
 * Prepares connection configurations for storage, sealing their secrets with the cipher or, when
 * there is none, letting the plaintext check decide whether they may be kept.
 */
#include "services/connections/config_sealing.h"

#include "domain/connections/connection_config_json.h"
#include "domain/connections/connection_secrets.h"
#include "domain/connections/connection_secrets_merge.h"
#include "domain/credential_cipher.h"
#include "support/error/app_error.h"

namespace quillmere {

ConnectionConfig seal_config_for_storage(const std::shared_ptr<const CredentialCipher>& cipher,
                                         const ConnectionConfig& config) {
  if (cipher) return cipher->encrypt_config_secrets(config);
  check_plaintext_credentials(config);
  return config;
}

std::optional<std::string> unseal_optional_secret(const std::shared_ptr<const CredentialCipher>& cipher,
                                                  const ConnectionConfig& stored) {
  if (!stored.connection_string) return std::nullopt;
  // With no cipher the stored text was never sealed by seal_config_for_storage, so it's returned
  // as it is.
  if (!cipher) return stored.connection_string;
  try {
    return cipher->decrypt(*stored.connection_string);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

ConnectionConfig merge_into_stored(const std::shared_ptr<const CredentialCipher>& cipher,
                                   const ConnectionConfig& incoming, const std::string& stored_text) {
  ConnectionConfig stored;
  try {
    stored = parse_connection_config(stored_text);
  } catch (const std::exception& e) {
    // Callers handle AppError, so whatever the parser throws is converted here.
    throw json_error_to_app_error(e);
  }
  ConnectionConfig merged =
      merge_stored_secrets(cipher.get(), incoming, stored, unseal_optional_secret(cipher, stored));
  // Checks the merged result and not just the form, because secrets carried over from the stored
  // text count as well.
  if (!cipher) check_plaintext_credentials(merged);
  return merged;
}

}  // namespace quillmere
