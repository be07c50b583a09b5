#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// Whether the text is a PuTTY private key file.
bool is_ppk_key(std::string_view text);

// Reads a PuTTY private key file, format 2 or 3, plain or "aes256-cbc" encrypted (format 2: the
// SHA-1 key derivation; format 3: Argon2id, Argon2i or Argon2d), checks its MAC and answers the
// same key as an unencrypted OpenSSH private key text. Ed25519, RSA and ECDSA keys. Throws
// std::runtime_error saying what is wrong (a wrong passphrase shows as a MAC mismatch).
std::string ppk_to_openssh_key(std::string_view text, const std::optional<std::string>& passphrase);

}  // namespace quillmere
