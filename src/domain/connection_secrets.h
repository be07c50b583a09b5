#pragma once

#include <span>
#include <string_view>

#include "support/json/json.h"

namespace quillmere {

// One secret field of a connection configuration: `record` is the key of the nested record
// ("auth", "sshTunnel", "ssl") or empty for the configuration itself.
struct SecretField {
  std::string_view record;
  std::string_view key;
};

// The thirteen secret fields, in the order every walk visits them (it decides which failure is
// reported first). "credentials" holds any JSON value; the others hold texts.
std::span<const SecretField> connection_secret_fields();

// The field's value inside `config` when it is present (its record present and the value not
// null); null otherwise.
Json* find_secret(Json& config, const SecretField& field);
const Json* find_secret(const Json& config, const SecretField& field);

// The guard for running without a cipher: a configuration that holds any secret (an empty text
// counts) passes only when QUILLMERE_ALLOW_PLAINTEXT_CREDENTIALS is exactly "1", and a warning is
// logged each time it lets one through. Otherwise throws AppError ENC_003.
void check_plaintext_credentials(const Json& config);

}  // namespace quillmere
