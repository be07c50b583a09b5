#pragma once

#include <memory>
#include <optional>
#include <string>

#include "domain/connections/connection_config.h"

namespace quillmere {

class CredentialCipher;

// The configuration as it may be stored: with a cipher every secret sealed; without one unchanged,
// when the plaintext guard allows its secrets. Throws AppError (ENC_001, ENC_003).
ConnectionConfig seal_config_for_storage(const std::shared_ptr<const CredentialCipher>& cipher,
                                         const ConnectionConfig& config);

// The stored connection string in the clear; none when there is none or it cannot be opened.
std::optional<std::string> unseal_optional_secret(const std::shared_ptr<const CredentialCipher>& cipher,
                                                  const ConnectionConfig& stored);

// The stored configuration text completed by an edited form: the secrets the form leaves out are
// kept, new ones sealed, a masked connection string password restored. Throws AppError (SYS_002 for
// a stored text that cannot be read, the merge's and the guard's errors).
ConnectionConfig merge_into_stored(const std::shared_ptr<const CredentialCipher>& cipher,
                                   const ConnectionConfig& incoming, const std::string& stored_text);

}  // namespace quillmere
