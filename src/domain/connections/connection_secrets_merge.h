#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/connections/connection_config.h"

namespace quillmere {

class CredentialCipher;

// Seals one secret with the cipher; without one the text stays as it is. Throws AppError.
std::string seal_secret(const CredentialCipher* cipher, std::string_view text);

// The compact JSON text of `value`, sealed, as a JSON string. Throws AppError ENC_001.
Json seal_credentials_value(const CredentialCipher* cipher, const Json& value);

// One secret of an edited configuration against the stored one: absent keeps the stored (sealed)
// value unless it was sealed under an unsupported scheme; empty removes; non-empty is sealed anew.
void merge_secret_field(const CredentialCipher* cipher, std::optional<std::string>& incoming,
                        const std::optional<std::string>& stored);

// Completes an edited configuration from the stored one (secrets sealed, exactly as stored) and the
// stored connection string in the clear, sealing the new secrets and clearing every has* flag. The
// result's new secrets are plain when there is no cipher; the caller applies the plaintext guard.
// Throws AppError; nothing is written.
ConnectionConfig merge_stored_secrets(const CredentialCipher* cipher, const ConnectionConfig& incoming,
                                      const ConnectionConfig& stored,
                                      const std::optional<std::string>& stored_connection_string);

}  // namespace quillmere
