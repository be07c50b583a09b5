#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// Decrypts an encrypted PKCS#8 client key (PBES2 with PBKDF2 or scrypt, AES-CBC) and answers the
// key as unencrypted PKCS#8 PEM text. Throws AppError VALID_007 with the message that tells the
// user what is wrong (format, passphrase). Intermediate buffers are wiped; the caller owns the
// answer and wipes it with wipe_secret_text.
std::string decrypt_pkcs8_client_key(std::string_view key_file, std::string_view passphrase);

// Overwrites the whole buffer of `text` (its capacity) and empties it.
void wipe_secret_text(std::string& text);

}  // namespace quillmere
